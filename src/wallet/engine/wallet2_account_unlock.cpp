// When an owned output may be spent (the rules are wallet_rules' unlock
// rules): against the wallet's chain height, or the light-wallet server's,
// and the daemon's adjusted time.
#include "wallet/engine/wallet2.h"

#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::uint64_t wallet2::unlock_chain_height() const
  {
    return m_light.m_light_wallet_blockchain_height ? m_light.m_light_wallet_blockchain_height
                                                    : m_cache.m_blockchain.size();
  }

  std::uint64_t wallet2::adjusted_time_or_local_clock()
  {
    // A reader let in while another thread lends reads must not queue for
    // the daemon behind that thread's call: the lender, done with its
    // call, waits for its readers before it goes on.
    std::unique_lock<std::recursive_mutex> daemon(m_daemon.m_daemon_rpc_mutex, std::defer_lock);
    if (m_sync.m_reads_lent.load() && m_sync.m_reads_lender.load() != std::this_thread::get_id() && !daemon.try_lock())
      return static_cast<std::uint64_t>(m_services.clock());
    try
    {
      return get_daemon_adjusted_time();
    }
    catch (...)
    {
      return static_cast<std::uint64_t>(m_services.clock());
    }
  }

  bool wallet2::is_transfer_unlocked(const transfer_details& td)
  {
    return is_transfer_unlocked(td.m_tx.unlock_time(), td.m_block_height);
  }

  bool wallet2::is_transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height)
  {
    return rules::transfer_unlocked(unlock_time, block_height, unlock_chain_height(), m_identity.m_nettype,
                                    [this] { return adjusted_time_or_local_clock(); });
  }

  bool wallet2::is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height)
  {
    return rules::tx_spendtime_unlocked(unlock_time, block_height, unlock_chain_height(), m_identity.m_nettype,
                                        [this] { return adjusted_time_or_local_clock(); });
  }

  std::uint64_t wallet2::get_daemon_adjusted_time()
  {
    std::uint64_t adjusted_time = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_adjusted_time(adjusted_time);
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Invalid adjusted time from daemon");
    return adjusted_time;
  }
}
