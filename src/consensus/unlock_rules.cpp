#include "consensus/unlock_rules.h"

namespace quillstone
{
  namespace consensus
  {
    std::uint64_t unlock_time_leeway(std::uint8_t current_version)
    {
      return current_version < 2 ? 60 : 120;
    }

    bool is_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t chain_height, std::uint64_t now,
                               std::uint64_t leeway)
    {
      if (unlock_time <= max_block_number_unlock)
        return chain_height >= unlock_time;
      // now + leeway >= unlock_time, without wrapping near 2^64.
      return unlock_time <= now || unlock_time - now <= leeway;
    }
  }
}
