// Scanning speed of the wallet engine.
//
//   process_new_transaction/N: the whole processing of a transaction of N
//     outputs (one transaction key, view-tagged outputs, one input) that
//     pays someone else, by a wallet watching 10,000 subaddresses, with
//     nothing prepared ahead: extra parsed, derivation computed, every
//     output tested, the input looked up by key image, nothing recorded.
//   scan_limit/N: the least such a scan can do, on the same transactions
//     and keys: one key derivation (8aR) and one Keccak of a view-tag input
//     per output.
//   owned_output: what one output that pays the wallet costs on top: its
//     key image (with the one-time secret key) and the opening of its
//     hidden amount (Bulletproof+ type).
// An item is one transaction (owned_output: one output); the label gives
// the number of outputs.
//
// Run in the release build, one core, pairs interleaved:
//   taskset -c 0 wallet_scan_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                                  --benchmark_report_aggregates_only=true
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/crypto.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "rct_sigs/rct_build.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "scan_limit.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    // A type the engine keeps to itself.
    using tx_cache_data = wallet2::tx_cache_data;

    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    // scan: transactions
    static decltype(auto) process_new_transaction(
      wallet2& w, const crypto::hash& txid, const quillstone::transaction& tx,
      const std::vector<std::uint64_t>& o_indices, std::uint64_t height, std::uint8_t block_version, std::uint64_t ts,
      bool miner_tx, bool pool, bool double_spend_seen, const wallet2::tx_cache_data& tx_cache_data,
      wallet2::output_tracker_cache_t* output_tracker_cache = nullptr, bool ignore_callbacks = false)
    {
      return w.process_new_transaction(txid, tx, o_indices, height, block_version, ts, miner_tx, pool,
                                       double_spend_seen, tx_cache_data, output_tracker_cache, ignore_callbacks);
    }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;

  struct fixture
  {
    std::unique_ptr<tools::wallet2> wallet;
    std::vector<quillstone::transaction> two, sixteen;
    std::vector<crypto::hash> two_ids, sixteen_ids;

    fixture()
    {
      wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      peek::account(*wallet).generate();
      wallet->add_subaddress_account("Primary account");  // 50 x 200 under the default look-ahead
      make(2, two, two_ids);
      make(16, sixteen, sixteen_ids);
    }

    // Transactions of another wallet whose view tags are all wrong for ours.
    void make(std::size_t outputs, std::vector<quillstone::transaction>& txs, std::vector<crypto::hash>& ids)
    {
      const crypto::secret_key& view = peek::account(*wallet).get_keys().m_view_secret_key;
      for (std::size_t t = 0; t < 64; ++t)
      {
        crypto::public_key R;
        crypto::secret_key r;
        crypto::generate_keys(R, r);
        crypto::key_derivation D;
        crypto::generate_key_derivation(R, view, D);
        quillstone::transaction tx;
        tx.version = 2;
        crypto::public_key ki_point;
        crypto::secret_key unused;
        crypto::generate_keys(ki_point, unused);
        crypto::key_image ki;
        std::memcpy(&ki, &ki_point, sizeof(ki));
        tx.vin.emplace_back(quillstone::txin_to_key{0, std::vector<std::uint64_t>(16, 7), ki});
        for (std::size_t i = 0; i < outputs; ++i)
        {
          crypto::public_key P;
          crypto::secret_key p;
          crypto::generate_keys(P, p);
          crypto::view_tag tag;
          crypto::derive_view_tag(D, i, tag);
          tag.data ^= 1;
          quillstone::tx_out out;
          quillstone::set_tx_out(0, P, true, tag, out);
          tx.vout.push_back(out);
        }
        quillstone::add_tx_pub_key_to_extra(tx.extra, R);
        tx.rct_signatures.type = rct::rct_type_bulletproof_plus;
        tx.rct_signatures.txnFee = 30000000;
        // Processing takes the id as given: any distinct one serves.
        crypto::hash id{};
        std::memcpy(id.data, &t, sizeof(t));
        id.data[31] = static_cast<char>(outputs);
        ids.push_back(id);
        txs.push_back(std::move(tx));
      }
    }

    const std::vector<quillstone::transaction>& txs(std::size_t outputs) const { return outputs == 2 ? two : sixteen; }
    const std::vector<crypto::hash>& ids(std::size_t outputs) const { return outputs == 2 ? two_ids : sixteen_ids; }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  void label(benchmark::State& state, std::size_t outputs)
  {
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: transactions of " + std::to_string(outputs) + " outputs");
  }

  void BM_process_new_transaction(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::size_t outputs = static_cast<std::size_t>(state.range(0));
    const auto& txs = f.txs(outputs);
    const auto& ids = f.ids(outputs);
    const tools::wallet2_test_access::tx_cache_data nothing_prepared;
    const std::vector<std::uint64_t> o_indices(outputs, 1000);
    std::size_t t = 0;
    for (auto _ : state)
    {
      const std::size_t n = t++ % txs.size();
      peek::process_new_transaction(*f.wallet, ids[n], txs[n], o_indices, 100, 16, 1600000000, false, false, false,
                                    nothing_prepared);
    }
    label(state, outputs);
  }
  BENCHMARK(BM_process_new_transaction)->Arg(2)->Arg(16);

  void BM_scan_limit(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::size_t outputs = static_cast<std::size_t>(state.range(0));
    const auto& txs = f.txs(outputs);
    const crypto::secret_key& view = peek::account(*f.wallet).get_keys().m_view_secret_key;
    std::size_t t = 0;
    for (auto _ : state)
    {
      const quillstone::transaction& tx = txs[t++ % txs.size()];
      scan_limit_of(quillstone::get_tx_pub_key_from_extra(tx), view, outputs);
    }
    label(state, outputs);
  }
  BENCHMARK(BM_scan_limit)->Arg(2)->Arg(16);

  void BM_owned_output(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const quillstone::account_keys& keys = peek::account(*f.wallet).get_keys();
    hw::device& dev = keys.get_device();
    // An output paying the wallet's main address, with its RingCT data.
    crypto::public_key R;
    crypto::secret_key r;
    crypto::generate_keys(R, r);
    crypto::key_derivation D;
    crypto::generate_key_derivation(R, keys.m_view_secret_key, D);
    crypto::public_key P;
    crypto::derive_public_key(D, 0, keys.m_account_address.m_spend_public_key, P);
    crypto::ec_scalar s;
    crypto::derivation_to_scalar(D, 0, s);
    rct::key amount_key;
    std::memcpy(amount_key.bytes, s.data, 32);
    rct::ctkey in_sk, in_pk;
    in_sk.dest = rct::skGen();
    in_sk.mask = rct::skGen();
    in_pk.dest = rct::scalarmultBase(in_sk.dest);
    in_pk.mask = rct::commit(1000, in_sk.mask);
    rct::key destination;
    std::memcpy(destination.bytes, P.data, 32);
    const rct::rctSig rv = rct::genRctSimple(rct::skGen(), {in_sk}, {in_pk}, {destination}, {1000}, {990},
                                             {amount_key}, 10, 1, {3, 4}, dev);
    for (auto _ : state)
    {
      quillstone::keypair in_ephemeral;
      crypto::key_image ki;
      benchmark::DoNotOptimize(
        quillstone::generate_key_image_helper_precomp(keys, P, D, 0, {0, 0}, in_ephemeral, ki, dev));
      rct::key mask;
      benchmark::DoNotOptimize(tools::decodeRct(rv, D, 0, mask, dev));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: owned outputs");
  }
  BENCHMARK(BM_owned_output);
}
