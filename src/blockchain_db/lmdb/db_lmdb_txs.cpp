// Transaction records: the index record by hash, the blob split into its
// pruned and prunable parts under the transaction id, the prunable hash, the
// arrival height while the chain is pruned, and the per-amount output
// indices of each transaction. Ids are the count of "txs_pruned" records,
// so the appending puts stay in order while transactions come and go only
// at the top of the chain.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "hex.h"
#include "quillstone_basic/quillstone_serialization.h"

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
    // Bytes of the prefix and RingCT base: the cached offset, or the length
    // of the pruned form written anew when the cache is empty.
    std::size_t pruned_size_of(const transaction& tx)
    {
      // A cached size of zero counts as unknown and falls through to the slow path below. A
      // non-zero value is returned as it stands, so it has to describe the same serialization as
      // the blob that add_transaction_data cuts at this offset.
      if (const std::size_t cached = tx.unprunable_size.load())
        return cached;
      // The flag is set on a copy because the caller's transaction is const and still stands for
      // the full form.
      transaction pruned = tx;
      pruned.pruned = true;
      std::string blob;
      if (!serialization::write_to_blob(blob, [&](serialization::binary_archive<true>& ar) { return serialization::write_transaction(ar, pruned); }))
        throw0(DB_ERROR("Failed to serialize pruned tx"));
      return blob.size();
    }

    // The per-amount output indices stored as one value.
    std::vector<std::uint64_t> indices_of(const MDB_val& v)
    {
      // The count comes from the value's length alone: 24 bytes give three indices, and a
      // zero-length value gives an empty list. The memcpy is skipped for an empty list, where the
      // data pointers need not be usable.
      std::vector<std::uint64_t> out(v.mv_size / sizeof(std::uint64_t));
      if (!out.empty())
        std::memcpy(out.data(), v.mv_data, out.size() * sizeof(std::uint64_t));
      return out;
    }

    // Positions `cur` on the record under `id`; a lookup of a table keyed by
    // transaction id.
    int seek_id(MDB_cursor* cur, std::uint64_t id)
    {
      // MDB_SET matches the exact key, so a missing id comes back as MDB_NOTFOUND and not as the
      // next record. The raw code is returned because callers differ: some tables must hold the
      // id, others may lack it.
      MDB_val k = lmdb_detail::u64_val(id), v;
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    }
  }

  // Looks up a single properties record and answers 0 when it is absent, which
  // add_transaction_data takes to mean that no arrival heights need to be recorded. Other read
  // failures throw.
  std::uint32_t BlockchainLMDB::get_blockchain_pruning_seed() const
  {
    MTRACE("BlockchainLMDB::get_blockchain_pruning_seed");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::properties, m_properties);
    static const char key_text[] = "pruning_seed";
    // The key length counts the terminating null: 12 characters plus one make 13 bytes. Writing or
    // looking up the same name without the null would address a different record.
    MDB_val k{sizeof(key_text), const_cast<char*>(key_text)}, v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return 0;
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to retrieve pruning seed: ", res)));
    // The size is tested before the copy, so a short record cannot cause a read past its end and a
    // longer one is not silently cut to four bytes.
    if (v.mv_size != sizeof(std::uint32_t))
      throw0(DB_ERROR("Failed to retrieve or create pruning seed: unexpected value size"));
    std::uint32_t seed;
    std::memcpy(&seed, v.mv_data, sizeof(seed));
    return seed;
  }

  // Writes the index record first, then the two blob parts, then the records that depend on
  // pruning and version, all under one new id, which it returns. The per-amount output indices are
  // not written here. A put that fails partway throws with the earlier puts already made in the
  // write transaction, so the caller has to abandon that transaction.
  std::uint64_t BlockchainLMDB::add_transaction_data(const crypto::hash&, const std::pair<transaction, blobdata_ref>& txp,
                                                     const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash)
  {
    MTRACE("BlockchainLMDB::add_transaction_data");
    check_open();
    const std::uint64_t h = height();
    // The count serves as the next id: with records 0 to 41 stored it is 42. It must be read
    // before the put into txs_pruned, which raises the count.
    const std::uint64_t tx_id = get_tx_count();
    MDB_cursor* cur_txs_pruned = write_cursor(cursor_slot::txs_pruned, m_txs_pruned);
    MDB_cursor* cur_txs_prunable = write_cursor(cursor_slot::txs_prunable, m_txs_prunable);
    MDB_cursor* cur_txs_prunable_hash = write_cursor(cursor_slot::txs_prunable_hash, m_txs_prunable_hash);
    MDB_cursor* cur_txs_prunable_tip = write_cursor(cursor_slot::txs_prunable_tip, m_txs_prunable_tip);
    MDB_cursor* cur_tx_indices = write_cursor(cursor_slot::tx_indices, m_tx_indices);
    const transaction& tx = txp.first;
    const blobdata_ref& blob = txp.second;

    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_val probe = lmdb_detail::record_val(tx_hash);
    // All index records share one key and are told apart by their data, so the lookup passes the
    // hash as the data to match. On a hit LMDB points probe at the stored record, from which the
    // whole tx_index_t is copied for the error text.
    int res = lmdb_calls::cursor_get(cur_tx_indices, &kz, &probe, MDB_GET_BOTH);
    if (res == 0)
    {
      tx_index_t found;
      std::memcpy(&found, probe.mv_data, sizeof(found));
      throw1(TX_EXISTS("Attempting to add transaction that's already in the db (tx id " +
                       std::to_string(found.data.tx_id) + ")"));
    }
    if (res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error checking if tx index exists for tx hash " + quex::hex_of(tx_hash) + ": ", res)));

    // Everything that can refuse without LMDB is checked before the first
    // put, so a refusal writes nothing.
    const std::size_t pruned_size = pruned_size_of(tx);
    // Equal sizes pass and leave an empty prunable part. A larger pruned size would make the
    // subtraction for the second part wrap around to a huge length.
    if (pruned_size > blob.size())
      throw0(DB_ERROR("pruned tx size is larger than tx size"));
    // Read ahead of the puts because this lookup can throw as well.
    const std::uint32_t pruning_seed = get_blockchain_pruning_seed();

    // Value initialization zeroes the fields before they are filled, since the struct is stored as
    // raw bytes.
    tx_index_t ti{};
    ti.tx_hash = tx_hash;
    ti.data.tx_id = tx_id;
    ti.data.unlock_time = tx.unlock_time;
    ti.data.block_height = h;
    kz = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(ti);
    // No append flag here: the duplicates under the shared key are kept sorted, and a new hash can
    // belong anywhere among them.
    res = lmdb_calls::cursor_put(cur_tx_indices, &kz, &v, 0);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add tx data to db transaction: ", res)));

    std::uint64_t id = tx_id;
    MDB_val k = lmdb_detail::u64_val(id);
    // Both parts point straight into the caller's blob, which must stay alive through the puts.
    // With a blob of 1500 bytes and a pruned size of 400, this record takes bytes 0 to 399 and the
    // prunable one the remaining 1100.
    v = MDB_val{pruned_size, const_cast<char*>(blob.data())};
    // MDB_APPEND skips the search for a position and fails with MDB_KEYEXIST unless the key sorts
    // after the last one stored. An id that was reused or out of order is therefore refused here.
    res = lmdb_calls::cursor_put(cur_txs_pruned, &k, &v, MDB_APPEND);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add pruned tx blob to db transaction: ", res)));

    k = lmdb_detail::u64_val(id);
    v = MDB_val{blob.size() - pruned_size, const_cast<char*>(blob.data() + pruned_size)};
    res = lmdb_calls::cursor_put(cur_txs_prunable, &k, &v, MDB_APPEND);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add prunable tx blob to db transaction: ", res)));

    // The arrival height is recorded when a non-zero seed is stored. Transactions added while the
    // seed was 0 have no such record, which is why removal accepts its absence.
    if (pruning_seed)
    {
      std::uint64_t height_value = h;
      k = lmdb_detail::u64_val(id);
      v = lmdb_detail::u64_val(height_value);
      res = lmdb_calls::cursor_put(cur_txs_prunable_tip, &k, &v, 0);
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to add prunable tx id to db transaction: ", res)));
    }

    // Version 1 transactions get no prunable hash record, so this table has gaps in its ids.
    // remove_transaction_data repeats the same version test, and the two must change together.
    if (tx.version > 1)
    {
      k = lmdb_detail::u64_val(id);
      v = lmdb_detail::record_val(tx_prunable_hash);
      res = lmdb_calls::cursor_put(cur_txs_prunable_hash, &k, &v, MDB_APPEND);
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to add prunable tx prunable hash to db transaction: ", res)));
    }
    return tx_id;
  }

  // Finds the id through the index record, then deletes the records under that id table by table,
  // and the index record last. The tx passed in must be the one stored under the hash, because its
  // version and outputs decide what is expected to exist.
  void BlockchainLMDB::remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx)
  {
    MTRACE("BlockchainLMDB::remove_transaction_data");
    check_open();
    MDB_cursor* cur_tx_indices = write_cursor(cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* cur_txs_pruned = write_cursor(cursor_slot::txs_pruned, m_txs_pruned);
    MDB_cursor* cur_txs_prunable = write_cursor(cursor_slot::txs_prunable, m_txs_prunable);
    MDB_cursor* cur_txs_prunable_hash = write_cursor(cursor_slot::txs_prunable_hash, m_txs_prunable_hash);
    MDB_cursor* cur_txs_prunable_tip = write_cursor(cursor_slot::txs_prunable_tip, m_txs_prunable_tip);
    MDB_cursor* cur_tx_outputs = write_cursor(cursor_slot::tx_outputs, m_tx_outputs);

    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(tx_hash);
    if (lmdb_calls::cursor_get(cur_tx_indices, &kz, &v, MDB_GET_BOTH))
      throw1(TX_DNE("Attempting to remove transaction that isn't in the db"));
    // Copied out before the first deletion: LMDB guarantees a returned value only until the next
    // update in the transaction.
    tx_index_t ti;
    std::memcpy(&ti, v.mv_data, sizeof(ti));
    const std::uint64_t tx_id = ti.data.tx_id;

    // The pruned part is written for each transaction, so its absence is an error here, unlike
    // that of the prunable part and the arrival height below.
    int res = seek_id(cur_txs_pruned, tx_id);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to locate pruned tx for removal: ", res)));
    res = lmdb_calls::cursor_del(cur_txs_pruned, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to add removal of pruned tx to db transaction: ", res)));

    res = seek_id(cur_txs_prunable, tx_id);
    // A missing prunable part is accepted and removal goes on. Other lookup errors still throw.
    if (res == 0)
    {
      res = lmdb_calls::cursor_del(cur_txs_prunable, 0);
      if (res)
        throw1(DB_ERROR(lmdb_error("Failed to add removal of prunable tx to db transaction: ", res)));
    }
    else if (res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Failed to locate prunable tx for removal: ", res)));

    res = seek_id(cur_txs_prunable_tip, tx_id);
    if (res == 0)
    {
      res = lmdb_calls::cursor_del(cur_txs_prunable_tip, 0);
      if (res)
        throw1(DB_ERROR(lmdb_error("Error adding removal of tx id to db transaction", res)));
    }
    else if (res != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Failed to locate tx id for removal: ", res)));

    // With version above 1 the record was written on adding, so here MDB_NOTFOUND is an error too.
    if (tx.version > 1)
    {
      res = seek_id(cur_txs_prunable_hash, tx_id);
      if (res)
        throw1(DB_ERROR(lmdb_error("Failed to locate prunable hash tx for removal: ", res)));
      res = lmdb_calls::cursor_del(cur_txs_prunable_hash, 0);
      if (res)
        throw1(DB_ERROR(lmdb_error("Failed to add removal of prunable hash tx to db transaction: ", res)));
    }

    // Must run before the tx_outputs record is deleted below, because it reads from that record
    // which outputs to remove.
    remove_tx_outputs(tx_id, tx);

    // MDB_NOTFOUND is just logged: remove_tx_outputs has already thrown if the transaction has
    // outputs but no list.
    res = seek_id(cur_tx_outputs, tx_id);
    if (res == MDB_NOTFOUND)
      MINFO("tx has no outputs to remove: <" << quex::hex_of(tx_hash) << ">");
    else if (res)
      throw1(DB_ERROR(lmdb_error("Failed to locate tx outputs for removal: ", res)));
    else
    {
      res = lmdb_calls::cursor_del(cur_tx_outputs, 0);
      if (res)
        throw1(DB_ERROR(lmdb_error("Failed to add removal of tx outputs to db transaction: ", res)));
    }

    // The index cursor still stands on the record found first: the steps
    // above moved only the other tables' cursors.
    res = lmdb_calls::cursor_del(cur_tx_indices, 0);
    if (res)
      throw1(DB_ERROR("Failed to add removal of tx index to db transaction"));
  }

  // Removes exactly the outputs the transaction's own list names. A list
  // that is missing or of another length than the outputs is damage: it is
  // refused rather than guessed at, before anything is deleted.
  void BlockchainLMDB::remove_tx_outputs(const std::uint64_t tx_id, const transaction& tx)
  {
    MTRACE("BlockchainLMDB::remove_tx_outputs");
    const std::vector<std::vector<std::uint64_t>> lists = get_tx_amount_output_indices(tx_id, 1);
    const std::vector<std::uint64_t> indices = lists.empty() ? std::vector<std::uint64_t>() : lists.front();
    // A missing record and a stored empty list look the same here. Both are fine for a transaction
    // without outputs and an error for one that has some.
    if (indices.empty())
    {
      if (tx.vout.empty())
      {
        MDEBUG("tx has no outputs, so no output indices");
        return;
      }
      throw0(DB_ERROR("tx has outputs, but no output indices found"));
    }
    if (indices.size() != tx.vout.size())
      throw0(DB_ERROR("tx has " + std::to_string(tx.vout.size()) + " outputs, but " + std::to_string(indices.size()) +
                      " output indices found"));
    // For a transaction of version 2 or later whose single input is txin_gen, the outputs are
    // removed under amount 0 whatever vout says: an output of amount 600 is looked up under 0.
    // Other transactions use the amount in vout.
    const bool is_pseudo_rct = tx.version >= 2 && tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0]);
    // Goes from the last output to the first, undoing the list in reverse. The test compares
    // before it decrements, so three outputs give i = 2, 1, 0 and the unsigned index never wraps
    // inside the body.
    for (std::size_t i = tx.vout.size(); i-- > 0;)
      remove_output(is_pseudo_rct ? 0 : tx.vout[i].amount, indices[i]);
  }

  // Consecutive transaction ids are read with one positioning and then
  // next-steps; a step is only taken from a record the cursor really stands
  // on, and a record is only taken for the id it is stored under. A missing
  // entry gives an empty list.
  std::vector<std::vector<std::uint64_t>> BlockchainLMDB::get_tx_amount_output_indices(const std::uint64_t tx_id,
                                                                                       std::size_t n_txes) const
  {
    MTRACE("BlockchainLMDB::get_tx_amount_output_indices");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_outputs, m_tx_outputs);
    std::vector<std::vector<std::uint64_t>> out;
    out.reserve(n_txes);
    bool positioned = false;
    for (std::size_t i = 0; i < n_txes; ++i)
    {
      std::uint64_t want = tx_id + i;
      MDB_val k = lmdb_detail::u64_val(want), v;
      // Take ids 5 to 7 with no record for 6. MDB_SET finds 5, MDB_NEXT then lands on 7, which is
      // not the wanted 6, so 6 gets an empty list and positioned is cleared. The next round seeks
      // 7 afresh with MDB_SET and finds it; stepping again would have skipped it.
      const int res = lmdb_calls::cursor_get(cur, &k, &v, positioned ? MDB_NEXT : MDB_SET);
      if (res && res != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("DB error attempting to get data for tx_outputs[tx_index]", res)));
      std::uint64_t found_id = 0;
      if (res == 0)
        std::memcpy(&found_id, k.mv_data, sizeof(found_id));
      // The MDB_NOTFOUND test is needed beside the comparison: found_id stays 0 when nothing was
      // read, which would otherwise match a wanted id of 0.
      if (res == MDB_NOTFOUND || found_id != want)
      {
        MWARNING("WARNING: Unexpected: tx has no amount indices stored in tx_outputs, but it should have an empty entry "
                 "even if it's a tx without outputs");
        out.emplace_back();
        positioned = false;
        continue;
      }
      out.push_back(indices_of(v));
      positioned = true;
    }
    return out;
  }

  // Results follow the order of the hashes, and a repeated hash is fetched again. If get_tx throws
  // for one hash, the exception passes through and no partial list is returned.
  std::vector<transaction> BlockchainLMDB::get_tx_list(const std::vector<crypto::hash>& hlist) const
  {
    MTRACE("BlockchainLMDB::get_tx_list");
    check_open();
    std::vector<transaction> v;
    for (const crypto::hash& h : hlist)
      v.push_back(const_cast<BlockchainLMDB*>(this)->get_tx(h));
    return v;
  }

  std::uint64_t BlockchainLMDB::get_tx_block_height(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::get_tx_block_height");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(h);
    // The same lookup by hash as in add_transaction_data. An unknown hash becomes TX_DNE and other
    // failures DB_ERROR, so callers can tell absence from trouble with the store.
    const int res = lmdb_calls::cursor_get(cur, &kz, &v, MDB_GET_BOTH);
    if (res == MDB_NOTFOUND)
      throw1(TX_DNE("tx_data_t with hash " + quex::hex_of(h) + " not found in db"));
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx height from hash", res)));
    tx_index_t ti;
    std::memcpy(&ti, v.mv_data, sizeof(ti));
    return ti.data.block_height;
  }
}
