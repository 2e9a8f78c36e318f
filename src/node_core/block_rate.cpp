/*
 * Scores the number of recent blocks against a Poisson distribution, window by window, and words
 * the warning. An alarm ends the test, so only the last window returned can carry one.
 */
#include "node_core/block_rate.h"

#include <cmath>
#include <sstream>

#include "node_core/core.h"

namespace quillstone
{
  namespace
  {
    double poisson(std::uint64_t k, std::uint64_t expected)
    {
      const double lambda = static_cast<double>(expected);
      return std::pow(lambda, static_cast<double>(k)) /
             (core::factorial(static_cast<unsigned int>(k)) * std::exp(lambda));
    }
  }

  double block_rate_probability(std::uint64_t blocks, std::uint64_t expected)
  {
    double p = 0;
    if (blocks <= expected)
    {
      for (std::uint64_t k = 0; k <= blocks; ++k)
        p += poisson(k, expected);
    }
    else
    {
      // The upper tail stops at three times the expectation. With 5 expected, 15 blocks leave one
      // term, about 0.000157, just above the threshold of 0.000139; 16 leave none, so 0 alarms.
      for (std::uint64_t k = blocks; k <= 3 * expected; ++k)
        p += poisson(k, expected);
    }
    return p;
  }

  std::vector<block_rate_window> test_block_rate(std::int64_t now, const std::vector<std::uint64_t>& timestamps)
  {
    std::vector<block_rate_window> tested;
    for (const std::uint64_t seconds : block_rate_windows)
    {
      block_rate_window w;
      w.seconds = seconds;
      // Signed arithmetic lets the start fall below zero for a small `now` instead of wrapping to
      // a huge value.
      const std::int64_t start = now - static_cast<std::int64_t>(seconds);
      for (const std::uint64_t t : timestamps)
        if (static_cast<std::int64_t>(t) >= start)
          ++w.blocks;
      w.expected = seconds / block_rate_target;
      w.probability = block_rate_probability(w.blocks, w.expected);
      // No blocks in 20 minutes (10 expected) gives e^-10, about 0.000045, and alarms; none in 10
      // minutes gives 0.0067 and does not.
      w.alarm = w.probability < block_rate_threshold;
      tested.push_back(w);
      if (w.alarm)
        break;
    }
    return tested;
  }

  std::string block_rate_warning(const block_rate_window& w)
  {
    std::ostringstream out;
    out << "There were " << w.blocks << (w.blocks == block_rate_timestamps ? " or more" : "") << " blocks in the last "
        << w.seconds / 60
        << " minutes, there might be large hash rate changes, or we might be partitioned, cut off from the Kavrel "
           "network or under attack, or your computer's time is off. Or it could be just sheer bad luck.";
    return out.str();
  }
}
