/*
 * Picks block heights for a chain history, and judges a block's version against the fork table of
 * its network. Both functions are plain arithmetic on their arguments and the compiled tables, and
 * keep no state between calls.
 */
#include "wallet/rules/sync_rules.h"

#include <algorithm>
#include <limits>

#include "quillstone_basic/hard_forks.h"

namespace tools
{
  namespace rules
  {
    short_history_plan short_chain_history_heights(std::uint64_t size, std::uint64_t offset,
                                                   std::uint64_t granularity)
    {
      short_history_plan plan;
      const std::uint64_t g = granularity ? granularity : 1;
      // Rounds down to a multiple of g, so size 1234 with g 100 gives 1200. The max keeps `top -
      // offset` from wrapping when rounding falls below the first held id.
      const std::uint64_t top = std::max(size / g * g, offset);
      const std::uint64_t n = top - offset;
      if (n == 0)
      {
        if (size > offset)
          plan.heights.push_back(offset);
        plan.genesis = true;
        return plan;
      }
      if (n > 1)
      {
        // With offset 0 and n 20 this names 19 down to 9, then 7 and 3; `back` reaches 25 and the
        // loop ends, and 0 is added below.
        std::uint64_t back = 1, step = 1;
        for (std::uint64_t i = 0; back < n; ++i)
        {
          plan.heights.push_back(offset + n - back);
          if (i >= 10)
          {
            step *= 2;
            back += step;
          }
          else
            back += 1;
        }
      }
      plan.heights.push_back(offset);
      plan.genesis = offset != 0;
      return plan;
    }

    void check_block_fork_version(quillstone::network_type nettype, std::uint8_t version, std::uint64_t height,
                                  bool& wallet_is_outdated, bool& daemon_is_outdated)
    {
      const quillstone::hard_fork_table_entry* table = quillstone::mainnet_hard_forks;
      std::size_t n = quillstone::num_mainnet_hard_forks;
      if (nettype == quillstone::TESTNET)
      {
        table = quillstone::testnet_hard_forks;
        n = quillstone::num_testnet_hard_forks;
      }
      else if (nettype == quillstone::STAGENET)
      {
        table = quillstone::stagenet_hard_forks;
        n = quillstone::num_stagenet_hard_forks;
      }
      wallet_is_outdated = version > n;
      daemon_is_outdated = false;
      if (wallet_is_outdated)
        return;
      if (version == 0)
      {
        daemon_is_outdated = true;
        return;
      }
      const std::uint64_t start = version == 1 ? 0 : table[version - 1].height;
      const std::uint64_t end = version < n ? table[version].height : std::numeric_limits<std::uint64_t>::max();
      // The range is half open: if version 2 starts at 1000 and version 3 at 2000, version 2 fits
      // heights 1000 to 1999.
      daemon_is_outdated = height < start || height >= end;
    }
  }
}
