// The binomial coefficient: in how many ways k items can be chosen out of n
// (the multisig export counts signer subsets with it).
#pragma once

#include <cstdint>

namespace tools
{
  // Throws std::runtime_error when k > n. A result beyond 64 bits wraps.
  uint64_t combinations_count(uint32_t k, uint32_t n);
}
