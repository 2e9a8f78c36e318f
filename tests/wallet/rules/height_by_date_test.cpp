// The date search: the local midnight it aims at (under TZ=UTC, against the
// fork times of the networks' second forks, whose dates are known), and the
// bisection over chains of 120-second blocks: its answers by hand, and its
// promise of at most two days of blocks below the date over a long chain.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "test_support.h"
#include "wallet/rules/height_by_date.h"

using tools::rules::height_by_date_search;
using step = height_by_date_search::step;

namespace
{
  // Runs a search over blocks whose times `time_of` gives; the heights
  // asked for, in order, go to `asked`.
  step search(height_by_date_search& s, const std::function<std::uint64_t(std::uint64_t)>& time_of,
              std::vector<std::array<std::uint64_t, 3>>& asked)
  {
    for (;;)
    {
      const auto h = s.heights();
      asked.push_back(h);
      const step r = s.next(time_of(h[0]), time_of(h[1]), time_of(h[2]));
      if (r != step::narrowed)
        return r;
      if (asked.size() > 64)
        return step::narrowed;  // would never end
    }
  }

  std::uint64_t every_120_seconds(std::uint64_t h) { return 1600000000 + 120 * h; }
}

TEST(height_by_date, aims_at_local_midnight_and_refuses_months_and_days_out_of_range)
{
  kavrel_test::scoped_env tz("TZ", "UTC");
  tzset();
  struct
  {
    std::uint16_t year;
    std::uint8_t month, day;
    std::optional<std::uint64_t> time;
  } cases[] = {
    // The days of the networks' second forks: the fork time less its time
    // of day (15:57:38, 13:38:29, 10:43:38).
    {2016, 3, 23, 1458748658 - (15 * 3600 + 57 * 60 + 38)},
    {2015, 11, 23, 1448285909 - (13 * 3600 + 38 * 60 + 29)},
    {2018, 3, 13, 1520937818 - (10 * 3600 + 43 * 60 + 38)},
    // A day past the month's end runs on.
    {2016, 4, 31, 1462060800},  // 2016-05-01
    {2016, 2, 30, 1456790400},  // 2016-03-01, a leap year
    {2016, 0, 1, std::nullopt},
    {2016, 13, 1, std::nullopt},
    {2016, 1, 0, std::nullopt},
    {2016, 1, 32, std::nullopt},
    {2016, 255, 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::rules::date_search_target(c.year, c.month, c.day), c.time)
      << c.year << '-' << int(c.month) << '-' << int(c.day);
  tz.restore();
  tzset();
}

TEST(height_by_date, bisects_down_to_two_days_below_the_date)
{
  using heights = std::array<std::uint64_t, 3>;
  const std::uint64_t genesis = every_120_seconds(0);
  struct
  {
    const char* name;
    std::uint64_t chain_height;
    std::uint64_t target;
    std::function<std::uint64_t(std::uint64_t)> time_of;
    step result;
    std::uint64_t height;
    std::vector<heights> asked;
  } cases[] = {
    // 2020-09-16 00:00 UTC, first reached by block 1787: above the middle,
    // then within two days of the new lower bound.
    {"a date in the chain", 3000, 1600214400, every_120_seconds, step::found, 1499,
     {{0, 1499, 2999}, {1499, 2249, 2999}}},
    {"before the first block", 3000, genesis - 1, every_120_seconds, step::found, 0, {{0, 1499, 2999}}},
    {"two days after the first block", 3000, genesis + 172800, every_120_seconds, step::found, 0,
     {{0, 1499, 2999}}},
    // A second later it goes on: below the middle (1499 blocks apart, more
    // than two days), then above the next middle.
    {"a second later", 3000, genesis + 172801, every_120_seconds, step::found, 749,
     {{0, 1499, 2999}, {0, 749, 1499}}},
    {"after the newest block", 3000, every_120_seconds(2999) + 1, every_120_seconds, step::in_future, 0,
     {{0, 1499, 2999}}},
    {"the newest block's time", 3000, every_120_seconds(2999), every_120_seconds, step::found, 2249,
     {{0, 1499, 2999}, {1499, 2249, 2999}}},
    // Times out of order at the heights asked: the lower bound.
    {"out of order", 3000, 1600214400, [](std::uint64_t h) { return h == 1499 ? 0 : every_120_seconds(h); },
     step::found, 0, {{0, 1499, 2999}}},
    {"one block", 1, genesis + 500000, every_120_seconds, step::in_future, 0, {{0, 0, 0}}},
    {"one block, its own time", 1, genesis, every_120_seconds, step::found, 0, {{0, 0, 0}}},
    // Near the top of the clock a lower bound's time plus two days would
    // wrap: the date is within two days of it.
    {"the end of time", 3, UINT64_MAX, [](std::uint64_t h) { return UINT64_MAX - 2 + h; }, step::found, 0,
     {{0, 1, 2}}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    height_by_date_search s(c.target, c.chain_height);
    std::vector<heights> asked;
    EXPECT_EQ(search(s, c.time_of, asked), c.result);
    if (c.result == step::found)
      EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(asked, c.asked);
  }

  // Over two million blocks, any date: at most two days of blocks below
  // the first block at or after it, never above, in about log2 requests.
  const std::uint64_t n = 2000000;
  for (std::uint64_t first = 1; first < n; first += 99991)
  {
    const std::uint64_t target = every_120_seconds(first) - 7;  // first is the first block at or after it
    height_by_date_search s(target, n);
    std::vector<heights> asked;
    ASSERT_EQ(search(s, every_120_seconds, asked), step::found) << first;
    EXPECT_LT(every_120_seconds(s.height()), target) << first;
    EXPECT_LE(first - s.height(), tools::rules::date_search_slack_blocks) << first;
    EXPECT_LE(asked.size(), 12u) << first;
  }
}
