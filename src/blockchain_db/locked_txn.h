// A scope guard over one write batch of the chain database, for the pool's
// writing operations: it opens a batch, commit makes the batch's writes
// durable, and a guard left without a successful commit rolls its batch
// back. A guard opened inside a batch someone else opened does nothing: the
// batch is its opener's to end.
//
// commit answers whether the writes are stored (or, for a nested guard,
// left to the batch's opener). A caller that changed memory beside its
// writes undoes those changes when commit answers false: the database has
// rolled the writes back. No member throws except the constructor, which
// passes on the database's refusal to start a batch.
#pragma once

#include "blockchain_db/blockchain_db.h"

namespace quillstone
{
  class LockedTXN
  {
  public:
    explicit LockedTXN(BlockchainDB& db);
    ~LockedTXN();
    LockedTXN(const LockedTXN&) = delete;
    LockedTXN& operator=(const LockedTXN&) = delete;

    [[nodiscard]] bool commit();
    void abort();

  private:
    BlockchainDB& m_db;
    // This guard's batch_start opened a new batch.
    bool m_batch;
    // Not yet committed or aborted.
    bool m_active;
  };
}
