#include "consensus/weight_rules.h"

#include <algorithm>

namespace quillstone
{
  namespace consensus
  {
    std::uint64_t next_long_term_block_weight(std::uint64_t weight, std::uint64_t long_term_median,
                                              std::uint8_t version)
    {
      if (version < 10)
        return weight;
      const std::uint64_t m = std::max(long_term_median, long_term_weight_floor);
      const std::uint64_t limit = version < 15 ? m + 2 * m / 5 : m + 7 * m / 10;
      if (version >= 15)
        weight = std::max(weight, 10 * m / 17);
      return std::min(weight, limit);
    }
  }
}
