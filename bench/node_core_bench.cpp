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
//
// A block's addition to the main chain on the same test chain: ten
// transfers as above (coinbase outputs of heights 20 to 39), signed afresh
// per block and supplied with the block as a peer sends them, at
// difficulty 1 with the real proof-of-work hash (RandomX, light mode).
// - block_addition_supplied: handle_block_to_main_chain with the pool lock
//   held, from the parent check to the listeners; the block is popped
//   again outside the timing. Its counters s01-s11 are the means of the
//   eleven figures of the statistics record (whole ms, truncated, so the
//   small stages read 0), s12 the record's block time.
// - bare_block_verifications: the same block's 20 CLSAG verifications
//   (with the ten pre-signature hashes), one batched Bulletproof+
//   verification of its ten proofs and its proof-of-work hash, nothing
//   else; the counters give each part's mean.
// Goal: block_addition_supplied within 1.3x of bare_block_verifications.
//
// Measured (release, one core of the shared machine, 7 interleaved runs of
// 1 s each, wall time per block, medians with ranges): block addition
// 126.5 ms (109.5-156.1) against 113.1 ms (108.8-123.1) for the bare
// verifications, ratio pair by pair 1.12 (0.98-1.33); the spread is the
// proof-of-work hash's. Bare parts: CLSAGs 43.7 ms (43.0-46.8), batched
// Bulletproof+ 10.2 ms (9.9-11.2), hash 59.1 ms (54.7-65.8). Statistics
// record: target 0 / pow 61.2 / preamble 0 / timestamp 0 / prevalidation
// 12.8 / existence 0 / pool 0.1 / inputs 45.1 / spent 0 / coinbase 0 /
// store 0.2 ms, block time 119.2 ms (103.9-129.5); the rest of the wall
// time, about 5.6 ms, is the commit to disk and what follows the store.
//
//   for i in 1 2 3 4 5 6 7; do for b in block_addition_supplied bare_block_verifications; do
//     taskset -c 7 node_core_bench --benchmark_filter="^$b\$" --benchmark_min_time=1; done; done
//
// The same block of ten transfers taken from the pool, as the gate judges
// it (block_from_pool_with_and_without_notes): its transfers handed out
// without a note of the version their rules held at (as a pool hands them
// out after a restart, a pop or a switch), so their rules are judged again
// under the block's version, beside the same transfers noted at that
// version, whose rules are not. Each side: handle_block_to_main_chain with
// the pool lock held, on transfers signed afresh (outside the timing, so
// the RingCT cache has never seen them), with a proof-of-work hash that
// costs nothing (the same RandomX hash on both sides would only hide the
// difference); the block is popped again outside the timing. Counters:
// unnoted_ms, noted_ms and their ratio pair by pair (medians with the
// lowest and highest pair). Goal: ratio at most 1.4.
//
// Measured (release, core 6 of the shared 8-core machine at a load of 25
// to 29, wall time per block; 4 runs of 15 pairs, this build's runs
// alternating with a build that judges each transfer alone; median of the
// runs' medians with the lowest and highest run median): unnoted 85.2 ms
// (80.9-89.6) against noted 69.1 ms (68.3-71.0), ratio pair by pair 1.25
// (1.21-1.30). Judged one by one: unnoted 115.0 ms (112.6-121.5) against
// noted 70.4 ms (65.5-72.4), ratio 1.65 (1.61-1.71).
//
//   for i in 1 2 3 4 5; do taskset -c 6 node_core_bench --benchmark_filter='^block_from_pool'; done
//
// Alternative chains on a test chain of 740 blocks (every difficulty window
// full) with two branches from block 739, built once per process: 200
// "old" blocks on the main chain and a heavier branch of 201 blocks whose
// first 200 are stored as alternative blocks. Difficulty computed (1 per
// block), proof of work left out.
// - alt_assembly_10th / alt_assembly_200th: what judging the 10th or the
//   200th branch block costs before its proof of work: the branch
//   assembled (the chain up to the block before just extended, as while a
//   branch grows) and its next difficulty over 735 blocks.
//   alt_assembly_200th_from_store: the same with the branch read and parsed
//   from the store (another tip assembled between, outside the timing).
//   Goal: the 200th within 2x of the 10th.
// - switch_to_branch: the 201st branch block through add_new_block: judged,
//   then the switch (200 pops, 201 blocks added in full, the 200 popped
//   blocks stored as alternative blocks, listeners told); restored outside
//   the timing. pop_then_add_branch: the same change done directly,
//   pop_blocks(200) then the 201 branch blocks through the main-chain
//   addition. Goal: the switch within 1.5x of the direct change.
//
// Measured (release, one core of the shared machine, 7 interleaved runs,
// medians with ranges): assembly for the 10th block 449 us (420-646), for
// the 200th 308 us (295-438), ratio pair by pair 0.69 (0.63-0.81): the
// 10th block's window reads more main-chain blocks; from the store the
// 200th costs 502 us (480-748), 1.65x (1.50-1.71) the kept chain. Switch
// 557 ms (473-1066) wall, 365 ms (333-477) CPU, against the direct change
// 502 ms (449-621) wall, 300 ms (277-460) CPU: ratio pair by pair 1.10
// (0.99-2.37) wall, 1.13 (0.79-1.39) CPU; the wall spread is the disk's
// commits (one per block added on either side).
//
//   for i in 1 2 3 4 5 6 7; do
//     for b in alt_assembly_10th alt_assembly_200th alt_assembly_200th_from_store; do
//     taskset -c 5 node_core_bench --benchmark_filter="^$b\$" --benchmark_min_time=0.5; done; done
//   for i in 1 2 3 4 5 6 7; do for b in switch_to_branch pop_then_add_branch; do
//     taskset -c 5 node_core_bench --benchmark_filter="^$b"; done; done
#include <benchmark/benchmark.h>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "crypto/rx_slow_hash.h"
#include "log_capture.h"
#include "median.h"
#include "quillstone_core/block_pow.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "rolling_median.h"
#include "node_core_fanout.h"
#include "node_core/core.h"
#include "node_core_sync_chain.h"
#include "paired_figures.h"
#include "transfer_chain.h"
#include "blockchain/tx_verification_utils.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "tx_pool/tx_pool.h"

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

namespace
{

  // Ten transfers of 2 inputs (coinbase outputs of heights 20 to 39) and 2
  // outputs in rings of 16 on the 200-block test chain, each signed afresh
  // per block so that the RingCT cache has never seen it, and the block on
  // top that carries them.
  struct block_case
  {
    static constexpr std::size_t transfers = 10;
    transfer_chain& fixture = transfer_chain::shared();
    std::vector<kavrel_test::built_transfer> built;

    block_case()
    {
      for (std::size_t i = 0; i < transfers; ++i)
        built.push_back(fixture.transfer({fixture.coinbase_output(20 + 2 * i), fixture.coinbase_output(21 + 2 * i)}));
    }

    std::vector<transaction> fresh() const
    {
      std::vector<transaction> txs;
      for (const auto& b : built)
      {
        transaction t = b.tx;
        transfer_chain::sign_again(t, b.secrets);
        txs.push_back(transfer_chain::received(t));
      }
      return txs;
    }
  };

  block_case& shared_block_case()
  {
    shared_case();  // the RandomX cache of the chain's seed is ready
    static block_case c;
    return c;
  }

  // The statistics record's eleven figures (ms) and the block's whole time.
  const char* const stat_names[] = {"s01_target", "s02_pow", "s03_preamble", "s04_timestamp", "s05_prevalidation",
                                    "s06_existence", "s07_pool", "s08_inputs", "s09_spent", "s10_coinbase",
                                    "s11_store", "s12_block_total"};

  bool add_stats(const std::vector<std::string>& messages, std::vector<double>& sums)
  {
    for (const std::string& m : messages)
    {
      if (m.rfind("Height: ", 0) != 0)
        continue;
      const std::size_t total_at = m.find(" p/t: "), open = m.find(" ("), close = m.find(")ms");
      if (total_at == std::string::npos || open == std::string::npos || close == std::string::npos)
        return false;
      std::vector<double> figures;
      std::string part;
      for (char ch : m.substr(open + 2, close - open - 2) + "/")
      {
        if (ch != '/')
        {
          part += ch;
          continue;
        }
        figures.push_back(std::stod(part));
        part.clear();
      }
      figures.push_back(std::stod(m.substr(total_at + 6, open - total_at - 6)));
      if (figures.size() != 12)
        return false;
      for (std::size_t i = 0; i < 12; ++i)
        sums[i] += figures[i];
      return true;
    }
    return false;
  }

  // One block of the ten fresh transfers, supplied with the block as a peer
  // sends them, through the main-chain addition at difficulty 1 with the
  // real proof-of-work hash: the supplement's rules and its one batched
  // Bulletproof+ verification, per transfer the existence check, the spent
  // key images, 32 ring members from LMDB and two CLSAG verifications, the
  // hash, the reward and the store. Outside the timing: the signing, the
  // block's making, and the pop that takes the block off again (its
  // transfers taken back out of the pool).
  void block_addition_supplied(benchmark::State& state)
  {
    block_case& c = shared_block_case();
    kavrel_test::node_fixture& node = c.fixture.node();
    quillstone::Blockchain& chain = node.chain();
    chain.set_show_time_stats(true);
    std::vector<double> sums(12, 0.0);
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::vector<transaction> txs = c.fresh();
      const kavrel_test::built_block b = node.next_block(0, txs);
      quillstone::pool_supplement supplement;
      for (const transaction& t : txs)
        supplement.txs_by_txid[quillstone::get_transaction_hash(t)] = {t, quillstone::tx_to_blob(t)};
      quillstone::block_verification_context bvc{};
      bool added = false;
      {
        kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
        state.ResumeTiming();
        {
          std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
          added = chain.handle_block_to_main_chain(b.blk, b.hash, bvc, supplement);
        }
        state.PauseTiming();
        if (!added || !add_stats(log.messages(), sums))
        {
          state.SkipWithError(("the block was refused: " + log.all_text()).c_str());
          break;
        }
      }
      chain.pop_blocks(1);
      for (const transaction& t : txs)
      {
        quillstone::pool_tx_details taken;
        node.pool().take_tx(quillstone::get_transaction_hash(t), taken);
      }
      state.ResumeTiming();
    }
    chain.set_show_time_stats(false);
    for (std::size_t i = 0; i < 12; ++i)
      state.counters[stat_names[i]] = benchmark::Counter(sums[i], benchmark::Counter::kAvgIterations);
  }

  // The pair of the gate's cost described at the top.
  void block_from_pool_with_and_without_notes(benchmark::State& state)
  {
    using clock = std::chrono::steady_clock;
    block_case& c = shared_block_case();
    kavrel_test::node_fixture& node = c.fixture.node();
    quillstone::Blockchain& chain = node.chain();
    kavrel_test::recording_pool& pool = node.pool();
    const std::uint8_t version = chain.get_current_hard_fork_version();
    // The shared chain checks the real hash for the other benchmarks.
    struct restore
    {
      quillstone::Blockchain& chain;
      kavrel_test::recording_pool& pool;
      ~restore()
      {
        chain.set_pow_hash_function(nullptr);
        pool.m_note_on_take = 0;
      }
    } restored{chain, pool};
    chain.set_pow_hash_function([](const quillstone::block&, std::uint64_t) { return crypto::hash{}; });

    const auto add_from_pool = [&](std::uint8_t note) {
      const std::vector<transaction> txs = c.fresh();
      for (const transaction& t : txs)
        pool.put(t);
      pool.m_note_on_take = note;
      const kavrel_test::built_block b = node.next_block(0, txs);
      quillstone::pool_supplement none;
      quillstone::block_verification_context bvc{};
      bool added = false;
      const auto t0 = clock::now();
      {
        std::lock_guard<kavrel_test::recording_pool> pool_lock(pool);
        added = chain.handle_block_to_main_chain(b.blk, b.hash, bvc, none);
      }
      const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      if (!added || pool.size() != 0)
        throw std::runtime_error("the block was refused or left transfers in the pool");
      chain.pop_blocks(1);
      for (const transaction& t : txs)
      {
        quillstone::pool_tx_details taken;
        pool.take_tx(quillstone::get_transaction_hash(t), taken);
      }
      return ms;
    };
    bench_pairs::run_pairs(
        state, "unnoted_ms", [&] { return add_from_pool(0); }, "noted_ms", [&] { return add_from_pool(version); });
  }

  // The same block's verifications alone: per transfer its pre-signature
  // hash and two CLSAG verifications (20 in all), one batched Bulletproof+
  // verification of the ten proofs, and the block's proof-of-work hash.
  // The counters give each part's mean time (ms).
  void bare_block_verifications(benchmark::State& state)
  {
    block_case& c = shared_block_case();
    kavrel_test::node_fixture& node = c.fixture.node();
    using clock = std::chrono::steady_clock;
    double clsag_ms = 0, bp_ms = 0, pow_ms = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      std::vector<transaction> txs = c.fresh();
      const kavrel_test::built_block b = node.next_block(0, txs);
      for (std::size_t k = 0; k < txs.size(); ++k)
      {
        rct::rctSig& rv = txs[k].rct_signatures;
        rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(txs[k]));
        rv.mixRing = c.built[k].secrets.rings;
        for (std::size_t i = 0; i < txs[k].vin.size(); ++i)
          rv.p.CLSAGs[i].I = quillstone::to_rct(std::get<quillstone::txin_to_key>(txs[k].vin[i]).k_image);
      }
      state.ResumeTiming();
      const auto t0 = clock::now();
      bool ok = true;
      for (const transaction& t : txs)
      {
        const rct::rctSig& rv = t.rct_signatures;
        const rct::key message = rct::get_pre_mlsag_hash(rv);
        for (std::size_t i = 0; i < rv.p.CLSAGs.size(); ++i)
          ok = rct::verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], rv.p.pseudoOuts[i]) && ok;
      }
      const auto t1 = clock::now();
      std::vector<const rct::BulletproofPlus*> proofs;
      for (const transaction& t : txs)
        proofs.push_back(&t.rct_signatures.p.bulletproofs_plus[0]);
      ok = rct::verBulletproofPlus(proofs) && ok;
      const auto t2 = clock::now();
      benchmark::DoNotOptimize(quillstone::get_block_longhash(&c.fixture.chain(), b.blk, c.fixture.height(), nullptr));
      const auto t3 = clock::now();
      if (!ok)
      {
        state.SkipWithError("the block's transfers did not verify");
        break;
      }
      clsag_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
      bp_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
      pow_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    state.counters["clsag_ms"] = benchmark::Counter(clsag_ms, benchmark::Counter::kAvgIterations);
    state.counters["bp_plus_ms"] = benchmark::Counter(bp_ms, benchmark::Counter::kAvgIterations);
    state.counters["pow_ms"] = benchmark::Counter(pow_ms, benchmark::Counter::kAvgIterations);
  }

  // 10,000 pool records over the test chain: one transfer whose key images
  // are renumbered per record (a distinct id and key image each; nothing
  // here checks signatures), fees rising with the number so the fee order
  // is fixed. Each iteration stores them and rebuilds the pool (untimed):
  // the load parses each record whole once and keeps it, as admission
  // keeps what its caller parsed, so that parse (the Bulletproof+
  // commitments expanded: a scalar multiplication per output, measured
  // alone by parse_every_transaction) is paid when the pool learns of a
  // transaction and counted on neither side.
  // Counted: all 10,000 leaving the pool (the prune keeps its first entry):
  // take_tx hands the kept form over to the chain, a prune reads each
  // record's prefix; each frees the kept forms it removes.
  // Goal: take_tx within 2x of the prune, and its last takes as fast as
  // its first (entries found by id, not by a walk).
  //
  // Measured with take_and_prune_in_pairs (release, core 5 of the shared
  // 8-core machine at a load of 12 to 20, six runs of 15 pairs alternating
  // with the same pairs built on parsing at every take; wall time per
  // 10,000, median of the runs' medians with the lowest and highest pair):
  // take 140 ms (84-587) against the prune's 252 ms (109-523), ratio pair
  // by pair 0.58 (0.24-1.86): the goal is met. Parsing at every take, the
  // same pairs gave 1.75 s (1.14-3.44) against 142 ms (60-471), ratio 13.3
  // (4.8-23.7). The prune is slower by the kept forms it frees (about 25 ms
  // per 10,000) and by the allocator's work on the freed heap around the
  // prefix reads. parse_every_transaction 1.08 s (0.98-1.21, 3 runs at a
  // load of 9); the first 100 takes 0.96 ms (0.90-1.23), the last 100
  // 0.42 ms (0.40-0.58).
  //
  //   for i in 1 2 3; do taskset -c 5 node_core_bench \
  //     --benchmark_filter='^take_and_prune_in_pairs'; done
  // One transaction taken out of the pool as a block's addition takes it.
  bool take_one(quillstone::tx_memory_pool& pool, const crypto::hash& id)
  {
    quillstone::pool_tx_details taken;
    return pool.take_tx(id, taken);
  }

  struct pool_records
  {
    static constexpr std::size_t count = 10000;
    std::vector<std::pair<crypto::hash, quillstone::blobdata>> txs;

    pool_records()
    {
      transaction tx = shared_case().built.tx;
      for (std::uint32_t i = 0; i < count; ++i)
      {
        for (std::size_t j = 0; j < tx.vin.size(); ++j)
        {
          auto& key = std::get<quillstone::txin_to_key>(tx.vin[j]);
          std::memcpy(key.k_image.data, &i, sizeof(i));
          key.k_image.data[31] = std::uint8_t(0x50 + j);
        }
        tx.invalidate_hashes();
        txs.emplace_back(quillstone::get_transaction_hash(tx), quillstone::tx_to_blob(tx));
      }
    }

    void store(quillstone::Blockchain& chain) const
    {
      quillstone::pool_table& table = chain.get_pool_table();
      quillstone::pool_batch batch = table.open_batch();
      for (std::size_t i = 0; i < txs.size(); ++i)
      {
        quillstone::txpool_tx_meta_t meta;
        std::memset(&meta, 0, sizeof(meta));
        meta.weight = 2000;
        meta.fee = 100000 + i;
        meta.arrival_time = 1800000000;
        meta.set_relay_method(quillstone::relay_method::broadcast);
        table.add(txs[i].first, txs[i].second, meta);
      }
      if (!batch.commit())
        throw std::runtime_error("pool records not stored");
    }
  };

  const pool_records& shared_records()
  {
    static const pool_records r;
    return r;
  }

  // A fresh pool over the stored records.
  std::unique_ptr<quillstone::tx_memory_pool> fresh_pool()
  {
    quillstone::Blockchain& chain = shared_case().fixture.node().chain();
    shared_records().store(chain);
    auto pool = std::make_unique<quillstone::tx_memory_pool>(chain, [] { return std::int64_t(1800000000); });
    if (!pool->init(0, false))
      throw std::runtime_error("pool did not load");
    return pool;
  }

  std::unique_ptr<quillstone::tx_memory_pool> loaded_pool(benchmark::State& state)
  {
    state.PauseTiming();
    auto pool = fresh_pool();
    state.ResumeTiming();
    return pool;
  }

  // Every record taken, in fee order as templates take them, inside one
  // batch as a block's addition would hold them; the first and the last
  // hundred takes are timed apart to show the cost does not grow.
  void take_every_transaction(benchmark::State& state)
  {
    const auto& records = shared_records().txs;
    double first_us = 0, last_us = 0;
    for (auto _ : state)
    {
      auto pool = loaded_pool(state);
      quillstone::pool_table& table = shared_case().fixture.node().chain().get_pool_table();
      quillstone::pool_batch batch = table.open_batch();
      for (std::size_t n = 0; n < records.size(); ++n)
      {
        const auto& id = records[records.size() - 1 - n].first;
        const auto t0 = std::chrono::steady_clock::now();
        if (!take_one(*pool, id))
          throw std::runtime_error("take_tx failed");
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (n < 100)
          first_us += us;
        else if (n >= records.size() - 100)
          last_us += us;
      }
      if (!batch.commit())
        throw std::runtime_error("takes not stored");
    }
    state.counters["first100_us"] = benchmark::Counter(first_us, benchmark::Counter::kAvgIterations);
    state.counters["last100_us"] = benchmark::Counter(last_us, benchmark::Counter::kAvgIterations);
  }

  // The full parse of each record: what the pool pays once for each
  // transaction it learns of, and what every take would cost without the
  // kept form (a prune reads the prefix only).
  void parse_every_transaction(benchmark::State& state)
  {
    const auto& records = shared_records().txs;
    for (auto _ : state)
      for (const auto& r : records)
      {
        transaction tx;
        if (!quillstone::parse_and_validate_tx_from_blob(quillstone::blobdata_ref(r.second), tx))
          throw std::runtime_error("parse failed");
        benchmark::DoNotOptimize(tx);
      }
  }

  // The pair the goal is judged on, timed side by side in turn: each
  // iteration loads the records into a fresh pool twice (untimed) and
  // times every record taken in one batch, and every record but the first
  // pruned. Counters: take_ms, prune_ms and their ratio pair by pair, each
  // the median with the lowest and highest pair.
  void take_and_prune_in_pairs(benchmark::State& state)
  {
    using clock = std::chrono::steady_clock;
    const auto& records = shared_records().txs;
    quillstone::Blockchain& chain = shared_case().fixture.node().chain();
    const auto take_all = [&] {
      auto pool = fresh_pool();
      const auto t0 = clock::now();
      quillstone::pool_batch batch = chain.get_pool_table().open_batch();
      for (std::size_t n = 0; n < records.size(); ++n)
        if (!take_one(*pool, records[records.size() - 1 - n].first))
          throw std::runtime_error("take_tx failed");
      if (!batch.commit())
        throw std::runtime_error("takes not stored");
      return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    const auto prune_all = [&] {
      auto pool = fresh_pool();
      const auto t0 = clock::now();
      pool->prune(1);
      const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      if (pool->get_txpool_weight() != 2000 || !take_one(*pool, records.back().first))
        throw std::runtime_error("prune left more than the first");
      return ms;
    };
    bench_pairs::run_pairs(state, "take_ms", take_all, "prune_ms", prune_all);
  }

  // The same records pruned down to the first, in one batch of its own.
  void prune_every_transaction(benchmark::State& state)
  {
    for (auto _ : state)
    {
      auto pool = loaded_pool(state);
      pool->prune(1);
      if (pool->get_txpool_weight() != 2000)
        throw std::runtime_error("prune left more than the first");
      state.PauseTiming();
      quillstone::pool_tx_details taken;
      pool->take_tx(shared_records().txs.back().first, taken);
      state.ResumeTiming();
    }
  }
}

namespace
{
  using kavrel_test::built_block;

  crypto::hash no_pow(const quillstone::block&, std::uint64_t) { return crypto::hash{}; }

  // A main chain of 740 blocks (so that every difficulty window below is
  // the full 735 blocks), then two branches from block 739: the "old" 200
  // blocks on the main chain, and the 201 blocks of a heavier branch whose
  // first 200 are stored as alternative blocks; the 201st is offered.
  // Computed difficulty (1 per block, 120 s apart), proof of work left out;
  // built once per process.
  struct branch_case
  {
    static constexpr std::uint64_t split = 740, old_blocks = 200, branch_blocks = 201;
    kavrel_test::node_fixture node{kavrel_test::node_fixture::default_forks(), 1700000000, 0};
    std::vector<built_block> old, branch;

    branch_case()
    {
      node.chain().set_pow_hash_function(no_pow);
      node.add_blocks(split - 1);
      const built_block base = node.block(split - 1);
      for (std::uint64_t i = 0; i < old_blocks; ++i)
        old.push_back(node.add_block());
      const std::size_t median = node.chain().get_current_cumulative_block_weight_median();
      for (std::uint64_t i = 0; i < branch_blocks; ++i)
      {
        const built_block& parent = i ? branch.back() : base;
        built_block b = kavrel_test::coinbase_block(split + i, parent.hash, parent.blk.timestamp + (i ? 120 : 121),
                                                    node.version_at(split + i), median, parent.coins,
                                                    node.miner().address());
        b.cumulative_difficulty = parent.cumulative_difficulty + 1;
        branch.push_back(std::move(b));
      }
      restore();
    }

    quillstone::alt_block_data_t record(std::size_t i) const
    {
      const built_block& b = branch[i];
      return {split + i, b.weight, static_cast<std::uint64_t>(b.cumulative_difficulty),
              static_cast<std::uint64_t>(b.cumulative_difficulty >> 64), b.coins};
    }

    // Back to the starting point: the old branch on top of the main chain,
    // the first 200 branch blocks stored as alternative blocks and nothing
    // else stored, their chain assembled once (as after the arrival of the
    // last of them).
    void restore()
    {
      quillstone::Blockchain& chain = node.chain();
      quillstone::BlockchainDB& db = chain.get_db();
      if (db.top_block_hash() != old.back().hash)
      {
        if (db.height() > split)
          chain.pop_blocks(db.height() - split);
        std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
        std::lock_guard<quillstone::Blockchain> chain_lock(chain);
        db.batch_start(0, 0);
        for (const built_block& b : old)
          db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                       b.txs);
        db.batch_stop();
        chain.sync_memory_with_db();
      }
      db.batch_start(0, 0);
      for (const built_block& b : old)
        if (db.get_alt_block(b.hash, nullptr, nullptr))
          db.remove_alt_block(b.hash);
      for (std::size_t i = 0; i < branch.size(); ++i)
      {
        const bool stored = db.get_alt_block(branch[i].hash, nullptr, nullptr);
        if (i + 1 < branch.size() && !stored)
          db.add_alt_block(branch[i].hash, record(i), branch[i].blob);
        else if (i + 1 == branch.size() && stored)
          db.remove_alt_block(branch[i].hash);
      }
      db.batch_stop();
      assemble(branch.size());
      if (db.top_block_hash() != old.back().hash || db.get_alt_block_count() != branch.size() - 1)
        throw std::runtime_error("the branch fixture did not come back to its start");
    }

    // What judging branch block `n` (1-based) costs before its proof of
    // work: its branch assembled, then its difficulty.
    void assemble(std::size_t n)
    {
      quillstone::Blockchain& chain = node.chain();
      std::lock_guard<quillstone::Blockchain> lock(chain);
      quillstone::Blockchain::alt_chain_list alt;
      std::vector<std::uint64_t> timestamps;
      quillstone::block_verification_context bvc{};
      if (!chain.build_alt_chain(branch[n - 2].hash, alt, timestamps, bvc) || alt.size() != n - 1)
        throw std::runtime_error("the branch did not assemble");
      quillstone::Blockchain::block_extended_info bei;
      bei.height = split + n - 1;
      benchmark::DoNotOptimize(chain.get_next_difficulty_for_alternative_chain(alt, bei));
    }
  };

  branch_case& shared_branch_case()
  {
    static branch_case c;
    return c;
  }

  // The branch assembled for its n-th block as the block handling does it,
  // the branch up to block n - 1 just extended (the steady state while a
  // branch grows), difficulty included.
  void alt_assembly(benchmark::State& state, std::size_t n)
  {
    branch_case& c = shared_branch_case();
    c.assemble(n);
    for (auto _ : state)
      c.assemble(n);
  }
  void alt_assembly_10th(benchmark::State& state) { alt_assembly(state, 10); }
  void alt_assembly_200th(benchmark::State& state) { alt_assembly(state, 200); }

  // The same for the 200th block with its branch read and parsed from the
  // store (another branch tip assembled in between, outside the timing).
  void alt_assembly_200th_from_store(benchmark::State& state)
  {
    branch_case& c = shared_branch_case();
    for (auto _ : state)
    {
      state.PauseTiming();
      c.assemble(199);
      state.ResumeTiming();
      c.assemble(200);
    }
  }

  // The 201st branch block offered through the entry: the branch is judged
  // and the chain switches (200 blocks popped, 201 added in full, the
  // popped ones stored as alternative blocks, the listeners told).
  void switch_to_branch(benchmark::State& state)
  {
    branch_case& c = shared_branch_case();
    for (auto _ : state)
    {
      quillstone::block_verification_context bvc{};
      if (!c.node.chain().add_new_block(c.branch.back().blk, bvc) || !bvc.m_added_to_main_chain)
        throw std::runtime_error("the chain did not switch");
      state.PauseTiming();
      c.restore();
      state.ResumeTiming();
    }
  }

  // The same change done directly: 200 blocks popped, the 201 branch
  // blocks added to the main chain one by one.
  void pop_then_add_branch(benchmark::State& state)
  {
    branch_case& c = shared_branch_case();
    quillstone::Blockchain& chain = c.node.chain();
    for (auto _ : state)
    {
      chain.pop_blocks(branch_case::old_blocks);
      {
        std::lock_guard<kavrel_test::recording_pool> pool_lock(c.node.pool());
        for (const built_block& b : c.branch)
        {
          quillstone::block_verification_context bvc{};
          quillstone::pool_supplement none;
          if (!chain.handle_block_to_main_chain(b.blk, b.hash, bvc, none))
            throw std::runtime_error("a branch block was refused");
        }
      }
      state.PauseTiming();
      c.restore();
      state.ResumeTiming();
    }
  }
  // The retry roads of stored branches on a test chain of 100 blocks (fixed
  // difficulty 1, proof of work left out), built once per process:
  // - retry_with_256_waiting_notes: the retry of waiting switches the core
  //   makes at each admitted transfer and each idle run, while 256 stored
  //   branches wait (each a block tying with the top and one on it listing
  //   an id of no transaction, its switch tried once), none of them due.
  // - stored_block_offered_again: the lowest block of a stored branch of
  //   10,000 blocks (their records planted, lighter than the main chain)
  //   offered again through the entry: the heaviest stored tip above it is
  //   found among all 10,000 and the switch is not tried.
  // Goal: neither slower than in a build whose switch did not yet go below
  // a waiting block (the roads measured here do no more).
  //
  // Measured (release, one core of the shared machine, 7 runs of 0.5 s
  // each interleaved with the earlier build, medians with ranges): the
  // retry 73.2 us (71.2-81.2) against 75.4 us (69.6-98.2); the offer again
  // 553 us (535-574) against 571 us (522-668).
  //
  //   for i in 1 2 3 4 5 6 7; do
  //     for b in retry_with_256_waiting_notes stored_block_offered_again; do
  //     taskset -c 11 node_core_bench --benchmark_filter="^$b\$" --benchmark_min_time=0.5; done; done
  struct stored_branches_case
  {
    static constexpr std::size_t waiting = 256, stored = 10000;
    kavrel_test::node_fixture node;
    built_block lowest_stored;

    stored_branches_case()
    {
      quillstone::Blockchain& chain = node.chain();
      chain.set_pow_hash_function(no_pow);
      node.add_blocks(99);
      const std::size_t median = chain.get_current_cumulative_block_weight_median();
      const built_block& parent = node.block(98);
      crypto::hash made_up;
      std::memset(made_up.data, 0x5a, sizeof(made_up.data));
      for (std::size_t i = 0; i < waiting; ++i)
      {
        const built_block tie = kavrel_test::coinbase_block(99, parent.hash, parent.blk.timestamp + 121 + i,
                                                            node.version_at(99), median, parent.coins,
                                                            node.miner().address());
        built_block over = kavrel_test::coinbase_block(100, tie.hash, tie.blk.timestamp + 120, node.version_at(100),
                                                       median, tie.coins, node.miner().address());
        over.blk.tx_hashes.push_back(made_up);
        over.blk.invalidate_hashes();
        quillstone::block_verification_context tie_bvc{}, over_bvc{};
        if (!chain.add_new_block(tie.blk, tie_bvc) || chain.add_new_block(over.blk, over_bvc) ||
            !over_bvc.m_missing_txs)
          throw std::runtime_error("a branch did not wait for its transaction");
      }

      // One block, its nonce and parent changed for each height, stands
      // for every block of the long branch: the entry reads only its hash,
      // the store's view only parses it.
      quillstone::BlockchainDB& db = chain.get_db();
      built_block b = kavrel_test::coinbase_block(51, node.block(50).hash, node.block(50).blk.timestamp + 119,
                                                  node.version_at(51), median, node.block(50).coins,
                                                  node.miner().address());
      const quillstone::difficulty_type work = node.block(50).cumulative_difficulty + 1;
      db.batch_start(0, 0);
      for (std::size_t i = 0; i < stored; ++i)
      {
        if (i)
        {
          b.blk.prev_id = b.hash;
          b.blk.nonce = static_cast<std::uint32_t>(i);
          b.blk.invalidate_hashes();
          if (!quillstone::get_block_hash(b.blk, b.hash))
            throw std::runtime_error("a block's hash could not be computed");
          b.blob = quillstone::block_to_blob(b.blk);
        }
        if (i == 0)
          lowest_stored = b;
        db.add_alt_block(b.hash, {51 + i, b.weight, static_cast<std::uint64_t>(work), 0, b.coins}, b.blob);
      }
      db.batch_stop();
    }
  };

  stored_branches_case& shared_stored_branches_case()
  {
    static stored_branches_case c;
    return c;
  }

  void retry_with_256_waiting_notes(benchmark::State& state)
  {
    quillstone::Blockchain& chain = shared_stored_branches_case().node.chain();
    for (auto _ : state)
      if (chain.retry_waiting_branches())
        throw std::runtime_error("a waiting switch was made");
  }

  void stored_block_offered_again(benchmark::State& state)
  {
    stored_branches_case& c = shared_stored_branches_case();
    for (auto _ : state)
    {
      quillstone::block_verification_context bvc{};
      if (c.node.chain().add_new_block(c.lowest_stored.blk, bvc) || !bvc.m_already_exists)
        throw std::runtime_error("the stored block was not answered as known");
    }
  }


  // Incoming block batches on a test chain of 1,000 coinbase-only blocks
  // (built once per process), the proof of work left out (a constant hash
  // on the compute pool) and no store to disk asked for:
  // - batch_addition: the top 200 blocks popped outside the timing, then
  //   added again as a syncing node does, in two batches of 100: the
  //   preparation (database batch, parsing, the proof-of-work jobs, the
  //   scan table), the main-chain addition of each block, the cleanup.
  // - db_batch_addition: the same 200 blocks popped, then written by the
  //   database alone in two batches of 100 with their stored figures; the
  //   chain's memory is brought back outside the timing.
  // Goal: batch_addition within 2x of db_batch_addition.
  //
  // Measured (release, two cores of the shared machine, 5 interleaved runs
  // of 3 iterations, wall time per 200 blocks, medians with ranges):
  // batch_addition 59.8 ms (58.0-72.1), of which preparation 4.1 ms,
  // additions 48.5 ms, cleanups 6.3 ms; db_batch_addition 22.9 ms
  // (20.9-26.7); ratio pair by pair 2.76 (2.24-2.90). The goal is missed in
  // the main-chain addition itself (the long-term weight median and the
  // weight limit after every block), not in the batch's own steps.
  // Again once the long-term median grows with the chain instead of being
  // reloaded (core 4 alone, the machine slower that day; 5 interleaved
  // runs): 72.8 ms (46.6-92.5), of which preparation 4.6 ms, additions
  // 57.6 ms, cleanups 10.9 ms, against 49.8 ms (40.1-57.0): ratio 1.44
  // (1.04-1.82); the code before, the same day, 3 runs: 165 ms (164-191)
  // against 44.6 ms (40.1-60.0), ratio 4.11 (2.73-4.28).
  //
  //   for i in 1 2 3 4 5; do for b in batch_addition db_batch_addition; do
  //     taskset -c 4,5 node_core_bench --benchmark_filter="^$b"; done; done
  struct batch_case
  {
    static constexpr std::uint64_t height = 1000, readded = 200, per_batch = 100;
    kavrel_test::node_fixture node{kavrel_test::node_fixture::default_forks(), 1700000000, 1};

    batch_case()
    {
      node.chain().set_pow_hash_function(no_pow);
      node.chain().set_user_options(4, true, 0, quillstone::sync_none, true);
      node.add_blocks(height - 1);
    }

    std::vector<quillstone::block_complete_entry> entries(std::uint64_t from) const
    {
      std::vector<quillstone::block_complete_entry> out;
      for (std::uint64_t h = from; h < from + per_batch; ++h)
      {
        quillstone::block_complete_entry e{};
        e.block = node.block(h).blob;
        out.push_back(e);
      }
      return out;
    }
  };

  batch_case& shared_batch_case()
  {
    static batch_case c;
    return c;
  }

  void batch_addition(benchmark::State& state)
  {
    batch_case& c = shared_batch_case();
    quillstone::Blockchain& chain = c.node.chain();
    using clock = std::chrono::steady_clock;
    double prepare_ms = 0, add_ms = 0, cleanup_ms = 0;
    const auto ms_since = [](clock::time_point t) {
      return std::chrono::duration<double, std::milli>(clock::now() - t).count();
    };
    for (auto _ : state)
    {
      state.PauseTiming();
      chain.pop_blocks(batch_case::readded);
      state.ResumeTiming();
      for (std::uint64_t from = batch_case::height - batch_case::readded; from < batch_case::height;
           from += batch_case::per_batch)
      {
        const auto entries = c.entries(from);
        std::vector<quillstone::block> blocks;
        clock::time_point t = clock::now();
        if (!chain.prepare_handle_incoming_blocks(entries, blocks) || blocks.size() != entries.size())
          throw std::runtime_error("the batch was not prepared");
        prepare_ms += ms_since(t);
        t = clock::now();
        for (const quillstone::block& b : blocks)
        {
          quillstone::block_verification_context bvc{};
          if (!chain.add_new_block(b, bvc) || !bvc.m_added_to_main_chain)
            throw std::runtime_error("a batch block was refused");
        }
        add_ms += ms_since(t);
        t = clock::now();
        chain.cleanup_handle_incoming_blocks(false);
        cleanup_ms += ms_since(t);
      }
    }
    // Wall milliseconds per iteration of each step.
    state.counters["prepare_ms"] = prepare_ms / state.iterations();
    state.counters["add_ms"] = add_ms / state.iterations();
    state.counters["cleanup_ms"] = cleanup_ms / state.iterations();
    if (chain.get_current_blockchain_height() != batch_case::height)
      throw std::runtime_error("the chain did not come back to its top");
  }

  void db_batch_addition(benchmark::State& state)
  {
    batch_case& c = shared_batch_case();
    quillstone::Blockchain& chain = c.node.chain();
    quillstone::BlockchainDB& db = chain.get_db();
    for (auto _ : state)
    {
      state.PauseTiming();
      chain.pop_blocks(batch_case::readded);
      state.ResumeTiming();
      {
        std::lock_guard<kavrel_test::recording_pool> pool_lock(c.node.pool());
        std::lock_guard<quillstone::Blockchain> chain_lock(chain);
        for (std::uint64_t from = batch_case::height - batch_case::readded; from < batch_case::height;
             from += batch_case::per_batch)
        {
          db.batch_start(batch_case::per_batch, 0);
          for (std::uint64_t h = from; h < from + batch_case::per_batch; ++h)
          {
            const built_block& b = c.node.block(h);
            db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty,
                         b.coins, b.txs);
          }
          db.batch_stop();
        }
      }
      state.PauseTiming();
      chain.sync_memory_with_db();
      state.ResumeTiming();
    }
    if (chain.get_current_blockchain_height() != batch_case::height)
      throw std::runtime_error("the chain did not come back to its top");
  }
}

namespace
{
  // The pool over 10,000 transfers on the fan-out chain (node_core_fanout.h,
  // built once and kept in the build folder), one process per run, wall
  // time of one iteration each.
  // - admit_fanout_transfers: all 10,000 admitted into an empty pool as a
  //   peer relays them; counters: the first and the last 1,000 admissions.
  // - verify_fanout_transfers: the same transfers' rules without inputs
  //   (Bulletproof+ and balance) and their CLSAG over the ring, the rings
  //   read beforehand: what admission cannot do without.
  // Goals: admission within 1.2x of the verifications; its last 1,000
  // within 1.2x of its first 1,000.
  // - fill_and_take_until_empty: templates filled at the chain's median
  //   and their transactions taken until the pool is empty (51 templates);
  //   counters: the fills and the takes apart, the first and the last take.
  // - prune_fanout_transfers: the same 10,000 records pruned by weight
  //   (9,999 removed; the prune spares its first entry).
  // Goal: filling and taking within 2x of the prune.
  //
  // Measured (release, core 7 of the shared machine under load, 3
  // interleaved runs, medians with ranges): admission 62.6 s (59.4-71.2)
  // against 58.7 s (58.6-61.8) for the verifications, ratio pair by pair
  // 1.07 (1.01-1.15); first 1,000 admissions 6.34 s (5.88-7.72), last
  // 6.16 s (6.04-6.27), ratio 0.97 (0.81-1.03).
  // Filling and taking (core 6, a load of 12 to 20, 3 runs interleaved
  // with the same runs built on parsing at every take and template): 613 ms
  // (565-805) against the prune's 262 ms (231-299), 2.45x (2.05-3.07), the
  // goal narrowly missed; parsing, 3.85 s (3.41-4.03) against 236 ms
  // (219-248), 16.3x (14.4-17.6). The fills are 322 ms (316-410), about
  // 6 ms a template: each walks the fee-ordered list from its start and
  // reads every record's metadata from LMDB, the ones that no longer fit a
  // full block too (by perf, half a fill is those reads, a fifth the walk).
  // The takes are 291 ms (249-395), about 29 us each with one batch stored
  // per template (those 51 commits are near half the take time; the prune
  // stores one). The first take 155 us (139-1930), the last 4.3 us
  // (2.6-4.9).
  //
  //   for i in 1 2 3; do for b in admit_fanout verify_fanout; do
  //     taskset -c 7 node_core_bench --benchmark_filter="^$b"; done; done
  //   for i in 1 2 3; do for b in fill_and_take prune_fanout; do
  //     taskset -c 6 node_core_bench --benchmark_filter="^$b"; done; done
  // Why the pool refused transfer `i`.
  std::string refusal(std::size_t i, const quillstone::tx_verification_context& tvc)
  {
    return "transfer " + std::to_string(i) + " refused: fee too low " + std::to_string(tvc.m_fee_too_low) +
           ", double spend " + std::to_string(tvc.m_double_spend) + ", invalid input " +
           std::to_string(tvc.m_invalid_input) + ", too big " + std::to_string(tvc.m_too_big) + ", verification " +
           std::to_string(tvc.m_verification_failed);
  }

  // The cached fan-out chain opened once per process, with its RandomX
  // seed work finished before any timing; the transfers parsed as a node
  // receives them.
  struct fanout_case
  {
    const fanout::fixture& data = fanout::shared();
    fanout::opened_chain opened;
    std::vector<transaction> txs;
    std::uint8_t version = 0;

    fanout_case()
    {
      txs.resize(data.blobs.size());
      for (std::size_t i = 0; i < txs.size(); ++i)
        if (!quillstone::parse_and_validate_tx_from_blob(data.blobs[i], txs[i]))
          throw std::runtime_error("a cached transfer does not parse");
      quillstone::Blockchain& chain = opened.chain;
      version = chain.get_hard_fork()->get_current_version();
      const crypto::hash seed = chain.get_block_id_by_height(0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!crypto::rx_detail::main_seed_ready(seed.data) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    quillstone::Blockchain& chain() { return opened.chain; }

    // Every record of the pool table removed.
    void empty_pool_table()
    {
      std::vector<crypto::hash> ids;
      quillstone::pool_table& table = chain().get_pool_table();
      table.walk(
          [&](const crypto::hash& id, const quillstone::txpool_tx_meta_t&, const quillstone::blobdata_ref*) {
            ids.push_back(id);
            return true;
          },
          false, quillstone::relay_category::all);
      quillstone::pool_batch batch = table.open_batch();
      for (const auto& id : ids)
        table.remove(id);
      if (!batch.commit())
        throw std::runtime_error("the pool table was not emptied");
    }

    // A fresh pool holding all the transfers, admitted one by one.
    std::unique_ptr<quillstone::tx_memory_pool> admitted_pool()
    {
      auto pool = std::make_unique<quillstone::tx_memory_pool>(chain(), [] { return std::int64_t(1800000000); });
      for (const transaction& t : txs)
      {
        transaction copy = t;
        quillstone::tx_verification_context tvc{};
        if (!pool->add_tx(copy, tvc, quillstone::relay_method::broadcast, true, version, 0))
          throw std::runtime_error(refusal(&t - txs.data(), tvc));
      }
      return pool;
    }
  };

  fanout_case& shared_fanout()
  {
    static fanout_case c;
    return c;
  }

  constexpr std::size_t admission_slice = 1000;

  // All 10,000 transfers admitted into an empty pool, as a peer relays them
  // (parsed, broadcast): the rules without inputs, the fee, the key images,
  // the ring read from LMDB and its CLSAG, the pool record written. Each
  // iteration starts from an empty pool and pool table (untimed). Counters:
  // the first and the last 1,000 admissions' time.
  void admit_fanout_transfers(benchmark::State& state)
  {
    fanout_case& c = shared_fanout();
    double first_ms = 0, last_ms = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      c.empty_pool_table();
      std::vector<transaction> txs = c.txs;
      auto pool = std::make_unique<quillstone::tx_memory_pool>(c.chain(), [] { return std::int64_t(1800000000); });
      state.ResumeTiming();
      for (std::size_t i = 0; i < txs.size(); ++i)
      {
        const auto t0 = std::chrono::steady_clock::now();
        quillstone::tx_verification_context tvc{};
        if (!pool->add_tx(txs[i], tvc, quillstone::relay_method::broadcast, true, c.version, 0))
        {
          state.SkipWithError(refusal(i, tvc).c_str());
          return;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i < admission_slice)
          first_ms += ms;
        else if (i >= txs.size() - admission_slice)
          last_ms += ms;
      }
      state.PauseTiming();
      pool.reset();
      state.ResumeTiming();
    }
    state.counters["first1000_ms"] = benchmark::Counter(first_ms, benchmark::Counter::kAvgIterations);
    state.counters["last1000_ms"] = benchmark::Counter(last_ms, benchmark::Counter::kAvgIterations);
  }

  // The same 10,000 transfers' semantic checks (the rules without inputs,
  // Bulletproof+ included) and their CLSAG over the ring (the pre-signature
  // hash and the verification), the rings read from LMDB beforehand.
  void verify_fanout_transfers(benchmark::State& state)
  {
    fanout_case& c = shared_fanout();
    const quillstone::BlockchainDB& db = c.chain().get_db();
    for (auto _ : state)
    {
      state.PauseTiming();
      std::vector<transaction> txs = c.txs;
      for (transaction& t : txs)
      {
        rct::rctSig& rv = t.rct_signatures;
        rv.message = quillstone::to_rct(quillstone::get_transaction_prefix_hash(t));
        rv.mixRing.clear();
        for (const auto& in : t.vin)
        {
          const auto& key_in = std::get<quillstone::txin_to_key>(in);
          rct::ctkeyV ring;
          for (const std::uint64_t index : quillstone::relative_output_offsets_to_absolute(key_in.key_offsets))
          {
            const quillstone::output_data_t d = db.get_output_key(0, index, true);
            ring.push_back({quillstone::to_rct(d.pubkey), d.commitment});
          }
          rv.mixRing.push_back(std::move(ring));
        }
        for (std::size_t i = 0; i < t.vin.size(); ++i)
          rv.p.CLSAGs[i].I = quillstone::to_rct(std::get<quillstone::txin_to_key>(t.vin[i]).k_image);
      }
      state.ResumeTiming();
      bool ok = true;
      for (transaction& t : txs)
      {
        quillstone::tx_verification_context tvc{};
        ok = quillstone::ver_non_input_consensus(t, tvc, c.version) && ok;
        const rct::rctSig& rv = t.rct_signatures;
        const rct::key message = rct::get_pre_mlsag_hash(rv);
        for (std::size_t i = 0; i < rv.p.CLSAGs.size(); ++i)
          ok = rct::verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], rv.p.pseudoOuts[i]) && ok;
      }
      if (!ok)
      {
        state.SkipWithError("a transfer did not verify");
        return;
      }
    }
  }

  // Templates filled from a pool of the 10,000 admitted transfers (at the
  // chain's median, version 16) and their transactions taken, template
  // after template, until the pool is empty; the admission and the pool
  // table's cleaning are untimed. Counters: the first and the last take_tx,
  // the number of templates, and the fill and take times apart.
  void fill_and_take_until_empty(benchmark::State& state)
  {
    fanout_case& c = shared_fanout();
    quillstone::Blockchain& chain = c.chain();
    const std::size_t median = chain.get_current_cumulative_block_weight_median();
    const std::uint64_t coins = chain.get_db().get_block_already_generated_coins(chain.get_current_blockchain_height() - 1);
    double first_take_us = 0, last_take_us = 0, fill_ms = 0, take_ms = 0, templates = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      c.empty_pool_table();
      auto pool = c.admitted_pool();
      state.ResumeTiming();
      std::size_t taken = 0;
      while (pool->get_txpool_weight() > 0)
      {
        const auto f0 = std::chrono::steady_clock::now();
        quillstone::block b;
        std::size_t weight = 0;
        std::uint64_t fee = 0, reward = 0;
        if (!pool->fill_block_template(b, median, coins, weight, fee, reward, c.version) || b.tx_hashes.empty())
        {
          state.SkipWithError("a template took nothing from a pool that is not empty");
          return;
        }
        const auto f1 = std::chrono::steady_clock::now();
        fill_ms += std::chrono::duration<double, std::milli>(f1 - f0).count();
        ++templates;
        quillstone::pool_batch batch = chain.get_pool_table().open_batch();
        for (const crypto::hash& id : b.tx_hashes)
        {
          const auto t0 = std::chrono::steady_clock::now();
          if (!take_one(*pool, id))
          {
            state.SkipWithError("take_tx failed");
            return;
          }
          const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
          if (taken == 0)
            first_take_us += us;
          if (++taken == c.txs.size())
            last_take_us += us;
        }
        if (!batch.commit())
        {
          state.SkipWithError("the takes were not stored");
          return;
        }
        take_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f1).count();
      }
      state.PauseTiming();
      pool.reset();
      state.ResumeTiming();
    }
    state.counters["first_take_us"] = benchmark::Counter(first_take_us, benchmark::Counter::kAvgIterations);
    state.counters["last_take_us"] = benchmark::Counter(last_take_us, benchmark::Counter::kAvgIterations);
    state.counters["fill_ms"] = benchmark::Counter(fill_ms, benchmark::Counter::kAvgIterations);
    state.counters["take_ms"] = benchmark::Counter(take_ms, benchmark::Counter::kAvgIterations);
    state.counters["templates"] = benchmark::Counter(templates, benchmark::Counter::kAvgIterations);
  }

  // The same 10,000 records (real weights and fees, relayed by broadcast)
  // loaded into a fresh pool from the table (untimed), then pruned by weight
  // down to one byte in one call (the prune spares its first entry): the
  // 9,999 removals are the counted work.
  void prune_fanout_transfers(benchmark::State& state)
  {
    fanout_case& c = shared_fanout();
    quillstone::Blockchain& chain = c.chain();
    for (auto _ : state)
    {
      state.PauseTiming();
      c.empty_pool_table();
      {
        quillstone::pool_batch batch = chain.get_pool_table().open_batch();
        for (std::size_t i = 0; i < c.txs.size(); ++i)
        {
          quillstone::txpool_tx_meta_t meta;
          std::memset(&meta, 0, sizeof(meta));
          meta.weight = quillstone::get_transaction_weight(c.txs[i], c.data.blobs[i].size());
          meta.fee = c.txs[i].rct_signatures.txnFee;
          meta.arrival_time = 1800000000;
          meta.was_relayed = 1;
          meta.set_relay_method(quillstone::relay_method::broadcast);
          chain.get_pool_table().add(quillstone::get_transaction_hash(c.txs[i]), c.data.blobs[i], meta);
        }
        if (!batch.commit())
          throw std::runtime_error("pool records not stored");
      }
      auto pool = std::make_unique<quillstone::tx_memory_pool>(chain, [] { return std::int64_t(1800000000); });
      if (!pool->init(0, false) || chain.get_pool_table().count(true) != c.txs.size())
        throw std::runtime_error("pool did not load");
      state.ResumeTiming();
      pool->prune(1);
      state.PauseTiming();
      state.counters["left"] = double(chain.get_pool_table().count(true));
      pool.reset();
      state.ResumeTiming();
    }
  }
}

namespace
{
  // Incoming transfers through the node core's entry: a core started from
  // options (regression-test network, difficulty 1, offline, the fake chain
  // kept) over a copy of the fan-out chain, once per process, its RandomX
  // seed work finished before any timing. Each iteration takes 100 transfers
  // the process has not seen (so no verification cache answers), handed in
  // as a local submitter does (relay method local); the pool is emptied
  // after it, outside the timing. Wall time per iteration: the input
  // check hands its jobs to the compute pool, whose threads the main
  // thread's CPU time does not count.
  // - incoming_batched_100: one handle_incoming_txs call with the 100: the
  //   rules without inputs for all of them in one pass (their Bulletproof+
  //   proofs verified together), then each admitted.
  // - incoming_one_by_one_100: handle_incoming_tx for each of the 100, the
  //   rules run inside each admission.
  // Both do the same work: parse, size, rules without inputs, fee, key
  // images, the ring read from LMDB and its CLSAG, the pool record.
  // Goal: batched at least 1.5x faster.
  // - pool_admission_prechecked_100 / pool_admission_full_100: the pool's
  //   add_tx alone (it holds the pool lock for its whole run) for 100 parsed
  //   transfers, with the rules without inputs passed beforehand (what the
  //   batch's admissions do) and run inside (what the single entry does).
  //   Counter per_tx_ms: wall time under the pool lock per transaction
  //   (the input check's jobs on the compute pool run while it is held).
  //
  // Measured (release, core 6 of the shared 8-core machine under load
  // average 6-13, 7 interleaved runs of 5 iterations, wall time per 100
  // transfers, medians with ranges): batched 788 ms (655-970) against one
  // by one 1489 ms (1372-1892), ratio pair by pair 1.95 (1.54-2.45): the
  // goal met. Under the pool lock per transaction: 5.8 ms (5.0-7.6) with
  // the rules passed beforehand against 15.0 ms (12.7-19.3) with them run
  // inside, ratio 2.57 (2.13-3.19); the batch's own pass over the rules
  // costs about 2 ms a transfer, outside the pool lock.
  //
  //   for i in 1 2 3 4 5 6 7; do for b in incoming_batched_100 incoming_one_by_one_100; do
  //     taskset -c 6 node_core_bench --benchmark_filter="^$b/"; done; done
  //   for i in 1 2 3 4 5 6 7; do for b in pool_admission_prechecked_100 pool_admission_full_100; do
  //     taskset -c 6 node_core_bench --benchmark_filter="^$b/"; done; done
  struct incoming_case
  {
    static constexpr std::size_t per_iteration = 100;
    const fanout::fixture& data = fanout::shared();
    kavrel_test::lmdb_dir dir;
    std::unique_ptr<quillstone::core> core;
    std::size_t next = 0;

    incoming_case()
    {
      const std::filesystem::path lmdb = std::filesystem::path(dir.path()) / "fake" / "lmdb";
      std::filesystem::create_directories(lmdb);
      std::filesystem::copy_file(data.db_folder() / "data.mdb", lmdb / "data.mdb");
      core = std::make_unique<quillstone::core>(nullptr);
      namespace po = boost::program_options;
      po::options_description desc;
      quillstone::core::init_options(desc);
      const std::vector<std::string> args = {"--regtest", "--fixed-difficulty=1", "--offline", "--keep-fakechain",
                                             "--check-updates=disabled", "--data-dir=" + dir.path()};
      po::variables_map vm;
      po::store(po::command_line_parser(args).options(desc).run(), vm);
      po::notify(vm);
      if (!core->init(vm, nullptr, nullptr, false))
        throw std::runtime_error("the core did not start on the fan-out chain");
      const crypto::hash seed = core->get_block_id_by_height(0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!crypto::rx_detail::main_seed_ready(seed.data) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~incoming_case() { core->deinit(); }

    // The next 100 transfers; empty when the fixture's are used up.
    std::vector<quillstone::blobdata> take()
    {
      if (next + per_iteration > data.blobs.size())
        return {};
      std::vector<quillstone::blobdata> out(data.blobs.begin() + next, data.blobs.begin() + next + per_iteration);
      next += per_iteration;
      return out;
    }

    // Every transaction of the pool taken out again.
    void empty_pool()
    {
      std::vector<crypto::hash> ids;
      core->get_pool_transaction_hashes(ids, true);
      for (const crypto::hash& id : ids)
      {
        quillstone::pool_tx_details taken;
        core->get_pool().take_tx(id, taken);
      }
      if (core->get_pool_transactions_count(true) != 0)
        throw std::runtime_error("the pool was not emptied");
    }
  };

  incoming_case& shared_incoming()
  {
    static incoming_case c;
    return c;
  }

  void incoming_batched_100(benchmark::State& state)
  {
    incoming_case& c = shared_incoming();
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::vector<quillstone::blobdata> blobs = c.take();
      if (blobs.empty())
      {
        state.SkipWithError("the fixture's transfers are used up");
        return;
      }
      std::vector<quillstone::tx_verification_context> tvcs;
      state.ResumeTiming();
      const bool ok = c.core->handle_incoming_txs(blobs, tvcs, quillstone::relay_method::local, false,
                                                  quillstone::tx_source::local);
      state.PauseTiming();
      if (!ok || c.core->get_pool_transactions_count(true) != blobs.size())
      {
        state.SkipWithError("a transfer was refused");
        return;
      }
      c.empty_pool();
      state.ResumeTiming();
    }
  }

  void incoming_one_by_one_100(benchmark::State& state)
  {
    incoming_case& c = shared_incoming();
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::vector<quillstone::blobdata> blobs = c.take();
      if (blobs.empty())
      {
        state.SkipWithError("the fixture's transfers are used up");
        return;
      }
      state.ResumeTiming();
      bool ok = true;
      for (const quillstone::blobdata& blob : blobs)
      {
        quillstone::tx_verification_context tvc;
        ok = c.core->handle_incoming_tx(blob, tvc, quillstone::relay_method::local, false,
                                        quillstone::tx_source::local) &&
             ok;
      }
      state.PauseTiming();
      if (!ok || c.core->get_pool_transactions_count(true) != blobs.size())
      {
        state.SkipWithError("a transfer was refused");
        return;
      }
      c.empty_pool();
      state.ResumeTiming();
    }
  }

  // The pool's add_tx on 100 parsed transfers, the rules without inputs
  // passed beforehand (prechecked) or run inside.
  void pool_admission_100(benchmark::State& state, bool prechecked)
  {
    incoming_case& c = shared_incoming();
    quillstone::tx_memory_pool& pool = c.core->get_pool();
    const std::uint8_t version = c.core->get_blockchain_storage().get_hard_fork()->get_current_version();
    std::size_t admitted = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::vector<quillstone::blobdata> blobs = c.take();
      if (blobs.empty())
      {
        state.SkipWithError("the fixture's transfers are used up");
        return;
      }
      std::vector<transaction> txs(blobs.size());
      std::vector<crypto::hash> ids(blobs.size());
      for (std::size_t i = 0; i < blobs.size(); ++i)
        if (!quillstone::parse_and_validate_tx_from_blob(blobs[i], txs[i], ids[i]))
          throw std::runtime_error("a cached transfer does not parse");
      if (prechecked)
      {
        quillstone::pool_supplement batch;
        for (std::size_t i = 0; i < blobs.size(); ++i)
          batch.txs_by_txid.emplace(ids[i], std::make_pair(txs[i], blobs[i]));
        quillstone::tx_verification_context tvc{};
        if (!quillstone::ver_non_input_consensus(batch, tvc, version))
          throw std::runtime_error("the batch failed its rules");
      }
      state.ResumeTiming();
      for (std::size_t i = 0; i < blobs.size(); ++i)
      {
        quillstone::tx_verification_context tvc{};
        const std::size_t weight = quillstone::get_transaction_weight(txs[i], blobs[i].size());
        if (!pool.add_tx(txs[i], ids[i], blobs[i], weight, tvc, quillstone::relay_method::local, false, version,
                         prechecked ? version : 0))
        {
          state.SkipWithError("a transfer was refused");
          return;
        }
      }
      admitted += blobs.size();
      state.PauseTiming();
      c.empty_pool();
      state.ResumeTiming();
    }
    state.counters["per_tx_ms"] =
        benchmark::Counter(double(admitted) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

  void pool_admission_prechecked_100(benchmark::State& state) { pool_admission_100(state, true); }
  void pool_admission_full_100(benchmark::State& state) { pool_admission_100(state, false); }
}

namespace
{
  // Syncing the long chain of node_core_sync_chain.h (10,000 blocks added,
  // coinbase-only but for one transfer every 100 blocks; built once and
  // kept in the build folder), one process and one iteration per run:
  // - sync_chain_add_pop: from the genesis block, heights 1 to 10,000 added
  //   as a syncing node adds them, in 100 incoming batches of 100: the
  //   preparation (inside the compiled hash area it opens the database
  //   batch and returns), the blocks parsed, each block's transactions
  //   parsed into its supplement, the main-chain addition of each block
  //   (its id, checked against the compiled hash data, stands in for the
  //   proof of work; difficulty computed), the cleanup; then the 10,000
  //   popped in 10 steps of pop_blocks(1000) (the transfers go back to the
  //   recording pool and are taken out again outside the timing).
  // - sync_db_add_pop: the same blocks written by the database alone, in
  //   100 batches of 100 with the figures the chain stored, then popped in
  //   10 batches of 1,000; the chain's memory is brought back outside the
  //   timing.
  // Counters, microseconds per block of the addition and of the pop: wall
  // time, the calling thread's processor time (cpu), and the processor
  // time of the process's other threads meanwhile (others: the chain hands
  // each new proof-of-work seed to RandomX, whose cache, 256 MiB of
  // Argon2, is built on a thread of its own: 4 seeds while adding, up to 4
  // while popping). Pinned to one core, that thread takes turns with the
  // syncing one, so wall = cpu + others; the database does no such thing.
  // Goals: the addition within 2x of the database's, the pop within 1.5x.
  // - sync_pow_first_100: heights 1 to 100 in one batch on a chain without
  //   the compiled hash data: the preparation computes their proof of work
  //   (RandomX light mode, the genesis seed, 4 jobs on the compute pool);
  //   counters: the preparation's and the rest's time per block.
  //
  // Measured last (release, core 5 of the shared machine under a load of
  // about 4, 7 interleaved runs, medians with ranges, microseconds per
  // block; ratios pair by pair against the database's wall time):
  // addition 94.5 us (90.4-96.2) wall, 54.9 us (52.7-55.6) cpu, 39.6 us
  // (37.7-40.4) others, against the database's 24.9 us (24.3-25.9): ratio
  // 2.18 (2.12-2.25) on the syncing thread's time, 3.74 (3.66-3.90) on wall
  // time. Pop 31.3 us (30.7-32.5) wall, 15.7 us (15.3-16.2) cpu, 15.6 us
  // others, against 13.4 us (12.9-13.9): ratio 1.17 (1.12-1.23) on the
  // thread's time, 2.35 (2.25-2.47) on wall time. The write got cheaper when
  // the miner outputs' zero commitments took H's fixed-base table (81 us a
  // block before, on core 6: addition 116 us cpu, ratio 1.43 (1.29-1.49);
  // pop ratio 1.15), while the chain's own work on top of it stayed at about
  // 30 us a block: the addition now misses its 2x goal on the syncing
  // thread by that work (next difficulty, block ids, weight limit,
  // cleanups), the pop keeps its goal. The one-core wall time misses both,
  // as before, by the RandomX caches of the new seeds, which the chain
  // hands over after every block as it must for its miners.
  //
  // Measured earlier (release, core 4 of the shared machine under load, 7
  // interleaved runs, medians with ranges; ratios pair by pair):
  // addition 499 us (406-650) wall, 290 us (234-379) cpu, 203 us others,
  // against the database's 191 us (148-236): ratio 1.48 (1.08-2.27) on the
  // syncing thread's time, 2.55 (1.87-3.90) on wall time. Pop 80 us
  // (67-106) wall, 40 us (34-53) cpu, 38 us others, against 45 us (28-54):
  // ratio 0.93 (0.71-1.62) on the thread's time, 1.86 (1.42-3.23) on wall
  // time. The goals hold for the work the syncing thread does; on one core
  // the wall time misses both by the RandomX caches of the new seeds (40%
  // of the addition's wall time, half of the pop's).
  // Where the syncing thread's addition went then (perf, release): the
  // database's add_block 67%, the next difficulty 14% (half of it the
  // window re-read after the pops, as the rule wants until a batch clears
  // the reset; the rest its sort of 720 timestamps), block ids 5%, weight
  // limit 3%, cleanups 3%, the rest under 2% each.
  // Before (5 interleaved runs of the same benchmarks): addition 1216 us
  // (1113-1478) wall, 886 us (794-1139) cpu against 156 us (138-235), ratio
  // 7.8 (5.0-9.6) wall, 5.6 (3.6-7.3) cpu: the long-term weight median
  // was reloaded twice a block below 100,000 blocks, and every block's
  // request for the seed started a thread; pop 8521 us (8004-9241) against
  // 30 us (28-42), ratio 268 (204-292): each pop read back and parsed the
  // 10,080 blocks of the fork-vote window. Proof of work (after):
  // 52.8 ms (48.3-53.7) a block in the preparation, 3 runs.
  //
  //   for i in 1 2 3 4 5 6 7; do for b in sync_chain_add_pop sync_db_add_pop; do
  //     taskset -c 5 node_core_bench --benchmark_filter="^$b"; done; done
  //   taskset -c 4 node_core_bench --benchmark_filter=^sync_pow_first_100
  constexpr std::uint64_t sync_batch = 100, sync_pop_step = 1000;

  struct sync_case
  {
    const sync_chain::fixture& data = sync_chain::shared();
    sync_chain::opened_chain opened;
    std::vector<std::vector<quillstone::block_complete_entry>> batches;

    sync_case(bool compiled, std::uint64_t count) : opened(compiled)
    {
      for (std::uint64_t first = 1; first <= count; first += sync_batch)
      {
        batches.emplace_back();
        for (std::uint64_t h = first; h < first + sync_batch && h <= count; ++h)
          batches.back().push_back(data.entry(h));
      }
      const crypto::hash seed = chain().get_block_id_by_height(0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!crypto::rx_detail::main_seed_ready(seed.data) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    quillstone::Blockchain& chain() { return opened.chain; }
    // Batches whose preparation parsed them and computed their proof of
    // work (none inside the compiled hash area).
    std::size_t prepared_batches = 0;

    // The transfers the pops gave back to the pool, taken out again.
    void empty_pool()
    {
      for (std::uint64_t h = 1; h <= sync_chain::added; ++h)
        for (const crypto::hash& id : data.chain[h].blk.tx_hashes)
          if (opened.link.have_tx(id, quillstone::relay_category::all))
            take_one_from(opened.link, id);
    }

    static void take_one_from(kavrel_test::recording_pool& pool, const crypto::hash& id)
    {
      quillstone::pool_tx_details taken;
      pool.take_tx(id, taken);
    }

    // One incoming batch as a syncing node hands it over; the milliseconds
    // of its preparation.
    double add_batch(const std::vector<quillstone::block_complete_entry>& entries)
    {
      quillstone::Blockchain& c = chain();
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<quillstone::block> blocks;
      if (!c.prepare_handle_incoming_blocks(entries, blocks))
        throw std::runtime_error("a sync batch was not prepared");
      const double prepare_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!blocks.empty())
        ++prepared_batches;
      else
      {
        // Nothing was prepared inside the compiled hash area: the blocks
        // are parsed here.
        blocks.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (!quillstone::parse_and_validate_block_from_blob(entries[i].block, blocks[i]))
            throw std::runtime_error("a sync block does not parse");
      }
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        quillstone::pool_supplement supplement;
        for (const quillstone::tx_blob_entry& e : entries[i].txs)
        {
          transaction tx;
          if (!quillstone::parse_and_validate_tx_from_blob(e.blob, tx))
            throw std::runtime_error("a sync transfer does not parse");
          supplement.txs_by_txid[quillstone::get_transaction_hash(tx)] = {tx, e.blob};
        }
        quillstone::block_verification_context bvc{};
        if (!c.add_new_block(blocks[i], bvc, supplement) || !bvc.m_added_to_main_chain)
          throw std::runtime_error("a sync block was refused");
      }
      c.cleanup_handle_incoming_blocks(false);
      return prepare_ms;
    }
  };

  // Wall time and the calling thread's processor time, in microseconds,
  // since a mark: the chain starts background work of its own (the proof of
  // work's cache for each new seed) that shares the processor with it.
  struct both_clocks
  {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_us_of(CLOCK_THREAD_CPUTIME_ID);
    double process = cpu_us_of(CLOCK_PROCESS_CPUTIME_ID);

    static double cpu_us_of(clockid_t clock)
    {
      timespec t{};
      clock_gettime(clock, &t);
      return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    }
    double wall_us() const
    {
      return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpu_us() const { return cpu_us_of(CLOCK_THREAD_CPUTIME_ID) - cpu; }
    // What the other threads of the process used meanwhile.
    double others_us() const { return cpu_us_of(CLOCK_PROCESS_CPUTIME_ID) - process - cpu_us(); }
  };

  struct sync_figures
  {
    double add_wall = 0, add_cpu = 0, add_others = 0, pop_wall = 0, pop_cpu = 0, pop_others = 0;

    void add_done(const both_clocks& t)
    {
      add_wall += t.wall_us();
      add_cpu += t.cpu_us();
      add_others += t.others_us();
    }
    void pop_done(const both_clocks& t)
    {
      pop_wall += t.wall_us();
      pop_cpu += t.cpu_us();
      pop_others += t.others_us();
    }
    void report(benchmark::State& state) const
    {
      const double blocks = double(sync_chain::added) * double(state.iterations());
      state.counters["add_us_per_block"] = add_wall / blocks;
      state.counters["add_cpu_us_per_block"] = add_cpu / blocks;
      state.counters["add_others_us_per_block"] = add_others / blocks;
      state.counters["pop_us_per_block"] = pop_wall / blocks;
      state.counters["pop_cpu_us_per_block"] = pop_cpu / blocks;
      state.counters["pop_others_us_per_block"] = pop_others / blocks;
    }
  };

  double us_since(std::chrono::steady_clock::time_point t)
  {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
  }

  void sync_chain_add_pop(benchmark::State& state)
  {
    sync_case c(true, sync_chain::added);
    quillstone::Blockchain& chain = c.chain();
    sync_figures f;
    for (auto _ : state)
    {
      both_clocks t;
      for (const auto& entries : c.batches)
        c.add_batch(entries);
      f.add_done(t);
      if (chain.get_current_blockchain_height() != sync_chain::added + 1)
        throw std::runtime_error("the chain did not reach its top");
      t = both_clocks();
      for (std::uint64_t i = 0; i < sync_chain::added / sync_pop_step; ++i)
        chain.pop_blocks(sync_pop_step);
      f.pop_done(t);
      if (chain.get_current_blockchain_height() != 1)
        throw std::runtime_error("the chain did not come back to its genesis block");
      state.PauseTiming();
      c.empty_pool();
      state.ResumeTiming();
    }
    f.report(state);
    state.counters["hashed_batches"] = double(c.prepared_batches);
  }

  void sync_db_add_pop(benchmark::State& state)
  {
    sync_case c(true, 0);
    quillstone::Blockchain& chain = c.chain();
    quillstone::BlockchainDB& db = chain.get_db();
    const auto& records = c.data.chain;
    sync_figures f;
    for (auto _ : state)
    {
      {
        std::lock_guard<kavrel_test::recording_pool> pool_lock(c.opened.link);
        std::lock_guard<quillstone::Blockchain> chain_lock(chain);
        both_clocks t;
        for (std::uint64_t first = 1; first <= sync_chain::added; first += sync_batch)
        {
          db.batch_start(sync_batch, 0);
          for (std::uint64_t h = first; h < first + sync_batch; ++h)
          {
            const sync_chain::record& r = records[h];
            db.add_block(std::make_pair(r.blk, r.blob), r.weight, r.long_term_weight, r.cumulative_difficulty,
                         r.coins, r.txs);
          }
          db.batch_stop();
        }
        f.add_done(t);
        if (db.height() != sync_chain::added + 1)
          throw std::runtime_error("the database did not reach its top");
        t = both_clocks();
        for (std::uint64_t i = 0; i < sync_chain::added / sync_pop_step; ++i)
        {
          db.batch_start(sync_pop_step, 0);
          for (std::uint64_t k = 0; k < sync_pop_step; ++k)
          {
            quillstone::block b;
            std::vector<transaction> txs;
            db.pop_block(b, txs);
          }
          db.batch_stop();
        }
        f.pop_done(t);
        if (db.height() != 1)
          throw std::runtime_error("the database did not come back to its genesis block");
      }
      state.PauseTiming();
      chain.sync_memory_with_db();
      state.ResumeTiming();
    }
    f.report(state);
  }

  void sync_pow_first_100(benchmark::State& state)
  {
    sync_case c(false, sync_batch);
    quillstone::Blockchain& chain = c.chain();
    double prepare_ms = 0, all_us = 0;
    for (auto _ : state)
    {
      const auto t = std::chrono::steady_clock::now();
      prepare_ms += c.add_batch(c.batches[0]);
      all_us += us_since(t);
      state.PauseTiming();
      chain.pop_blocks(sync_batch);
      c.empty_pool();
      state.ResumeTiming();
    }
    const double blocks = double(sync_batch) * double(state.iterations());
    state.counters["prepare_us_per_block"] = prepare_ms * 1000 / blocks;
    state.counters["rest_us_per_block"] = (all_us - prepare_ms * 1000) / blocks;
  }
}

BENCHMARK(running_median);
BENCHMARK(nth_element_copy);
BENCHMARK(full_check_first)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_clsag_and_bp_plus)->Unit(benchmark::kMicrosecond);
BENCHMARK(inputs_check_first)->Unit(benchmark::kMicrosecond);
BENCHMARK(inputs_check_cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(block_addition_supplied)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_block_verifications)->Unit(benchmark::kMillisecond);
BENCHMARK(block_from_pool_with_and_without_notes)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(take_every_transaction)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(prune_every_transaction)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(parse_every_transaction)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(take_and_prune_in_pairs)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(alt_assembly_10th)->Unit(benchmark::kMicrosecond);
BENCHMARK(alt_assembly_200th)->Unit(benchmark::kMicrosecond);
BENCHMARK(alt_assembly_200th_from_store)->Unit(benchmark::kMicrosecond);
BENCHMARK(switch_to_branch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pop_then_add_branch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(retry_with_256_waiting_notes)->Unit(benchmark::kMicrosecond);
BENCHMARK(stored_block_offered_again)->Unit(benchmark::kMicrosecond);
BENCHMARK(admit_fanout_transfers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(verify_fanout_transfers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(fill_and_take_until_empty)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(prune_fanout_transfers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(batch_addition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(db_batch_addition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(incoming_batched_100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(incoming_one_by_one_100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(pool_admission_prechecked_100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(pool_admission_full_100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(sync_chain_add_pop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sync_db_add_pop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sync_pow_first_100)->Unit(benchmark::kMillisecond)->Iterations(1);
