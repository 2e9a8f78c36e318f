// The compiled fork tables: the row layout, the shape every reader relies on
// (row i holds version i + 1, rising heights and times, threshold 0) and the
// heights of the last two forks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "quillstone_basic/hard_forks.h"

TEST(hard_forks, a_row_is_32_little_endian_bytes)
{
  // The eight height bytes all differ, so a swapped byte order shows. The negative time shows sign
  // extension: -2 is 0xfe followed by 0xff bytes up to the end of the row.
  const quillstone::hard_fork_table_entry row{7, 0x0102030405060708ull, 9, -2};
  unsigned char bytes[sizeof(row)];
  std::memcpy(bytes, &row, sizeof(row));
  // Fatal on purpose, because the fixed indexes below, up to 31, are valid only for a row of 32
  // bytes.
  ASSERT_EQ(sizeof(row), 32u);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(bytes[15], 0x01);
  EXPECT_EQ(bytes[16], 9);
  EXPECT_EQ(bytes[24], 0xfe);
  EXPECT_EQ(bytes[31], 0xff);
}

TEST(hard_forks, each_network_schedules_versions_1_to_16_in_order)
{
  const struct
  {
    const char* network;
    const quillstone::hard_fork_table_entry* forks;
    std::size_t count;
    // The expected heights of versions 15 and 16, which stand in rows 14 and 15.
    std::uint64_t v15, v16;
  } tables[] = {
    {"mainnet", quillstone::mainnet_hard_forks, quillstone::num_mainnet_hard_forks, 2688888, 2689608},
    {"testnet", quillstone::testnet_hard_forks, quillstone::num_testnet_hard_forks, 1982800, 1983520},
    {"stagenet", quillstone::stagenet_hard_forks, quillstone::num_stagenet_hard_forks, 1151000, 1151720},
  };
  for (const auto& t : tables)
  {
    SCOPED_TRACE(t.network);
    // Must stop the test on a wrong count, since rows 14 and 15 are read by fixed index after the
    // loop.
    ASSERT_EQ(t.count, 16u);
    for (std::size_t i = 0; i < t.count; ++i)
    {
      EXPECT_EQ(t.forks[i].version, i + 1);
      EXPECT_EQ(t.forks[i].threshold, 0);
      // Row 0 has no predecessor to compare with. Strict comparison also refuses two forks at the
      // same height or time.
      if (i > 0)
      {
        EXPECT_GT(t.forks[i].height, t.forks[i - 1].height);
        EXPECT_GT(t.forks[i].time, t.forks[i - 1].time);
      }
    }
    EXPECT_EQ(t.forks[0].height, 1u);
    EXPECT_EQ(t.forks[14].height, t.v15);
    EXPECT_EQ(t.forks[15].height, t.v16);
  }
  // The constant is the last height of version 1, so version 2, in row 1, must start one block
  // later. Changing either value alone fails here.
  EXPECT_EQ(quillstone::mainnet_hard_fork_version_1_till + 1, quillstone::mainnet_hard_forks[1].height);
  EXPECT_EQ(quillstone::testnet_hard_fork_version_1_till + 1, quillstone::testnet_hard_forks[1].height);
}
