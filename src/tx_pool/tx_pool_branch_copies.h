// Copies the pool keeps aside for stored alternative blocks. A record kept
// by block gives way to an ordinary transaction spending the same output
// once that one's inputs verify: the main chain's pool must never be held
// up by a branch's copy. Yet the two chains may spend one output
// differently, and a stored branch that lists the record needs it should
// it become the main chain. So the record leaves the pool (its key-image
// index, the fee list, block templates and relay) and its blob and stored
// record are kept here, where only a block listing it finds it.
//
// A copy leaves when no stored alternative block lists it any more (the
// pool checks at each new copy and at each stuck sweep), at once when the
// chain drops every stored alternative block, when its id is stored in the
// pool again, when the store is full, or, for one a block's intake pushed
// aside, when that block is refused or not stored. A block the chain
// refuses after taking a copy gives it back here, not to the pool.
//
// The copies last as long as the blocks that list them: the pool stores
// each in the chain database beside its own records (pool_table's aside
// copies), in the batch that takes the record out of the pool, and loads
// them again at start for what the stored alternative blocks list. This
// store is the copies in memory, a subset of the stored ones: a copy
// leaves memory first, the table in a batch after (what a failure leaves
// there is not loaded again unless a stored block still lists it).
//
// Bound: the blobs and records held weigh at most `max_bytes` together;
// a new copy pushes out the oldest ones until it fits, and one larger than
// the whole bound is not kept. Nothing here grows with what a peer sends
// beyond that. The caller holds the pool lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class branch_copy_store
  {
  public:
    struct copy
    {
      txpool_tx_meta_t meta;
      blobdata blob;
    };

    explicit branch_copy_store(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

    // Keeps `c` for `id`, replacing an earlier copy of it; false, nothing
    // changed, when it alone is larger than the bound (fits answers so
    // beforehand). The ids of the copies it pushed out are appended to
    // `pushed_out` when given.
    bool keep(const crypto::hash& id, copy c, std::vector<crypto::hash>* pushed_out = nullptr);
    bool fits(const copy& c) const noexcept { return weight_of(c) <= m_max_bytes; }
    // The copy of `id`, or null. Valid until the next change here.
    const copy* find(const crypto::hash& id) const;
    void forget(const crypto::hash& id);
    // Forgets every copy whose id `listed` does not answer true for;
    // answers how many went, their ids appended to `gone` when given.
    std::size_t keep_only(const std::function<bool(const crypto::hash&)>& listed,
                          std::vector<crypto::hash>* gone = nullptr);
    // The ids of the copies, oldest first.
    std::vector<crypto::hash> ids() const;
    bool empty() const noexcept { return m_copies.empty(); }
    std::size_t size() const noexcept { return m_copies.size(); }
    std::size_t bytes() const noexcept { return m_bytes; }
    std::size_t max_bytes() const noexcept { return m_max_bytes; }

  private:
    struct entry
    {
      copy c;
      std::uint64_t serial;
    };
    static std::size_t weight_of(const copy& c) noexcept { return sizeof(c.meta) + c.blob.size(); }
    void erase(std::unordered_map<crypto::hash, entry>::iterator it);

    std::size_t m_max_bytes;
    std::size_t m_bytes = 0;
    std::uint64_t m_next_serial = 0;
    std::unordered_map<crypto::hash, entry> m_copies;
    std::map<std::uint64_t, crypto::hash> m_order;  // oldest first, the same ids
  };
}
