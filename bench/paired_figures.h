// Figures of benchmarks that run two sides in pairs: a pair's ratio is
// reported as its median with the lowest and highest pair beside it.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_pairs
{
  // Times the two sides of one pair, `a` first when `a_first` is set, then
  // flips it, so that neither side always runs second, on what the other
  // left in the caches. Returns {a's time, b's time}.
  template <class A, class B>
  auto time_in_turn(bool& a_first, A&& a, B&& b)
  {
    std::pair<decltype(a()), decltype(b())> times;
    if (a_first)
    {
      times.first = a();
      times.second = b();
    }
    else
    {
      times.second = b();
      times.first = a();
    }
    a_first = !a_first;
    return times;
  }

  inline double median(std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }

  // Counters `name` (the median), `name`_min and `name`_max.
  inline void report_spread(benchmark::State& state, const std::string& name, const std::vector<double>& values)
  {
    state.counters[name] = median(values);
    state.counters[name + "_min"] = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    state.counters[name + "_max"] = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
}
