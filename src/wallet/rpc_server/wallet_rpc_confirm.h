// The answer the server gives when an address text turns out to be an alias
// name resolved through DNS. Nobody can be asked, so a fixed rule decides:
// only records that DNSSEC validated are believed, and of those only the
// first address is taken. A refusal leaves its reason in the handler's
// error record (the code is the handler's to set).
#pragma once

#include <string>
#include <vector>

#include "net/jsonrpc_structs.h"
#include "quillstone_basic/address_text.h"

namespace tools
{
  // `chosen`, when given, receives the address taken. The callback keeps
  // references to `er` and `chosen`: it must not outlive them.
  quillstone::alias_confirm_fn rpc_alias_confirm(quex::json_rpc::error& er, std::string* chosen = nullptr);
}
