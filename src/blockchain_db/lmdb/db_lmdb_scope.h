// The scope every table read of the LMDB chain database runs in: the
// calling thread's read transaction (or the write transaction it owns) with
// its cursor set, ended when the scope ends if this scope began it. An
// operation's own write transaction is a block_write_guard
// (blockchain_db/block_txn_guards.h), the one the chain manager uses too.
#pragma once

#include "blockchain_db/lmdb/db_lmdb.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    class table_read
    {
    public:
      explicit table_read(const BlockchainLMDB& db)
      {
        if (db.block_rtxn_start(&m_txn, &m_cursors))
          m_scope.m_read_info = db.thread_record();
        else
          m_scope.uncount();
      }
      table_read(const table_read&) = delete;
      table_read& operator=(const table_read&) = delete;

      MDB_txn* txn() const { return m_txn; }
      mdb_txn_cursors* cursors() const { return m_cursors; }

    private:
      mdb_txn_safe m_scope;
      MDB_txn* m_txn = nullptr;
      mdb_txn_cursors* m_cursors = nullptr;
    };
  }
}
