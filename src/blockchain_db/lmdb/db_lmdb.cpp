/*
 * Holds the pieces the LMDB chain database shares across its operations: the per-thread read
 * records, the key orders and the access to table handles and cursors. Each thread's record enters
 * a common list when built and leaves it when destroyed, so that a close can end the transactions
 * of other threads through release_all. Cursors are opened on first use and kept in slots; write
 * cursors last for one write transaction, while read cursors are renewed along with their thread's
 * reused transaction.
 */
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  // The caller owns the returned object, which still has to be opened.
  BlockchainDB* new_db()
  {
    return new BlockchainLMDB(true);
  }

  // Forgets the pointers without closing anything. LMDB frees a write transaction's cursors when
  // it ends, but read cursors must be closed explicitly, as release_locked does.
  void mdb_txn_cursors::clear()
  {
    for (MDB_cursor*& c : m_cursors)
      c = nullptr;
  }

  // A cleared cursor flag makes read_cursor renew that cursor before its next use.
  void mdb_read_flags::clear()
  {
    m_txn_valid = false;
    for (bool& f : m_cursor_valid)
      f = false;
  }

  // The bound is checked before the insert, under the list's lock: with a bound of 2 the third
  // live record is refused, and it never enters the list.
  mdb_threadinfo::mdb_threadinfo(std::shared_ptr<mdb_thread_records> records) : m_records(std::move(records))
  {
    std::lock_guard<std::mutex> lock(m_records->m_lock);
    if (m_records->m_bound && m_records->m_records.size() >= m_records->m_bound)
      throw DB_ERROR_TXN_START("No reader slot left that the disk holds: " + std::to_string(m_records->m_bound) +
                               " threads of this process read the database already, and the rest of LMDB's lock "
                               "file could be neither held nor written on this file system (another process had "
                               "it open). Try again later, or restart the node while no other process uses the "
                               "database.");
    m_records->m_records.insert(this);
  }

  mdb_threadinfo::~mdb_threadinfo()
  {
    std::lock_guard<std::mutex> lock(m_records->m_lock);
    m_records->m_records.erase(this);
    release_locked();
  }

  // Cursors go before the transaction they belong to. The pointers are nulled so that the record's
  // destructor finds nothing left to end after release_all. The list's mutex is not recursive,
  // hence the caller takes it.
  void mdb_threadinfo::release_locked()
  {
    for (MDB_cursor*& c : m_read_cursors.m_cursors)
      if (c)
      {
        ::mdb_cursor_close(c);
        c = nullptr;
      }
    if (m_read_txn)
    {
      ::mdb_txn_abort(m_read_txn);
      m_read_txn = nullptr;
    }
    m_read_flags.clear();
  }

  // The lock keeps records from being destroyed during the walk; a null `own` leaves none out.
  bool mdb_thread_records::any_live_except(const mdb_threadinfo* own)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (mdb_threadinfo* record : m_records)
      if (record != own && record->m_live.load(std::memory_order_acquire))
        return true;
    return false;
  }

  void mdb_thread_records::release_all()
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (mdb_threadinfo* record : m_records)
      record->release_locked();
  }

  BlockchainLMDB::BlockchainLMDB(bool batch_transactions)
    : m_folder("thishsouldnotexistbecauseitisgibberish"), m_batch_transactions(batch_transactions)
  {
    MTRACE("BlockchainLMDB::BlockchainLMDB");
  }

  void BlockchainLMDB::check_open() const
  {
    if (!m_open)
      throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
  }

  // Copies the values out because LMDB data need not be aligned, and compares only the first 8
  // bytes, so longer records order by their leading integer.
  int BlockchainLMDB::compare_uint64(const MDB_val* a, const MDB_val* b)
  {
    std::uint64_t va, vb;
    std::memcpy(&va, a->mv_data, sizeof(va));
    std::memcpy(&vb, b->mv_data, sizeof(vb));
    return va < vb ? -1 : va > vb;
  }

  // The last 32-bit word weighs most, unlike memcmp. Stored tables are sorted this way, so another
  // order would make existing keys unfindable.
  int BlockchainLMDB::compare_hash32(const MDB_val* a, const MDB_val* b)
  {
    std::uint32_t va[8], vb[8];
    std::memcpy(va, a->mv_data, sizeof(va));
    std::memcpy(vb, b->mv_data, sizeof(vb));
    for (int n = 7; n >= 0; n--)
    {
      if (va[n] == vb[n])
        continue;
      return va[n] < vb[n] ? -1 : 1;
    }
    return 0;
  }

  // On a common prefix the shorter key comes first: "ab" sorts before "abc".
  int BlockchainLMDB::compare_string(const MDB_val* a, const MDB_val* b)
  {
    const char* va = static_cast<const char*>(a->mv_data);
    const char* vb = static_cast<const char*>(b->mv_data);
    const std::size_t len = a->mv_size < b->mv_size ? a->mv_size : b->mv_size;
    const int ret = std::strncmp(va, vb, len);
    if (ret)
      return ret;
    if (a->mv_size < b->mv_size)
      return -1;
    return a->mv_size > b->mv_size;
  }

  int BlockchainLMDB::open_table_handle(MDB_txn* txn, const char* name, unsigned flags, MDB_dbi& handle,
                                        const std::string& error_text)
  {
    if (const int res = lmdb_calls::dbi_open(txn, name, flags, &handle))
    {
      const std::string text = error_text + " : ";
      throw0(DB_OPEN_FAILURE(lmdb_detail::status_tells_damage(res)
                                 ? lmdb_detail::read_error_text(m_folder, text, res)
                                 : lmdb_error(text, res) + " - you may want to start with --db-salvage"));
    }
    return 0;
  }

  // The slot is returned without checking `dbi`, so each slot must go with one table. Slots have
  // to be cleared when the transaction ends, or the next write would use a freed cursor.
  MDB_cursor* BlockchainLMDB::write_cursor(cursor_slot slot, MDB_dbi dbi)
  {
    if (!m_write_txn || !m_write_txn->m_txn)
      throw0(DB_ERROR("Table write attempted without a write transaction"));
    MDB_cursor*& c = m_write_cursors[slot];
    if (!c)
      if (const int res = ::mdb_cursor_open(m_write_txn->m_txn, dbi, &c))
        throw0(DB_ERROR(lmdb_error("Failed to open cursor: ", res)));
    return c;
  }

  MDB_cursor* BlockchainLMDB::read_cursor(MDB_txn* txn, mdb_txn_cursors* cursors, cursor_slot slot, MDB_dbi dbi) const
  {
    MDB_cursor*& c = (*cursors)[slot];
    // A thread that reads inside its own write transaction passes the write set, whose cursors
    // never need renewing.
    const bool read_set = cursors != &m_write_cursors;
    mdb_threadinfo* info = read_set ? thread_record() : nullptr;
    bool* valid = info ? &info->m_read_flags.m_cursor_valid[static_cast<unsigned>(slot)] : nullptr;
    if (!c)
    {
      if (const int res = ::mdb_cursor_open(txn, dbi, &c))
        throw0(DB_ERROR(lmdb_error("Failed to open cursor: ", res)));
      if (valid)
        *valid = true;
    }
    else if (valid && !*valid)
    {
      // The cursor outlived a reset of its read transaction and must be bound to the renewed one
      // before use; the flag limits this to once per renewal.
      if (const int res = ::mdb_cursor_renew(txn, c))
        throw0(DB_ERROR(lmdb_error("Failed to renew cursor: ", res)));
      *valid = true;
    }
    return c;
  }
}
