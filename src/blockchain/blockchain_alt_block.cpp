// A block whose parent is not the top of the main chain: judged against the
// chain it extends, then refused, reported as an orphan, stored as an
// alternative block, or stored and its chain made the main chain when it
// carries more work than the main chain or holds a checkpoint. The phases,
// in order, each a member over one alt_block_judgement:
//   the header: the stated height, the checkpoint zone, the fork version;
//   the place: the parent (found nowhere: an orphan, reported and not
//     stored), the branch it extends, the block's height;
//   the work: the timestamp (not too far ahead of the clock, as on the
//     main chain, and not below the branch's median), the checkpoint hash,
//     the difficulty and the proof of work (computed only once the cheap
//     checks passed);
//   the content: the coinbase's form, no transaction listed twice, the
//     cumulative difficulty, the supplement's rules (only what the block
//     lists is kept);
//   the supplement into the pool (blockchain_alt_supplement.cpp), under
//     the pool lock from here on;
//   the weight and the coins, from the transactions now at hand, and no
//     key image spent twice among them;
//   the store, refused for a block stored already;
//   the decision: switch to the branch, or keep it aside; a switch this
//     machine's failure cut short is answered as that, not as the block's
//     fault; one refused at a block of the branch refuses this block too
//     (it stands on that one), and the node may still go to the valid
//     part below the refused block.
// A block spending one key image twice breaks a rule whatever chain it
// joins: recorded as invalid, as the main chain records it, and never
// stored, so that it starts no switch. One of the pair known nowhere yet
// leaves the block unjudged here; the switch's addition judges it.
// Nothing is stored before every check passed; the only lasting effects of
// a refusal are the reset of the next-difficulty cache and the supplied
// transactions the pool admitted as ordinary ones: what the intake placed
// as the block's records leaves again when the block is refused or its
// store fails, unless another stored block lists it.
#include "blockchain/blockchain.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_set>

#include "blockchain/blockchain_alt_state.h"
#include "blockchain_db/block_txn_guards.h"
#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/hardfork.h"
#include "consensus/timestamp_rules.h"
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
    std::uint64_t coinbase_height(const block& b)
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
                                            pool_supplement& extra_block_txs, bool held_by_main_chain)
  {
    MTRACE("Blockchain::handle_alternative_block");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    // Whatever comes of the block, a switch may follow it.
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;

    alt_block_judgement a(b, id, bvc, extra_block_txs);
    a.held_by_main_chain = held_by_main_chain;
    if (!check_alt_block_header(a))
      return false;
    if (!place_alt_block(a))
      return a.orphan;
    if (!check_alt_block_work(a) || !check_alt_block_content(a))
      return false;
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    if (!take_supplement_then(a, [&] { return weigh_alt_block(a) && store_alt_block(a); }))
      return false;
    return decide_alt_chain(a);
  }

  bool Blockchain::check_alt_block_header(alt_block_judgement& a)
  {
    a.stated_height = coinbase_height(a.bl);
    if (a.stated_height == 0)
    {
      MCERROR("verify", "Block with id: " << quex::hex_of(a.id)
                                          << " (as alternative), but miner tx says height is 0.");
      a.bvc.m_verification_failed = true;
      return false;
    }

    if (!m_checkpoints.is_alternative_block_allowed(get_current_blockchain_height(), a.stated_height))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << std::endl
                                          << " can't be accepted for alternative chain, block height: "
                                          << a.stated_height << std::endl
                                          << " blockchain height: " << get_current_blockchain_height());
      a.bvc.m_verification_failed = true;
      return false;
    }

    a.hf_version = m_hard_fork->get_ideal_version(a.stated_height);
    if (!m_hard_fork->check_for_height(a.bl, a.stated_height))
    {
      MINFO("Block with id: " << quex::hex_for_log(a.id) << std::endl
                              << "has old version for height " << a.stated_height);
      a.bvc.m_verification_failed = true;
      return false;
    }
    return true;
  }

  bool Blockchain::place_alt_block(alt_block_judgement& a)
  {
    const bool parent_in_alt = m_db->get_alt_block(a.bl.prev_id, nullptr, nullptr);
    const bool parent_in_main = m_db->block_exists(a.bl.prev_id, &a.parent_main_height);
    if (!parent_in_alt && !parent_in_main)
    {
      a.orphan = a.bvc.m_marked_as_orphaned = true;
      MCERROR("verify", "Block recognized as orphaned and rejected, id = "
                            << quex::hex_for_log(a.id) << ", height " << a.stated_height << ", parent in alt " << 0
                            << ", parent in main " << 0 << " (parent " << quex::hex_for_log(a.bl.prev_id)
                            << ", current top " << quex::hex_for_log(get_tail_id()) << ", chain height "
                            << get_current_blockchain_height() << ")");
      return false;
    }

    if (!build_alt_chain(a.bl.prev_id, a.alt_chain, a.timestamps, a.bvc))
      return false;

    a.bei = std::make_shared<block_extended_info>();
    a.bei->bl = a.bl;
    if (!a.alt_chain.empty())
    {
      a.bei->height = a.alt_chain.back()->height + 1;
      a.parent_coins = a.alt_chain.back()->already_generated_coins;
      // The branch shares the main chain's blocks up to its oldest block's
      // parent.
      a.fork_height = a.alt_chain.front()->height - 1;
    }
    else
    {
      a.bei->height = a.parent_main_height + 1;
      a.parent_coins = m_db->get_block_already_generated_coins(a.parent_main_height);
      a.fork_height = a.parent_main_height;
    }
    return true;
  }

  bool Blockchain::check_alt_block_work(alt_block_judgement& a)
  {
    const std::uint64_t height = a.bei->height;
    std::uint64_t median_ts = 0;
    // The clock's limit holds beside the top as on it, so that a block
    // gets one verdict whichever chain it extends: refused, not recorded,
    // and judged anew should it come again once the clock is near its
    // time. A block the main chain held met it when it joined.
    const bool too_far_ahead =
        !a.held_by_main_chain && consensus::timestamp_too_far_ahead(a.bl.timestamp, m_clock());
    if (too_far_ahead)
      MCERROR("verify", "Timestamp of block with id: " << quex::hex_for_log(a.id) << ", " << a.bl.timestamp
                                                       << ", bigger than local time + 2 hours");
    if (too_far_ahead || !check_block_timestamp(a.timestamps, a.bl, median_ts))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << std::endl
                                          << " for alternative chain, has invalid timestamp: " << a.bl.timestamp);
      a.bvc.m_verification_failed = true;
      return false;
    }

    if (!m_checkpoints.check_block(height, a.id, a.is_a_checkpoint))
    {
      MERROR("CHECKPOINT VALIDATION FAILED");
      a.bvc.m_verification_failed = true;
      return false;
    }

    a.difficulty = get_next_difficulty_for_alternative_chain(a.alt_chain, *a.bei);
    if (a.difficulty == 0)
    {
      MERROR("!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");
      return false;
    }

    std::memset(a.pow.data, 0xff, sizeof(a.pow.data));
    if (m_pow_hash)
      a.pow = m_pow_hash(a.bei->bl, height);
    else if (a.bl.major_version >= randomx_block_version)
      get_altblock_longhash(a.bei->bl, a.pow, alt_block_seed_hash(a.alt_chain, height));
    else
      a.pow = get_block_longhash(this, a.bei->bl, height, nullptr);
    if (!check_hash(a.pow, a.difficulty))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << std::endl
                                          << " for alternative chain, does not have enough proof of work: "
                                          << quex::hex_for_log(a.pow) << std::endl
                                          << " expected difficulty: " << a.difficulty);
      a.bvc.m_verification_failed = true;
      a.bvc.m_bad_pow = true;
      return false;
    }
    return true;
  }

  bool Blockchain::check_alt_block_content(alt_block_judgement& a)
  {
    if (!prevalidate_miner_transaction(a.bl, a.bei->height, a.hf_version))
    {
      MCERROR("verify", "Block with id: " << quex::hex_of(a.id) << " (as alternative) has incorrect miner transaction.");
      a.bvc.m_verification_failed = true;
      return false;
    }

    crypto::hash repeated{};
    if (!lists_each_tx_once(a.bl, repeated))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " (as alternative) lists transaction "
                                          << quex::hex_for_log(repeated) << " twice");
      add_block_as_invalid(a.bl, a.id);
      a.bvc.m_verification_failed = true;
      return false;
    }

    a.main_cumulative_difficulty = m_db->get_block_cumulative_difficulty(m_db->height() - 1);
    a.bei->cumulative_difficulty = a.alt_chain.empty() ? m_db->get_block_cumulative_difficulty(a.parent_main_height)
                                                       : a.alt_chain.back()->cumulative_difficulty;
    a.bei->cumulative_difficulty += a.difficulty;

    drop_unlisted_supplement(a);
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(a.supplement, tvc, a.hf_version))
    {
      MCERROR("verify", "Transaction pool supplement verification failure for alt block " << quex::hex_for_log(a.id));
      a.bvc.m_verification_failed = true;
      return false;
    }
    return true;
  }

  bool Blockchain::weigh_alt_block(alt_block_judgement& a)
  {
    block_extended_info& bei = *a.bei;
    bei.block_cumulative_weight = get_transaction_weight(a.bl.miner_tx);
    std::uint64_t fees = 0;
    // Cleared at the first transaction known nowhere: the block's weight
    // cannot be told, nor the fees from there on, which then stay counted
    // among the coins below (the main chain counts its own when the branch
    // joins it). The key images of those known are judged all the same.
    bool weighing = true;
    std::unordered_set<crypto::key_image> spent;
    spent.reserve(a.bl.tx_hashes.size());
    for (const crypto::hash& txid : a.bl.tx_hashes)
    {
      transaction tx;
      std::uint64_t weight = 0, fee = 0;
      if (m_tx_pool.have_tx(txid, relay_category::broadcasted_or_none))
      {
        pool_tx_details details;
        if (!m_tx_pool.get_transaction_info(txid, details, true, false))
        {
          MCERROR("verify", "Transaction is in the txpool, but metadata not found");
          a.bvc.m_verification_failed = true;
          return false;
        }
        tx = std::move(details.tx);
        weight = details.weight;
        fee = details.fee;
      }
      else
      {
        blobdata blob;
        if (!m_db->get_pruned_tx_blob(txid, blob))
        {
          if (weighing)
            bei.block_cumulative_weight = 0;
          weighing = false;
          continue;
        }
        if (!parse_and_validate_tx_base_from_blob(blob, tx))
        {
          MCERROR("verify", "Block with id: " << quex::hex_of(a.id)
                                              << " (as alternative) refers to unparsable transaction hash "
                                              << quex::hex_for_log(txid) << ".");
          a.bvc.m_verification_failed = true;
          return false;
        }
        weight = get_pruned_transaction_weight(tx);
        fee = get_tx_fee(tx);
      }
      if (!spends_key_images_once(tx, spent))
      {
        MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " (as alternative) has a transaction (id: "
                                            << quex::hex_for_log(txid)
                                            << ") spending a key image the block spends already");
        add_block_as_invalid(a.bl, a.id);
        a.bvc.m_verification_failed = true;
        return false;
      }
      if (!weighing)
        continue;
      bei.block_cumulative_weight += weight;
      fees = add_saturating(fees, fee);
    }
    // As on the main chain, the coins count the reward the block claims
    // (its coinbase less the fees it collects), not the fees.
    std::uint64_t coinbase_sum = 0;
    for (const tx_out& out : a.bl.miner_tx.vout)
      coinbase_sum = add_saturating(coinbase_sum, out.amount);
    bei.already_generated_coins = add_saturating(a.parent_coins, coinbase_sum > fees ? coinbase_sum - fees : 0);
    return true;
  }

  bool Blockchain::store_alt_block(alt_block_judgement& a)
  {
    if (m_db->get_alt_block(a.id, nullptr, nullptr))
    {
      MERROR("insertion of new alternative block returned as it already exists");
      return false;
    }
    const block_extended_info& bei = *a.bei;
    alt_block_data_t data{};
    data.height = bei.height;
    data.cumulative_weight = bei.block_cumulative_weight;
    data.cumulative_difficulty_low = static_cast<std::uint64_t>(bei.cumulative_difficulty);
    data.cumulative_difficulty_high = static_cast<std::uint64_t>(bei.cumulative_difficulty >> 64);
    data.already_generated_coins = bei.already_generated_coins;
    const blobdata blob = block_to_blob(bei.bl);
    {
      block_write_guard wtxn(*m_db);
      m_db->add_alt_block(a.id, data, blob);
      wtxn.commit();
    }
    if (m_batch_open)
      ++m_batch_reported;
    a.alt_chain.push_back(a.bei);
    remember_alt_chain(a.id, a.alt_chain);
    return true;
  }

  bool Blockchain::decide_alt_chain(alt_block_judgement& a)
  {
    const auto switch_and_judge = [&](bool discard_disconnected, const std::ostringstream& announce) {
      return judge_switch(switch_for_block(a.id, discard_disconnected, &a.alt_chain, announce.str()), a.bvc);
    };
    const std::uint64_t height = a.bei->height;
    if (a.is_a_checkpoint)
    {
      std::ostringstream announce;
      announce << "###### REORGANIZE on height: " << a.alt_chain.front()->height << " of " << m_db->height() - 1
               << ", checkpoint is found in alternative chain on height " << height;
      return switch_and_judge(true, announce);
    }
    if (a.main_cumulative_difficulty < a.bei->cumulative_difficulty)
    {
      std::ostringstream announce;
      announce << "###### REORGANIZE on height: " << a.alt_chain.front()->height << " of " << m_db->height() - 1
               << " with cum_difficulty " << m_db->get_block_cumulative_difficulty(m_db->height() - 1) << std::endl
               << " alternative blockchain size: " << a.alt_chain.size() << " with cum_difficulty "
               << a.bei->cumulative_difficulty;
      return switch_and_judge(false, announce);
    }
    MCLOG_COLOR(el::Level::Info, "global", el::ConsoleColor::Blue,
                "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << height << std::endl
                                                              << "id:\t" << quex::hex_for_log(a.id) << std::endl
                                                              << "PoW:\t" << quex::hex_for_log(a.pow) << std::endl
                                                              << "difficulty:\t" << a.difficulty);
    return true;
  }
}
