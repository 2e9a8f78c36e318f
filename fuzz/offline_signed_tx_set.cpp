// A signed transaction set read by the view-only wallet that asked for it,
// which holds three outputs. The input is the body as it stands once the
// seal is opened (the seal's key derivation is a memory-hard hash, paid once
// per input it would leave the reader a few inputs a second); when it reads,
// it goes on to the key-image import.
//
// A refused set leaves the wallet as it was; a taken one leaves no index
// entry past the end of the transfers, and hands back what it carried.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "three_output_wallet.h"
#include "wallet/engine/wallet2.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  // Three transfers rebuilt from records paying the account, their key
  // images then forgotten, as the view-only copy holds them.
  struct view_only
  {
    std::unique_ptr<tools::wallet2> wallet = fuzz_support::three_output_wallet();
    tools::wallet2_records::wallet_cache_state fresh = peek::cache(*wallet);
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static view_only v;
  tools::wallet2& w = *v.wallet;
  peek::cache(w) = v.fresh;

  const std::string body(reinterpret_cast<const char*>(data), size);
  tools::wallet2::signed_tx_set set;
  if (!peek::read_signed_tx_body(w, body, set))
    return 0;
  std::vector<tools::wallet2::pending_tx> ptx(1);
  std::size_t carried = 0;
  const bool taken = peek::accept_signed_tx_set(w, set, ptx, [&](const tools::wallet2::signed_tx_set& s) {
    carried = s.ptx.size();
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
