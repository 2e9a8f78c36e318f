// Varints as byte strings: 7-bit groups from the least significant upwards,
// 0x80 on every byte but the last. The writer itself lives with the
// primitives, which hash varints too.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/varint.h"

namespace tools
{
  // 1 to 10 bytes; 0 gives the single byte 00.
  std::string varint_to_string(std::uint64_t v);
}
