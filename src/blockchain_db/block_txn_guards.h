// Scoped block transactions over the chain database's interface, for the
// chain manager and for the database's own operations alike.
//
// block_write_guard: the calling thread's block write transaction (which
// joins the thread's batch when one is open), committed by commit() and
// aborted on every other way out, so an exception never leaves the write
// transaction open (after which every later write would be refused). A
// commit that fails (a full disk, an I/O error) throws and leaves the
// transaction to the destructor's abort, so that the next write can begin.
//
// block_read_guard: the thread's read transaction, ended when the scope
// ends if this scope began it.
#pragma once

#include "blockchain_db/blockchain_db.h"

namespace quillstone
{
  class block_write_guard
  {
  public:
    explicit block_write_guard(BlockchainDB& db) : m_db(db) { m_db.block_wtxn_start(); }
    ~block_write_guard()
    {
      if (m_done)
        return;
      try
      {
        m_db.block_wtxn_abort();
      }
      catch (...)
      {
        // The abort only refuses when no transaction of this thread is left
        // to abort.
      }
    }
    block_write_guard(const block_write_guard&) = delete;
    block_write_guard& operator=(const block_write_guard&) = delete;

    // Marked done only once the commit went through: a commit that throws
    // leaves what is left of the transaction to the destructor.
    void commit()
    {
      m_db.block_wtxn_stop();
      m_done = true;
    }

  private:
    BlockchainDB& m_db;
    bool m_done = false;
  };

  class block_read_guard
  {
  public:
    explicit block_read_guard(const BlockchainDB& db) : m_db(db), m_started(db.block_rtxn_start()) {}
    ~block_read_guard()
    {
      if (m_started)
        m_db.block_rtxn_stop();
    }
    block_read_guard(const block_read_guard&) = delete;
    block_read_guard& operator=(const block_read_guard&) = delete;

  private:
    const BlockchainDB& m_db;
    bool m_started;
  };
}
