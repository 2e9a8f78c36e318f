// Output export and import, and the import of signed key images, per record,
// each beside the cryptography a record needs measured alone on the same
// keys: for an imported output one derivation and one key image
// (generate_key_image_helper); for a signed key image one subgroup check and
// one ring-signature check. An item is one record.
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/crypto.h"
#include "quillstone_account/output_ownership.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // Forwards calls into members of the wallet. `decltype(auto)` passes each return type through
  // unchanged, and the two `auto&` accessors hand out live state: assigning through `cache()`
  // replaces the wallet's records in place.
  struct wallet2_test_access
  {
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    // offline: output export
    static decltype(auto) export_outputs(const wallet2& w, bool all = false, std::uint32_t start = 0,
                                         std::uint32_t count = 0xffffffff)
    {
      return w.export_outputs(all, start, count);
    }
    static decltype(auto) import_outputs(
      wallet2& w,
      const std::tuple<std::uint64_t, std::uint64_t, std::vector<wallet2::exported_transfer_details>>& outputs)
    {
      return w.import_outputs(outputs);
    }
    static decltype(auto)
    import_outputs(wallet2& w,
                   const std::tuple<std::uint64_t, std::uint64_t, std::vector<wallet2::transfer_details>>& outputs)
    {
      return w.import_outputs(outputs);
    }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;
  using etd = tools::wallet2_records::exported_transfer_details;
  constexpr std::size_t records_count = 10000;

  // The seed is fixed, so each call yields a wallet with the same account keys. The export
  // benchmark relies on this: records exported by its second wallet belong to the cold wallet that
  // imports them.
  std::unique_ptr<tools::wallet2> make_wallet()
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    crypto::secret_key seed;
    std::memset(&seed, 0, sizeof(seed));
    seed.data[0] = 7;
    peek::identity(*w).m_account.generate(seed, true);
    // Set before the account is added, so that its subaddresses are made with the small lookahead.
    w->set_subaddress_lookahead(1, 1);
    w->add_subaddress_account("Primary account");
    return w;
  }

  // A view-only wallet's outputs as records, and a cold wallet that has
  // imported them once (its transfers and signed key images reused).
  struct fixture
  {
    std::unique_ptr<tools::wallet2> cold = make_wallet();
    std::vector<etd> records;
    // Snapshots the benchmarks copy back into a wallet to undo an earlier run: one from before the
    // import, one from after it with the key images forgotten.
    tools::wallet2_records::wallet_cache_state empty_state, imported_state;
    // Entry n belongs to transfer n of `imported_state`; the ring-signature benchmark indexes both
    // with the same n.
    std::vector<std::pair<crypto::key_image, crypto::signature>> ski;

    fixture()
    {
      const auto& address = peek::identity(*cold).m_account.get_keys().m_account_address;
      records.resize(records_count);
      for (auto& r : records)
      {
        crypto::secret_key tx_key;
        // Each record gets its own transaction key. The sender's side of the derivation (view
        // public key, transaction secret key) equals the one the wallet computes from its view
        // secret key and `m_tx_pubkey`, so the wallet recognises `m_pubkey` as its own output at
        // index 0.
        crypto::generate_keys(r.m_tx_pubkey, tx_key);
        crypto::key_derivation derivation;
        crypto::generate_key_derivation(address.m_view_public_key, tx_key, derivation);
        crypto::derive_public_key(derivation, 0, address.m_spend_public_key, r.m_pubkey);
        r.m_amount = 1000;
        r.m_flags = etd::flag_rct;
      }
      empty_state = peek::cache(*cold);
      peek::import_outputs(*cold, std::make_tuple(std::uint64_t{0}, std::uint64_t{records_count}, records));
      // Must run before the loop below, while the wallet still counts its key images as known.
      ski = cold->export_key_images(true).second;
      for (auto& td : peek::cache(*cold).m_transfers)
        td.m_key_image_known = false;  // as the view-only copy holds them
      // The lookup by key image has to go along with the flags, or the snapshot taken next would
      // still list images its transfers call unknown.
      peek::cache(*cold).m_key_images.clear();
      imported_state = peek::cache(*cold);
    }
  };

  // Built at the first call, which each benchmark makes before its timed loop, so making the
  // records is not measured. The cold wallet is shared and keeps what the last benchmark left in
  // it.
  fixture& shared()
  {
    static fixture f;
    return f;
  }

  void BM_output_export_then_import(benchmark::State& state)
  {
    fixture& f = shared();
    auto view = make_wallet();
    peek::cache(*view) = f.imported_state;
    for (auto _ : state)
    {
      state.PauseTiming();
      // Without this reset, iterations after the first would import records the wallet already
      // holds.
      peek::cache(*f.cold) = f.empty_state;
      state.ResumeTiming();
      const auto outputs = peek::export_outputs(*view, true, 0, records_count);
      benchmark::DoNotOptimize(peek::import_outputs(*f.cold, outputs));
    }
    state.SetItemsProcessed(state.iterations() * records_count);
  }

  void BM_derivation_and_key_image_alone(benchmark::State& state)
  {
    fixture& f = shared();
    const auto& keys = peek::identity(*f.cold).m_account.get_keys();
    const auto& subaddresses = peek::cache(*f.cold).m_subaddresses;
    std::size_t i = 0;
    for (auto _ : state)
    {
      // Wraps round the records: iteration 10000 takes record 0 again.
      const etd& r = f.records[i++ % records_count];
      quillstone::keypair eph;
      crypto::key_image ki;
      benchmark::DoNotOptimize(quillstone::generate_key_image_helper(keys, subaddresses, r.m_pubkey, r.m_tx_pubkey, {},
                                                                     0, eph, ki, keys.get_device()));
    }
    state.SetItemsProcessed(state.iterations());
  }

  void BM_signed_key_image_import(benchmark::State& state)
  {
    fixture& f = shared();
    std::uint64_t spent = 0, unspent = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      // An import changes the transfers, so each iteration starts again from key images not yet
      // known.
      peek::cache(*f.cold) = f.imported_state;
      state.ResumeTiming();
      benchmark::DoNotOptimize(f.cold->import_key_images(f.ski, 0, spent, unspent, false));
    }
    state.SetItemsProcessed(state.iterations() * records_count);
  }

  void BM_subgroup_and_ring_signature_check_alone(benchmark::State& state)
  {
    fixture& f = shared();
    const auto& transfers = f.imported_state.m_transfers;
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t n = i++ % records_count;
      rct::key point;
      std::memcpy(point.bytes, &f.ski[n].first, 32);
      const crypto::public_key pkey = transfers[n].get_public_key();
      const crypto::public_key* ring[] = {&pkey};
      // The signed message is the key image itself, and the ring is the output's key alone. `&&`
      // skips the signature check if the subgroup check fails, so both costs are measured only for
      // valid entries.
      benchmark::DoNotOptimize(rct::isInMainSubgroup(point) &&
                               crypto::check_ring_signature(reinterpret_cast<const crypto::hash&>(f.ski[n].first),
                                                            f.ski[n].first, ring, 1, &f.ski[n].second));
    }
    state.SetItemsProcessed(state.iterations());
  }
}

// Interleaved: each record benchmark next to its cryptography alone.
BENCHMARK(BM_output_export_then_import)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
// One iteration here is one record, against 10000 in the batch benchmarks: 50 ms there is 5 us per
// record. Items per second compare directly.
BENCHMARK(BM_derivation_and_key_image_alone)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_signed_key_image_import)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_subgroup_and_ring_signature_check_alone)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK_MAIN();
