// Mining by the daemon on the wallet's behalf: the daemon's own miner, paid
// to the wallet's primary address.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_abstract_invoke.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  namespace
  {
    constexpr std::chrono::milliseconds mining_call_timeout{15000};

    // One call of the daemon's mining endpoints: false, sending nothing,
    // when the wallet is offline (read under the mutex, as set_offline
    // writes it); the answer's status is the caller's to judge.
    template <class t_request, class t_response>
    bool mining_call(daemon_client& client, std::recursive_mutex& mutex, const bool& offline, const char* uri,
                     const t_request& req, t_response& res)
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      if (offline)
        return false;
      return quex::net_utils::invoke_http_json(uri, req, res, client, mining_call_timeout, "POST");
    }
  }

  std::optional<quillstone::COMMAND_RPC_MINING_STATUS::response_t> wallet2::mining_status()
  {
    quillstone::COMMAND_RPC_MINING_STATUS::request req{};
    quillstone::COMMAND_RPC_MINING_STATUS::response res{};
    if (!mining_call(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline, "/mining_status", req,
                     res))
      return std::nullopt;
    return res;
  }

  bool wallet2::start_mining(std::uint64_t threads_count, bool do_background_mining, bool ignore_battery,
                             std::optional<std::string>* status)
  {
    quillstone::COMMAND_RPC_START_MINING::request req{};
    req.miner_address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
    req.threads_count = threads_count;
    req.do_background_mining = do_background_mining;
    req.ignore_battery = ignore_battery;
    quillstone::COMMAND_RPC_START_MINING::response res{};
    const bool answered =
      mining_call(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline, "/start_mining", req, res);
    if (status)
      *status = answered ? std::optional<std::string>(res.status) : std::nullopt;
    return answered && res.status == quillstone::rpc_status_ok;
  }

  bool wallet2::stop_mining()
  {
    quillstone::COMMAND_RPC_STOP_MINING::request req{};
    quillstone::COMMAND_RPC_STOP_MINING::response res{};
    return mining_call(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline, "/stop_mining", req,
                       res) &&
           res.status == quillstone::rpc_status_ok;
  }
}
