// Blocks off the main chain, kept under their hash with the chain data the
// chain manager computed for them: one value, the 40-byte record and then
// the block's blob, so one lookup answers both. Dropping them all empties
// the pool's copies kept aside for them ("txpool_aside") with them.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "hex.h"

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
    // MDB_val holds a plain void pointer, hence the const_cast; LMDB reads the key through it and
    // does not write. The value points at the caller's hash, so that hash has to outlive the LMDB
    // call.
    MDB_val alt_hash_val(const crypto::hash& h) { return MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)}; }

    std::string alt_hash_hex(const crypto::hash& h) { return quex::hex_of(h); }
  }

  // Joins the record and the blob in one buffer and puts it under the hash. A hash already stored
  // is refused with DB_ERROR, and the older record stays as it was.
  void BlockchainLMDB::add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob)
  {
    MTRACE("BlockchainLMDB::add_alt_block");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::alt_blocks, m_alt_blocks);
    note_alt_blocks_written();
    // A 500-byte blob makes a 540-byte value. LMDB copies the bytes during the put, so the buffer
    // may end with this call.
    std::vector<char> value(sizeof(alt_block_data_t) + blob.size());
    std::memcpy(value.data(), &data, sizeof(data));
    // An empty blob may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!blob.empty())
      std::memcpy(value.data() + sizeof(data), blob.data(), blob.size());
    MDB_val k = alt_hash_val(blkid), v{value.size(), value.data()};
    const int res = lmdb_calls::cursor_put(cur, &k, &v, MDB_NOOVERWRITE);
    if (res == MDB_KEYEXIST)
      throw1(DB_ERROR("Attempting to add alternate block that's already in the db"));
    if (res)
      throw1(DB_ERROR(lmdb_error("Error adding alternate block to db transaction: ", res)));
  }

  // Either output may be null, so a caller can fetch just the part it needs or merely test whether
  // the block is stored. Absence is an ordinary false here; other LMDB failures throw.
  bool BlockchainLMDB::get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob)
  {
    MTRACE("BlockchainLMDB:: get_alt_block");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::alt_blocks, m_alt_blocks);
    MDB_val k = alt_hash_val(blkid), v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw0(DB_ERROR(lmdb_error("Error attempting to retrieve alternate block " + alt_hash_hex(blkid) + " from the db: ", res)));
    // Without this check a 30-byte record would be read past its end, and the blob length, 30 - 40
    // in unsigned arithmetic, would wrap to almost 2^64.
    if (v.mv_size < sizeof(alt_block_data_t))
      throw0(DB_ERROR("Record size is less than expected"));
    const char* p = static_cast<const char*>(v.mv_data);
    if (data)
      std::memcpy(data, p, sizeof(alt_block_data_t));
    // Assigning copies the bytes out of LMDB's map, where they may be read just while the read
    // transaction lasts.
    if (blob)
      blob->assign(p + sizeof(alt_block_data_t), v.mv_size - sizeof(alt_block_data_t));
    return true;
  }

  // Removing a block that is not stored throws, unlike get_alt_block, which answers false.
  void BlockchainLMDB::remove_alt_block(const crypto::hash& blkid)
  {
    MTRACE("BlockchainLMDB::remove_alt_block");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::alt_blocks, m_alt_blocks);
    note_alt_blocks_written();
    MDB_val k = alt_hash_val(blkid), v;
    // cursor_del deletes the record under the cursor, so the search must come first and succeed.
    int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error locating alternate block " + alt_hash_hex(blkid) + " in the db: ", res)));
    res = lmdb_calls::cursor_del(cur, 0);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error deleting alternate block " + alt_hash_hex(blkid) + " from the db: ", res)));
  }

  std::uint64_t BlockchainLMDB::get_alt_block_count()
  {
    MTRACE("BlockchainLMDB:: get_alt_block_count");
    check_open();
    table_read scope(*this);
    read_cursor(scope.txn(), scope.cursors(), cursor_slot::alt_blocks, m_alt_blocks);
    MDB_stat st;
    const int res = lmdb_calls::stat(scope.txn(), m_alt_blocks, &st);
    if (res == MDB_NOTFOUND)
      return 0;
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to query m_alt_blocks: ", res)));
    // LMDB keeps this count per table, so nothing is walked. A hash has a single value, which
    // makes entries equal to blocks.
    return st.ms_entries;
  }

  // Joins only a batch; a block write transaction outside one is not
  // joined, as for the fork-version table. The own transaction's begin
  // would then wait for LMDB's writer lock, held by this very thread: that
  // call is refused before anything is written.
  void BlockchainLMDB::drop_alt_blocks()
  {
    MTRACE("BlockchainLMDB::drop_alt_blocks");
    check_open();
    // Both are tested because batch_commit leaves m_batch_active set with m_write_txn null; the
    // flag alone would lead to a null dereference further down.
    const bool join = m_batch_active && m_write_txn;
    if (!join && m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id())
      throw0(DB_ERROR("dropping alternative blocks inside a write transaction"));
    std::optional<write_entry> entry;
    if (!join)
      entry.emplace(*this);
    mdb_txn_safe own;
    MDB_txn* txn = nullptr;
    if (join)
    {
      own.uncount();
      txn = m_write_txn->m_txn;
    }
    else
    {
      if (const int res = lmdb_detail::txn_begin_retry(m_env, nullptr, 0, &own.m_txn, thread_record()))
      {
        own.m_txn = nullptr;
        throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db in drop_alt_blocks: ", res)));
      }
      txn = own.m_txn;
    }
    note_alt_blocks_written();
    // The last argument 0 empties the table and keeps it open; 1 would delete it along with its
    // handle.
    const int res = lmdb_calls::drop(txn, m_alt_blocks, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Error dropping alternative blocks: ", res)));
    // The pool's copies kept aside for them go in the same transaction.
    if (m_txpool_aside != 0)
      if (const int aside = lmdb_calls::drop(txn, m_txpool_aside, 0))
        throw1(DB_ERROR(lmdb_error("Error dropping the txpool txs kept aside: ", aside)));
    // When joined, the emptying stands or falls with the batch: batch_abort brings the blocks
    // back.
    if (!join)
      own.commit();
  }

  // Visits the blocks in key order until f returns false, which is then the result too; reaching
  // the end, or an empty table, gives true.
  bool BlockchainLMDB::for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)> f,
                                          bool include_blob) const
  {
    MTRACE("BlockchainLMDB::for_all_alt_blocks");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::alt_blocks, m_alt_blocks);
    MDB_cursor_op op = MDB_FIRST;
    for (;;)
    {
      MDB_val k, v;
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      op = MDB_NEXT;
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate alt blocks: ", res)));
      if (v.mv_size < sizeof(alt_block_data_t))
        throw0(DB_ERROR("alt_blocks record is too small"));
      const char* p = static_cast<const char*>(v.mv_data);
      // f gets a non-null pointer either way: without include_blob it points at an empty view.
      // With it, the view lies in the map, as the hash does in both cases, so f must copy what it
      // wants to keep.
      const blobdata_ref blob = include_blob ? blobdata_ref(p + sizeof(alt_block_data_t), v.mv_size - sizeof(alt_block_data_t))
                                             : blobdata_ref();
      alt_block_data_t data;
      std::memcpy(&data, p, sizeof(data));
      if (!f(*static_cast<const crypto::hash*>(k.mv_data), data, &blob))
        return false;
    }
  }
}
