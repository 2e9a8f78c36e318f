// A block whose parent is not the top of the main chain: judged against the
// chain it extends (the cheap checks first, the proof of work once they
// passed), then refused, reported as an orphan, stored as an alternative
// block, or stored and its chain made the main chain when it carries more
// work than the main chain or holds a checkpoint. The transactions a peer
// sent with it go to the pool on the way. Nothing is stored before every
// check passed; the only lasting effects of a refusal are the reset of the
// next-difficulty cache and supplied transactions already in the pool.
#include "blockchain/blockchain.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "blockchain/blockchain_state_write_guard.h"
#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/hardfork.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // The height a block's coinbase states; 0 without a generation input.
    std::uint64_t stated_height(const block& b)
    {
      if (b.miner_tx.vin.empty())
        return 0;
      const txin_gen* in = std::get_if<txin_gen>(&b.miner_tx.vin.front());
      return in ? in->height : 0;
    }

    std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b)
    {
      const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
      return b > top - a ? top : a + b;
    }
  }

  crypto::hash Blockchain::alt_block_seed_hash(const alt_chain_list& alt_chain, std::uint64_t height) const
  {
    const std::uint64_t seed_height = rx_seedheight(height);
    if (!alt_chain.empty() && alt_chain.front()->height <= seed_height)
    {
      // The seed block lies on the branch: it is the parent of the
      // branch's block one above the seed height.
      for (const auto& e : alt_chain)
        if (e->height == seed_height + 1)
          return e->bl.prev_id;
      return crypto::hash{};
    }
    return get_block_id_by_height(seed_height);
  }

  bool Blockchain::handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                            pool_supplement& extra_block_txs)
  {
    MTRACE("Blockchain::handle_alternative_block");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;

    const std::uint64_t h = stated_height(b);
    if (h == 0)
    {
      MCERROR("verify", "Block with id: " << quex::hex_of(id)
                                          << " (as alternative), but miner tx says height is 0.");
      bvc.m_verification_failed = true;
      return false;
    }

    if (!m_checkpoints.is_alternative_block_allowed(get_current_blockchain_height(), h))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(id) << std::endl
                                          << " can't be accepted for alternative chain, block height: " << h
                                          << std::endl
                                          << " blockchain height: " << get_current_blockchain_height());
      bvc.m_verification_failed = true;
      return false;
    }

    const std::uint8_t version = m_hard_fork->get_ideal_version(h);
    if (!m_hard_fork->check_for_height(b, h))
    {
      MINFO("Block with id: " << quex::hex_for_log(id) << std::endl << "has old version for height " << h);
      bvc.m_verification_failed = true;
      return false;
    }

    alt_block_data_t parent_record{};
    const bool parent_in_alt = m_db->get_alt_block(b.prev_id, &parent_record, nullptr);
    std::uint64_t parent_main_height = 0;
    const bool parent_in_main = m_db->block_exists(b.prev_id, &parent_main_height);
    if (!parent_in_alt && !parent_in_main)
    {
      bvc.m_marked_as_orphaned = true;
      MCERROR("verify", "Block recognized as orphaned and rejected, id = "
                            << quex::hex_for_log(id) << ", height " << h << ", parent in alt " << 0 << ", parent in main " << 0
                            << " (parent "
                            << quex::hex_for_log(b.prev_id) << ", current top " << quex::hex_for_log(get_tail_id())
                            << ", chain height " << get_current_blockchain_height() << ")");
      return true;
    }

    alt_chain_list alt_chain;
    std::vector<std::uint64_t> timestamps;
    if (!build_alt_chain(b.prev_id, alt_chain, timestamps, bvc))
      return false;

    auto bei = std::make_shared<block_extended_info>();
    bei->bl = b;
    std::uint64_t coinbase_sum = 0;
    for (const tx_out& out : b.miner_tx.vout)
      coinbase_sum = add_saturating(coinbase_sum, out.amount);
    // The coins generated up to the parent; the block's own reward joins
    // them once its fees are known.
    std::uint64_t parent_coins = 0;
    if (!alt_chain.empty())
    {
      bei->height = alt_chain.back()->height + 1;
      parent_coins = alt_chain.back()->already_generated_coins;
    }
    else
    {
      bei->height = parent_main_height + 1;
      parent_coins = m_db->get_block_already_generated_coins(parent_main_height);
    }
    const std::uint64_t new_height = bei->height;

    std::uint64_t median_ts = 0;
    if (!check_block_timestamp(timestamps, b, median_ts))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(id) << std::endl
                                          << " for alternative chain, has invalid timestamp: " << b.timestamp);
      bvc.m_verification_failed = true;
      return false;
    }

    bool is_a_checkpoint = false;
    if (!m_checkpoints.check_block(new_height, id, is_a_checkpoint))
    {
      MERROR("CHECKPOINT VALIDATION FAILED");
      bvc.m_verification_failed = true;
      return false;
    }

    const difficulty_type difficulty = get_next_difficulty_for_alternative_chain(alt_chain, *bei);
    if (difficulty == 0)
    {
      MERROR("!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");
      return false;
    }

    crypto::hash pow;
    std::memset(pow.data, 0xff, sizeof(pow.data));
    if (m_pow_hash)
      pow = m_pow_hash(bei->bl, new_height);
    else if (b.major_version >= randomx_block_version)
      get_altblock_longhash(bei->bl, pow, alt_block_seed_hash(alt_chain, new_height));
    else
      pow = get_block_longhash(this, bei->bl, new_height, nullptr);
    if (!check_hash(pow, difficulty))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(id) << std::endl
                                          << " for alternative chain, does not have enough proof of work: "
                                          << quex::hex_for_log(pow) << std::endl
                                          << " expected difficulty: " << difficulty);
      bvc.m_verification_failed = true;
      bvc.m_bad_pow = true;
      return false;
    }

    if (!prevalidate_miner_transaction(b, new_height, version))
    {
      MCERROR("verify", "Block with id: " << quex::hex_of(id) << " (as alternative) has incorrect miner transaction.");
      bvc.m_verification_failed = true;
      return false;
    }

    const difficulty_type main_cumulative_difficulty = m_db->get_block_cumulative_difficulty(m_db->height() - 1);
    bei->cumulative_difficulty = alt_chain.empty() ? m_db->get_block_cumulative_difficulty(parent_main_height)
                                                   : alt_chain.back()->cumulative_difficulty;
    bei->cumulative_difficulty += difficulty;

    drop_unlisted_supplement(b, id, extra_block_txs);
    {
      tx_verification_context tvc{};
      if (!ver_non_input_consensus(extra_block_txs, tvc, version))
      {
        MCERROR("verify", "Transaction pool supplement verification failure for alt block " << quex::hex_for_log(id));
        bvc.m_verification_failed = true;
        return false;
      }
    }

    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    // The branch shares the main chain's blocks up to its oldest block's
    // parent.
    const std::uint64_t fork_height = alt_chain.empty() ? parent_main_height : alt_chain.front()->height - 1;
    if (!take_alt_block_supplement(b, id, fork_height, version, extra_block_txs, bvc))
      return false;

    bei->block_cumulative_weight = get_transaction_weight(b.miner_tx);
    std::uint64_t fees = 0;
    for (const crypto::hash& txid : b.tx_hashes)
    {
      if (m_tx_pool.have_tx(txid, relay_category::broadcasted_or_none))
      {
        pool_tx_details details;
        if (!m_tx_pool.get_transaction_info(txid, details, true, false))
        {
          MCERROR("verify", "Transaction is in the txpool, but metadata not found");
          bvc.m_verification_failed = true;
          return false;
        }
        bei->block_cumulative_weight += details.weight;
        fees = add_saturating(fees, details.fee);
        continue;
      }
      blobdata blob;
      if (m_db->get_pruned_tx_blob(txid, blob))
      {
        transaction tx;
        if (!parse_and_validate_tx_base_from_blob(blob, tx))
        {
          MCERROR("verify", "Block with id: " << quex::hex_of(id) << " (as alternative) refers to unparsable transaction hash "
                                              << quex::hex_for_log(txid) << ".");
          bvc.m_verification_failed = true;
          return false;
        }
        bei->block_cumulative_weight += get_pruned_transaction_weight(tx);
        fees = add_saturating(fees, get_tx_fee(tx));
        continue;
      }
      // A transaction known nowhere: the block's weight cannot be told,
      // nor the fees from here on, which then stay counted among the coins
      // below (the main chain counts its own when the branch joins it).
      bei->block_cumulative_weight = 0;
      break;
    }
    // As on the main chain, the coins count the reward the block claims
    // (its coinbase less the fees it collects), not the fees.
    bei->already_generated_coins = add_saturating(parent_coins, coinbase_sum > fees ? coinbase_sum - fees : 0);

    if (m_db->get_alt_block(id, nullptr, nullptr))
    {
      MERROR("insertion of new alternative block returned as it already exists");
      return false;
    }

    {
      alt_block_data_t data{};
      data.height = bei->height;
      data.cumulative_weight = bei->block_cumulative_weight;
      data.cumulative_difficulty_low = static_cast<std::uint64_t>(bei->cumulative_difficulty);
      data.cumulative_difficulty_high = static_cast<std::uint64_t>(bei->cumulative_difficulty >> 64);
      data.already_generated_coins = bei->already_generated_coins;
      const blobdata blob = block_to_blob(bei->bl);
      chain_detail::block_write_guard wtxn(*m_db);
      m_db->add_alt_block(id, data, blob);
      wtxn.commit();
    }
    alt_chain.push_back(bei);
    remember_alt_chain(id, alt_chain);

    const auto switch_and_judge = [&](bool discard_disconnected) {
      const bool switched = switch_to_alternative_blockchain(alt_chain, discard_disconnected);
      if (switched)
        bvc.m_added_to_main_chain = true;
      else
        bvc.m_verification_failed = true;
      return switched;
    };

    if (is_a_checkpoint)
    {
      MCLOG_GREEN(el::Level::Info, "global",
                  "###### REORGANIZE on height: " << alt_chain.front()->height << " of " << m_db->height() - 1
                                                  << ", checkpoint is found in alternative chain on height "
                                                  << new_height);
      return switch_and_judge(true);
    }
    if (main_cumulative_difficulty < bei->cumulative_difficulty)
    {
      MCLOG_GREEN(el::Level::Info, "global",
                  "###### REORGANIZE on height: "
                      << alt_chain.front()->height << " of " << m_db->height() - 1 << " with cum_difficulty "
                      << m_db->get_block_cumulative_difficulty(m_db->height() - 1) << std::endl
                      << " alternative blockchain size: " << alt_chain.size() << " with cum_difficulty "
                      << bei->cumulative_difficulty);
      return switch_and_judge(false);
    }
    MCLOG_COLOR(el::Level::Info, "global", el::ConsoleColor::Blue,
                "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << new_height << std::endl
                                                              << "id:\t" << quex::hex_for_log(id) << std::endl
                                                              << "PoW:\t" << quex::hex_for_log(pow) << std::endl
                                                              << "difficulty:\t" << difficulty);
    return true;
  }
}
