// What the chain tells the rest of the node: a new block to the block
// listeners, the next template's facts to the miner listeners, pool events
// to the pool listener. A listener that throws is logged and skipped: the
// change it was told about has happened, so it neither undoes it nor keeps
// the listeners after it from hearing of it.
#include "blockchain/blockchain.h"

#include <exception>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  void Blockchain::notify_block_listeners(std::uint64_t height, quex::span<const block> blocks) const
  {
    for (const block_notify_t& notify : m_block_notifiers)
    {
      try
      {
        notify(height, blocks);
      }
      catch (const std::exception& e)
      {
        MERROR("A block listener failed at height " << height << ", ignored: " << e.what());
      }
    }
  }

  void Blockchain::send_miner_notifications(std::uint64_t height, const crypto::hash& seed_hash,
                                            const crypto::hash& prev_id, std::uint64_t already_generated_coins)
  {
    if (m_miner_notifiers.empty())
      return;
    const std::uint8_t major_version = m_hard_fork->get_ideal_version(height);
    const difficulty_type difficulty = get_difficulty_for_next_block();
    const std::uint64_t median_weight = m_current_block_weight_median.load(std::memory_order_acquire);
    std::vector<tx_block_template_backlog_entry> backlog;
    m_tx_pool.get_block_template_backlog(backlog, false);
    for (const miner_notify_t& notify : m_miner_notifiers)
    {
      try
      {
        notify(major_version, height, prev_id, seed_hash, difficulty, median_weight, already_generated_coins,
               backlog);
      }
      catch (const std::exception& e)
      {
        MERROR("A miner listener failed at height " << height << ", ignored: " << e.what());
      }
    }
  }

  void Blockchain::notify_txpool_event(std::vector<txpool_event>&& event)
  {
    std::lock_guard<std::mutex> lock(m_txpool_notifier_lock);
    if (!m_txpool_notifier)
      return;
    try
    {
      std::vector<txpool_event> events = std::move(event);
      m_txpool_notifier(std::move(events));
    }
    catch (const std::exception& e)
    {
      MDEBUG("During Blockchain::notify_txpool_event(), ignored exception: " << e.what());
    }
  }
}
