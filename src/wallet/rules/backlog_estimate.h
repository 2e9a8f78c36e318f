// The arithmetic of the automatic fee priority: how many blocks a
// transaction paying a given fee per byte waits behind the daemon's pool, and
// whether the last ten blocks are full enough that the lowest priority is
// unsafe. The engine fetches the pool backlog, the block weight limit and the
// block headers and hands their numbers here.
//
// A fee level is (low, high) in atomic units per byte, high >= low; its
// answer is (blocks to wait paying high, blocks to wait paying low).
//
// Failures: the fee-level checks and a zero full reward zone in the backlog
// estimate throw tools::error::wallet_internal_error. The priority rules
// never throw: a result of 0 means no automatic choice. Records go to
// "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "rpc/core_rpc_server_commands_defs.h"

namespace tools
{
namespace rules
{
  using fee_level = std::pair<double, double>;
  using backlog_wait = std::pair<std::uint64_t, std::uint64_t>;

  // Before fork 8 fees are per kilobyte: 12 / 13 / 1024 turns the priority-1
  // fee into a fee per byte.
  constexpr double per_kb_fee_to_per_byte = 12.0 / 13.0 / 1024.0;
  // Blocks whose fullness decides the automatic priority.
  constexpr std::size_t fullness_blocks = 10;
  // Recent blocks this full (percent of the full reward zone) or fuller rule
  // out the lowest priority.
  constexpr std::uint64_t full_blocks_percent = 81;

  // The fee level the automatic choice asks the backlog about: the base fee
  // of priority 1, per byte.
  double low_priority_fee_level(std::uint64_t priority_1_base_fee, bool per_byte_fees);

  // Refuses, in order, a level with a low of 0.0, a high of 0.0 ("Invalid 0
  // fee"), then a high below the low ("Minimum fee cannot be less than
  // maximum fee").
  void check_fee_levels(const std::vector<fee_level>& levels);

  // One level per fee: (fee / min_tx_weight, fee / max_tx_weight). Weights or
  // fees of 0 throw "Invalid 0 fee" before any level is made.
  std::vector<fee_level> fee_levels_from_weights(std::uint64_t min_tx_weight, std::uint64_t max_tx_weight,
                                                 const std::vector<std::uint64_t>& fees);

  // Half the block weight limit.
  std::uint64_t full_reward_zone(std::uint64_t block_weight_limit);

  // For each level, the pool weight paying at least high and at least low
  // per byte, in full reward zones (truncated). Entries of weight 0 are
  // skipped with a Warning. A zone of 0 throws "Invalid block weight limit
  // from daemon".
  std::vector<backlog_wait> estimate_backlog(const std::vector<fee_level>& levels,
                                             const std::vector<quillstone::tx_backlog_entry>& backlog,
                                             std::uint64_t full_reward_zone);

  // The automatic choice from the backlog answer for the single low level:
  // 0 when the answer is not one pair, 2 when the low fee would wait,
  // nothing when the choice rests on the blocks' fullness.
  std::optional<std::uint32_t> priority_from_backlog(const std::vector<backlog_wait>& answer);

  // The automatic choice from the weights of the last ten blocks: 2 when they
  // fill 81 percent of the full reward zone or more, else 1; 0 (no choice)
  // when there are not exactly ten weights or the zone is 0.
  std::uint32_t priority_from_block_fullness(const std::vector<std::uint64_t>& block_weights,
                                             std::uint64_t full_reward_zone);
}
}
