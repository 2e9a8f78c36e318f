// A seed-word language: its fixed list of 1626 words, its names, and the
// maps that find a word's index from the whole word or from its first
// characters whatever their case. Also the text rules the maps and the seed
// checksum share: the prefix of a word and its case-folded canonical form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "wipeable_string.h"

namespace Language
{
  // Flags of Base::populate_maps, for lists that break the usual rules.
  enum : uint32_t
  {
    WORDS_MAY_BE_SHORT = 1,   // a word shorter than the prefix length is allowed
    PREFIXES_MAY_REPEAT = 2,  // a later word may repeat an earlier word's prefix
  };

  // The first `count` code points of `text`, byte for byte (the whole text
  // when it has no more). Code points are counted by their lead bytes only;
  // nothing else about the UTF-8 is checked.
  std::string code_point_prefix(const std::string& text, size_t count);
  quex::wipeable_string code_point_prefix(const quex::wipeable_string& text, size_t count);

  // Lower case of one code point. A fixed table, the same in every process
  // locale: Basic Latin, Latin-1, Latin Extended-A and Additional, Greek,
  // Cyrillic and full-width Latin capitals. Other code points are their own
  // lower case.
  uint32_t lower_case(uint32_t code_point);

  // The text with every code point lower-cased, re-encoded in UTF-8. Throws
  // std::runtime_error "Invalid UTF-8" for a bad lead byte, a missing
  // continuation byte or a sequence cut short, and "Invalid code point UTF-8 transformation" past U+10FFFF.
  quex::wipeable_string canonical_form(const quex::wipeable_string& text);

  // 64-bit FNV-1a of the canonical form.
  struct canonical_hash
  {
    size_t operator()(const quex::wipeable_string& text) const;
  };

  // Equality of canonical forms.
  struct canonical_equal
  {
    bool operator()(const quex::wipeable_string& a, const quex::wipeable_string& b) const;
  };

  // Keys keep the list's own spelling; lookups ignore case.
  typedef std::unordered_map<quex::wipeable_string, uint32_t, canonical_hash, canonical_equal> word_index_map;

  class Base
  {
  public:
    Base(const std::string& native_name, const std::string& english_name, const std::vector<std::string>& words,
         uint32_t prefix_length);
    virtual ~Base();

    const std::vector<std::string>& get_word_list() const { return word_list; }
    const word_index_map& get_word_map() const { return word_map; }
    const word_index_map& get_trimmed_word_map() const { return trimmed_word_map; }
    const std::string& get_language_name() const { return native_name; }
    const std::string& get_english_language_name() const { return english_name; }
    uint32_t get_unique_prefix_length() const { return prefix_length; }

  protected:
    // Fills both maps from word_list. Throws std::runtime_error when the
    // list is not 1626 words long or breaks a rule `flags` does not waive.
    void populate_maps(uint32_t flags = 0);

    std::vector<std::string> word_list;
    word_index_map word_map;
    word_index_map trimmed_word_map;
    std::string native_name;
    std::string english_name;
    uint32_t prefix_length;
  };

  // The one object of language class T, built on first use and never freed,
  // so that lookups from other static destructors stay valid.
  template <class T>
  class Singleton
  {
  public:
    static T* instance()
    {
      static T* const object = new T();
      return object;
    }
  };
}
