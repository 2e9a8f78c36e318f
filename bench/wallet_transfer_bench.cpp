// A whole transfer by the wallet engine against the loopback daemon: plan
// (input picking, rings fetched from the daemon, trial build, fee rebuilds),
// final build, sanity check and commit to the daemon, which checks the
// transaction as a node does before its pool takes it. Two owned outputs in
// rings of 16 pay one destination and change (two outputs). After each
// iteration, with the timer paused, the transaction leaves the pool and the
// wallet forgets it, so that every iteration spends the same two outputs.
// Beside it, measured in the same run on the same shape: one RingCT
// signature (genRctSimple: CLSAGs and the Bulletproof+ proof), and the
// Bulletproof+ proof alone. Each iteration counts one transaction; the
// counter "daemon_calls" is the daemon's HTTP requests per transfer.
//
// Run in the release build, pairs interleaved:
//   wallet_transfer_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                         --benchmark_report_aggregates_only=true
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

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
        w.wallet->set_unspent(idx);
      peek::cache(*w.wallet).m_unconfirmed_txs.clear();
      state.ResumeTiming();
    }
    state.counters["daemon_calls"] = benchmark::Counter(
      static_cast<double>(daemon_calls(*w.chain.daemon) - calls_before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_whole_transfer_2in_2out)->Unit(benchmark::kMillisecond);

  void BM_genRctSimple_plus_bulletproof_same_shape(benchmark::State& state)
  {
    // Two inputs in rings of 16, two outputs.
    hw::device& dev = hw::get_device("default");
    const std::vector<std::uint64_t> in_amounts = {600000000, 400000000}, out_amounts = {700000000, 290000000};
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
    const rct::keyV masks = {rct::skGen(), rct::skGen()};
    for (auto _ : state)
    {
      rct::ctkeyV out_sk;
      benchmark::DoNotOptimize(rct::genRctSimple(rct::skGen(), in_sk, {rct::pointGen(), rct::pointGen()}, in_amounts,
                                                 out_amounts, 10000000, rings, {rct::skGen(), rct::skGen()}, index,
                                                 out_sk, bp_plus, dev));
      benchmark::DoNotOptimize(rct::bulletproof_plus_PROVE(out_amounts, masks));
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_genRctSimple_plus_bulletproof_same_shape)->Unit(benchmark::kMillisecond);
}
