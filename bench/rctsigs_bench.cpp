// RingCT ring signatures and whole RingCT signatures, rings of 16 (the
// network's ring size).
//
// CLSAG verification beside the operations it is made of, each measured
// alone on the same kind of input: the verification should cost little more
// than the sum of its parts. For a ring of n the verifier runs, besides
// n + 1 scalar checks and 2n scalar products:
//   once: decode C_offset, 8*D, the table of I and its subgroup test, the
//         table of 8*D, two aggregation hashes of 2n + 4 keys;
//   per member: decode and subtract one commitment, the table of P[i], the
//         tables of C[i] and Hp(P[i]) from decoded points, Hp(P[i]), one
//         a*G + b*B + c*C, one a*A + b*B + c*C, one round hash of 2n + 5 keys.
// Each part's "uses" counter is its count per verification of a ring of 16;
// the sum of uses times the median time is the figure to compare with
// clsag_verify.
//
// Whole signatures: building and verifying one two-input, two-output CLSAG
// and Bulletproof+ signature, and verifying a batch of 100 of them the way
// a node does (the range proofs of the batch in one semantic call, the ring
// signatures of every transaction as jobs of the compute pool). The batch
// figures give wall time and the CPU time of the whole process: run once
// pinned to one core (taskset -c 0) and once free to compare the scaling;
// on an idle machine the process CPU time over the wall time is the number
// of cores kept busy.
//
// Reference: libsodium's Ed25519 signature check (one double-base
// multiplication) sets the scale of the machine.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "common/threadpool.h"
#include "device/device.h"
#include "ringct/rct_ops.h"
#include "rct_sigs/rct_sigs.h"

namespace
{
  constexpr std::size_t ring_size = 16;

  rct::key random_scalar()
  {
    rct::key k;
    crypto_core_ed25519_scalar_random(k.bytes);
    return k;
  }

  rct::key random_point() { return rct::scalarmultBase(random_scalar()); }

  struct one_input
  {
    rct::key message, a, Cout;
    rct::ctkeyV ring;
    rct::ctkey sk;
    std::uint32_t index = 5;
  };

  one_input make_input(rct::kvr_amount amount = 123456789)
  {
    if (sodium_init() < 0)
      std::abort();
    one_input in;
    in.message = random_scalar();
    in.sk = {random_scalar(), random_scalar()};
    for (std::size_t i = 0; i < ring_size; ++i)
      in.ring.push_back({random_point(), random_point()});
    in.ring[in.index] = {rct::scalarmultBase(in.sk.dest),
                         rct::addKeys(rct::scalarmultBase(in.sk.mask), rct::scalarmultH(rct::d2h(amount)))};
    in.a = random_scalar();
    in.Cout = rct::addKeys(rct::scalarmultBase(in.a), rct::scalarmultH(rct::d2h(amount)));
    return in;
  }

  hw::device& device() { return hw::get_device("default"); }

  // 2 inputs in rings of 16, 2 outputs.
  rct::rctSig make_tx(const rct::RCTConfig& config)
  {
    const std::vector<rct::kvr_amount> inamounts = {600000, 400000}, outamounts = {700000, 290000};
    rct::ctkeyV inSk;
    rct::ctkeyM rings;
    std::vector<unsigned int> index;
    for (std::size_t i = 0; i < 2; ++i)
    {
      const one_input in = make_input(inamounts[i]);
      inSk.push_back(in.sk);
      rings.push_back(in.ring);
      index.push_back(in.index);
    }
    const rct::keyV destinations = {random_point(), random_point()};
    const rct::keyV amount_keys = {random_scalar(), random_scalar()};
    rct::ctkeyV outSk;
    return rct::genRctSimple(random_scalar(), inSk, destinations, inamounts, outamounts, 10000, rings, amount_keys,
                             index, outSk, config, device());
  }

  const rct::RCTConfig clsag_bp_plus{3, 4};

  // ---------------------------------------------------------------- CLSAG

  void clsag_sign(benchmark::State& state)
  {
    const one_input in = make_input();
    for (auto _ : state)
      benchmark::DoNotOptimize(
        rct::proveRctCLSAGSimple(in.message, in.ring, in.sk, in.a, in.Cout, in.index, device()));
  }

  void clsag_verify(benchmark::State& state)
  {
    const one_input in = make_input();
    const rct::clsag sig = rct::proveRctCLSAGSimple(in.message, in.ring, in.sk, in.a, in.Cout, in.index, device());
    if (!rct::verRctCLSAGSimple(in.message, sig, in.ring, in.Cout))
      state.SkipWithError("signature does not verify");
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::verRctCLSAGSimple(in.message, sig, in.ring, in.Cout));
  }

  // The parts of a CLSAG verification, each alone. `uses` is the count per
  // verification of a ring of 16.
  void set_uses(benchmark::State& state, std::size_t uses) { state.counters["uses"] = double(uses); }

  void part_sc_check(benchmark::State& state)
  {
    const rct::key s = random_scalar();
    for (auto _ : state)
      benchmark::DoNotOptimize(sc_check(s.bytes));
    set_uses(state, ring_size + 1);
  }

  void part_sc_mul(benchmark::State& state)
  {
    const rct::key a = random_scalar(), b = random_scalar();
    rct::key r;
    for (auto _ : state)
    {
      sc_mul(r.bytes, a.bytes, b.bytes);
      benchmark::DoNotOptimize(r);
    }
    set_uses(state, 2 * ring_size);
  }

  void part_decode(benchmark::State& state)
  {
    const rct::key P = random_point();
    ge_p3 p;
    for (auto _ : state)
      benchmark::DoNotOptimize(ge_frombytes_vartime(&p, P.bytes));
    set_uses(state, ring_size + 1);
  }

  void part_point_sub(benchmark::State& state)
  {
    ge_p3 A, B;
    ge_frombytes_vartime(&A, random_point().bytes);
    ge_frombytes_vartime(&B, random_point().bytes);
    ge_cached Bc;
    ge_p3_to_cached(&Bc, &B);
    ge_p1p1 d;
    ge_p3 r;
    for (auto _ : state)
    {
      ge_sub(&d, &A, &Bc);
      ge_p1p1_to_p3(&r, &d);
      benchmark::DoNotOptimize(r);
    }
    set_uses(state, ring_size);
  }

  void part_scalarmult8(benchmark::State& state)
  {
    const rct::key D = random_point();
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::scalarmult8(D));
    set_uses(state, 1);
  }

  // Decode and table: I, 8*D and every P[i].
  void part_precomp(benchmark::State& state)
  {
    const rct::key P = random_point();
    ge_dsmp t;
    for (auto _ : state)
    {
      rct::precomp(t, P);
      benchmark::DoNotOptimize(t);
    }
    set_uses(state, ring_size + 2);
  }

  // Table of a decoded point: C[i] and Hp(P[i]).
  void part_table(benchmark::State& state)
  {
    ge_p3 p;
    ge_frombytes_vartime(&p, random_point().bytes);
    ge_dsmp t;
    for (auto _ : state)
    {
      ge_dsm_precomp(t, &p);
      benchmark::DoNotOptimize(t);
    }
    set_uses(state, 2 * ring_size);
  }

  void part_subgroup_test(benchmark::State& state)
  {
    ge_dsmp t;
    rct::precomp(t, random_point());
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::isInMainSubgroup(t));
    set_uses(state, 1);
  }

  void part_hash_to_p3(benchmark::State& state)
  {
    const rct::key P = random_point();
    ge_p3 p;
    for (auto _ : state)
    {
      rct::hash_to_p3(p, P);
      benchmark::DoNotOptimize(p);
    }
    set_uses(state, ring_size);
  }

  void part_triple_base(benchmark::State& state)
  {
    const rct::key a = random_scalar(), b = random_scalar(), c = random_scalar();
    ge_dsmp B, C;
    rct::precomp(B, random_point());
    rct::precomp(C, random_point());
    rct::key r;
    for (auto _ : state)
    {
      rct::addKeys_aGbBcC(r, a, b, B, c, C);
      benchmark::DoNotOptimize(r);
    }
    set_uses(state, ring_size);
  }

  void part_triple_tables(benchmark::State& state)
  {
    const rct::key a = random_scalar(), b = random_scalar(), c = random_scalar();
    ge_dsmp A, B, C;
    rct::precomp(A, random_point());
    rct::precomp(B, random_point());
    rct::precomp(C, random_point());
    rct::key r;
    for (auto _ : state)
    {
      rct::addKeys_aAbBcC(r, a, A, b, B, c, C);
      benchmark::DoNotOptimize(r);
    }
    set_uses(state, ring_size);
  }

  void part_aggregation_hash(benchmark::State& state)
  {
    const rct::keyV list(2 * ring_size + 4, random_point());
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::hash_to_scalar(list));
    set_uses(state, 2);
  }

  void part_round_hash(benchmark::State& state)
  {
    const rct::keyV list(2 * ring_size + 5, random_point());
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::hash_to_scalar(list));
    set_uses(state, ring_size);
  }

  // ---------------------------------------------------------------- MLSAG

  void mlsag_sign(benchmark::State& state)
  {
    const one_input in = make_input();
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::proveRctMGSimple(in.message, in.ring, in.sk, in.a, in.Cout, in.index, device()));
  }

  void mlsag_verify(benchmark::State& state)
  {
    const one_input in = make_input();
    const rct::mgSig sig = rct::proveRctMGSimple(in.message, in.ring, in.sk, in.a, in.Cout, in.index, device());
    if (!rct::verRctMGSimple(in.message, sig, in.ring, in.Cout))
      state.SkipWithError("signature does not verify");
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::verRctMGSimple(in.message, sig, in.ring, in.Cout));
  }

  // ----------------------------------------------------- whole signatures

  void tx_build(benchmark::State& state)
  {
    for (auto _ : state)
      benchmark::DoNotOptimize(make_tx(clsag_bp_plus));
  }

  void tx_verify(benchmark::State& state)
  {
    const rct::rctSig rv = make_tx(clsag_bp_plus);
    if (!rct::verRctSemanticsSimple(rv) || !rct::verRctNonSemanticsSimple(rv))
      state.SkipWithError("signature does not verify");
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::verRctSemanticsSimple(rv) && rct::verRctNonSemanticsSimple(rv));
  }

  const std::vector<rct::rctSig>& batch_of_100()
  {
    static const std::vector<rct::rctSig> batch = [] {
      std::vector<rct::rctSig> b;
      for (int i = 0; i < 100; ++i)
        b.push_back(make_tx(clsag_bp_plus));
      return b;
    }();
    return batch;
  }

  // The range proofs and sums of the whole batch in one call.
  bool verify_batch_semantics(const std::vector<const rct::rctSig*>& ptrs) { return rct::verRctSemanticsSimple(ptrs); }

  // The ring signatures: one pool job per transaction (its own per-input
  // jobs then run inside it).
  bool verify_batch_rings(const std::vector<rct::rctSig>& batch)
  {
    std::vector<std::uint8_t> ok(batch.size(), 0);
    tools::threadpool& pool = tools::threadpool::getInstanceForCompute();
    tools::threadpool::waiter waiter(pool);
    for (std::size_t i = 0; i < batch.size(); ++i)
      pool.submit(&waiter, [&batch, &ok, i] { ok[i] = rct::verRctNonSemanticsSimple(batch[i]); });
    if (!waiter.wait())
      return false;
    for (const auto v : ok)
      if (!v)
        return false;
    return true;
  }

  void batch_verify(benchmark::State& state)
  {
    const std::vector<rct::rctSig>& batch = batch_of_100();
    std::vector<const rct::rctSig*> ptrs;
    for (const auto& rv : batch)
      ptrs.push_back(&rv);
    if (!verify_batch_semantics(ptrs) || !verify_batch_rings(batch))
      state.SkipWithError("batch does not verify");
    for (auto _ : state)
      benchmark::DoNotOptimize(verify_batch_semantics(ptrs) && verify_batch_rings(batch));
    state.counters["pool_threads"] = tools::threadpool::getInstanceForCompute().get_max_concurrency();
  }

  void batch_verify_semantics(benchmark::State& state)
  {
    const std::vector<rct::rctSig>& batch = batch_of_100();
    std::vector<const rct::rctSig*> ptrs;
    for (const auto& rv : batch)
      ptrs.push_back(&rv);
    for (auto _ : state)
      benchmark::DoNotOptimize(verify_batch_semantics(ptrs));
  }

  void batch_verify_rings(benchmark::State& state)
  {
    const std::vector<rct::rctSig>& batch = batch_of_100();
    for (auto _ : state)
      benchmark::DoNotOptimize(verify_batch_rings(batch));
  }

  void sodium_ed25519_verify(benchmark::State& state)
  {
    if (sodium_init() < 0)
      std::abort();
    unsigned char pk[32], sk[64], sig[64], msg[32] = {1};
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
    for (auto _ : state)
      benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, msg, sizeof(msg), pk));
  }
}

BENCHMARK(clsag_sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(clsag_verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_sc_check)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_sc_mul)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_point_sub)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_scalarmult8)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_precomp)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_table)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_subgroup_test)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_hash_to_p3)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_triple_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_triple_tables)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_aggregation_hash)->Unit(benchmark::kMicrosecond);
BENCHMARK(part_round_hash)->Unit(benchmark::kMicrosecond);
BENCHMARK(mlsag_sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(mlsag_verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(tx_build)->Unit(benchmark::kMillisecond);
BENCHMARK(tx_verify)->Unit(benchmark::kMillisecond);
BENCHMARK(batch_verify)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(batch_verify_semantics)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(batch_verify_rings)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(sodium_ed25519_verify)->Unit(benchmark::kMicrosecond);
