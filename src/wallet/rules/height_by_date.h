// Finding the height of a calendar date: a bisection over block timestamps
// fetched three at a time from a daemon. Block times are not monotonic,
// so it only aims below the date: it stops once the date lies within two
// days of the lower bound, or the bounds are two days of blocks apart, and
// answers the lower bound.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tools
{
  namespace rules
  {
    // The seconds a date search accepts between the answer and the date,
    // and the blocks of 120 s they hold.
    constexpr std::uint64_t date_search_slack_seconds = 172800;
    constexpr std::uint64_t date_search_slack_blocks = 1440;

    // Local midnight at the start of the date (month 1 to 12, day 1 to 31;
    // a day past the month's end runs on into the next), taken unsigned.
    // Nothing for a month or day out of range.
    std::optional<std::uint64_t> date_search_target(std::uint16_t year, std::uint8_t month, std::uint8_t day);

    class height_by_date_search
    {
    public:
      enum class step
      {
        narrowed,   // ask for heights() again
        found,      // height() is the answer
        in_future,  // the date lies after the newest block asked for
      };

      // `chain_height` blocks, at least one.
      height_by_date_search(std::uint64_t target_time, std::uint64_t chain_height);

      // The heights to fetch next: lower bound, middle, upper bound.
      std::array<std::uint64_t, 3> heights() const;
      // The three blocks' timestamps, in the order of heights().
      step next(std::uint64_t t_min, std::uint64_t t_mid, std::uint64_t t_max);
      std::uint64_t height() const { return m_min; }

    private:
      std::uint64_t m_target;
      std::uint64_t m_min = 0;
      std::uint64_t m_max;
    };
  }
}
