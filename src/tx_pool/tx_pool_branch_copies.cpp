/*
 * Pairs a hash map from id to copy with an ordered map from serial to id, beside a running byte
 * total. Only keep adds to the three, and every removal goes through the private erase, so they
 * stay in step.
 */
#include "tx_pool/tx_pool_branch_copies.h"

#include <iterator>
#include <utility>

namespace quillstone
{
  bool branch_copy_store::keep(const crypto::hash& id, copy c, std::vector<crypto::hash>* pushed_out)
  {
    const std::size_t weight = weight_of(c);
    if (weight > m_max_bytes)
      return false;
    // Comes after the size check, so a refused copy leaves the earlier one in place, and before
    // the loop, so the replaced weight is not counted: with a bound of 100 and 90 held, 30 of them
    // under this id, a new 40 pushes nothing out.
    forget(id);
    while (m_bytes + weight > m_max_bytes && !m_order.empty())
    {
      if (pushed_out)
        pushed_out->push_back(m_order.begin()->second);
      erase(m_copies.find(m_order.begin()->second));
    }
    // A replaced copy gets a new serial too, and so becomes the newest.
    const std::uint64_t serial = m_next_serial++;
    m_copies.emplace(id, entry{std::move(c), serial});
    m_order.emplace(serial, id);
    m_bytes += weight;
    return true;
  }

  const branch_copy_store::copy* branch_copy_store::find(const crypto::hash& id) const
  {
    const auto it = m_copies.find(id);
    return it == m_copies.end() ? nullptr : &it->second.c;
  }

  void branch_copy_store::forget(const crypto::hash& id)
  {
    const auto it = m_copies.find(id);
    if (it != m_copies.end())
      erase(it);
  }

  std::size_t branch_copy_store::keep_only(const std::function<bool(const crypto::hash&)>& listed,
                                           std::vector<crypto::hash>* gone)
  {
    std::size_t count = 0;
    for (auto it = m_copies.begin(); it != m_copies.end();)
    {
      // Taken first, because erasing invalidates `it` but no other iterator.
      const auto next = std::next(it);
      if (!listed(it->first))
      {
        if (gone)
          gone->push_back(it->first);
        erase(it);
        ++count;
      }
      it = next;
    }
    return count;
  }

  std::vector<crypto::hash> branch_copy_store::ids() const
  {
    std::vector<crypto::hash> ids;
    ids.reserve(m_order.size());
    for (const auto& entry : m_order)
      ids.push_back(entry.second);
    return ids;
  }

  void branch_copy_store::erase(std::unordered_map<crypto::hash, entry>::iterator it)
  {
    // The weight and serial are read from the entry, so the entry itself goes last.
    m_bytes -= weight_of(it->second.c);
    m_order.erase(it->second.serial);
    m_copies.erase(it);
  }
}
