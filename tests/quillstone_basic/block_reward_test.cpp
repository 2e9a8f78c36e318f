/*
 * Checks the block weight limits and the reward for a block, given the median weight, its own
 * weight, the coins generated so far and the version. Tables hold exact figures for the base
 * reward, its lower floor and the penalty for blocks above the median. A separate table covers
 * medians so large that the products no longer fit in 64 bits. Blocks over twice the effective
 * median must be refused, with the reward variable left as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/block_reward.h"

using kavrel_test::log_capture;

TEST(block_reward, limits_by_version)
{
  struct limit_case
  {
    uint8_t version;
    std::size_t min_weight;
  };
  // The versions lie around each change: 0 and 1 share one limit, 2 to 4 the next, and from 5 up
  // to 255 it stays at 300000. The version is printed as int because a uint8_t would be streamed
  // as a character.
  for (const limit_case& c : std::vector<limit_case>{{0, 20000}, {1, 20000}, {2, 60000}, {4, 60000}, {5, 300000},
                                                    {16, 300000}, {255, 300000}})
    EXPECT_EQ(quillstone::get_min_block_weight(c.version), c.min_weight) << int(c.version);
  EXPECT_EQ(quillstone::get_max_tx_size(), 1000000u);
}

TEST(block_reward, reward_figures)
{
  const uint64_t all = UINT64_MAX;
  struct reward_case
  {
    const char* name;
    uint8_t version;
    std::size_t median, current;
    uint64_t generated;
    uint64_t reward;
  };
  // The base is (2^64 - 1 - generated) >> 20 in version 1 and >> 19 in the later ones, but not
  // below the floor. Up to the effective median it is paid in full; above it, it is multiplied by
  // (2m - w) * w / m^2. With m = 300000 and w = 450000 that is 0.5 * 1.5 = 3/4. One byte over
  // costs base / m^2, about 390.9, which rounding down turns into 391. At twice the median the
  // call succeeds with a reward of 0.
  const std::vector<reward_case> cases = {
    {"v1 start", 1, 0, 0, 0, 17592186044415ull},
    {"v16 start", 16, 0, 0, 0, 35184372088831ull},
    {"v1 floor", 1, 0, 0, all, 300000000000ull},
    {"v2 floor", 2, 0, 0, all, 600000000000ull},
    {"v16 floor", 16, 0, 0, all, 600000000000ull},
    {"v16 at the minimum weight", 16, 0, 300000, 0, 35184372088831ull},
    {"v16 one byte over", 16, 0, 300001, 0, 35184372088831ull - 391},
    {"v16 at twice the median", 16, 0, 600000, 0, 0},
    {"v16 half over", 16, 300000, 450000, 0, 26388279066623ull},
    {"median raised to the minimum", 1, 5000, 20000, 0, 17592186044415ull},
    {"v1 penalised", 1, 5000, 30000, 0, 13194139533311ull},
    {"v3 median below minimum", 3, 0, 60000, 0, 35184372088831ull},
    // The shift takes the generated coins into account before the floor.
    {"v1 part generated", 1, 0, 0, uint64_t(1) << 63, ((uint64_t(1) << 63) - 1) >> 20},
  };
  for (const reward_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A marker, so that a call which returns true without writing the reward is noticed, also
    // where 0 is expected.
    uint64_t reward = 12345;
    ASSERT_TRUE(quillstone::get_block_reward(c.median, c.current, c.generated, reward, c.version));
    EXPECT_EQ(reward, c.reward);
  }
}

// Medians of 2^32 bytes and more, where (2m - w) w passes 2^64, against
// Python's exact integers: base * ((2*m - w) * w) // m // m with
// base = (2**64 - 1 - generated) >> 19 (version 16), m = max(median, 300000).
// The rows below 2^32 are answers that must stay as they were.
TEST(block_reward, large_medians_against_exact_integers)
{
  const uint64_t all = UINT64_MAX;
  struct reward_case
  {
    std::size_t median, current;
    uint64_t generated;
    uint64_t reward;
  };
  // The division rounds down, so a block one byte over a huge median loses exactly 1 although the
  // true penalty is far smaller. At the other end, m = 2^40 and w = 2^41 - 1 leave 2m - w = 1, and
  // base * w / m^2 comes just under 64, hence 63. In the last row the weight equals the median and
  // nothing is taken off.
  const std::vector<reward_case> cases = {
    // Below 2^32.
    {300000, 450000, 0, 26388279066623ull},
    {3000000, 4500001, 0, 26388267338495ull},
    {123456789, 200000000, 5000000000000000000ull, 15788679897247ull},
    {4294967295ull, 6442450942ull, 0, 26388279070719ull},
    {4294967295ull, 8589934589ull, 0, 16384},
    {4294967295ull, 4294967296ull, 0, 35184372088830ull},
    {4294967296ull, 4294967297ull, 0, 35184372088830ull},
    // From 2^32: 1.5 x the median keeps three quarters of the base.
    {8589934592ull, 12884901888ull, 0, 26388279066623ull},
    {8589934592ull, 17179869184ull, 0, 0},
    {1099511627776ull, 1099511640121ull, 0, 35184372088830ull},
    {1099511627776ull, 2199023255551ull, 0, 63},
    {4611686018427387904ull, 6917529027641081856ull, 0, 26388279066623ull},
    // Twice a median of 2^63 or more is no 64-bit figure.
    {9223372036854775813ull, 9223372036854775818ull, 0, 35184372088830ull},
    {9223372036854775813ull, all, 0, 0},
    {all - 1, all, 0, 35184372088830ull},
    {all, all, 0, 35184372088831ull},
  };
  for (const reward_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.median) + " " + std::to_string(c.current));
    uint64_t reward = 12345;
    ASSERT_TRUE(quillstone::get_block_reward(c.median, c.current, c.generated, reward, 16));
    EXPECT_EQ(reward, c.reward);
  }
  uint64_t reward = 777;
  // One byte over twice the median of 2^33. The row above with exactly 2^34 still succeeds with a
  // reward of 0.
  EXPECT_FALSE(quillstone::get_block_reward(8589934592ull, 17179869185ull, 0, reward, 16));
  EXPECT_EQ(reward, 777u);
}

TEST(block_reward, too_heavy_blocks_get_no_reward)
{
  struct heavy_case
  {
    uint8_t version;
    std::size_t median, current;
    const char* log;
  };
  // Each weight is one byte over the limit, which is twice the larger of the median and the
  // minimum weight: in version 1 a median of 5000 counts as 20000, so the limit is 40000.
  const std::vector<heavy_case> cases = {
    {16, 0, 600001, "Block cumulative weight is too big: 600001, expected less than 600000"},
    {1, 5000, 40001, "Block cumulative weight is too big: 40001, expected less than 40000"},
    {16, 1000000, 2000001, "Block cumulative weight is too big: 2000001, expected less than 2000000"},
  };
  for (const heavy_case& c : cases)
  {
    SCOPED_TRACE(c.log);
    // A new capture for each row, so the count of one record below refers to this call alone.
    log_capture capture;
    uint64_t reward = 777;
    EXPECT_FALSE(quillstone::get_block_reward(c.median, c.current, 0, reward, c.version));
    EXPECT_EQ(reward, 777u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, c.log);
    EXPECT_EQ(capture.records()[0].category, "qs");
  }
}
