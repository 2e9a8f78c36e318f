/*
 * Checks the binomial coefficient and the listing of subsets of a given size against known values
 * and against each other. Both refuse a k out of range with a std::runtime_error whose text is
 * compared too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/combinations.h"

namespace
{
  TEST(combinations_count, known_binomial_coefficients)
  {
    // 30 of 60 fits in 64 bits though the plain product of its factors would not. With n at the
    // top of uint32_t, n + 1 would wrap to 0.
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
    // Caught by hand instead of with EXPECT_THROW, because the message is compared as well.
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

  TEST(subset_combinator, subsets_in_index_order_and_the_bounds_refused)
  {
    using subsets = std::vector<std::vector<std::string>>;
    // Subsets follow the positions of the elements: the last position moves first, so S2 S3 comes
    // before S2 S4 and S3 S4.
    tools::subset_combinator<std::string> signers({"S2", "S3", "S4"});
    EXPECT_EQ(signers.subsets_of_size(1), (subsets{{"S2"}, {"S3"}, {"S4"}}));
    EXPECT_EQ(signers.subsets_of_size(2), (subsets{{"S2", "S3"}, {"S2", "S4"}, {"S3", "S4"}}));
    EXPECT_EQ(signers.subsets_of_size(3), (subsets{{"S2", "S3", "S4"}}));
    // As many subsets as the binomial coefficient counts.
    tools::subset_combinator<int> nine({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Both sides are 126.
    EXPECT_EQ(nine.subsets_of_size(4).size(), tools::combinations_count(4, 9));

    struct
    {
      std::size_t k;
      const char* message;
    } refused[] = {{4, "k must be smaller than elements number"}, {0, "k must be greater than zero"}};
    for (const auto& r : refused)
    {
      try
      {
        signers.subsets_of_size(r.k);
        // ADD_FAILURE does not return as FAIL does, so the second row still runs.
        ADD_FAILURE() << "no exception for " << r.k;
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), r.message);
      }
    }
  }
}
