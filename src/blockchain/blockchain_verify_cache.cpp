// The cache of successful RingCT ring-signature verifications that the
// chain owns and every input check shares.
#include "blockchain/blockchain.h"

namespace quillstone
{
  bool rct_ver_cache_t::contains(const crypto::hash& key) const
  {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_set.count(key) != 0;
  }

  void rct_ver_cache_t::insert(const crypto::hash& key)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_set.insert(key).second)
      return;
    crypto::hash& slot = m_ring[m_counter % slots];
    // Only a full ring evicts: a slot not yet written holds no key, not
    // even the all-zero one, which could itself have been inserted.
    if (m_counter >= slots)
      m_set.erase(slot);
    ++m_counter;
    slot = key;
  }
}
