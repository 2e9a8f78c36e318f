// Decoy selection's hot paths:
//  - one pick of the gamma age picker over a cumulative distribution of
//    3,000,000 blocks (30 RingCT outputs a block on average), against a
//    reference doing the same work with the standard library: one
//    std::gamma_distribution draw of the same shape and scale, the age
//    turned into a position the same way, and one std::upper_bound on the
//    same vector. The picker does a little more (the half-hour window, the
//    draw inside the block); nothing is subtracted. Both sides draw their
//    words from the same kind of source: the process-wide generator (17
//    words a request, as the picker uses it in the wallet), and, to show the
//    arithmetic alone, a SplitMix64 generator;
//  - the plan of the decoy indices of 2 RingCT inputs with rings of 16 (75
//    requested outputs each), asking a real ring database whether each drawn
//    output is blackballed (a tenth of the outputs are).
// A figure counts one pick, or one plan of both inputs.
//
// Run in the release build, pairs interleaved:
//   wallet_rules_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "wallet/ringdb/ringdb.h"
#include "wallet/rules/decoy_plan.h"
#include "wallet/rules/gamma_picker.h"

namespace
{
  constexpr std::size_t blocks = 3000000;

  tools::random_words splitmix_words()
  {
    auto state = std::make_shared<std::uint64_t>(12345);
    return [state]() {
      std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    };
  }

  const std::vector<std::uint64_t>& distribution()
  {
    static const std::vector<std::uint64_t> offsets = [] {
      std::vector<std::uint64_t> v(blocks);
      const tools::random_words words = splitmix_words();
      std::uint64_t total = 0;
      for (auto& e : v)
        e = total += words() % 61;
      return v;
    }();
    return offsets;
  }

  // The standard library's engine interface over a word source.
  struct words_engine
  {
    using result_type = std::uint64_t;
    tools::random_words words;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return words(); }
  };

  tools::random_words source(bool crypto) { return crypto ? tools::crypto_random_words() : splitmix_words(); }

  void gamma_picker_pick(benchmark::State& state, bool crypto)
  {
    tools::gamma_picker picker(distribution(), source(crypto));
    for (auto _ : state)
      benchmark::DoNotOptimize(picker.pick());
    state.SetItemsProcessed(state.iterations());
  }

  void reference_pick(benchmark::State& state, bool crypto)
  {
    const std::vector<std::uint64_t>& offsets = distribution();
    // The picker's own figures, so that ages land on the same positions.
    const tools::gamma_picker picker(offsets, splitmix_words());
    const std::uint64_t num = picker.get_num_outputs();
    const double seconds_per_output = picker.seconds_per_output();
    const auto end = offsets.end() - tools::gamma_picker::unpicked_young_blocks;
    words_engine engine{source(crypto)};
    std::gamma_distribution<double> gamma(tools::gamma_picker::default_shape, tools::gamma_picker::default_scale);
    for (auto _ : state)
    {
      const double position = std::exp(gamma(engine)) / seconds_per_output;
      const std::uint64_t back = position < static_cast<double>(num) ? static_cast<std::uint64_t>(position) : num - 1;
      benchmark::DoNotOptimize(std::upper_bound(offsets.begin(), end, num - 1 - back));
    }
    state.SetItemsProcessed(state.iterations());
  }

  std::string make_temp_dir()
  {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/decoy_bench.XXXXXX";
    if (!mkdtemp(&pattern[0]))
      throw std::runtime_error("mkdtemp");
    return pattern;
  }

  void plan_two_ringct_inputs(benchmark::State& state)
  {
    const std::vector<std::uint64_t>& offsets = distribution();
    const std::string dir = make_temp_dir();
    {
      tools::ringdb db(dir, std::string(64, 'b'));
      tools::gamma_picker gamma(offsets, tools::crypto_random_words());
      const std::uint64_t num = gamma.get_num_outputs();
      std::vector<std::pair<std::uint64_t, std::uint64_t>> marked;
      for (std::uint64_t i = num - 2000000; i < num; i += 10)
        marked.emplace_back(0, i);
      if (!db.blackball(marked))
        throw std::runtime_error("blackball");

      tools::rules::decoy_plan_context ctx;
      ctx.fake_outputs_count = 15;
      ctx.base_requested_outputs_count = tools::rules::base_requested_outputs_count(15);
      ctx.segregation_fork_height = 99999999;
      ctx.gamma = &gamma;
      ctx.rng = tools::crypto_random_words();
      ctx.is_blackballed = [&db](std::uint64_t amount, std::uint64_t index) {
        return db.is_blackballed({amount, index});
      };
      const tools::rules::decoy_spent_output inputs[] = {{0, true, num - 5000, 0}, {0, true, num - 90000, 0}};
      std::vector<quillstone::get_outputs_out> request, secret;
      for (auto _ : state)
      {
        request.clear();
        secret.clear();
        for (const auto& input : inputs)
          tools::rules::pick_decoy_indices(ctx, input, nullptr, request, secret);
        benchmark::DoNotOptimize(request.data());
      }
      state.SetItemsProcessed(state.iterations());
      db.close();
    }
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
}

BENCHMARK_CAPTURE(gamma_picker_pick, crypto_words, true);
BENCHMARK_CAPTURE(reference_pick, crypto_words, true);
BENCHMARK_CAPTURE(gamma_picker_pick, splitmix_words, false);
BENCHMARK_CAPTURE(reference_pick, splitmix_words, false);
BENCHMARK(plan_two_ringct_inputs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
