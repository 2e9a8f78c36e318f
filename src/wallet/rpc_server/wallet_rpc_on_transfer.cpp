// Building, signing, relaying and sweeping transactions, their estimates
// and frozen outputs.
//
// Their engine operations are not offered yet: each applies its guards and
// answers that it is not available.

#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  bool wallet_rpc_server::on_transfer(const wallet_rpc::COMMAND_RPC_TRANSFER::request&, wallet_rpc::COMMAND_RPC_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "transfer", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_transfer_split(const wallet_rpc::COMMAND_RPC_TRANSFER_SPLIT::request&, wallet_rpc::COMMAND_RPC_TRANSFER_SPLIT::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "transfer_split", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_sweep_dust(const wallet_rpc::COMMAND_RPC_SWEEP_DUST::request&, wallet_rpc::COMMAND_RPC_SWEEP_DUST::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sweep_dust", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_sweep_all(const wallet_rpc::COMMAND_RPC_SWEEP_ALL::request&, wallet_rpc::COMMAND_RPC_SWEEP_ALL::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sweep_all", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_sweep_single(const wallet_rpc::COMMAND_RPC_SWEEP_SINGLE::request&, wallet_rpc::COMMAND_RPC_SWEEP_SINGLE::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sweep_single", {guard::wallet, guard::restricted, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_relay_tx(const wallet_rpc::COMMAND_RPC_RELAY_TX::request&, wallet_rpc::COMMAND_RPC_RELAY_TX::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "relay_tx", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_estimate_tx_size_and_weight(const wallet_rpc::COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT::request&, wallet_rpc::COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "estimate_tx_size_and_weight", {guard::wallet});
  }

  bool wallet_rpc_server::on_get_default_fee_priority(const wallet_rpc::COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY::request&, wallet_rpc::COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_default_fee_priority", {guard::wallet});
  }

  bool wallet_rpc_server::on_freeze(const wallet_rpc::COMMAND_RPC_FREEZE::request&, wallet_rpc::COMMAND_RPC_FREEZE::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "freeze", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_thaw(const wallet_rpc::COMMAND_RPC_THAW::request&, wallet_rpc::COMMAND_RPC_THAW::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "thaw", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_frozen(const wallet_rpc::COMMAND_RPC_FROZEN::request&, wallet_rpc::COMMAND_RPC_FROZEN::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "frozen", {guard::wallet, guard::background});
  }
}
