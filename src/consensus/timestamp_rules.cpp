/*
 * Checks a block's time against the clock and the median of recent timestamps, sorting the
 * caller's window in place.
 */
#include "consensus/timestamp_rules.h"

#include <algorithm>

#include "median.h"

namespace quillstone
{
  namespace consensus
  {
    std::uint64_t block_time_target(std::uint8_t version)
    {
      return version < 2 ? 60 : 120;
    }

    bool timestamp_too_far_ahead(std::uint64_t timestamp, std::uint64_t now)
    {
      return timestamp > now + block_future_time_limit;
    }

    bool timestamp_not_below_median(std::vector<std::uint64_t>& window, std::uint64_t timestamp,
                                    std::uint64_t& median)
    {
      median = quex::misc_utils::median(window);
      return timestamp >= median;
    }

    std::uint64_t adjusted_time(std::vector<std::uint64_t>& window)
    {
      const std::uint64_t median = quex::misc_utils::median(window);
      // Must follow the median call, whose sorting puts the largest timestamp last.
      const std::uint64_t largest = window.empty() ? 0 : window.back();
      // A largest of 10000 and a median of 6000 give min(10120, 9660) = 9660.
      return std::min(largest + adjusted_time_over_largest, median + adjusted_time_over_median);
    }
  }
}
