// The hard-fork version of every block of the main chain, one byte under
// its height. The writers may be called outside any write transaction; they
// then run in one of their own and commit it.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  namespace
  {
    // The write transaction of a writer that may run outside one: the
    // current one when joining, else its own, aborted unless committed.
    class joined_or_own_txn
    {
    public:
      joined_or_own_txn(MDB_env* env, mdb_txn_safe* current, bool join, const char* operation,
                        mdb_threadinfo* own_read)
      {
        if (join)
        {
          m_txn = current->m_txn;
          return;
        }
        m_own = std::make_unique<mdb_txn_safe>();
        if (const int res = lmdb_detail::txn_begin_retry(env, nullptr, 0, &m_own->m_txn, own_read))
        {
          m_own->m_txn = nullptr;
          throw0(DB_ERROR(lmdb_error(std::string("Failed to create a transaction for the db in ") + operation + ": ", res)));
        }
        m_txn = m_own->m_txn;
      }

      MDB_txn* txn() const { return m_txn; }

      void commit()
      {
        if (m_own)
          m_own->commit();
      }

    private:
      std::unique_ptr<mdb_txn_safe> m_own;
      MDB_txn* m_txn = nullptr;
    };
  }

  void BlockchainLMDB::set_hard_fork_version(std::uint64_t height, std::uint8_t version)
  {
    MTRACE("BlockchainLMDB::set_hard_fork_version");
    check_open();
    // Joins a batch or a block write transaction, whichever is open.
    const bool join = m_write_txn != nullptr;
    std::optional<write_entry> entry;
    if (!join)
      entry.emplace(*this);
    joined_or_own_txn txn(m_env, m_write_txn, join, "set_hard_fork_version", thread_record());
    std::uint64_t h = height;
    std::uint8_t v = version;
    MDB_val k = lmdb_detail::u64_val(h), val{sizeof(v), &v};
    int res = lmdb_calls::put(txn.txn(), m_hf_versions, &k, &val, MDB_APPEND);
    if (res == MDB_KEYEXIST)
      res = lmdb_calls::put(txn.txn(), m_hf_versions, &k, &val, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Error adding hard fork version to db transaction: ", res)));
    txn.commit();
  }

  std::uint8_t BlockchainLMDB::get_hard_fork_version(std::uint64_t height) const
  {
    MTRACE("BlockchainLMDB::get_hard_fork_version");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::hf_versions, m_hf_versions);
    std::uint64_t h = height;
    MDB_val k = lmdb_detail::u64_val(h), v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error attempting to retrieve a hard fork version at height " + std::to_string(height) +
                                     " from the db: ",
                                 res)));
    return *static_cast<const std::uint8_t*>(v.mv_data);
  }

  // The stored versions need no check in this backend: a hook that does
  // nothing, whatever the state of the object.
  void BlockchainLMDB::check_hard_fork_info() {}

  // A writable open has already deleted "hf_starting_heights": its handle
  // then names nothing, and looking the table up by name tells whether
  // there is anything left to drop.
  void BlockchainLMDB::drop_hard_fork_info()
  {
    MTRACE("BlockchainLMDB::drop_hard_fork_info");
    check_open();
    const bool join = m_batch_active && m_write_txn;
    // A block write transaction outside a batch is not joined, and the own
    // transaction's begin would wait for LMDB's writer lock held by this
    // very thread: refused before anything is written.
    if (!join && m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id())
      throw0(DB_ERROR("dropping fork versions inside a write transaction"));
    std::optional<write_entry> entry;
    if (!join)
      entry.emplace(*this);
    joined_or_own_txn txn(m_env, m_write_txn, join, "drop_hard_fork_info", thread_record());
    MDB_dbi starting_heights = 0;
    int res = lmdb_calls::dbi_open(txn.txn(), "hf_starting_heights", 0, &starting_heights);
    if (res == 0)
      res = lmdb_calls::drop(txn.txn(), starting_heights, 1);
    else if (res == MDB_NOTFOUND)
      res = 0;
    if (res)
      throw1(DB_ERROR(lmdb_error("Error dropping hard fork starting heights db: ", res)));
    res = lmdb_calls::drop(txn.txn(), m_hf_versions, 1);
    if (res)
      throw1(DB_ERROR(lmdb_error("Error dropping hard fork versions db: ", res)));
    txn.commit();
  }
}
