// Merging what a background scan found, beside scanning the same
// transactions in the wallet directly.
//
//   background_merge: process_background_cache over a record of 10,000
//     received transactions at heights 1 to 1,000: the order check and sort,
//     the snapshot the merge keeps to put the wallet back on a failure, the
//     detach to the start height, each transaction processed again with the
//     spend key, and the chain taken over.
//   direct_processing: the same 10,000 transactions, in the same order and
//     with the same arguments, handed to process_new_transaction one by one,
//     as a wallet that had scanned them itself would have done.
// Both start from the same wallet state (its chain at the start height, no
// transfers), restored outside the timing, and end with the same 10,000
// transfers, key images and amounts. The arguments are the subaddress
// look-ahead the wallet was made with: 50 x 200 (the default, a table of
// 10,000 keys) and 1 x 1 (a table of one key), since receiving an output
// widens the window through the table. Each transaction has one input (not
// the wallet's), one output paying the wallet's main address and one paying
// someone else (wrong view tag), type Bulletproof+. The merge's snapshot
// copies the wallet's state, so on a wallet with a long history before the
// start height it costs more than here.
// An iteration is the whole 10,000; "per_record" is the time per
// transaction.
//
// Run in the release build, one core, pairs interleaved:
//   taskset -c 0 wallet_background_bench --benchmark_enable_random_interleaving=true
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/crypto.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    // A type the engine keeps to itself.
    using tx_cache_data = wallet2::tx_cache_data;

    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& settings(wallet2& w) { return w.m_settings; }
    // background
    static decltype(auto) process_background_cache(wallet2& w,
                                                   const wallet2::background_sync_data_t& background_sync_data,
                                                   const hashchain& background_synced_chain,
                                                   std::uint64_t last_block_reward)
    {
      return w.process_background_cache(background_sync_data, background_synced_chain, last_block_reward);
    }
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
  constexpr std::size_t records_count = 10000;
  constexpr std::size_t per_block = 10;
  constexpr std::uint64_t start_height = 1;
  constexpr std::uint64_t amount = 1000000;

  crypto::hash block_id(std::uint64_t height)
  {
    crypto::hash id{};
    std::memcpy(id.data, &height, sizeof(height));
    id.data[31] = 'b';
    return id;
  }

  rct::key as_key(const void* bytes)
  {
    rct::key k;
    std::memcpy(k.bytes, bytes, 32);
    return k;
  }

  // A transaction whose first output pays `address` and whose second pays
  // someone else.
  quillstone::transaction make_payment(const quillstone::account_public_address& address, std::uint64_t n)
  {
    crypto::public_key R;
    crypto::secret_key r;
    crypto::generate_keys(R, r);
    crypto::key_derivation D;
    crypto::generate_key_derivation(address.m_view_public_key, r, D);

    quillstone::transaction tx;
    tx.version = 2;
    crypto::public_key ki_point;
    crypto::secret_key unused;
    crypto::generate_keys(ki_point, unused);
    crypto::key_image ki;
    std::memcpy(&ki, &ki_point, sizeof(ki));
    tx.vin.emplace_back(quillstone::txin_to_key{0, std::vector<std::uint64_t>(16, n + 1), ki});

    rct::rctSig& rv = tx.rct_signatures;
    rv.type = rct::rct_type_bulletproof_plus;
    rv.txnFee = 30000000;
    for (std::size_t i = 0; i < 2; ++i)
    {
      crypto::public_key P;
      crypto::view_tag tag;
      crypto::derive_view_tag(D, i, tag);
      if (i == 0)
      {
        crypto::derive_public_key(D, i, address.m_spend_public_key, P);
      }
      else
      {
        crypto::secret_key p;
        crypto::generate_keys(P, p);
        tag.data ^= 1;
      }
      quillstone::tx_out out;
      quillstone::set_tx_out(0, P, true, tag, out);
      tx.vout.push_back(out);

      crypto::ec_scalar s;
      crypto::derivation_to_scalar(D, i, s);
      const rct::key amount_key = as_key(s.data);
      rct::ecdhTuple ecdh{rct::genCommitmentMask(amount_key), rct::d2h(amount)};
      const rct::key commitment = rct::commit(amount, ecdh.mask);
      rct::ecdhEncode(ecdh, amount_key, true);
      rv.ecdhInfo.push_back(ecdh);
      rv.outPk.push_back({as_key(P.data), commitment});
    }
    quillstone::add_tx_pub_key_to_extra(tx.extra, R);
    return tx;
  }

  struct fixture
  {
    std::unique_ptr<tools::wallet2> wallet;
    tools::wallet2_records::background_sync_data_t record;
    tools::hashchain synced_chain;
    // In processing order, as the merge sorts them.
    std::vector<std::pair<crypto::hash, const tools::wallet2_records::background_synced_tx_t*>> ordered;
    tools::wallet2_records::wallet_cache_state start_state;

    fixture(std::uint32_t lookahead_major, std::uint32_t lookahead_minor)
    {
      wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      crypto::secret_key seed;
      std::fill(std::begin(seed.data), std::end(seed.data), 0);
      seed.data[0] = 9;
      peek::identity(*wallet).m_account.generate(seed, true);
      wallet->set_subaddress_lookahead(lookahead_major, lookahead_minor);
      wallet->add_subaddress_account("Primary account");
      const auto& address = peek::identity(*wallet).m_account.get_keys().m_account_address;

      auto& chain = peek::cache(*wallet).m_blockchain;
      for (std::uint64_t h = 0; h < start_height; ++h)
        chain.push_back(block_id(h));
      synced_chain = chain;
      const std::uint64_t end_height = start_height + records_count / per_block;
      for (std::uint64_t h = start_height; h < end_height; ++h)
        synced_chain.push_back(block_id(h));

      const auto& settings = peek::settings(*wallet);
      record.first_refresh_done = true;
      record.start_height = start_height;
      record.wallet_refresh_from_block_height = settings.m_refresh_from_block_height;
      record.subaddress_lookahead_major = settings.m_subaddress_lookahead_major;
      record.subaddress_lookahead_minor = settings.m_subaddress_lookahead_minor;
      record.wallet_refresh_type = static_cast<std::uint32_t>(settings.m_refresh_type);
      for (std::uint64_t n = 0; n < records_count; ++n)
      {
        tools::wallet2_records::background_synced_tx_t btx;
        btx.index_in_background_sync_data = n;
        btx.tx = make_payment(address, n);
        btx.output_indices = {2 * n, 2 * n + 1};
        btx.height = start_height + n / per_block;
        btx.block_timestamp = 1600000000 + 120 * btx.height;
        // Processing takes the id as given: any distinct one serves.
        crypto::hash id{};
        std::memcpy(id.data, &n, sizeof(n));
        id.data[31] = 't';
        record.txs.emplace(id, std::move(btx));
      }
      for (const auto& entry : record.txs)
        ordered.emplace_back(entry.first, &entry.second);
      std::sort(ordered.begin(), ordered.end(), [](const auto& l, const auto& r) {
        return l.second->index_in_background_sync_data < r.second->index_in_background_sync_data;
      });
      start_state = peek::cache(*wallet);
    }

    // Both sides must have done the whole work: every record received once.
    bool received_all() const
    {
      const auto& transfers = peek::cache(*wallet).m_transfers;
      if (transfers.size() != records_count || peek::cache(*wallet).m_key_images.size() != records_count)
        return false;
      for (std::size_t i = 0; i < records_count; ++i)
        if (transfers[i].m_txid != ordered[i].first || transfers[i].amount() != amount)
          return false;
      return true;
    }
  };

  // Each made at its first use, so that a run of one look-ahead makes only
  // its own.
  fixture& shared(const benchmark::State& state)
  {
    if (state.range(0) == 50)
    {
      static fixture wide(50, 200);
      return wide;
    }
    static fixture narrow(1, 1);
    return narrow;
  }

  void report(benchmark::State& state, const fixture& f)
  {
    if (!f.received_all())
      state.SkipWithError("the wallet did not receive every record");
    state.SetItemsProcessed(state.iterations() * records_count);
    state.counters["per_record"] = benchmark::Counter(static_cast<double>(records_count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.SetLabel("items: received transactions; look-ahead " + std::to_string(state.range(0)) + " x " +
                   std::to_string(state.range(1)));
  }

  void BM_background_merge(benchmark::State& state)
  {
    fixture& f = shared(state);
    for (auto _ : state)
    {
      state.PauseTiming();
      peek::cache(*f.wallet) = f.start_state;
      state.ResumeTiming();
      peek::process_background_cache(*f.wallet, f.record, f.synced_chain, 0);
    }
    report(state, f);
  }

  void BM_direct_processing(benchmark::State& state)
  {
    fixture& f = shared(state);
    const tools::wallet2_test_access::tx_cache_data nothing_precomputed;
    for (auto _ : state)
    {
      state.PauseTiming();
      peek::cache(*f.wallet) = f.start_state;
      state.ResumeTiming();
      // The arguments the merge passes for each record.
      for (const auto& entry : f.ordered)
      {
        const auto& btx = *entry.second;
        peek::process_new_transaction(*f.wallet, entry.first, btx.tx, btx.output_indices, btx.height, 0,
                                      btx.block_timestamp, quillstone::is_coinbase(btx.tx), false,
                                      btx.double_spend_seen, nothing_precomputed, nullptr, true);
      }
    }
    report(state, f);
  }
}

BENCHMARK(BM_background_merge)->Args({50, 200})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
BENCHMARK(BM_direct_processing)->Args({50, 200})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
