#include "consensus/weight_rules.h"

#include <algorithm>

#include "quillstone_basic/block_reward.h"

namespace quillstone
{
  namespace consensus
  {
    std::uint64_t effective_median_weight(std::uint8_t version, std::uint64_t short_term_median,
                                          std::uint64_t long_term_effective, std::uint64_t full_reward_zone)
    {
      std::uint64_t median = short_term_median;
      if (version >= 10)
      {
        const std::uint64_t floor = version < 15 ? long_term_weight_floor : long_term_effective;
        median = std::min(weight_growth_cap * long_term_effective, std::max(floor, short_term_median));
      }
      return std::max(median, full_reward_zone);
    }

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

    std::uint64_t get_transaction_weight_limit(std::uint8_t version)
    {
      const std::uint64_t min_block_weight = get_min_block_weight(version);
      return (version >= 8 ? min_block_weight / 2 : min_block_weight) - 600;
    }
  }
}
