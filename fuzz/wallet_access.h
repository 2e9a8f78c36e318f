// The engine's records, open to the fuzz targets that prepare a wallet's
// state and read back what an operation left, the readers of sealed sets
// past their seal, and the small wallet most of them start from.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  struct wallet2_test_access
  {
    // Types the engine keeps to itself.
    using RefreshType = wallet2::RefreshType;

    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& settings(wallet2& w) { return w.m_settings; }
    // The set readers past the seal: what follows opening it.
    static bool read_unsigned_tx_body(const wallet2& w, const std::string& plain, wallet2::unsigned_tx_set& set)
    {
      return w.read_unsigned_tx_body(plain, set);
    }
    static bool read_signed_tx_body(const wallet2& w, const std::string& plain, wallet2::signed_tx_set& set)
    {
      return w.read_signed_tx_body(plain, set);
    }
    static bool accept_signed_tx_set(wallet2& w, wallet2::signed_tx_set& set, std::vector<wallet2::pending_tx>& ptx,
                                     const std::function<bool(const wallet2::signed_tx_set&)>& accept)
    {
      return w.accept_signed_tx_set(set, ptx, accept);
    }
    static bool read_multisig_tx_body(const wallet2& w, quex::span<const std::uint8_t> body,
                                      wallet2::multisig_tx_set& set)
    {
      return w.read_multisig_tx_body(body, set);
    }
    // The engine's own steps a target drives alone: each takes the wallet first.
    // setup: daemon
    static decltype(auto) set_offline(wallet2& w, bool offline = true) { return w.set_offline(offline); }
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
    // offline
    static decltype(auto) encrypt(const wallet2& w, const char* plaintext, std::size_t len,
                                  const crypto::secret_key& skey, bool authenticated = true)
    {
      return w.encrypt(plaintext, len, skey, authenticated);
    }
    static decltype(auto) encrypt(const wallet2& w, const quex::wipeable_string& plaintext,
                                  const crypto::secret_key& skey, bool authenticated = true)
    {
      return w.encrypt(plaintext, skey, authenticated);
    }
    // offline: output export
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
    // multisig: state and signer keys
    static decltype(auto) get_multisig_signer_public_key(const wallet2& w)
    {
      return w.get_multisig_signer_public_key();
    }
  };
}

namespace fuzz_support
{
  // A wallet of fixed keys (from a seed whose first byte is `seed_byte`)
  // with one account and a small subaddress window, so that runs repeat.
  inline std::unique_ptr<tools::wallet2> seeded_wallet(quillstone::network_type nettype, std::uint8_t seed_byte)
  {
    auto wallet = std::make_unique<tools::wallet2>(nettype, 1, true);
    crypto::secret_key seed;
    std::memset(&seed, 0, sizeof(seed));
    seed.data[0] = seed_byte;
    tools::wallet2_test_access::identity(*wallet).m_account.generate(seed, true);
    wallet->set_subaddress_lookahead(2, 3);
    wallet->add_subaddress_account("Primary account");
    return wallet;
  }
}
