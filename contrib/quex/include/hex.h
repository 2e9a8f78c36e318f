// Hex text of bytes: the one encoder (lower case, high nibble first) and the
// decoders used for keys, hashes, identifiers and blobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "span.h"
#include "wipeable_string.h"

namespace quex
{
  struct to_hex
  {
    // Throw std::range_error for more than 2^63 - 1 bytes.
    static std::string string(span<const std::uint8_t> src);
    static ::quex::wipeable_string wipeable_string(span<const std::uint8_t> src);

    // Writes into the stream's buffer; once it refuses a character the rest
    // is dropped.
    static std::ostream& buffer(std::ostream& out, span<const std::uint8_t> src);
    // '<', the hex text, '>': how keys and hashes appear in log records.
    static std::ostream& formatted(std::ostream& out, span<const std::uint8_t> src);
    // The caller provides 2 * src.size() characters; returns the end.
    static char* buffer_unchecked(char* out, span<const std::uint8_t> src) noexcept;
  };

  // The hex text of a plain value (a key, a hash, an id).
  template <class T>
  std::string hex_of(const T& value)
  {
    static_assert(std::is_trivially_copyable<T>::value, "hex_of takes a plain value; use to_hex::string for a range");
    return to_hex::string(as_byte_span(value));
  }

  // "<hex>": how keys and hashes appear in log records.
  template <class T>
  std::string hex_for_log(const T& value)
  {
    return "<" + hex_of(value) + ">";
  }

  struct from_hex
  {
    // Resizes `out` to half the text length first; false on an odd length
    // or a non-digit (the bytes decoded so far stay in `out`).
    static bool to_string(std::string& out, span<const char> src);
    // The output must be exactly half the text length.
    static bool to_buffer(span<std::uint8_t> out, span<const char> src) noexcept;
    // The caller provides half the text length of output.
    static bool to_buffer_unchecked(std::uint8_t* out, span<const char> src) noexcept;
  };

  // Hex text for people: pairs of digits may be separated by white space or
  // ':'. Throws std::length_error for an odd digit count and
  // std::range_error for a non-digit.
  struct from_hex_locale
  {
    static std::vector<std::uint8_t> to_vector(span<const char> src);
    static std::uint8_t digit_value(char c);
  };
}
