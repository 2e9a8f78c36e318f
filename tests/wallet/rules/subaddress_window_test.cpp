// The window within which a received subaddress index moves the wallet's
// look-ahead on: its bounds, and the sides left open.
#include <gtest/gtest.h>

#include "wallet/rules/subaddress_window.h"

namespace rules = tools::rules;

TEST(subaddress_window, bounds_each_side_at_the_count_plus_the_lookahead_less_one)
{
  constexpr std::uint64_t top = 0xffffffff;
  struct
  {
    std::uint64_t accounts, subaddresses, lookahead_major, lookahead_minor;
    quillstone::subaddress_index index;
    bool inside;
  } cases[] = {
    {1, 1, 2, 3, {0, 3}, true},
    {1, 1, 2, 3, {0, 4}, false},
    {1, 1, 2, 3, {2, 0}, true},
    {1, 1, 2, 3, {3, 0}, false},
    {5, 10, 0, 0, {4, 9}, true},
    {5, 10, 0, 0, {5, 9}, false},
    {5, 10, 0, 0, {4, 10}, false},
    // No account yet, or none at that index: the side is open.
    {0, 0, 2, 3, {top, top}, true},
    {1, 0, 2, 3, {1, top}, true},
    // A bound past the top is held there, not wrapped to a small one.
    {top, 1, 2, 3, {top, 0}, true},
    {top + 5, 1, 0, 3, {top, 3}, true},
    {1, top, 2, top, {0, top}, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.accounts << " accounts, " << c.subaddresses << " subaddresses, look-ahead "
                                      << c.lookahead_major << "/" << c.lookahead_minor << ", index " << c.index.major
                                      << "/" << c.index.minor);
    EXPECT_EQ(rules::within_subaddress_window(c.accounts, c.subaddresses, c.lookahead_major, c.lookahead_minor,
                                              c.index),
              c.inside);
  }
}
