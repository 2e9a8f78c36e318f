/*
 * Describes the LMDB tables of the chain database in one static list and opens them from it. A row
 * ties a table's name to the BlockchainLMDB member that holds its handle, its LMDB flags and its
 * sort order. table_of finds a row by that member, and open_table turns a row into a handle with
 * its comparator installed.
 */
#include "blockchain_db/lmdb/db_lmdb_tables.h"

#include <string>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

namespace quillstone
{
  const lmdb_table* BlockchainLMDB::tables()
  {
    using s = lmdb_table::sorted;
    using o = lmdb_table::opened;
    // Integer keys are compared in native byte order and must have one size within a table.
    constexpr unsigned ik = MDB_INTEGERKEY;
    // Many records of one fixed size may share a key here, kept sorted by their data.
    // get_blocks_from relies on this in tx_indices: it passes a bare hash as the data and gets the
    // whole record back, because the row's comparator decides what matches.
    constexpr unsigned dup = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
    using db = BlockchainLMDB;
    // The row count must equal table_count: one row too many does not compile, one too few leaves
    // a zeroed row that the loop in table_of still visits.
    static const lmdb_table list[table_count] = {
        {"blocks", &db::m_blocks, "m_blocks", ik, s::by_lmdb, nullptr, o::always},
        {"block_info", &db::m_block_info, "m_block_info", dup, s::duplicates, compare_uint64, o::always},
        {"block_heights", &db::m_block_heights, "m_block_heights", dup, s::duplicates, compare_hash32, o::always},
        {"txs", &db::m_txs, "m_txs", ik, s::by_lmdb, nullptr, o::always},
        {"txs_pruned", &db::m_txs_pruned, "m_txs_pruned", ik, s::by_lmdb, nullptr, o::always},
        {"txs_prunable", &db::m_txs_prunable, "m_txs_prunable", ik, s::keys, compare_uint64, o::always},
        {"txs_prunable_hash", &db::m_txs_prunable_hash, "m_txs_prunable_hash", dup, s::duplicates, compare_uint64,
         o::always},
        {"txs_prunable_tip", &db::m_txs_prunable_tip, "m_txs_prunable_tip", dup, s::duplicates, compare_uint64,
         o::when_writable},
        {"tx_indices", &db::m_tx_indices, "m_tx_indices", dup, s::duplicates, compare_hash32, o::always},
        {"tx_outputs", &db::m_tx_outputs, "m_tx_outputs", ik, s::by_lmdb, nullptr, o::always},
        {"output_txs", &db::m_output_txs, "m_output_txs", dup, s::duplicates, compare_uint64, o::always},
        {"output_amounts", &db::m_output_amounts, "m_output_amounts", dup, s::duplicates, compare_uint64, o::always},
        {"spent_keys", &db::m_spent_keys, "m_spent_keys", dup, s::duplicates, compare_hash32, o::always},
        {"txpool_meta", &db::m_txpool_meta, "m_txpool_meta", 0, s::keys, compare_hash32, o::always},
        {"txpool_blob", &db::m_txpool_blob, "m_txpool_blob", 0, s::keys, compare_hash32, o::always},
        {"alt_blocks", &db::m_alt_blocks, "m_alt_blocks", 0, s::keys, compare_hash32, o::always},
        {"hf_starting_heights", &db::m_hf_starting_heights, "m_hf_starting_heights", 0, s::by_lmdb, nullptr,
         o::when_writable},
        {"hf_versions", &db::m_hf_versions, "m_hf_versions", ik, s::by_lmdb, nullptr, o::always},
        {"properties", &db::m_properties, "m_properties", 0, s::keys, compare_string, o::always},
        {"txpool_aside", &db::m_txpool_aside, "m_txpool_aside", 0, s::keys, compare_hash32, o::when_writable},
    };
    return list;
  }

  const lmdb_table& BlockchainLMDB::table_of(MDB_dbi BlockchainLMDB::*handle)
  {
    const lmdb_table* list = tables();
    for (std::size_t i = 0; i < table_count; ++i)
      if (list[i].handle == handle)
        return list[i];
    lmdb_detail::throw0(DB_ERROR("A table handle that is not in the table list"));
  }

  MDB_dbi BlockchainLMDB::open_table(MDB_txn* txn, const lmdb_table& row, bool create, const char* name)
  {
    MDB_dbi dbi = 0;
    open_table_handle(txn, name ? name : row.name, create ? row.flags | MDB_CREATE : row.flags, dbi,
                      std::string("Failed to open db handle for ") + (name ? name : row.handle_name));
    // LMDB does not store comparators in the data file, so they are set at each open, before the
    // handle reads or writes anything; another order over existing records would make lookups miss
    // them. Rows marked by_lmdb keep LMDB's built-in order.
    if (row.sorts == lmdb_table::sorted::keys)
      ::mdb_set_compare(txn, dbi, row.compare);
    else if (row.sorts == lmdb_table::sorted::duplicates)
      ::mdb_set_dupsort(txn, dbi, row.compare);
    return dbi;
  }
}
