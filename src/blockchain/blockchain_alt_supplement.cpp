// The transactions a peer sends with an alternative block, on their way to
// the pool. Only those the block lists are taken: anything else in the
// supplement is nobody's business here.
//
// The main chain can judge a listed transaction when it sees its inputs as
// the branch sees them: no key image spent on the main chain, and every
// ring member in a block at or below the fork, mature and unlocked at the
// branch's first height (so at every later one). Such a transaction goes
// through the chain's input check under the rules of the block's own fork
// version, not the main chain's (a branch leaving below a fork height is
// judged as it will be once it is the main chain): a refusal makes the
// block invalid. A pass sends it through the pool's ordinary admission
// when the main chain's version is the block's; otherwise, or when the
// pool's own policy turns it away (fee, extra size, unlock time, another
// pool transaction spending the same output), it is kept as a block's
// transaction, which it is: valid, and needed should the branch win.
//
// A transaction the main chain cannot judge (its rings reach onto the
// branch, or it spends an output the main chain spent above the fork) is
// kept as a block's transaction unchecked. Such a record never makes an
// ordinary transaction a double spend: the pool lets the ordinary one in
// and drops the record once the ordinary one's inputs verify.
//
// A block stored already and offered again with transactions (the ones it
// lacked when its branch's switch was tried, say) takes them in the same
// way; being stored, it keeps what it places.
//
// A record kept as the block's is the block's alone until the block is
// stored: should a later transaction or phase refuse the block, or the
// store fail, the records the intake created go again (a peer could
// otherwise plant them with blocks it knows to be refused), and the pool's
// listeners hear of them only once the block is stored. What the pool
// admitted as an ordinary transaction stays, as it would had it come
// alone.
#include "blockchain/blockchain.h"

#include <functional>
#include <iterator>

#include "blockchain/blockchain_alt_state.h"
#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/hardfork.h"

#include "consensus/unlock_rules.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_weight.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  void Blockchain::drop_unlisted_supplement(alt_block_judgement& a) const
  {
    pool_supplement& supplement = a.supplement;
    if (supplement.txs_by_txid.empty())
      return;
    std::unordered_map<crypto::hash, std::pair<transaction, blobdata>> listed;
    for (const crypto::hash& txid : a.bl.tx_hashes)
    {
      const auto it = supplement.txs_by_txid.find(txid);
      if (it != supplement.txs_by_txid.end())
        listed.insert(std::move(*it));
    }
    if (listed.size() != supplement.txs_by_txid.size())
      MCDEBUG("verify", supplement.txs_by_txid.size() - listed.size()
                            << " transaction(s) supplied with block " << quex::hex_for_log(a.id)
                            << " but not listed by it: ignored");
    supplement.txs_by_txid = std::move(listed);
  }

  bool Blockchain::inputs_settled_below(const transaction_prefix& tx, std::uint64_t fork_height) const
  {
    const std::uint64_t first_branch_height = fork_height + 1;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr || key->key_offsets.empty())
        return false;
      if (m_db->has_key_image(key->k_image))
        return false;
      const std::vector<std::uint64_t> offsets = relative_output_offsets_to_absolute(key->key_offsets);
      std::vector<output_data_t> members;
      try
      {
        m_db->get_output_key(quex::span<const std::uint64_t>(&key->amount, 1), offsets, members, true);
      }
      catch (const std::exception&)
      {
        return false;
      }
      if (members.size() != offsets.size())
        return false;
      for (const output_data_t& m : members)
      {
        // A time-based unlock is judged against each chain's own clock
        // and median: the two chains need not agree on it.
        if (m.height > fork_height || m.height + consensus::spendable_age > first_branch_height ||
            m.unlock_time > consensus::max_block_number_unlock ||
            !consensus::is_spendtime_unlocked(m.unlock_time, first_branch_height, 0, 0))
          return false;
      }
    }
    return true;
  }

  bool Blockchain::admit_supplied_transaction(alt_block_judgement& a, const crypto::hash& txid,
                                              const transaction& supplied, std::size_t blob_size)
  {
    transaction tx = supplied;
    tx_verification_context tvc{};
    bool added = false;
    if (inputs_settled_below(supplied, a.fork_height))
    {
      transaction judged = supplied;
      tx_verification_context judged_tvc{};
      if (!check_tx_inputs(judged, judged_tvc, nullptr, a.hf_version))
      {
        MCERROR("verify", "Transaction " << quex::hex_for_log(txid) << " supplied with alt block "
                                         << quex::hex_for_log(a.id) << " has inputs the main chain refuses");
        return false;
      }
      const std::uint8_t main_version = m_hard_fork->get_current_version();
      if (main_version == a.hf_version)
      {
        added = m_tx_pool.add_tx(tx, tvc, relay_method::broadcast, true, a.hf_version, a.hf_version) &&
                !tvc.m_verification_failed;
        if (!added)
        {
          MCDEBUG("verify", "Transaction " << quex::hex_for_log(txid) << " of alt block " << quex::hex_for_log(a.id)
                                           << " refused by the pool's policy, kept as the block's");
          tx = supplied;
          tvc = tx_verification_context{};
        }
      }
      else
        MCDEBUG("verify", "Transaction " << quex::hex_for_log(txid) << " of alt block " << quex::hex_for_log(a.id)
                                         << " holds under the block's fork version " << unsigned(a.hf_version)
                                         << ", the main chain is at " << unsigned(main_version)
                                         << ": kept as the block's");
    }
    if (added)
    {
      if (tvc.m_added_to_pool)
        notify_txpool_event({txpool_event{supplied, txid, blob_size, get_transaction_weight(supplied), true}});
      return true;
    }
    if (!m_tx_pool.add_tx(tx, tvc, relay_method::block, true, a.hf_version, a.hf_version) ||
        tvc.m_verification_failed)
      return false;
    if (tvc.m_added_to_pool)
      a.placed_events.push_back(txpool_event{supplied, txid, blob_size, get_transaction_weight(supplied), true});
    return true;
  }

  void Blockchain::withdraw_placed_records(alt_block_judgement& a)
  {
    if (a.placed_events.empty())
      return;
    std::vector<crypto::hash> placed;
    placed.reserve(a.placed_events.size());
    for (const txpool_event& e : a.placed_events)
      placed.push_back(e.hash);
    a.placed_events.clear();
    if (!m_tx_pool.withdraw_branch_records(placed))
      MERROR("What alternative block " << quex::hex_for_log(a.id) << " placed in the pool could not be withdrawn");
  }

  bool Blockchain::take_alt_block_supplement(alt_block_judgement& a)
  {
    // The block is stored only once its supplement is in: until then the
    // pool learns what it lists from here.
    struct intake_scope
    {
      const std::vector<crypto::hash>*& slot;
      ~intake_scope() { slot = nullptr; }
    } scope{m_alt_block_in_intake};
    m_alt_block_in_intake = &a.bl.tx_hashes;
    // Block order: what goes into the pool does not depend on how the
    // supplement's map happens to iterate.
    for (const crypto::hash& txid : a.bl.tx_hashes)
    {
      const auto entry = a.supplement.txs_by_txid.find(txid);
      if (entry == a.supplement.txs_by_txid.end())
        continue;
      if (m_tx_pool.have_tx(txid, relay_category::broadcasted_or_none) || m_db->tx_exists(txid))
        continue;
      if (!admit_supplied_transaction(a, txid, entry->second.first, entry->second.second.size()))
      {
        MCERROR("verify", "Transaction " << quex::hex_for_log(txid)
                                         << " in pool supplement failed to enter main pool for alt block "
                                         << quex::hex_for_log(a.id));
        a.bvc.m_verification_failed = true;
        return false;
      }
    }
    a.supplement.txs_by_txid.clear();
    a.supplement.passed_fork_version = 0;
    return true;
  }

  bool Blockchain::take_stored_block_supplement(const block& b, const crypto::hash& id,
                                                block_verification_context& bvc, pool_supplement& supplement)
  {
    if (supplement.txs_by_txid.empty())
      return true;
    alt_block_judgement a(b, id, bvc, supplement);
    drop_unlisted_supplement(a);
    // What is at hand already is not judged again each time the block
    // comes.
    for (auto it = supplement.txs_by_txid.begin(); it != supplement.txs_by_txid.end();)
      it = tx_at_hand(it->first) ? supplement.txs_by_txid.erase(it) : std::next(it);
    if (supplement.txs_by_txid.empty())
      return true;
    if (!check_alt_block_header(a) || !place_alt_block(a))
      return false;
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(a.supplement, tvc, a.hf_version))
    {
      MCERROR("verify", "Transaction pool supplement verification failure for stored alt block "
                            << quex::hex_for_log(id));
      bvc.m_verification_failed = true;
      return false;
    }
    return take_supplement_then(a, [] { return true; });
  }

  bool Blockchain::take_supplement_then(alt_block_judgement& a, const std::function<bool()>& then)
  {
    try
    {
      if (!take_alt_block_supplement(a) || !then())
      {
        withdraw_placed_records(a);
        return false;
      }
    }
    catch (...)
    {
      // A failure of this machine (the store's write above all): the
      // block is not stored and may come again, and what it placed would
      // be nobody's.
      withdraw_placed_records(a);
      throw;
    }
    if (!a.placed_events.empty())
      notify_txpool_event(std::move(a.placed_events));
    return true;
  }
}
