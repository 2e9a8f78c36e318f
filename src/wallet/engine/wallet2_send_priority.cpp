// The automatic fee priority and the backlog estimate behind it: the daemon's
// pool backlog and the weights of the last blocks, judged by the backlog
// rules.
#include "wallet/engine/wallet2.h"

#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/backlog_estimate.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::uint32_t wallet2::adjust_priority(std::uint32_t priority)
  {
    if (priority != 0)
      return priority;
    if (m_settings.m_default_priority != 0 || !m_settings.m_auto_low_priority)
      return 0;

    try
    {
      const lent_daemon_waits lent(*this);
      const double level = rules::low_priority_fee_level(get_base_fee(1), use_fork_rules(8, 0));
      const std::optional<std::uint32_t> from_backlog =
        rules::priority_from_backlog(estimate_backlog({{level, level}}));
      if (from_backlog)
        return *from_backlog;

      std::uint64_t block_weight_limit = 0;
      if (m_daemon.m_node_rpc_proxy.get_block_weight_limit(block_weight_limit))
        return 0;
      const std::uint64_t full_reward_zone = rules::full_reward_zone(block_weight_limit);

      const std::uint64_t chain_size = m_cache.m_blockchain.size();
      if (chain_size < rules::fullness_blocks)
      {
        MERROR("The blockchain is too short");
        return 0;
      }

      quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request getbh_req{};
      quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response getbh_res{};
      getbh_req.start_height = chain_size - rules::fullness_blocks;
      getbh_req.end_height = chain_size - 1;
      daemon_call::json_rpc(
        make_daemon_link(), "getblockheadersrange", getbh_req, getbh_res,
        [this](const quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response& res) {
          const auto& getbh_res = res;
          RAISE_WALLET_ERROR_IF(getbh_res.status != CORE_RPC_STATUS_OK, error::get_blocks_error,
                                get_rpc_status(getbh_res.status));
        },
        [](const quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response&) { return 1.0; },
        "/getblockheadersrange");

      std::vector<std::uint64_t> block_weights;
      block_weights.reserve(getbh_res.headers.size());
      for (const quillstone::block_header_response& header : getbh_res.headers)
        block_weights.push_back(header.block_weight);
      return rules::priority_from_block_fullness(block_weights, full_reward_zone);
    }
    catch (const std::exception& e)
    {
      MERROR(e.what());
      return 0;
    }
  }

  std::vector<wallet2::backlog_wait> wallet2::estimate_backlog(const std::vector<fee_level>& fee_levels)
  {
    rules::check_fee_levels(fee_levels);

    quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request req{};
    quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response res{};
    daemon_call::json_rpc(
      make_daemon_link(), "get_txpool_backlog", req, res,
      [](const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response& res) {
        RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_tx_pool_error);
      },
      [](const quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response& res) {
        return 0.2 * static_cast<double>(res.backlog.size());
      });

    std::uint64_t block_weight_limit = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_block_weight_limit(block_weight_limit);
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Invalid block weight limit from daemon");
    return rules::estimate_backlog(fee_levels, res.backlog, rules::full_reward_zone(block_weight_limit));
  }

  std::vector<wallet2::backlog_wait> wallet2::estimate_backlog(std::uint64_t min_tx_weight,
                                                               std::uint64_t max_tx_weight,
                                                               const std::vector<std::uint64_t>& fees)
  {
    return estimate_backlog(rules::fee_levels_from_weights(min_tx_weight, max_tx_weight, fees));
  }
}
