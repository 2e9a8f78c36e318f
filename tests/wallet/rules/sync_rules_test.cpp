// The short chain history's heights and the block version check, with the
// known answers of a 30-id chain, a coarse history and a checkpoint start.
#include <gtest/gtest.h>

#include "quillstone_basic/hard_forks.h"
#include "wallet/rules/sync_rules.h"

TEST(sync_rules, short_chain_history_heights)
{
  // A chain of 30 from offset 0: the 11 newest, then gaps of 2, 4, 8, and
  // the first id (the genesis id itself).
  const auto plan = tools::rules::short_chain_history_heights(30, 0, 1);
  EXPECT_EQ(plan.heights, (std::vector<std::uint64_t>{29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 17, 13, 5, 0}));
  EXPECT_FALSE(plan.genesis);
  // Granularity 1024 over 500 ids: id 0, then the genesis id.
  const auto coarse = tools::rules::short_chain_history_heights(500, 0, 1024);
  EXPECT_EQ(coarse.heights, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(coarse.genesis);
  // Only a checkpoint's id held: it, then the genesis id.
  const auto checkpoint = tools::rules::short_chain_history_heights(1001, 1000, 1);
  EXPECT_EQ(checkpoint.heights, (std::vector<std::uint64_t>{1000}));
  EXPECT_TRUE(checkpoint.genesis);
}

TEST(sync_rules, block_fork_version_against_the_schedule)
{
  struct fork_case
  {
    std::uint8_t version;
    std::uint64_t height;
    bool wallet_outdated, daemon_outdated;
  };
  const std::uint64_t v16_start = quillstone::mainnet_hard_forks[15].height;
  for (const fork_case& c : {fork_case{1, 0, false, false}, fork_case{17, 5, true, false},
                             fork_case{16, v16_start, false, false}, fork_case{16, v16_start - 1, false, true},
                             fork_case{15, v16_start, false, true}, fork_case{0, 0, false, true}})
  {
    bool wallet_outdated = true, daemon_outdated = true;
    tools::rules::check_block_fork_version(quillstone::MAINNET, c.version, c.height, wallet_outdated,
                                           daemon_outdated);
    EXPECT_EQ(wallet_outdated, c.wallet_outdated) << unsigned(c.version) << " at " << c.height;
    EXPECT_EQ(daemon_outdated, c.daemon_outdated) << unsigned(c.version) << " at " << c.height;
  }
}

