/*
 * Turns bytes into lowercase hex text and back. Encoding ends in buffer_unchecked, which writes
 * two characters per byte; decoding looks characters up in a table built at compile time. The
 * strict decoders share one loop and answer false on bad input, whereas to_vector skips separators
 * between pairs and throws.
 */
#include "hex.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace
{
  constexpr char hex_digits[] = "0123456789abcdef";
  constexpr std::uint8_t invalid = 0xFF;

  struct digit_table
  {
    std::uint8_t value[256];
    constexpr digit_table() : value()
    {
      for (int i = 0; i < 256; ++i)
        value[i] = invalid;
      for (int i = 0; i < 10; ++i)
        value['0' + i] = static_cast<std::uint8_t>(i);
      for (int i = 0; i < 6; ++i)
      {
        value['a' + i] = static_cast<std::uint8_t>(10 + i);
        value['A' + i] = static_cast<std::uint8_t>(10 + i);
      }
    }
  };
  constexpr digit_table digits{};

  std::uint8_t digit_of(char c) noexcept
  {
    // A plain char may be negative; the cast keeps the index within the table's 256 entries.
    return digits.value[static_cast<unsigned char>(c)];
  }

  void check_size(std::size_t count)
  {
    if (count > std::numeric_limits<std::size_t>::max() / 2)
      throw std::range_error("hex_view::to_string exceeded maximum size");
  }

  // Decodes pairs until a non-digit; false then.
  bool decode(std::uint8_t* out, quex::span<const char> src) noexcept
  {
    // Writing the bound as i + 1 keeps an empty span from wrapping below zero. For "1f" the digits
    // 1 and 15 give 31. Bytes decoded before a bad pair stay in `out`.
    for (std::size_t i = 0; i + 1 < src.size(); i += 2)
    {
      const std::uint8_t hi = digit_of(src[i]);
      const std::uint8_t lo = digit_of(src[i + 1]);
      if (hi == invalid || lo == invalid)
        return false;
      *out++ = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
  }

  bool is_separator(char c) noexcept
  {
    // The range from tab to carriage return takes in line feed, vertical tab and form feed.
    return c == ':' || c == ' ' || (c >= '\t' && c <= '\r');
  }
}

namespace quex
{
  // The caller provides room for twice the source size. No terminator is written; the result
  // points just past the last character.
  char* to_hex::buffer_unchecked(char* out, span<const std::uint8_t> src) noexcept
  {
    for (const std::uint8_t byte : src)
    {
      *out++ = hex_digits[byte >> 4];
      *out++ = hex_digits[byte & 0x0F];
    }
    return out;
  }

  std::string to_hex::string(span<const std::uint8_t> src)
  {
    check_size(src.size());
    std::string out(src.size() * 2, '\0');
    if (!src.empty())
      buffer_unchecked(&out[0], src);
    return out;
  }

  ::quex::wipeable_string to_hex::wipeable_string(span<const std::uint8_t> src)
  {
    check_size(src.size());
    ::quex::wipeable_string out;
    out.resize(src.size() * 2);
    if (!src.empty())
      buffer_unchecked(out.data(), src);
    return out;
  }

  // Writes straight to the stream buffer, so field width and fill are not applied. Up to 64 bytes
  // are encoded per pass, which fill the 128 characters of `chunk`.
  std::ostream& to_hex::buffer(std::ostream& out, span<const std::uint8_t> src)
  {
    std::streambuf* const sink = out.rdbuf();
    if (!sink)
      return out;
    char chunk[128];
    while (!src.empty())
    {
      const std::size_t take = std::min<std::size_t>(src.size(), sizeof(chunk) / 2);
      buffer_unchecked(chunk, {src.data(), take});
      const std::streamsize want = static_cast<std::streamsize>(take * 2);
      if (sink->sputn(chunk, want) != want)
        break;
      src.remove_prefix(take);
    }
    return out;
  }

  std::ostream& to_hex::formatted(std::ostream& out, span<const std::uint8_t> src)
  {
    out.put('<');
    buffer(out, src);
    return out.put('>');
  }

  bool from_hex::to_string(std::string& out, span<const char> src)
  {
    // Happens before the checks, so a refused input still changes `out`: five characters leave it
    // two long.
    out.resize(src.size() / 2);
    if (src.size() % 2 != 0)
      return false;
    return decode(reinterpret_cast<std::uint8_t*>(&out[0]), src);
  }

  bool from_hex::to_buffer(span<std::uint8_t> out, span<const char> src) noexcept
  {
    // The sizes must match exactly, as decode has no bound on `out` of its own.
    if (src.size() % 2 != 0 || out.size() != src.size() / 2)
      return false;
    return decode(out.data(), src);
  }

  bool from_hex::to_buffer_unchecked(std::uint8_t* out, span<const char> src) noexcept
  {
    if (src.size() % 2 != 0)
      return false;
    return decode(out, src);
  }

  std::uint8_t from_hex_locale::digit_value(char c)
  {
    const std::uint8_t value = digit_of(c);
    if (value == invalid)
      throw std::range_error("Invalid hexadecimal input");
    return value;
  }

  // The text "ab:cd" counts four characters and yields two bytes. An odd count throws
  // length_error; "a:bcd" passes the count, but its first pair is split by the colon and throws
  // range_error.
  std::vector<std::uint8_t> from_hex_locale::to_vector(span<const char> src)
  {
    std::size_t count = 0;
    for (const char c : src)
      if (!is_separator(c))
        ++count;
    if (count % 2 != 0)
      throw std::length_error("Invalid hexadecimal input length");

    std::vector<std::uint8_t> out;
    out.reserve(count / 2);
    for (std::size_t i = 0; i < src.size(); ++i)
    {
      if (is_separator(src[i]))
        continue;
      // The count is even, so a digit always has a partner; a separator
      // inside a pair is not a digit and is refused.
      if (i + 1 >= src.size())
        throw std::range_error("Invalid hexadecimal input");
      const std::uint8_t hi = digit_value(src[i]);
      const std::uint8_t lo = digit_value(src[i + 1]);
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      ++i;
    }
    return out;
  }
}
