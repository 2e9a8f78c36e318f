// When an owned output may be spent: its transaction's unlock time has
// passed and it lies 10 blocks deep in the chain the wallet knows.
#include "wallet/engine/wallet2.h"

#include "quillstone_basic/hard_forks.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Blocks an output must be buried before it is spendable.
    constexpr std::uint64_t spendable_age = 10;
    // Unlock times from this value on are UNIX times, below it heights.
    constexpr std::uint64_t max_block_number = 500000000;
    // Leeway for a UNIX-time unlock: a minute for outputs of the first,
    // one-minute-block era (before fork 2), two minutes after it.
    constexpr std::uint64_t leeway_v1 = 60;
    constexpr std::uint64_t leeway_v2 = 120;

    std::uint64_t fork_2_height(quillstone::network_type nettype)
    {
      switch (nettype)
      {
      case quillstone::TESTNET:
        return quillstone::testnet_hard_forks[1].height;
      case quillstone::STAGENET:
        return quillstone::stagenet_hard_forks[1].height;
      default:
        return quillstone::mainnet_hard_forks[1].height;
      }
    }
  }

  bool wallet2::is_transfer_unlocked(const transfer_details& td)
  {
    return is_transfer_unlocked(td.m_tx.unlock_time, td.m_block_height);
  }

  bool wallet2::is_transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height)
  {
    if (!is_tx_spendtime_unlocked(unlock_time, block_height))
      return false;
    const std::uint64_t height = m_light.m_light_wallet_blockchain_height ? m_light.m_light_wallet_blockchain_height
                                                                          : m_cache.m_blockchain.size();
    // Written as a difference so that a height near 2^64 cannot wrap.
    return block_height <= height && height - block_height >= spendable_age;
  }

  bool wallet2::is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height)
  {
    if (unlock_time < max_block_number)
    {
      const std::uint64_t height = m_light.m_light_wallet_blockchain_height ? m_light.m_light_wallet_blockchain_height
                                                                            : m_cache.m_blockchain.size();
      return height >= unlock_time;
    }

    std::uint64_t now;
    try
    {
      now = get_daemon_adjusted_time();
    }
    catch (...)
    {
      now = static_cast<std::uint64_t>(m_services.clock());
    }
    const std::uint64_t leeway = block_height < fork_2_height(m_identity.m_nettype) ? leeway_v1 : leeway_v2;
    return now >= unlock_time || unlock_time - now <= leeway;
  }

  std::uint64_t wallet2::get_daemon_adjusted_time()
  {
    std::uint64_t adjusted_time = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_adjusted_time(adjusted_time);
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Invalid adjusted time from daemon");
    return adjusted_time;
  }
}
