// Range proofs and the multi-exponentiation under them.
//
// Multi-exponentiation: every algorithm over the same n random terms, next
// to the two ways of doing without one: libsodium's term-by-term sum (one
// variable-base multiplication and one addition per term; over ed25519,
// which also checks each point's order, and over ristretto255, which need
// not) and n separate variable-base multiplications with our own
// primitive, added up the same way. Tables are built before the timing
// where an algorithm is "cached", and for the sliding-window sum, as the
// range proofs hold them.
//
// Bulletproof+ (and the older Bulletproof): proving and verifying 1, 2 and
// 16 amounts, the same amounts under the same masks for both, so that the
// ratio of bpp_prove/n to bpp_verify/n (times per proof, run interleaved)
// is what making a proof costs over checking it; batches of 1, 16 and 64
// two-amount proofs, with the time per proof as a counter; proving and
// verifying of 2 and 16 amounts in pairs, each pair's ratio counted; the
// final multi-exponentiation of a two-amount verification alone (the same term
// list shape over the same cached generators); the generator set-up,
// repeated, and its first call, timed once before any benchmark runs and
// printed with the context.
//
// Commitments mask*G + amount*H, the values the proofs are about: rct::genC
// (both products from fixed-base tables, in constant time) beside the
// variable-time sum with H decoded it used to be, on the same masks and
// amounts, in pairs; rct::scalarmultH of a fee beside the generic
// constant-time multiplication by H it used to be, the same way. Measured
// (release, one pinned core of the shared machine, 5 runs of 51 pairs,
// medians of the runs' medians with their range): genC 16.1 us
// (16.0-16.2) against 39.4 us (39.2-39.8), ratio 2.46 (2.44-2.49);
// scalarmultH 13.1 us (13.0-13.2) against 42.2 us (42.0-42.5), ratio 3.22
// (3.20-3.26).
//
// Run in the release build, pairs interleaved:
//   rangeproofs_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                     --benchmark_report_aggregates_only=true
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "paired_figures.h"
#include <sodium.h>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/multiexp.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

namespace
{

  namespace bp = rct::bulletproof_detail;
  namespace bpp = rct::bulletproof_plus_detail;

  struct sodium_ready
  {
    sodium_ready()
    {
      if (sodium_init() < 0)
        std::abort();
    }
  } const sodium_ready_once;

  rct::keyV masks(std::size_t n)
  {
    rct::keyV m(n);
    for (auto& k : m)
      crypto_core_ed25519_scalar_random(k.bytes);
    return m;
  }

  std::vector<std::uint64_t> amounts(std::size_t n)
  {
    std::vector<std::uint64_t> a(n);
    for (std::size_t i = 0; i < n; ++i)
      a[i] = 1000000007ull * (i + 1);
    return a;
  }

  rct::key random_scalar()
  {
    rct::key s;
    crypto_core_ed25519_scalar_random(s.bytes);
    return s;
  }

  // ---- multi-exponentiation of n random terms ----

  struct terms
  {
    std::vector<rct::MultiexpData> data;
    std::vector<rct::key> scalars, points;

    explicit terms(std::size_t n)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        rct::key s = random_scalar(), p;
        crypto_core_ed25519_random(p.bytes);
        scalars.push_back(s);
        points.push_back(p);
        data.emplace_back(s, p);
      }
    }
  };

  // One term list per size for the whole run, so that every algorithm sums
  // the same terms.
  const terms& terms_of(std::size_t n)
  {
    static std::map<std::size_t, terms> made;
    auto it = made.find(n);
    if (it == made.end())
      it = made.emplace(n, terms(n)).first;
    return it->second;
  }

  void multiexp_sizes(benchmark::internal::Benchmark* b)
  {
    for (const int n : {64, 256, 1024, 4096})
      b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
  }

  void multiexp_straus(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::straus(t.data));
  }
  BENCHMARK(multiexp_straus)->Apply(multiexp_sizes);

  void multiexp_straus_cached(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    const auto cache = rct::straus_init_cache(t.data);
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::straus(t.data, cache));
  }
  BENCHMARK(multiexp_straus_cached)->Apply(multiexp_sizes);

  void multiexp_pippenger(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::pippenger(t.data));
  }
  BENCHMARK(multiexp_pippenger)->Apply(multiexp_sizes);

  void multiexp_pippenger_cached(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    const auto cache = rct::pippenger_init_cache(t.data);
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::pippenger(t.data, cache));
  }
  BENCHMARK(multiexp_pippenger_cached)->Apply(multiexp_sizes);

  void multiexp_sliding_window(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    std::vector<ge_cached> multiples(8 * t.data.size());
    std::vector<rct::odd_multiples_term> odd_terms;
    for (std::size_t i = 0; i < t.data.size(); ++i)
    {
      ge_dsm_precomp(&multiples[8 * i], &t.data[i].point);
      odd_terms.push_back({t.data[i].scalar, &multiples[8 * i], 1});
    }
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::sliding_window_multiexp(odd_terms));
  }
  BENCHMARK(multiexp_sliding_window)->Apply(multiexp_sizes);

  void multiexp_bos_coster(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bos_coster_heap_conv(t.data));
  }
  BENCHMARK(multiexp_bos_coster)->Apply(multiexp_sizes);

  void multiexp_bos_coster_robust(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bos_coster_heap_conv_robust(t.data));
  }
  BENCHMARK(multiexp_bos_coster_robust)->Apply(multiexp_sizes);

  // The term-by-term sum in libsodium, from the same encoded terms.
  void multiexp_sodium_naive(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
    {
      unsigned char acc[32] = {1}, q[32];
      for (std::size_t i = 0; i < t.scalars.size(); ++i)
      {
        if (crypto_scalarmult_ed25519_noclamp(q, t.scalars[i].bytes, t.points[i].bytes) == 0)
          crypto_core_ed25519_add(acc, acc, q);
      }
      benchmark::DoNotOptimize(acc);
    }
  }
  BENCHMARK(multiexp_sodium_naive)->Apply(multiexp_sizes);

  // The same sum over ristretto255, whose multiplication skips the
  // prime-order check (a second full multiplication) that the ed25519 call
  // above makes on every point: the plain cost of a multiplication and an
  // addition per term.
  void multiexp_sodium_naive_ristretto(benchmark::State& state)
  {
    static std::map<std::size_t, std::vector<rct::key>> points_of;
    const terms& t = terms_of(state.range(0));
    auto& points = points_of[t.scalars.size()];
    if (points.empty())
    {
      points.resize(t.scalars.size());
      for (auto& p : points)
        crypto_core_ristretto255_random(p.bytes);
    }
    for (auto _ : state)
    {
      unsigned char acc[32], q[32];
      std::memset(acc, 0, sizeof(acc));  // the ristretto255 identity
      for (std::size_t i = 0; i < t.scalars.size(); ++i)
      {
        if (crypto_scalarmult_ristretto255(q, t.scalars[i].bytes, points[i].bytes) == 0)
          crypto_core_ristretto255_add(acc, acc, q);
      }
      benchmark::DoNotOptimize(acc);
    }
  }
  BENCHMARK(multiexp_sodium_naive_ristretto)->Apply(multiexp_sizes);

  // n separate variable-base multiplications with our own primitive (from
  // the decoded points the algorithms start from), added up.
  void multiexp_separate_scalarmult(benchmark::State& state)
  {
    const terms& t = terms_of(state.range(0));
    for (auto _ : state)
    {
      ge_p3 acc = ge_p3_identity;
      for (const rct::MultiexpData& term : t.data)
      {
        ge_p3 product;
        ge_scalarmult_p3(&product, term.scalar.bytes, &term.point);
        ge_cached cached;
        ge_p3_to_cached(&cached, &product);
        ge_p1p1 sum;
        ge_add(&sum, &acc, &cached);
        ge_p1p1_to_p3(&acc, &sum);
      }
      rct::key out;
      ge_p3_tobytes(out.bytes, &acc);
      benchmark::DoNotOptimize(out);
    }
  }
  BENCHMARK(multiexp_separate_scalarmult)->Apply(multiexp_sizes);

  // ---- Bulletproof+ ----

  // The masks of the n amounts that bpp_prove proves and bpp_verify checks.
  const rct::keyV& plus_masks(std::size_t n)
  {
    static std::map<std::size_t, rct::keyV> made;
    auto it = made.find(n);
    if (it == made.end())
      it = made.emplace(n, masks(n)).first;
    return it->second;
  }

  const rct::BulletproofPlus& plus_proof(std::size_t n)
  {
    static std::map<std::size_t, rct::BulletproofPlus> made;
    auto it = made.find(n);
    if (it == made.end())
      it = made.emplace(n, rct::bulletproof_plus_PROVE(amounts(n), plus_masks(n))).first;
    return it->second;
  }

  void bpp_prove(benchmark::State& state)
  {
    const auto v = amounts(state.range(0));
    const rct::keyV& g = plus_masks(v.size());
    bpp::init_exponents();
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bulletproof_plus_PROVE(v, g));
  }
  BENCHMARK(bpp_prove)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

  void bpp_verify(benchmark::State& state)
  {
    const rct::BulletproofPlus& proof = plus_proof(state.range(0));
    for (auto _ : state)
      if (!rct::bulletproof_plus_VERIFY(proof))
        state.SkipWithError("proof refused");
  }
  BENCHMARK(bpp_verify)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

  double ms_since(std::chrono::steady_clock::time_point start)
  {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // Proving and verifying n amounts in pairs: in each iteration one side
  // proves the amounts under their masks `reps` times, the other verifies
  // the last of those proofs as often, the first side alternating, so that
  // both sides of a pair see the same machine. "ratio" is prove/verify per
  // pair (median and range); prove_ms and verify_ms are each side's time per
  // proof. The iteration time is the pair's.
  void bpp_prove_verify_pairs(benchmark::State& state)
  {
    const auto v = amounts(state.range(0));
    const std::size_t reps = state.range(1);
    const rct::keyV& g = plus_masks(v.size());
    bpp::init_exponents();
    // Both sides' one-time tables made before the first pair.
    rct::BulletproofPlus proof = rct::bulletproof_plus_PROVE(v, g);
    if (!rct::bulletproof_plus_VERIFY(proof))
      state.SkipWithError("proof refused");
    const auto prove = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < reps; ++i)
        proof = rct::bulletproof_plus_PROVE(v, g);
      return ms_since(start) / reps;
    };
    const auto verify = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < reps; ++i)
        if (!rct::bulletproof_plus_VERIFY(proof))
          state.SkipWithError("proof refused");
      return ms_since(start) / reps;
    };
    bench_pairs::run_pairs(state, "prove_ms", prove, "verify_ms", verify);
  }
  // {amounts, proofs per side of a pair}
  // (16 amounts also four to a side: one proof is short beside the machine's swings.)
  BENCHMARK(bpp_prove_verify_pairs)->Args({2, 8})->Args({16, 1})->Args({16, 4})->Iterations(21)->Unit(benchmark::kMillisecond);

  // Distinct two-amount proofs, made once for the whole run.
  const std::vector<rct::BulletproofPlus>& two_amount_proofs(std::size_t count)
  {
    static std::vector<rct::BulletproofPlus> made;
    while (made.size() < count)
      made.push_back(rct::bulletproof_plus_PROVE(amounts(2), masks(2)));
    return made;
  }

  void bpp_verify_batch(benchmark::State& state)
  {
    const std::size_t count = state.range(0);
    const auto& all = two_amount_proofs(count);
    std::vector<const rct::BulletproofPlus*> batch;
    for (std::size_t i = 0; i < count; ++i)
      batch.push_back(&all[i]);
    for (auto _ : state)
      if (!rct::bulletproof_plus_VERIFY(batch))
        state.SkipWithError("batch refused");
    state.counters["per_proof"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
  BENCHMARK(bpp_verify_batch)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

  // The final multi-exponentiation of one two-amount verification alone:
  // 2 * 128 generator terms, then 2 commitments, B, A1, A and 7 L and 7 R
  // points, then G and H, evaluated by the module's own dispatcher over its
  // cached generators, as the verifier does.
  void bpp_verify_final_multiexp(benchmark::State& state)
  {
    bpp::init_exponents();
    const rct::BulletproofPlus& proof = plus_proof(2);
    const std::size_t generator_terms = 2 * 128;
    std::vector<rct::MultiexpData> data;
    for (std::size_t i = 0; i < generator_terms / 2; ++i)
    {
      data.emplace_back(random_scalar(), bpp::Gi_p3(i));
      data.emplace_back(random_scalar(), bpp::Hi_p3(i));
    }
    std::vector<rct::key> points = proof.V;
    points.insert(points.end(), {proof.B, proof.A1, proof.A});
    for (std::size_t j = 0; j < proof.L.size(); ++j)
    {
      points.push_back(proof.L[j]);
      points.push_back(proof.R[j]);
    }
    for (const rct::key& p : points)
    {
      ge_p3 p8;
      rct::scalarmult8(p8, p);
      data.emplace_back(random_scalar(), p8);
    }
    data.emplace_back(random_scalar(), rct::G);
    data.emplace_back(random_scalar(), rct::H);
    for (auto _ : state)
      benchmark::DoNotOptimize(bpp::bulletproof_plus_multiexp(data, generator_terms));
  }
  BENCHMARK(bpp_verify_final_multiexp)->Unit(benchmark::kMillisecond);

  // The work of the first call: 2048 generator derivations and both caches.
  void bpp_generator_setup(benchmark::State& state)
  {
    for (auto _ : state)
    {
      std::vector<rct::MultiexpData> list;
      list.reserve(2 * bpp::generator_count);
      for (std::size_t i = 0; i < bpp::generator_count; ++i)
      {
        const ge_p3 h = bpp::get_exponent(rct::H, 2 * i);
        list.emplace_back(rct::zero, bpp::get_exponent(rct::H, 2 * i + 1));
        list.emplace_back(rct::zero, h);
      }
      benchmark::DoNotOptimize(rct::straus_init_cache(list, rct::straus_generator_terms));
      benchmark::DoNotOptimize(rct::pippenger_init_cache(list, 0, 0));
    }
  }
  BENCHMARK(bpp_generator_setup)->Unit(benchmark::kMillisecond);

  // ---- Bulletproof ----

  void bp_prove(benchmark::State& state)
  {
    const auto v = amounts(state.range(0));
    const auto g = masks(v.size());
    bp::init_exponents();
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bulletproof_PROVE(v, g));
  }
  BENCHMARK(bp_prove)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

  void bp_verify(benchmark::State& state)
  {
    static std::map<std::size_t, rct::Bulletproof> made;
    const std::size_t n = state.range(0);
    if (!made.count(n))
      made.emplace(n, rct::bulletproof_PROVE(amounts(n), masks(n)));
    const rct::Bulletproof& proof = made.at(n);
    for (auto _ : state)
      if (!rct::bulletproof_VERIFY(proof))
        state.SkipWithError("proof refused");
  }
  BENCHMARK(bp_verify)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

  // ---- commitments and a*H ----

  double us_since(std::chrono::steady_clock::time_point start)
  {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

  // 64 masks and amounts, the same for both sides of every pair; each side
  // makes all 64 commitments (or products), and its time per one is taken.
  // "ratio" is the former road's time over the table's, pair by pair.
  template <class Table, class Former>
  void table_former_pairs(benchmark::State& state, Table&& table, Former&& former)
  {
    constexpr std::size_t n = 64;
    const rct::keyV m = masks(n);
    std::vector<std::uint64_t> v(n);
    randombytes_buf(v.data(), n * sizeof(v[0]));
    rct::keyV out_table(n), out_former(n);
    const auto side = [&](auto&& f, rct::keyV& out) {
      return [&] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i)
          f(out[i], m[i], v[i]);
        benchmark::DoNotOptimize(out.data());
        return us_since(start) / n;
      };
    };
    bench_pairs::run_pairs(state, "former_us", side(former, out_former), "table_us", side(table, out_table));
    if (out_table != out_former)
      state.SkipWithError("the two roads disagree");
  }

  void commit_pairs(benchmark::State& state)
  {
    table_former_pairs(
      state, [](rct::key& C, const rct::key& mask, std::uint64_t amount) { rct::genC(C, mask, amount); },
      [](rct::key& C, const rct::key& mask, std::uint64_t amount) {
        rct::addKeys2(C, mask, rct::d2h(amount), rct::H);
      });
  }
  BENCHMARK(commit_pairs)->Iterations(51)->Unit(benchmark::kMicrosecond);

  void scalarmult_h_fee_pairs(benchmark::State& state)
  {
    table_former_pairs(
      state, [](rct::key& out, const rct::key&, std::uint64_t fee) { out = rct::scalarmultH(rct::d2h(fee)); },
      [](rct::key& out, const rct::key&, std::uint64_t fee) {
        ge_p2 r;
        ge_scalarmult(&r, rct::d2h(fee).bytes, &ge_p3_H);
        ge_tobytes(out.bytes, &r);
      });
  }
  BENCHMARK(scalarmult_h_fee_pairs)->Iterations(51)->Unit(benchmark::kMicrosecond);

  // ---- the first call, once per process ----

  // Resident memory in bytes.
  long resident_bytes()
  {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  }

  template <typename F>
  void report_first_call(const char* name, F&& init)
  {
    const long before = resident_bytes();
    const auto start = std::chrono::steady_clock::now();
    init();
    const auto stop = std::chrono::steady_clock::now();
    const long grown = resident_bytes() - before;
    char text[96];
    std::snprintf(text, sizeof(text), "%.1f ms, %ld kB resident", std::chrono::duration<double, std::milli>(stop - start).count(),
                  grown / 1024);
    benchmark::AddCustomContext(std::string(name) + "_first_setup", text);
  }
}

// Own entry point: the modules' first initialisation must be timed before any
// benchmark touches them.
int main(int argc, char** argv)
{
  report_first_call("bulletproof_plus", [] { bpp::init_exponents(); });
  report_first_call("bulletproof", [] { bp::init_exponents(); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
