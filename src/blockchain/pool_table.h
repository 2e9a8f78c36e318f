// What the transaction pool asks of the chain database, and nothing more:
// its own records (a blob and a metadata record per transaction, in the
// pool table) and write batches over them. The chain implements it over the
// database it owns (Blockchain::get_pool_table), so the pool reaches the
// database by no other road and names none of its types but the record and
// the relay categories.
//
// No member takes a lock. The pool calls them holding its own lock, and
// opens a batch only holding the chain's lock after it (the order of
// chain_pool_link). Database failures reach the caller as the database's
// exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "blockchain_db/relay.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class LockedTXN;

  // A scope guard over one write batch of the pool's records: commit stores
  // the batch's writes, a guard left without a successful commit rolls them
  // back. A guard opened inside a batch someone else opened does nothing:
  // the batch is its opener's to end.
  //
  // commit answers whether the writes are stored (or, for a nested guard,
  // left to the batch's opener). A caller that changed memory beside its
  // writes undoes those changes when commit answers false: the database has
  // rolled the writes back. Only opening throws (the database refused to
  // start a batch).
  class pool_batch
  {
  public:
    explicit pool_batch(std::unique_ptr<LockedTXN> txn);
    ~pool_batch();
    pool_batch(const pool_batch&) = delete;
    pool_batch& operator=(const pool_batch&) = delete;

    [[nodiscard]] bool commit();
    void abort();

  private:
    std::unique_ptr<LockedTXN> m_txn;
  };

  class pool_table
  {
  public:
    // Called with each record's id and metadata, and its blob when asked
    // for (else null); false stops the walk.
    using visitor = std::function<bool(const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob)>;

    virtual ~pool_table() = default;

    virtual pool_batch open_batch() = 0;

    // Writes, inside the caller's batch.
    virtual void add(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta) = 0;
    virtual void update(const crypto::hash& id, const txpool_tx_meta_t& meta) = 0;
    virtual void remove(const crypto::hash& id) = 0;

    // False when there is no record of `id`.
    virtual bool get_meta(const crypto::hash& id, txpool_tx_meta_t& meta) const = 0;
    // False when there is none whose relay method is in `category`.
    virtual bool get_blob(const crypto::hash& id, blobdata& blob, relay_category category) const = 0;
    // The same, throwing the database's error when there is none.
    virtual blobdata get_blob(const crypto::hash& id, relay_category category) const = 0;
    // Every record with `include_sensitive`, else the broadcast ones only.
    virtual std::uint64_t count(bool include_sensitive) const = 0;
    // A record of `id` whose relay method is in `category`.
    virtual bool has(const crypto::hash& id, relay_category category) const = 0;
    // The same for a record the caller expects: a missing one, or one that
    // cannot be read, is logged as an error and answers false.
    virtual bool in_category(const crypto::hash& id, relay_category category) const = 0;
    // The records of `category` in table order; false when `f` stopped it.
    virtual bool walk(visitor f, bool include_blob, relay_category category) const = 0;

    // The records kept aside for stored alternative blocks, outside the
    // pool's own records (tx_pool_branch_copies.h): a copy written inside
    // the caller's batch (replacing one of the same id), deleted (none is
    // no failure), and every copy with its blob in table order. The chain
    // drops them with its alternative blocks.
    virtual void keep_aside(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta) = 0;
    virtual void drop_aside(const crypto::hash& id) = 0;
    virtual bool walk_aside(const visitor& f) const = 0;
  };
}
