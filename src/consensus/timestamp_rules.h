// The chain's time rules without the chain: how far ahead of the local clock
// a block may be, the median rule over the window of recent timestamps, the
// adjusted time a chain of 60 or more blocks gives, and the target spacing
// of blocks by fork version.
#pragma once

#include <cstdint>
#include <vector>

namespace quillstone
{
  namespace consensus
  {
    // Timestamps in the median window; below this chain height the median
    // rule is not applied.
    constexpr std::uint64_t timestamp_check_window = 60;
    // The furthest a block's timestamp may lie ahead of the local clock.
    constexpr std::uint64_t block_future_time_limit = 7200;
    constexpr std::uint64_t adjusted_time_over_median = 3660;
    constexpr std::uint64_t adjusted_time_over_largest = 120;

    // 60 s below fork version 2, 120 s from it.
    std::uint64_t block_time_target(std::uint8_t version);

    // Whether a timestamp lies more than 7200 s ahead of `now` (exactly 7200
    // s ahead passes).
    bool timestamp_too_far_ahead(std::uint64_t timestamp, std::uint64_t now);

    // The median rule: the window's median (the window is left sorted) and
    // whether the timestamp is at least that median. An empty window gives
    // median 0.
    bool timestamp_not_below_median(std::vector<std::uint64_t>& window, std::uint64_t timestamp,
                                    std::uint64_t& median);

    // The smaller of the window's largest timestamp + 120 and its median +
    // 3660; the window (the 60 timestamps below the height) is left sorted.
    std::uint64_t adjusted_time(std::vector<std::uint64_t>& window);
  }
}
