// The steps every schema conversion shares, and the rebuild of "block_info"
// that the conversions to versions 3, 4 and 5 run with their own record
// converters.
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_tables.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Moves the block records through a converter in batches, so that a stop loses at most the open
// batch. Each commit leaves a record in either the old table or the temporary one, and the
// temporary table's entry count tells a later run where to go on. Only when the old table is empty
// does a last transaction swap the tables and store the new version; until then the database
// carries the old number and a later run takes the conversion up again.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace lmdb_migrate
  {
#ifdef KAVREL_DB_FAULTS
    void (*g_probe)(const char* moment) = nullptr;
#endif

    std::string progress_text(std::uint64_t done, std::uint64_t total)
    {
      return std::to_string(done) + " / " + std::to_string(total) + "  \r";
    }

    void show_progress(std::uint64_t done, std::uint64_t total)
    {
      if (el::Loggers::allowed(el::Level::Info, "global"))
        std::cout << progress_text(done, total) << std::flush;
    }

    void start_lines(const char* operation, const char* banner, const char* work)
    {
      MTRACE("BlockchainLMDB::" << operation);
      MGINFO_YELLOW(banner);
      MINFO(work);
    }

    void run_txn::begin()
    {
      if (const int res = lmdb_calls::txn_begin(m_env, nullptr, 0, m_guard))
      {
        m_guard.m_txn = nullptr;
        throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", res)));
      }
    }

    void run_txn::commit()
    {
      m_guard.commit();
      probe("committed");
    }

    // In a write transaction LMDB closes the cursor at the transaction's end if the caller has
    // not. rebuild_block_info relies on this when it opens new cursors for each batch.
    MDB_cursor* open_cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& name)
    {
      MDB_cursor* c = nullptr;
      if (const int res = ::mdb_cursor_open(txn, dbi, &c))
        throw0(DB_ERROR(lmdb_error("Failed to open a cursor for " + name + ": ", res)));
      return c;
    }

    // LMDB counts data items here, not keys, so a table with all its records under one zero key
    // still gives their number.
    std::uint64_t entries(MDB_txn* txn, MDB_dbi dbi, const std::string& error_text)
    {
      MDB_stat st;
      if (const int res = lmdb_calls::stat(txn, dbi, &st))
        throw0(DB_ERROR(lmdb_error(error_text, res)));
      return st.ms_entries;
    }

    void put_version(MDB_txn* txn, MDB_dbi properties, std::uint32_t version)
    {
      // sizeof includes the terminating zero, so the key has 8 bytes, like the one open looks up;
      // without the zero it would name another record.
      static const char key_text[] = "version";
      MDB_val k{sizeof(key_text), const_cast<char*>(key_text)};
      MDB_val v{sizeof(version), &version};
      if (const int res = lmdb_calls::put(txn, properties, &k, &v, 0))
        throw0(DB_ERROR(lmdb_error("Failed to update version for the db: ", res)));
    }

    // Versions 2 to 4 also accept the size their conversion writes, since a stopped run may have
    // left such records under the old number. Version 3, for one, fits block_info_v3 and
    // block_info_v4 but not block_info_v1.
    bool block_info_size_fits(std::uint32_t version, std::size_t size)
    {
      switch (version)
      {
        case 0:
        case 1:
          return size == sizeof(block_info_v1);
        case 2:
          return size == sizeof(block_info_v1) || size == sizeof(block_info_v3);
        case 3:
          return size == sizeof(block_info_v3) || size == sizeof(block_info_v4);
        case 4:
          return size == sizeof(block_info_v4) || size == sizeof(block_info_v5);
        default:
          return size == sizeof(block_info_v5);
      }
    }
  }

  // Enters at the stored version and falls through to the newest: 3 runs migrate_3_4 and then
  // migrate_4_5, while 5 runs nothing. A stop between the two leaves 4 stored, so the next run
  // begins at migrate_4_5.
  void BlockchainLMDB::migrate(const std::uint32_t oldversion)
  {
    // Each conversion runs to its end before the next; each stores its own
    // new version.
    switch (oldversion)
    {
      case 0:
        migrate_0_1();
        [[fallthrough]];
      case 1:
        migrate_1_2();
        [[fallthrough]];
      case 2:
        migrate_2_3();
        [[fallthrough]];
      case 3:
        migrate_3_4();
        [[fallthrough]];
      case 4:
        migrate_4_5();
        break;
      default:
        break;
    }
  }

  void BlockchainLMDB::rebuild_block_info(lmdb_migrate::block_info_converter& conv, std::uint32_t new_version)
  {
    using namespace lmdb_migrate;
    const lmdb_table& row = table_of(&BlockchainLMDB::m_block_info);
    run_txn txn(m_env);
    txn.begin();
    const std::uint64_t chain_height = entries(txn, m_blocks, "Failed to query m_blocks: ");
    conv.prepare(chain_height);

    // First half: the new records go into "block_infn" under the zero key.
    const MDB_dbi old_table = m_block_info;
    const MDB_dbi new_table = open_table(txn, row, true, "block_infn");
    m_block_info = new_table;

    std::vector<unsigned char> out(conv.new_size());
    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_cursor* c_new = nullptr;
    MDB_cursor* c_old = nullptr;
    std::uint64_t i = 0;
    for (;;)
    {
      // The first pass has nothing to commit yet, and opens the cursors in the transaction begun
      // above. Later multiples of batch_records commit, begin again and reopen them.
      if (i % batch_records == 0)
      {
        if (i != 0)
        {
          show_progress(i, chain_height);
          txn.next();
        }
        c_new = open_cursor(txn, new_table, "block_infn");
        c_old = open_cursor(txn, old_table, "block_info");
        conv.begin_batch(txn);
        if (i == 0)
        {
          // Records an interrupted run moved: the count goes on from them.
          i = entries(txn, new_table, "Failed to query m_block_info: ");
          if (i != 0)
            conv.resume(txn, c_new, i);
        }
      }
      MDB_val k, v;
      const int res = lmdb_calls::cursor_get(c_old, &k, &v, MDB_NEXT);
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to get a record from block_info: ", res)));
      if (!conv.accepts(v.mv_size))
        throw0(DB_ERROR("Unexpected block_info record of " + std::to_string(v.mv_size) + " bytes"));
      conv.convert(v, out.data());
      MDB_val nv{out.size(), out.data()};
      // An appending put fails on a record that does not sort after the last one, so the old
      // table's order must also be the new one's.
      if (const int r = lmdb_calls::cursor_put(c_new, &kz, &nv, MDB_APPENDDUP))
        throw0(DB_ERROR(lmdb_error("Failed to put a record into block_infn: ", r)));
      // Deleting in the transaction that stored the copy keeps each record in one table only after
      // every commit, which makes the new table's count a true restart point.
      if (const int r = lmdb_calls::cursor_del(c_old, 0))
        throw0(DB_ERROR(lmdb_error("Failed to delete a record from block_info: ", r)));
      ++i;
      probe("record");
    }
    // A stop after this commit leaves the old table empty and the version old: the next run finds
    // nothing to convert and goes on to the swap.
    txn.commit();

    // Second half, one transaction: the old table goes, the new records move
    // to a table made under the final name (LMDB's own name records are never
    // written through), and the new version is stored with them.
    txn.begin();
    const MDB_dbi final_table = swap_in_table(txn, old_table, new_table, row, "Failed to delete old block_info table: ");
    put_version(txn, m_properties, new_version);
    probe("version");
    txn.commit();
    m_block_info = final_table;
  }

  MDB_dbi BlockchainLMDB::swap_in_table(MDB_txn* txn, MDB_dbi old_table, MDB_dbi temp_table, const lmdb_table& row,
                                        const std::string& drop_error)
  {
    // The old table goes first because it holds the final name; the 1 deletes the table itself and
    // not just its records. Nothing here commits, so the caller's transaction makes the whole swap
    // take effect or none of it.
    if (const int res = lmdb_calls::drop(txn, old_table, 1))
      throw0(DB_ERROR(lmdb_error(drop_error, res)));
    const char* const final_name = row.name;
    const MDB_dbi final_table = open_table(txn, row, true, final_name);
    MDB_cursor* from = lmdb_migrate::open_cursor(txn, temp_table, final_name);
    MDB_cursor* to = lmdb_migrate::open_cursor(txn, final_table, final_name);
    MDB_val k, v;
    std::string key, value;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT)
    {
      const int res = lmdb_calls::cursor_get(from, &k, &v, op);
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR(lmdb_error(std::string("Failed to get a record from ") + final_name + ": ", res)));
      // Copied out first: LMDB's own bytes are not handed back to a put.
      key.assign(static_cast<const char*>(k.mv_data), k.mv_size);
      value.assign(static_cast<const char*>(v.mv_data), v.mv_size);
      MDB_val nk{key.size(), key.data()}, nv{value.size(), value.data()};
      // The walk yields sorted records, so each can go at the end; a table with duplicates needs
      // the flag that also appends within one key.
      if (const int r = lmdb_calls::cursor_put(to, &nk, &nv, (row.flags & MDB_DUPSORT) ? MDB_APPENDDUP : MDB_APPEND))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to put a record into ") + final_name + ": ", r)));
    }
    ::mdb_cursor_close(from);
    ::mdb_cursor_close(to);
    if (const int res = lmdb_calls::drop(txn, temp_table, 1))
      throw0(DB_ERROR(lmdb_error(std::string("Failed to delete the temporary table of ") + final_name + ": ", res)));
    return final_table;
  }
}
