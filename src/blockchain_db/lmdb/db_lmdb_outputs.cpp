// Outputs: by global id in "output_txs", by amount and per-amount index in
// "output_amounts" (96 bytes with the commitment under amount 0, 64 bytes
// without under any other), and per transaction the list of per-amount
// indices in "tx_outputs". Ids and indices are dense because outputs come
// and go only at the top of the chain, last first; the appending puts rely
// on that.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "quillstone_basic/tx_accessors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Adds outputs and takes them off again, keeping two tables in step. add_output takes the next
// global id from the last record of "output_txs" and the next index from the amount's record
// count, writes a record to each table and returns the index. remove_output goes from amount and
// index through the stored global id to both records. A throw between the two writes leaves half a
// change in the write transaction, which then has to be aborted, not committed.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  // Gives the last id plus one, not a count of records: a last output_id of 41 gives 42, and an
  // empty table gives 0. The two agree only while the ids have no gaps.
  std::uint64_t BlockchainLMDB::num_outputs() const
  {
    MTRACE("BlockchainLMDB::num_outputs");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_txs, m_output_txs);
    MDB_val k = lmdb_detail::zero_key_val(), v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_LAST);
    if (res == MDB_NOTFOUND)
      return 0;
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to query m_output_txs: ", res)));
    output_tx_t last;
    std::memcpy(&last, v.mv_data, sizeof(last));
    return last.output_id + 1;
  }

  // `commitment` must be given for amount 0 and is ignored for any other. When several outputs are
  // added in one write transaction, num_outputs has to see the earlier ones already, since
  // MDB_APPENDDUP refuses an id that is not above the last.
  std::uint64_t BlockchainLMDB::add_output(const crypto::hash& tx_hash, const tx_out& tx_output,
                                           const std::uint64_t& local_index, const std::uint64_t unlock_time,
                                           const rct::key* commitment)
  {
    MTRACE("BlockchainLMDB::add_output");
    check_open();
    const std::uint64_t h = height();
    const std::uint64_t id = num_outputs();
    MDB_cursor* cur_output_txs = write_cursor(cursor_slot::output_txs, m_output_txs);
    MDB_cursor* cur_output_amounts = write_cursor(cursor_slot::output_amounts, m_output_amounts);

    output_amount_t rec{};
    // Both checks come before the first put, so an output refused here leaves no record in either
    // table.
    if (!get_output_public_key(tx_output, rec.data.pubkey))
      throw0(DB_ERROR("Could not get an output public key from a tx output."));
    if (tx_output.amount == 0 && !commitment)
      throw0(DB_ERROR("RCT output without commitment"));

    output_tx_t ot{};
    ot.output_id = id;
    ot.tx_hash = tx_hash;
    ot.local_index = local_index;
    MDB_val k = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(ot);
    int res = lmdb_calls::cursor_put(cur_output_txs, &k, &v, MDB_APPENDDUP);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add output tx hash to db transaction: ", res)));

    std::uint64_t amount = tx_output.amount;
    MDB_val ka = lmdb_detail::u64_val(amount), va;
    res = lmdb_calls::cursor_get(cur_output_amounts, &ka, &va, MDB_SET);
    if (res == 0)
    {
      // Indices start at 0, so the count is the next free one: with 0, 1 and 2 stored, the count
      // of 3 becomes the new index.
      std::size_t n = 0;
      res = lmdb_calls::cursor_count(cur_output_amounts, &n);
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to get number of outputs for amount: ", res)));
      rec.amount_index = n;
    }
    else if (res == MDB_NOTFOUND)
      rec.amount_index = 0;
    else
      throw0(DB_ERROR(lmdb_error("Failed to get output amount in db transaction: ", res)));

    rec.output_id = id;
    rec.data.unlock_time = unlock_time;
    rec.data.height = h;
    // One struct serves both layouts. Under a plain amount only its first
    // sizeof(output_amount_pre_rct_t) bytes are stored, so that type has to match the start of
    // output_amount_t field for field.
    if (amount == 0)
    {
      rec.data.commitment = *commitment;
      va = lmdb_detail::record_val(rec);
    }
    else
      va = MDB_val{sizeof(output_amount_pre_rct_t), &rec};
    ka = lmdb_detail::u64_val(amount);
    // The new index has to be the highest within this amount only; the amounts themselves may come
    // in any order.
    res = lmdb_calls::cursor_put(cur_output_amounts, &ka, &va, MDB_APPENDDUP);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add output pubkey to db transaction: ", res)));
    return rec.amount_index;
  }

  void BlockchainLMDB::add_tx_amount_output_indices(const std::uint64_t tx_id,
                                                    const std::vector<std::uint64_t>& amount_output_indices)
  {
    MTRACE("BlockchainLMDB::add_tx_amount_output_indices");
    check_open();
    MDB_cursor* cur = write_cursor(cursor_slot::tx_outputs, m_tx_outputs);
    std::uint64_t id = tx_id;
    MDB_val k = lmdb_detail::u64_val(id);
    // The value is the bare array with no count stored, so its length tells how many there are:
    // three outputs make 24 bytes.
    MDB_val v{amount_output_indices.size() * sizeof(std::uint64_t),
              const_cast<std::uint64_t*>(amount_output_indices.data())};
    // MDB_APPEND refuses a key that does not sort after the last one, so transactions have to be
    // added in rising order of tx_id.
    const int res = lmdb_calls::cursor_put(cur, &k, &v, MDB_APPEND);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add <tx hash, amount output index array> to db transaction: ", res)));
  }

  // An amount's highest index has to go first. Taking 1 out of 0, 1 and 2 would leave a count of
  // 2, so the next add_output would try index 2 again and MDB_APPENDDUP would refuse it.
  void BlockchainLMDB::remove_output(const std::uint64_t amount, const std::uint64_t& out_index)
  {
    MTRACE("BlockchainLMDB::remove_output");
    check_open();
    MDB_cursor* cur_output_amounts = write_cursor(cursor_slot::output_amounts, m_output_amounts);
    MDB_cursor* cur_output_txs = write_cursor(cursor_slot::output_txs, m_output_txs);

    std::uint64_t a = amount, index = out_index;
    MDB_val k = lmdb_detail::u64_val(a), v = lmdb_detail::u64_val(index);
    int res = lmdb_calls::cursor_get(cur_output_amounts, &k, &v, MDB_GET_BOTH);
    if (res == MDB_NOTFOUND)
      throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to get an output", res)));
    // Copied out before the deletes, because `v` points into a database page that a delete may
    // change.
    std::uint64_t output_id;
    std::memcpy(&output_id, static_cast<const char*>(v.mv_data) + offsetof(output_amount_t, output_id), sizeof(output_id));

    MDB_val kz = lmdb_detail::zero_key_val(), vo = lmdb_detail::u64_val(output_id);
    res = lmdb_calls::cursor_get(cur_output_txs, &kz, &vo, MDB_GET_BOTH);
    if (res == MDB_NOTFOUND)
      throw0(DB_ERROR("Unexpected: global output index not found in m_output_txs"));
    if (res)
      throw1(DB_ERROR(lmdb_error("Error adding removal of output tx to db transaction", res)));
    // Flag 0 removes just the record under the cursor. MDB_NODUPDATA here would empty the table,
    // since its records share one key.
    res = lmdb_calls::cursor_del(cur_output_txs, 0);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error deleting output index " + std::to_string(out_index) + ": ", res)));
    // This cursor still stands on the record found at the start. If that was the amount's only
    // record, the key goes with it and the next output of the amount starts at index 0.
    res = lmdb_calls::cursor_del(cur_output_amounts, 0);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error deleting amount for output index " + std::to_string(out_index) + ": ", res)));
  }

  // Nothing in the node calls this. It drops every output of one amount but
  // leaves "tx_outputs" as it was, so transactions go on listing per-amount
  // indices that new outputs of the amount will take again: a caller would
  // have to rewrite those lists first.
  bool BlockchainLMDB::prune_outputs(std::uint64_t amount)
  {
    MTRACE("BlockchainLMDB::prune_outputs");
    check_open();
    MDB_cursor* cur_output_amounts = write_cursor(cursor_slot::output_amounts, m_output_amounts);
    MDB_cursor* cur_output_txs = write_cursor(cursor_slot::output_txs, m_output_txs);
    MINFO("Pruning outputs for amount " << amount);

    std::uint64_t a = amount;
    MDB_val k = lmdb_detail::u64_val(a), v;
    int res = lmdb_calls::cursor_get(cur_output_amounts, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return true;
    if (res)
      throw0(DB_ERROR(lmdb_error("Error looking up outputs: ", res)));

    std::size_t num_elems = 0;
    res = lmdb_calls::cursor_count(cur_output_amounts, &num_elems);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error counting outputs: ", res)));
    MINFO(num_elems << " outputs found");

    std::vector<std::uint64_t> output_ids;
    output_ids.reserve(num_elems);
    // MDB_SET left `v` on the first record, so the loop reads before it moves. MDB_NEXT_DUP stays
    // within the amount and answers MDB_NOTFOUND after its last record, which is the normal way
    // out.
    while (res == 0)
    {
      std::uint64_t output_id;
      std::memcpy(&output_id, static_cast<const char*>(v.mv_data) + offsetof(output_amount_t, output_id), sizeof(output_id));
      MDEBUG("output id " << output_id);
      output_ids.push_back(output_id);
      res = lmdb_calls::cursor_get(cur_output_amounts, &k, &v, MDB_NEXT_DUP);
    }
    if (res != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error("Error counting outputs: ", res)));
    // A mismatch throws while nothing has been deleted yet.
    if (output_ids.size() != num_elems)
      throw0(DB_ERROR("Unexpected number of outputs"));

    // Drops all the amount's records at once. The ids had to be collected before this, as they are
    // what leads to the matching "output_txs" records.
    res = lmdb_calls::cursor_del(cur_output_amounts, MDB_NODUPDATA);
    if (res)
      throw0(DB_ERROR(lmdb_error("Error deleting outputs: ", res)));

    // This can leave gaps in the global ids: with ids 0 to 9 stored and 3 and 4 pruned,
    // num_outputs still answers 10.
    for (std::uint64_t output_id : output_ids)
    {
      MDB_val kz = lmdb_detail::zero_key_val(), vo = lmdb_detail::u64_val(output_id);
      res = lmdb_calls::cursor_get(cur_output_txs, &kz, &vo, MDB_GET_BOTH);
      if (res)
        throw0(DB_ERROR(lmdb_error("Error looking up output: ", res)));
      res = lmdb_calls::cursor_del(cur_output_txs, 0);
      if (res)
        throw0(DB_ERROR(lmdb_error("Error deleting output: ", res)));
    }
    return true;
  }
}
