// The output counts decoy selection starts from: cumulative distributions,
// the segregation fork height, the position of the chain against it, the
// checks of the RingCT distribution and the counts up to the fork.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/output_distribution.h"

namespace rules = tools::rules;

namespace
{
  // The request text of a get_output_distribution error, or the message of
  // a wallet_internal_error, or "".
  template <class F>
  std::string failure_of(F&& f)
  {
    // The prefix records which type was thrown, so a case fails if the right text comes with the
    // wrong type. An exception of another type passes through and fails the test.
    try
    {
      f();
    }
    catch (const tools::error::get_output_distribution& e)
    {
      return "distribution: " + e.request();
    }
    catch (const tools::error::wallet_internal_error& e)
    {
      return std::string("internal: ") + e.what();
    }
    return {};
  }
}

TEST(output_distribution, per_block_counts_become_cumulative)
{
  struct
  {
    std::vector<std::uint64_t> counts, cumulative;
  } cases[] = {
    {{3, 0, 2, 5}, {3, 3, 5, 10}},
    {{7}, {7}},
    {{}, {}},
    {{0, 0, 1}, {0, 0, 1}},
  };
  // Each case is copied because make_cumulative changes the vector it is given. For {3, 0, 2, 5}
  // the running sums are 3, 3, 5 and 10, so a block without outputs repeats the entry before it.
  for (auto c : cases)
  {
    rules::make_cumulative(c.counts);
    EXPECT_EQ(c.counts, c.cumulative);
  }
}

TEST(output_distribution, segregation_fork_height_by_network_and_setting)
{
  struct
  {
    quillstone::network_type nettype;
    // A setting has an effect on mainnet alone, and 0 there means unset. Testnet and stagenet give
    // 99999999 whatever the setting is.
    std::uint64_t setting, height;
  } cases[] = {
    {quillstone::TESTNET, 0, 99999999},   {quillstone::TESTNET, 1234, 99999999},
    {quillstone::STAGENET, 1234, 99999999}, {quillstone::MAINNET, 0, 99999999},
    {quillstone::MAINNET, 1234, 1234},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::segregation_fork_height(c.nettype, c.setting), c.height) << int(c.nettype) << ", " << c.setting;
  // A network type without a fork height is refused with an exception and gets no default.
  EXPECT_EQ(failure_of([] { rules::segregation_fork_height(quillstone::FAKECHAIN, 0); }),
            "internal: Invalid network type");
}

TEST(output_distribution, chain_position_against_the_fork)
{
  struct
  {
    std::uint64_t height, fork;
    // The fork height itself counts as after the fork. "Shortly" lasts 1500 blocks: 2499 is 1499
    // past the fork at 1000 and still inside, 2500 is not. In the last case fork + 1500 would wrap
    // past 2^64, so the expected answer needs the distance, 10, to be compared instead.
    bool after, shortly;
  } cases[] = {
    {999, 1000, false, false},  {1000, 1000, true, true},      {2499, 1000, true, true},
    {2500, 1000, true, false},  {3000000, 99999999, false, false},
    {~std::uint64_t{0}, ~std::uint64_t{0} - 10, true, true},
  };
  for (const auto& c : cases)
  {
    const rules::fork_position p = rules::position_against_fork(c.height, c.fork);
    EXPECT_EQ(p.after_fork, c.after) << c.height << " against " << c.fork;
    EXPECT_EQ(p.shortly_after_fork, c.shortly) << c.height << " against " << c.fork;
  }
}

TEST(output_distribution, ringct_distribution_must_be_long_and_reach_past_the_spent_outputs)
{
  // Ten entries are one too few and eleven are enough. Each entry is 50, so the cumulative total
  // is 50 and the valid output indices are 0 to 49.
  std::vector<std::uint64_t> ten(10, 50), eleven(11, 50);
  struct
  {
    // Points at the vectors above, which must stay alive and unchanged while the cases run.
    const std::vector<std::uint64_t>* offsets;
    std::uint64_t max_index;
    // An empty text means that the check returns without throwing, as failure_of reports it.
    std::string failure;
  } cases[] = {
    {&ten, 0, "distribution: Not enough rct outputs"},
    {&eleven, 0, ""},
    {&eleven, 49, ""},
    {&eleven, 50, "distribution: Daemon reports suspicious number of rct outputs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of([&] { rules::check_rct_distribution(*c.offsets, c.max_index); }), c.failure)
      << c.offsets->size() << " entries, index " << c.max_index;
}

TEST(output_distribution, segregation_request_and_its_price)
{
  // The request starts 1296 blocks below the fork, as in 5000 - 1296 = 3704. Below that the result
  // is held at 0, because the unsigned subtraction would wrap for a fork at 5.
  EXPECT_EQ(rules::segregation_distribution_from_height(1297), 1u);
  EXPECT_EQ(rules::segregation_distribution_from_height(1296), 0u);
  EXPECT_EQ(rules::segregation_distribution_from_height(5), 0u);
  EXPECT_EQ(rules::segregation_distribution_from_height(5000), 3704u);
  // The amount 0 alone costs 20, and the two further amounts add 100000 together. These are whole
  // numbers that a double holds exactly, so comparing with == is sound.
  EXPECT_EQ(rules::segregation_distribution_cost({0}), 20.0);
  EXPECT_EQ(rules::segregation_distribution_cost({0, 5, 7}), 100020.0);
}

TEST(output_distribution, counts_up_to_the_fork_and_in_its_last_blocks)
{
  // Cumulative 10 outputs per block from start_height on.
  const auto ramp = [](std::size_t n) {
    // Entry i is 10 * (i + 1), so entry 1296 is 12970 and entry 0 is 10. Their difference, 12960,
    // is the recent count expected of both good cases.
    std::vector<std::uint64_t> d(n);
    for (std::size_t i = 0; i < n; ++i)
      d[i] = 10 * (i + 1);
    return d;
  };
  struct
  {
    const char* name;
    // The entry of the fork block has index fork - start, which must lie inside the distribution.
    // With start 1704 and 1296 entries the last block is 2999, one short of the fork at 3000. With
    // start 2000 and 1100 entries the fork is covered, but block 1704, where the recent count
    // begins, is not.
    std::uint64_t fork, start;
    std::size_t size;
    std::string failure;
    std::uint64_t till_fork, recent;
  } cases[] = {
    // At 1297 the request starts at height 1: entry 1296 is the fork block,
    // entry 0 the block 1296 before it.
    {"fork 1297", 1297, 1, 1298, "", 12970, 12960},
    {"fork 3000", 3000, 1704, 1298, "", 12970, 12960},
    {"fork 1296", 1296, 0, 1298, "internal: Fork height too low", 0, 0},
    {"start above the fork", 3000, 3001, 2000, "distribution: Distribution start_height too high", 0, 0},
    {"short of the fork", 3000, 1704, 1296, "distribution: Distribution size too small", 0, 0},
    {"starts after the recent blocks", 3000, 2000, 1100, "distribution: Bad start height", 0, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> d = ramp(c.size);
    std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
    EXPECT_EQ(failure_of([&] { counts = rules::segregation_count_from_distribution(c.fork, c.start, d); }), c.failure);
    // The two counts are compared just for calls that return. After a throw they still hold the
    // zeros set above.
    if (c.failure.empty())
    {
      EXPECT_EQ(counts.first, c.till_fork);
      EXPECT_EQ(counts.second, c.recent);
    }
  }
}
