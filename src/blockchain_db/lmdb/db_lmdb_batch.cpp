// Batches: one write transaction owned by one thread across many
// operations (a run of blocks), committed or aborted as a whole. While it
// lasts, the owner's per-block write transactions join it and the owner's
// reads run inside it; other threads read the last committed state.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <chrono>
#include <memory>
#include <thread>

#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  bool BlockchainLMDB::batch_start(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes)
  {
    MTRACE("BlockchainLMDB::batch_start");
    if (!m_batch_transactions)
      throw0(DB_ERROR("batch transactions not enabled"));
    if (m_batch_active || m_write_batch_txn)
      return false;
    if (m_write_txn)
      throw0(DB_ERROR("batch transaction attempted, but m_write_txn already in use"));
    check_open();

    m_writer = std::this_thread::get_id();
    // Counted for close from before the map is grown until the batch ends
    // (clear_batch_state, batch_commit), or now if it never begins.
    write_entry entry(*this);
    // The map cannot grow while a write transaction is open: grown first.
    check_and_resize_for_batch(batch_num_blocks, batch_bytes);

    auto txn = std::make_unique<mdb_txn_safe>();
    if (const int res = lmdb_detail::txn_begin_retry(m_env, nullptr, 0, &txn->m_txn, thread_record()))
    {
      txn->m_txn = nullptr;
      throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", res)));
    }
    entry.keep();
    txn->m_batch_txn = true;
    m_write_batch_txn = txn.release();
    m_write_txn = m_write_batch_txn;
    m_write_owner.store(std::this_thread::get_id(), std::memory_order_release);
    m_batch_active = true;
    m_write_cursors.clear();
    // The owner reads inside the batch from now on: its own read
    // transaction is ended, to be renewed after the batch.
    if (mdb_threadinfo* info = thread_record())
    {
      if (info->m_read_flags.m_txn_valid)
        ::mdb_txn_reset(info->m_read_txn);
      info->m_read_flags.clear();
    }
    MTRACE("batch transaction: begin");
    return true;
  }

  void BlockchainLMDB::clear_batch_state()
  {
    m_write_owner.store(std::thread::id(), std::memory_order_release);
    m_write_txn = nullptr;
    delete m_write_batch_txn;
    m_write_batch_txn = nullptr;
    m_batch_active = false;
    m_write_cursors.clear();
    leave_write();
  }

  namespace
  {
    // The checks batch_stop, batch_commit and batch_abort share, in order.
    void check_batch_end(bool enabled, bool active, const mdb_txn_safe* batch, std::thread::id writer)
    {
      if (!enabled)
        throw0(DB_ERROR("batch transactions not enabled"));
      if (!active || !batch)
        throw1(DB_ERROR("batch transaction not in progress"));
      if (writer != std::this_thread::get_id())
        throw1(DB_ERROR("batch transaction owned by other thread"));
    }
  }

  void BlockchainLMDB::batch_stop()
  {
    MTRACE("BlockchainLMDB::batch_stop");
    check_batch_end(m_batch_transactions, m_batch_active, m_write_batch_txn, m_writer);
    check_open();
    MTRACE("batch transaction: committing...");
    const auto start = std::chrono::steady_clock::now();
    try
    {
      m_write_txn->commit();
    }
    catch (const std::exception&)
    {
      // A commit that fails has ended the transaction: the object goes back
      // to idle, so that the next batch can begin.
      clear_batch_state();
      throw;
    }
    time_commit1 += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    clear_batch_state();
    MTRACE("batch transaction: end");
  }

  // Batch mode stays flagged with no transaction afterwards: batch_start
  // answers false and batch_stop refuses until nothing. Kept as the
  // interface's callers know it; nothing in the node calls it.
  void BlockchainLMDB::batch_commit()
  {
    MTRACE("BlockchainLMDB::batch_commit");
    check_batch_end(m_batch_transactions, m_batch_active, m_write_batch_txn, m_writer);
    check_open();
    MTRACE("batch transaction: committing...");
    const auto start = std::chrono::steady_clock::now();
    m_write_txn->commit();
    time_commit1 += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    MTRACE("batch transaction: committed");
    m_write_owner.store(std::thread::id(), std::memory_order_release);
    m_write_txn = nullptr;
    delete m_write_batch_txn;
    m_write_batch_txn = nullptr;
    m_write_cursors.clear();
    leave_write();
  }

  void BlockchainLMDB::batch_abort()
  {
    MTRACE("BlockchainLMDB::batch_abort");
    check_batch_end(m_batch_transactions, m_batch_active, m_write_batch_txn, m_writer);
    check_open();
    m_write_owner.store(std::thread::id(), std::memory_order_release);
    m_write_txn = nullptr;
    m_write_batch_txn->abort();
    clear_batch_state();
    MTRACE("batch transaction: aborted");
  }

  void BlockchainLMDB::set_batch_transactions(bool batch_transactions)
  {
    MTRACE("BlockchainLMDB::set_batch_transactions");
    if (batch_transactions && m_batch_transactions)
      MINFO("batch transaction mode already enabled, but asked to enable batch mode");
    m_batch_transactions = batch_transactions;
    MINFO("batch transactions " << (m_batch_transactions ? "enabled" : "disabled"));
  }
}
