#include "string_encoding.h"

#include <cstdint>

namespace
{
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::uint8_t not_base64 = 0xFF;

  // Indexed by the unsigned byte, so that bytes from 0x80 up are plain
  // "not in the alphabet" whatever the sign of char and the locale.
  struct value_table
  {
    std::uint8_t value[256];
    constexpr value_table() : value()
    {
      for (int i = 0; i < 256; ++i)
        value[i] = not_base64;
      for (int i = 0; i < 64; ++i)
        value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
  };
  constexpr value_table values{};
}

namespace quex
{
  namespace string_encoding
  {
    const std::string& base64_chars()
    {
      static const std::string chars(alphabet, 64);
      return chars;
    }

    std::string base64_encode(const unsigned char* bytes, std::size_t count)
    {
      std::string out((count + 2) / 3 * 4, '\0');
      char* o = out.empty() ? nullptr : &out[0];
      std::size_t i = 0;
      for (; i + 3 <= count; i += 3)
      {
        const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *o++ = alphabet[(group >> 18) & 0x3F];
        *o++ = alphabet[(group >> 12) & 0x3F];
        *o++ = alphabet[(group >> 6) & 0x3F];
        *o++ = alphabet[group & 0x3F];
      }
      const std::size_t rest = count - i;
      if (rest != 0)
      {
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (rest == 2)
          group |= std::uint32_t(bytes[i + 1]) << 8;
        *o++ = alphabet[(group >> 18) & 0x3F];
        *o++ = alphabet[(group >> 12) & 0x3F];
        *o++ = rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        *o++ = '=';
      }
      return out;
    }

    std::string base64_decode(const std::string& text)
    {
      std::string out(text.size() / 4 * 3 + 2, '\0');
      const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
      const unsigned char* const end = in + text.size();
      char* const first = &out[0];
      char* o = first;
      // Whole groups while all four characters are in the alphabet; the
      // invalid mark has the top bit set, so one test covers the group.
      while (end - in >= 4)
      {
        const std::uint32_t a = values.value[in[0]], b = values.value[in[1]], c = values.value[in[2]],
                            d = values.value[in[3]];
        if ((a | b | c | d) & 0x80)
          break;
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        *o++ = static_cast<char>(group >> 16);
        *o++ = static_cast<char>(group >> 8);
        *o++ = static_cast<char>(group);
        in += 4;
      }
      // The rest: up to three characters before the end or the first one
      // outside the alphabet.
      std::uint32_t rest[3];
      int count = 0;
      while (count < 3 && in != end && values.value[*in] != not_base64)
        rest[count++] = values.value[*in++];
      if (count >= 2)
      {
        const std::uint32_t group = (rest[0] << 18) | (rest[1] << 12) | (count == 3 ? rest[2] << 6 : 0);
        *o++ = static_cast<char>(group >> 16);
        if (count == 3)
          *o++ = static_cast<char>(group >> 8);
      }
      out.resize(static_cast<std::size_t>(o - first));
      return out;
    }
  }
}
