// The pool's batch guard is the database's own, held where the pool does
// not see its type.
#include "blockchain/pool_table.h"

#include <utility>

#include "blockchain_db/locked_txn.h"

namespace quillstone
{
  pool_batch::pool_batch(std::unique_ptr<LockedTXN> txn) : m_txn(std::move(txn)) {}

  pool_batch::~pool_batch() = default;

  bool pool_batch::commit() { return m_txn->commit(); }

  void pool_batch::abort() { m_txn->abort(); }
}
