// The median of a list of 64-bit values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quex
{
namespace misc_utils
{
  // Sorts `v` in place (it stays sorted) and answers its median: 0 for no
  // value, the middle one for an odd count, and for an even count the mean
  // of the middle two without overflow, rounded down.
  inline std::uint64_t median(std::vector<std::uint64_t>& v)
  {
    if (v.empty())
      return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size() / 2;
    if (v.size() % 2)
      return v[n];
    const std::uint64_t a = v[n - 1], b = v[n];
    return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
  }
}
}
