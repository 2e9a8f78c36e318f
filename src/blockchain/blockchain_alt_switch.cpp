// Making an alternative chain the main chain: the main chain is popped down
// to where the branch leaves it, the branch's blocks are added with full
// validation, the popped blocks are kept as alternative blocks (unless a
// checkpoint forced the switch), and the rest of the node is told. A branch
// block that fails puts the old chain back; so does a database error on the
// way, so that no caller ever sees a half-switched chain or loses the popped
// blocks. The same rollback cuts the main chain back to a height.
//
// Everything runs under the chain lock, notifications included.
#include "blockchain/blockchain.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "blockchain/blockchain_state_write_guard.h"
#include "blockchain_db/hardfork.h"
#include "common/notify.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    crypto::hash switch_block_id(const block& b)
    {
      crypto::hash id{};
      if (!get_block_hash(b, id))
        throw std::runtime_error("a block's hash could not be computed");
      return id;
    }

    // Removes stored alternative blocks from `first` on, in one write.
    void remove_alt_blocks_from(BlockchainDB& db, const Blockchain::alt_chain_list& chain, std::size_t first)
    {
      chain_detail::block_write_guard wtxn(db);
      for (std::size_t i = first; i < chain.size(); ++i)
        db.remove_alt_block(switch_block_id(chain[i]->bl));
      wtxn.commit();
    }
  }

  bool Blockchain::switch_to_alternative_blockchain(alt_chain_list& alt_chain, bool discard_disconnected_chain)
  {
    MTRACE("Blockchain::switch_to_alternative_blockchain");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;

    if (alt_chain.empty())
    {
      MERROR("switch_to_alternative_blockchain: empty chain passed");
      return false;
    }
    const crypto::hash split_parent = alt_chain.front()->bl.prev_id;
    if (!m_db->block_exists(split_parent))
    {
      MERROR("Attempting to move to an alternate chain, but it doesn't appear to connect to the main chain!");
      return false;
    }

    // The stored alternative blocks change from here on.
    forget_alt_chain();
    const std::uint64_t old_height = m_db->height();
    std::list<block> disconnected;

    // The pops go in one write batch when none is open: a failure among
    // them leaves the database as it was, and memory follows it back as
    // after a failed pop_blocks.
    {
      const bool own_batch = m_db->batch_start(0, 0);
      std::vector<crypto::hash> returned;
      try
      {
        while (m_db->top_block_hash() != split_parent)
        {
          MTRACE("Blockchain::pop_block_from_blockchain");
          disconnected.push_front(pop_one_block(&returned));
        }
      }
      catch (const std::exception& e)
      {
        MERROR("Switching to the alternative chain failed while popping, restoring the main chain: " << e.what());
        if (own_batch)
        {
          m_db->batch_abort();
          sync_memory_after_abort(returned);
        }
        else
        {
          restore_after_failed_switch(disconnected, old_height - disconnected.size());
        }
        return false;
      }
      if (own_batch)
        m_db->batch_stop();
    }

    std::uint64_t split_height = 0;
    try
    {
      update_weight_limit_in_own_txn();
      split_height = m_db->height();

      for (std::size_t i = 0; i < alt_chain.size(); ++i)
      {
        block_verification_context bvc{};
        const bool added = handle_block_to_main_chain(alt_chain[i]->bl, bvc);
        if (added && bvc.m_added_to_main_chain)
          continue;
        MERROR("Failed to switch to alternative blockchain");
        rollback_blockchain_switching(disconnected, split_height);
        // The failing block and every block built on it are invalid; those
        // below it remain a valid alternative chain.
        remove_alt_blocks_from(*m_db, alt_chain, i);
        forget_alt_chain();
        return false;
      }
    }
    catch (const std::exception& e)
    {
      MERROR("Switching to the alternative chain failed, restoring the main chain: " << e.what());
      restore_after_failed_switch(disconnected, old_height - disconnected.size());
      return false;
    }

    // The store's changes in one write batch when none is open.
    {
      const bool own_batch = m_db->batch_start(0, 0);
      try
      {
        if (!discard_disconnected_chain)
        {
          for (const block& old : disconnected)
          {
            block_verification_context bvc{};
            pool_supplement none;
            const crypto::hash old_id = switch_block_id(old);
            if (!handle_alternative_block(old, old_id, bvc, none))
              MERROR("Failed to push ex-main chain blocks to alternative chain " << quex::hex_for_log(old_id));
          }
        }
        remove_alt_blocks_from(*m_db, alt_chain, 0);
      }
      catch (...)
      {
        forget_alt_chain();
        if (own_batch)
          m_db->batch_abort();
        throw;
      }
      if (own_batch)
        m_db->batch_stop();
    }
    forget_alt_chain();
    m_hard_fork->reorganize_from_chain_height(split_height);

    const std::uint64_t new_height = m_db->height();
    if (const std::shared_ptr<tools::Notify> reorg_notify = m_reorg_notify)
    {
      const std::string split_text = std::to_string(split_height), height_text = std::to_string(new_height),
                        added_text = std::to_string(new_height - split_height),
                        dropped_text = std::to_string(disconnected.size());
      reorg_notify->notify("%s", split_text.c_str(), "%h", height_text.c_str(), "%n", added_text.c_str(), "%d",
                           dropped_text.c_str(), nullptr);
    }

    const crypto::hash seed_hash = get_block_id_by_height(rx_seedheight(new_height));
    crypto::hash tip_id;
    if (get_block_hash(alt_chain.back()->bl, tip_id))
      send_miner_notifications(new_height, seed_hash, tip_id, alt_chain.back()->already_generated_coins);
    else
      MERROR("Failed to get block hash of an alternative chain's tip");

    for (const block_notify_t& notify : m_block_notifiers)
      for (std::size_t i = 0; i < alt_chain.size(); ++i)
      {
        try
        {
          notify(split_height + i, quex::span<const block>(&alt_chain[i]->bl, 1));
        }
        catch (const std::exception& e)
        {
          MERROR("A block listener failed at height " << split_height + i << ", ignored: " << e.what());
        }
      }

    if (m_hard_fork->get_current_version() >= randomx_block_version)
      use_main_seed(seed_hash);

    MCLOG_GREEN(el::Level::Info, "global",
                "REORGANIZE SUCCESS! on height: " << split_height << ", new blockchain size: " << new_height);
    return true;
  }

  void Blockchain::restore_after_failed_switch(std::list<block>& disconnected, std::uint64_t split_height)
  {
    try
    {
      if (!rollback_blockchain_switching(disconnected, split_height))
        MERROR("The main chain could not be fully restored after a failed switch");
    }
    catch (const std::exception& e)
    {
      MERROR("The main chain could not be restored after a failed switch: " << e.what());
      try
      {
        sync_memory_with_db();
      }
      catch (const std::exception& again)
      {
        MERROR("The chain's memory could not follow the database: " << again.what());
      }
    }
    forget_alt_chain();
  }

  bool Blockchain::rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height)
  {
    MTRACE("Blockchain::rollback_blockchain_switching");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (m_db->height() < rollback_height)
      return true;
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;

    while (m_db->height() != rollback_height)
      pop_block_from_blockchain();
    update_weight_limit_in_own_txn();
    m_hard_fork->reorganize_from_chain_height(rollback_height);

    // Whatever of the restored blocks' transactions is still in the pool
    // leaves it with the rest of the memory brought in step below.
    std::vector<crypto::hash> mined;
    for (const block& b : original_chain)
    {
      block_verification_context bvc{};
      const bool added = handle_block_to_main_chain(b, bvc);
      if (!added || !bvc.m_added_to_main_chain)
      {
        MERROR("PANIC! failed to add (again) block while chain switching during the rollback!");
        sync_memory_with_db(mined);
        return false;
      }
      mined.insert(mined.end(), b.tx_hashes.begin(), b.tx_hashes.end());
    }
    sync_memory_with_db(mined);

    MINFO("Rollback to height " << rollback_height << " was successful.");
    if (!original_chain.empty())
      MINFO("Restoration to previous blockchain successful as well.");
    return true;
  }
}
