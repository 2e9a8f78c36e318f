// A signed transaction set read by the view-only wallet that asked for it,
// which holds three outputs. The input is the body, sealed here under the
// wallet's view key behind the magic and version, so that every byte gets
// past the seal to the body reader and, when it reads, to the key-image
// import.
//
// A refused set leaves the wallet as it was; a taken one leaves no index
// entry past the end of the transfers, and hands back what it carried.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sealed_input.h"
#include "wallet/engine/wallet2.h"
#include "wallet/files/blob_headers.h"

namespace tools
{
  // The engine's records, open to this target.
  struct wallet2_test_access
  {
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& cache(wallet2& w) { return w.m_cache; }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  // Three transfers rebuilt from records paying the account, their key
  // images then forgotten, as the view-only copy holds them.
  struct view_only
  {
    std::unique_ptr<tools::wallet2> wallet;
    tools::wallet2_records::wallet_cache_state fresh;
    std::unique_ptr<fuzz_support::sealer> sealer;

    view_only()
    {
      wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      crypto::secret_key seed;
      std::memset(&seed, 0, sizeof(seed));
      seed.data[0] = 7;
      peek::identity(*wallet).m_account.generate(seed, true);
      wallet->set_subaddress_lookahead(2, 3);
      wallet->add_subaddress_account("Primary account");
      const auto& address = peek::identity(*wallet).m_account.get_keys().m_account_address;
      std::vector<tools::wallet2::exported_transfer_details> records(3);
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
        r.m_flags = tools::wallet2::exported_transfer_details::flag_rct;
      }
      wallet->import_outputs(std::make_tuple(std::uint64_t{0}, std::uint64_t{3}, records));
      for (auto& td : peek::cache(*wallet).m_transfers)
        td.m_key_image_known = false;
      peek::cache(*wallet).m_key_images.clear();
      fresh = peek::cache(*wallet);
      sealer = std::make_unique<fuzz_support::sealer>(peek::identity(*wallet).m_account.get_keys().m_view_secret_key, 1);
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static view_only v;
  tools::wallet2& w = *v.wallet;
  peek::cache(w) = v.fresh;

  const std::string blob =
      tools::wallet2_records::blob_header(tools::wallet2_records::blob_kind::signed_tx_set) + v.sealer->seal(data, size);
  std::vector<tools::wallet2::pending_tx> ptx(1);
  std::size_t carried = 0;
  const bool taken = w.parse_tx_from_str(blob, ptx, [&](const tools::wallet2::signed_tx_set& set) {
    carried = set.ptx.size();
    return true;
  });
  const auto& c = peek::cache(w);
  if (taken)
    check(ptx.size() == carried);
  else
  {
    check(ptx.size() == 1);
    check(c.m_key_images.empty() && c.m_cold_key_images.empty());
    for (const auto& td : c.m_transfers)
      check(!td.m_key_image_known);
  }
  for (const auto& e : c.m_key_images)
    check(e.second < c.m_transfers.size());
  for (const auto& e : c.m_pub_keys)
    check(e.second < c.m_transfers.size());
  return 0;
}
