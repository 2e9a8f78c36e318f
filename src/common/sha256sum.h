// SHA-256 of a buffer and of a whole file (compiled-in block-hash data and
// downloaded update files are checked with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/hash.h"

namespace tools
{
  // `hash` is written only when the result is true.
  bool sha256sum(const uint8_t* data, size_t len, crypto::hash& hash);

  // False for a path that is missing, unreadable or not a regular file
  // (a folder, a named pipe, a device).
  bool sha256sum_file(const std::string& filename, crypto::hash& hash);
}
