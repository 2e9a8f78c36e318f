// The chain's scoped database transactions: a block write transaction
// committed by commit() and aborted on every other way out, so an exception
// never leaves the thread's write transaction open (after which every later
// write would be refused); and a read transaction ended when the scope ends
// if the scope began it.
#pragma once

#include "blockchain_db/blockchain_db.h"

namespace quillstone
{
  namespace chain_detail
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
          // Nothing of this thread is left to abort.
        }
      }
      block_write_guard(const block_write_guard&) = delete;
      block_write_guard& operator=(const block_write_guard&) = delete;

      // A commit that fails (a full disk, an I/O error) leaves the
      // transaction to the destructor's abort, so that the next write can
      // begin.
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
}
