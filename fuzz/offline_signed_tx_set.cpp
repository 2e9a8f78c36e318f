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
#include "three_output_wallet.h"
#include "sealed_input.h"
#include "wallet/engine/wallet2.h"
#include "wallet/files/blob_headers.h"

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
      wallet = fuzz_support::three_output_wallet();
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
