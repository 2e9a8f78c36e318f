// Signed key images read by a view-only wallet, from the payload of a
// key-image export (offset, then 96-byte records) given here after the
// account keys: the wallet holds three outputs, so records reach the
// subgroup and signature checks.
//
// Whatever the records hold, the import either records them all or throws
// with no key image recorded, and the map never names a transfer past the
// end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "fuzz_check.h"
#include "three_output_wallet.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  // A wallet whose three transfers were rebuilt from compact records paying
  // it, as an output import makes them.
  struct owner
  {
    std::unique_ptr<tools::wallet2> wallet;
    tools::wallet2_records::wallet_cache_state fresh;

    owner()
    {
      wallet = fuzz_support::three_output_wallet();
      fresh = peek::cache(*wallet);
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static owner o;
  tools::wallet2& w = *o.wallet;
  peek::cache(w) = o.fresh;
  if (size < 4)
    return 0;
  const std::size_t offset = data[0] % 5;  // at, below and past the three transfers
  std::vector<std::pair<crypto::key_image, crypto::signature>> ski((size - 1) / 96);
  for (std::size_t n = 0; n < ski.size(); ++n)
  {
    std::memcpy(&ski[n].first, data + 1 + n * 96, 32);
    std::memcpy(&ski[n].second, data + 1 + n * 96 + 32, 64);
  }
  std::uint64_t spent = 0, unspent = 0;
  try
  {
    w.import_key_images(ski, offset, spent, unspent, false);
    check(peek::cache(w).m_key_images.size() <= peek::cache(w).m_transfers.size());
  }
  catch (const std::exception&)
  {
    check(peek::cache(w).m_key_images.empty());
  }
  for (const auto& e : peek::cache(w).m_key_images)
    check(e.second < peek::cache(w).m_transfers.size());
  return 0;
}
