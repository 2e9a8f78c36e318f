// The pool's two tables: "txpool_meta" (one 192-byte txpool_tx_meta_t per
// transaction hash) and "txpool_blob" (the transaction's bytes), written in
// the caller's write transaction and read filtered by relay category.
//
// Beside them "txpool_aside": the records the pool kept aside for stored
// alternative blocks, one value per transaction hash, the 192-byte record
// and then the blob (as "alt_blocks" keeps its blocks), so a copy is one
// put and one delete. The pool moves a record from its tables into this
// one inside a single write transaction, so after a crash at any point a
// record is in one place or the other. A database made before the table
// gets it at its first writable open; a read-only open leaves it
// unopened, and its walk finds nothing.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>
#include <memory>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "blockchain_db/txpool_tx_meta.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  namespace lmdb_pool_detail
  {
    // The key points at the caller's hash instead of copying it, so the hash must outlive the
    // MDB_val. The const_cast is needed because mv_data is a plain void pointer; LMDB does not
    // write through a key it is given to look up.
    MDB_val hash_key(const crypto::hash& h) { return MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)}; }

    // A stored metadata value of another size is a damaged table: reading
    // it as a record would run past its end.
    const txpool_tx_meta_t& meta_of(const MDB_val& v)
    {
      if (v.mv_size != sizeof(txpool_tx_meta_t))
        throw0(DB_ERROR("Invalid txpool tx metadata size in the db"));
      // The reference points straight into LMDB's memory. It holds until the transaction ends or,
      // in a write transaction, until the next write, so whatever must live longer has to be
      // copied.
      return *static_cast<const txpool_tx_meta_t*>(v.mv_data);
    }

    // Takes a metadata value, not a blob. For relay_category::all the test stops before meta_of,
    // so the record is neither read nor checked for size.
    bool category_accepts(const MDB_val& v, relay_category category)
    {
      return category == relay_category::all || matches_category(meta_of(v).get_relay_method(), category);
    }

    // Shared by the add and the update. It only inserts: a hash that is already present throws and
    // the stored record stays as it was.
    void put_meta(MDB_cursor* cur, const crypto::hash& txid, const txpool_tx_meta_t& meta)
    {
      MDB_val k = hash_key(txid);
      MDB_val v{sizeof(meta), const_cast<txpool_tx_meta_t*>(&meta)};
      if (const int res = lmdb_calls::cursor_put(cur, &k, &v, MDB_NOOVERWRITE))
      {
        if (res == MDB_KEYEXIST)
          throw1(DB_ERROR("Attempting to add txpool tx metadata that's already in the db"));
        throw1(DB_ERROR(lmdb_error("Error adding txpool tx metadata to db transaction: ", res)));
      }
    }
  }
  using namespace lmdb_pool_detail;

  // Puts the metadata first, then the blob. If the blob is refused, the metadata is already in the
  // write transaction, and only aborting that transaction takes it out again.
  void BlockchainLMDB::add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta)
  {
    MTRACE("BlockchainLMDB::add_txpool_tx");
    check_open();
    MDB_cursor* meta_cur = write_cursor(cursor_slot::txpool_meta, m_txpool_meta);
    MDB_cursor* blob_cur = write_cursor(cursor_slot::txpool_blob, m_txpool_blob);
    put_meta(meta_cur, txid, meta);
    MDB_val k = hash_key(txid);
    MDB_val v{blob.size(), const_cast<char*>(blob.data())};
    // Without MDB_NOOVERWRITE a second add of the same hash would replace the stored bytes
    // silently instead of throwing.
    if (const int res = lmdb_calls::cursor_put(blob_cur, &k, &v, MDB_NOOVERWRITE))
    {
      if (res == MDB_KEYEXIST)
        throw1(DB_ERROR("Attempting to add txpool tx blob that's already in the db"));
      throw1(DB_ERROR(lmdb_error("Error adding txpool tx blob to db transaction: ", res)));
    }
  }

  // Replaces the metadata alone and leaves the blob untouched. The hash must already be there: a
  // missing one throws like any other lookup error.
  void BlockchainLMDB::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta)
  {
    MTRACE("BlockchainLMDB::update_txpool_tx");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::txpool_meta, m_txpool_meta);
    MDB_val k = hash_key(txid);
    MDB_val v;
    if (const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET))
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta to update: ", res)));
    // The old record has to go first, because put_meta refuses a key that exists. The delete acts
    // on the record where MDB_SET has just placed the cursor.
    if (const int res = lmdb_calls::cursor_del(cur, 0))
      throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx metadata to db transaction: ", res)));
    put_meta(cur, txid, meta);
  }

  // The count for all categories comes from the table's statistics at once; any other category
  // costs a walk over the whole metadata table.
  std::uint64_t BlockchainLMDB::get_txpool_tx_count(relay_category category) const
  {
    MTRACE("BlockchainLMDB::get_txpool_tx_count");
    check_open();
    table_read scope(*this);
    if (category == relay_category::all)
    {
      MDB_stat st;
      if (const int res = lmdb_calls::stat(scope.txn(), m_txpool_meta, &st))
        throw0(DB_ERROR(lmdb_error("Failed to query m_txpool_meta: ", res)));
      return st.ms_entries;
    }
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_meta, m_txpool_meta);
    std::uint64_t n = 0;
    MDB_val k, v;
    // The first step asks for MDB_FIRST and later ones for MDB_NEXT. On an empty table the first
    // step already gives MDB_NOTFOUND, and the count is 0.
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool tx metadata: ", res)));
      if (matches_category(meta_of(v).get_relay_method(), category))
        ++n;
    }
    return n;
  }

  // False means either that the hash is absent or that its relay method falls outside the
  // category; the caller cannot tell which.
  bool BlockchainLMDB::txpool_has_tx(const crypto::hash& txid, relay_category category) const
  {
    MTRACE("BlockchainLMDB::txpool_has_tx");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_meta, m_txpool_meta);
    MDB_val k = hash_key(txid);
    MDB_val v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta: ", res)));
    return category_accepts(v, category);
  }

  // Each table is handled by itself and a missing record is no error, so removing an unknown hash
  // does nothing, and a hash with only one of its two records loses that one.
  void BlockchainLMDB::remove_txpool_tx(const crypto::hash& txid)
  {
    MTRACE("BlockchainLMDB::remove_txpool_tx");
    check_open();
    MDB_cursor* meta_cur = write_cursor(cursor_slot::txpool_meta, m_txpool_meta);
    MDB_cursor* blob_cur = write_cursor(cursor_slot::txpool_blob, m_txpool_blob);
    MDB_val k = hash_key(txid);
    MDB_val v;
    int res = lmdb_calls::cursor_get(meta_cur, &k, &v, MDB_SET);
    if (res && res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta to remove: ", res)));
    // cursor_del removes whatever record the cursor stands on, so it may run only after a lookup
    // that found the hash.
    if (!res)
      if ((res = lmdb_calls::cursor_del(meta_cur, 0)))
        throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx metadata to db transaction: ", res)));
    // The key is set afresh so that the blob lookup does not depend on what the metadata calls
    // left in k.
    k = hash_key(txid);
    res = lmdb_calls::cursor_get(blob_cur, &k, &v, MDB_SET);
    if (res && res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx blob to remove: ", res)));
    if (!res)
      if ((res = lmdb_calls::cursor_del(blob_cur, 0)))
        throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx blob to db transaction: ", res)));
  }

  // Applies no relay category. When the hash is not found it returns false and leaves meta as the
  // caller passed it.
  bool BlockchainLMDB::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const
  {
    MTRACE("BlockchainLMDB::get_txpool_tx_meta");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_meta, m_txpool_meta);
    MDB_val k = hash_key(txid);
    MDB_val v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta: ", res)));
    // The record is copied out while the read scope is still open, since the stored bytes may not
    // be used after it ends.
    std::memcpy(&meta, &meta_of(v), sizeof(meta));
    return true;
  }

  // The category is judged from the metadata, before the blob is looked up. On false, bd is left
  // unchanged.
  bool BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category category) const
  {
    MTRACE("BlockchainLMDB::get_txpool_tx_blob");
    check_open();
    table_read scope(*this);
    MDB_cursor* blob_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_blob, m_txpool_blob);
    MDB_val k = hash_key(txid);
    MDB_val v;
    // For relay_category::all the metadata table is not consulted, so a blob is returned even if
    // no metadata stands beside it.
    if (category != relay_category::all)
    {
      MDB_cursor* meta_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_meta, m_txpool_meta);
      const int res = lmdb_calls::cursor_get(meta_cur, &k, &v, MDB_SET);
      if (res == MDB_NOTFOUND)
        return false;
      if (res)
        throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta: ", res)));
      if (!matches_category(meta_of(v).get_relay_method(), category))
        return false;
    }
    k = hash_key(txid);
    const int res = lmdb_calls::cursor_get(blob_cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw1(DB_ERROR(lmdb_error("Error finding txpool tx blob: ", res)));
    bd.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    return true;
  }

  // Turns the false of the other overload into an exception, so a transaction that is stored but
  // outside the category throws just as an absent one does.
  blobdata BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, relay_category category) const
  {
    blobdata bd;
    if (!get_txpool_tx_blob(txid, bd, category))
      throw1(DB_ERROR("Tx not found in txpool: "));
    return bd;
  }

  // Returns true when the walk reaches the end and false when f stops it. Records outside the
  // category are passed over without calling f.
  bool BlockchainLMDB::for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                                           bool include_blob, relay_category category) const
  {
    MTRACE("BlockchainLMDB::for_all_txpool_txes");
    check_open();
    table_read scope(*this);
    MDB_cursor* meta_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_meta, m_txpool_meta);
    MDB_cursor* blob_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txpool_blob, m_txpool_blob);
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      int res = lmdb_calls::cursor_get(meta_cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool tx metadata: ", res)));
      // Checked before the copy below, which reads a full hash from the key whatever its stored
      // length.
      if (k.mv_size != sizeof(crypto::hash))
        throw0(DB_ERROR("Invalid txpool tx key size in the db"));
      crypto::hash txid;
      std::memcpy(&txid, k.mv_data, sizeof(txid));
      // Going through meta_of here checks the size of each record met, even for
      // relay_category::all, where category_accepts would not look at it.
      const txpool_tx_meta_t& meta = meta_of(v);
      if (!category_accepts(v, category))
        continue;
      blobdata_ref blob;
      if (include_blob)
      {
        MDB_val bk = hash_key(txid), bv;
        // The blob is found by hash, not by stepping both tables together. Metadata without a blob
        // ends the walk with an exception, whereas get_txpool_tx_blob just returns false.
        res = lmdb_calls::cursor_get(blob_cur, &bk, &bv, MDB_SET);
        if (res == MDB_NOTFOUND)
          throw0(DB_ERROR("Failed to find txpool tx blob to match metadata"));
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool tx blob: ", res)));
        blob = blobdata_ref(static_cast<const char*>(bv.mv_data), bv.mv_size);
      }
      // The blob pointer is never null: without include_blob it points to an empty reference. The
      // metadata and blob passed to f lie in LMDB's memory, so f must copy what it keeps.
      if (!f(txid, meta, &blob))
        return false;
    }
  }

  // Joins record and blob into one value. With flags 0 a hash that is already kept aside gets the
  // new value in place of the old, where add_txpool_tx would throw.
  void BlockchainLMDB::add_txpool_aside(const crypto::hash& txid, const blobdata_ref& blob,
                                        const txpool_tx_meta_t& meta)
  {
    MTRACE("BlockchainLMDB::add_txpool_aside");
    check_open();
    // The put below uses the transaction handle directly, without a write cursor, so the presence
    // of a write transaction is tested here.
    if (!m_write_txn || !m_write_txn->m_txn)
      throw0(DB_ERROR("Table write attempted without a write transaction"));
    std::vector<char> value(sizeof(meta) + blob.size());
    std::memcpy(value.data(), &meta, sizeof(meta));
    // An empty blob may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!blob.empty())
      std::memcpy(value.data() + sizeof(meta), blob.data(), blob.size());
    MDB_val k = hash_key(txid);
    MDB_val v{value.size(), value.data()};
    if (const int res = lmdb_calls::put(m_write_txn->m_txn, m_txpool_aside, &k, &v, 0))
      throw1(DB_ERROR(lmdb_error("Error adding a txpool tx kept aside to db transaction: ", res)));
  }

  // A hash that is not in the table is accepted silently, so the removal can be repeated.
  void BlockchainLMDB::remove_txpool_aside(const crypto::hash& txid)
  {
    MTRACE("BlockchainLMDB::remove_txpool_aside");
    check_open();
    if (!m_write_txn || !m_write_txn->m_txn)
      throw0(DB_ERROR("Table write attempted without a write transaction"));
    MDB_val k = hash_key(txid);
    const int res = lmdb_calls::del(m_write_txn->m_txn, m_txpool_aside, &k, nullptr);
    if (res && res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error adding removal of a txpool tx kept aside to db transaction: ", res)));
  }

  bool BlockchainLMDB::for_all_txpool_aside(
      std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref&)> f) const
  {
    MTRACE("BlockchainLMDB::for_all_txpool_aside");
    check_open();
    // LMDB keeps handle 0 for its own free list, so a named table never has it and 0 can mark the
    // table as unopened.
    if (m_txpool_aside == 0)
      return true;
    table_read scope(*this);
    MDB_cursor* cur = nullptr;
    if (const int res = ::mdb_cursor_open(scope.txn(), m_txpool_aside, &cur))
      throw0(DB_ERROR(lmdb_error("Failed to open cursor: ", res)));
    // Declared after the read scope and so destroyed before it: the cursor is closed while its
    // transaction still stands, also when f throws or stops the walk.
    const std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closer(cur, ::mdb_cursor_close);
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool txs kept aside: ", res)));
      // The value may be longer than the record but not shorter. With the 192-byte record, 192
      // bytes mean an empty blob, while 191 throw; otherwise the subtraction below would wrap
      // round to a huge length.
      if (k.mv_size != sizeof(crypto::hash) || v.mv_size < sizeof(txpool_tx_meta_t))
        throw0(DB_ERROR("Invalid txpool tx kept aside in the db"));
      crypto::hash txid;
      std::memcpy(&txid, k.mv_data, sizeof(txid));
      txpool_tx_meta_t meta;
      std::memcpy(&meta, v.mv_data, sizeof(meta));
      // A value of 1692 bytes gives a blob of 1692 - 192 = 1500 bytes. It is a view into the
      // stored value, unlike meta, which is a copy.
      const blobdata_ref blob(static_cast<const char*>(v.mv_data) + sizeof(meta), v.mv_size - sizeof(meta));
      if (!f(txid, meta, blob))
        return false;
    }
  }
}
