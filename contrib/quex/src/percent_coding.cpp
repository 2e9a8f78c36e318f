#include "percent_coding.h"

namespace
{
  constexpr char upper_digits[] = "0123456789ABCDEF";

  char to_upper_ascii(char c)
  {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

namespace quex
{
  namespace net_utils
  {
    const char* get_hex_vals()
    {
      return upper_digits;
    }

    bool is_unsafe_url_char(unsigned char c)
    {
      if (c <= 0x20 || c >= 0x7B)
        return true;
      switch (c)
      {
      case '!': case '"': case '#': case '$': case '%': case '&':
      case '+': case ',': case ':': case ';': case '<': case '>': case '@':
      case '[': case '\\': case ']': case '^': case '`':
        return true;
      default:
        return false;
      }
    }

    std::string byte_to_hex_digits(unsigned char c, unsigned radix)
    {
      if (radix < 2 || radix > 16)
        radix = 16;
      std::string digits;
      unsigned value = c;
      do
      {
        digits.insert(digits.begin(), upper_digits[value % radix]);
        value /= radix;
      } while (value != 0);
      if (digits.size() < 2)
        digits.insert(digits.begin(), '0');
      return digits;
    }

    std::string percent_escape_char(unsigned char c)
    {
      return "%" + byte_to_hex_digits(c, 16);
    }

    int hex_digit_index(char c)
    {
      for (int i = 0; i < 16; ++i)
        if (upper_digits[i] == c)
          return i;
      return -1;
    }

    std::string decode_percent_pair(char first, char second)
    {
      const int hi = hex_digit_index(to_upper_ascii(first));
      const int lo = hex_digit_index(to_upper_ascii(second));
      if (hi < 0 || lo < 0)
        return std::string{'%', first, second};
      return std::string(1, static_cast<char>(hi * 16 + lo));
    }

    std::string convert_to_url_format(const std::string& text)
    {
      std::string out;
      out.reserve(text.size());
      for (const char c : text)
      {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (is_unsafe_url_char(byte))
          out += percent_escape_char(byte);
        else
          out.push_back(c);
      }
      return out;
    }

    std::string percent_encode_all(const std::string& text)
    {
      std::string out;
      out.reserve(text.size() * 3);
      for (const char c : text)
        out += percent_escape_char(static_cast<unsigned char>(c));
      return out;
    }

    std::string convert_from_url_format(const std::string& text)
    {
      std::string out;
      out.reserve(text.size());
      for (std::size_t i = 0; i < text.size(); )
      {
        if (text[i] == '%' && i + 2 < text.size())
        {
          out += decode_percent_pair(text[i + 1], text[i + 2]);
          i += 3;
        }
        else
        {
          out.push_back(text[i]);
          ++i;
        }
      }
      return out;
    }
  }
}
