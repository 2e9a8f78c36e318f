// Unsigned and signed transaction sets and the multisig methods.
//
// The key exchange is served; the set and multisig-info methods wait for
// their engine operations: each of those applies its guards and answers that
// it is not available.

#include <exception>

#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wipeable_string.h"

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

  bool wallet_rpc_server::refused_multisig_making(quex::json_rpc::error& er, const char* method)
  {
    if (m_wallet->multisig())
      return !fail(er, -28, "This wallet is already multisig");
    if (m_wallet->watch_only())
      return !fail(er, -29, "wallet is watch-only and cannot be made multisig");
    return refused(er, method, {guard::background});
  }

  bool wallet_rpc_server::on_prepare_multisig(const wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::request& req,
                                              wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "prepare_multisig", {guard::wallet, guard::restricted}))
      return false;
    if (m_wallet->multisig())
      return fail(er, -28, "This wallet is already multisig");
    // The switch is kept even when the wallet is refused below; it is
    // written with the keys file the next time that is stored.
    if (req.enable_multisig_experimental)
      m_wallet->enable_multisig(true);
    if (refused_multisig_making(er, "prepare_multisig"))
      return false;
    res.multisig_info = m_wallet->get_multisig_first_kex_msg();
    return true;
  }

  bool wallet_rpc_server::on_make_multisig(const wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::request& req,
                                           wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "make_multisig", {guard::wallet, guard::restricted}) ||
        refused_multisig_making(er, "make_multisig"))
      return false;
    try
    {
      res.multisig_info =
        m_wallet->make_multisig(quex::wipeable_string(req.password), req.multisig_info, req.threshold);
      res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    }
    catch (const std::exception& e)
    {
      return fail(er, -1, e.what());
    }
    return true;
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

  bool wallet_rpc_server::on_exchange_multisig_keys(const wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::request& req,
                                                    wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::response& res,
                                                    quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "exchange_multisig_keys", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_enabled}))
      return false;
    std::uint32_t total = 0;
    m_wallet->multisig(nullptr, nullptr, &total);
    if (req.multisig_info.size() + 1 < total)
      return fail(er, -33, "Needs multisig info from more participants");
    try
    {
      res.multisig_info = m_wallet->exchange_multisig_keys(quex::wipeable_string(req.password), req.multisig_info,
                                                           req.force_update_use_with_caution);
      bool ready = false;
      if (m_wallet->multisig(&ready) && ready)
        res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    }
    catch (const std::exception& e)
    {
      return fail(er, -1, std::string("Error calling exchange_multisig_info: ") + e.what());
    }
    return true;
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
