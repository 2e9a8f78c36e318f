// Making an alternative chain the main chain: the main chain is popped down
// to where the branch leaves it, the branch's blocks are added with full
// validation, the popped blocks are kept as alternative blocks (unless a
// checkpoint forced the switch), and the rest of the node is told. Blocks
// stored on the new top (stored on a block once taken off the chain)
// then join as blocks on the top would. A stored branch is tried again
// toward the heaviest stored block through the block asked for, so that
// no stored block is left behind on a parent become the top. The same
// rollback that puts the old chain back after a failing branch block cuts
// the main chain back to a height.
//
// The pops, the additions and a rollback are one database unit: a batch of
// the switch's own, or, inside a batch of incoming blocks, that batch after
// the blocks it holds so far were committed (they were judged and stored
// before the switch began, and stay whatever becomes of the switch; should
// that commit fail they are lost, no switch is made, and the batch's
// cleanup reports the batch lost; a failed commit of a batch that held no
// block since it was opened loses nothing). A database error anywhere in
// the unit aborts it, so the database is exactly what it was before the
// switch and never holds half a pop or half a block; the chain's memory
// then follows the database back. Such a failure of this machine is no
// verdict: the block that started the switch is answered as a local
// failure, the branch stays stored and is tried again with the next block,
// or when one of its blocks comes again. A branch block that fails its
// checks is a verdict on that block: the old chain is put back by the
// rollback, the failing block and the branch above it are recorded as
// invalid and leave the store, and the unit is committed. The verdict is
// the failure of the block that asked for the switch only when the
// failing block is that block or below it (a block offered again below a
// peer's invalid one is not at fault), and the blocks below the failing
// one may still carry more work than the main chain: the switch is tried
// again toward the heaviest of what stays stored (switch_for_block). A
// block that only lacked a transaction, or whose time or a ring member's
// unlock time is still ahead of the local clock, is no verdict: the old
// chain is put back the same way, but the branch stays stored and the
// block is noted with what it waits for (blockchain_alt_waiting.cpp). The
// block that started the switch is answered with its flags when it is the
// waiting block or above it; either way the node goes to the heaviest
// stored part below the waiting block that waits for nothing, when that
// carries more work than the main chain (switch_for_block), and the
// waiting block joins on that top once its wait is over. Once the unit is
// committed the switch has happened: what fails after it (keeping the old
// blocks, the store's clean-up, the fork state, notifications) is logged
// and the switch is reported as made.
//
// The fork versions the chain only passes through inside a switch (its
// pops to the split, the branch's additions, a rollback) decide nothing
// about the pool: popped blocks' transactions go back judged at their own
// blocks' versions, and the pool is re-checked once, at the version the
// chain settled on, after the blocks taken off are stored as alternative
// blocks, so that what those list stays in the pool as theirs.
//
// Everything runs under the chain lock, notifications included.
#include "blockchain/blockchain.h"
#include "blockchain/blockchain_alt_state.h"

#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/hardfork.h"
#include "common/notify.h"
#include "consensus/timestamp_rules.h"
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
    // Where the block `id` stands in `chain`; chain.size() when it is not
    // there (a null id included).
    std::size_t position_in(const Blockchain::alt_chain_list& chain, const crypto::hash& id)
    {
      for (std::size_t i = 0; i < chain.size(); ++i)
        if (id != crypto::hash{} && branch_block_id(chain[i]->bl) == id)
          return i;
      return chain.size();
    }

    // Removes stored alternative blocks from `first` on, in one write.
    void remove_alt_blocks_from(BlockchainDB& db, const Blockchain::alt_chain_list& chain, std::size_t first)
    {
      block_write_guard wtxn(db);
      for (std::size_t i = first; i < chain.size(); ++i)
        db.remove_alt_block(branch_block_id(chain[i]->bl));
      wtxn.commit();
    }
  }

  class Blockchain::switch_scope
  {
  public:
    explicit switch_scope(Blockchain& chain) : m_chain(chain) { ++m_chain.m_switch_depth; }
    ~switch_scope()
    {
      if (--m_chain.m_switch_depth == 0)
        m_chain.settle_pool_after_switch();
    }
    switch_scope(const switch_scope&) = delete;
    switch_scope& operator=(const switch_scope&) = delete;

  private:
    Blockchain& m_chain;
  };

  void Blockchain::settle_pool_after_switch()
  {
    if (!m_switch_passed_fork)
      return;
    m_switch_passed_fork = false;
    try
    {
      const std::uint8_t version = m_hard_fork->get_current_version();
      MCINFO("global", "Validating txpool for v" << unsigned(version));
      m_tx_pool.validate(version);
    }
    catch (const std::exception& e)
    {
      MERROR("The pool could not be re-checked once the switch settled: " << e.what());
    }
  }

  bool Blockchain::switch_to_alternative_blockchain(alt_chain_list& alt_chain, bool discard_disconnected_chain)
  {
    return switch_to_branch(alt_chain, discard_disconnected_chain) == switch_outcome::made;
  }

  Blockchain::switch_outcome Blockchain::switch_to_branch(alt_chain_list& alt_chain, bool discard_disconnected_chain,
                                                          const std::string& announce, crypto::hash* refused_block,
                                                          crypto::hash* waiting_block)
  {
    MTRACE("Blockchain::switch_to_alternative_blockchain");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    switch_scope settles(*this);
    m_difficulty_window_height = 0;
    m_difficulty_window_reset = true;

    if (alt_chain.empty())
    {
      MERROR("switch_to_alternative_blockchain: empty chain passed");
      return switch_outcome::refused;
    }
    const crypto::hash split_parent = alt_chain.front()->bl.prev_id;
    if (!m_db->block_exists(split_parent))
    {
      MERROR("Attempting to move to an alternate chain, but it doesn't appear to connect to the main chain!");
      return switch_outcome::refused;
    }
    crypto::hash tip{};
    get_block_hash(alt_chain.back()->bl, tip);
    // A block of the branch still lacks what it lacked at the last try.
    crypto::hash still_waiting{};
    if (branch_waits(alt_chain, discard_disconnected_chain, still_waiting))
    {
      if (waiting_block)
        *waiting_block = still_waiting;
      return switch_outcome::waiting;
    }
    if (!announce.empty())
      MCLOG_GREEN(el::Level::Info, "global", announce);
    // The branch stays stored whole: it is tried again with the next block,
    // or when one of its blocks comes again.
    const auto not_made = [&] {
      MERROR("No switch was made for a failure of this node, not of the branch; it is tried again with the next "
             "block");
      m_interrupted_switch = interrupted_switch{tip, discard_disconnected_chain};
      return switch_outcome::not_made;
    };
    if (m_interrupted_switch.tip == tip)
      m_interrupted_switch = interrupted_switch{};
    if (m_batch_open && !m_batch_ok)
    {
      // A block of this batch was refused half-written: the batch will be
      // aborted whole, and nothing can be judged against it meanwhile.
      MERROR("The batch of incoming blocks holds a failed write: no switch is made inside it");
      return not_made();
    }

    // The stored alternative blocks change from here on.
    forget_alt_chain();
    switch_unit unit;
    if (!begin_switch_unit(unit))
      return not_made();

    switch_progress progress;
    bool switched = false;
    try
    {
      pop_to_split(split_parent, progress);
      switched = add_branch(alt_chain, progress);
      commit_switch_unit(unit);
    }
    catch (const std::exception& e)
    {
      MERROR("Switching to the alternative chain failed, restoring the main chain: " << e.what());
      abort_switch_unit(unit, progress.returned);
      try
      {
        MINFO("The main chain is back at height " << m_db->height() << ", top "
                                                  << quex::hex_for_log(m_db->top_block_hash()));
      }
      catch (const std::exception&)
      {
        // Only the report of where the chain stands failed.
      }
      return not_made();
    }
    forget_alt_chain();
    if (!switched)
    {
      if (progress.invalid_from == SIZE_MAX && progress.waiting_at != SIZE_MAX)
      {
        note_waiting_branch(alt_chain, progress, discard_disconnected_chain);
        if (waiting_block)
          *waiting_block = branch_block_id(alt_chain[progress.waiting_at]->bl);
        return switch_outcome::waiting;
      }
      for (std::size_t i = progress.invalid_from; i < alt_chain.size(); ++i)
      {
        const crypto::hash id = branch_block_id(alt_chain[i]->bl);
        if (!m_invalid_blocks.count(id))
          add_block_as_invalid(*alt_chain[i], id);
      }
      if (refused_block && progress.invalid_from < alt_chain.size())
        *refused_block = branch_block_id(alt_chain[progress.invalid_from]->bl);
      return switch_outcome::refused;
    }
    finish_switch(alt_chain, progress, discard_disconnected_chain);
    join_stored_blocks_on_top();
    return switch_outcome::made;
  }

  void Blockchain::join_stored_blocks_on_top()
  {
    try
    {
      // Each round joins a stored branch, or drops blocks it found invalid,
      // or ends: the store is finite.
      for (;;)
      {
        const crypto::hash top = m_db->top_block_hash();
        std::vector<crypto::hash> children;
        {
          const alt_store_view& store = stored_alt_view();
          const auto on_top = store.children.find(top);
          if (on_top == store.children.end())
            return;
          children = on_top->second;
        }
        crypto::hash best{};
        difficulty_type best_work = 0;
        for (const crypto::hash& child : children)
        {
          difficulty_type work = 0;
          if (heaviest_stored_tip_through(child, &work) != crypto::hash{} &&
              (best == crypto::hash{} || work > best_work))
          {
            best = child;
            best_work = work;
          }
        }
        if (best == crypto::hash{})
          return;
        MINFO("Stored blocks stand on the new top " << quex::hex_for_log(top) << ": their branch joins");
        if (retry_stored_branch(best, false) != switch_outcome::refused)
          return;
      }
    }
    catch (const std::exception& e)
    {
      MERROR("The stored blocks on the new top could not be looked at: " << e.what());
    }
  }

  Blockchain::switch_outcome Blockchain::retry_stored_branch(const crypto::hash& asked, bool forced)
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (m_interrupted_switch.tip == asked)
      m_interrupted_switch = interrupted_switch{};
    return switch_for_block(asked, forced, nullptr, {});
  }

  Blockchain::switch_outcome Blockchain::switch_for_block(const crypto::hash& asked, bool forced,
                                                          const alt_chain_list* first, const std::string& announce)
  {
    // Set once a block at or below `asked` was refused, or waits: that is
    // the answer, and what follows only takes the node to the valid part.
    std::optional<switch_outcome> answer;
    // The flags of the wait that answered `asked`: a later try may note
    // another block.
    block_verification_context waiting_answer{};
    const auto answered = [&](switch_outcome outcome) {
      if (answer == switch_outcome::waiting)
        m_waiting_answer = waiting_answer;
      return answer.value_or(outcome);
    };
    // The blocks this call found waiting: the tries below them leave them,
    // and what stands on them, out.
    std::unordered_set<crypto::hash> waiting;
    crypto::hash through = asked;
    for (;;)
    {
      // A checkpoint forces the first try only: below a refusal or a wait
      // the checkpointed block is not on the branch tried.
      const bool forcing = forced && !answer && waiting.empty();
      alt_chain_list branch;
      std::string text;
      if (first)
      {
        branch = *first;
        text = announce;
        first = nullptr;
      }
      else
      {
        switch_outcome not_ready = switch_outcome::not_tried;
        if (!heaviest_stored_branch(through, forcing, branch, text, not_ready, waiting.empty() ? nullptr : &waiting))
          return answered(not_ready);
      }
      crypto::hash refused{}, waited{};
      const switch_outcome outcome = switch_to_branch(branch, forcing, text, &refused, &waited);
      if (outcome == switch_outcome::waiting)
      {
        const std::size_t at = position_in(branch, waited);
        // The tries below a waiting block leave it out, so none is found
        // twice: each round adds one, and the rounds end.
        if (at == branch.size() || !waiting.insert(waited).second)
          return answered(outcome);
        if (!answer && position_in(branch, asked) >= at)
        {
          answer = outcome;
          waiting_answer = m_waiting_answer;
        }
        // The blocks below the waiting one wait for nothing and may carry
        // more work than the main chain.
        if (at == 0)
          return answered(outcome);
        through = branch_block_id(branch[at - 1]->bl);
        continue;
      }
      const std::size_t at = position_in(branch, refused);
      // Each round past a refusal took the refused block out of the store:
      // the rounds end.
      if (outcome != switch_outcome::refused || at == 0 || at == branch.size() ||
          m_db->get_alt_block(refused, nullptr, nullptr))
        return answered(outcome);
      if (!answer && position_in(branch, asked) >= at)
        answer = outcome;
      // The blocks below the refused one stay stored and may still carry
      // more work than the main chain.
      through = answer ? branch_block_id(branch[at - 1]->bl) : asked;
    }
  }

  bool Blockchain::heaviest_stored_branch(const crypto::hash& through, bool forced, alt_chain_list& branch,
                                          std::string& announce, switch_outcome& not_ready,
                                          const std::unordered_set<crypto::hash>* left_out)
  {
    not_ready = switch_outcome::not_tried;
    crypto::hash tip{};
    try
    {
      // Blocks stored on the one asked for reach further: the switch goes
      // to the heaviest of them, or those above would stay behind on a
      // parent become the top. The stored records tell the work without
      // reading the branch: a lighter branch, the usual one, parses no
      // block but for a walk of the store after it changed.
      difficulty_type work = 0;
      tip = heaviest_stored_tip_through(through, &work, left_out);
      if (tip == crypto::hash{})
        return false;
      if (!forced && work <= m_db->get_block_cumulative_difficulty(m_db->height() - 1))
        return false;
      std::vector<std::uint64_t> timestamps;
      block_verification_context unused{};
      if (!build_alt_chain(tip, branch, timestamps, unused) || branch.empty())
        return false;
    }
    catch (const std::exception& e)
    {
      MERROR("The stored branch through " << quex::hex_for_log(through) << " could not be read: " << e.what());
      m_interrupted_switch = interrupted_switch{through, forced};
      not_ready = switch_outcome::not_made;
      return false;
    }
    std::ostringstream text;
    text << "###### REORGANIZE on height: " << branch.front()->height << " of " << m_db->height() - 1
         << ", trying again the stored branch ending at " << quex::hex_for_log(tip);
    announce = text.str();
    return true;
  }

  bool Blockchain::judge_switch(switch_outcome outcome, block_verification_context& bvc) const
  {
    switch (outcome)
    {
      case switch_outcome::made:
        bvc.m_added_to_main_chain = true;
        return true;
      case switch_outcome::not_made:
        bvc.m_local_failure = true;
        return false;
      case switch_outcome::waiting:
        // No verdict on the branch, nor on the block: it is stored.
        bvc.m_missing_txs = m_waiting_answer.m_missing_txs;
        bvc.m_time_locked_input = m_waiting_answer.m_time_locked_input;
        return false;
      case switch_outcome::refused:
      case switch_outcome::not_tried:
        break;
    }
    bvc.m_verification_failed = true;
    return false;
  }

  bool Blockchain::begin_switch_unit(switch_unit& unit)
  {
    m_batch_ok = true;
    if (!m_batch_open)
    {
      try
      {
        if (m_db->batch_start(0, 0))
        {
          unit.open = true;
          return true;
        }
        MERROR("A database batch the chain did not open is in progress: no switch is made");
      }
      catch (const std::exception& e)
      {
        MERROR("No batch could be begun for the switch, no switch is made: " << e.what());
      }
      return false;
    }
    unit.in_incoming_batch = true;
    // Read before the commit: a failed one puts the database back.
    const bool holds_blocks = batch_holds_blocks();
    try
    {
      m_db->batch_stop();
    }
    catch (const std::exception& e)
    {
      // The failed commit ended the batch: the database is back where the
      // batch began, and memory follows it.
      if (holds_blocks)
      {
        // Blocks the batch reported added before the switch are gone,
        // which its cleanup reports.
        MERROR("The incoming blocks before the switch could not be committed, no switch is made: " << e.what());
        m_batch_lost = true;
        abort_switch_unit(unit, {});
        return false;
      }
      // It held no block since it was opened: nothing it reported is
      // lost, and the unit begins in the batch opened again.
      MERROR("The incoming batch, holding no block, could not be committed before the switch: " << e.what());
      sync_memory_after_abort();
    }
    unit.open = reopen_incoming_batch();
    return unit.open;
  }

  bool Blockchain::reopen_incoming_batch()
  {
    try
    {
      if (m_db->batch_start(0, 0))
      {
        mark_batch_begun();
        return true;
      }
      MERROR("A database batch the chain did not open is in progress");
    }
    catch (const std::exception& e)
    {
      MERROR("The batch of incoming blocks could not be opened again: " << e.what());
    }
    // The rest of the incoming blocks are written one by one; the cleanup
    // finds no batch to end.
    m_batch_open = false;
    return false;
  }

  void Blockchain::commit_switch_unit(switch_unit& unit)
  {
    // A commit that throws has ended the batch: there is nothing to abort.
    unit.open = false;
    m_db->batch_stop();
    if (unit.in_incoming_batch)
      reopen_incoming_batch();
  }

  void Blockchain::abort_switch_unit(switch_unit& unit, const std::vector<crypto::hash>& returned)
  {
    if (unit.open)
    {
      unit.open = false;
      try
      {
        m_db->batch_abort();
      }
      catch (const std::exception& e)
      {
        MERROR("The switch's writes could not be aborted: " << e.what());
      }
    }
    if (unit.in_incoming_batch)
      reopen_incoming_batch();
    m_batch_ok = true;
    sync_memory_after_abort(returned);
    forget_alt_chain();
  }

  void Blockchain::pop_to_split(const crypto::hash& split_parent, switch_progress& progress)
  {
    MTRACE("Blockchain::pop_to_split");
    while (m_db->top_block_hash() != split_parent)
      progress.disconnected.push_front(pop_one_block(&progress.returned));
    update_weight_limit_in_own_txn();
    progress.split_height = m_db->height();
  }

  bool Blockchain::add_branch(alt_chain_list& alt_chain, switch_progress& progress)
  {
    for (std::size_t i = 0; i < alt_chain.size(); ++i)
    {
      const block& b = alt_chain[i]->bl;
      block_verification_context bvc{};
      const bool added = handle_block_to_main_chain(b, bvc);
      // Every rule is judged before the store writes: a write it refused
      // is this machine's failure, which judges nothing.
      if (!m_batch_ok || bvc.m_local_failure)
        throw std::runtime_error("the database refused a block of the branch");
      if (added && bvc.m_added_to_main_chain)
        continue;

      MERROR("Failed to switch to alternative blockchain");
      // A block refused for a transaction it lacks, or for a time still
      // ahead of the local clock (its own, or a ring member's unlock time),
      // may pass later; any other refusal judges the block, and every
      // block built on it, for good.
      const bool verdict = bvc.m_verification_failed && !bvc.m_missing_txs && !bvc.m_time_locked_input &&
                           !consensus::timestamp_too_far_ahead(b.timestamp, m_clock());
      if (!rollback_blockchain_switching(progress.disconnected, progress.split_height) || !m_batch_ok)
        throw std::runtime_error("the old main chain could not be added again");
      if (!verdict)
      {
        // The whole branch stays stored, to be tried once the block can
        // pass.
        progress.waiting_at = i;
        progress.waiting_bvc = bvc;
        return false;
      }
      progress.invalid_from = i;
      // Those below it remain a valid alternative chain.
      remove_alt_blocks_from(*m_db, alt_chain, i);
      return false;
    }
    return true;
  }

  void Blockchain::finish_switch(const alt_chain_list& alt_chain, const switch_progress& progress,
                                 bool discard_disconnected_chain)
  {
    const std::uint64_t split_height = progress.split_height;
    keep_disconnected_blocks(alt_chain, progress, discard_disconnected_chain);
    try
    {
      m_hard_fork->reorganize_from_chain_height(split_height);
      // Before anyone hears of the new chain (the scope's end would come
      // after the notifications); a switch inside another settles with it.
      if (m_switch_depth == 1)
        settle_pool_after_switch();

      const std::uint64_t new_height = m_db->height();
      // A stored branch that joined on the top (after a pop or a rollback)
      // took no block off: the chain only grew, and the command that hears
      // of reorganisations hears nothing.
      const std::shared_ptr<tools::Notify> reorg_notify = m_reorg_notify;
      if (reorg_notify && !progress.disconnected.empty())
      {
        const std::string split_text = std::to_string(split_height), height_text = std::to_string(new_height),
                          added_text = std::to_string(new_height - split_height),
                          dropped_text = std::to_string(progress.disconnected.size());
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
    }
    catch (const std::exception& e)
    {
      MERROR("The switch to the alternative chain was made, but what follows it failed: " << e.what());
      try
      {
        sync_memory_with_db();
      }
      catch (const std::exception& again)
      {
        MERROR("The chain's memory could not follow the database: " << again.what());
      }
    }
  }

  void Blockchain::keep_disconnected_blocks(const alt_chain_list& alt_chain, const switch_progress& progress,
                                            bool discard_disconnected_chain)
  {
    // The store's changes in one unit of their own: a failure loses them
    // alone, never the switch.
    switch_unit unit;
    try
    {
      if (!begin_switch_unit(unit))
      {
        MERROR("The switch to the alternative chain was made, but the alternative blocks were not updated");
        return;
      }
      if (!discard_disconnected_chain)
      {
        for (const block& old : progress.disconnected)
        {
          block_verification_context bvc{};
          pool_supplement none;
          const crypto::hash old_id = branch_block_id(old);
          if (!handle_alternative_block(old, old_id, bvc, none, true))
            MERROR("Failed to push ex-main chain blocks to alternative chain " << quex::hex_for_log(old_id));
        }
      }
      remove_alt_blocks_from(*m_db, alt_chain, 0);
      commit_switch_unit(unit);
    }
    catch (const std::exception& e)
    {
      MERROR("The switch to the alternative chain was made, but the alternative blocks were not updated: "
             << e.what());
      abort_switch_unit(unit, {});
    }
    forget_alt_chain();
  }

  bool Blockchain::rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height)
  {
    MTRACE("Blockchain::rollback_blockchain_switching");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    switch_scope settles(*this);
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
