// Output look-ups by (amount, amount index) in "output_amounts" and by
// global id in "output_txs", one at a time and in bulk. Every record read is
// checked for its size first: a damaged table answers DB_ERROR instead of a
// read past the value's end.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <chrono>
#include <cstring>
#include <string>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "ringct/rct_commitments.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Finds an output's key data, or the transaction that holds it and its place there. The look-ups
// open a table_read scope, take a cursor on the table from it, position the cursor and copy the
// record out through a helper that checks its size. Going from amount and index to a transaction
// takes both tables, with the global id as the link. A missing output is OUTPUT_DNE and other read
// failures are DB_ERROR, except where a count of 0 or a partial list is the answer.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  namespace lmdb_output_reads_detail
  {
    // The amount alone decides which of the two layouts is expected, so a record of the other
    // layout is refused too. The copies that follow take a fixed number of bytes and rely on this
    // check.
    void check_output_amount_size(std::uint64_t amount, const MDB_val& v)
    {
      const std::size_t want = amount == 0 ? sizeof(output_amount_t) : sizeof(output_amount_pre_rct_t);
      if (v.mv_size != want)
        throw0(DB_ERROR("Invalid output record size in the db for amount " + std::to_string(amount)));
    }

    // The output's data from its "output_amounts" record: amount 0 carries
    // its commitment, a plain amount's is the amount's with mask 1.
    output_data_t output_data_of(std::uint64_t amount, const MDB_val& v, bool include_commitment)
    {
      check_output_amount_size(amount, v);
      output_data_t out;
      if (amount == 0)
      {
        // The end of the stored record has the layout of output_data_t, so one copy fills it
        // whole, and include_commitment has no effect for amount 0.
        std::memcpy(&out, static_cast<const char*>(v.mv_data) + offsetof(output_amount_t, data), sizeof(out));
        return out;
      }
      // Copied to a local because LMDB does not promise the alignment that reading through a cast
      // pointer would need.
      output_amount_pre_rct_t rec;
      std::memcpy(&rec, v.mv_data, sizeof(rec));
      out.pubkey = rec.pubkey;
      out.unlock_time = rec.unlock_time;
      out.height = rec.height;
      // Left unfilled would hand the caller stack garbage; zero is defined.
      out.commitment = include_commitment ? rct::zeroCommit(amount) : rct::key{};
      return out;
    }

    // Uses output_amount_t's offset for both layouts, so output_id has to stay at the same place
    // in output_amount_pre_rct_t.
    std::uint64_t output_id_of(std::uint64_t amount, const MDB_val& v)
    {
      check_output_amount_size(amount, v);
      std::uint64_t id;
      std::memcpy(&id, static_cast<const char*>(v.mv_data) + offsetof(output_amount_t, output_id), sizeof(id));
      return id;
    }

    tx_out_index tx_out_index_of(const MDB_val& v)
    {
      if (v.mv_size != sizeof(output_tx_t))
        throw0(DB_ERROR("Invalid output tx record size in the db"));
      output_tx_t rec;
      std::memcpy(&rec, v.mv_data, sizeof(rec));
      return tx_out_index(rec.tx_hash, rec.local_index);
    }

    // `v` goes in as the bare 8-byte index and comes back as the whole record, which needs a
    // duplicate order that compares the leading index alone. Unless the result is 0, `v` may still
    // point at this function's own parameter, so callers test the result before they read it.
    int find_amount_index(MDB_cursor* cur, std::uint64_t amount, std::uint64_t index, MDB_val& v)
    {
      MDB_val k{sizeof(amount), &amount};
      v = MDB_val{sizeof(index), &index};
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    }

    // The records of "output_txs" are duplicates under one fixed key, so the id is searched for as
    // data, not as key.
    int find_global(MDB_cursor* cur, std::uint64_t id, MDB_val& v)
    {
      MDB_val k = lmdb_detail::zero_key_val();
      v = MDB_val{sizeof(id), &id};
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    }

    // Good for intervals only, not for the time of day. Readings are cut to whole milliseconds:
    // 1,999,999 ns gives 1 and 2,000,000 ns gives 2, so a difference can be almost 1 ms off.
    std::uint64_t now_ms()
    {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() /
          1000000);
    }
  }
  using namespace lmdb_output_reads_detail;

  // An amount's outputs are duplicates under its key, so LMDB's duplicate count is the answer and
  // no record has to be decoded. An amount without a key gives 0, not an exception.
  std::uint64_t BlockchainLMDB::get_num_outputs(const std::uint64_t& amount) const
  {
    MTRACE("BlockchainLMDB::get_num_outputs");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    std::uint64_t a = amount;
    MDB_val k{sizeof(a), &a}, v;
    int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return 0;
    if (res)
      throw0(DB_ERROR("DB error attempting to get number of outputs of an amount"));
    // A failed count is a read failure, not an amount without outputs:
    // decoy selection would work from the wrong number.
    std::size_t n = 0;
    // Counts the duplicates of the key the cursor stands on, so the MDB_SET above has to succeed
    // first.
    if ((res = lmdb_calls::cursor_count(cur, &n)))
      throw0(DB_ERROR(lmdb_error("DB error attempting to get number of outputs of an amount: ", res)));
    return n;
  }

  // `include_commitmemt` matters only for a non-zero amount, where false spares computing the
  // commitment and leaves it zero.
  output_data_t BlockchainLMDB::get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                               bool include_commitmemt) const
  {
    MTRACE("BlockchainLMDB::get_output_key");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    MDB_val v;
    const int res = find_amount_index(cur, amount, index, v);
    if (res == MDB_NOTFOUND)
      throw1(OUTPUT_DNE("Attempting to get output pubkey by index, but key does not exist: amount " +
                        std::to_string(amount) + ", index " + std::to_string(index)));
    if (res)
      throw0(DB_ERROR("Error attempting to retrieve an output pubkey from the db"));
    return output_data_of(amount, v, include_commitmemt);
  }

  tx_out_index BlockchainLMDB::get_output_tx_and_index_from_global(const std::uint64_t& index) const
  {
    MTRACE("BlockchainLMDB::get_output_tx_and_index_from_global");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_txs, m_output_txs);
    MDB_val v;
    const int res = find_global(cur, index, v);
    if (res == MDB_NOTFOUND)
      throw1(OUTPUT_DNE("output with given index not in db"));
    if (res)
      throw0(DB_ERROR("DB error attempting to fetch output tx hash"));
    return tx_out_index_of(v);
  }

  // Runs the bulk overload on a one-element list, so a missing index throws OUTPUT_DNE from there.
  tx_out_index BlockchainLMDB::get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const
  {
    MTRACE("BlockchainLMDB::get_output_tx_and_index");
    std::vector<std::uint64_t> offsets{index};
    std::vector<tx_out_index> indices;
    get_output_tx_and_index(amount, offsets, indices);
    if (indices.empty())
      throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
    return indices[0];
  }

  // Fills `tx_out_indices` in the order of `global_indices`, repeated ids included, through one
  // transaction and one cursor. The first missing id throws, and the vector then holds only the
  // entries before it.
  void BlockchainLMDB::get_output_tx_and_index_from_global(const std::vector<std::uint64_t>& global_indices,
                                                           std::vector<tx_out_index>& tx_out_indices) const
  {
    MTRACE("BlockchainLMDB::get_output_tx_and_index_from_global");
    check_open();
    tx_out_indices.clear();
    tx_out_indices.reserve(global_indices.size());
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_txs, m_output_txs);
    for (const std::uint64_t id : global_indices)
    {
      MDB_val v;
      const int res = find_global(cur, id, v);
      if (res == MDB_NOTFOUND)
        throw1(OUTPUT_DNE("output with given index not in db"));
      if (res)
        throw0(DB_ERROR("DB error attempting to fetch output tx hash"));
      tx_out_indices.push_back(tx_out_index_of(v));
    }
  }

  void BlockchainLMDB::get_output_key(const quex::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                                      std::vector<output_data_t>& outputs, bool allow_partial) const
  {
    // A single amount serves all offsets; otherwise the two lists are paired by position. Amounts
    // {0} with offsets {5, 9} read (0, 5) and (0, 9), amounts {0, 20} read (0, 5) and (20, 9), and
    // two amounts with three offsets throw before `outputs` is touched.
    if (amounts.size() != 1 && amounts.size() != offsets.size())
      throw0(DB_ERROR("Invalid sizes of amounts and offsets"));
    MTRACE("BlockchainLMDB::get_output_key");
    const std::uint64_t start = now_ms();
    check_open();
    outputs.clear();
    outputs.reserve(offsets.size());
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
      const std::uint64_t amount = amounts.size() == 1 ? amounts[0] : amounts[i];
      MDB_val v;
      const int res = find_amount_index(cur, amount, offsets[i], v);
      if (res == MDB_NOTFOUND)
      {
        // Stopping instead of skipping keeps outputs[i] the answer to offsets[i]. If the amount
        // has 50 outputs, offsets {3, 100, 4} give one entry, for 3, and 4 is not tried. The
        // caller can tell from the size of `outputs`.
        if (allow_partial)
        {
          MDEBUG("Partial result: " << outputs.size() << "/" << offsets.size());
          break;
        }
        throw1(OUTPUT_DNE("Attempting to get output pubkey by global index (amount " + std::to_string(amount) + ", index " +
                          std::to_string(offsets[i]) + ", count " + std::to_string(get_num_outputs(amount)) +
                          "), but key does not exist (current height " + std::to_string(height()) + ")"));
      }
      if (res)
        throw0(DB_ERROR(lmdb_error("Error attempting to retrieve an output pubkey from the db", res)));
      outputs.push_back(output_data_of(amount, v, true));
    }
    MTRACE("db3: " << (now_ms() - start));
  }

  // Works in two passes: the first turns the per-amount indices into global ids, the second turns
  // the ids into transactions in the same order. `indices` is filled in the second pass alone, so
  // a missing index throws while it is still empty.
  void BlockchainLMDB::get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets,
                                               std::vector<tx_out_index>& indices) const
  {
    MTRACE("BlockchainLMDB::get_output_tx_and_index");
    check_open();
    indices.clear();
    std::vector<std::uint64_t> ids;
    ids.reserve(offsets.size());
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    for (const std::uint64_t offset : offsets)
    {
      MDB_val v;
      const int res = find_amount_index(cur, amount, offset, v);
      if (res == MDB_NOTFOUND)
        throw1(OUTPUT_DNE("Attempting to get output by index, but key does not exist"));
      if (res)
        throw0(DB_ERROR(lmdb_error("Error attempting to retrieve an output from the db", res)));
      ids.push_back(output_id_of(amount, v));
    }
    // The time logged at the end covers the second pass only.
    const std::uint64_t start = now_ms();
    if (!ids.empty())
      get_output_tx_and_index_from_global(ids, indices);
    MTRACE("db3: " << (now_ms() - start));
  }
}
