// A flag as one byte: written as 0 or 1. The reader takes any byte other than
// 0 as true, so a stray value never lands in a bool as an invalid object
// representation.
#pragma once

#include <cstdint>

#include "serialization/binary_archive.h"

namespace serialization
{
  inline bool write_bool(binary_archive<true>& ar, bool b) { return ar.tag(b ? 1 : 0); }

  inline bool read_bool(binary_archive<false>& ar, bool& b)
  {
    std::uint8_t byte = 0;
    if (!ar.tag(byte))
      return false;
    b = byte != 0;
    return true;
  }
}
