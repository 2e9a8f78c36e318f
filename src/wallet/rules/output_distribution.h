// The output counts decoy selection starts from, as rules over the daemon's
// answers: the cumulative RingCT output distribution and its sanity checks,
// the segregation fork (the height below which key-reuse mitigation keeps
// pre-fork and post-fork decoys apart), and the per-amount counts of outputs
// up to that fork.
//
// Failures throw the wallet errors named at each function; records go to
// "wallet.wallet2".
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "quillstone_basic/network_type.h"

namespace tools
{
namespace rules
{
  // The segregation fork when none is set, and on the test networks: far
  // beyond any chain, so no segregation applies.
  constexpr std::uint64_t default_segregation_fork_height = 99999999;
  // The "recent" outputs before the fork are those of its last 1296 blocks;
  // the rule works in double precision.
  constexpr double recent_output_blocks = 1296.0;
  // A chain this close above the fork is "shortly after" it.
  constexpr std::uint64_t fork_neighbourhood_blocks = 1500;
  // The histogram's recent outputs are those of the last 1.8 days.
  constexpr std::uint64_t histogram_recent_cutoff_seconds = 155520;

  // Per-block counts to cumulative counts, in place: 3, 0, 2, 5 -> 3, 3, 5, 10.
  void make_cumulative(std::vector<std::uint64_t>& counts);

  // 99999999 on the test networks; on mainnet the setting, or 99999999 when
  // it is 0. Any other network throws wallet_internal_error "Invalid network
  // type".
  std::uint64_t segregation_fork_height(quillstone::network_type nettype, std::uint64_t segregation_height_setting);

  struct fork_position
  {
    bool after_fork;
    // After the fork and less than 1500 blocks above it.
    bool shortly_after_fork;
  };
  fork_position position_against_fork(std::uint64_t chain_height, std::uint64_t fork_height);

  // Refuses a RingCT distribution that cannot serve rings for outputs up to
  // max_rct_index: 10 entries or fewer ("Not enough rct outputs"), or a total
  // not above that index ("Daemon reports suspicious number of rct
  // outputs"); both as get_output_distribution.
  void check_rct_distribution(const std::vector<std::uint64_t>& rct_offsets, std::uint64_t max_rct_index);

  // The first height of the segregation distribution request: 1296 blocks
  // below the fork, not below 0.
  std::uint64_t segregation_distribution_from_height(std::uint64_t fork_height);
  // The RPC-payment price of the segregation distribution: 50000 per
  // non-zero amount, 20 for amount 0.
  double segregation_distribution_cost(const std::vector<std::uint64_t>& amounts);

  // (outputs up to the fork, of those the ones in its last 1296 blocks) from
  // a cumulative distribution starting at start_height. Throws
  // get_output_distribution for a distribution that does not reach the fork
  // or starts too late, and wallet_internal_error "Fork height too low" for a
  // fork at height 1296 or below.
  std::pair<std::uint64_t, std::uint64_t> segregation_count_from_distribution(
    std::uint64_t fork_height, std::uint64_t start_height, const std::vector<std::uint64_t>& cumulative);
}
}
