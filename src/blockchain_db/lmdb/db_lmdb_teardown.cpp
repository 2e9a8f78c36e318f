// Closing the environment and destroying the object. LMDB needs every
// transaction and cursor of an environment ended before it closes, those of
// other threads included: close ends the idle read records of every thread
// and refuses while another thread is inside a read scope or holds a write
// transaction, since ending that thread's transaction under it would free
// what it is reading or drop what it writes. The closing thread's own batch
// or block write transaction is aborted first.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <thread>

#include "blockchain_db/lmdb/db_lmdb_fence.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::throw0;

  namespace
  {
    // Holds new read scopes of every thread back while close decides, and
    // lets them go however close ends.
    class closing_flag
    {
    public:
      explicit closing_flag(std::atomic<bool>& flag) : m_flag(flag)
      {
        m_flag.store(true, std::memory_order_relaxed);
        lmdb_detail::closer_fence();
      }
      ~closing_flag() { m_flag.store(false, std::memory_order_release); }
      closing_flag(const closing_flag&) = delete;
      closing_flag& operator=(const closing_flag&) = delete;

    private:
      std::atomic<bool>& m_flag;
    };
  }

  void BlockchainLMDB::close()
  {
    MTRACE("BlockchainLMDB::close");
    closing_flag closing(m_closing);
    if (m_thread_records->any_live_except(thread_record()))
      throw0(DB_ERROR("Cannot close the database while another thread is reading it"));
    // No writer can enter while the flag is up: whoever is counted now is
    // all there is, and the write fields below are only this thread's.
    const bool own_write = m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id();
    if (m_writers.load() > (own_write ? 1u : 0u))
      throw0(DB_ERROR("Cannot close the database while another thread is writing to it"));
    if (m_batch_active)
    {
      // After batch_commit the flag stays with nothing left to abort; an
      // abort there would refuse and leave the database impossible to close.
      if (m_write_batch_txn)
      {
        MTRACE("close() first calling batch_abort() due to active batch transaction");
        batch_abort();
      }
      else
      {
        m_batch_active = false;
      }
    }
    else if (own_write)
    {
      MTRACE("close() first calling block_wtxn_abort() due to active write transaction");
      block_wtxn_abort();
    }
    sync();
    install_thread_record(nullptr);
    m_thread_records->release_all();
    ::mdb_env_close(m_env);
    m_env = nullptr;
    m_lock_file.close();
    // Cleared before the closing flag drops: a scope held back by it finds
    // the database closed.
    m_open = false;
  }

  BlockchainLMDB::~BlockchainLMDB()
  {
    MTRACE("BlockchainLMDB::~BlockchainLMDB");
    if (m_batch_active && m_write_batch_txn)
    {
      try
      {
        batch_abort();
      }
      catch (const std::exception& e)
      {
        MERROR("aborting the batch of the database being destroyed failed: " << e.what());
      }
    }
    if (m_open)
    {
      try
      {
        close();
      }
      catch (const std::exception& e)
      {
        // Nothing can be reported from here; the environment is left to
        // the process's end rather than closed under a transaction.
        MERROR("closing the database failed: " << e.what());
      }
    }
  }
}
