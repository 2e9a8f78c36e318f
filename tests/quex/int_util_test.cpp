/*
 * Checks 64 by 64 bit multiplication and 128 by 64 bit division, both in the default functions and
 * in their counterparts from quex::int_util_portable. Fixed answers cover the edges, and 20000
 * pseudo-random inputs compare the two versions. A 128-bit value is passed as a high and a low
 * word.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "int_util.h"

namespace
{
  const uint64_t max64 = UINT64_MAX;
}

TEST(int_util, div128_64_known_answers_on_both_paths)
{
  struct div_case
  {
    uint64_t hi, lo, divisor, q_hi, q_lo, r;
  };
  // For {3, 1} / 2 the high word gives 1 and carries 1 down; 2^64 + 1 over 2 then gives 2^63 with
  // remainder 1.
  const std::vector<div_case> cases = {
    {1, 0, 2, 0, 1ull << 63, 0},
    {0, 7, 2, 0, 3, 1},
    {max64, max64, 1, max64, max64, 0},
    {3, 1, 2, 1, 1ull << 63, 1},
    {max64, max64, max64, 1, 1, 0},
    {0, 0, 20000, 0, 0, 0},
    {max64 - 1, max64, max64, 0, max64, max64 - 1},
  };
  for (const div_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.hi) + ":" + std::to_string(c.lo) + "/" + std::to_string(c.divisor));
    // r_hi starts at 99 so that the 0 expected below proves a write. A remainder is smaller than
    // its 64-bit divisor, so its high word is 0.
    uint64_t q_hi, q_lo, r_hi = 99, r_lo;
    div128_64(c.hi, c.lo, c.divisor, &q_hi, &q_lo, &r_hi, &r_lo);
    EXPECT_EQ(q_hi, c.q_hi);
    EXPECT_EQ(q_lo, c.q_lo);
    EXPECT_EQ(r_hi, 0u);
    EXPECT_EQ(r_lo, c.r);

    uint64_t p_hi, p_lo, p_r;
    quex::int_util_portable::div128_64(c.hi, c.lo, c.divisor, p_hi, p_lo, p_r);
    EXPECT_EQ(p_hi, c.q_hi);
    EXPECT_EQ(p_lo, c.q_lo);
    EXPECT_EQ(p_r, c.r);
  }
}

TEST(int_util, zero_divisor_throws_before_writing)
{
  uint64_t q_hi = 5, q_lo = 6, r_hi = 7, r_lo = 8;
  try
  {
    div128_64(1, 2, 0, &q_hi, &q_lo, &r_hi, &r_lo);
    FAIL() << "no exception";
  }
  catch (const std::overflow_error& e)
  {
    EXPECT_STREQ(e.what(), "Division by zero.");
  }
  EXPECT_EQ(q_hi, 5u);
  EXPECT_EQ(q_lo, 6u);
  EXPECT_EQ(r_hi, 7u);
  EXPECT_EQ(r_lo, 8u);
  // Remainder outputs are optional.
  div128_64(0, 9, 4, &q_hi, &q_lo, nullptr, nullptr);
  EXPECT_EQ(q_lo, 2u);
}

TEST(int_util, portable_paths_agree_with_the_native_ones)
{
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 20000; ++i)
  {
    // Shifts of 0 to 63 spread the operands over all bit lengths, and setting the lowest bit keeps
    // the divisor from being 0.
    const uint64_t a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
    const uint64_t divisor = (rng() >> (rng() % 64)) | 1;

    uint64_t hi, p_hi;
    const uint64_t lo = mul128(a, b, &hi);
    EXPECT_EQ(quex::int_util_portable::mul128(a, b, &p_hi), lo);
    EXPECT_EQ(p_hi, hi);

    uint64_t q_hi, q_lo, r_lo, pq_hi, pq_lo, pr;
    div128_64(hi, lo, divisor, &q_hi, &q_lo, nullptr, &r_lo);
    quex::int_util_portable::div128_64(hi, lo, divisor, pq_hi, pq_lo, pr);
    ASSERT_EQ(pq_hi, q_hi);
    ASSERT_EQ(pq_lo, q_lo);
    ASSERT_EQ(pr, r_lo);
  }
  uint64_t hi;
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1: high word 2^64 - 2, low word 1.
  EXPECT_EQ(mul128(max64, max64, &hi), 1u);
  EXPECT_EQ(hi, max64 - 1);
  EXPECT_EQ(quex::int_util_portable::mul128(max64, max64, &hi), 1u);
  EXPECT_EQ(hi, max64 - 1);
}
