// The wallet's fee and fork policy, as rules over plain values: whether a
// hard fork's rules are in force, which fee algorithm and priority multiplier
// apply, the fee of a priority tier, and the ring sizes the chain accepts.
//
// Every fork-dependent rule asks one question, "are the rules of fork
// `version` in force, starting `early_blocks` before its height (after it when
// negative)?", through a callable the caller supplies: the engine answers it
// from its node proxy (use_fork_rules in engine/fee_queries.h), tests from a table.
// The rules ask in a fixed order and stop at the first yes, so a caller that
// caches per version pays for each version at most once.
//
// Failures: get_fee_multiplier throws tools::error::invalid_priority for a fee
// algorithm outside 0 to 3; nothing else here throws. Records go to
// "wallet.wallet2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tools
{
namespace rules
{
  // The earliest height a daemon gives for a fork that is not scheduled.
  constexpr std::uint64_t fork_not_scheduled = std::numeric_limits<std::uint64_t>::max();
  // Fallback base fees when the daemon gives none: per kilobyte of size before
  // fork 8, per byte of weight from fork 8.
  constexpr std::uint64_t fixed_fee_per_kb = 2000000000;
  constexpr std::uint64_t fixed_fee_per_byte = 300000;
  // Blocks of grace asked of the daemon's fee estimate.
  constexpr std::uint64_t fee_estimate_grace_blocks = 10;
  // A daemon's fee estimate is believed up to this many times the fixed fee
  // of the fork (per byte from fork 8, per kilobyte before), its tiers and
  // its quantization mask alike. A node that asks more would make every
  // transfer pay what it likes, and transfers are relayed as they are built.
  constexpr std::uint64_t fee_estimate_ceiling_factor = 1000;

  // F(version, early_blocks): whether that fork's rules are in force.
  using fork_rules_fn = std::function<bool(std::uint8_t version, std::int64_t early_blocks)>;

  // F from the daemon's height and the fork's earliest height: in force when
  // the fork is scheduled and height >= earliest - early_blocks, the
  // difference taken modulo 2^64 and both sides compared as signed numbers.
  bool fork_rules_in_force(std::uint64_t height, std::uint64_t earliest_height, std::int64_t early_blocks);

  // 3 from fork 8, 2 from fork 5, 1 from 420 blocks after fork 3, else 0.
  int fee_algorithm_for_fork(const fork_rules_fn& use_fork_rules);

  // The multiplier of `priority` under `fee_algorithm` (-1: the current one).
  // Priority 0 takes `default_priority`, and when that is 0 too, 2 under
  // algorithms 2 and 3 and 1 under 0 and 1. A priority past the algorithm's
  // row gives 1.
  std::uint64_t get_fee_multiplier(std::uint32_t priority, int fee_algorithm, std::uint32_t default_priority,
                                   const fork_rules_fn& use_fork_rules);

  // 0: no minimum, no maximum.
  std::uint64_t min_ring_size_for_fork(const fork_rules_fn& use_fork_rules);
  std::uint64_t max_ring_size_for_fork(const fork_rules_fn& use_fork_rules);
  // The mixin (ring size - 1) moved inside the fork's bounds, with a Warning
  // for each move.
  std::uint64_t adjust_mixin(std::uint64_t mixin, const fork_rules_fn& use_fork_rules);

  // Under the scaled fees of fork 15: the tier of a priority (0 and 1 -> 0,
  // 2 -> 1, 3 -> 2, 4 and above -> 3) and its fee from the daemon's list.
  // `fees` null (the query failed) or too short gives fixed_fee_per_byte after
  // an Error record.
  std::size_t fee_tier_index(std::uint32_t priority);
  std::uint64_t tier_base_fee(std::uint32_t priority, const std::vector<std::uint64_t>* fees);

  // The largest per-byte (or per-kilobyte) fee or quantization mask of a
  // daemon's estimate that is believed, for the fork's fixed fee.
  std::uint64_t fee_estimate_ceiling(std::uint64_t reference_fee);

  // a * b, or the largest value when the product does not fit: a fee that
  // cannot be paid rather than one that wrapped round to a small number.
  std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
  std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
}
}
