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
