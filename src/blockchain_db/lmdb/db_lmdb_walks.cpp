// Walks over whole tables (or a stretch of one), each record handed to a
// callback that answers whether to go on. Callbacks run inside the walk's
// read transaction and must not read the tables the walk's cursors are on.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "hex.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;

  namespace lmdb_walks_detail
  {
    // Reads through memcpy because record bytes need not be aligned for a 64-bit load. The size
    // test covers the whole field: at offset 56 the record must have at least 64 bytes.
    std::uint64_t u64_at(const MDB_val& v, std::size_t offset)
    {
      if (v.mv_size < offset + 8)
        throw0(DB_ERROR("Invalid record size in the db"));
      std::uint64_t x;
      std::memcpy(&x, static_cast<const char*>(v.mv_data) + offset, sizeof(x));
      return x;
    }

    // Amount index, output id, ..., height at bytes 56-63 in both forms.
    constexpr std::size_t output_height_at = offsetof(output_amount_pre_rct_t, height);
    static_assert(offsetof(output_amount_t, data) + offsetof(output_data_t, height) == output_height_at,
                  "both output record forms keep the height at one place");
  }
  using namespace lmdb_walks_detail;

  // Visits blocks from h1 to h2 inclusive, in height order. It returns true when the range or the
  // table ends and false when the callback stops it, even if that happens on the last block.
  bool BlockchainLMDB::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                        std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const
  {
    MTRACE("BlockchainLMDB::for_blocks_range");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::blocks, m_blocks);
    std::uint64_t start = h1;
    MDB_val k{sizeof(start), &start}, v;
    // The first read positions the cursor and later ones step. If h1 is above the top block,
    // MDB_SET finds nothing and the walk returns true without a single callback.
    for (MDB_cursor_op op = h1 ? MDB_SET : MDB_FIRST;; op = MDB_NEXT)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR("Failed to enumerate blocks"));
      // The height is taken from the key of the record read, not counted up from h1, so the
      // callback gets the height the block is stored under.
      const std::uint64_t height = u64_at(k, 0);
      block b;
      if (!parse_and_validate_block_from_blob(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size), b))
        throw0(DB_ERROR("Failed to parse block from blob retrieved from the db: " +
                        lmdb_detail::damage_text(m_folder, height, "its block record does not parse")));
      crypto::hash hash;
      if (!get_block_hash(b, hash))
        throw0(DB_ERROR("Failed to get block hash from blob retrieved from the db: " +
                        lmdb_detail::damage_text(m_folder, height, "its block cannot be hashed")));
      if (!f(height, hash, b))
        return false;
      // Tested after the callback, so h1 = 5 and h2 = 7 visit 5, 6 and 7. An h2 below h1 still
      // visits the block at h1 before ending.
      if (height >= h2)
        return true;
    }
  }

  // Steps through the index table and fetches each transaction's parts by the id found there. The
  // order is therefore that of the index records, not of the ids. With pruned set, just the base
  // is parsed and the prunable table is not read.
  bool BlockchainLMDB::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f, bool pruned) const
  {
    MTRACE("BlockchainLMDB::for_all_transactions");
    check_open();
    table_read scope(*this);
    MDB_cursor* pruned_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_pruned, m_txs_pruned);
    MDB_cursor* prunable_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_prunable, m_txs_prunable);
    MDB_cursor* index_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      int res = lmdb_calls::cursor_get(index_cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
      // The record is copied as a whole struct, so its size has to match exactly first.
      if (v.mv_size != sizeof(tx_index_t))
        throw0(DB_ERROR("Invalid transaction index record size in the db"));
      tx_index_t index;
      std::memcpy(&index, v.mv_data, sizeof(index));
      std::uint64_t id = index.data.tx_id;
      MDB_val idk{sizeof(id), &id}, pv;
      res = lmdb_calls::cursor_get(pruned_cur, &idk, &pv, MDB_SET);
      // An indexed transaction without its pruned part is a damaged store;
      // ending quietly would pass for a complete walk.
      if (res == MDB_NOTFOUND)
        throw0(DB_ERROR("Failed to enumerate transactions: no pruned record of " + quex::hex_of(index.tx_hash)));
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
      transaction tx;
      bool parsed;
      if (pruned)
        parsed = parse_and_validate_tx_base_from_blob(blobdata_ref(static_cast<const char*>(pv.mv_data), pv.mv_size), tx);
      else
      {
        // The full blob is put together in an owned buffer, since the two parts lie in different
        // tables. Their order matters: the pruned bytes come first, as add_transaction_data cut
        // them.
        blobdata bd(static_cast<const char*>(pv.mv_data), pv.mv_size);
        MDB_val rest;
        idk = MDB_val{sizeof(id), &id};
        res = lmdb_calls::cursor_get(prunable_cur, &idk, &rest, MDB_SET);
        // A missing prunable part throws here too, so a walk over a store that has dropped some of
        // them has to ask for the pruned form.
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to get prunable tx data the db: ", res)));
        bd.append(static_cast<const char*>(rest.mv_data), rest.mv_size);
        parsed = parse_and_validate_tx_from_blob(bd, tx);
      }
      if (!parsed)
        throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
      if (!f(index.tx_hash, tx))
        return false;
    }
  }

  // MDB_NEXT passes through the duplicates of one amount and then on to the next amount, so one
  // loop covers the whole table.
  bool BlockchainLMDB::for_all_outputs(
      std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)> f) const
  {
    MTRACE("BlockchainLMDB::for_all_outputs");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR("Failed to enumerate outputs"));
      const std::uint64_t amount = u64_at(k, 0);
      // The amount decides the record form: 0 holds output_amount_t, other amounts
      // output_amount_pre_rct_t. Checking the exact size first keeps the reads below from taking
      // fields out of the wrong form.
      if (v.mv_size != (amount == 0 ? sizeof(output_amount_t) : sizeof(output_amount_pre_rct_t)))
        throw0(DB_ERROR("Invalid output record size in the db for amount " + std::to_string(amount)));
      const std::uint64_t output_id = u64_at(v, offsetof(output_amount_t, output_id));
      const std::uint64_t height = u64_at(v, output_height_at);
      // The record holds an output id, not the transaction, so the hash and the index within the
      // transaction take a further lookup for each output. This makes the walk costlier than the
      // one for a single amount.
      const tx_out_index toi = get_output_tx_and_index_from_global(output_id);
      if (!f(amount, toi.first, height, static_cast<std::size_t>(toi.second)))
        return false;
    }
  }

  // Seeks one amount and stays within its duplicates. An amount without outputs returns true with
  // no callback made.
  bool BlockchainLMDB::for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const
  {
    MTRACE("BlockchainLMDB::for_all_outputs");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    std::uint64_t a = amount;
    MDB_val k{sizeof(a), &a}, v;
    // MDB_NEXT_DUP reports MDB_NOTFOUND after the last record of this amount, where MDB_NEXT would
    // run on into the next amount.
    for (MDB_cursor_op op = MDB_SET;; op = MDB_NEXT_DUP)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      if (res == MDB_NOTFOUND)
        return true;
      if (res)
        throw0(DB_ERROR("Failed to enumerate outputs"));
      // Checks the key on each step. A mismatch is logged and returns false, the same answer as a
      // callback that stops the walk.
      if (u64_at(k, 0) != amount)
      {
        MERROR("Amount is not the expected amount");
        return false;
      }
      if (!f(u64_at(v, output_height_at)))
        return false;
    }
  }
}
