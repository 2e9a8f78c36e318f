/*
 * Converts a calendar date to a timestamp and narrows a height range around it by bisection. The
 * caller fetches the timestamps for heights(), passes them to next(), and repeats while the answer
 * is narrowed; the bounds carry over between rounds.
 */
#include "wallet/rules/height_by_date.h"

#include <ctime>

namespace tools
{
  namespace rules
  {
    std::optional<std::uint64_t> date_search_target(std::uint16_t year, std::uint8_t month, std::uint8_t day)
    {
      // Taken as 8-bit values so that 0 wraps to the top and is refused.
      if (static_cast<std::uint8_t>(month - 1) > 11 || static_cast<std::uint8_t>(day - 1) >= 31)
        return std::nullopt;
      std::tm date{};
      date.tm_year = year - 1900;
      date.tm_mon = month - 1;
      date.tm_mday = day;
      date.tm_isdst = 0;
      return static_cast<std::uint64_t>(std::mktime(&date));
    }

    height_by_date_search::height_by_date_search(std::uint64_t target_time, std::uint64_t chain_height)
      : m_target(target_time), m_max(chain_height == 0 ? 0 : chain_height - 1)
    {
    }

    std::array<std::uint64_t, 3> height_by_date_search::heights() const
    {
      return {m_min, m_min + (m_max - m_min) / 2, m_max};
    }

    height_by_date_search::step height_by_date_search::next(std::uint64_t t_min, std::uint64_t t_mid,
                                                            std::uint64_t t_max)
    {
      // Out of order the times say nothing about where the date lies.
      if (!(t_min <= t_mid && t_mid <= t_max))
        return step::found;
      if (m_target > t_max)
        return step::in_future;
      // The first test keeps the addition from wrapping. A date before the lower bound also ends
      // here.
      if (t_min > UINT64_MAX - date_search_slack_seconds || m_target <= t_min + date_search_slack_seconds)
        return step::found;
      // Taken before either bound moves, so it is the height t_mid belongs to. Bounds 0 and 4000
      // become 0 and 2000, or 2000 and 4000.
      const std::uint64_t mid = heights()[1];
      if (m_target <= t_mid)
        m_max = mid;
      else
        m_min = mid;
      return m_max - m_min <= date_search_slack_blocks ? step::found : step::narrowed;
    }
  }
}
