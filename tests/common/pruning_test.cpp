#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "common/pruning.h"
#include "log_capture.h"
#include "test_support.h"

namespace
{
  using kavrel_test::log_capture;

  std::string thrown_by(uint32_t stripe, uint32_t log_stripes)
  {
    return kavrel_test::what_of<std::runtime_error>([&] { tools::make_pruning_seed(stripe, log_stripes); });
  }

  TEST(pruning, packs_seeds_and_refuses_out_of_range_fields)
  {
    EXPECT_EQ(tools::make_pruning_seed(1, 3), 384u);
    EXPECT_EQ(tools::make_pruning_seed(8, 3), 391u);
    EXPECT_EQ(tools::make_pruning_seed(1, 0), 0u);
    EXPECT_EQ(tools::make_pruning_seed(128, 7), 127u | (7u << 7));
    for (uint32_t stripe = 1; stripe <= 8; ++stripe)
    {
      const uint32_t seed = tools::make_pruning_seed(stripe, 3);
      EXPECT_EQ(tools::get_pruning_stripe(seed), stripe);
      EXPECT_EQ(tools::get_pruning_log_stripes(seed), 3u);
    }

    log_capture logs;
    EXPECT_EQ(thrown_by(9, 3), "stripe out of range");
    EXPECT_EQ(thrown_by(0, 3), "stripe out of range");
    EXPECT_EQ(thrown_by(1, 8), "log_stripes out of range");
    EXPECT_EQ(logs.count("stripe out of range"), 2u);
    EXPECT_EQ(logs.count("log_stripes out of range"), 1u);
  }

  TEST(pruning, answers_the_worked_examples)
  {
    const uint64_t chain = 100000;
    EXPECT_TRUE(tools::has_unpruned_block(0, chain, 384));
    EXPECT_FALSE(tools::has_unpruned_block(4096, chain, 384));
    EXPECT_EQ(tools::get_next_unpruned_block_height(4096, chain, 384), 32768u);
    EXPECT_EQ(tools::get_next_pruned_block_height(0, chain, 384), 4096u);
    EXPECT_EQ(tools::get_next_pruned_block_height(5000, chain, 384), 5000u);

    // Stripe 8 of 8: the pruned run starts with stripe 1 of the next cycle.
    EXPECT_EQ(tools::get_next_pruned_block_height(7 * 4096 + 10, chain, 391), 8u * 4096);

    // The tip is always kept, and a search landing in it answers its start.
    for (uint32_t seed : {384u, 385u, 391u})
    {
      EXPECT_TRUE(tools::has_unpruned_block(94500, chain, seed));
      EXPECT_EQ(tools::get_pruning_stripe(94500, chain, 3), 0u);
      EXPECT_EQ(tools::get_pruning_seed(94500, chain, 3), 0u);
    }
    EXPECT_EQ(tools::get_next_unpruned_block_height(90112, chain, 384), 94500u);

    // Seed 0 keeps everything.
    EXPECT_EQ(tools::get_next_pruned_block_height(123, chain, 0), chain);
    EXPECT_EQ(tools::get_next_unpruned_block_height(123, chain, 0), 123u);

    EXPECT_EQ(tools::get_pruning_seed(4096, chain, 3), 385u);
    EXPECT_EQ(tools::get_pruning_stripe(4096 * 9, chain, 3), 2u);
  }

  // The searches against a scan that asks has_unpruned_block height by
  // height, for every stripe of 8 and a chain whose tip cuts a cycle.
  TEST(pruning, next_heights_match_a_linear_scan)
  {
    const uint64_t chain = 150000;
    for (uint32_t stripe = 1; stripe <= 8; ++stripe)
    {
      const uint32_t seed = tools::make_pruning_seed(stripe, 3);
      for (uint64_t h = 0; h < chain; h += 97)
      {
        uint64_t unpruned = h;
        while (!tools::has_unpruned_block(unpruned, chain, seed))
          ++unpruned;
        uint64_t pruned = h;
        while (pruned < chain && tools::has_unpruned_block(pruned, chain, seed))
          ++pruned;
        // With no pruned block before the tip, a search that starts before
        // the tip answers the tip's start (the next stripe's start lies in
        // it); one that starts in the tip answers the chain height.
        if (pruned == chain && h + tools::PRUNING_TIP_BLOCKS < chain)
          pruned = chain - tools::PRUNING_TIP_BLOCKS;
        ASSERT_EQ(tools::get_next_unpruned_block_height(h, chain, seed), unpruned) << "stripe " << stripe << " h " << h;
        ASSERT_EQ(tools::get_next_pruned_block_height(h, chain, seed), pruned) << "stripe " << stripe << " h " << h;
      }
    }
  }

  TEST(pruning, next_unpruned_refuses_heights_beyond_the_limit)
  {
    log_capture logs;
    EXPECT_EQ(tools::get_next_unpruned_block_height(500000002, 600000000, 384), 500000002u);
    EXPECT_EQ(logs.count("block_height too large"), 1u);
    EXPECT_EQ(tools::get_next_unpruned_block_height(4096, 500000002, 384), 4096u);
    EXPECT_EQ(logs.count("blockchain_height too large"), 1u);
    // Short chains: a candidate in the tip answers the tip's start, or 0.
    EXPECT_EQ(tools::get_next_unpruned_block_height(4096, 35000, 384), 35000u - 5500);
    EXPECT_EQ(tools::get_next_unpruned_block_height(4096, 5000, 384), 4096u);
  }

  TEST(pruning, random_stripe_covers_one_to_eight)
  {
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i)
    {
      const uint32_t s = tools::get_random_stripe();
      ASSERT_GE(s, 1u);
      ASSERT_LE(s, 8u);
      seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 8u);
  }
}
