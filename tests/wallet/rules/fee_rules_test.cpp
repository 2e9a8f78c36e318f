// The fee and fork rules over chains described by their fork heights: when a
// fork's rules start, the fee algorithm, the priority multipliers, the tier
// fees of the scaled fee list and the ring-size bounds, with their records.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/rules/fee_rules.h"
#include "wallet/errors/wallet_errors.h"

namespace rules = tools::rules;
using kavrel_test::log_capture;

namespace
{
  constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

  // A daemon's view: its height and the earliest height of each fork
  // version; versions not listed are not scheduled.
  struct chain
  {
    std::uint64_t height;
    std::map<std::uint8_t, std::uint64_t> forks;

    rules::fork_rules_fn question() const
    {
      return [this](std::uint8_t version, std::int64_t early_blocks) {
        const auto it = forks.find(version);
        return rules::fork_rules_in_force(height, it == forks.end() ? never : it->second, early_blocks);
      };
    }
  };

  // Every fork up to `top` at height 100 + 100 * version, the chain at `height`.
  chain chain_to(std::uint8_t top, std::uint64_t height)
  {
    chain c{height, {}};
    for (std::uint8_t v = 1; v <= top; ++v)
      c.forks[v] = 100 + 100u * v;
    return c;
  }
}

TEST(fee_rules, fork_rules_start_at_the_fork_height_moved_by_the_margin)
{
  struct
  {
    std::uint64_t height, earliest;
    std::int64_t margin;
    bool in_force;
  } cases[] = {
    // Fee algorithm 1: from 420 blocks after the fork-3 height.
    {1419, 1000, -420, false},
    {1420, 1000, -420, true},
    // F(8, 10): from 10 blocks before the fork-8 height.
    {4989, 5000, 10, false},
    {4990, 5000, 10, true},
    // F(15, -30): only from 30 blocks after the fork-15 height.
    {7029, 7000, -30, false},
    {7030, 7000, -30, true},
    {7000, 7000, 0, true},
    {6999, 7000, 0, false},
    // A margin beyond the fork height wraps below 0 and is compared signed.
    {0, 5, 10, true},
    // A fork that is not scheduled is never in force, whatever the margin.
    {never, never, 0, false},
    {never, never, std::numeric_limits<std::int64_t>::max(), false},
    {0, never, std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::fork_rules_in_force(c.height, c.earliest, c.margin), c.in_force)
      << "height " << c.height << ", fork at " << c.earliest << ", margin " << c.margin;
}

TEST(fee_rules, fee_algorithm_follows_forks_three_five_and_eight)
{
  struct
  {
    chain c;
    int algorithm;
  } cases[] = {
    {{1419, {{3, 1000}}}, 0},
    {{1420, {{3, 1000}}}, 1},
    {{1999, {{3, 1000}, {5, 2000}}}, 1},
    {{2000, {{3, 1000}, {5, 2000}}}, 2},
    {{2999, {{3, 1000}, {5, 2000}, {8, 3000}}}, 2},
    {{3000, {{3, 1000}, {5, 2000}, {8, 3000}}}, 3},
    {{0, {}}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::fee_algorithm_for_fork(c.c.question()), c.algorithm) << "height " << c.c.height;
}

TEST(fee_rules, multipliers_by_algorithm_and_priority)
{
  const chain none{0, {}};
  struct
  {
    std::uint32_t priority;
    int algorithm;
    std::uint64_t multiplier;
  } cases[] = {
    {1, 0, 1},   {2, 0, 2},  {3, 0, 3},   {4, 0, 1},      // three priorities: 4 gives 1
    {1, 1, 1},   {2, 1, 20}, {3, 1, 166}, {4, 1, 1},
    {1, 2, 1},   {2, 2, 4},  {3, 2, 20},  {4, 2, 166},
    {1, 3, 1},   {2, 3, 5},  {3, 3, 25},  {4, 3, 1000},
    {5, 3, 1},   {99, 2, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::get_fee_multiplier(c.priority, c.algorithm, 0, none.question()), c.multiplier)
      << "priority " << c.priority << ", algorithm " << c.algorithm;
}

TEST(fee_rules, priority_zero_takes_the_default_then_the_algorithms_own)
{
  // The current algorithm (-1) and no default priority: priority 2 from
  // algorithm 2 on, priority 1 before.
  EXPECT_EQ(rules::get_fee_multiplier(0, -1, 0, chain_to(8, 900).question()), 5u);
  EXPECT_EQ(rules::get_fee_multiplier(0, -1, 0, chain_to(5, 600).question()), 4u);
  EXPECT_EQ(rules::get_fee_multiplier(0, -1, 0, chain_to(3, 820).question()), 1u);
  EXPECT_EQ(rules::get_fee_multiplier(0, -1, 0, chain{0, {}}.question()), 1u);
  // A default priority is taken as it is.
  EXPECT_EQ(rules::get_fee_multiplier(0, 3, 4, chain{0, {}}.question()), 1000u);
  EXPECT_EQ(rules::get_fee_multiplier(0, 1, 3, chain{0, {}}.question()), 166u);
}

TEST(fee_rules, unknown_fee_algorithm_is_an_invalid_priority)
{
  for (int algorithm : {4, -2, 100})
  {
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_EQ(kavrel_test::what_of<tools::error::invalid_priority>(
                [&] { rules::get_fee_multiplier(1, algorithm, 0, chain{0, {}}.question()); }),
              "invalid priority")
      << algorithm;
    EXPECT_TRUE(logs.has("fee_algorithm < 0 || fee_algorithm > 3. THROW EXCEPTION: error::invalid_priority"))
      << logs.all_text();
  }
}

TEST(fee_rules, ring_size_bounds_by_fork)
{
  struct
  {
    chain c;
    std::uint64_t min, max;
  } cases[] = {
    {{0, {}}, 0, 0},
    {chain_to(2, 290), 3, 0},  // fork 2 at 300, ten blocks early
    {chain_to(2, 289), 0, 0},
    {chain_to(6, 690), 5, 0},
    {chain_to(7, 790), 7, 0},
    {chain_to(8, 890), 11, 11},
    {chain_to(15, 1599), 11, 11},
    {chain_to(15, 1600), 16, 16},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(rules::min_ring_size_for_fork(c.c.question()), c.min) << "height " << c.c.height;
    EXPECT_EQ(rules::max_ring_size_for_fork(c.c.question()), c.max) << "height " << c.c.height;
  }
}

TEST(fee_rules, adjust_mixin_moves_the_ring_inside_the_bounds_with_a_warning)
{
  const chain fork15 = chain_to(15, 2000), fork6 = chain_to(7, 690);
  struct
  {
    const chain* c;
    std::uint64_t mixin, adjusted;
    const char* warning;
  } cases[] = {
    {&fork15, 0, 15, "Requested ring size 1 too low, using 16"},
    {&fork15, 20, 15, "Requested ring size 21 too high, using 16"},
    {&fork15, 15, 15, nullptr},
    {&fork6, 20, 20, nullptr},  // no maximum before fork 8
    {&fork6, 2, 4, "Requested ring size 3 too low, using 5"},
  };
  for (const auto& c : cases)
  {
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(rules::adjust_mixin(c.mixin, c.c->question()), c.adjusted) << c.mixin;
    if (c.warning)
      EXPECT_EQ(logs.count("wallet.wallet2", c.warning), 1u) << logs.all_text();
    else
      EXPECT_EQ(logs.count("wallet.wallet2", ""), 0u) << logs.all_text();
  }
}

TEST(fee_rules, tier_fees_of_the_scaled_fee_list)
{
  const std::vector<std::uint64_t> four = {20000, 80000, 320000, 4000000};
  struct
  {
    std::uint32_t priority;
    std::size_t tier;
    std::uint64_t fee;
  } cases[] = {{0, 0, 20000}, {1, 0, 20000}, {2, 1, 80000}, {3, 2, 320000}, {4, 3, 4000000}, {9, 3, 4000000}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(rules::fee_tier_index(c.priority), c.tier) << c.priority;
    EXPECT_EQ(rules::tier_base_fee(c.priority, &four), c.fee) << c.priority;
  }

  // Two tiers only: priority 3 falls back to the fixed fee, naming tier 2.
  const std::vector<std::uint64_t> two = {1000, 2000};
  {
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_EQ(rules::tier_base_fee(3, &two), 300000u);
    EXPECT_TRUE(logs.has("Failed to determine base fee for priority 2, using default")) << logs.all_text();
  }
  EXPECT_EQ(rules::tier_base_fee(2, &two), 2000u);
  {
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_EQ(rules::tier_base_fee(1, nullptr), 300000u);
    EXPECT_TRUE(logs.has("Failed to determine base fee, using default")) << logs.all_text();
  }
}

TEST(fee_rules, fees_that_do_not_fit_stay_at_the_top_and_the_estimate_ceiling_with_them)
{
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct
  {
    std::uint64_t a, b, product, sum;
  } cases[] = {
    {0, top, 0, top},
    {4611686018427387904u, 4, top, 4611686018427387908u},
    {4611686018427387903u, 4, 18446744073709551612u, 4611686018427387907u},
    {top, 1, top, top},
    {9223372036854775808u, 9223372036854775808u, top, top},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(rules::saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(rules::saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
  EXPECT_EQ(rules::fee_estimate_ceiling(rules::fixed_fee_per_byte), 300000000u);
  EXPECT_EQ(rules::fee_estimate_ceiling(rules::fixed_fee_per_kb), 2000000000000u);
  EXPECT_EQ(rules::fee_estimate_ceiling(top / 999), top);
}

TEST(fee_rules, later_questions_are_not_asked_after_the_first_yes)
{
  std::vector<std::uint8_t> asked;
  const chain c = chain_to(15, 5000);
  const rules::fork_rules_fn counting = [&](std::uint8_t v, std::int64_t m) {
    asked.push_back(v);
    return c.question()(v, m);
  };
  EXPECT_EQ(rules::fee_algorithm_for_fork(counting), 3);
  EXPECT_EQ(asked, std::vector<std::uint8_t>{8});
  asked.clear();
  EXPECT_EQ(rules::min_ring_size_for_fork(counting), 16u);
  EXPECT_EQ(asked, std::vector<std::uint8_t>{15});
}
