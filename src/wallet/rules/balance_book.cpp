/*
 * Keeps running totals per subaddress, so that a balance is read without walking all outputs.
 * count() adds or removes one output's share in m_totals and in the two lists of locked outputs;
 * assign() builds everything through it, and set() takes the old record out before counting the
 * new one. unlocked_balances() starts from the totals and subtracts what the lists show as still
 * locked. Outputs already unlocked by height are left out of m_locked or pruned from it, so a
 * query must not use a lower height than those given before.
 */
#include "wallet/rules/balance_book.h"

#include <algorithm>

namespace tools
{
namespace rules
{
  bool counts_for_balance(const output_state& o, bool strict)
  {
    if (o.frozen)
      return false;
    // A spent output whose spent_height is 0 still counts under strict, and a frozen one counts
    // under neither rule.
    return strict ? !o.spent || o.spent_height == 0 : !o.spent;
  }

  void amount_total::add(std::uint64_t amount)
  {
    // The total is two 64-bit halves, and a wrap shows as a smaller low: 2^64 - 1 plus 2 leaves
    // low at 1 and carries 1 into high.
    const std::uint64_t before = low;
    low += amount;
    if (low < before)
      ++high;
  }

  void amount_total::subtract(std::uint64_t amount)
  {
    // The borrow must be tested before low changes. Taking 2 from high 1, low 1 leaves high 0, low
    // 2^64 - 1.
    if (low < amount)
      --high;
    low -= amount;
  }

  bool amount_total::get(std::uint64_t& out) const
  {
    // A total too large for 64 bits is refused with `out` untouched; it can be read again once
    // subtractions bring high back to 0.
    if (high != 0)
      return false;
    out = low;
    return true;
  }

  void balance_book::clear(quillstone::network_type nettype)
  {
    // assign() keeps the network type, so it is set here, before the unlock checks use it.
    m_nettype = nettype;
    m_outputs.clear();
    m_totals.clear();
    m_locked.clear();
    m_time_locked.clear();
    m_floor = 0;
  }

  std::uint64_t balance_book::unlock_height(const output_state& o)
  {
    // Saturates, since a wrapped sum would make an output with a huge height look unlocked long
    // ago.
    const std::uint64_t buried =
      o.block_height > UINT64_MAX - spendable_age ? UINT64_MAX : o.block_height + spendable_age;
    return unlock_time_is_height(o.unlock_time) ? std::max(buried, o.unlock_time) : buried;
  }

  namespace
  {
    // A sorted array as a set: insert and erase keep it sorted and its
    // entries distinct.
    template <class T>
    void insert_sorted(std::vector<T>& v, const T& x)
    {
      // Entries arriving in rising order are appended without a search.
      if (v.empty() || v.back() < x)
      {
        v.push_back(x);
        return;
      }
      const auto at = std::lower_bound(v.begin(), v.end(), x);
      if (at == v.end() || *at != x)
        v.insert(at, x);
    }

    template <class T>
    void erase_sorted(std::vector<T>& v, const T& x)
    {
      const auto at = std::lower_bound(v.begin(), v.end(), x);
      if (at != v.end() && *at == x)
        v.erase(at);
    }
  }

  void balance_book::count(std::size_t id, const output_state& o, bool in, std::uint64_t chain_height, bool append)
  {
    const bool counted = counts_for_balance(o, false);
    // The two flags exclude each other, so an output is in one total at most and the strict
    // balance is the sum of both.
    const bool pool_counted = !counted && counts_for_balance(o, true);
    // A spent output, the most of an old wallet's, leaves the totals as
    // they are: no entry is looked up for it.
    if (counted || pool_counted || !o.spent)
    {
      const key k{o.index.major, o.index.minor};
      // This creates a missing entry, and the check for emptiness below removes one that holds
      // nothing, so the map does not gather dead subaddresses.
      totals& t = m_totals[k];
      if (in)
      {
        if (counted)
        {
          t.amount.add(o.amount);
          ++t.outputs;
        }
        if (pool_counted)
        {
          t.pool_amount.add(o.amount);
          ++t.pool_outputs;
        }
        // Frozen outputs are included here, though they are in neither amount; an entry can
        // therefore exist with no balance.
        if (!o.spent)
          ++t.unspent;
      }
      else
      {
        if (counted)
        {
          t.amount.subtract(o.amount);
          --t.outputs;
        }
        if (pool_counted)
        {
          t.pool_amount.subtract(o.amount);
          --t.pool_outputs;
        }
        if (!o.spent)
          --t.unspent;
      }
      if (t.empty())
        m_totals.erase(k);
    }

    if (!counted && !pool_counted)
      return;
    // Release by time depends on the clock at the query, not on a height, so these outputs are
    // kept by id alone and prune() leaves them.
    if (!unlock_time_is_height(o.unlock_time))
    {
      if (!in)
        erase_sorted(m_time_locked, id);
      else if (append)
        m_time_locked.push_back(id);
      else
        insert_sorted(m_time_locked, id);
      return;
    }
    // Removal finds the entry by computing it again, so it needs the very record that was counted
    // in. If the entry was pruned or never listed, nothing is erased.
    const std::pair<std::uint64_t, std::size_t> entry{unlock_height(o), id};
    if (!in)
      erase_sorted(m_locked, entry);
    else if (entry.first <= chain_height)
      return;
    else if (append)
      m_locked.push_back(entry);
    else
      insert_sorted(m_locked, entry);
  }

  void balance_book::assign(std::vector<output_state> outputs, std::uint64_t chain_height)
  {
    m_totals.clear();
    m_locked.clear();
    m_time_locked.clear();
    m_outputs = std::move(outputs);
    // Set outright, unlike in set() and prune(), where the floor can only rise: a rebuild may
    // start from a lower height.
    m_floor = chain_height;
    for (std::size_t id = 0; id < m_outputs.size(); ++id)
      count(id, m_outputs[id], true, chain_height, true);
    // Ids rise, so only the unlock heights can be out of order (an output
    // with a later height lock, one found again at a later height).
    if (!std::is_sorted(m_locked.begin(), m_locked.end()))
      std::sort(m_locked.begin(), m_locked.end());
  }

  void balance_book::set(std::size_t id, const output_state& state, std::uint64_t chain_height)
  {
    m_floor = std::max(m_floor, chain_height);
    if (id < m_outputs.size())
    {
      // This must run before the record is overwritten, because the old amount, index and unlock
      // height say what to take back.
      count(id, m_outputs[id], false, chain_height);
      m_outputs[id] = state;
    }
    else
    {
      m_outputs.resize(id + 1);
      m_outputs[id] = state;
    }
    count(id, state, true, chain_height);
  }

  void balance_book::prune(std::uint64_t chain_height)
  {
    m_floor = std::max(m_floor, chain_height);
    // SIZE_MAX sorts after any id at the same height, so entries at the floor go too: with a floor
    // of 100, (100, 7) is erased and (101, 3) stays.
    m_locked.erase(m_locked.begin(), std::upper_bound(m_locked.begin(), m_locked.end(),
                                                      std::pair<std::uint64_t, std::size_t>{m_floor, SIZE_MAX}));
  }

  bool balance_book::balances(std::uint32_t major, bool strict, std::map<std::uint32_t, std::uint64_t>& out) const
  {
    out.clear();
    // Keys sort by major, then minor, so an account's subaddresses lie side by side and the walk
    // ends at the next major.
    for (auto it = m_totals.lower_bound({major, 0}); it != m_totals.end() && it->first.first == major; ++it)
    {
      const totals& t = it->second;
      // Subaddresses holding only frozen outputs get no entry in the result.
      if (t.outputs == 0 && (!strict || t.pool_outputs == 0))
        continue;
      amount_total sum = t.amount;
      if (strict)
      {
        // Two totals that fit each may not fit together.
        std::uint64_t pool = 0;
        // The second total must fit 64 bits by itself before it can be added. On failure `out` may
        // hold the subaddresses done so far.
        if (!t.pool_amount.get(pool))
          return false;
        sum.add(pool);
      }
      if (!sum.get(out[it->first.second]))
        return false;
    }
    return true;
  }

  bool balance_book::unlocked_balances(std::uint32_t major, bool strict, std::uint64_t chain_height,
                                       const std::function<std::uint64_t()>& now, std::uint64_t wall_now,
                                       std::map<std::uint32_t, subaddress_balance>& out) const
  {
    out.clear();
    std::map<std::uint32_t, std::uint64_t> totals;
    if (!balances(major, strict, totals))
      return false;
    // Everything starts as unlocked, and the locked outputs are then taken off.
    for (const auto& entry : totals)
      out[entry.first].balance = out[entry.first].unlocked = entry.second;

    const auto take_out = [&](std::size_t id) {
      const output_state& o = m_outputs[id];
      // This is the same rule as in balances(), so each amount taken off was part of the total and
      // the subtraction cannot wrap.
      if (o.index.major != major || !counts_for_balance(o, strict))
        return;
      // The lists only name candidates; this check decides whether an output is still locked.
      if (transfer_unlocked(o.unlock_time, o.block_height, chain_height, m_nettype, now))
        return;
      subaddress_balance& b = out[o.index.minor];
      b.unlocked -= o.amount;
      const unlock_wait wait = time_to_unlock(o.unlock_time, o.block_height, chain_height, wall_now);
      // The longest wait is kept, so it tells when the whole balance will be unlocked, not when
      // the next part will.
      b.wait.blocks = std::max(b.wait.blocks, wait.blocks);
      b.wait.seconds = std::max(b.wait.seconds, wait.seconds);
    };
    // Starts past the entries unlocking at or below chain_height: at 100, an entry for 100 is
    // skipped and one for 101 is looked at.
    for (auto it = std::upper_bound(m_locked.begin(), m_locked.end(),
                                    std::pair<std::uint64_t, std::size_t>{chain_height, SIZE_MAX});
         it != m_locked.end(); ++it)
      take_out(it->second);
    for (const std::size_t id : m_time_locked)
      take_out(id);
    return true;
  }

  std::size_t balance_book::subaddresses_of(std::uint32_t major, std::size_t stop_at) const
  {
    std::size_t count = 0;
    // The walk ends at stop_at, so a caller asking whether there is more than one can pass 2 and
    // skip the rest.
    for (auto it = m_totals.lower_bound({major, 0}); it != m_totals.end() && it->first.first == major && count < stop_at;
         ++it)
      ++count;
    return count;
  }

  std::map<std::uint32_t, std::uint64_t> balance_book::unspent_counts(std::uint32_t major) const
  {
    std::map<std::uint32_t, std::uint64_t> counts;
    // Subaddresses whose outputs are all spent are left out, even if a spent one still counts
    // under strict.
    for (auto it = m_totals.lower_bound({major, 0}); it != m_totals.end() && it->first.first == major; ++it)
      if (it->second.unspent != 0)
        counts[it->first.second] = it->second.unspent;
    return counts;
  }
}
}
