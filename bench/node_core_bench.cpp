// One block's long-term weight into the 100,000-entry window of the
// long-term median: the running median (insert, which evicts the oldest,
// then the median) beside std::nth_element over a copy of the same window
// after the same eviction and insert. Both sides take the same sequence of
// weights over a window already full; counted: one block each.
// Goal: the running median at least 100x faster.
//
// Measured (release, shared 8-core machine under heavy load, medians of 7
// interleaved runs with ranges): CPU time 135 ns (129-169) against 1.11 ms
// (1.07-1.19), about 8,000x; wall time 337 ns (284-468) against 2.58 ms
// (1.87-3.19).
//
// Run in the release build, pairs interleaved by running each side in turn:
//   for i in 1 2 3 4 5 6 7; do for b in running_median nth_element_copy; do
//     node_core_bench --benchmark_filter=$b --benchmark_min_time=0.5; done; done
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "median.h"
#include "rolling_median.h"

namespace
{
  constexpr std::size_t window = 100000;

  // Weights as a busy chain sees them: around 300 kB with a spread.
  std::vector<std::uint64_t> weights(std::size_t n, std::uint64_t seed)
  {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> out(n);
    for (auto& w : out)
      w = 250000 + rng() % 100000;
    return out;
  }

  void running_median(benchmark::State& state)
  {
    quex::misc_utils::rolling_median<std::uint64_t> m(window);
    for (const std::uint64_t w : weights(window, 1))
      m.insert(w);
    const std::vector<std::uint64_t> next = weights(1 << 16, 2);
    std::size_t i = 0;
    for (auto _ : state)
    {
      m.insert(next[i++ & 0xffff]);
      benchmark::DoNotOptimize(m.median());
    }
  }

  // The window kept in arrival order; each block evicts the oldest, adds
  // the newest and takes the median of a copy with nth_element (the mean
  // of the middle two for the even count, as the running median answers).
  void nth_element_copy(benchmark::State& state)
  {
    const std::vector<std::uint64_t> first = weights(window, 1);
    std::deque<std::uint64_t> kept(first.begin(), first.end());
    const std::vector<std::uint64_t> next = weights(1 << 16, 2);
    std::vector<std::uint64_t> copy(window);
    std::size_t i = 0;
    for (auto _ : state)
    {
      kept.pop_front();
      kept.push_back(next[i++ & 0xffff]);
      std::copy(kept.begin(), kept.end(), copy.begin());
      const auto mid = copy.begin() + window / 2;
      std::nth_element(copy.begin(), mid, copy.end());
      const std::uint64_t b = *mid;
      const std::uint64_t a = *std::max_element(copy.begin(), mid);
      benchmark::DoNotOptimize(a / 2 + b / 2 + (a % 2 + b % 2) / 2);
    }
  }
}

BENCHMARK(running_median);
BENCHMARK(nth_element_copy);
