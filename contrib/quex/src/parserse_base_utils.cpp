#include "parserse_base_utils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
  namespace misc_utils
  {
    namespace parse
    {
      const std::uint8_t char_class_table[256] = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00,  // 0x00
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x10
        0x08, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x12, 0x00,  // 0x20
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x30
        0x00, 0x04, 0x04, 0x04, 0x04, 0x16, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,  // 0x40
        0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00,  // 0x50
        0x00, 0x04, 0x04, 0x04, 0x04, 0x16, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,  // 0x60
        0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x70
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x80
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x90
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xA0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xB0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xC0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xD0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xE0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xF0
      };

      const std::uint8_t hex_value_table[256] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x00
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x10
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x20
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x30
        0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x40
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x50
        0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x60
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x70
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x80
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x90
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xA0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xB0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xC0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xD0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xE0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0xF0
      };
    }
  }
}

namespace
{
  using namespace quex::misc_utils::parse;

  std::uint8_t class_of(char c)
  {
    return char_class_table[static_cast<unsigned char>(c)];
  }

  // What follows the backslash when a byte is written into JSON text: the
  // short forms, 'u' for \u00XX, 0 for a byte that passes as it is. Every
  // control byte and DEL leave as escapes, so that any byte string comes out
  // as valid JSON text; '/' has always been escaped too.
  struct escape_table
  {
    char kind[256];
    constexpr escape_table() : kind()
    {
      for (int c = 0; c < 0x20; ++c)
        kind[c] = 'u';
      kind[0x7F] = 'u';
      const char short_forms[][2] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'},
                                     {'\r', 'r'}, {'"', '"'},  {'/', '/'},  {'\\', '\\'}};
      for (const auto& form : short_forms)
        kind[static_cast<unsigned char>(form[0])] = form[1];
    }
  };
  constexpr escape_table escapes{};

  char escape_of(char c)
  {
    return escapes.kind[static_cast<unsigned char>(c)];
  }

  // Four hex digits at `it` as a 16-bit value, or -1.
  long read_hex4(std::string::const_iterator it)
  {
    long value = 0;
    for (int i = 0; i < 4; ++i, ++it)
    {
      const std::uint8_t digit = hex_value_table[static_cast<unsigned char>(*it)];
      if (digit == 0xFF)
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  void append_utf8(std::string& out, std::uint32_t cp)
  {
    if (cp < 0x80)
      out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  constexpr std::uint32_t replacement_character = 0xFFFD;

  // Decodes the \u escape whose 'u' is at `it` and leaves `it` on its last
  // digit. A surrogate pair written as two escapes is one character; a
  // surrogate without its partner has no UTF-8 form and becomes U+FFFD.
  void decode_unicode_escape(std::string::const_iterator& it, std::string::const_iterator end, std::string& val)
  {
    if (end - it < 5)
      MERROR_THROW("Invalid Unicode escape sequence");
    const long cp = read_hex4(it + 1);
    if (cp < 0)
      MERROR_THROW("Bad Unicode encoding");
    it += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF)
    {
      if (end - it >= 7 && it[1] == '\\' && it[2] == 'u')
      {
        const long low = read_hex4(it + 3);
        if (low >= 0xDC00 && low <= 0xDFFF)
        {
          append_utf8(val, 0x10000 + ((static_cast<std::uint32_t>(cp) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00));
          it += 6;
          return;
        }
      }
      append_utf8(val, replacement_character);
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF)
    {
      append_utf8(val, replacement_character);
      return;
    }
    append_utf8(val, static_cast<std::uint32_t>(cp));
  }
}

namespace quex
{
  namespace misc_utils
  {
    namespace parse
    {
      std::string transform_to_escape_sequence(const std::string& src)
      {
        const char* const begin = src.data();
        const char* const end = begin + src.size();
        const char* p = begin;
        while (p != end && !escape_of(*p))
          ++p;
        if (p == end)
          return src;

        static const char digits[] = "0123456789abcdef";
        // Written through a pointer into room made ahead: twice the input at
        // first, doubled whenever less than one escape's worth is left.
        std::string res(std::max<std::size_t>(src.size() * 2, 16), '\0');
        const std::size_t prefix = static_cast<std::size_t>(p - begin);
        std::memcpy(&res[0], begin, prefix);
        char* o = &res[0] + prefix;
        for (; p != end; ++p)
        {
          if (static_cast<std::size_t>(&res[0] + res.size() - o) < 6)
          {
            const std::size_t used = static_cast<std::size_t>(o - &res[0]);
            res.resize(res.size() * 2);
            o = &res[0] + used;
          }
          const char kind = escape_of(*p);
          if (!kind)
          {
            *o++ = *p;
            continue;
          }
          *o++ = '\\';
          *o++ = kind;
          if (kind == 'u')
          {
            const unsigned char c = static_cast<unsigned char>(*p);
            *o++ = '0';
            *o++ = '0';
            *o++ = digits[c >> 4];
            *o++ = digits[c & 0x0F];
          }
        }
        res.resize(static_cast<std::size_t>(o - &res[0]));
        return res;
      }

      std::size_t json_plain_run(const char* begin, const char* end)
      {
        // Eight bytes at a time while none of them is below 0x20, DEL, '"',
        // '/' or '\\' (a word with one goes byte by byte below).
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
        const char* p = begin;
        for (; end - p >= 8; p += 8)
        {
          std::uint64_t x;
          std::memcpy(&x, p, sizeof(x));
          const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
          if (below_space | has_zero(x ^ (ones * 0x7F)) | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '/')) |
              has_zero(x ^ (ones * '\\')))
            break;
        }
        while (p != end && !escape_of(*p))
          ++p;
        return static_cast<std::size_t>(p - begin);
      }

      std::size_t json_escape(char c, char (&escape)[6])
      {
        static const char digits[] = "0123456789abcdef";
        const char kind = escape_of(c);
        escape[0] = '\\';
        escape[1] = kind;
        if (kind != 'u')
          return 2;
        const unsigned char byte = static_cast<unsigned char>(c);
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = digits[byte >> 4];
        escape[5] = digits[byte & 0x0F];
        return 6;
      }

      void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                         std::string& val, std::size_t base_offset)
      {
        const std::string::const_iterator start = star_end_string;
        std::string::const_iterator it = start + 1;
        std::string::const_iterator run = it;
        while (run != buf_end && *run != '"' && *run != '\\')
          ++run;
        val.assign(it, run);

        for (it = run; it != buf_end;)
        {
          const char c = *it;
          if (c == '"')
          {
            star_end_string = it;
            return;
          }
          if (c != '\\')
          {
            // Raw bytes, control bytes and bytes from 0x80 up included, are
            // taken as they stand, one run at a time.
            std::string::const_iterator next = it;
            while (next != buf_end && *next != '"' && *next != '\\')
              ++next;
            val.append(it, next);
            it = next;
            continue;
          }
          if (++it == buf_end)
            break;
          switch (*it)
          {
          case '"':
          case '\'':
          case '/':
          case '\\': val.push_back(*it); break;
          case 'b': val.push_back('\b'); break;
          case 'f': val.push_back('\f'); break;
          case 'n': val.push_back('\n'); break;
          case 'r': val.push_back('\r'); break;
          case 't': val.push_back('\t'); break;
          case 'v': val.push_back('\v'); break;
          case 'u': decode_unicode_escape(it, buf_end, val); break;
          default:
            MWARNING("Unknown escape sequence at offset " << base_offset + static_cast<std::size_t>(it - start) - 1);
            val.push_back(*it);
          }
          ++it;
        }
        MERROR_THROW("Failed to match string in json entry: " + std::string(start, buf_end));
      }

      void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                         boost::string_ref& val, bool& is_float_val, bool& is_signed_val)
      {
        val.clear();
        is_signed_val = false;
        const std::string::const_iterator start = star_end_string;
        std::string::const_iterator it = start;
        if (it != buf_end && *it == '-')
        {
          is_signed_val = true;
          ++it;
        }
        std::uint8_t seen = 0;
        for (; it != buf_end; ++it)
        {
          const std::uint8_t cls = class_of(*it);
          if (cls & char_number)
          {
            seen |= cls;
            continue;
          }
          if (it == start)
            break;
          val = boost::string_ref(&*start, static_cast<std::size_t>(it - start));
          is_float_val = (seen & char_float_marker) != 0;
          star_end_string = it - 1;
          return;
        }
        MERROR_THROW("wrong number in json entry: " + std::string(start, buf_end));
      }

      void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                       boost::string_ref& val)
      {
        val.clear();
        const std::string::const_iterator start = star_end_string;
        for (std::string::const_iterator it = start; it != buf_end; ++it)
        {
          if (class_of(*it) & char_word_letter)
            continue;
          if (it == start)
            break;
          val = boost::string_ref(&*start, static_cast<std::size_t>(it - start));
          star_end_string = it - 1;
          return;
        }
        MERROR_THROW("failed to match word number in json entry: " + std::string(start, buf_end));
      }
    }
  }
}
