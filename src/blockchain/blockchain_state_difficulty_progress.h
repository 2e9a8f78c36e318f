// The progress line of a recalculation of stored cumulative difficulties,
// written at every height that is a multiple of 100000 once a drift was
// found: "height / top (percent%)", the percentage of the heights from the
// drift to the top already recomputed, one decimal.
#pragma once

#include <cstdint>
#include <string>

namespace quillstone
{
  namespace chain_detail
  {
    std::string drift_progress_line(std::uint64_t height, std::uint64_t top_height, std::uint64_t drift_height);
  }
}
