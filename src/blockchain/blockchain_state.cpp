// The chain manager's construction, teardown, settings and the queries that
// go straight to the database.
#include "blockchain/blockchain.h"

#include <exception>
#include <mutex>
#include <utility>

#include "blockchain_db/hardfork.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  Blockchain::Blockchain(chain_pool_link& tx_pool) : m_tx_pool(tx_pool), m_long_term_median_cache(100000)
  {
    MTRACE("Blockchain::Blockchain");
    set_clock(nullptr);
    // Only now may a reference to this chain be taken as its pool's view.
    m_tx_pool.serve(*this);
  }

  Blockchain::~Blockchain()
  {
    try
    {
      deinit();
    }
    catch (...)
    {
      // deinit reports its own failures; a destructor lets none out.
    }
  }

  // Under the chain lock, so that no chain operation runs while the
  // database goes. A database that refuses to close (another thread still
  // reads or writes it, or its flush fails) is kept, with the fork object
  // it calls, for a later deinit to try again: deleting it would free what
  // that thread is using. The answer is false then.
  bool Blockchain::deinit()
  {
    MTRACE("Blockchain::deinit");
    MTRACE("Stopping blockchain read/write activity");
    stop_store_thread();
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (m_db && m_db->is_open())
    {
      try
      {
        m_db->close();
        MTRACE("Local blockchain read/write activity stopped successfully");
      }
      catch (const std::exception& e)
      {
        MERROR("Error closing blockchain db: " << e.what());
        return false;
      }
      catch (...)
      {
        MERROR("There was an issue closing/storing the blockchain, shutting down now to prevent issues!");
        return false;
      }
    }
    delete m_hard_fork;
    m_hard_fork = nullptr;
    delete m_db;
    m_db = nullptr;
    return true;
  }

  bool Blockchain::have_tx(const crypto::hash& id) const
  {
    MTRACE("Blockchain::have_tx");
    return m_db->tx_exists(id);
  }

  bool Blockchain::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const
  {
    MTRACE("Blockchain::have_tx_keyimg_as_spent");
    return m_db->has_key_image(key_im);
  }

  bool Blockchain::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const
  {
    return m_db->for_all_key_images(std::move(f));
  }

  std::uint64_t Blockchain::get_current_blockchain_height() const
  {
    MTRACE("Blockchain::get_current_blockchain_height");
    return m_db->height();
  }

  std::uint64_t Blockchain::get_total_transactions() const
  {
    MTRACE("Blockchain::get_total_transactions");
    return m_db->get_tx_count();
  }

  std::uint32_t Blockchain::get_blockchain_pruning_seed() const { return m_db->get_blockchain_pruning_seed(); }

  HardFork::State Blockchain::get_hard_fork_state() const { return m_hard_fork->get_state(); }

  std::uint8_t Blockchain::get_current_hard_fork_version() const
  {
    return m_hard_fork == nullptr ? 0 : m_hard_fork->get_current_version();
  }

  bool Blockchain::get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                             std::uint32_t& threshold, std::uint64_t& earliest_height,
                                             std::uint8_t& voting) const
  {
    return m_hard_fork->get_voting_info(version, window, votes, threshold, earliest_height, voting);
  }

  void Blockchain::set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                                    db_sync_mode sync_mode, bool fast_sync)
  {
    if (sync_mode == sync_default)
    {
      m_db_sync_mode_defaulted = true;
      sync_mode = sync_async;
    }
    m_db_sync_mode = sync_mode;
    m_fast_sync = fast_sync;
    m_sync_on_blocks = sync_on_blocks;
    m_sync_threshold = sync_threshold;
    m_prep_blocks_threads = maxthreads;
  }

  void Blockchain::safesyncmode(bool onoff)
  {
    if (!m_db_sync_mode_defaulted)
      return;
    m_db->safesyncmode(onoff);
    m_db_sync_mode = onoff ? sync_none : sync_async;
  }

  void Blockchain::cancel()
  {
    m_cancel = true;
  }

  void Blockchain::add_block_notify(block_notify_t&& notify)
  {
    if (notify)
    {
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      m_block_notifiers.push_back(std::move(notify));
    }
  }

  void Blockchain::add_miner_notify(miner_notify_t&& notify)
  {
    if (notify)
    {
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      m_miner_notifiers.push_back(std::move(notify));
    }
  }

  void Blockchain::set_txpool_notify(txpool_notify_t&& notify)
  {
    std::lock_guard<std::mutex> lock(m_txpool_notifier_lock);
    m_txpool_notifier = std::move(notify);
  }
}
