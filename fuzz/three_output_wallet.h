// A wallet whose three transfers were rebuilt from compact records paying
// it, as an output import makes them, with their key images then forgotten
// as a view-only copy holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "crypto/crypto.h"
#include "wallet_access.h"

namespace fuzz_support
{
  inline std::unique_ptr<tools::wallet2> three_output_wallet()
  {
    using peek = tools::wallet2_test_access;
    auto wallet = seeded_wallet(quillstone::MAINNET, 7);
    const auto& address = peek::identity(*wallet).m_account.get_keys().m_account_address;
    std::vector<tools::wallet2_records::exported_transfer_details> records(3);
    for (auto& r : records)
    {
      crypto::public_key R;
      crypto::secret_key tx_key;
      crypto::generate_keys(R, tx_key);
      crypto::key_derivation derivation;
      crypto::generate_key_derivation(address.m_view_public_key, tx_key, derivation);
      crypto::derive_public_key(derivation, 0, address.m_spend_public_key, r.m_pubkey);
      r.m_tx_pubkey = R;
      r.m_amount = 1000;
      r.m_flags = tools::wallet2_records::exported_transfer_details::flag_rct;
    }
    peek::import_outputs(*wallet, std::make_tuple(std::uint64_t{0}, std::uint64_t{3}, records));
    for (auto& td : peek::cache(*wallet).m_transfers)
      td.m_key_image_known = false;
    peek::cache(*wallet).m_key_images.clear();
    return wallet;
  }
}
