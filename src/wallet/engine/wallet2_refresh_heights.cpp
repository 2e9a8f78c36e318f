// Where the chain is: by the clock alone, by the daemon through the node
// proxy's cache, and where a calendar date begins on the daemon's chain. A
// daemon's own error text reaches the caller only when the daemon is
// trusted, so a remote daemon cannot put its words in front of the user.
#include "wallet/engine/wallet2.h"

#include <array>
#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/block_hashing.h"
#include "rpc/rpc_payment_costs.h"
#include "wallet/rules/height_by_date.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::uint64_t wallet2::get_approximate_blockchain_height() const
  {
    const std::uint64_t height =
      rules::approximate_blockchain_height(m_identity.m_nettype, static_cast<std::int64_t>(m_services.clock()));
    MDEBUG("Calculated blockchain height: " << height);
    return height;
  }

  std::uint64_t wallet2::get_daemon_blockchain_height(std::string& err)
  {
    std::uint64_t height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_height(height);
    if (result)
    {
      err = m_daemon.m_trusted_daemon ? *result : "daemon error";
      return 0;
    }
    err.clear();
    return height;
  }

  std::uint64_t wallet2::get_daemon_blockchain_target_height(std::string& err)
  {
    err.clear();
    std::uint64_t target_height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_target_height(target_height);
    if (result && *result != "OK")
    {
      err = m_daemon.m_trusted_daemon ? *result : "daemon error";
      return 0;
    }
    return target_height;
  }

  std::uint64_t wallet2::get_blockchain_height_by_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
  {
    std::uint32_t version = 0;
    if (!check_connection(&version))
      throw std::runtime_error("failed to connect to daemon: " + get_daemon_address());
    constexpr std::uint32_t first_version_with_blocks_by_height = (1u << 16) | 6u;
    if (version < first_version_with_blocks_by_height)
      throw std::runtime_error("this function requires RPC version 1.6 or higher");
    const std::optional<std::uint64_t> target = rules::date_search_target(year, month, day);
    if (!target)
      throw std::runtime_error("month or day out of range");

    std::string err;
    const std::uint64_t chain_height = get_daemon_blockchain_height(err);
    // A daemon always holds its genesis block: a height of 0 is no answer.
    if (!err.empty() || chain_height == 0)
      throw std::runtime_error("failed to get blockchain height");

    rules::height_by_date_search search(*target, chain_height);
    for (;;)
    {
      const std::array<std::uint64_t, 3> heights = search.heights();
      quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request req{};
      quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res{};
      req.heights.assign(heights.begin(), heights.end());
      bool r = false;
      {
        std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
        const std::uint64_t pre_call_credits = m_daemon.m_rpc_payment_state.credits;
        req.client = get_client_signature();
        r = quex::net_utils::invoke_http_bin("/getblocks_by_height.bin", req, res, *m_daemon.m_http_client,
                                             std::chrono::milliseconds(210000), "POST");
        if (r && res.status == quillstone::rpc_status_ok)
          check_rpc_cost(m_daemon.m_rpc_payment_state, "/getblocks_by_height.bin", res.credits, pre_call_credits,
                         rpc_cost::blocks_by_height, "wallet.wallet2");
      }
      if (!r || res.status != quillstone::rpc_status_ok)
      {
        std::ostringstream msg;
        msg << "failed to get blocks by heights: ";
        for (const std::uint64_t h : heights)
          msg << h << ' ';
        msg << "\nreason: ";
        if (!r)
          msg << "possibly lost connection to daemon";
        else if (res.status == quillstone::rpc_status_busy)
          msg << "daemon is busy";
        else
          msg << get_rpc_status(res.status);
        throw std::runtime_error(msg.str());
      }
      if (res.blocks.size() < 3)
        throw std::runtime_error("Not enough blocks returned from daemon");

      std::array<std::uint64_t, 3> times{};
      for (std::size_t i = 0; i < times.size(); ++i)
      {
        quillstone::block b;
        if (!quillstone::parse_and_validate_block_from_blob(res.blocks[i].block, b))
          throw std::runtime_error("failed to parse blob at height " + std::to_string(heights[i]));
        times[i] = b.timestamp;
      }
      switch (search.next(times[0], times[1], times[2]))
      {
        case rules::height_by_date_search::step::found:
          return search.height();
        case rules::height_by_date_search::step::in_future:
          throw std::runtime_error("specified date is in the future");
        case rules::height_by_date_search::step::narrowed:
          break;
      }
    }
  }

  bool wallet2::is_caught_up()
  {
    std::uint64_t daemon_height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_height(daemon_height);
    if (result && *result != quillstone::rpc_status_ok)
      return false;
    return get_blockchain_current_height() >= daemon_height;
  }
}
