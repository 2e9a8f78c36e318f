// Moving the top of the chain down: popping one block (its transactions go
// back to the pool), popping several in one batch, resetting to a new
// genesis block; and the one routine that brings the chain's memory back to
// what the database holds when such a change fails after its writes were
// aborted.
#include "blockchain/blockchain.h"

#include <mutex>

#include "blockchain_db/hardfork.h"
#include "crypto/rx_slow_hash.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  void Blockchain::invalidate_block_template_cache()
  {
    MDEBUG("Invalidating block template cache");
    m_cached_template_valid = false;
  }

  block Blockchain::pop_block_from_blockchain()
  {
    MTRACE("Blockchain::pop_block_from_blockchain");
    return pop_one_block(nullptr);
  }

  block Blockchain::pop_one_block(std::vector<crypto::hash>* returned)
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;
    if (m_db->height() < 2)
    {
      MERROR("Cannot pop the genesis block");
      throw std::runtime_error("Cannot pop the genesis block");
    }
    const std::uint8_t version_before = m_hard_fork->get_current_version();
    block popped;
    std::vector<transaction> txs;
    try
    {
      m_db->pop_block(popped, txs);
    }
    catch (const std::exception& e)
    {
      MERROR("Error popping block from blockchain: " << e.what());
      throw;
    }
    catch (...)
    {
      MERROR("Error popping block from blockchain, throwing!");
      throw;
    }
    m_hard_fork->on_block_popped(1);

    const std::uint8_t version = m_hard_fork->get_ideal_version(m_db->height());
    std::size_t pruned = 0;
    for (transaction& tx : txs)
    {
      if (tx.pruned)
      {
        ++pruned;
        continue;
      }
      if (is_coinbase(tx))
        continue;
      const crypto::hash id = get_transaction_hash(tx);
      tx_verification_context tvc{};
      if (!m_tx_pool.add_tx(tx, tvc, relay_method::block, true, version, version))
        MERROR("Error returning transaction to tx_pool");
      else if (returned)
        returned->push_back(id);
    }
    if (pruned)
      MWARNING(pruned << " pruned txes could not be added back to the txpool");

    m_pow_hash_table.clear();
    m_output_key_table.clear();
    std::uint64_t top_height;
    const crypto::hash top_id = get_tail_id(top_height);
    m_tx_pool.on_blockchain_dec(top_height, top_id);
    invalidate_block_template_cache();

    const std::uint8_t version_after = m_hard_fork->get_current_version();
    if (version_after != version_before)
      pool_follows_fork_version(version_after, QUEX_DEFAULT_LOG_CATEGORY);
    return popped;
  }

  void Blockchain::pool_follows_fork_version(std::uint8_t version, const char* category)
  {
    if (m_switch_depth != 0)
    {
      m_switch_passed_fork = true;
      return;
    }
    MCINFO(category, "Validating txpool for v" << unsigned(version));
    m_tx_pool.validate(version);
  }

  void Blockchain::take_back_from_pool(const std::vector<crypto::hash>& mined)
  {
    for (const crypto::hash& id : mined)
    {
      if (!m_tx_pool.have_tx(id, relay_category::all) || !m_db->tx_exists(id))
        continue;
      pool_tx_details taken;
      m_tx_pool.take_tx(id, taken);
    }
  }

  void Blockchain::sync_memory_with_db(const std::vector<crypto::hash>& mined)
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    take_back_from_pool(mined);
    forget_alt_chain();
    m_hard_fork->reorganize_from_chain_height(m_db->height());
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;
    {
      std::lock_guard<quex::critical_section> diff_lock(m_next_difficulty_lock);
      m_next_difficulty_top_hash = crypto::hash{};
    }
    m_pow_hash_table.clear();
    m_output_key_table.clear();
    invalidate_block_template_cache();
    std::uint64_t top_height;
    const crypto::hash top_id = get_tail_id(top_height);
    m_tx_pool.on_blockchain_dec(top_height, top_id);
    update_weight_limit_in_own_txn();
  }

  void Blockchain::sync_memory_after_abort(const std::vector<crypto::hash>& returned)
  {
    try
    {
      sync_memory_with_db(returned);
      if (!m_tx_pool.rebuild_from_table())
        MERROR("The pool could not be reloaded from its table after an aborted batch");
    }
    catch (const std::exception& e)
    {
      MERROR("The chain's memory could not follow the database: " << e.what());
    }
  }

  void Blockchain::pop_blocks(std::uint64_t nblocks)
  {
    m_tx_pool.lock();
    std::unique_lock<quex::critical_section> lock(m_chain_lock);
    struct pool_unlock
    {
      chain_pool_link& pool;
      std::unique_lock<quex::critical_section>& chain;
      ~pool_unlock()
      {
        if (chain.owns_lock())
          chain.unlock();
        pool.unlock();
      }
    } unlock_both{m_tx_pool, lock};

    const bool stop_batch = m_db->batch_start(0, 0);
    bool batch_left = stop_batch;
    std::uint64_t i = 0;
    std::vector<crypto::hash> returned;
    try
    {
      const std::uint64_t h = m_db->height();
      if (h > 0 && nblocks > h - 1)
        nblocks = h - 1;
      for (; i < nblocks; ++i)
        pop_one_block(&returned);
      update_next_cumulative_weight_limit();
      // A commit that fails has ended the batch: nothing is left to abort.
      batch_left = false;
      if (stop_batch)
        m_db->batch_stop();
    }
    catch (const std::exception& e)
    {
      MERROR("Error when popping blocks after processing " << i << " blocks: " << e.what());
      if (stop_batch)
      {
        if (batch_left)
          m_db->batch_abort();
        // The database is back where it was; the fork state, the pool and
        // the caches moved with every pop and must follow it back.
        sync_memory_after_abort(returned);
      }
      else if (m_batch_open)
      {
        // Inside a batch of incoming blocks the half-done pop goes with the
        // batch, which its cleanup then aborts.
        note_batch_write_refused(e);
      }
      return;
    }

    if (m_hard_fork->get_current_version() >= 12)
    {
      const std::uint64_t seed_height = rx_seedheight(m_db->height());
      const crypto::hash seed = get_block_id_by_height(seed_height);
      use_main_seed(seed);
    }
  }

  bool Blockchain::reset_and_set_genesis_block(const block& b)
  {
    MTRACE("Blockchain::reset_and_set_genesis_block");
    // The block addition below takes the pool lock: it comes first.
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;
    invalidate_block_template_cache();
    m_db->reset();
    // The pool's records stay, as its table does; what it kept aside for
    // the stored alternative blocks goes with them.
    drop_alternative_blocks();
    m_hard_fork->init();

    // The block addition opens and ends its own write transaction.
    block_verification_context bvc{};
    add_new_block(b, bvc);
    update_weight_limit_in_own_txn();
    return bvc.m_added_to_main_chain && !bvc.m_verification_failed;
  }
}
