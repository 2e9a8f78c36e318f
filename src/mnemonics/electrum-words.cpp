#include "mnemonics/electrum-words.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <boost/crc.hpp>

#include "log.h"
#include "memwipe.h"
#include "mnemonics/languages.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "mnemonic"

namespace crypto
{
  namespace ElectrumWords
  {
    namespace
    {
      typedef std::vector<quex::wipeable_string> word_vector;

      quex::wipeable_string prefix(const quex::wipeable_string& word, const Language::Base& language)
      {
        return Language::code_point_prefix(word, language.get_unique_prefix_length());
      }
    }

    namespace detail
    {
      // Position of the checksum word among `words` (which does not hold
      // it): the CRC-32 of the list's own spelling of their prefixes, modulo
      // their count.
      uint32_t checksum_index(const std::vector<quex::wipeable_string>& words, const Language::Base& language)
      {
        if (words.empty())
          throw std::logic_error("No words to take a checksum over");
        const Language::word_index_map& trimmed = language.get_trimmed_word_map();
        quex::wipeable_string hashed;
        for (const quex::wipeable_string& word : words)
        {
          const quex::wipeable_string p = prefix(word, language);
          const auto it = trimmed.find(p);
          // The text names no word: callers may show or log it, and a word
          // of a phrase is a piece of a secret.
          if (it == trimmed.end())
            throw std::runtime_error("Word not found in trimmed word map in " + language.get_english_language_name());
          hashed += it->first;
        }
        boost::crc_32_type crc;
        crc.process_bytes(hashed.data(), hashed.size());
        return crc.checksum() % words.size();
      }
    }

    namespace
    {
      using detail::checksum_index;

      // `words` ends with the checksum word.
      bool checksum_test(word_vector words, const Language::Base& language)
      {
        if (words.size() < 2)
          return false;
        const quex::wipeable_string checksum = prefix(words.back(), language);
        words.pop_back();
        const uint32_t index = checksum_index(words, language);
        const bool valid = Language::canonical_equal()(prefix(words[index], language), checksum);
        MINFO("Checksum is " << (valid ? "valid" : "invalid"));
        return valid;
      }

      // Finds the first language, in detection order, that holds every word
      // (by prefix when the phrase has a checksum word) and whose checksum
      // holds. A language that holds every word but fails the checksum is
      // still returned when no language passes, so that the caller reports
      // a bad checksum rather than an unknown language.
      bool find_seed_language(const word_vector& seed, bool has_checksum, std::vector<uint32_t>& matched,
                              const Language::Base** language)
      {
        static const std::vector<const Language::Base*> candidates = {
          Language::Singleton<Language::Chinese_Simplified>::instance(),
          Language::Singleton<Language::English>::instance(),
          Language::Singleton<Language::Dutch>::instance(),
          Language::Singleton<Language::French>::instance(),
          Language::Singleton<Language::Spanish>::instance(),
          Language::Singleton<Language::German>::instance(),
          Language::Singleton<Language::Italian>::instance(),
          Language::Singleton<Language::Portuguese>::instance(),
          Language::Singleton<Language::Japanese>::instance(),
          Language::Singleton<Language::Russian>::instance(),
          Language::Singleton<Language::Esperanto>::instance(),
          Language::Singleton<Language::Lojban>::instance(),
          Language::Singleton<Language::EnglishOld>::instance(),
        };

        const Language::Base* fallback = nullptr;
        tools::wipe_contents(matched);
        matched.reserve(seed.size());
        for (const Language::Base* candidate : candidates)
        {
          const Language::word_index_map& words = candidate->get_word_map();
          const Language::word_index_map& prefixes = candidate->get_trimmed_word_map();
          bool all_found = true;
          for (const quex::wipeable_string& word : seed)
          {
            // A whole word of the list is taken as itself. In a list whose
            // words may share a prefix ("think", "thing") the prefix alone
            // would name the later word; it only stands in for a word that
            // was cut short or mistyped after the prefix.
            const uint32_t* index = nullptr;
            const auto whole = words.find(word);
            if (whole != words.end())
              index = &whole->second;
            else if (has_checksum)
            {
              const auto cut = prefixes.find(prefix(word, *candidate));
              if (cut != prefixes.end())
                index = &cut->second;
            }
            if (!index)
            {
              all_found = false;
              break;
            }
            matched.push_back(*index);
          }
          if (all_found && (!has_checksum || checksum_test(seed, *candidate)))
          {
            MINFO("Full match for language " << candidate->get_english_language_name());
            *language = candidate;
            return true;
          }
          if (all_found)
            fallback = candidate;
          tools::wipe_contents(matched);
        }
        if (fallback)
        {
          MINFO("Fallback match for language " << fallback->get_english_language_name());
          *language = fallback;
          return true;
        }
        MINFO("No match found");
        return false;
      }

      const Language::Base* offered_language(const std::string& name)
      {
        for (const Language::Base* language : Language::known_languages())
          if (language->get_language_name() == name || language->get_english_language_name() == name)
            return language;
        return nullptr;
      }
    }

    bool words_to_bytes(const quex::wipeable_string& words, quex::wipeable_string& dst, size_t len, bool duplicate,
                        std::string& language_name)
    {
      word_vector seed;
      words.split(seed);

      if (len % 4)
      {
        MERROR("Invalid seed: not a multiple of 4");
        return false;
      }
      // With no bytes wanted no word count fits, and a checksum would be
      // taken over no words at all. Half a phrase must still be whole
      // groups of three words, or it would decode to fewer bytes than it
      // stands for and still succeed.
      const size_t expected = len * 3 / 4;
      if (len == 0 || (seed.size() != expected / 2 && seed.size() != expected && seed.size() != expected + 1) ||
          (seed.size() == expected / 2 && seed.size() % 3 != 0))
      {
        MERROR("Invalid seed: unexpected number of words");
        return false;
      }
      const bool has_checksum = seed.size() == expected + 1;

      // Word indices found for a phrase are as secret as the phrase.
      std::vector<uint32_t> matched;
      tools::wipe_contents_on_exit wipe_matched(matched);
      const Language::Base* language = nullptr;
      if (!find_seed_language(seed, has_checksum, matched, &language))
      {
        MERROR("Invalid seed: language not found");
        return false;
      }
      language_name = language->get_language_name();

      if (has_checksum)
      {
        if (!checksum_test(seed, *language))
        {
          MERROR("Invalid seed: invalid checksum");
          return false;
        }
        seed.pop_back();
      }
      if (matched.size() < seed.size())
      {
        MERROR("Invalid seed: language not found");
        return false;
      }

      const uint32_t n = static_cast<uint32_t>(language->get_word_list().size());
      quex::wipeable_string decoded;
      decoded.reserve(seed.size() / 3 * 4);
      for (size_t i = 0; i < seed.size() / 3; ++i)
      {
        uint32_t w1 = matched[3 * i];
        uint32_t w2 = matched[3 * i + 1];
        uint32_t w3 = matched[3 * i + 2];
        // Unsigned arithmetic wraps modulo 2^32; a triple that spells a
        // number of 32 bits or more no longer gives back w1.
        uint32_t value = w1 + n * ((n - w1 + w2) % n) + n * n * ((n - w2 + w3) % n);
        const bool fits = value % n == w1;
        if (fits)
        {
          for (int b = 0; b < 4; ++b)
            decoded.push_back(static_cast<char>(value >> (8 * b)));
        }
        memwipe(&value, sizeof(value));
        memwipe(&w1, sizeof(w1));
        memwipe(&w2, sizeof(w2));
        memwipe(&w3, sizeof(w3));
        if (!fits)
        {
          // Groups decoded before this one stay appended, as callers expect
          // of this function.
          dst += decoded;
          MERROR("Invalid seed: mumble mumble");
          return false;
        }
      }

      dst += decoded;
      if (duplicate && seed.size() == len * 3 / 8)
        dst += decoded;
      return true;
    }

    bool words_to_bytes(const quex::wipeable_string& words, crypto::secret_key& dst, std::string& language_name)
    {
      quex::wipeable_string bytes;
      if (!words_to_bytes(words, bytes, sizeof(dst), true, language_name))
      {
        MERROR("Invalid seed: failed to convert words to bytes");
        return false;
      }
      if (bytes.size() != sizeof(dst))
      {
        MERROR("Invalid seed: wrong output size");
        return false;
      }
      std::memcpy(static_cast<void*>(&dst), bytes.data(), sizeof(dst));
      return true;
    }

    bool bytes_to_words(const char* src, size_t len, quex::wipeable_string& words, const std::string& language_name)
    {
      if (len == 0 || len % 4)
        return false;
      const Language::Base* language = offered_language(language_name);
      if (!language)
        return false;

      const std::vector<std::string>& list = language->get_word_list();
      const uint32_t n = static_cast<uint32_t>(list.size());
      word_vector kept;
      kept.reserve(len / 4 * 3);
      for (size_t i = 0; i < len / 4; ++i)
      {
        const unsigned char* group = reinterpret_cast<const unsigned char*>(src) + 4 * i;
        uint32_t value = uint32_t(group[0]) | uint32_t(group[1]) << 8 | uint32_t(group[2]) << 16 |
                         uint32_t(group[3]) << 24;
        uint32_t w[3];
        w[0] = value % n;
        w[1] = (value / n + w[0]) % n;
        w[2] = (value / n / n + w[1]) % n;
        for (uint32_t index : w)
        {
          words += list[index];
          words += ' ';
          kept.emplace_back(list[index]);
        }
        memwipe(&value, sizeof(value));
        memwipe(w, sizeof(w));
      }
      words += kept[checksum_index(kept, *language)];
      return true;
    }

    bool bytes_to_words(const crypto::secret_key& src, quex::wipeable_string& words, const std::string& language_name)
    {
      return bytes_to_words(reinterpret_cast<const char*>(&src), sizeof(src), words, language_name);
    }

    void get_language_list(std::vector<std::string>& languages, bool english)
    {
      for (const Language::Base* language : Language::known_languages())
        languages.push_back(english ? language->get_english_language_name() : language->get_language_name());
    }

    bool is_valid_language(const std::string& language)
    {
      return offered_language(language) != nullptr;
    }

    bool get_is_old_style_seed(const quex::wipeable_string& seed)
    {
      std::vector<quex::wipeable_string> words;
      seed.split(words);
      return words.size() != 25;
    }
  }
}
