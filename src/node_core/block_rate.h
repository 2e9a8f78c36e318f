// Whether recent blocks came far more or far less often than the block
// target predicts. Blocks arrive about as a Poisson process, one per 120 s;
// a count in the last 90, 60, 30, 20 or 10 minutes whose tail probability
// is below 1/7200 points at a hash-rate swing, a network partition, an
// attack or a wrong clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillstone
{
  // How many of the newest block timestamps the test reads.
  constexpr unsigned block_rate_timestamps = 150;
  // The block target the expectation is made with, in seconds.
  constexpr std::uint64_t block_rate_target = 120;
  // The windows in the order tested, in seconds.
  constexpr std::uint64_t block_rate_windows[] = {5400, 3600, 1800, 1200, 600};
  // Probabilities below this alarm.
  constexpr double block_rate_threshold = 1.0 / 7200;

  // With P(k) = expected^k / (k! e^expected) in double precision: the
  // chance of `blocks` or fewer when `blocks` <= `expected`, else of
  // `blocks` up to 3 * `expected` (0 past that).
  double block_rate_probability(std::uint64_t blocks, std::uint64_t expected);

  struct block_rate_window
  {
    std::uint64_t seconds = 0;
    std::uint64_t blocks = 0;
    std::uint64_t expected = 0;
    double probability = 0;
    bool alarm = false;
  };

  // The windows tested at `now` (seconds) over `timestamps`, in order, up
  // to and including the first that alarms. A timestamp counts in a window
  // when it is not older than its start; one in the future counts too.
  std::vector<block_rate_window> test_block_rate(std::int64_t now, const std::vector<std::uint64_t>& timestamps);

  // The operator's warning for an alarming window. A count of all the
  // timestamps read says "or more": older blocks were not looked at.
  std::string block_rate_warning(const block_rate_window& w);
}
