// A block whose parent is the top joins the main chain here, or is refused:
// the checks that need no proof of work (parent, version, timestamp,
// difficulty), the proof of work (or the compiled hash that vouches for the
// block) and the checkpoint, the coinbase's form and the supplied
// transactions' rules, the intake of the listed transactions, the reward,
// then the store and what follows it (the weight limit, the pool, the
// listeners, the proof-of-work seed). Each group is one member; the
// values they share ride in one block_addition.
//
// Every refusal sets the verdict's flags, logs why and leaves the database
// and the pool as they were (taken transactions go back to the pool). Every
// rule is judged before the store is asked to write, so a write the store
// refuses is a failure of this machine, never a verdict on the block. A
// listener that fails after the store is logged and skipped: the block is
// stored and stays so.
#include "blockchain/blockchain.h"

#include <cstring>
#include <limits>
#include <string>

#include "blockchain/blockchain_add_state.h"
#include "blockchain_db/block_txn_guards.h"
#include "blockchain/tx_verification_utils.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Set by the first block of a version above every known one; never
    // cleared. Read and written under the chain lock.
    bool future_version_seen = false;

    crypto::hash all_ones()
    {
      crypto::hash h;
      std::memset(h.data, 0xff, sizeof(h.data));
      return h;
    }
  }

  bool Blockchain::handle_block_to_main_chain(const block& bl, block_verification_context& bvc)
  {
    MTRACE("Blockchain::handle_block_to_main_chain");
    crypto::hash id;
    if (!get_block_hash(bl, id))
    {
      MCERROR("verify", "A block whose hash cannot be computed is refused");
      bvc.m_verification_failed = true;
      return false;
    }
    pool_supplement supplement;
    return handle_block_to_main_chain(bl, id, bvc, supplement);
  }

  bool Blockchain::handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                              pool_supplement& supplement)
  {
    MTRACE("Blockchain::handle_block_to_main_chain");
    block_addition a(bl, id, bvc, supplement);
    a.t_start = clock_ms();
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    a.t_locked = clock_ms();
    try
    {
      block_read_guard rtxn(*m_db);
      if (!check_block_before_pow(a) || !check_block_pow(a) || !check_block_coinbase_form(a) ||
          !take_block_transactions(a) || !check_block_reward(a))
        return false;
      a.block_processing_time = clock_ms() - a.t_start + (a.pow_precomputed ? m_extra_pow_time : 0);
    }
    catch (...)
    {
      // A database error while judging the block: what was taken from the
      // pool goes back before the error goes on.
      if (a.txs.size() > a.txs_meta.size())
        a.txs.resize(a.txs_meta.size());
      return_taken_txs(a);
      throw;
    }
    a.t_add_start = clock_ms();
    if (!store_block(a))
      return false;
    after_block_stored(a);
    return true;
  }

  bool Blockchain::check_block_before_pow(block_addition& a)
  {
    const std::string block_text = quex::hex_for_log(a.id);
    std::uint64_t top_height = 0;
    const crypto::hash top = get_tail_id(top_height);
    a.height = m_db->height() == 0 ? 0 : top_height + 1;

    if (a.bl.prev_id != top)
    {
      MCERROR("verify", "Block with id: " << block_text << std::endl
                                          << "has wrong prev_id: " << quex::hex_for_log(a.bl.prev_id) << std::endl
                                          << "expected: " << quex::hex_for_log(top));
      a.bvc.m_verification_failed = true;
      return false;
    }

    if (!future_version_seen && a.bl.major_version > m_hard_fork->get_ideal_version())
    {
      future_version_seen = true;
      const char* const banner[] = {
          "**********************************************************************",
          "A block was seen on the network with a version higher than the last",
          "known one. This may be an old version of the daemon, and a software",
          "update may be required to sync further. Try running: update check",
          "**********************************************************************"};
      for (const char* line : banner)
        MCLOG_RED(el::Level::Warning, "global", line);
    }

    a.hf_version = m_hard_fork->get_current_version();
    if (!m_hard_fork->check(a.bl))
    {
      MCERROR("verify", "Block with id: " << block_text << std::endl
                                          << "has old version: " << unsigned(a.bl.major_version) << std::endl
                                          << "current: " << unsigned(a.hf_version));
      a.bvc.m_verification_failed = true;
      return false;
    }

    a.t_ts_start = clock_ms();
    std::uint64_t median_ts = 0;
    if (!check_block_timestamp(a.bl, median_ts))
    {
      MCERROR("verify", "Block with id: " << block_text << std::endl << "has invalid timestamp: " << a.bl.timestamp);
      a.bvc.m_verification_failed = true;
      return false;
    }
    a.t_ts_end = clock_ms();

    a.difficulty = get_difficulty_for_next_block();
    if (a.difficulty == 0)
    {
      MERROR("!!!!!!!!! difficulty overhead !!!!!!!!!");
      return false;
    }
    a.t_diff_end = clock_ms();
    a.pow = all_ones();
    return true;
  }

  bool Blockchain::check_block_pow(block_addition& a)
  {
    const std::string block_text = quex::hex_for_log(a.id);
    if (a.height < m_blocks_hash_check.size())
    {
      const crypto::hash& expected = m_blocks_hash_check[a.height].first;
      if (expected != crypto::hash{})
      {
        if (expected != a.id)
        {
          MCERROR("verify", "Block with id is INVALID: " << block_text << ", expected " << quex::hex_for_log(expected));
          a.bvc.m_verification_failed = true;
          return false;
        }
        a.prevalidated = true;
      }
      else
      {
        MCINFO("verify", "No pre-validated hash at height " << a.height << ", verifying fully");
      }
    }

    if (!a.prevalidated)
    {
      const auto precomputed = m_pow_hash_table.find({a.id, a.height});
      if (precomputed != m_pow_hash_table.end())
      {
        a.pow = precomputed->second;
        a.pow_precomputed = true;
      }
      else
      {
        a.pow = block_pow_hash(a.bl, a.height);
      }
      if (!check_hash(a.pow, a.difficulty))
      {
        MCERROR("verify", "Block with id: " << block_text << std::endl
                                            << "does not have enough proof of work: " << quex::hex_for_log(a.pow)
                                            << " at height " << a.height << ", unexpected difficulty: " << a.difficulty);
        a.bvc.m_verification_failed = true;
        a.bvc.m_bad_pow = true;
        return false;
      }
    }

    if (m_checkpoints.is_in_checkpoint_zone(a.height) && !m_checkpoints.check_block(a.height, a.id))
    {
      MERROR("CHECKPOINT VALIDATION FAILED");
      a.bvc.m_verification_failed = true;
      return false;
    }
    a.pow_time = clock_ms() - a.t_diff_end + (a.pow_precomputed ? m_extra_pow_time : 0);
    return true;
  }

  bool Blockchain::check_block_coinbase_form(block_addition& a)
  {
    a.t_pre_start = clock_ms();
    const std::string block_text = quex::hex_for_log(a.id);
    if (!prevalidate_miner_transaction(a.bl, a.height, a.hf_version))
    {
      MCERROR("verify", "Block with id: " << block_text << " failed to pass prevalidation");
      a.bvc.m_verification_failed = true;
      return false;
    }
    if (!a.prevalidated)
    {
      tx_verification_context tvc{};
      if (!ver_non_input_consensus(a.supplement, tvc, a.hf_version))
      {
        MCERROR("verify", "Pool supplement provided for block with id: " << block_text << " failed to pass validation");
        a.bvc.m_verification_failed = true;
        return false;
      }
    }
    a.coinbase_weight = get_transaction_weight(a.bl.miner_tx);
    a.t_intake_start = clock_ms();
    return true;
  }

  bool Blockchain::check_block_reward(block_addition& a)
  {
    a.t_vmt_start = clock_ms();
    a.parent_coins = a.height ? m_db->get_block_already_generated_coins(a.height - 1) : 0;
    a.base_reward = 0;
    if (!validate_miner_transaction(a.bl, a.cumulative_block_weight, a.fee_summary, a.base_reward, a.parent_coins,
                                    a.bvc.m_partial_block_reward,
                                    m_hard_fork->get_current_version()))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " has incorrect miner transaction");
      return_taken_txs(a);
      a.bvc.m_verification_failed = true;
      return false;
    }
    a.t_vmt_end = clock_ms();
    a.cumulative_difficulty = a.difficulty;
    if (a.height > 0)
      a.cumulative_difficulty += m_db->get_block_cumulative_difficulty(a.height - 1);
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    a.already_generated_coins = a.base_reward < top - a.parent_coins ? a.parent_coins + a.base_reward : top;
    return true;
  }

  bool Blockchain::store_block(block_addition& a)
  {
    // A verdict that comes in already failed never stores a block.
    if (a.bvc.m_verification_failed)
    {
      MERROR("Blocks that failed verification should not reach here");
      return_taken_txs(a);
      return false;
    }
    try
    {
      // The map can grow only while no write transaction is open.
      m_db->check_map_before_block_write();
      block_write_guard wtxn(*m_db);
      const std::uint64_t long_term_weight = get_next_long_term_block_weight(a.cumulative_block_weight);
      const blobdata blob = block_to_blob(a.bl);
      m_db->add_block(std::make_pair(a.bl, blob), a.cumulative_block_weight, long_term_weight,
                      a.cumulative_difficulty, a.already_generated_coins, a.txs);
      a.new_height = m_db->height();
      a.t_add_end = clock_ms();
      update_next_cumulative_weight_limit();
      wtxn.commit();
    }
    catch (const std::exception& e)
    {
      MERROR("Error adding block with hash: " << quex::hex_for_log(a.id) << " to blockchain, what = " << e.what());
      note_batch_write_refused(e);
      a.bvc.m_local_failure = true;
      // The fork tracker counted the block when the database added it; a
      // write that was then rolled back leaves the tracker ahead. An
      // incoming batch still holds what the block wrote until its cleanup
      // aborts it, which brings the tracker back with the rest of memory.
      if (!m_batch_open)
      {
        try
        {
          m_hard_fork->reorganize_from_chain_height(m_db->height());
        }
        catch (const std::exception& again)
        {
          MERROR("The fork state could not follow the refused block back: " << again.what());
        }
      }
      return_taken_txs(a);
      return false;
    }
    return true;
  }

  void Blockchain::after_block_stored(block_addition& a)
  {
    MINFO("+++++ BLOCK SUCCESSFULLY ADDED" << std::endl
                                           << "id:\t" << quex::hex_for_log(a.id) << std::endl
                                           << "PoW:\t" << quex::hex_for_log(a.pow) << std::endl
                                           << "HEIGHT " << a.new_height - 1 << ", difficulty:\t" << a.difficulty
                                           << std::endl
                                           << "block reward: " << print_money(a.base_reward + a.fee_summary) << "("
                                           << print_money(a.base_reward) << " + " << print_money(a.fee_summary)
                                           << "), coinbase_weight: " << a.coinbase_weight
                                           << ", cumulative weight: " << a.cumulative_block_weight << ", "
                                           << a.block_processing_time << "(" << a.t_diff_end - a.t_ts_end << "/"
                                           << a.pow_time << ")ms");
    if (m_show_time_stats)
    {
      MINFO("Height: " << a.new_height << " coinbase weight: " << a.coinbase_weight
                       << " cumm: " << a.cumulative_block_weight << " p/t: " << a.block_processing_time << " ("
                       << a.t_diff_end - a.t_ts_end << "/" << a.pow_time << "/" << a.t_ts_start - a.t_locked << "/"
                       << a.t_ts_end - a.t_ts_start << "/" << a.t_intake_start - a.t_pre_start << "/" << a.exist_time
                       << "/" << a.pool_time << "/" << a.inputs_time << "/" << a.spent_time << "/"
                       << a.t_vmt_end - a.t_vmt_start << "/" << a.t_add_end - a.t_add_start << ")ms");
    }

    a.bvc.m_added_to_main_chain = true;
    ++m_blocks_since_sync;
    if (m_batch_open)
      ++m_batch_reported;
    m_tx_pool.on_blockchain_inc(a.new_height, a.id);
    get_difficulty_for_next_block();
    invalidate_block_template_cache();

    const std::uint8_t new_version = m_hard_fork->get_current_version();
    if (a.new_height != 1 && new_version != a.hf_version)
      pool_follows_fork_version(new_version, "global");

    const crypto::hash seed_hash = get_block_id_by_height(rx_seedheight(a.new_height));
    notify_txpool_event(std::move(a.events));
    send_miner_notifications(a.new_height, seed_hash, a.id, a.already_generated_coins);
    notify_block_listeners(a.new_height - 1, quex::span<const block>(&a.bl, 1));
    if (m_hard_fork->get_current_version() >= randomx_block_version)
      use_main_seed(seed_hash);
  }

  crypto::hash Blockchain::block_pow_hash(const block& b, std::uint64_t height) const
  {
    if (m_pow_hash)
      return m_pow_hash(b, height);
    return get_block_longhash(this, b, height, nullptr);
  }

  bool Blockchain::has_pow_hash_function() const { return static_cast<bool>(m_pow_hash); }

  void Blockchain::set_pow_hash_function(pow_hash_fn pow_hash)
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_pow_hash = std::move(pow_hash);
  }
}
