// The pool's parsed transactions: for each pool transaction, the form its
// stored blob reads to (parsed and expanded, or its base alone when the
// record is pruned), kept while the transaction stays in the pool, so that
// a block template's key images and the transaction handed to the chain
// when a block takes it cost no second parse. The expansion of the RingCT
// commitments (a scalar multiplication per output) is most of a parse.
//
// What is kept depends on the transaction alone: the blob and the id fix
// it, whatever the chain does, so a new block leaves the entries valid.
// What depends on the chain (the rings resolved by an input check) is
// never kept: keep() clears it, and whether the inputs still check out is
// asked of the chain again, not of this cache. Beside each form one
// verdict of the rules that read no inputs may be noted, with the fork
// version it was given at: those rules read the transaction alone, so
// the verdict holds at that version for as long as the form is kept, and
// is asked of nothing at any other.
//
// Bound: one entry per transaction of the pool table. The pool adds an
// entry only for a record it stored or loaded and drops it when the record
// leaves (taken for a block, pruned, swept, dropped at re-validation), and
// a reload from the table starts afresh. A parsed transfer takes about
// twice its weight in memory (1.9x for one input and two outputs, 1.7x for
// two and two), so the entries stay within about twice the pool's weight
// cap. The caller holds the pool lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class parsed_tx_cache
  {
  public:
    // The kept form of `id`, or null. Valid until the next change here.
    const transaction* find(const crypto::hash& id) const;
    // Keeps `tx` as the form of `id`, replacing any earlier one (and its
    // verdict); the rings and message an input check wrote into it are
    // cleared first.
    void keep(const crypto::hash& id, transaction tx);
    // Moves the form of `id` into `out` and forgets it; false, `out`
    // untouched, when none is kept. `held_at`, when given, gets the version
    // at which the rules without inputs were noted to pass (0: none).
    bool take(const crypto::hash& id, transaction& out, std::uint8_t* held_at = nullptr);
    void forget(const crypto::hash& id);
    void clear() noexcept;
    std::size_t size() const noexcept { return m_entries.size(); }

    // The verdict noted for `id` at fork `version` (a version other than
    // 0); none when no form is kept or none was noted at that version.
    std::optional<bool> rules_verdict(const crypto::hash& id, std::uint8_t version) const;
    // Notes the verdict of the rules without inputs at `version` beside the
    // form of `id`, in place of an earlier one; nothing without a form.
    void note_rules_verdict(const crypto::hash& id, std::uint8_t version, bool holds);

  private:
    struct entry
    {
      transaction tx;
      std::uint8_t judged_at = 0;  // 0: no verdict noted
      bool holds = false;
    };
    std::unordered_map<crypto::hash, entry> m_entries;
  };
}
