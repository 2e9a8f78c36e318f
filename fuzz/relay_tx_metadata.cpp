// The "tx_metadata" text that relay_tx takes from a client, from any bytes:
// the first byte picks whether the rest is the text itself (any characters)
// or the record's bytes, sent as their hex. A text taken as a pending
// transaction, in either archive form, writes out as a text that reads back
// and writes out again at the same length (its hash sets write in their own
// order).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "hex.h"
#include "span.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
    return 0;
  const quex::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string text = data[0] % 2 ? quex::to_hex::string(rest)
                                        : std::string(reinterpret_cast<const char*>(rest.data()), rest.size());
  tools::wallet2_records::pending_tx ptx;
  if (tools::read_relay_metadata(text, true, ptx) != tools::relay_metadata_read::ok)
    return 0;
  const std::string once = tools::pending_tx_to_hex(ptx);
  check(!once.empty());
  tools::wallet2_records::pending_tx again;
  check(tools::read_relay_metadata(once, false, again) == tools::relay_metadata_read::ok);
  check(tools::pending_tx_to_hex(again).size() == once.size());
  return 0;
}
