// How the wallet judges a daemon's answer to one of its own calls: the text
// of each daemon JSON-RPC error code, and the check that turns a JSON-RPC
// error, a lost exchange, a missing status, "BUSY" or "PAYMENT REQUIRED" into
// the wallet exception that says so. Any other status is left to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "net/jsonrpc_structs.h"

namespace tools
{
  // The daemon's text for a JSON-RPC error code; "Unknown error" (after an
  // Error record "Unknown error: <code>" in "wallet.wallet2") for any code
  // outside its table.
  const char* get_rpc_server_error_message(std::int64_t code);

  // Throws, testing in this order: a nonzero error code
  // (error::wallet_coded_rpc_error), a failed call and an empty status
  // (error::no_connection_to_daemon), "BUSY" (error::daemon_busy), "PAYMENT
  // REQUIRED" (error::payment_required). Each throw site logs its Error
  // record in "wallet.wallet2".
  void throw_on_rpc_response_error(bool r, const quex::json_rpc::error& error, const std::string& status,
                                   const char* method);
}
