// Seed phrases: a secret of 4n bytes written as 3n words of one language's
// list, plus a checksum word that repeats one of them. Decoding finds the
// language from the words; 24-word phrases without a checksum word and
// 12-word phrases (half a key, doubled) are read too.
//
// Every function here keeps words, indices and bytes in wiping containers.
// Nothing is logged that could reveal a seed word or its prefix.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "wipeable_string.h"

namespace Language
{
  class Base;
}

namespace crypto
{
  namespace ElectrumWords
  {
    // Native name reported for a phrase of the old English list. Such
    // phrases are read but never written: a restore that sees this name
    // asks which language the new phrase should use.
    constexpr const char old_language_name[] = "EnglishOld";

    // The longest seed text worth reading. The longest phrase, 25 words of
    // the longest word of any list (21 bytes), takes 549 bytes with single
    // spaces; the rest is room for the spacing a person pastes. A caller
    // that takes a phrase from a client refuses a longer text: no phrase
    // can be in it.
    constexpr size_t max_phrase_text_size = 1024;

    // Appends the `len` bytes that `words` encode to `dst` (twice the 16
    // bytes of a 12-word phrase when `duplicate` is set) and sets
    // `language_name` to the native name of the detected language. False for
    // a phrase that is not valid; throws std::runtime_error only for a word
    // that is not well-formed UTF-8.
    bool words_to_bytes(const quex::wipeable_string& words, quex::wipeable_string& dst, size_t len, bool duplicate,
                        std::string& language_name);
    bool words_to_bytes(const quex::wipeable_string& words, crypto::secret_key& dst, std::string& language_name);

    // Appends the phrase of `len` bytes (a non-zero multiple of 4) to
    // `words`, in the offered language whose native or English name is
    // `language_name`.
    bool bytes_to_words(const char* src, size_t len, quex::wipeable_string& words, const std::string& language_name);
    bool bytes_to_words(const crypto::secret_key& src, quex::wipeable_string& words, const std::string& language_name);

    // Appends the names of the offered languages: English names when
    // `english` is set, native names otherwise.
    void get_language_list(std::vector<std::string>& languages, bool english = false);

    // True for the native or English name of an offered language.
    bool is_valid_language(const std::string& language);

    // True unless the phrase has 25 words.
    bool get_is_old_style_seed(const quex::wipeable_string& seed);

    namespace detail
    {
      // Position of the checksum word among `words` (the phrase without
      // it) in `language`. Throws std::runtime_error, naming no word, when
      // a word's prefix is not in the list.
      uint32_t checksum_index(const std::vector<quex::wipeable_string>& words, const Language::Base& language);
    }
  }
}
