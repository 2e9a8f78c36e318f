#include "rpc/rpc_payment_costs.h"

#include <cmath>
#include <limits>

#include "log.h"

namespace tools
{
  std::uint64_t expected_rpc_cost(double cost) noexcept
  {
    std::uint64_t whole;
    if (!(cost > 0.0))  // also NaN
      whole = 0;
    else if (cost >= 18446744073709551616.0)
      whole = std::numeric_limits<std::uint64_t>::max();
    else
      whole = static_cast<std::uint64_t>(cost);
    return whole == 0 ? 1 : whole;
  }

  void check_rpc_cost(rpc_payment_state_t& state, const char* call, std::uint64_t post_call_credits,
                      std::uint64_t pre_call_credits, double expected_cost, const char* category)
  {
    const std::uint64_t expected = expected_rpc_cost(expected_cost);
    state.credits = post_call_credits;
    state.expected_spent += expected;

    // A balance that did not fall: a free call, or credits earned meanwhile.
    if (post_call_credits >= pre_call_credits)
      return;
    const std::uint64_t cost = pre_call_credits - post_call_credits;
    if (cost == expected)
    {
      MCDEBUG(category, "Call " << call << " cost " << cost << " credits");
      return;
    }
    MCWARNING(category, "Call " << call << " cost " << cost << " credits, expected " << expected);
    if (cost > expected)
    {
      const std::uint64_t excess = cost - expected;
      if (state.discrepancy > std::numeric_limits<std::uint64_t>::max() - excess)
      {
        MCERROR(category, "Integer overflow in credit discrepancy calculation, setting to max");
        state.discrepancy = std::numeric_limits<std::uint64_t>::max();
      }
      else
      {
        state.discrepancy += excess;
      }
    }
  }

  namespace rpc_cost
  {
    double pool_only(std::uint64_t added_pool_txs, std::uint64_t remaining_added_pool_ids,
                     std::uint64_t removed_pool_ids)
    {
      return std::floor(0.5 * added_pool_txs + 0.01 * (remaining_added_pool_ids + removed_pool_ids));
    }

    double get_blocks(std::uint64_t blocks, std::uint64_t added_pool_txs, std::uint64_t remaining_added_pool_ids,
                      std::uint64_t removed_pool_ids)
    {
      return 1.0 + 0.05 * blocks + pool_only(added_pool_txs, remaining_added_pool_ids, removed_pool_ids);
    }

    double pool_hashes(std::uint64_t hashes) { return 1.0 + 0.01 * hashes; }
    double block_hashes(std::uint64_t hashes) { return 1.0 + 0.002 * hashes; }
  }
}
