/*
 * Turns fork state and a transfer's priority into fee multipliers, base fees and ring-size bounds.
 * Nothing is kept between calls: fork-dependent rules learn the chain's state through the callable
 * they are given. A multiplier comes from settling the algorithm, then the priority, then reading
 * one table row. The ring-size bounds feed adjust_mixin, which clamps a requested mixin, and
 * tier_base_fee falls back to a constant when the daemon's list lacks the tier.
 */
#include "wallet/rules/fee_rules.h"

#include <array>

#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    // One row per fee algorithm: how many priorities it knows, and the
    // multipliers of priorities 1 to 4.
    struct multiplier_row
    {
      // Keeps lookups off the zero padding that ends a three-priority row; a multiplier of 0 would
      // wipe out the fee.
      std::uint32_t count;
      std::array<std::uint64_t, 4> multipliers;
    };
    constexpr std::array<multiplier_row, 4> multiplier_table{{
      {3, {1, 2, 3, 0}},
      {3, {1, 20, 166, 0}},
      {4, {1, 4, 20, 166}},
      {4, {1, 5, 25, 1000}},
    }};
  }

  bool fork_rules_in_force(std::uint64_t height, std::uint64_t earliest_height, std::int64_t early_blocks)
  {
    // Has to come first: read as a signed number the marker is -1, so with no margin any height
    // below 2^63 would pass the comparison.
    if (earliest_height == fork_not_scheduled)
      return false;
    // Modulo 2^64 and then signed, so that a negative margin near height 0
    // and a margin larger than the fork height both come out right.
    const std::uint64_t start = earliest_height - static_cast<std::uint64_t>(early_blocks);
    // Fork height 5 with early_blocks 10 gives 2^64 - 5, read as -5, so height 0 already passes;
    // fork height 3 with -420 gives 423.
    return static_cast<std::int64_t>(height) >= static_cast<std::int64_t>(start);
  }

  int fee_algorithm_for_fork(const fork_rules_fn& use_fork_rules)
  {
    // Newest fork first, because a chain past fork 8 also answers yes for 5 and 3.
    if (use_fork_rules(8, 0))
      return 3;
    if (use_fork_rules(5, 0))
      return 2;
    if (use_fork_rules(3, -420))
      return 1;
    return 0;
  }

  std::uint64_t get_fee_multiplier(std::uint32_t priority, int fee_algorithm, std::uint32_t default_priority,
                                   const fork_rules_fn& use_fork_rules)
  {
    if (fee_algorithm == -1)
      fee_algorithm = fee_algorithm_for_fork(use_fork_rules);

    if (priority == 0)
    {
      priority = default_priority;
      if (priority == 0)
        priority = fee_algorithm > 1 ? 2 : 1;
    }

    RAISE_WALLET_ERROR_IF(fee_algorithm < 0 || fee_algorithm > 3, error::invalid_priority);

    const multiplier_row& row = multiplier_table[static_cast<std::size_t>(fee_algorithm)];
    // Priority is at least 1 by now, so the subtraction cannot wrap. Algorithm 3 with priority 3
    // reads 25; algorithm 1 with priority 4 is past its row and gives 1.
    if (priority <= row.count)
      return row.multipliers[priority - 1];
    return 1;
  }

  std::uint64_t min_ring_size_for_fork(const fork_rules_fn& use_fork_rules)
  {
    if (use_fork_rules(15, 0))
      return 16;
    if (use_fork_rules(8, 10))
      return 11;
    if (use_fork_rules(7, 10))
      return 7;
    if (use_fork_rules(6, 10))
      return 5;
    if (use_fork_rules(2, 10))
      return 3;
    return 0;
  }

  std::uint64_t max_ring_size_for_fork(const fork_rules_fn& use_fork_rules)
  {
    if (use_fork_rules(15, 0))
      return 16;
    // Same forks and margins as the two newest steps of the minimum, so once these rules hold both
    // bounds agree and the ring size is fixed.
    if (use_fork_rules(8, 10))
      return 11;
    return 0;
  }

  std::uint64_t adjust_mixin(std::uint64_t mixin, const fork_rules_fn& use_fork_rules)
  {
    const std::uint64_t min_ring_size = min_ring_size_for_fork(use_fork_rules);
    if (mixin + 1 < min_ring_size)
    {
      MWARNING("Requested ring size " << (mixin + 1) << " too low, using " << min_ring_size);
      // Cannot underflow, since this branch needs a minimum of at least 1. With a minimum of 11,
      // mixin 4 (ring size 5) becomes 10.
      mixin = min_ring_size - 1;
    }
    const std::uint64_t max_ring_size = max_ring_size_for_fork(use_fork_rules);
    if (max_ring_size && mixin + 1 > max_ring_size)
    {
      MWARNING("Requested ring size " << (mixin + 1) << " too high, using " << max_ring_size);
      mixin = max_ring_size - 1;
    }
    return mixin;
  }

  std::size_t fee_tier_index(std::uint32_t priority)
  {
    if (priority == 0)
      return 0;
    if (priority <= 3)
      return priority - 1;
    return 3;
  }

  std::uint64_t tier_base_fee(std::uint32_t priority, const std::vector<std::uint64_t>* fees)
  {
    const std::size_t tier = fee_tier_index(priority);
    if (!fees)
    {
      MERROR("Failed to determine base fee, using default");
      return fixed_fee_per_byte;
    }
    // An empty list ends here too, even for tier 0.
    if (tier >= fees->size())
    {
      MERROR("Failed to determine base fee for priority " << tier << ", using default");
      return fixed_fee_per_byte;
    }
    return (*fees)[tier];
  }

  std::uint64_t fee_estimate_ceiling(std::uint64_t reference_fee)
  {
    return saturating_mul(reference_fee, fee_estimate_ceiling_factor);
  }

  std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b)
  {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
      return std::numeric_limits<std::uint64_t>::max();
    return r;
  }

  std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
  {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r))
      return std::numeric_limits<std::uint64_t>::max();
    return r;
  }
}
}
