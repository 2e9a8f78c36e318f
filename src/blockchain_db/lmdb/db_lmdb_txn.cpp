#include "blockchain_db/lmdb/db_lmdb.h"

#include <chrono>
#include <memory>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_fence.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  std::atomic_flag mdb_txn_safe::creation_gate = ATOMIC_FLAG_INIT;
  std::atomic<std::uint64_t> mdb_txn_safe::num_active_txns{0};
  std::atomic<bool> mdb_txn_safe::gate_closed{false};

  namespace
  {
    // The counts the calling thread holds (its part of num_active_txns).
    thread_local std::int64_t t_held = 0;

    void take_count()
    {
      // Inside a transaction of its own the thread only counts up: a map
      // change waits for that transaction, so it cannot be under way now.
      if (t_held > 0)
      {
        mdb_txn_safe::num_active_txns.fetch_add(1);
        ++t_held;
        return;
      }
      // Counted first, then the gate looked at: a map change closes the
      // gate before it waits for the count, so either it sees this count
      // and waits for it, or this sees the closed gate, takes the count back
      // and waits for the gate to open (both orders are sequentially
      // consistent). One read-modify-write where taking the gate would cost
      // three.
      for (;;)
      {
        mdb_txn_safe::num_active_txns.fetch_add(1);
        if (!mdb_txn_safe::gate_closed.load())
          break;
        mdb_txn_safe::num_active_txns.fetch_sub(1);
        while (mdb_txn_safe::gate_closed.load())
          std::this_thread::yield();
      }
      ++t_held;
    }

    void give_back_count()
    {
      mdb_txn_safe::num_active_txns.fetch_sub(1);
      --t_held;
    }
  }

  mdb_txn_safe::mdb_txn_safe(bool counted) : m_counted(counted)
  {
    if (counted)
      take_count();
  }

  mdb_txn_safe::~mdb_txn_safe()
  {
    if (!m_counted)
      return;
    MTRACE("mdb_txn_safe: destructor");
    if (m_read_info)
    {
      ::mdb_txn_reset(m_read_info->m_read_txn);
      m_read_info->m_read_flags.clear();
      m_read_info->m_live.store(false, std::memory_order_release);
    }
    else if (m_txn)
    {
      if (m_batch_txn)
        MWARNING("WARNING: mdb_txn_safe: m_txn is a batch txn and it's not NULL in destructor - calling mdb_txn_abort()");
      else
        MTRACE("mdb_txn_safe: m_txn not NULL in destructor - calling mdb_txn_abort()");
      ::mdb_txn_abort(m_txn);
    }
    give_back_count();
  }

  void mdb_txn_safe::commit(std::string message)
  {
    if (message.empty())
      message = "Failed to commit a transaction to the db";
    const int res = lmdb_calls::txn_commit(m_txn);
    m_txn = nullptr;
    if (res)
      throw0(DB_ERROR(message + ": " + lmdb_detail::status_text(res)));
  }

  void mdb_txn_safe::abort()
  {
    MTRACE("mdb_txn_safe: abort()");
    if (!m_txn)
    {
      MWARNING("WARNING: mdb_txn_safe: abort() called, but m_txn is NULL");
      return;
    }
    ::mdb_txn_abort(m_txn);
    m_txn = nullptr;
  }

  void mdb_txn_safe::uncount()
  {
    give_back_count();
    m_counted = false;
  }

  std::uint64_t mdb_txn_safe::active_txn_count()
  {
    return num_active_txns.load();
  }

  std::int64_t mdb_txn_safe::held_by_this_thread()
  {
    return t_held;
  }

  // Both waits yield: the thread they wait for may share the core, and a
  // resize waits for every reader of the process to finish its scope.
  void mdb_txn_safe::prevent_new_txns()
  {
    while (creation_gate.test_and_set())
      std::this_thread::yield();
    gate_closed.store(true);
  }

  void mdb_txn_safe::wait_no_active_txns()
  {
    while (num_active_txns.load() > 0)
      std::this_thread::yield();
  }

  void mdb_txn_safe::allow_new_txns()
  {
    gate_closed.store(false);
    creation_gate.clear();
  }

  void mdb_txn_safe::adjust_active_txns(std::int64_t amount)
  {
    num_active_txns.fetch_add(static_cast<std::uint64_t>(amount));
    t_held += amount;
  }

  namespace lmdb_detail
  {
    creation_gate_hold::creation_gate_hold(bool park_own_counts)
    {
      // An adopter holds counts while another change may wait for zero: it
      // lets go of them before it waits for anything.
      if (park_own_counts && t_held > 0)
      {
        m_parked = t_held;
        mdb_txn_safe::num_active_txns.fetch_sub(static_cast<std::uint64_t>(m_parked));
        t_held = 0;
      }
      mdb_txn_safe::prevent_new_txns();
    }

    creation_gate_hold::~creation_gate_hold()
    {
      // Back before the gate opens: the next change, once it holds the gate,
      // sees them and waits for them.
      if (m_parked)
      {
        mdb_txn_safe::num_active_txns.fetch_add(static_cast<std::uint64_t>(m_parked));
        t_held = m_parked;
      }
      mdb_txn_safe::allow_new_txns();
    }
  }

  void lmdb_resized(MDB_env* env)
  {
    lmdb_detail::creation_gate_hold gate(true);
    MGINFO("LMDB map resize detected.");
    MDB_envinfo mei;
    ::mdb_env_info(env, &mei);
    const std::uint64_t old_size = mei.me_mapsize;
    mdb_txn_safe::wait_no_active_txns();
    if (const int res = lmdb_calls::env_set_mapsize(env, 0))
      throw0(DB_ERROR(lmdb_error("Failed to set new mapsize: ", res)));
    ::mdb_env_info(env, &mei);
    const std::uint64_t new_size = mei.me_mapsize;
    MGINFO("LMDB Mapsize increased." << "  Old: " << (old_size >> 20) << "MiB" << ", New: " << (new_size >> 20) << "MiB");
    // A process without a writable map grows the map without holding its
    // pages; this one writes them through its map. The map is already the
    // other process's: a hold that fails can only be told.
    unsigned flags = 0;
    ::mdb_env_get_flags(env, &flags);
    if (flags & MDB_WRITEMAP)
      if (const int res = lmdb_calls::hold_pages(env, old_size, new_size))
        MERROR("The disk blocks of the LMDB map another process grew to " << (new_size >> 20) << " MiB could not be "
               "held (" << lmdb_detail::status_text(res) << "): if the disk fills, a write there ends the process");
  }

  namespace lmdb_detail
  {
    namespace
    {
      bool register_process_barrier() noexcept
      {
#if defined(__linux__) && defined(__NR_membarrier)
        return ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
#else
        return false;
#endif
      }
      // Registered before main: a reader never sees it change, so both sides
      // always pick the same kind of fence.
      const bool g_process_barrier = register_process_barrier();
    }

    bool process_barrier_ready() noexcept
    {
      return g_process_barrier;
    }

    void closer_fence() noexcept
    {
#if defined(__linux__) && defined(__NR_membarrier)
      if (g_process_barrier && ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0)
        return;
#endif
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    int txn_begin_retry(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn, mdb_threadinfo* own_read)
    {
      int res = lmdb_calls::txn_begin(env, parent, flags, txn);
      if (res == MDB_MAP_RESIZED)
      {
        if (own_read && own_read->m_read_flags.m_txn_valid)
        {
          ::mdb_txn_reset(own_read->m_read_txn);
          own_read->m_read_flags.clear();
        }
        lmdb_resized(env);
        res = lmdb_calls::txn_begin(env, parent, flags, txn);
      }
      return res;
    }

    // The transaction renewed is the thread's own and reset: nothing of the
    // thread is live in the environment.
    int txn_renew_retry(MDB_txn* txn)
    {
      int res = lmdb_calls::txn_renew(txn);
      if (res == MDB_MAP_RESIZED)
      {
        lmdb_resized(::mdb_txn_env(txn));
        res = lmdb_calls::txn_renew(txn);
      }
      return res;
    }
  }

  namespace
  {
    // The calling thread's record of the open it last read, so that a read
    // scope finds it without the thread-specific map's look-up. Open serials
    // are unique in the process, so a serial names one open of one object.
    struct last_record
    {
      std::uint64_t serial = 0;
      mdb_threadinfo* record = nullptr;
    };
    thread_local last_record t_last_record;
  }

  mdb_threadinfo* BlockchainLMDB::thread_record() const
  {
    if (t_last_record.serial == m_open_serial && m_open_serial != 0)
      return t_last_record.record;
    mdb_threadinfo* info = m_thread_info.get();
    if (!info || info->m_open_serial != m_open_serial)
      return nullptr;
    t_last_record = {m_open_serial, info};
    return info;
  }

  void BlockchainLMDB::install_thread_record(mdb_threadinfo* record) const
  {
    if (t_last_record.record == m_thread_info.get())
      t_last_record = {};
    m_thread_info.reset(record);
    if (record)
      t_last_record = {m_open_serial, record};
  }

  void BlockchainLMDB::enter_read_scope(mdb_threadinfo* record) const
  {
    // Paired with close: the record is marked live before the closing flag
    // is looked at, and close raises the flag before it looks at the
    // records (each side fenced, db_lmdb_fence.h), so either this scope
    // waits or that close sees it and refuses.
    for (;;)
    {
      record->m_live.store(true, std::memory_order_relaxed);
      lmdb_detail::reader_fence();
      if (!m_closing.load(std::memory_order_acquire))
        break;
      record->m_live.store(false, std::memory_order_release);
      while (m_closing.load(std::memory_order_acquire))
        std::this_thread::yield();
    }
    if (!m_open.load(std::memory_order_acquire))
    {
      record->m_live.store(false);
      throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
    }
  }

  void BlockchainLMDB::enter_write()
  {
    // As a read scope's entry: counted before the closing flag is looked at,
    // and close raises the flag before it looks at the count (both fenced),
    // so either this writer waits or that close sees it and refuses. Writers
    // are rare: a full fence on this side.
    for (;;)
    {
      m_writers.fetch_add(1);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (!m_closing.load())
        break;
      m_writers.fetch_sub(1);
      while (m_closing.load(std::memory_order_acquire))
        std::this_thread::yield();
    }
    if (!m_open.load(std::memory_order_acquire))
    {
      m_writers.fetch_sub(1);
      throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
    }
  }

  void BlockchainLMDB::leave_write()
  {
    note_write_txn_ended();
    m_writers.fetch_sub(1, std::memory_order_release);
  }

  bool BlockchainLMDB::block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const
  {
    // Only this thread's own write transaction is joined; asking whether
    // this thread owns one reads nothing another thread writes.
    if (m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id())
    {
      *mtxn = m_write_txn->m_txn;
      *mcur = const_cast<mdb_txn_cursors*>(&m_write_cursors);
      return false;
    }
    mdb_threadinfo* info = thread_record();
    // Inside a scope of this thread: its transaction is live and close
    // leaves the record alone. Otherwise the record is marked live before
    // anything in it is read, since close may be ending idle records.
    if (info && info->m_live.load(std::memory_order_relaxed) && info->m_read_flags.m_txn_valid)
    {
      *mtxn = info->m_read_txn;
      *mcur = &info->m_read_cursors;
      return false;
    }
    if (info)
      enter_read_scope(info);
    if (!info || !info->m_read_txn)
    {
      if (info)
        info->m_live.store(false);
      // The record is installed only once its transaction exists: a record
      // with no live transaction must never be taken for one.
      auto fresh = std::make_unique<mdb_threadinfo>(m_thread_records);
      fresh->m_open_serial = m_open_serial;
      enter_read_scope(fresh.get());
      if (const int res = lmdb_detail::txn_begin_retry(m_env, nullptr, MDB_RDONLY, &fresh->m_read_txn))
      {
        fresh->m_read_txn = nullptr;
        fresh->m_live.store(false);
        throw0(DB_ERROR_TXN_START(lmdb_error("Failed to create a read transaction for the db: ", res)));
      }
      install_thread_record(fresh.release());
      info = thread_record();
    }
    else
    {
      if (info->m_read_flags.m_txn_valid)
        ::mdb_txn_reset(info->m_read_txn);
      if (const int res = lmdb_detail::txn_renew_retry(info->m_read_txn))
      {
        info->m_live.store(false);
        throw0(DB_ERROR_TXN_START(lmdb_error("Failed to renew a read transaction for the db: ", res)));
      }
    }
    info->m_read_flags.m_txn_valid = true;
    *mtxn = info->m_read_txn;
    *mcur = &info->m_read_cursors;
    MTRACE("BlockchainLMDB::block_rtxn_start");
    return true;
  }

  bool BlockchainLMDB::block_rtxn_start() const
  {
    MDB_txn* txn;
    mdb_txn_cursors* cursors;
    mdb_txn_safe wrapper;
    const bool started = block_rtxn_start(&txn, &cursors);
    if (started)
      mdb_txn_safe::adjust_active_txns(1);
    return started;
  }

  void BlockchainLMDB::block_rtxn_stop() const
  {
    MTRACE("BlockchainLMDB::block_rtxn_stop");
    // A scope ended after close has nothing left to reset: close released
    // the record with the environment.
    if (mdb_threadinfo* info = thread_record())
    {
      if (info->m_read_txn)
        ::mdb_txn_reset(info->m_read_txn);
      info->m_read_flags.clear();
      info->m_live.store(false, std::memory_order_release);
    }
    mdb_txn_safe::adjust_active_txns(-1);
  }

  void BlockchainLMDB::block_rtxn_abort() const
  {
    MTRACE("BlockchainLMDB::block_rtxn_abort");
    if (mdb_threadinfo* info = thread_record())
    {
      if (info->m_read_txn)
        ::mdb_txn_reset(info->m_read_txn);
      info->m_read_flags.clear();
      info->m_live.store(false, std::memory_order_release);
    }
  }

  void BlockchainLMDB::block_wtxn_start()
  {
    MTRACE("BlockchainLMDB::block_wtxn_start");
    check_open();
    if (m_batch_active)
    {
      if (m_writer == std::this_thread::get_id())
        return;
      throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when batch txn already exists in ") +
                                "block_wtxn_start"));
    }
    if (m_write_txn)
      throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when write txn already exists in ") +
                                "block_wtxn_start"));
    m_writer = std::this_thread::get_id();
    // Counted for close until the transaction ends (block_wtxn_stop or
    // block_wtxn_abort), or now if it never begins.
    write_entry entry(*this);
    auto txn = std::make_unique<mdb_txn_safe>();
    if (const int res = lmdb_detail::txn_begin_retry(m_env, nullptr, 0, &txn->m_txn, thread_record()))
    {
      txn->m_txn = nullptr;
      throw0(DB_ERROR_TXN_START(lmdb_error("Failed to create a transaction for the db: ", res)));
    }
    entry.keep();
    m_write_txn = txn.release();
    m_write_owner.store(std::this_thread::get_id(), std::memory_order_release);
    m_write_cursors.clear();
    if (mdb_threadinfo* info = thread_record())
    {
      if (info->m_read_flags.m_txn_valid)
        ::mdb_txn_reset(info->m_read_txn);
      info->m_read_flags.clear();
    }
  }

  void BlockchainLMDB::block_wtxn_stop()
  {
    MTRACE("BlockchainLMDB::block_wtxn_stop");
    if (!m_write_txn)
      throw0(DB_ERROR_TXN_START(std::string("Attempted to stop write txn when no such txn exists in ") + "block_wtxn_stop"));
    if (m_writer != std::this_thread::get_id())
      throw0(DB_ERROR_TXN_START(std::string("Attempted to stop write txn from the wrong thread in ") + "block_wtxn_stop"));
    if (m_batch_active)
      return;
    const auto start = std::chrono::steady_clock::now();
    m_write_txn->commit();
    time_commit1 += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    m_write_owner.store(std::thread::id(), std::memory_order_release);
    delete m_write_txn;
    m_write_txn = nullptr;
    m_write_cursors.clear();
    leave_write();
  }

  void BlockchainLMDB::block_wtxn_abort()
  {
    MTRACE("BlockchainLMDB::block_wtxn_abort");
    if (!m_write_txn)
      throw0(DB_ERROR_TXN_START(std::string("Attempted to abort write txn when no such txn exists in ") + "block_wtxn_abort"));
    if (m_writer != std::this_thread::get_id())
      throw0(DB_ERROR_TXN_START(std::string("Attempted to abort write txn from the wrong thread in ") + "block_wtxn_abort"));
    if (m_batch_active)
      return;
    m_write_owner.store(std::thread::id(), std::memory_order_release);
    delete m_write_txn;
    m_write_txn = nullptr;
    m_write_cursors.clear();
    leave_write();
  }
}
