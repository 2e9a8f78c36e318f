// The daemon connection, refresh and rescans, mining, logging and
// background synchronisation.
//
// The log categories are the logging engine's. The engine operations the
// others need are not offered yet: each of those applies its guards and
// answers that it is not available.

#include "mlog.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  bool wallet_rpc_server::on_set_daemon(const wallet_rpc::COMMAND_RPC_SET_DAEMON::request&, wallet_rpc::COMMAND_RPC_SET_DAEMON::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "set_daemon", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_refresh(const wallet_rpc::COMMAND_RPC_REFRESH::request&, wallet_rpc::COMMAND_RPC_REFRESH::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "refresh", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_auto_refresh(const wallet_rpc::COMMAND_RPC_AUTO_REFRESH::request&, wallet_rpc::COMMAND_RPC_AUTO_REFRESH::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "auto_refresh", {guard::restricted});
  }

  bool wallet_rpc_server::on_rescan_blockchain(const wallet_rpc::COMMAND_RPC_RESCAN_BLOCKCHAIN::request&, wallet_rpc::COMMAND_RPC_RESCAN_BLOCKCHAIN::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "rescan_blockchain", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_rescan_spent(const wallet_rpc::COMMAND_RPC_RESCAN_SPENT::request&, wallet_rpc::COMMAND_RPC_RESCAN_SPENT::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "rescan_spent", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_scan_tx(const wallet_rpc::COMMAND_RPC_SCAN_TX::request&, wallet_rpc::COMMAND_RPC_SCAN_TX::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "scan_tx", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_start_mining(const wallet_rpc::COMMAND_RPC_START_MINING::request&, wallet_rpc::COMMAND_RPC_START_MINING::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "start_mining", {guard::wallet, guard::restricted, guard::trusted_daemon});
  }

  bool wallet_rpc_server::on_stop_mining(const wallet_rpc::COMMAND_RPC_STOP_MINING::request&, wallet_rpc::COMMAND_RPC_STOP_MINING::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "stop_mining", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_setup_background_sync(const wallet_rpc::COMMAND_RPC_SETUP_BACKGROUND_SYNC::request&, wallet_rpc::COMMAND_RPC_SETUP_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "setup_background_sync", {guard::wallet, guard::restricted, guard::hardware_capital});
  }

  bool wallet_rpc_server::on_start_background_sync(const wallet_rpc::COMMAND_RPC_START_BACKGROUND_SYNC::request&, wallet_rpc::COMMAND_RPC_START_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "start_background_sync", {guard::wallet, guard::restricted, guard::hardware_capital});
  }

  bool wallet_rpc_server::on_stop_background_sync(const wallet_rpc::COMMAND_RPC_STOP_BACKGROUND_SYNC::request&, wallet_rpc::COMMAND_RPC_STOP_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "stop_background_sync", {guard::wallet, guard::restricted, guard::hardware_capital});
  }

  bool wallet_rpc_server::on_set_log_categories(const wallet_rpc::COMMAND_RPC_SET_LOG_CATEGORIES::request& req,
                                                wallet_rpc::COMMAND_RPC_SET_LOG_CATEGORIES::response& res,
                                                quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "set_log_categories", {guard::restricted}))
      return false;
    mlog_set_log(req.categories.c_str());
    res.categories = mlog_get_categories();
    return true;
  }
}
