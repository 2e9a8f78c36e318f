// Spent key images: 32-byte duplicates of the one zero key, a key image at
// most once. The put's no-duplicate flag is the duplicate check.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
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

  // k and v point at the shared key and at the caller's k_image, so nothing is copied before the
  // put.
  void BlockchainLMDB::add_spent_key(const crypto::key_image& k_image)
  {
    MTRACE("BlockchainLMDB::add_spent_key");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::spent_keys, m_spent_keys);
    MDB_val k = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(k_image);
    const int res = lmdb_calls::cursor_put(cur, &k, &v, MDB_NODUPDATA);
    // The zero key itself being present does not count, only an equal image under it. The separate
    // exception type lets a caller tell a repeated spend from a database failure.
    if (res == MDB_KEYEXIST)
      throw1(KEY_IMAGE_EXISTS("Attempting to add spent key image that's already in the db"));
    if (res)
      throw1(DB_ERROR(lmdb_error("Error adding spent key image to db transaction: ", res)));
  }

  // Removing an image that is not stored is no error and changes nothing. Otherwise the search
  // leaves the cursor on the image, and the delete acts on that position.
  void BlockchainLMDB::remove_spent_key(const crypto::key_image& k_image)
  {
    MTRACE("BlockchainLMDB::remove_spent_key");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::spent_keys, m_spent_keys);
    MDB_val k = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(k_image);
    int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (res == MDB_NOTFOUND)
      return;
    if (res)
      throw1(DB_ERROR(lmdb_error("Error finding spent key to remove", res)));
    // Flag 0 deletes just the record under the cursor. MDB_NODUPDATA would delete all duplicates
    // of the key, which here means every spent key image.
    res = lmdb_calls::cursor_del(cur, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Error adding removal of key image to db transaction", res)));
  }

  // Only "not there" means unspent: a read that fails for any other reason
  // must not let a double spend through.
  bool BlockchainLMDB::has_key_image(const crypto::key_image& img) const
  {
    MTRACE("BlockchainLMDB::has_key_image");
    check_open();
    // Declared before the cursor because it supplies both the transaction and the cursor set that
    // read_cursor works with.
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::spent_keys, m_spent_keys);
    MDB_val k = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(img);
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw0(DB_ERROR(lmdb_error("Error attempting to look up a spent key image: ", res)));
    return true;
  }

  // Returns true when the walk reaches the end, and false as soon as f returns false. On an empty
  // table MDB_FIRST finds nothing, so the result is true and f is not called.
  bool BlockchainLMDB::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const
  {
    MTRACE("BlockchainLMDB::for_all_key_images");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::spent_keys, m_spent_keys);
    MDB_val k = lmdb_detail::zero_key_val(), v;
    MDB_cursor_op op = MDB_FIRST;
    for (;;)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      // Set after the first read, so later rounds move on. MDB_NEXT goes through the duplicates of
      // the zero key one by one, in the table's order.
      op = MDB_NEXT;
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR("Failed to enumerate key images"));
      // f gets a reference to this local copy, which lasts for one round only; a callback that
      // keeps the image must copy it.
      crypto::key_image ki;
      std::memcpy(&ki, v.mv_data, sizeof(ki));
      if (!f(ki))
        return false;
    }
  }
}
