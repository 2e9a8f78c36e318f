/*
 * Marks every index as seen while checking range and repeats; n entries, all below n and all
 * different, leave no index out.
 */
#include "quillstone_core/apply_permutation.h"

#include <stdexcept>

#include "log.h"

namespace tools
{
  void check_permutation(const std::vector<std::size_t>& permutation, std::size_t n)
  {
    std::vector<bool> seen(n, false);
    bool good = permutation.size() == n;
    for (std::size_t j = 0; good && j < n; ++j)
    {
      const std::size_t index = permutation[j];
      good = index < n && !seen[index];
      if (good)
        seen[index] = true;
    }
    if (!good)
      MCERROR_THROW("default", "Bad permutation");
  }
}
