// The chain's entry points to the database's pruning. Each holds the pool
// lock, then the chain lock, for the whole database run (the order of block
// addition and template building), so no block is added and no pool change
// made meanwhile; the locks are released in reverse order on every exit.
#include "blockchain/blockchain.h"

#include <mutex>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::prune_blockchain(std::uint32_t pruning_seed)
  {
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return m_db->prune_blockchain(pruning_seed);
  }

  bool Blockchain::update_blockchain_pruning()
  {
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return m_db->update_pruning();
  }

  bool Blockchain::check_blockchain_pruning()
  {
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return m_db->check_pruning();
  }
}
