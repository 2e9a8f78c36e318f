/*
 * Checks version comparison and the parsing of a pair of numbers joined by a colon, each by a
 * table of known answers that includes malformed text.
 */
#include <gtest/gtest.h>

#include "common/text_parsing.h"

namespace
{
  TEST(vercmp, compares_part_by_part_and_returns_the_difference)
  {
    // The first unequal part decides: 1.5 against 1.2 gives 5 - 2 = 3. If one version runs out
    // first it is lower, even when the rest is zero. An empty or non-numeric part counts as 0, and
    // a huge one is clamped.
    struct
    {
      const char* a;
      const char* b;
      int expected;
    } cases[] = {
      {"1.2.3", "1.2.3", 0}, {"1.2", "1.3", -1},   {"1.5", "1.2", 3},      {"1", "1.0", -1},
      {"1.2", "1.2.0", -1},  {"2.7.1", "2.7.1-1", -1}, {"1.10", "1.9", 1}, {"1..2", "1.0.2", 0},
      {"0.18.3.1", "0.18.2.9", 1}, {"", "", 0},   {"v1", "0", 0},          {"99999999999", "0", 2147483647},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::vercmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }

  TEST(parse_uint32_pair, accepts_two_plain_decimal_numbers_only)
  {
    // 4294967295 is the greatest value that fits; one more is refused, not wrapped.
    struct
    {
      const char* text;
      bool ok;
      uint32_t a, b;
    } cases[] = {
      {"3:5", true, 3, 5},   {"0:4294967295", true, 0, 4294967295u},
      {"3:", false, 0, 0},   {":5", false, 0, 0},  {"3:5:7", false, 0, 0}, {"4294967296:1", false, 0, 0},
      {"+3:5", false, 0, 0}, {"3: 5", false, 0, 0}, {"35", false, 0, 0},   {"", false, 0, 0},
    };
    for (const auto& c : cases)
    {
      const auto r = tools::parse_uint32_pair(c.text);
      ASSERT_EQ(bool(r), c.ok) << c.text;
      if (r)
      {
        EXPECT_EQ(r->first, c.a);
        EXPECT_EQ(r->second, c.b);
      }
    }
  }
}
