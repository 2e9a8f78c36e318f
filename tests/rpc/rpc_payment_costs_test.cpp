/*
 * Checks how the price of an RPC call becomes whole credits and how check_rpc_cost books a call
 * against it. A call's real cost is the drop in the credit balance; the function stores the new
 * balance, adds the expected cost to expected_spent and collects overcharges in discrepancy,
 * logging as it goes. The tests drive a rpc_payment_state_t through single calls or short
 * sequences and read back both the state and the captured log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "log_capture.h"
#include "rpc/rpc_payment_costs.h"

namespace
{
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
}

TEST(rpc_payment_costs, expected_cost_is_whole_credits_and_at_least_one)
{
  // Fractions are cut, not rounded: 1.99 gives 1 and 2.5 gives 2. The limits have to be applied
  // before the conversion, because turning NaN, a large negative or a double of 2^64 or more into
  // a 64-bit unsigned integer is undefined in C++. Doubles just below 2^64 lie 2048 apart, hence
  // 2^64 - 2048 as the largest that converts exactly.
  const struct
  {
    double cost;
    std::uint64_t expected;
  } cases[] = {
    {0.0, 1},
    {-3.0, 1},
    {std::nan(""), 1},
    {-std::numeric_limits<double>::infinity(), 1},
    {0.5, 1},
    {1.5, 1},
    {1.99, 1},
    {2.5, 2},
    {25000.0, 25000},
    {18446744073709549568.0, 18446744073709549568ull},  // the largest double below 2^64
    {18446744073709551616.0, u64_max},
    {1e30, u64_max},
    {std::numeric_limits<double>::infinity(), u64_max},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::expected_rpc_cost(c.cost), c.expected) << c.cost;
}

TEST(rpc_payment_costs, accounting_follows_the_edge_table)
{
  struct row
  {
    const char* what;
    std::uint64_t pre, post;
    double expected_cost;
    std::uint64_t discrepancy_before;
    // The one record written, or none.
    el::Level level;
    std::string message;
    std::uint64_t discrepancy_after;
    std::uint64_t spent_growth;
  };
  // Serves as the table's mark for "no record expected".
  const el::Level none = el::Level::Unknown;
  // Overcharged: 100 to 97 costs 3 against an expected 1, so discrepancy grows by 2. Undercharged:
  // a cost of 40 against 50 warns but leaves discrepancy at 7, since savings are not set off
  // against earlier excess. When the balance stays or rises nothing is logged, yet expected_spent
  // still grows. In the last row an excess of 10 lands exactly on the maximum, which is not yet an
  // overflow.
  const row rows[] = {
    {"charged as expected", 100, 99, 0.5, 0, el::Level::Debug, "Call /gettransactions cost 1 credits", 0, 1},
    {"overcharged", 100, 97, 1.99, 0, el::Level::Warning, "Call /gettransactions cost 3 credits, expected 1", 2, 1},
    {"free call", 100, 100, 1.0, 5, none, "", 5, 1},
    {"credits earned meanwhile", 100, 150, 20.0, 5, none, "", 5, 20},
    {"undercharged", 100, 60, 50.0, 7, el::Level::Warning, "Call /gettransactions cost 40 credits, expected 50", 7, 50},
    {"zero cost counts as one", 10, 9, 0.0, 0, el::Level::Debug, "Call /gettransactions cost 1 credits", 0, 1},
    {"negative cost counts as one", 10, 9, -2.0, 0, el::Level::Debug, "Call /gettransactions cost 1 credits", 0, 1},
    {"NaN counts as one", 10, 9, std::nan(""), 0, el::Level::Debug, "Call /gettransactions cost 1 credits", 0, 1},
    {"discrepancy reaches its maximum", 100, 89, 1.0, 18446744073709551605ull, el::Level::Warning,
     "Call /gettransactions cost 11 credits, expected 1", u64_max, 1},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.what);
    tools::rpc_payment_state_t state;
    // Starts above zero so that adding to the total can be told from overwriting it.
    state.expected_spent = 40;
    state.discrepancy = r.discrepancy_before;
    kavrel_test::log_capture logs("*:TRACE");
    // The balance after the call is passed before the one from before it, the reverse of the row's
    // order.
    tools::check_rpc_cost(state, "/gettransactions", r.post, r.pre, r.expected_cost);
    EXPECT_EQ(state.credits, r.post);
    EXPECT_EQ(state.expected_spent, 40 + r.spent_growth);
    EXPECT_EQ(state.discrepancy, r.discrepancy_after);
    const auto records = logs.records();
    if (r.level == none)
    {
      EXPECT_TRUE(records.empty()) << logs.all_text();
      continue;
    }
    ASSERT_GE(records.size(), 1u) << logs.all_text();
    EXPECT_EQ(records[0].level, r.level);
    EXPECT_EQ(records[0].category, "default");
    EXPECT_EQ(records[0].message, r.message);
  }
}

TEST(rpc_payment_costs, saturated_discrepancy_logs_the_overflow_every_time)
{
  tools::rpc_payment_state_t state;
  state.discrepancy = 18446744073709551610ull;
  {
    kavrel_test::log_capture logs("*:ERROR");
    // The cost is 100 - 89 = 11, so the excess is 10 on a total just 5 below the maximum. Plain
    // addition would wrap round to 4.
    tools::check_rpc_cost(state, "get_info", 89, 100, 1.0);  // excess 10
    EXPECT_EQ(state.discrepancy, u64_max);
    EXPECT_EQ(logs.count("Integer overflow in credit discrepancy calculation, setting to max"), 1u);
  }
  {
    kavrel_test::log_capture logs("*:ERROR");
    // The total is already at the maximum, so even an excess of 1 overflows and is reported again.
    tools::check_rpc_cost(state, "get_info", 87, 89, 1.0);  // excess 1
    EXPECT_EQ(state.discrepancy, u64_max);
    EXPECT_EQ(logs.count("Integer overflow in credit discrepancy calculation, setting to max"), 1u);
  }
  // With Error records hidden the state still saturates.
  kavrel_test::log_capture logs("*:FATAL");
  state.discrepancy = u64_max - 1;
  tools::check_rpc_cost(state, "get_info", 80, 87, 1.0);
  EXPECT_EQ(state.discrepancy, u64_max);
}

TEST(rpc_payment_costs, expected_spent_wraps_and_category_is_the_callers)
{
  tools::rpc_payment_state_t state;
  EXPECT_TRUE(state.stale);
  state.expected_spent = u64_max;
  kavrel_test::log_capture logs("*:TRACE");
  tools::check_rpc_cost(state, "get_info", 9, 10, 2.0, "serialization");
  // Unlike discrepancy, this total wraps: the maximum plus 2 is 1 modulo 2^64.
  EXPECT_EQ(state.expected_spent, 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].category, "serialization");
  EXPECT_EQ(logs.records()[0].message, "Call get_info cost 1 credits, expected 2");
}

TEST(rpc_payment_costs, schedule_formulas)
{
  // Compared exactly: this literal is the next double above the one that 0.15 denotes, so writing
  // 0.15 here would fail.
  EXPECT_EQ(tools::rpc_cost::blocks_by_height, 0.15000000000000002);
  // 1 + 0.05 * 10 + floor(0.5 * 3 + 0.01 * (50 + 50))
  EXPECT_DOUBLE_EQ(tools::rpc_cost::get_blocks(10, 3, 50, 50), 3.5);
  EXPECT_DOUBLE_EQ(tools::rpc_cost::pool_only(1, 10, 0), 0.0);
  EXPECT_DOUBLE_EQ(tools::rpc_cost::pool_hashes(200), 3.0);
  EXPECT_DOUBLE_EQ(tools::rpc_cost::block_hashes(1000), 3.0);
  // Three such charges stay below 2, so they come out as a single credit.
  EXPECT_EQ(tools::expected_rpc_cost(3 * tools::rpc_cost::per_tx), 1u);
  // What a relayed transaction is expected to cost.
  EXPECT_EQ(tools::rpc_cost::send_raw_tx, 100.0);
}
