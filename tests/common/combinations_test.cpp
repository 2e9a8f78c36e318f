#include <gtest/gtest.h>

#include <stdexcept>

#include "common/combinations.h"

namespace
{
  TEST(combinations_count, known_binomial_coefficients)
  {
    struct
    {
      uint32_t k, n;
      uint64_t expected;
    } cases[] = {
      {0, 0, 1}, {0, 7, 1}, {7, 7, 1}, {1, 9, 9}, {2, 3, 3}, {3, 5, 10}, {16, 32, 601080390},
      {10, 20, 184756}, {30, 60, 118264581564861424ull}, {1, 4294967295u, 4294967295u},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::combinations_count(c.k, c.n), c.expected) << c.k << " of " << c.n;
  }

  TEST(combinations_count, refuses_more_items_than_there_are)
  {
    try
    {
      tools::combinations_count(3, 2);
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "k must not be greater than n");
    }
  }
}
