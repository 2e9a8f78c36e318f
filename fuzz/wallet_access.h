// The engine's records, open to the fuzz targets that prepare a wallet's
// state and read back what an operation left, and the small wallet most of
// them start from.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/crypto.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  struct wallet2_test_access
  {
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& settings(wallet2& w) { return w.m_settings; }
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
