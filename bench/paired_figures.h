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

  // Every iteration of `state` is one pair of `a` and `b`, each returning
  // its time, taken in turn as time_in_turn does, `a` first in the first
  // pair. Counters (with their spreads): `a_name` and `b_name`, each
  // side's times, and "ratio", a's time over b's, pair by pair.
  template <class A, class B>
  void run_pairs(benchmark::State& state, const std::string& a_name, A&& a, const std::string& b_name, B&& b)
  {
    std::vector<double> a_times, b_times, ratios;
    bool a_first = true;
    for (auto _ : state)
    {
      const auto [t_a, t_b] = time_in_turn(a_first, a, b);
      a_times.push_back(t_a);
      b_times.push_back(t_b);
      ratios.push_back(t_a / t_b);
    }
    report_spread(state, a_name, a_times);
    report_spread(state, b_name, b_times);
    report_spread(state, "ratio", ratios);
  }
}
