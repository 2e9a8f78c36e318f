// The request and result envelopes of this group's commands, compiled once.
// Five commands share two response records, so the result envelopes are
// named one by one.
#include "wallet/rpc_records/wallet_rpc_commands.h"

#define KAVREL_WALLET_RPC_INSTANTIATE_REQUEST(name, command, handler) \
  template struct quex::json_rpc::request<tools::wallet_rpc::command::request>;
KAVREL_WALLET_RPC_TRANSFER_COMMANDS(KAVREL_WALLET_RPC_INSTANTIATE_REQUEST)

namespace tools
{
namespace wallet_rpc
{
  // Each command's `response`, spelled as the shared records it names.
  static_assert(std::is_same<COMMAND_RPC_TRANSFER::response, COMMAND_RPC_SWEEP_SINGLE::response>::value, "");
  static_assert(std::is_same<COMMAND_RPC_TRANSFER_SPLIT::response, COMMAND_RPC_SWEEP_ALL::response>::value, "");
  static_assert(std::is_same<COMMAND_RPC_TRANSFER_SPLIT::response, COMMAND_RPC_SWEEP_DUST::response>::value, "");
}
}

template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_TRANSFER::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_TRANSFER_SPLIT::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_RELAY_TX::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_FREEZE::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_THAW::response>;
template struct quex::json_rpc::response<tools::wallet_rpc::COMMAND_RPC_FROZEN::response>;
