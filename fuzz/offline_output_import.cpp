// Output export data read by the wallet that holds the spend key. The input
// is the body behind the two account keys, sealed here under the wallet's
// own view key, so that every byte reaches the body readers and the import.
//
// Whatever the body holds, the import either rebuilds the transfers or
// throws with the wallet as it was, and the index maps never name a
// transfer past the end.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "wallet/engine/wallet2.h"
#include "wallet_access.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  struct cold_wallet
  {
    std::unique_ptr<tools::wallet2> wallet;
    tools::wallet2_records::wallet_cache_state fresh;
    std::string header;

    cold_wallet()
    {
      wallet = fuzz_support::seeded_wallet(quillstone::MAINNET, 7);
      fresh = peek::cache(*wallet);
      const auto& address = peek::identity(*wallet).m_account.get_keys().m_account_address;
      header.assign(reinterpret_cast<const char*>(&address.m_spend_public_key), 32);
      header.append(reinterpret_cast<const char*>(&address.m_view_public_key), 32);
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static cold_wallet cold;
  tools::wallet2& w = *cold.wallet;
  peek::cache(w) = cold.fresh;

  const std::string payload = cold.header + std::string(reinterpret_cast<const char*>(data), size);
  const std::string blob =
    tools::wallet2_records::blob_header(tools::wallet2_records::blob_kind::output_export) +
    peek::encrypt(w, payload.data(), payload.size(), peek::identity(w).m_account.get_keys().m_view_secret_key, true);
  const auto before = peek::cache(w).m_transfers.size();
  try
  {
    const std::size_t n = w.import_outputs_from_str(blob);
    check(n == 0 || n == peek::cache(w).m_transfers.size());
  }
  catch (const tools::error::wallet_internal_error&)
  {
    check(peek::cache(w).m_transfers.size() == before);
  }
  const auto& c = peek::cache(w);
  for (const auto& e : c.m_key_images)
    check(e.second < c.m_transfers.size());
  for (const auto& e : c.m_pub_keys)
    check(e.second < c.m_transfers.size());
  return 0;
}
