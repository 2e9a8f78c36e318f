// An unsigned transaction set read by the wallet that signs it. The input is
// the body, sealed under the wallet's own view key behind the magic and
// version, so that every byte gets past the seal to the body reader.
//
// A set the wallet takes writes and reads back to the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "sealed_input.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "wallet/engine/wallet2.h"
#include "wallet/files/blob_headers.h"
#include "wallet/files/tx_set_format.h"
#include "wallet_access.h"

namespace
{
  using fuzz_support::check;
  using namespace tools::wallet2_records;
  using serialization::binary_archive;

  struct signer
  {
    std::unique_ptr<tools::wallet2> wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    std::unique_ptr<fuzz_support::sealer> sealer;

    signer()
    {
      crypto::secret_key seed;
      std::memset(&seed, 0, sizeof(seed));
      seed.data[0] = 7;
      auto& account = tools::wallet2_test_access::identity(*wallet).m_account;
      account.generate(seed, true);
      sealer = std::make_unique<fuzz_support::sealer>(account.get_keys().m_view_secret_key, 1);
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const signer s;
  const std::string blob = blob_header(blob_kind::unsigned_tx_set) + s.sealer->seal(data, size);
  tools::wallet2::unsigned_tx_set set;
  if (!s.wallet->parse_unsigned_tx_from_str(blob, set))
    return 0;
  std::string once;
  check(serialization::write_to_blob(once, [&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, set); }));
  unsigned_tx_set again;
  check(serialization::read_whole_blob(quex::strspan(once),
                                       [&](binary_archive<false>& ar) { return parse_unsigned_tx_set(ar, again); }));
  std::string twice;
  check(serialization::write_to_blob(twice, [&](binary_archive<true>& ar) { return serialize_unsigned_tx_set(ar, again); }));
  check(once == twice);
  return 0;
}
