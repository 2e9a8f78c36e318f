// The pool's in-memory lists, never stored: the fee-ordered list (with its
// index by id), the map of when each transaction was added and the list of
// recently removed transactions (for the incremental view, dated by the
// list time, which never goes back), and the bounded set of timed-out ids.
// Callers hold the pool lock.
#include "tx_pool/tx_pool.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  // Higher fee rate sorts first, then the earlier receive time, then the lower id bytes: {0.5,
  // 100} comes before {0.5, 200}, and both before {0.2, 50}.
  bool sorted_tx_container::order::operator()(const value_type& a, const value_type& b) const noexcept
  {
    if (a.first.first > b.first.first)
      return true;
    if (a.first.first < b.first.first)
      return false;
    if (a.first.second < b.first.second)
      return true;
    if (a.first.second > b.first.second)
      return false;
    // The id breaks ties. Without it two transactions of equal rate and time would count as one
    // tree entry, and the second would be indexed at the first one's place.
    return std::memcmp(a.second.data, b.second.data, sizeof(a.second.data)) < 0;
  }

  // Holds one entry per id. The same key again returns the entry already there; a different key
  // moves the transaction, with the old place dropped first.
  sorted_tx_container::const_iterator sorted_tx_container::insert(const key_type& key, const crypto::hash& id)
  {
    const auto known = m_by_id.find(id);
    if (known != m_by_id.end())
    {
      if (known->second->first == key)
        return known->second;
      // The tree entry goes first, while the index still holds the iterator that leads to it.
      m_tree.erase(known->second);
      m_by_id.erase(known);
    }
    const const_iterator pos = m_tree.insert(value_type(key, id)).first;
    m_by_id.emplace(id, pos);
    return pos;
  }

  sorted_tx_container::const_iterator sorted_tx_container::find(const crypto::hash& id) const
  {
    const auto it = m_by_id.find(id);
    return it == m_by_id.end() ? m_tree.end() : it->second;
  }

  // `pos` must point at an entry, not at the end. Returns the entry after it, so a caller can
  // erase while walking.
  sorted_tx_container::const_iterator sorted_tx_container::erase(const_iterator pos)
  {
    // The index goes first because the id is read from the tree node, which the next line
    // destroys.
    m_by_id.erase(pos->second);
    return m_tree.erase(pos);
  }

  bool sorted_tx_container::erase(const crypto::hash& id)
  {
    const auto it = m_by_id.find(id);
    if (it == m_by_id.end())
      return false;
    m_tree.erase(it->second);
    m_by_id.erase(it);
    return true;
  }

  void sorted_tx_container::clear() noexcept
  {
    m_tree.clear();
    m_by_id.clear();
  }

  // Evicts in order of first insertion: with room for two, adding a, b, a, c leaves b and c, as
  // the second a does not renew its place.
  void bounded_id_set::insert(const crypto::hash& id)
  {
    if (m_capacity == 0 || !m_ids.insert(id).second)
      return;
    m_order.push_back(id);
    // Each call adds at most one id, so dropping one is enough to get back within the bound.
    if (m_order.size() > m_capacity)
    {
      m_ids.erase(m_order.front());
      m_order.pop_front();
    }
  }

  void tx_memory_pool::remember_timed_out(const crypto::hash& id) { m_timed_out_transactions.insert(id); }

  std::int64_t tx_memory_pool::list_time() const
  {
    // With 100 already handed out and the clock set back to 90, this still gives 100, so the dates
    // in the removed list and the marks given to callers stay in order.
    m_list_time = std::max(m_list_time, now());
    return m_list_time;
  }

  void tx_memory_pool::add_tx_to_transient_lists(const crypto::hash& id, double fee, std::int64_t receive_time,
                                                 admission_undo* undo)
  {
    const std::int64_t t = list_time();
    // What an undo needs is recorded before anything below changes: the earlier list entry, the
    // earlier added time and the start time, each with a flag for whether there was one.
    if (undo)
    {
      undo->list_touched = true;
      const auto pos = m_txs_by_fee_and_receive_time.find(id);
      undo->had_list_entry = pos != m_txs_by_fee_and_receive_time.end();
      if (undo->had_list_entry)
        undo->list_entry = *pos;
      const auto added = m_added_txs_by_id.find(id);
      undo->had_added_time = added != m_added_txs_by_id.end();
      if (undo->had_added_time)
        undo->added_time = added->second;
      undo->added_start_time = m_added_txs_start_time;
    }
    const auto added = m_added_txs_by_id.find(id);
    if (added != m_added_txs_by_id.end())
    {
      // A transaction added again gets a fresh date, so that an incremental view lists it again;
      // its old list entry goes, to be replaced below under the new key.
      added->second = t;
      if (!m_txs_by_fee_and_receive_time.erase(id))
        MDEBUG("Re-adding tx " << quex::hex_for_log(id)
                               << " to tx pool, but it was not found in the sorted txs container");
    }
    else
      m_added_txs_by_id.emplace(id, t);
    m_txs_by_fee_and_receive_time.insert({fee, receive_time}, id);
    if (m_added_txs_start_time == 0)
      m_added_txs_start_time = t;
  }

  // `pos` may be the end, in which case only the other lists change. `id` must not refer into the
  // entry at `pos`, since it is read again after that entry is erased.
  void tx_memory_pool::remove_tx_from_transient_lists(sorted_tx_container::const_iterator pos, const crypto::hash& id,
                                                      bool sensitive)
  {
    if (pos != m_txs_by_fee_and_receive_time.end())
      m_txs_by_fee_and_receive_time.erase(pos);
    else
      MINFO("Removing tx " << quex::hex_for_log(id) << " from tx pool, but it was not found in the sorted txs container!");
    if (m_added_txs_by_id.erase(id) == 0)
      MDEBUG("Removing tx " << quex::hex_for_log(id) << " from tx pool, but it was not found in the map of added txs");
    track_removed_tx(id, sensitive);
  }

  void tx_memory_pool::track_removed_tx(const crypto::hash& id, bool sensitive)
  {
    const std::int64_t t = list_time();
    // emplace puts an equal key after those already there.
    m_removed_txs_by_time.emplace(t, removed_tx_record{id, sensitive});
    MDEBUG("Transaction removed from pool: txid " << quex::hex_for_log(id) << ", total entries in removed list now "
                                                  << m_removed_txs_by_time.size());
    // Zero stands for no removal recorded yet; until this is set, get_pool_info answers with the
    // whole pool.
    if (m_removed_txs_start_time == 0)
      m_removed_txs_start_time = t;

    if (m_removed_txs_by_time.size() > removed_list_cap)
    {
      // Trims well below the cap so that the next removals need no trim. With a cap of 1000 and a
      // floor of 800, say, the 1001st entry would drop the oldest 201.
      auto last = m_removed_txs_by_time.begin();
      std::advance(last, m_removed_txs_by_time.size() - removed_list_floor);
      m_removed_txs_by_time.erase(m_removed_txs_by_time.begin(), last);
      // Dropped entries may share the date of the oldest one kept, which is why get_pool_info
      // wants a mark strictly later than this start.
      m_removed_txs_start_time = m_removed_txs_by_time.begin()->first;
      MDEBUG("Erased old transactions from big removed list, leaving " << m_removed_txs_by_time.size());
      return;
    }
    // With t at 5000 and a maximum age of 1000, entries dated before 4000 go, one dated 4000
    // stays, and the start becomes 4000.
    const auto first_kept = m_removed_txs_by_time.lower_bound(t - removed_list_max_age);
    const auto dropped = std::distance(m_removed_txs_by_time.begin(), first_kept);
    if (dropped > 0)
    {
      m_removed_txs_by_time.erase(m_removed_txs_by_time.begin(), first_kept);
      m_removed_txs_start_time = t - removed_list_max_age;
      MDEBUG("Erased " << dropped << " old transactions from removed list, leaving " << m_removed_txs_by_time.size());
    }
  }
}
