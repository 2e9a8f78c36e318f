// An unsigned transaction set read by the wallet that signs it. The input is
// the body as it stands once the seal is opened: the seal's key derivation
// is a memory-hard hash, and paying it for every input would leave the body
// reader a few inputs a second.
//
// A set the wallet takes writes and reads back to the same bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "wallet/engine/wallet2.h"
#include "wallet/files/tx_set_format.h"
#include "wallet_access.h"

namespace
{
  using fuzz_support::check;
  using peek = tools::wallet2_test_access;
  using namespace tools::wallet2_records;
  using serialization::binary_archive;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const std::unique_ptr<tools::wallet2> signer = fuzz_support::seeded_wallet(quillstone::MAINNET, 7);
  const std::string body(reinterpret_cast<const char*>(data), size);
  tools::wallet2::unsigned_tx_set set;
  if (!peek::read_unsigned_tx_body(*signer, body, set))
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
