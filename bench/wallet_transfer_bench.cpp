// A whole transfer by the wallet engine against the loopback daemon: plan
// (input picking, rings fetched from the daemon, trial build, fee rebuilds),
// final build, sanity check and commit to the daemon, which checks the
// transaction as a node does before its pool takes it. Two owned outputs in
// rings of 16 pay one destination and change (two outputs). After each
// iteration, with the timer paused, the transaction leaves the pool and the
// wallet forgets it, so that every iteration spends the same two outputs.
// Beside it, measured in the same run on the same shape: one RingCT
// signature (genRctSimple: both CLSAGs and the Bulletproof+ proof of the two
// outputs), and that proof alone, which is a part of genRctSimple and not to
// be added to it. Each iteration counts one transaction; the counter
// "daemon_calls" is the daemon's HTTP requests per transfer.
//
// A sweep of 1,000 owned outputs (sweep_all to one address, in as many
// transactions as the weight limit asks; built, not committed): its whole
// time (input picking, rings fetched from the daemon, the shape-only trial
// and fee builds, the final builds, the sanity check) beside the final
// builds alone, each of its transactions built once from the same inputs,
// rings, destinations and fee with the rings already at hand. Each
// iteration counts one whole sweep. The two are also run in pairs, each
// pair's ratio counted.
//
// Run in the release build, pairs interleaved:
//   wallet_transfer_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                         --benchmark_report_aggregates_only=true
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "paired_figures.h"

#include "device/device.h"
#include "quillstone_basic/tx_hashing.h"
#include "rct_sigs/rct_build.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

namespace
{
  using bench_pairs::median;
  using bench_pairs::report_spread;

  using peek = tools::wallet2_test_access;
  constexpr std::size_t mixin = 15;
  const rct::RCTConfig bp_plus{3, 4};

  // The owner holds two outputs of one transfer; the transfer needs both.
  struct world
  {
    kavrel_test::send_chain& chain = kavrel_test::shared_chain();
    std::unique_ptr<tools::wallet2> wallet = kavrel_test::owner_wallet();
    kavrel_test::test_account payee;

    world()
    {
      auto& transfers = peek::cache(*wallet).m_transfers;
      for (std::size_t i = 2; i < transfers.size(); ++i)
        wallet->freeze(i);
    }
  };

  world& the_world()
  {
    static world w;
    return w;
  }

  std::size_t daemon_calls(const kavrel_test::loopback_daemon& daemon)
  {
    std::size_t n = 0;
    for (const char* target : {"/json_rpc", "/get_outs.bin", "/sendrawtransaction", "/getblocks.bin",
                               "/get_transactions", "/get_transaction_pool_hashes.bin"})
      n += daemon.calls(target);
    return n;
  }

  void BM_whole_transfer_2in_2out(benchmark::State& state)
  {
    world& w = the_world();
    const std::uint64_t amount = kavrel_test::send_chain::paid + kavrel_test::send_chain::paid / 2;
    const std::size_t calls_before = daemon_calls(*w.chain.daemon);
    for (auto _ : state)
    {
      std::vector<tools::wallet2::pending_tx> ptxs = w.wallet->create_transactions_2(
        {quillstone::tx_destination_entry(amount, w.payee.address(), false)}, mixin, 1, {}, 0, {});
      if (ptxs.size() != 1 || ptxs[0].selected_transfers.size() != 2)
        throw std::runtime_error("the transfer is not of two inputs");
      w.wallet->commit_tx(ptxs);
      state.PauseTiming();
      w.chain.daemon->remove_from_pool(quillstone::get_transaction_hash(ptxs[0].tx));
      for (std::uint64_t idx : ptxs[0].selected_transfers)
        peek::set_unspent(*w.wallet, idx);
      peek::cache(*w.wallet).m_unconfirmed_txs.clear();
      state.ResumeTiming();
    }
    state.counters["daemon_calls"] = benchmark::Counter(
      static_cast<double>(daemon_calls(*w.chain.daemon) - calls_before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_whole_transfer_2in_2out)->Unit(benchmark::kMillisecond);

  // Two inputs in rings of 16, two outputs.
  const std::vector<std::uint64_t> in_amounts = {600000000, 400000000}, out_amounts = {700000000, 290000000};

  void BM_genRctSimple_with_its_bulletproof_same_shape(benchmark::State& state)
  {
    hw::device& dev = hw::get_device("default");
    rct::ctkeyV in_sk;
    rct::ctkeyM rings;
    std::vector<unsigned int> index;
    for (std::size_t i = 0; i < in_amounts.size(); ++i)
    {
      rct::ctkeyV ring;
      rct::ctkey sk{rct::skGen(), rct::skGen()};
      for (std::size_t m = 0; m <= mixin; ++m)
        ring.push_back(m == 3 ? rct::ctkey{rct::scalarmultBase(sk.dest), rct::commit(in_amounts[i], sk.mask)}
                              : rct::ctkey{rct::pointGen(), rct::pointGen()});
      rings.push_back(ring);
      in_sk.push_back(sk);
      index.push_back(3);
    }
    for (auto _ : state)
    {
      rct::ctkeyV out_sk;
      benchmark::DoNotOptimize(rct::genRctSimple(rct::skGen(), in_sk, {rct::pointGen(), rct::pointGen()}, in_amounts,
                                                 out_amounts, 10000000, rings, {rct::skGen(), rct::skGen()}, index,
                                                 out_sk, bp_plus, dev));
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_genRctSimple_with_its_bulletproof_same_shape)->Unit(benchmark::kMillisecond);

  void BM_bulletproof_plus_alone_same_shape(benchmark::State& state)
  {
    const rct::keyV masks = {rct::skGen(), rct::skGen()};
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bulletproof_plus_PROVE(out_amounts, masks));
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_bulletproof_plus_alone_same_shape)->Unit(benchmark::kMillisecond);

  // The owner holds 1,000 unlocked coinbase outputs (ten a block) under a
  // chain long enough that each of 1,000 rings of 16 finds its unlocked
  // decoys among the outputs it asks for.
  struct sweep_world
  {
    kavrel_test::coinbase_chain chain{100, 200};
    std::unique_ptr<tools::wallet2> wallet;
    // One sweep's transactions and, for each, rings for its inputs.
    std::vector<tools::wallet2::pending_tx> ptxs;
    std::vector<std::vector<std::vector<tools::wallet2::get_outs_entry>>> rings;

    sweep_world()
    {
      if (chain.owned.size() != 1000)
        throw std::runtime_error("the owner does not hold 1,000 outputs");
      wallet = kavrel_test::wallet_for(*chain.daemon);
      kavrel_test::give_outputs(*wallet, *chain.daemon, chain.owner, chain.owned);
      // Every output, the coinbase pieces worth less than their fee too.
      peek::settings(*wallet).m_ignore_fractional_outputs = false;
      ptxs = sweep();
      std::unordered_set<crypto::public_key> cache;
      for (const tools::wallet2::pending_tx& ptx : ptxs)
      {
        rings.emplace_back();
        peek::get_outs(*wallet, rings.back(), selected(ptx), mixin, true, cache);
      }
    }

    std::vector<tools::wallet2::pending_tx> sweep()
    {
      return wallet->create_transactions_all(0, chain.payee.address(), false, 1, mixin, 1, {}, 0, {});
    }

    static std::vector<std::size_t> selected(const tools::wallet2::pending_tx& ptx)
    {
      return std::vector<std::size_t>(ptx.selected_transfers.begin(), ptx.selected_transfers.end());
    }
  };

  sweep_world& the_sweep_world()
  {
    static sweep_world w;
    return w;
  }

  void BM_sweep_all_1000_outputs(benchmark::State& state)
  {
    sweep_world& w = the_sweep_world();
    for (auto _ : state)
    {
      const std::vector<tools::wallet2::pending_tx> ptxs = w.sweep();
      if (ptxs.size() != w.ptxs.size())
        throw std::runtime_error("the sweep changed shape");
    }
    state.counters["transactions"] = static_cast<double>(w.ptxs.size());
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_sweep_all_1000_outputs)->Unit(benchmark::kMillisecond);

  void final_builds(sweep_world& w)
  {
    // As in a sweep, no key is known to be in the main subgroup at first.
    std::unordered_set<crypto::public_key> cache;
    for (std::size_t n = 0; n < w.ptxs.size(); ++n)
    {
      const tools::wallet2::pending_tx& swept = w.ptxs[n];
      std::vector<std::vector<tools::wallet2::get_outs_entry>> outs = w.rings[n];
      quillstone::transaction tx;
      tools::wallet2::pending_tx ptx;
      peek::transfer_selected_rct(*w.wallet, swept.dests, sweep_world::selected(swept), mixin, outs, cache, swept.fee,
                                  {}, tx, ptx, bp_plus, true);
      if (tx.vin.size() != swept.tx.vin.size() || tx.vout.size() != swept.tx.vout.size())
        throw std::runtime_error("the build is not of the sweep's shape");
    }
  }

  void BM_sweep_final_builds_alone(benchmark::State& state)
  {
    sweep_world& w = the_sweep_world();
    for (auto _ : state)
      final_builds(w);
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_sweep_final_builds_alone)->Unit(benchmark::kMillisecond);

  double process_cpu_ms()
  {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
  }

  struct side_time
  {
    double wall_ms, cpu_ms;
  };

  // Wall time, and the CPU time of the whole process (the loopback daemon's
  // threads included), which other programs on the machine do not inflate.
  side_time time_of(const std::function<void()>& f)
  {
    const double cpu_start = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {wall, process_cpu_ms() - cpu_start};
  }

  // The two above in pairs: each iteration makes one whole sweep and the
  // final builds alone, the first side alternating. "ratio" is sweep/builds
  // per pair in wall time, "cpu_ratio" in the process's CPU time (median and
  // range of each); sweep_ms and builds_ms are each side's wall time. The
  // iteration time is the pair's.
  void BM_sweep_pairs(benchmark::State& state)
  {
    sweep_world& w = the_sweep_world();
    std::vector<double> sweep_ms, builds_ms, ratios, cpu_ratios;
    bool sweep_first = true;
    const auto sweep = [&] {
      return time_of([&] {
        if (w.sweep().size() != w.ptxs.size())
          throw std::runtime_error("the sweep changed shape");
      });
    };
    const auto builds = [&] { return time_of([&] { final_builds(w); }); };
    for (auto _ : state)
    {
      const auto [t_sweep, t_builds] = bench_pairs::time_in_turn(sweep_first, sweep, builds);
      sweep_ms.push_back(t_sweep.wall_ms);
      builds_ms.push_back(t_builds.wall_ms);
      ratios.push_back(t_sweep.wall_ms / t_builds.wall_ms);
      cpu_ratios.push_back(t_sweep.cpu_ms / t_builds.cpu_ms);
    }
    report_spread(state, "sweep_ms", sweep_ms);
    report_spread(state, "builds_ms", builds_ms);
    report_spread(state, "ratio", ratios);
    report_spread(state, "cpu_ratio", cpu_ratios);
  }
  BENCHMARK(BM_sweep_pairs)->Iterations(9)->Unit(benchmark::kMillisecond);
}
