// The two scopes every table operation of the LMDB chain database runs in.
// table_read: the calling thread's read transaction (or the write
// transaction it owns) with its cursor set, ended when the scope ends if
// this scope began it. write_txn_scope: the operation's own write
// transaction (or the calling thread's batch), aborted when the scope ends
// without commit, so a failure never leaves a write transaction behind.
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

    class write_txn_scope
    {
    public:
      explicit write_txn_scope(BlockchainDB& db) : m_db(db) { m_db.block_wtxn_start(); }
      ~write_txn_scope()
      {
        if (m_done)
          return;
        try
        {
          m_db.block_wtxn_abort();
        }
        catch (...)
        {
          // The abort only refuses when no transaction of this thread is
          // left to abort.
        }
      }
      write_txn_scope(const write_txn_scope&) = delete;
      write_txn_scope& operator=(const write_txn_scope&) = delete;

      // A commit that fails leaves the scope to abort what is left.
      void commit()
      {
        m_db.block_wtxn_stop();
        m_done = true;
      }

    private:
      BlockchainDB& m_db;
      bool m_done = false;
    };
  }
}
