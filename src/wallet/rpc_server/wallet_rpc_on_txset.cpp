// Unsigned and signed transaction sets and the multisig methods.
//
// Their engine operations are not offered yet: each applies its guards and
// answers that it is not available.

#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  bool wallet_rpc_server::on_sign_transfer(const wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::request&, wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sign_transfer", {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_describe_transfer(const wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::request&, wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "describe_transfer", {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::background});
  }

  bool wallet_rpc_server::on_submit_transfer(const wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::request&, wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "submit_transfer", {guard::wallet, guard::restricted, guard::hardware});
  }

  bool wallet_rpc_server::on_prepare_multisig(const wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::request&, wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "prepare_multisig", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_make_multisig(const wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::request&, wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "make_multisig", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_export_multisig(const wallet_rpc::COMMAND_RPC_EXPORT_MULTISIG::request&, wallet_rpc::COMMAND_RPC_EXPORT_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "export_multisig_info", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled});
  }

  bool wallet_rpc_server::on_import_multisig(const wallet_rpc::COMMAND_RPC_IMPORT_MULTISIG::request&, wallet_rpc::COMMAND_RPC_IMPORT_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "import_multisig_info", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled});
  }

  bool wallet_rpc_server::on_exchange_multisig_keys(const wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::request&, wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "exchange_multisig_keys", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_enabled});
  }

  bool wallet_rpc_server::on_sign_multisig(const wallet_rpc::COMMAND_RPC_SIGN_MULTISIG::request&, wallet_rpc::COMMAND_RPC_SIGN_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sign_multisig", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled});
  }

  bool wallet_rpc_server::on_submit_multisig(const wallet_rpc::COMMAND_RPC_SUBMIT_MULTISIG::request&, wallet_rpc::COMMAND_RPC_SUBMIT_MULTISIG::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "submit_multisig", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled});
  }
}
