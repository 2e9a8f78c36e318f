// Branches whose switch was refused without a verdict: a block of the
// branch lacked a transaction, or its time, or a ring member's unlock time
// the local clock judges, was still ahead. Such a block may pass later, so
// the branch stays stored; but trying the same switch again before what
// the block lacked is at hand would only pop the main chain and put it
// back, at no cost to whoever offers one of its blocks again or builds one
// more block on it. So the failing block is noted with what it waits for:
// the transactions it listed that were known nowhere (at hand once the
// pool, a copy kept aside or the main chain holds each), its own time (no
// longer too far ahead of the clock: the intake refuses such a block, but
// one stored before the clock was set back may be), or, for a ring
// member's unlock time, which the refusal does not tell, one block time.
// While a note of one of its blocks waits, a branch's switch is not begun:
// a block at or above the noted one that asked for it is answered with the
// noted block's flags, and the node goes to the part of the branch below
// the noted block instead, when that carries more work than the main chain
// (blockchain_alt_switch.cpp). A note whose wait is over is dropped and the
// switch goes ahead, noting the block again should it fail again. A wait
// may end with no block of the branch offered again (the transaction
// reaches the pool alone, the clock moves on): the node core then asks for
// the notes whose wait is over, and the heaviest stored branch through
// each noted block is tried. The notes are a bounded cache: one forgotten
// costs one more try of its branch.
#include "blockchain/blockchain.h"
#include "blockchain/blockchain_alt_state.h"

#include <algorithm>

#include "consensus/timestamp_rules.h"
#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::tx_at_hand(const crypto::hash& txid) const
  {
    if (m_tx_pool.have_tx(txid, relay_category::all) || m_db->tx_exists(txid))
      return true;
    pool_tx_details aside;
    return m_tx_pool.get_transaction_info(txid, aside, true, false);
  }

  void Blockchain::note_waiting_branch(const alt_chain_list& alt_chain, const switch_progress& progress, bool forced)
  {
    const block& failed = alt_chain.at(progress.waiting_at)->bl;
    const crypto::hash id = branch_block_id(failed);
    waiting_branch note;
    note.forced = forced;
    note.missing_txs = progress.waiting_bvc.m_missing_txs;
    note.time_locked_input = progress.waiting_bvc.m_time_locked_input;
    const std::uint64_t now = m_clock();
    if (consensus::timestamp_too_far_ahead(failed.timestamp, now))
    {
      note.time_ahead = true;
      note.block_timestamp = failed.timestamp;
    }
    if (note.missing_txs)
      for (const crypto::hash& txid : failed.tx_hashes)
        if (!tx_at_hand(txid))
          note.missing.push_back(txid);
    // What the refusal waits for cannot be read (a ring member's unlock
    // time), or is at hand already: one block time before the next try.
    if (note.missing.empty() && !note.time_ahead)
      note.not_before = now + get_block_time_target();
    MINFO("The switch to the branch ending at "
          << quex::hex_for_log(branch_block_id(alt_chain.back()->bl)) << " waits for block "
          << quex::hex_for_log(id) << ": "
          << note.missing.size() << " transaction(s) known nowhere"
          << (note.time_ahead ? ", its time ahead of the clock" : "")
          << (note.time_locked_input ? ", a ring member locked by the clock" : ""));
    if (m_waiting_branches.insert_or_assign(id, std::move(note)).second)
      m_waiting_order.push_back(id);
    while (m_waiting_order.size() > waiting_branch_capacity)
    {
      m_waiting_branches.erase(m_waiting_order.front());
      m_waiting_order.pop_front();
    }
    m_waiting_answer = block_verification_context{};
    m_waiting_answer.m_missing_txs = progress.waiting_bvc.m_missing_txs;
    m_waiting_answer.m_time_locked_input = progress.waiting_bvc.m_time_locked_input;
  }

  bool Blockchain::wait_is_over(const waiting_branch& note) const
  {
    const std::uint64_t now = m_clock();
    if (now < note.not_before)
      return false;
    if (note.time_ahead && consensus::timestamp_too_far_ahead(note.block_timestamp, now))
      return false;
    for (const crypto::hash& txid : note.missing)
      if (!tx_at_hand(txid))
        return false;
    return true;
  }

  bool Blockchain::branch_waits(const alt_chain_list& alt_chain, bool forced, crypto::hash& waiting_block)
  {
    if (m_waiting_branches.empty())
      return false;
    for (const auto& entry : alt_chain)
    {
      const auto found = m_waiting_branches.find(branch_block_id(entry->bl));
      if (found == m_waiting_branches.end())
        continue;
      waiting_branch& note = found->second;
      if (wait_is_over(note))
      {
        const crypto::hash id = found->first;
        forget_waiting_note(id);
        continue;
      }
      note.forced = note.forced || forced;
      MDEBUG("The switch to the branch ending at " << quex::hex_for_log(branch_block_id(alt_chain.back()->bl))
                                                   << " still waits for block " << quex::hex_for_log(found->first));
      m_waiting_answer = block_verification_context{};
      m_waiting_answer.m_missing_txs = note.missing_txs;
      m_waiting_answer.m_time_locked_input = note.time_locked_input;
      waiting_block = found->first;
      return true;
    }
    return false;
  }

  bool Blockchain::retry_waiting_branches()
  {
    try
    {
      std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      if (m_waiting_branches.empty() || (m_batch_open && !m_batch_ok))
        return false;
      std::vector<std::pair<crypto::hash, bool>> due;
      for (const auto& entry : m_waiting_branches)
        if (wait_is_over(entry.second))
          due.emplace_back(entry.first, entry.second.forced);
      bool made = false;
      for (const auto& noted : due)
      {
        // An earlier try of the same branch may have dealt with it, or
        // noted the block anew. The note goes: a try that fails again
        // notes the block anew.
        const auto found = m_waiting_branches.find(noted.first);
        if (found == m_waiting_branches.end() || !wait_is_over(found->second))
          continue;
        forget_waiting_note(noted.first);
        MINFO("The wait of block " << quex::hex_for_log(noted.first) << " is over: its branch is tried again");
        made = retry_stored_branch(noted.first, noted.second) == switch_outcome::made || made;
      }
      return made;
    }
    catch (const std::exception& e)
    {
      MERROR("The waiting switches could not be tried: " << e.what());
      return false;
    }
  }

  bool Blockchain::forget_waiting_note(const crypto::hash& id)
  {
    if (m_waiting_branches.erase(id) == 0)
      return false;
    const auto place = std::find(m_waiting_order.begin(), m_waiting_order.end(), id);
    if (place != m_waiting_order.end())
      m_waiting_order.erase(place);
    return true;
  }

  void Blockchain::forget_waiting_branches()
  {
    m_waiting_branches.clear();
    m_waiting_order.clear();
  }
}
