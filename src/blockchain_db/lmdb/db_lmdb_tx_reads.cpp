// The chain height, the transaction count and the look-ups of a stored
// transaction by its hash: the index record in "tx_indices" gives the id,
// the id keys the pruned and prunable parts.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <chrono>
#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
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
    // Every index record is a duplicate under this one key. It is not const because MDB_val holds
    // a plain void pointer.
    std::uint64_t g_zero_key = zero_key_value;

    // Positions `cur` on the index record of `h`: the duplicate comparator
    // reads the leading 32 bytes only, so the hash alone finds the record.
    int find_tx_index(MDB_cursor* cur, const crypto::hash& h, MDB_val& found)
    {
      MDB_val k{sizeof(g_zero_key), &g_zero_key};
      // `found` goes in as the search value, pointing at the caller's hash, and on success comes
      // back pointing at the whole stored record in the map. After any other result it must not be
      // read as a record.
      found = MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)};
      return lmdb_calls::cursor_get(cur, &k, &found, MDB_GET_BOTH);
    }

    tx_data_t tx_data_of(const MDB_val& v)
    {
      // Copied out rather than cast: LMDB does not promise the alignment the struct needs, and the
      // copy stays valid after the transaction ends.
      tx_index_t rec;
      std::memcpy(&rec, v.mv_data, sizeof(rec));
      return rec.data;
    }

    // The record under the transaction id `id` of a table keyed by it.
    int find_by_id(MDB_cursor* cur, std::uint64_t& id, MDB_val& v)
    {
      // The key points at the caller's `id`, which is why it is taken by reference. MDB_SET
      // matches that exact id or gives MDB_NOTFOUND; it never slides to the next one.
      MDB_val k{sizeof(id), &id};
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    }

    // LMDB keeps the entry count in the table's own header, so this costs the same for an empty
    // table as for a huge one. `error_text` should end in a separator, as the status text is
    // joined straight to it.
    std::uint64_t table_entries(MDB_txn* txn, MDB_dbi dbi, const char* error_text)
    {
      MDB_stat st;
      if (const int res = lmdb_calls::stat(txn, dbi, &st))
        throw0(DB_ERROR(lmdb_error(error_text, res)));
      return st.ms_entries;
    }

    // Milliseconds would round nearly every look-up to zero; the counter is
    // in microseconds like the base's other timers.
    class tx_exists_timer
    {
    public:
      explicit tx_exists_timer(std::atomic<std::uint64_t>& total) : m_total(total) {}
      // Adds the time on every way out of the enclosing block, hits, misses and exceptions alike.
      // The cast truncates, so a look-up of 1.9 microseconds adds 1. Relaxed order is enough for a
      // sum that guards no other data.
      ~tx_exists_timer()
      {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
        m_total.fetch_add(static_cast<std::uint64_t>(us.count()), std::memory_order_relaxed);
      }

    private:
      std::atomic<std::uint64_t>& m_total;
      // Set by its initialiser, so the clock starts when the timer is constructed.
      std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    };
  }

  // The height is the number of block records, not the number of the top block: with blocks 0 to 4
  // stored it is 5, and an empty table gives 0.
  std::uint64_t BlockchainLMDB::height() const
  {
    MTRACE("BlockchainLMDB::height");
    check_open();
    // When a replay height is set it answers instead of the table, and no read transaction is
    // opened.
    if (m_replay_height)
      return *m_replay_height;
    table_read scope(*this);
    return table_entries(scope.txn(), m_blocks, "Failed to query m_blocks: ");
  }

  // Counts pruned records alone, so a transaction whose prunable part is absent still counts.
  std::uint64_t BlockchainLMDB::get_tx_count() const
  {
    MTRACE("BlockchainLMDB::get_tx_count");
    check_open();
    table_read scope(*this);
    return table_entries(scope.txn(), m_txs_pruned, "Failed to query m_txs_pruned: ");
  }

  // Answers from the index alone. A true here does not promise that get_tx_blob succeeds, since
  // that also needs both blob records.
  bool BlockchainLMDB::tx_exists(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::tx_exists");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_val v;
    int res;
    {
      // The inner block ends the timing right after the look-up, leaving the scope's opening and
      // the logging out of the total. The cast is needed because this method is const while the
      // counter changes.
      tx_exists_timer timer(const_cast<std::atomic<std::uint64_t>&>(time_tx_exists));
      res = find_tx_index(cur, h, v);
    }
    if (res == MDB_NOTFOUND)
    {
      MTRACE("transaction with hash " << quex::hex_of(h) << " not found in db");
      return false;
    }
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch transaction index from hash " + quex::hex_of(h) + ": ", res)));
    return true;
  }

  // As the overload above, but also hands out the id that keys the per-transaction tables. `tx_id`
  // is written only when the result is true.
  bool BlockchainLMDB::tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const
  {
    MTRACE("BlockchainLMDB::tx_exists");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_val v;
    int res;
    {
      tx_exists_timer timer(const_cast<std::atomic<std::uint64_t>&>(time_tx_exists));
      res = find_tx_index(cur, h, v);
    }
    if (res == MDB_NOTFOUND)
    {
      MTRACE("transaction with hash " << quex::hex_of(h) << " not found in db");
      return false;
    }
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch transaction from hash", res)));
    tx_id = tx_data_of(v).tx_id;
    return true;
  }

  // There is no value to stand for a missing transaction, so an unknown hash throws TX_DNE, logged
  // at info level only, while a real database error throws DB_ERROR.
  std::uint64_t BlockchainLMDB::get_tx_unlock_time(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::get_tx_unlock_time");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_val v;
    const int res = find_tx_index(cur, h, v);
    if (res == MDB_NOTFOUND)
      throw1(TX_DNE(lmdb_error("tx data with hash " + quex::hex_of(h) + " not found in db: ", res)));
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx data from hash: ", res)));
    return tx_data_of(v).unlock_time;
  }

  // Joins the two stored parts into the full blob. Each step runs only if the one before gave 0,
  // so a miss in the index, the pruned or the prunable table ends in the same false, with `bd`
  // untouched.
  bool BlockchainLMDB::get_tx_blob(const crypto::hash& h, blobdata& bd) const
  {
    MTRACE("BlockchainLMDB::get_tx_blob");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur_index = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur_pruned = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_pruned, m_txs_pruned);
    MDB_cursor* cur_prunable = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_prunable, m_txs_prunable);
    MDB_val v, pruned, prunable;
    int res = find_tx_index(cur_index, h, v);
    std::uint64_t id = 0;
    if (res == 0)
    {
      id = tx_data_of(v).tx_id;
      res = find_by_id(cur_pruned, id, pruned);
    }
    if (res == 0)
      res = find_by_id(cur_prunable, id, prunable);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", res)));
    // The values point into the map and hold only while the read scope lives, so the bytes are
    // copied here. The pruned part must come first: 100 pruned and 900 prunable bytes make one
    // blob of 1000.
    bd.assign(static_cast<const char*>(pruned.mv_data), pruned.mv_size);
    bd.append(static_cast<const char*>(prunable.mv_data), prunable.mv_size);
    return true;
  }

  namespace
  {
    // The shape of the look-ups of one per-transaction record by hash.
    template <class Take>
    bool one_tx_record(MDB_cursor* cur_index, MDB_cursor* cur_table, const crypto::hash& h, const char* error_text,
                       Take take)
    {
      MDB_val v, rec;
      int res = find_tx_index(cur_index, h, v);
      std::uint64_t id = 0;
      if (res == 0)
      {
        id = tx_data_of(v).tx_id;
        res = find_by_id(cur_table, id, rec);
      }
      if (res == MDB_NOTFOUND)
        return false;
      if (res)
        throw0(DB_ERROR(lmdb_error(error_text, res)));
      // Runs only for a record that was found, and inside the caller's read scope: `take` must
      // copy what it needs, because `rec` points into the map.
      take(rec);
      return true;
    }
  }

  bool BlockchainLMDB::get_pruned_tx_blob(const crypto::hash& h, blobdata& bd) const
  {
    MTRACE("BlockchainLMDB::get_pruned_tx_blob");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur_index = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_pruned, m_txs_pruned);
    return one_tx_record(cur_index, cur, h, "DB error attempting to fetch tx from hash",
                         [&](const MDB_val& r) { bd.assign(static_cast<const char*>(r.mv_data), r.mv_size); });
  }

  bool BlockchainLMDB::get_prunable_tx_blob(const crypto::hash& h, blobdata& bd) const
  {
    MTRACE("BlockchainLMDB::get_prunable_tx_blob");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur_index = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_prunable, m_txs_prunable);
    return one_tx_record(cur_index, cur, h, "DB error attempting to fetch tx from hash",
                         [&](const MDB_val& r) { bd.assign(static_cast<const char*>(r.mv_data), r.mv_size); });
  }

  bool BlockchainLMDB::get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const
  {
    MTRACE("BlockchainLMDB::get_prunable_tx_hash");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur_index = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_prunable_hash, m_txs_prunable_hash);
    return one_tx_record(cur_index, cur, tx_hash, "DB error attempting to fetch tx prunable hash from tx hash",
                         [&](const MDB_val& r) {
                           // Checked before the copy, so a record of another size throws and
                           // leaves `prunable_hash` as it was.
                           if (r.mv_size != sizeof(prunable_hash))
                             throw0(DB_ERROR("DB error attempting to fetch tx prunable hash from tx hash: unexpected "
                                             "record size"));
                           std::memcpy(&prunable_hash, r.mv_data, sizeof(prunable_hash));
                         });
  }

  // Appends up to `count` pruned blobs, starting with that of `h` and going on in the table's key
  // order. If the table ends early the result is false, but the blobs already appended stay:
  // asking for 3 with only 2 left adds 2 and returns false.
  bool BlockchainLMDB::get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count, std::vector<blobdata>& bd) const
  {
    MTRACE("BlockchainLMDB::get_pruned_tx_blobs_from");
    check_open();
    // Asking for nothing succeeds even when `h` is unknown, as the hash is not looked up.
    if (count == 0)
      return true;
    table_read scope(*this);
    MDB_cursor* cur_index = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_pruned, m_txs_pruned);
    bd.reserve(bd.size() + count);
    MDB_val v;
    int res = find_tx_index(cur_index, h, v);
    if (res == MDB_NOTFOUND)
      return false;
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", res)));
    std::uint64_t id = tx_data_of(v).tx_id;
    MDB_val k{sizeof(id), &id};
    for (std::size_t i = 0; i < count; ++i)
    {
      MDB_val rec;
      // The first step places the cursor on the id of `h`; MDB_NEXT then moves on from there and
      // points `k` at each key it reaches, so `id` itself keeps the starting value.
      res = lmdb_calls::cursor_get(cur, &k, &rec, i == 0 ? MDB_SET : MDB_NEXT);
      if (res == MDB_NOTFOUND)
        return false;
      if (res)
        throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx blob", res)));
      bd.emplace_back(static_cast<const char*>(rec.mv_data), rec.mv_size);
    }
    return true;
  }
}
