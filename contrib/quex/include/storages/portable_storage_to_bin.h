// Writer of the binary form of a key-value document.
//
// Layout (all integers little-endian, nothing aligned):
//   header   01 11 01 01 | 01 01 02 01 | 01   (two signatures, version 1)
//   section  varint entry count, then the entries in name order
//   entry    name length (1 byte, 1..254), name bytes, type byte, value
//   value    fixed-width numbers as their bytes; a string as varint length
//            and bytes; a section as above; an array as the element code
//            ORed with 0x80, a varint count and the elements without type bytes
// A varint is the value shifted left by two with the width mark in the low
// bits: 0 one byte (up to 63), 1 two bytes, 2 four bytes, 3 eight bytes (up to 2^62 - 1).
#pragma once

#include <cstddef>

#include "storages/portable_storage_base.h"

namespace quex
{
  class byte_stream;

namespace serialization
{
  // Appends the varint of `val` and returns the bytes written (1, 2, 4 or 8);
  // throws (after logging) for 2^62 or more.
  std::size_t pack_varint(byte_stream& strm, std::size_t val);

  // Appends one section with everything inside it; every failure is thrown
  // after logging. Returns true.
  bool pack_entry_to_buff(byte_stream& strm, const section& sec);
}
}
