#include "wallet/node_proxy/rpc_response_check.h"

#include "log.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Named so, as the throw sites' records quote their conditions.
    constexpr const char* CORE_RPC_STATUS_BUSY = quillstone::rpc_status_busy;
    constexpr const char* CORE_RPC_STATUS_PAYMENT_REQUIRED = quillstone::rpc_status_payment_required;
  }

  const char* get_rpc_server_error_message(std::int64_t code)
  {
    switch (code)
    {
    case -1: return "Invalid parameter";
    case -2: return "Height is too large";
    case -3: return "Reserve size is too large";
    case -4: return "Wrong wallet address";
    case -5: return "Internal error";
    case -6: return "Wrong block blob";
    case -7: return "Block not accepted";
    case -9: return "Core is busy";
    case -10: return "Wrong block blob size";
    case -11: return "Unsupported RPC";
    case -12: return "Mining to subaddress is not supported";
    case -13: return "Regtest mode required";
    case -14: return "Payment required";
    case -15: return "Invalid client";
    case -16: return "Payment too low";
    case -17: return "Duplicate payment";
    case -18: return "Stale payment";
    case -19: return "Parameters beyond restricted allowance";
    case -20: return "Command is unsupported in bootstrap mode";
    case -21: return "Payments not enabled";
    default:
      MERROR("Unknown error: " << code);
      return "Unknown error";
    }
  }

  void throw_on_rpc_response_error(bool r, const quex::json_rpc::error& error, const std::string& status,
                                   const char* method)
  {
    const std::int64_t code = error.code;
    RAISE_WALLET_ERROR_IF(error.code, tools::error::wallet_coded_rpc_error, method, static_cast<int>(code),
                          get_rpc_server_error_message(code));
    RAISE_WALLET_ERROR_IF(!r, tools::error::no_connection_to_daemon, method);
    RAISE_WALLET_ERROR_IF(status.empty(), tools::error::no_connection_to_daemon, method);
    RAISE_WALLET_ERROR_IF(status == CORE_RPC_STATUS_BUSY, tools::error::daemon_busy, method);
    RAISE_WALLET_ERROR_IF(status == CORE_RPC_STATUS_PAYMENT_REQUIRED, tools::error::payment_required, method);
  }
}
