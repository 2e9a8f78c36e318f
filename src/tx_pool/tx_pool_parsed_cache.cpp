#include "tx_pool/tx_pool_parsed_cache.h"

#include <utility>

namespace quillstone
{
  const transaction* parsed_tx_cache::find(const crypto::hash& id) const
  {
    const auto it = m_txs.find(id);
    return it == m_txs.end() ? nullptr : &it->second;
  }

  void parsed_tx_cache::keep(const crypto::hash& id, transaction tx)
  {
    // The chain's input check writes the resolved rings and the prefix hash
    // into the transaction it checks: the rings belong to the chain as it
    // stood then (and weigh a ring of keys per input), so the kept form is
    // the one a parse gives. The key images it copies into the signatures
    // are the transaction's own and may stay.
    rct::rctSig& rv = tx.rct_signatures;
    rv.message = rct::key{};
    rct::ctkeyM().swap(rv.mixRing);
    tx.cache_hash(id);
    m_txs.insert_or_assign(id, std::move(tx));
  }

  bool parsed_tx_cache::take(const crypto::hash& id, transaction& out)
  {
    const auto it = m_txs.find(id);
    if (it == m_txs.end())
      return false;
    out = std::move(it->second);
    m_txs.erase(it);
    return true;
  }

  void parsed_tx_cache::forget(const crypto::hash& id) { m_txs.erase(id); }

  void parsed_tx_cache::clear() noexcept { m_txs.clear(); }
}
