// The varint of hashed buffers and address tags: 7-bit groups from the least
// significant upwards, 0x80 on every byte but the last (1 to 10 bytes).
// Header-only so that the primitives can use it without the common library,
// which builds its string form on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools
{
  constexpr std::size_t max_varint_size = 10;

  template <class OutputIt>
  OutputIt write_varint(OutputIt dest, std::uint64_t v)
  {
    while (v >= 0x80)
    {
      *dest++ = static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    *dest++ = static_cast<char>(v);
    return dest;
  }
}
