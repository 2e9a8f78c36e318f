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
//
// A transaction's checks on the 200-block test chain (real LMDB, built
// once per process): a transfer of 2 inputs and 2 outputs in rings of 16,
// signed afresh for every iteration (outside the timing) so that the RingCT
// cache has never seen it.
// - full_check_first: the rules without inputs at fork version 16, then the
//   input check (the block addition's form, chain lock held): rules, spent
//   key images, 32 ring members read from LMDB, spendable age, cache key,
//   expansion, two CLSAG verifications; the rules without inputs carry the
//   Bulletproof+ verification and the balance.
// - bare_clsag_and_bp_plus: the same transaction's pre-signature hash, its
//   two CLSAG verifications and its Bulletproof+ verification, nothing else.
// - inputs_check_first / inputs_check_cached: the input check alone on a
//   transaction it has not seen, and on one just verified, freshly parsed
//   each time as a block would bring it (the cache answers).
// Goals: full_check_first within 1.15x of bare_clsag_and_bp_plus;
// inputs_check_cached at most 5% of inputs_check_first.
//
// Measured (release, one core of the shared machine, 7 interleaved runs
// of 1 s each, wall time per transaction, medians with ranges; the jobs
// the input check hands to the compute pool share that core, so both sides
// have the same processor):
// full_check_first 9.77 ms (7.43-10.41) against bare_clsag_and_bp_plus
// 9.68 ms (6.98-10.29), ratio pair by pair 1.03 (0.96-1.11);
// inputs_check_first 5.50 ms (3.92-5.74), inputs_check_cached 40 us
// (28-44), ratio 0.8% (0.7-0.9%); the cached check is 0.4% of the full one.
//
//   for i in 1 2 3 4 5 6 7; do for b in full_check_first bare_clsag_and_bp_plus \
//       inputs_check_first inputs_check_cached; do
//     taskset -c 5 node_core_bench --benchmark_filter="^$b\$" --benchmark_min_time=1; done; done
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/rx_slow_hash.h"
#include "median.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "rolling_median.h"
#include "transfer_chain.h"
#include "blockchain/tx_verification_utils.h"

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

namespace
{
  using kavrel_test::transfer_chain;
  using quillstone::transaction;

  struct transfer_case
  {
    transfer_chain& fixture = transfer_chain::shared();
    const kavrel_test::built_transfer built =
        fixture.transfer({fixture.transfer_outputs(transfer_chain::blocks - 10)[0], fixture.coinbase_output(60)});

    // The transfer signed afresh, as a node receives it.
    transaction fresh() const
    {
      transaction t = built.tx;
      transfer_chain::sign_again(t, built.secrets);
      return transfer_chain::received(t);
    }
  };

  // The chain hands its seed block to the RandomX code at init, which
  // builds its cache on a thread of its own: the timing starts once that
  // work is done, so that it does not share the processors with the checks.
  transfer_case& shared_case()
  {
    static transfer_case c;
    static const bool seed_ready = [] {
      const crypto::hash& seed = c.fixture.node().block(0).hash;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!crypto::rx_detail::main_seed_ready(seed.data) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return crypto::rx_detail::main_seed_ready(seed.data);
    }();
    if (!seed_ready)
      throw std::runtime_error("the RandomX cache of the test chain was not ready in time");
    return c;
  }

  // Transfers the chain has not seen through the input check (the chain
  // lock held), after the rules without inputs when `with_rules`.
  void check_fresh(benchmark::State& state, bool with_rules)
  {
    transfer_case& c = shared_case();
    quillstone::Blockchain& chain = c.fixture.chain();
    chain.lock();
    for (auto _ : state)
    {
      state.PauseTiming();
      transaction t = c.fresh();
      state.ResumeTiming();
      quillstone::tx_verification_context tvc{};
      std::uint64_t height = 0;
      if ((with_rules && !quillstone::ver_non_input_consensus(t, tvc, 16)) || !chain.check_tx_inputs(t, tvc, &height))
        state.SkipWithError("the transfer was refused");
    }
    chain.unlock();
  }

  void full_check_first(benchmark::State& state) { check_fresh(state, true); }

  void bare_clsag_and_bp_plus(benchmark::State& state)
  {
    transfer_case& c = shared_case();
    for (auto _ : state)
    {
      state.PauseTiming();
      transaction t = c.fresh();
      rct::rctSig& rv = t.rct_signatures;
      rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(t));
      rv.mixRing = c.built.secrets.rings;
      for (std::size_t i = 0; i < t.vin.size(); ++i)
        rv.p.CLSAGs[i].I = quillstone::to_rct(std::get<quillstone::txin_to_key>(t.vin[i]).k_image);
      state.ResumeTiming();
      const rct::key message = rct::get_pre_mlsag_hash(rv);
      bool ok = rct::verBulletproofPlus(rv.p.bulletproofs_plus[0]);
      for (std::size_t i = 0; i < rv.p.CLSAGs.size(); ++i)
        ok = rct::verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], rv.p.pseudoOuts[i]) && ok;
      if (!ok)
        state.SkipWithError("the transfer did not verify");
    }
  }

  void inputs_check_first(benchmark::State& state) { check_fresh(state, false); }

  void inputs_check_cached(benchmark::State& state)
  {
    transfer_case& c = shared_case();
    quillstone::Blockchain& chain = c.fixture.chain();
    const transaction first = c.fresh();
    const quillstone::blobdata blob = quillstone::tx_to_blob(first);
    chain.lock();
    {
      transaction t = first;
      quillstone::tx_verification_context tvc{};
      std::uint64_t height = 0;
      if (!chain.check_tx_inputs(t, tvc, &height))
        state.SkipWithError("the transfer was refused");
    }
    for (auto _ : state)
    {
      state.PauseTiming();
      transaction t;
      quillstone::parse_and_validate_tx_from_blob(blob, t);
      state.ResumeTiming();
      quillstone::tx_verification_context tvc{};
      std::uint64_t height = 0;
      if (!chain.check_tx_inputs(t, tvc, &height))
        state.SkipWithError("the transfer was refused");
    }
    chain.unlock();
  }
}

BENCHMARK(running_median);
BENCHMARK(nth_element_copy);
BENCHMARK(full_check_first)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_clsag_and_bp_plus)->Unit(benchmark::kMicrosecond);
BENCHMARK(inputs_check_first)->Unit(benchmark::kMicrosecond);
BENCHMARK(inputs_check_cached)->Unit(benchmark::kMicrosecond);
