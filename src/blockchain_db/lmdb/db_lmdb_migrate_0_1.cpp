// The conversion to schema version 1, in six steps that each find out by
// themselves whether an earlier run completed them: block heights become
// zero-key duplicates; the five per-block tables merge into "block_info";
// hard-fork versions get integer keys; the old output and transaction
// indices are dropped; every transaction is stored again, block by block,
// through the shared bookkeeping, which rebuilds the indices; the version is
// written.
//
// The transaction step keeps its resume point in the "txblk" property,
// written with every batch commit and removed with the table swap that ends
// the step, so a stop at any moment resumes at the first block whose
// transactions are not stored. While it replays a block, the chain height
// the bookkeeping stores with transactions and outputs is that block's.
#include <algorithm>
#include <cstring>
#include <string>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_tables.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Runs its steps in a fixed order over one run_txn, and each step reads from the stored tables
// whether it still has work. Members such as m_txs point at the rebuilt table while records move
// into it, and a local variable keeps the old handle until the swap. Two steps share the batch
// copier and the block_info step merges five cursors itself. The transaction step leaves the guard
// for the class's batch transactions, because it stores through add_transaction. The index step
// must run before it, since the replay writes into the tables that step recreates.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;
  using lmdb_migrate::entries;
  using lmdb_migrate::open_cursor;
  using lmdb_migrate::probe;
  using lmdb_migrate::run_txn;
  using lmdb_migrate::show_progress;

  namespace
  {
    // The early steps commit every 2000 records.
    constexpr std::uint64_t early_batch = 2000;
    // Stored with its terminating zero: 6 bytes.
    constexpr char txblk_key[] = "txblk";

    // The const_cast is there because MDB_val holds a non-const pointer; the key is just read by
    // the calls that use it here.
    MDB_val txblk_val() { return MDB_val{sizeof(txblk_key), const_cast<char*>(txblk_key)}; }

    // A stored value read as a fixed-size field; a value of another size is
    // refused rather than read past its end.
    void need_size(const MDB_val& v, std::size_t size, const char* table)
    {
      if (v.mv_size != size)
        throw0(DB_ERROR(std::string("Unexpected record of ") + std::to_string(v.mv_size) + " bytes in " + table));
    }

    // Copies the 8 bytes out with memcpy, since LMDB does not promise that a value is aligned for
    // a 64-bit read. A 4-byte value throws here, so a caller that accepts another width has to
    // check the size first.
    std::uint64_t u64_of(const MDB_val& v, const char* table)
    {
      need_size(v, sizeof(std::uint64_t), table);
      std::uint64_t x;
      std::memcpy(&x, v.mv_data, sizeof(x));
      return x;
    }

    // Bytes a table's pages take.
    std::uint64_t table_bytes(MDB_txn* txn, MDB_dbi dbi, const char* error_text)
    {
      MDB_stat st;
      if (const int res = lmdb_calls::stat(txn, dbi, &st))
        throw0(DB_ERROR(lmdb_error(error_text, res)));
      // Counts whole pages, not record bytes: 10 branch, 900 leaf and 90 overflow pages of 4096
      // bytes give 4096000. The cast makes the sum and the product 64-bit also where size_t is
      // narrower.
      return (std::uint64_t(st.ms_branch_pages) + st.ms_leaf_pages + st.ms_overflow_pages) * st.ms_psize;
    }

    // The flags are stored with the table, so they tell an old layout from a converted one even
    // after a restart; three of the steps decide by them.
    unsigned table_flags(MDB_txn* txn, MDB_dbi dbi, const char* error_text)
    {
      unsigned flags = 0;
      if (const int res = ::mdb_dbi_flags(txn, dbi, &flags))
        throw0(DB_ERROR(lmdb_error(error_text, res)));
      return flags;
    }
  }

  void BlockchainLMDB::migrate_0_1()
  {
    lmdb_migrate::start_lines("migrate_0_1", "Migrating blockchain from DB version 0 to 1 - this may take a while:",
                "updating blocks, hf_versions, outputs, txs, and spent_keys tables...");
    run_txn txn(m_env);
    txn.begin();
    // The height feeds the progress lines and the size estimate of the transaction step. No loop
    // uses it as its end; they stop when their source runs out of records.
    const std::uint64_t chain_height = entries(txn, m_blocks, "Failed to query m_blocks: ");
    MINFO("Total number of blocks: " << chain_height);
    MINFO("block migration will update block_heights, block_info, and hf_versions...");

    // This step is entered with the transaction begun above and leaves the guard empty; the later
    // steps begin their own. Each step has to end in a commit or an abort on its normal paths, or
    // the next begin would meet an open transaction.
    migrate_0_1_heights(txn, chain_height);
    migrate_0_1_block_info(txn, chain_height);
    migrate_0_1_hf_versions(txn, chain_height);
    migrate_0_1_indices(txn);
    migrate_0_1_txs(txn, chain_height);

    // The version gets its own transaction after all steps have committed. A stop just before this
    // commit leaves version 0 stored, and the next run finds each step done and comes straight
    // back here.
    txn.begin();
    lmdb_migrate::put_version(txn, m_properties, 1);
    probe("version");
    txn.commit();
  }

  // Copies the records of `old_table` into `new_table` in batches, each old
  // record deleted where its copy is written; `copy` puts one.
  template <class Copy>
  static void copy_in_batches(run_txn& txn, MDB_dbi new_table, MDB_dbi old_table, const char* new_name,
                              const char* old_name, const char* count_error, std::uint64_t total, Copy&& copy)
  {
    // Expects an open transaction in the guard and leaves it empty. The cursors belong to one
    // transaction, so they are opened again after each commit.
    MDB_cursor *c_new = nullptr, *c_old = nullptr;
    std::uint64_t i = 0;
    for (;;)
    {
      // Also true on the first pass, where i is 0 and there is nothing to commit yet. A resumed
      // run then takes its real count below: with 3000 records already moved, i becomes 3000 and
      // the next commit comes at 4000.
      if (i % early_batch == 0)
      {
        if (i != 0)
        {
          show_progress(i, total);
          txn.next();
        }
        c_new = open_cursor(txn, new_table, new_name);
        c_old = open_cursor(txn, old_table, old_name);
        if (i == 0)
          i = entries(txn, new_table, count_error);
      }
      MDB_val k, v;
      // A fresh cursor starts at the first record with MDB_NEXT. Moved records are gone from the
      // old table, so after a commit or a restart this is the first one not yet copied.
      const int res = lmdb_calls::cursor_get(c_old, &k, &v, MDB_NEXT);
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR(lmdb_error(std::string("Failed to get a record from ") + old_name + ": ", res)));
      // The copy must come before the delete, because k and v point into the old table's pages and
      // do not outlive a change there.
      copy(c_new, k, v);
      // After a delete the cursor stands on the following record and LMDB's next MDB_NEXT returns
      // that one, so nothing is skipped.
      if (const int r = lmdb_calls::cursor_del(c_old, 0))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to delete a record from ") + old_name + ": ", r)));
      ++i;
      probe("record");
    }
    // Commits the last, usually partial, batch. It also runs when the old table was empty from the
    // start, as after a stop between the copy and the swap.
    txn.commit();
  }

  // Turns records keyed by hash with the height as value into records that hold both under one
  // zero key. Until the swap commits, the name "block_heights" still leads to the old layout, so a
  // repeated run enters the copy again and continues it.
  void BlockchainLMDB::migrate_0_1_heights(run_txn& txn, std::uint64_t chain_height)
  {
    MINFO("migrating block_heights:");
    const lmdb_table& row = table_of(&BlockchainLMDB::m_block_heights);
    // Converted means that all flags of the current table definition are present; having some of
    // them is not enough.
    if ((table_flags(txn, m_block_heights, "Failed to retrieve block_heights flags: ") & row.flags) == row.flags)
    {
      txn.abort();
      MINFO("  block_heights already migrated");
      return;
    }
    const MDB_dbi old_table = m_block_heights;
    // From here the member names the new table, which may already hold records of an earlier run.
    // Its temporary name is what lets both tables exist side by side.
    m_block_heights = open_table(txn, row, true, "block_heightr");
    copy_in_batches(txn, m_block_heights, old_table, "block_heightr", "block_heights",
                    "Failed to query block_heights table: ", chain_height,
                    [](MDB_cursor* c_new, const MDB_val& k, const MDB_val& v) {
                      need_size(k, sizeof(crypto::hash), "block_heights");
                      block_height_t rec;
                      std::memcpy(&rec.hash, k.mv_data, sizeof(rec.hash));
                      rec.height = u64_of(v, "block_heights");
                      MDB_val kz = lmdb_detail::zero_key_val(), nv = lmdb_detail::record_val(rec);
                      // MDB_APPENDDUP skips the search for the insert position and fails if a
                      // record does not sort after the last one, so the walk over the old table
                      // must match the new table's duplicate order.
                      if (const int r = lmdb_calls::cursor_put(c_new, &kz, &nv, MDB_APPENDDUP))
                        throw0(DB_ERROR(lmdb_error("Failed to put a record into block_heightr: ", r)));
                    });
    // The old table is empty by now. If the run stops before this commit, the next one counts the
    // copied records, finds nothing left to copy and only repeats the swap.
    txn.begin();
    m_block_heights = swap_in_table(txn, old_table, m_block_heights, row, "Failed to delete old block_heights table: ");
    txn.commit();
  }

  void BlockchainLMDB::migrate_0_1_block_info(run_txn& txn, std::uint64_t chain_height)
  {
    MINFO("migrating block info:");
    txn.begin();
    MDB_dbi coins = 0;
    // "block_coins" marks the step as open: it is dropped in the transaction that moves the last
    // records, so its absence means that the merge is complete. The open passes no MDB_CREATE, so
    // the check cannot create it.
    const int found = lmdb_calls::dbi_open(txn, "block_coins", 0, &coins);
    if (found == MDB_NOTFOUND)
    {
      txn.abort();
      MINFO("  block_info already migrated");
      return;
    }
    if (found)
      throw0(DB_ERROR(lmdb_error("Failed to open db handle for block_coins: ", found)));
    MDB_dbi diffs = 0, hashes = 0, sizes = 0, timestamps = 0;
    open_table_handle(txn, "block_diffs", 0, diffs, "Failed to open db handle for block_diffs");
    open_table_handle(txn, "block_hashes", 0, hashes, "Failed to open db handle for block_hashes");
    open_table_handle(txn, "block_sizes", 0, sizes, "Failed to open db handle for block_sizes");
    open_table_handle(txn, "block_timestamps", 0, timestamps, "Failed to open db handle for block_timestamps");

    struct source
    {
      const char* name;
      MDB_dbi dbi;
      MDB_cursor* cursor;
      MDB_val value;
    };
    // The order matters: entry 0 leads the loop and supplies the height from its key, and the code
    // below picks the fields by index.
    source src[5] = {{"block_coins", coins, nullptr, {}},
                     {"block_diffs", diffs, nullptr, {}},
                     {"block_hashes", hashes, nullptr, {}},
                     {"block_sizes", sizes, nullptr, {}},
                     {"block_timestamps", timestamps, nullptr, {}}};
    MDB_cursor* c_info = nullptr;
    std::uint64_t i = 0;
    for (;;)
    {
      if (i % early_batch == 0)
      {
        if (i != 0)
        {
          show_progress(i, chain_height);
          txn.next();
        }
        c_info = open_cursor(txn, m_block_info, "block_info");
        for (source& s : src)
          s.cursor = open_cursor(txn, s.dbi, s.name);
        // The merged table's count is the number of records already taken from each source, so i
        // goes on from there.
        if (i == 0)
          i = entries(txn, m_block_info, "Failed to query block_info table: ");
      }
      MDB_val key;
      const int res = lmdb_calls::cursor_get(src[0].cursor, &key, &src[0].value, MDB_NEXT);
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to get a record from block_coins: ", res)));
      // The other four cursors advance in step with the first, and records are paired by position.
      // If one of these tables ends early, MDB_NOTFOUND is an error here and not the end of the
      // loop.
      for (int t = 1; t < 5; ++t)
      {
        MDB_val k;
        if (const int r = lmdb_calls::cursor_get(src[t].cursor, &k, &src[t].value, MDB_NEXT))
          throw0(DB_ERROR(lmdb_error(std::string("Failed to get a record from ") + src[t].name + ": ", r)));
      }
      block_info_v1 rec;
      rec.height = u64_of(key, "block_coins");
      rec.already_generated_coins = u64_of(src[0].value, "block_coins");
      rec.cumulative_difficulty = u64_of(src[1].value, "block_diffs");
      need_size(src[2].value, sizeof(rec.hash), "block_hashes");
      std::memcpy(&rec.hash, src[2].value.mv_data, sizeof(rec.hash));
      // Block sizes are accepted in two widths: a 4-byte value is widened to 64 bits, and one that
      // is neither 4 nor 8 bytes is refused by u64_of.
      if (src[3].value.mv_size == sizeof(std::uint32_t))
      {
        std::uint32_t w;
        std::memcpy(&w, src[3].value.mv_data, sizeof(w));
        rec.weight = w;
      }
      else
        rec.weight = u64_of(src[3].value, "block_sizes");
      rec.timestamp = u64_of(src[4].value, "block_timestamps");
      MDB_val kz = lmdb_detail::zero_key_val(), nv = lmdb_detail::record_val(rec);
      if (const int r = lmdb_calls::cursor_put(c_info, &kz, &nv, MDB_APPENDDUP))
        throw0(DB_ERROR(lmdb_error("Failed to put a record into block_info: ", r)));
      // All fields were copied into rec before this point, so the deletes may change the pages the
      // source values point into.
      for (source& s : src)
        if (const int r = lmdb_calls::cursor_del(s.cursor, 0))
          throw0(DB_ERROR(lmdb_error(std::string("Failed to delete a record from ") + s.name + ": ", r)));
      ++i;
      probe("record");
    }
    // The last batch and the five drops commit together.
    for (int t = 4; t >= 0; --t)
    {
      ::mdb_cursor_close(src[t].cursor);
      // The last argument makes LMDB delete the table itself and close its handle, not just empty
      // it.
      if (const int r = lmdb_calls::drop(txn, src[t].dbi, 1))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to delete ") + src[t].name + " from the db: ", r)));
    }
    txn.commit();
  }

  // Keeps keys and values as they are and changes the table's key type, so the integer-key flag is
  // enough to recognise a converted table.
  void BlockchainLMDB::migrate_0_1_hf_versions(run_txn& txn, std::uint64_t chain_height)
  {
    MINFO("migrating hf_versions:");
    txn.begin();
    if (table_flags(txn, m_hf_versions, "Failed to retrieve hf_versions flags: ") & MDB_INTEGERKEY)
    {
      txn.abort();
      MINFO("  hf_versions already migrated");
      return;
    }
    const MDB_dbi old_table = m_hf_versions;
    const lmdb_table& row = table_of(&BlockchainLMDB::m_hf_versions);
    m_hf_versions = open_table(txn, row, true, "hf_versionr");
    copy_in_batches(txn, m_hf_versions, old_table, "hf_versionr", "hf_versions", "Failed to query hf_versions table: ",
                    chain_height, [](MDB_cursor* c_new, const MDB_val& k, const MDB_val& v) {
                      need_size(k, sizeof(std::uint64_t), "hf_versions");
                      MDB_val nk = k, nv = v;
                      // MDB_APPEND rejects a key that does not sort after the last one, so the old
                      // table has to deliver its keys in ascending order.
                      if (const int r = lmdb_calls::cursor_put(c_new, &nk, &nv, MDB_APPEND))
                        throw0(DB_ERROR(lmdb_error("Failed to put a record into hf_versionr: ", r)));
                    });
    txn.begin();
    m_hf_versions = swap_in_table(txn, old_table, m_hf_versions, row, "Failed to delete old hf_versions table: ");
    txn.commit();
  }

  void BlockchainLMDB::migrate_0_1_indices(run_txn& txn)
  {
    MINFO("deleting old indices:");
    txn.begin();
    MDB_dbi probe_dbi = 0;
    const int found = lmdb_calls::dbi_open(txn, "tx_unlocks", 0, &probe_dbi);
    // The transaction served the lookup alone. Aborting it also discards a handle newly opened in
    // it, so the loop below opens each table again.
    txn.abort();
    if (found == MDB_NOTFOUND)
    {
      MINFO("  old indices already deleted");
      return;
    }
    if (found)
      throw0(DB_ERROR(lmdb_error("Failed to open db handle for tx_unlocks: ", found)));
    // "tx_unlocks" goes last: while it exists, not every drop has committed.
    for (const char* name : {"tx_heights", "output_txs", "output_indices", "output_keys", "spent_keys",
                             "output_amounts", "tx_outputs", "tx_unlocks"})
    {
      MINFO("  " << name << ":");
      txn.begin();
      MDB_dbi dbi = 0;
      const int res = lmdb_calls::dbi_open(txn, name, 0, &dbi);
      // A table dropped by an earlier, stopped run is passed over, which lets the list be repeated
      // from its start.
      if (res == MDB_NOTFOUND)
      {
        txn.abort();
        continue;
      }
      if (res)
        throw0(DB_ERROR(lmdb_error(std::string("Failed to open db handle for ") + name + ": ", res)));
      if (const int r = lmdb_calls::drop(txn, dbi, 1))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to delete ") + name + ": ", r)));
      txn.commit();
    }
    // The drops closed the handles of these names, so the members need new ones before
    // add_transaction can use them.
    txn.begin();
    for (MDB_dbi BlockchainLMDB::*handle : {&BlockchainLMDB::m_output_txs, &BlockchainLMDB::m_tx_outputs,
                                             &BlockchainLMDB::m_spent_keys, &BlockchainLMDB::m_output_amounts})
      this->*handle = open_table(txn, table_of(handle), true);
    txn.commit();
  }

  void BlockchainLMDB::migrate_0_1_txs(run_txn& txn, std::uint64_t chain_height)
  {
    MINFO("migrating txs and outputs:");
    txn.begin();
    if (table_flags(txn, m_txs, "Failed to retrieve txs flags: ") & MDB_INTEGERKEY)
    {
      txn.abort();
      MINFO("  txs already migrated");
      return;
    }
    // The old table is keyed by 32-byte hashes, and the comparison must be set before its first
    // lookup, or the search would follow another order than the one stored.
    const MDB_dbi old_txs = m_txs;
    ::mdb_set_compare(txn, old_txs, compare_hash32);
    // add_transaction stores through the members, so m_txs must name the new table before the
    // replay starts.
    m_txs = open_table(txn, table_of(&BlockchainLMDB::m_txs), true, "txr");
    // The first block whose transactions are not stored yet.
    std::uint64_t next = 0;
    {
      MDB_val k = txblk_val(), v;
      const int res = lmdb_calls::get(txn, m_properties, &k, &v);
      if (res == 0)
        next = u64_of(v, "properties");
      else if (res != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Failed to get a record from properties: ", res)));
    }
    // The map grows for a batch by an estimate of its bytes; the estimate
    // from recent block weights would read "block_info" in the current
    // layout, which it does not have yet: the stored blocks and
    // transactions give it instead.
    const std::uint64_t per_block =
        (table_bytes(txn, m_blocks, "Failed to query m_blocks: ") + table_bytes(txn, old_txs, "Failed to query txs table: ")) /
        std::max<std::uint64_t>(chain_height, 1);
    // With 2000000 blocks and 40000000000 bytes in both tables, a block takes 20000 bytes and a
    // batch 20000000. The lower limits prevent a division by zero and an estimate of zero.
    const std::uint64_t batch_bytes = std::max<std::uint64_t>(per_block, 1) * lmdb_migrate::batch_records;
    // LMDB allows one write transaction at a time, so this one must end before batch_start begins
    // another.
    txn.commit();

    set_batch_transactions(true);
    try
    {
      batch_start(lmdb_migrate::batch_records, batch_bytes);
      std::uint64_t i = next;
      for (bool first = true;; first = false)
      {
        MDB_txn* batch = m_write_txn->m_txn;
        // Without the first flag, a run resumed at block 3000 would commit an empty batch at once.
        // The resume point goes into the same batch as the blocks it counts: after blocks 0 to 999
        // it stores 1000.
        if (!first && i % lmdb_migrate::batch_records == 0)
        {
          show_progress(i, chain_height);
          MDB_val k = txblk_val(), v = lmdb_detail::u64_val(i);
          if (const int r = lmdb_calls::put(batch, m_properties, &k, &v, 0))
            throw0(DB_ERROR(lmdb_error("Failed to update txblk property: ", r)));
          batch_stop();
          probe("committed");
          batch_start(lmdb_migrate::batch_records, batch_bytes);
          batch = m_write_txn->m_txn;
        }
        std::uint64_t h = i;
        MDB_val k = lmdb_detail::u64_val(h), v;
        const int res = lmdb_calls::get(batch, m_blocks, &k, &v);
        if (res == MDB_NOTFOUND)
          break;
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to get a record from blocks: ", res)));
        // Copied, because LMDB's pointer is good only until the next write in this transaction,
        // and the replay writes.
        const std::string block_blob(static_cast<const char*>(v.mv_data), v.mv_size);
        block b;
        if (!parse_and_validate_block_from_blob(block_blob, b))
          throw0(DB_ERROR("Failed to parse block from blob retrieved from the db: " +
                          lmdb_detail::damage_text(m_folder, i, "its block record does not parse")));

        // The bookkeeping stores the chain height with each transaction and
        // output: here, the height of the block being replayed.
        m_replay_height = i;
        const crypto::hash no_block{};
        // The miner transaction is taken from the parsed block, not looked up in the old table,
        // and is stored ahead of the listed ones.
        const std::string miner_blob = tx_to_blob(b.miner_tx);
        add_transaction(no_block, std::make_pair(b.miner_tx, blobdata_ref(miner_blob)));
        MDB_cursor* c_old = open_cursor(batch, old_txs, "txs");
        for (const crypto::hash& tx_hash : b.tx_hashes)
        {
          MDB_val hk = lmdb_detail::record_val(tx_hash), tv;
          // MDB_SET wants the exact hash. A listed transaction that is absent ends the conversion
          // with an error, and the open batch is rolled back.
          if (const int r = lmdb_calls::cursor_get(c_old, &hk, &tv, MDB_SET))
            throw0(DB_ERROR(lmdb_error("Failed to get record from txs: ", r)));
          const std::string tx_blob(static_cast<const char*>(tv.mv_data), tv.mv_size);
          transaction tx;
          if (!parse_and_validate_tx_from_blob(tx_blob, tx))
            throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
          add_transaction(no_block, std::make_pair(tx, blobdata_ref(tx_blob)), &tx_hash);
          if (const int r = lmdb_calls::cursor_del(c_old, 0))
            throw0(DB_ERROR(lmdb_error("Failed to delete a record from txs: ", r)));
        }
        ::mdb_cursor_close(c_old);
        m_replay_height.reset();
        ++i;
        probe("record");
      }
      // The resume point goes with the last batch; it is removed with the
      // table swap below.
      MDB_val k = txblk_val(), v = lmdb_detail::u64_val(i);
      if (const int r = lmdb_calls::put(m_write_txn->m_txn, m_properties, &k, &v, 0))
        throw0(DB_ERROR(lmdb_error("Failed to update txblk property: ", r)));
      batch_stop();
      probe("committed");
    }
    catch (...)
    {
      // Cleared here as well, since an exception can leave the loop in the middle of a block and
      // the height would otherwise stay set in the object.
      m_replay_height.reset();
      // The batch's transaction is ended once, here, and the object left
      // with no batch.
      if (m_batch_active && m_write_batch_txn)
        batch_abort();
      throw;
    }

    // Resume point and old table go in one transaction. If the point went first and the run then
    // stopped, the replay would start at block 0, whose transactions have already left the old
    // table.
    txn.begin();
    {
      MDB_val k = txblk_val();
      const int res = lmdb_calls::del(txn, m_properties, &k, nullptr);
      if (res && res != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Failed to delete a record from props: ", res)));
    }
    m_txs = swap_in_table(txn, old_txs, m_txs, table_of(&BlockchainLMDB::m_txs), "Failed to delete txs from the db: ");
    txn.commit();
  }
}
