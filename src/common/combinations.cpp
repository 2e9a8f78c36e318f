#include "common/combinations.h"

#include <stdexcept>

namespace tools
{
  uint64_t combinations_count(uint32_t k, uint32_t n)
  {
    if (k > n)
      throw std::runtime_error("k must not be greater than n");
    // After step i, c is (n choose i) of the original n, so each division is
    // exact.
    uint64_t c = 1;
    uint64_t m = n;
    for (uint64_t i = 1; i <= k; ++i, --m)
      c = c * m / i;
    return c;
  }
}
