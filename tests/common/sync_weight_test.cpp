/*
 * Checks the sync weight estimate for a range of blocks against known answers, then by a property:
 * a range weighs as much as its two parts together. The main network answers take one average for
 * each 10000 blocks of height, while the other networks in the test weigh one unit a block.
 */
#include <gtest/gtest.h>

#include "common/sync_weight.h"

namespace
{
  const auto mainnet = static_cast<quillstone::network_type>(0);

  TEST(sync_weight, other_networks_count_one_unit_per_block)
  {
    // The start height 12345 has no effect on these networks; the answer is the count alone.
    for (uint8_t net : {1, 2, 3})
      EXPECT_EQ(tools::estimate_block_sync_weight(static_cast<quillstone::network_type>(net), 12345, 777), 777u);
  }

  TEST(sync_weight, main_network_uses_the_recorded_averages)
  {
    // Start 9999 with count 2 takes one block at 442 and one at 1211. Above the last average,
    // 50616 goes on for any height.
    struct
    {
      uint64_t start, count, expected;
    } cases[] = {
      {0, 0, 0},
      {0, 10000, 10000 * 442},
      {9999, 2, 442 + 1211},
      {0, 120000, 10000ull * (442 + 1211 + 1445 + 1763 + 2272 + 8217 + 5603 + 9999 + 16358 + 10805 + 5290 + 4362)},
      {2350000, 60000, 10000ull * (81068 + 69062 + 54848 + 53681 + 53555 + 50616)},
      {2410000, 5, 5 * 50616},
      {5000000000ull, 3, 3 * 50616},
      {2405000, 10000, 5000 * 50616 + 5000 * 50616},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::estimate_block_sync_weight(mainnet, c.start, c.count), c.expected) << c.start << "+" << c.count;
  }

  TEST(sync_weight, splitting_a_range_does_not_change_its_weight)
  {
    // 9999 and 2399999 lie one below a multiple of 10000, so a first part of one block splits
    // exactly on the edge.
    for (uint64_t start : {0ull, 9999ull, 123456ull, 2399999ull})
      for (uint64_t a : {1ull, 10000ull, 33333ull})
        for (uint64_t b : {1ull, 9999ull, 250000ull})
          EXPECT_EQ(tools::estimate_block_sync_weight(mainnet, start, a + b),
                    tools::estimate_block_sync_weight(mainnet, start, a)
                      + tools::estimate_block_sync_weight(mainnet, start + a, b));
  }
}
