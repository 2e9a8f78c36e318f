#include "mnemonics/language_base.h"

#include <stdexcept>

#include "log.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace Language
{
  namespace
  {
    constexpr size_t word_list_size = 1626;

    template <class Text>
    Text prefix_of(const Text& text, size_t count)
    {
      if (count == 0)
        return Text();
      const char* const begin = text.data();
      const size_t size = text.size();
      size_t points = 0;
      for (size_t i = 0; i < size; ++i)
      {
        // A byte that is not a continuation byte (10xxxxxx) starts a code
        // point; the prefix ends before the lead byte of point count + 1.
        if ((static_cast<unsigned char>(begin[i]) & 0xC0) != 0x80 && points++ == count)
          return Text(begin, i);
      }
      return text;
    }

    // Case pairs of the scripts the table covers: `delta` is added to every
    // code point of [first, last]; with `alternate` only to those of the
    // range's own parity (capitals and small letters interleave).
    struct case_range
    {
      uint32_t first;
      uint32_t last;
      int32_t delta;
      bool alternate;
    };

    constexpr case_range case_ranges[] = {
      {0x0041, 0x005A, 32, false},   // A-Z
      {0x00C0, 0x00D6, 32, false},   // À-Ö
      {0x00D8, 0x00DE, 32, false},   // Ø-Þ
      {0x0100, 0x012F, 1, true},
      {0x0130, 0x0130, 0x69 - 0x130, false},  // İ, whose small form is i
      {0x0132, 0x0137, 1, true},
      {0x0139, 0x0148, 1, true},
      {0x014A, 0x0177, 1, true},
      {0x0178, 0x0178, 0xFF - 0x178, false},  // Ÿ
      {0x0179, 0x017E, 1, true},
      {0x0370, 0x0373, 1, true},
      {0x0376, 0x0376, 1, false},
      {0x037F, 0x037F, 0x3F3 - 0x37F, false},
      {0x0386, 0x0386, 0x3AC - 0x386, false},
      {0x0388, 0x038A, 37, false},
      {0x038C, 0x038C, 64, false},
      {0x038E, 0x038F, 63, false},
      {0x0391, 0x03A1, 32, false},   // Greek capitals
      {0x03A3, 0x03AB, 32, false},
      {0x03CF, 0x03CF, 8, false},
      {0x03D8, 0x03EF, 1, true},
      {0x03F4, 0x03F4, 0x3B8 - 0x3F4, false},
      {0x03F7, 0x03F7, 1, false},
      {0x03F9, 0x03F9, 0x3F2 - 0x3F9, false},
      {0x03FA, 0x03FA, 1, false},
      {0x03FD, 0x03FF, 0x37B - 0x3FD, false},
      {0x0400, 0x040F, 80, false},   // Ѐ-Џ
      {0x0410, 0x042F, 32, false},   // А-Я
      {0x0460, 0x0481, 1, true},
      {0x048A, 0x04BF, 1, true},
      {0x04C0, 0x04C0, 15, false},
      {0x04C1, 0x04CE, 1, true},
      {0x04D0, 0x052F, 1, true},
      {0x1E00, 0x1E95, 1, true},
      {0x1E9E, 0x1E9E, 0xDF - 0x1E9E, false},  // capital sharp s
      {0x1EA0, 0x1EFF, 1, true},
      {0xFF21, 0xFF3A, 32, false},   // full-width A-Z
    };

    // Calls sink(code point) for every code point of text, lower-cased.
    template <class Sink>
    void for_each_folded(const char* text, size_t size, Sink&& sink)
    {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
      const unsigned char* const end = p + size;
      while (p != end)
      {
        const unsigned char lead = *p++;
        uint32_t cp;
        size_t more;
        if (lead < 0x80)
        {
          cp = lead;
          more = 0;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
          cp = lead & 0x1F;
          more = 1;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
          cp = lead & 0x0F;
          more = 2;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
          cp = lead & 0x07;
          more = 3;
        }
        else
          throw std::runtime_error("Invalid UTF-8");
        if (static_cast<size_t>(end - p) < more)
          throw std::runtime_error("Invalid UTF-8");
        for (; more > 0; --more)
        {
          // A byte that is not a continuation byte starts the next code
          // point; taking it as part of this one would let the folded form
          // and the code-point prefix disagree about the word.
          if ((*p & 0xC0) != 0x80)
            throw std::runtime_error("Invalid UTF-8");
          cp = (cp << 6) | (*p++ & 0x3F);
        }
        sink(lower_case(cp));
        cp = 0;
      }
    }

    // Writes cp in UTF-8 into out (at least 4 bytes), returns the length.
    size_t encode(uint32_t cp, char* out)
    {
      if (cp < 0x80)
      {
        out[0] = static_cast<char>(cp);
        return 1;
      }
      if (cp < 0x800)
      {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
      }
      if (cp < 0x10000)
      {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
      }
      if (cp < 0x110000)
      {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
      }
      throw std::runtime_error("Invalid code point UTF-8 transformation");
    }
  }

  std::string code_point_prefix(const std::string& text, size_t count)
  {
    return prefix_of(text, count);
  }

  quex::wipeable_string code_point_prefix(const quex::wipeable_string& text, size_t count)
  {
    return prefix_of(text, count);
  }

  uint32_t lower_case(uint32_t cp)
  {
    if (cp < 0x80)
      return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    for (const case_range& r : case_ranges)
    {
      if (cp < r.first)
        break;
      if (cp <= r.last)
      {
        if (r.alternate && ((cp ^ r.first) & 1))
          return cp;  // already the small letter of its pair
        return static_cast<uint32_t>(static_cast<int32_t>(cp) + r.delta);
      }
    }
    return cp;
  }

  quex::wipeable_string canonical_form(const quex::wipeable_string& text)
  {
    quex::wipeable_string out;
    out.reserve(text.size());
    for_each_folded(text.data(), text.size(), [&out](uint32_t cp) {
      char bytes[4];
      out.append(bytes, encode(cp, bytes));
      memwipe(bytes, sizeof(bytes));
    });
    return out;
  }

  size_t canonical_hash::operator()(const quex::wipeable_string& text) const
  {
    uint64_t hash = 0xcbf29ce484222325ull;
    for_each_folded(text.data(), text.size(), [&hash](uint32_t cp) {
      char bytes[4];
      const size_t n = encode(cp, bytes);
      for (size_t i = 0; i < n; ++i)
      {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3ull;
      }
      memwipe(bytes, sizeof(bytes));
    });
    return static_cast<size_t>(hash);
  }

  bool canonical_equal::operator()(const quex::wipeable_string& a, const quex::wipeable_string& b) const
  {
    // Comparing the folded forms whole keeps an ill-formed key from
    // comparing equal to anything by a partial match.
    const quex::wipeable_string ca = canonical_form(a);
    const quex::wipeable_string cb = canonical_form(b);
    return ca == cb;
  }

  Base::Base(const std::string& native_name, const std::string& english_name, const std::vector<std::string>& words,
             uint32_t prefix_length)
    : word_list(words), native_name(native_name), english_name(english_name), prefix_length(prefix_length)
  {
  }

  Base::~Base() = default;

  void Base::populate_maps(uint32_t flags)
  {
    if (word_list.size() != word_list_size)
      throw std::runtime_error("Wrong word list length for " + native_name);
    uint32_t index = 0;
    for (const std::string& word : word_list)
    {
      word_map[word] = index;
      if (word.size() < prefix_length)
      {
        if (!(flags & WORDS_MAY_BE_SHORT))
          throw std::runtime_error("Too short word in " + native_name + " word list: " + word);
        MINFO(native_name << " word '" << word << "' is shorter than its prefix length, " << prefix_length);
      }
      const quex::wipeable_string prefix = word.size() > prefix_length
        ? code_point_prefix(quex::wipeable_string(word), prefix_length)
        : quex::wipeable_string(word);
      if (trimmed_word_map.count(prefix))
      {
        const std::string shown(prefix.data(), prefix.size());
        if (!(flags & PREFIXES_MAY_REPEAT))
          throw std::runtime_error("Duplicate prefix in " + native_name + " word list: " + shown);
        MWARNING("Duplicate prefix in " << native_name << " word list: " << shown);
      }
      trimmed_word_map[prefix] = index;
      ++index;
    }
  }
}
