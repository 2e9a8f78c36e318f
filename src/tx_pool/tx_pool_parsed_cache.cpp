#include "tx_pool/tx_pool_parsed_cache.h"

#include <utility>

namespace quillstone
{
  const transaction* parsed_tx_cache::find(const crypto::hash& id) const
  {
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second.tx;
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
    m_entries.insert_or_assign(id, entry{std::move(tx)});
  }

  bool parsed_tx_cache::take(const crypto::hash& id, transaction& out, std::uint8_t* held_at)
  {
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
      return false;
    out = std::move(it->second.tx);
    if (held_at != nullptr)
      *held_at = it->second.holds ? it->second.judged_at : 0;
    m_entries.erase(it);
    return true;
  }

  void parsed_tx_cache::forget(const crypto::hash& id) { m_entries.erase(id); }

  void parsed_tx_cache::clear() noexcept { m_entries.clear(); }

  std::optional<bool> parsed_tx_cache::rules_verdict(const crypto::hash& id, std::uint8_t version) const
  {
    const auto it = m_entries.find(id);
    if (version == 0 || it == m_entries.end() || it->second.judged_at != version)
      return std::nullopt;
    return it->second.holds;
  }

  void parsed_tx_cache::note_rules_verdict(const crypto::hash& id, std::uint8_t version, bool holds)
  {
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
      return;
    it->second.judged_at = version;
    it->second.holds = holds;
  }
}
