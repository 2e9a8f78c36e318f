// Mining by the daemon on the wallet's behalf: the daemon's own miner, paid
// to the wallet's primary address.

#include <chrono>
#include <mutex>

#include "net/http_abstract_invoke.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  namespace
  {
    constexpr std::chrono::milliseconds mining_call_timeout{15000};
  }

  bool wallet2::start_mining(std::uint64_t threads_count, bool do_background_mining, bool ignore_battery)
  {
    quillstone::COMMAND_RPC_START_MINING::request req{};
    req.miner_address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
    req.threads_count = threads_count;
    req.do_background_mining = do_background_mining;
    req.ignore_battery = ignore_battery;
    quillstone::COMMAND_RPC_START_MINING::response res{};
    std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
    if (m_daemon.m_offline)
      return false;
    return quex::net_utils::invoke_http_json("/start_mining", req, res, *m_daemon.m_http_client, mining_call_timeout,
                                             "POST") &&
           res.status == "OK";
  }

  bool wallet2::stop_mining()
  {
    quillstone::COMMAND_RPC_STOP_MINING::request req{};
    quillstone::COMMAND_RPC_STOP_MINING::response res{};
    std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
    if (m_daemon.m_offline)
      return false;
    return quex::net_utils::invoke_http_json("/stop_mining", req, res, *m_daemon.m_http_client, mining_call_timeout,
                                             "POST") &&
           res.status == "OK";
  }
}
