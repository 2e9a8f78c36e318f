// The unlock rules and the clock estimate of the chain height, with a fake
// clock: the spendable age, heights against times at the 500000000 boundary,
// the leeway on each side of the second fork, what a locked output still
// waits for, and the per-network anchors of the estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wallet/rules/unlock_rules.h"

namespace rules = tools::rules;

namespace
{
  // A clock that must not be read: height unlock times never need it.
  std::uint64_t unread_clock()
  {
    ADD_FAILURE() << "the clock was read for a height unlock time";
    return 0;
  }

  std::function<std::uint64_t()> clock_at(std::uint64_t t)
  {
    return [t] { return t; };
  }
}

TEST(unlock_rules, height_unlock_times_compare_with_the_chain_and_never_read_the_clock)
{
  struct row
  {
    std::uint64_t unlock_time;
    std::uint64_t chain_height;
    bool unlocked;
  };
  const std::vector<row> rows = {
    {0, 0, true},
    {0, 5, true},
    {1000, 999, false},
    {1000, 1000, true},
    {499999999, 499999998, false},  // the largest height
    {499999999, 499999999, true},
  };
  for (const row& r : rows)
    EXPECT_EQ(rules::tx_spendtime_unlocked(r.unlock_time, 10, r.chain_height, quillstone::MAINNET, unread_clock),
              r.unlocked)
      << r.unlock_time << " at " << r.chain_height;
}

TEST(unlock_rules, time_unlock_times_get_a_minute_before_the_second_fork_and_two_after)
{
  struct row
  {
    quillstone::network_type net;
    std::uint64_t block_height;
    std::uint64_t now;
    bool unlocked;
  };
  const std::uint64_t t = 500000000;  // the smallest time
  const std::vector<row> rows = {
    {quillstone::MAINNET, 1009827, t - 120, true},
    {quillstone::MAINNET, 1009827, t - 121, false},
    {quillstone::MAINNET, 1009826, t - 60, true},
    {quillstone::MAINNET, 1009826, t - 61, false},
    {quillstone::TESTNET, 624634, t - 120, true},
    {quillstone::TESTNET, 624633, t - 61, false},
    {quillstone::STAGENET, 32000, t - 120, true},
    {quillstone::STAGENET, 31999, t - 61, false},
    {quillstone::MAINNET, 2000000, t + 5000, true},  // long past
  };
  for (const row& r : rows)
  {
    // The chain height plays no part for a time.
    EXPECT_EQ(rules::tx_spendtime_unlocked(t, r.block_height, 0, r.net, clock_at(r.now)), r.unlocked)
      << r.net << " block " << r.block_height << " now " << r.now;
  }
}

TEST(unlock_rules, an_output_is_spendable_ten_blocks_deep)
{
  const std::uint64_t h = 1000;
  EXPECT_FALSE(rules::transfer_unlocked(0, h, h + 9, quillstone::MAINNET, unread_clock));
  EXPECT_TRUE(rules::transfer_unlocked(0, h, h + 10, quillstone::MAINNET, unread_clock));
  // A height unlock time later than the spendable age holds it longer.
  EXPECT_FALSE(rules::transfer_unlocked(h + 100, h, h + 99, quillstone::MAINNET, unread_clock));
  EXPECT_TRUE(rules::transfer_unlocked(h + 100, h, h + 100, quillstone::MAINNET, unread_clock));
  // A block above the chain (a reorganisation not yet seen) is not
  // spendable, and nothing wraps near 2^64.
  EXPECT_FALSE(rules::buried_deep_enough(h + 20, h));
  EXPECT_FALSE(rules::buried_deep_enough(UINT64_MAX - 3, UINT64_MAX));
  EXPECT_TRUE(rules::buried_deep_enough(UINT64_MAX - 10, UINT64_MAX));
}

TEST(unlock_rules, a_locked_output_reports_the_blocks_and_seconds_left)
{
  struct row
  {
    std::uint64_t unlock_time;
    std::uint64_t block_height;
    std::uint64_t chain_height;
    std::uint64_t now;
    std::uint64_t blocks;
    std::uint64_t seconds;
  };
  const std::uint64_t h = 1000;
  const std::uint64_t now = 1700000000;
  const std::vector<row> rows = {
    {0, h, h + 9, now, 1, 0},
    {0, h, h + 10, now, 0, 0},
    {0, h, h, now, 10, 0},
    {h + 100, h, h + 40, now, 60, 0},
    {h + 5, h, h + 2, now, 8, 0},  // earlier than the spendable age: the age counts
    {now + 300, h, h + 4, now, 6, 300},
    {now + 300, h, h + 50, now, 0, 300},
    {now - 300, h, h + 50, now, 0, 0},
    {499999999, 0, 0, now, 499999999, 0},
    {500000000, 0, 10, 499999000, 0, 1000},
    {0, UINT64_MAX - 3, 0, now, UINT64_MAX, 0},  // saturates instead of wrapping
  };
  for (const row& r : rows)
  {
    const rules::unlock_wait wait = rules::time_to_unlock(r.unlock_time, r.block_height, r.chain_height, r.now);
    EXPECT_EQ(wait.blocks, r.blocks) << r.unlock_time << " " << r.block_height << " " << r.chain_height;
    EXPECT_EQ(wait.seconds, r.seconds) << r.unlock_time << " " << r.block_height << " " << r.chain_height;
  }
}

TEST(unlock_rules, the_clock_estimate_counts_120_second_blocks_from_each_networks_second_fork)
{
  struct row
  {
    quillstone::network_type net;
    std::int64_t now;
    std::uint64_t height;
  };
  const std::vector<row> rows = {
    {quillstone::MAINNET, 1458748658, 1009827},
    {quillstone::MAINNET, 1458748658 + 120 * 100 + 119, 1009927},
    {quillstone::MAINNET, 1458748658 + 120000, 1009827 + 1000},
    {quillstone::MAINNET, 1458748658 + 120000 - 1, 1009827 + 999},
    {quillstone::MAINNET, 1458748658 - 240, 1009825},
    {quillstone::MAINNET, 0, 0},  // long before the fork: never below 0
    {quillstone::TESTNET, 1448285909, 624634 - 342100},
    {quillstone::TESTNET, 1448285909 + 120 * 1000, 625634 - 342100},
    {quillstone::STAGENET, 1520937818, 32000},  // not above the rollback: kept
    {quillstone::STAGENET, 1520937818 + 120 * 28000, 60000},
    {quillstone::STAGENET, 1520937818 + 120 * 28001, 1},
    {quillstone::STAGENET, 1520937818 - 120 * 31999, 1},
    {static_cast<quillstone::network_type>(7), 1458748658, 1009827},
    {quillstone::MAINNET, INT64_MIN, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(rules::approximate_blockchain_height(r.net, r.now), r.height) << r.net << " at " << r.now;
}

TEST(unlock_rules, a_new_wallet_starts_a_month_below_the_estimate_without_a_daemon)
{
  struct row
  {
    std::uint64_t estimate;
    std::optional<std::uint64_t> target;
    std::optional<std::uint64_t> height;
    std::uint64_t refresh_height;
  };
  const std::vector<row> rows = {
    {100000, std::nullopt, std::nullopt, 100000 - 21600},
    {21601, std::nullopt, std::nullopt, 1},
    {21600, std::nullopt, std::nullopt, 0},
    {500, std::nullopt, std::nullopt, 0},
    {100000, 90000, std::nullopt, 90000},     // a target below the estimate
    {100000, 120000, std::nullopt, 100000},   // a target above it
    {100000, 90000, 95000, 95000},            // the daemon's height lifts it
    {100000, 90000, 80000, 90000},
    {100000, std::nullopt, 150000, 150000},   // a height without a target
    {100000, 0, 42, 42},                      // a synced daemon's target of 0
  };
  for (const row& r : rows)
    EXPECT_EQ(rules::new_wallet_refresh_height(r.estimate, r.target, r.height), r.refresh_height) << r.estimate;
}
