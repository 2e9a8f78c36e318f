// The arithmetic of the automatic fee priority: fee levels, the wait behind
// the pool backlog and the fullness of the last ten blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/backlog_estimate.h"

namespace rules = tools::rules;
using kavrel_test::log_capture;

TEST(backlog_estimate, fee_level_of_the_lowest_priority)
{
  // Compared for exact equality, so the factor must be this very double. With true the fee is
  // already per byte and comes back unchanged; with false it is multiplied by the factor, making
  // 2000000000 about 1802884.6.
  EXPECT_EQ(rules::per_kb_fee_to_per_byte, 0.0009014423076923077);
  EXPECT_EQ(rules::low_priority_fee_level(20000, true), 20000.0);
  EXPECT_EQ(rules::low_priority_fee_level(2000000000, false), 2000000000.0 * 0.0009014423076923077);
}

TEST(backlog_estimate, fee_levels_are_checked_before_any_query)
{
  struct
  {
    // A level is a pair whose first number may not exceed its second: {1, 2} and {3, 3} pass, {2,
    // 1} does not. The case with a good level before a bad one shows that checking goes on past
    // the first. An empty list passes.
    std::vector<rules::fee_level> levels;
    std::string error;
  } cases[] = {
    {{{1.0, 2.0}, {3.0, 3.0}}, ""},
    {{{0.0, 2.0}}, "Invalid 0 fee"},
    {{{1.0, 0.0}}, "Invalid 0 fee"},
    {{{2.0, 1.0}}, "Minimum fee cannot be less than maximum fee"},
    {{{1.0, 2.0}, {2.0, 1.0}}, "Minimum fee cannot be less than maximum fee"},
    {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { rules::check_fee_levels(c.levels); }),
              c.error);

  // Equal weights give equal ends, which pass; zeros are refused first.
  const std::vector<rules::fee_level> levels = rules::fee_levels_from_weights(1000, 1000, {5000, 9000});
  // Each fee is divided by both weights: 5000 / 1000 and 9000 / 1000 give the pairs of 5 and 9.
  EXPECT_EQ(levels, (std::vector<rules::fee_level>{{5.0, 5.0}, {9.0, 9.0}}));
  EXPECT_NO_THROW(rules::check_fee_levels(levels));
  // The first end comes from the first weight, 4000 / 1000 = 4, and the second from the second,
  // 4000 / 2000 = 2.
  EXPECT_EQ(rules::fee_levels_from_weights(1000, 2000, {4000}), (std::vector<rules::fee_level>{{4.0, 2.0}}));
  // One argument is zero in each row. The zero fee comes after a fee of 7, so a check of the first
  // fee alone would miss it.
  for (const auto& args : {std::make_tuple(0, 1000, 5), std::make_tuple(1000, 0, 5), std::make_tuple(1000, 1000, 0)})
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] {
                rules::fee_levels_from_weights(std::get<0>(args), std::get<1>(args),
                                               {7, static_cast<std::uint64_t>(std::get<2>(args))});
              }),
              "Invalid 0 fee");
}

TEST(backlog_estimate, wait_counts_the_pool_weight_paying_at_least_each_end)
{
  using entries = std::vector<quillstone::tx_backlog_entry>;
  using waits = std::vector<rules::backlog_wait>;
  // A backlog entry starts with its weight and fee, so {1000, 1500, 0} pays 1.5 per byte. A wait
  // is the weight ahead divided by the zone, rounded down: its first number is for the level's
  // higher fee, its second for the lower. With levels 1 and 4, a transaction of weight 2000 paying
  // 3 per byte is two zones ahead of the first level and none ahead of the second. In the last
  // case the sum would wrap to 4, so it stops at the largest value.
  struct
  {
    const char* name;
    std::vector<rules::fee_level> levels;
    entries backlog;
    std::uint64_t zone;
    waits answer;
  } cases[] = {
    // 1000 weight pays at least 2 per byte, 2000 at least 1.
    {"two fees", {{1.0, 2.0}}, {{1000, 3000, 0}, {1000, 1500, 0}}, 1000, {{1, 2}}},
    // Paying exactly the level counts as ahead.
    {"equal fee", {{3.0, 3.0}}, {{1000, 3000, 0}}, 1000, {{1, 1}}},
    // Weight 0 is ignored; the rest is under one zone.
    {"zero weight", {{1.0, 1.0}}, {{0, 5000, 0}, {999, 999, 0}}, 1000, {{0, 0}}},
    {"cheaper pool", {{1.0, 1.0}}, {{5000, 4999, 0}}, 1000, {{0, 0}}},
    {"each level", {{1.0, 1.0}, {4.0, 4.0}}, {{2000, 6000, 0}}, 1000, {{2, 2}, {0, 0}}},
    {"no levels", {}, {{2000, 6000, 0}}, 1000, {}},
    // Weights that would wrap round a 64-bit sum stay as long a wait.
    {"huge weights", {{1e-9, 1e-9}}, {{~std::uint64_t{0}, ~std::uint64_t{0}, 0}, {5, 5, 0}}, 1,
     {{~std::uint64_t{0}, ~std::uint64_t{0}}}},
  };
  for (const auto& c : cases)
  {
    // A new capture for each case, so that a warning from one is not counted in the next.
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(rules::estimate_backlog(c.levels, c.backlog, c.zone), c.answer) << c.name;
    EXPECT_EQ(logs.count("Got 0 weight tx from txpool, ignored"), std::string(c.name) == "zero weight" ? 1u : 0u)
      << c.name;
  }
  // A zone of 0 is refused even with an empty backlog, before it could be used as a divisor.
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [] { rules::estimate_backlog({{1.0, 1.0}}, {}, 0); }),
            "Invalid block weight limit from daemon");
  // The zone is half the limit, rounded down: 600001 / 2 gives 300000.
  EXPECT_EQ(rules::full_reward_zone(600001), 300000u);
}

TEST(backlog_estimate, automatic_priority_from_backlog_and_block_fullness)
{
  // Lists of no waits and of two waits answer 0, which is a value and not the same as no answer. A
  // single wait is judged by its first number: 1 gives priority 2, while 0 gives no answer
  // although the second number is 3 in both.
  EXPECT_EQ(rules::priority_from_backlog({}), std::optional<std::uint32_t>(0));
  EXPECT_EQ(rules::priority_from_backlog({{0, 0}, {0, 0}}), std::optional<std::uint32_t>(0));
  EXPECT_EQ(rules::priority_from_backlog({{1, 3}}), std::optional<std::uint32_t>(2));
  EXPECT_EQ(rules::priority_from_backlog({{0, 3}}), std::nullopt);

  constexpr std::uint64_t zone = 150000;
  // Ten blocks whose weights add up to `total` (the last one takes the rest).
  const auto blocks = [](std::uint64_t total, std::size_t n = 10) {
    // For a total of 1214999 in ten blocks, nine weigh 121499 and the last 121508, so the total is
    // exact and the case just under the limit stays one unit below it.
    std::vector<std::uint64_t> w(n, total / n);
    if (n)
      w.back() += total - (total / n) * n;
    return w;
  };
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Fullness is the summed weight over ten zones, here 1500000: 1200000 is 80 percent and 1215000
  // is 81, the first total that gives priority 2. Ten weights of max against a zone of max / 2
  // come to 200 percent, though their sum does not fit in 64 bits. Priority 0 stands for bad
  // input.
  struct
  {
    const char* name;
    std::vector<std::uint64_t> weights;
    std::uint64_t zone;
    std::uint32_t priority;
    const char* record;
  } cases[] = {
    {"80 percent", blocks(8 * zone), zone, 1, "The last 10 blocks fill roughly 80% of the full reward zone."},
    {"just under 81", blocks(81 * zone / 10 - 1), zone, 1, "We'll use the low priority because probably it's safe to do so."},
    {"81 percent", blocks(81 * zone / 10), zone, 2, "We don't use the low priority because recent blocks are quite full."},
    {"nine blocks", blocks(zone, 9), zone, 0, "Bad blockheaders size"},
    // The limit read a second time may be 0: no choice, no division.
    {"zone 0", blocks(zone), 0, 0, "Invalid block weight limit from daemon"},
    {"weights past 64 bits", std::vector<std::uint64_t>(10, max), max / 2, 2, "fill roughly 200%"},
  };
  for (const auto& c : cases)
  {
    log_capture logs("wallet.wallet2:INFO");
    EXPECT_EQ(rules::priority_from_block_fullness(c.weights, c.zone), c.priority) << c.name;
    EXPECT_EQ(logs.count(c.record), 1u) << c.name << "\n" << logs.all_text();
  }
}
