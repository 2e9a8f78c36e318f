// Transaction keys, payment and spend proofs, reserve proofs and message
// signatures.
//
// Their engine operations are not offered yet: each applies its guards and
// answers that it is not available.

#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  bool wallet_rpc_server::on_get_tx_key(const wallet_rpc::COMMAND_RPC_GET_TX_KEY::request&, wallet_rpc::COMMAND_RPC_GET_TX_KEY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_tx_key", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_check_tx_key(const wallet_rpc::COMMAND_RPC_CHECK_TX_KEY::request&, wallet_rpc::COMMAND_RPC_CHECK_TX_KEY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "check_tx_key", {guard::wallet});
  }

  bool wallet_rpc_server::on_get_tx_proof(const wallet_rpc::COMMAND_RPC_GET_TX_PROOF::request&, wallet_rpc::COMMAND_RPC_GET_TX_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_tx_proof", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_check_tx_proof(const wallet_rpc::COMMAND_RPC_CHECK_TX_PROOF::request&, wallet_rpc::COMMAND_RPC_CHECK_TX_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "check_tx_proof", {guard::wallet});
  }

  bool wallet_rpc_server::on_get_spend_proof(const wallet_rpc::COMMAND_RPC_GET_SPEND_PROOF::request&, wallet_rpc::COMMAND_RPC_GET_SPEND_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_spend_proof", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_check_spend_proof(const wallet_rpc::COMMAND_RPC_CHECK_SPEND_PROOF::request&, wallet_rpc::COMMAND_RPC_CHECK_SPEND_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "check_spend_proof", {guard::wallet});
  }

  bool wallet_rpc_server::on_get_reserve_proof(const wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::request&, wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_reserve_proof", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_check_reserve_proof(const wallet_rpc::COMMAND_RPC_CHECK_RESERVE_PROOF::request&, wallet_rpc::COMMAND_RPC_CHECK_RESERVE_PROOF::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "check_reserve_proof", {guard::wallet});
  }

  bool wallet_rpc_server::on_sign(const wallet_rpc::COMMAND_RPC_SIGN::request&, wallet_rpc::COMMAND_RPC_SIGN::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sign", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_verify(const wallet_rpc::COMMAND_RPC_VERIFY::request&, wallet_rpc::COMMAND_RPC_VERIFY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "verify", {guard::wallet, guard::restricted});
  }
}
