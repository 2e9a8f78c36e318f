// The wallet engine building one RingCT transaction (two owned outputs in
// rings of 16 given, one destination and change: two outputs, Bulletproof+
// and CLSAG; no daemon: the rings are given and the weight limit
// configured), beside its parts measured alone on the same shape:
//   genRctSimple   the RingCT signature: the Bulletproof+ proof of both
//                  outputs, hidden amounts, pseudo-outputs and both CLSAGs;
//   bulletproof+   the range proof of the two outputs alone (it is also
//                  inside genRctSimple);
//   verify         what construction does after signing before it hands
//                  the transaction on: semantic and ring-signature checks
//                  of the same RingCT signature.
// The build does genRctSimple and verify, plus key images, one-time keys,
// the extra field, writing and reading the transaction back, and the
// engine's bookkeeping (sources, change, input order, the pending record).
// Each iteration counts one transaction.
//
// Run in the release build, pairs interleaved:
//   wallet_engine_build_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                             --benchmark_report_aggregates_only=true
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/device.h"
#include "quillstone_account/account.h"
#include "quillstone_account/keypair.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_core/key_conversions.h"
#include "rct_sigs/rct_build.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& daemon(wallet2& w) { return w.m_daemon; }
    // send: one RingCT transaction
    static decltype(auto) transfer_selected_rct(wallet2& w, std::vector<quillstone::tx_destination_entry> dsts,
                                                const std::vector<std::size_t>& selected_transfers,
                                                std::size_t fake_outputs_count,
                                                std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                                std::unordered_set<crypto::public_key>& valid_public_keys_cache,
                                                std::uint64_t fee, const std::vector<std::uint8_t>& extra,
                                                quillstone::transaction& tx, wallet2::pending_tx& ptx,
                                                const rct::RCTConfig& rct_config, bool use_view_tags)
    {
      return w.transfer_selected_rct(dsts, selected_transfers, fake_outputs_count, outs, valid_public_keys_cache, fee,
                                     extra, tx, ptx, rct_config, use_view_tags);
    }
  };
}

namespace
{
  using access = tools::wallet2_test_access;
  constexpr std::size_t ring_size = 16;
  const rct::RCTConfig bp_plus{3, 4};
  const std::vector<std::uint64_t> owned_amounts = {600000000, 400000000};
  constexpr std::uint64_t paid = 700000000, fee = 10000000;
  // The payment and the change.
  const std::vector<std::uint64_t> out_amounts = {700000000, 290000000};

  hw::device& device() { return hw::get_device("default"); }

  // A wallet owning two outputs, each with a ring of 16 candidates around
  // it, and a recipient.
  struct setup
  {
    std::unique_ptr<tools::wallet2> wallet = std::make_unique<tools::wallet2>();
    quillstone::account_base recipient;
    std::vector<std::vector<tools::wallet2::get_outs_entry>> outs;
    std::vector<quillstone::tx_destination_entry> dsts;
    // What the RingCT builder needs of the same inputs.
    rct::ctkeyV in_sk;
    rct::ctkeyM rings;
    std::vector<unsigned int> index;

    setup()
    {
      quillstone::account_base& sender = access::identity(*wallet).m_account;
      sender.generate();
      recipient.generate();
      const quillstone::account_keys& keys = sender.get_keys();
      access::cache(*wallet).m_subaddresses[keys.m_account_address.m_spend_public_key] = {0, 0};
      // Configured, so that no fork rule is asked of a daemon.
      access::daemon(*wallet).m_upper_tx_weight_limit = 149400;

      std::uint64_t global_index = 5000;
      for (const std::uint64_t amount : owned_amounts)
      {
        crypto::public_key R;
        crypto::secret_key r;
        crypto::generate_keys(R, r);
        crypto::key_derivation derivation;
        crypto::generate_key_derivation(keys.m_account_address.m_view_public_key, r, derivation);
        crypto::public_key out_key;
        crypto::derive_public_key(derivation, 0, keys.m_account_address.m_spend_public_key, out_key);
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(derivation, 0, amount_key);

        tools::wallet2::transfer_details td;
        quillstone::add_tx_pub_key_to_extra(td.m_tx.edit(), R);
        td.m_tx.edit().vout.push_back({0, quillstone::txout_to_key{out_key}});
        td.m_mask = rct::genCommitmentMask(quillstone::to_rct(amount_key));
        td.m_amount = amount;
        td.m_rct = true;
        td.m_block_height = 100;
        const std::size_t real = 7;
        std::vector<tools::wallet2::get_outs_entry> ring;
        rct::ctkeyV members;
        for (std::size_t i = 0; i < ring_size; ++i)
        {
          rct::ctkey member{rct::pointGen(), rct::pointGen()};
          if (i == real)
          {
            td.m_global_output_index = global_index;
            member = {quillstone::to_rct(out_key), rct::commit(amount, td.m_mask)};
          }
          ring.emplace_back(global_index, quillstone::to_public_key(member.dest), member.mask);
          members.push_back(member);
          global_index += 3;
        }
        outs.push_back(ring);
        rings.push_back(members);
        index.push_back(real);

        quillstone::keypair eph;
        crypto::key_image ki;
        quillstone::generate_key_image_helper(keys, {{keys.m_account_address.m_spend_public_key, {0, 0}}}, out_key, R,
                                              {}, 0, eph, ki, device());
        in_sk.push_back({quillstone::to_rct(eph.sec), td.m_mask});
        access::cache(*wallet).m_transfers.push_back(td);
      }
      dsts.emplace_back(paid, recipient.get_keys().m_account_address, false);
    }
  };

  setup& world()
  {
    static setup s;
    return s;
  }

  void BM_transfer_selected_rct_2in_ring16(benchmark::State& state)
  {
    setup& s = world();
    std::unordered_set<crypto::public_key> valid_keys;
    for (auto _ : state)
    {
      auto outs = s.outs;
      quillstone::transaction tx;
      tools::wallet2::pending_tx ptx;
      tools::wallet2_test_access::transfer_selected_rct(*s.wallet, s.dsts, {0, 1}, ring_size - 1, outs, valid_keys, fee,
                                                        {}, tx, ptx, bp_plus, true);
      benchmark::DoNotOptimize(ptx);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_transfer_selected_rct_2in_ring16)->Unit(benchmark::kMillisecond);

  void BM_genRctSimple_same_shape(benchmark::State& state)
  {
    setup& s = world();
    const rct::keyV destinations = {rct::pointGen(), rct::pointGen()};
    const rct::keyV amount_keys = {rct::skGen(), rct::skGen()};
    const rct::key message = rct::skGen();
    for (auto _ : state)
    {
      rct::ctkeyV out_sk;
      benchmark::DoNotOptimize(rct::genRctSimple(message, s.in_sk, destinations, owned_amounts, out_amounts, fee,
                                                 s.rings, amount_keys, s.index, out_sk, bp_plus, device()));
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_genRctSimple_same_shape)->Unit(benchmark::kMillisecond);

  // One RingCT signature of the shape above, verified as construction
  // verifies what it built.
  const rct::rctSig& signed_rct()
  {
    static const rct::rctSig rv = [] {
      setup& s = world();
      rct::ctkeyV out_sk;
      rct::rctSig sig = rct::genRctSimple(rct::skGen(), s.in_sk, {rct::pointGen(), rct::pointGen()}, owned_amounts,
                                          out_amounts, fee, s.rings, {rct::skGen(), rct::skGen()}, s.index, out_sk,
                                          bp_plus, device());
      if (!rct::verRctSemanticsSimple(sig) || !rct::verRctNonSemanticsSimple(sig))
        throw std::runtime_error("the benchmark's RingCT signature does not verify");
      return sig;
    }();
    return rv;
  }

  void BM_verify_same_shape(benchmark::State& state)
  {
    const rct::rctSig& rv = signed_rct();
    for (auto _ : state)
    {
      const bool ok = rct::verRctSemanticsSimple(rv) && rct::verRctNonSemanticsSimple(rv);
      benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_verify_same_shape)->Unit(benchmark::kMillisecond);

  void BM_bulletproof_plus_2_outputs(benchmark::State& state)
  {
    const rct::keyV masks = {rct::skGen(), rct::skGen()};
    for (auto _ : state)
      benchmark::DoNotOptimize(rct::bulletproof_plus_PROVE(out_amounts, masks));
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_bulletproof_plus_2_outputs)->Unit(benchmark::kMillisecond);
}
