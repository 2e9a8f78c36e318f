// A co-signer's sign_multisig_tx of a two-input multisig set built by the
// engine against the loopback daemon (rings of 16, one destination and
// change), beside the partial CLSAG signing of the same attempts alone
// (next_partial_sign of a builder already set up for the set, with nonces
// and key given). The signing adds to that: the set's checks, the builder's
// reconstruction of the transaction from the construction data, finding
// each of its nonces by L = kG among the output's stored ones, and dropping
// them. With the timer paused, each iteration starts from a fresh copy of
// the set and the signer's nonces as the info exchange left them.
//
// Shapes 2-of-3, 3-of-5 and 5-of-10, the second signer signing; the creator
// prepares C(N - 1, N - M) attempts. Counters: "set_bytes", the saved set
// blob; "attempts", the attempts the signer takes part in. Each iteration
// counts one signing of the whole set.
//
// Run in the release build, pairs interleaved:
//   wallet_multisig_sign_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                              --benchmark_report_aggregates_only=true
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/device.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_multisig_chain.h"
#include "wallet2_multisig_test_support.h"
#include "wallet2_test_access.h"

namespace
{
  using peek = tools::wallet2_test_access;
  constexpr std::size_t mixin = 15;
  constexpr std::uint64_t paid = kavrel_test::multisig_chain::paid;

  // An M-of-N group holding two paid outputs, infos exchanged; the set the
  // first signer makes spending both, as the second signer reads it.
  struct shape_world
  {
    kavrel_test::wallets group;
    tools::wallet2::multisig_tx_set set;
    std::size_t set_bytes = 0;
    std::vector<std::pair<std::size_t, std::vector<rct::key>>> signer_nonces;

    shape_world(std::uint32_t m, std::size_t n)
    {
      kavrel_test::multisig_chain& c = kavrel_test::shared_multisig_chain();
      const std::uint64_t from = c.daemon->height();
      for (std::size_t i = 0; i < n; ++i)
      {
        group.push_back(kavrel_test::multisig_chain_wallet(from));
        peek::identity(*group.back()).m_account.generate();
      }
      kavrel_test::round_messages messages = kavrel_test::make_all(group, m);
      for (std::size_t round = 0; round < n + 1 - m; ++round)
        messages = kavrel_test::exchange_all(group, messages);

      c.pay(peek::get_subaddress(*group[0], {0, 0}), 2);
      for (auto& w : group)
      {
        kavrel_test::scan_old_blocks(*w);
        w->refresh(true);
      }
      std::vector<std::string> blobs;
      for (auto& w : group)
        blobs.push_back(w->export_multisig());
      for (std::size_t i = 0; i < n; ++i)
        group[i]->import_multisig(kavrel_test::others(blobs, i));

      std::vector<tools::wallet2::pending_tx> ptxs = group[0]->create_transactions_2(
        {quillstone::tx_destination_entry(paid + paid / 2, c.miner.address(), false)}, mixin, 1, {}, 0, {});
      if (ptxs.size() != 1 || ptxs[0].tx.vin.size() != 2)
        throw std::runtime_error("the set is not of one two-input transaction");
      const std::string blob = group[0]->save_multisig_tx(ptxs);
      set_bytes = blob.size();
      if (!group[1]->parse_multisig_tx_from_str(blob, set))
        throw std::runtime_error("the signer cannot read the set");
      for (std::uint64_t idx : set.m_ptx[0].construction_data.selected_transfers)
        signer_nonces.emplace_back(idx, peek::cache(*group[1]).m_transfers[idx].m_multisig_k);
    }

    void restore_nonces()
    {
      for (const auto& [idx, nonces] : signer_nonces)
        peek::cache(*group[1]).m_transfers[idx].m_multisig_k = nonces;
    }
  };

  shape_world& world_of(std::uint32_t m, std::size_t n)
  {
    // The worlds' wallets use the key device registry and the chain's
    // daemon until their destructors have run. Both are released at exit in
    // the reverse order of their making: made before the map, they outlive
    // it (made by its first world, after it, the registry went first and
    // the wallets' destructors used a freed device).
    hw::get_device("default");
    kavrel_test::shared_multisig_chain();
    static std::map<std::pair<std::uint32_t, std::size_t>, std::unique_ptr<shape_world>> worlds;
    auto& w = worlds[{m, n}];
    if (!w)
      w = std::make_unique<shape_world>(m, n);
    return *w;
  }

  std::size_t signer_attempts(shape_world& w)
  {
    const crypto::public_key signer = peek::get_multisig_signer_public_key(*w.group[1]);
    std::size_t attempts = 0;
    for (const auto& sig : w.set.m_ptx[0].multisig_sigs)
      attempts += sig.ignore.count(signer) == 0;
    return attempts;
  }

  void BM_sign_multisig_tx_two_inputs(benchmark::State& state)
  {
    shape_world& w = world_of(static_cast<std::uint32_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<crypto::hash> txids;
    for (auto _ : state)
    {
      state.PauseTiming();
      tools::wallet2::multisig_tx_set copy = w.set;
      w.restore_nonces();
      state.ResumeTiming();
      w.group[1]->sign_multisig_tx(copy, txids);
    }
    state.counters["set_bytes"] = static_cast<double>(w.set_bytes);
    state.counters["attempts"] = static_cast<double>(signer_attempts(w));
    state.SetItemsProcessed(state.iterations());
  }

  void BM_partial_clsag_alone_same_attempts(benchmark::State& state)
  {
    shape_world& w = world_of(static_cast<std::uint32_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const crypto::public_key signer = peek::get_multisig_signer_public_key(*w.group[1]);
    const quillstone::account_keys& keys = peek::identity(*w.group[1]).m_account.get_keys();
    const rct::key skey = rct::skGen();
    for (auto _ : state)
    {
      // A builder refuses nonces it has seen: each iteration sets up its
      // own, with fresh nonces for every attempt, outside the timing.
      state.PauseTiming();
      tools::wallet2::pending_tx ptx = w.set.m_ptx[0];
      auto& cd = ptx.construction_data;
      multisig::signing::tx_builder_ringct_t builder;
      if (!builder.init(keys, cd.extra, cd.subaddr_account, cd.subaddr_indices, cd.sources, cd.splitted_dsts,
                        cd.change_dts, cd.rct_config, cd.use_rct, true, ptx.tx_key, ptx.additional_tx_keys,
                        ptx.multisig_tx_key_entropy, ptx.tx))
        throw std::runtime_error("the builder does not take the set");
      std::vector<rct::keyM> nonces;
      for (std::size_t a = 0; a < ptx.multisig_sigs.size(); ++a)
      {
        nonces.emplace_back();
        for (std::size_t i = 0; i < ptx.tx.vin.size(); ++i)
          nonces.back().push_back({rct::skGen(), rct::skGen()});
      }
      state.ResumeTiming();
      for (std::size_t a = 0; a < ptx.multisig_sigs.size(); ++a)
      {
        auto& sig = ptx.multisig_sigs[a];
        if (sig.ignore.count(signer) == 0 &&
            !builder.next_partial_sign(sig.total_alpha_G, sig.total_alpha_H, nonces[a], skey, sig.c_0, sig.s))
          throw std::runtime_error("partial signing failed");
      }
    }
    state.counters["attempts"] = static_cast<double>(signer_attempts(w));
    state.SetItemsProcessed(state.iterations());
  }

  void shapes(benchmark::internal::Benchmark* b)
  {
    b->Args({2, 3})->Args({3, 5})->Args({5, 10})->ArgNames({"m", "n"})->Unit(benchmark::kMillisecond);
  }
  BENCHMARK(BM_sign_multisig_tx_two_inputs)->Apply(shapes);
  BENCHMARK(BM_partial_clsag_alone_same_attempts)->Apply(shapes);
}
