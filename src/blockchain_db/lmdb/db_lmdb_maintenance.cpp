// The environment as a whole once open: flushing, safe or fast syncing,
// emptying the chain's tables, its files and its engine's name.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  void BlockchainLMDB::sync()
  {
    MTRACE("BlockchainLMDB::sync");
    check_open();
    if (is_read_only())
      return;
    // Forced: flushes also an environment opened without syncing.
    if (const int res = lmdb_calls::env_sync(m_env, 1))
      throw0(DB_ERROR(lmdb_error("Failed to sync database: ", res)));
  }

  // Before open there is no environment to set flags on: the not-open
  // error, where LMDB would be handed a null environment.
  void BlockchainLMDB::safesyncmode(const bool onoff)
  {
    MINFO("switching safe mode " << (onoff ? "on" : "off"));
    check_open();
    ::mdb_env_set_flags(m_env, MDB_NOSYNC | MDB_MAPASYNC, !onoff);
  }

  // Before open (or after close) nothing is open for writing, so nothing
  // is read-only: false, without touching the missing environment.
  bool BlockchainLMDB::is_read_only() const
  {
    if (!m_open || !m_env)
      return false;
    unsigned int flags = 0;
    if (const int res = ::mdb_env_get_flags(m_env, &flags))
      throw0(DB_ERROR(lmdb_error("Error getting database environment info: ", res)));
    return flags & MDB_RDONLY;
  }

  void BlockchainLMDB::reset()
  {
    MTRACE("BlockchainLMDB::reset");
    check_open();
    write_entry entry(*this);
    mdb_txn_safe txn;
    if (const int res = lmdb_detail::txn_begin_retry(m_env, nullptr, 0, &txn.m_txn, thread_record()))
    {
      txn.m_txn = nullptr;
      throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", res)));
    }
    struct table
    {
      MDB_dbi dbi;
      const char* message;
    };
    // "txs", the pool and the alternative blocks survive a reset.
    const table tables[] = {
      {m_blocks, "Failed to drop m_blocks: "},
      {m_block_info, "Failed to drop m_block_info: "},
      {m_block_heights, "Failed to drop m_block_heights: "},
      {m_txs_pruned, "Failed to drop m_txs_pruned: "},
      {m_txs_prunable, "Failed to drop m_txs_prunable: "},
      {m_txs_prunable_hash, "Failed to drop m_txs_prunable_hash: "},
      {m_txs_prunable_tip, "Failed to drop m_txs_prunable_tip: "},
      {m_tx_indices, "Failed to drop m_tx_indices: "},
      {m_tx_outputs, "Failed to drop m_tx_outputs: "},
      {m_output_txs, "Failed to drop m_output_txs: "},
      {m_output_amounts, "Failed to drop m_output_amounts: "},
      {m_spent_keys, "Failed to drop m_spent_keys: "},
      {m_hf_starting_heights, nullptr},  // deleted by open: the result is no failure
      {m_hf_versions, "Failed to drop m_hf_versions: "},
      {m_properties, "Failed to drop m_properties: "},
    };
    for (const table& t : tables)
    {
      const int res = lmdb_calls::drop(txn, t.dbi, 0);
      if (res && t.message)
        throw0(DB_ERROR(lmdb_error(t.message, res)));
    }
    std::uint32_t version = 5;
    char version_key[] = "version";
    MDB_val k{sizeof(version_key), version_key};
    MDB_val v{sizeof(version), &version};
    if (const int res = lmdb_calls::put(txn, m_properties, &k, &v, 0))
      throw0(DB_ERROR(lmdb_error("Failed to write version to database: ", res)));
    txn.commit();
    m_cum_size = 0;
    m_cum_count = 0;
  }

  std::vector<std::string> BlockchainLMDB::get_filenames() const
  {
    MTRACE("BlockchainLMDB::get_filenames");
    const boost::filesystem::path folder(m_folder);
    return {(folder / db_names::data_file).string(), (folder / db_names::lock_file).string()};
  }

  bool BlockchainLMDB::remove_data_file(const std::string& folder) const
  {
    const std::string filename = folder + "/" + db_names::data_file;
    try
    {
      boost::filesystem::remove(filename);
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to remove " << filename << ": " << e.what());
      return false;
    }
    return true;
  }

  std::string BlockchainLMDB::get_db_name() const
  {
    MTRACE("BlockchainLMDB::get_db_name");
    return "lmdb";
  }

  // The interface's lock pair has nothing to lock in LMDB.
  bool BlockchainLMDB::lock()
  {
    MTRACE("BlockchainLMDB::lock");
    check_open();
    return false;
  }

  void BlockchainLMDB::unlock()
  {
    MTRACE("BlockchainLMDB::unlock");
    check_open();
  }
}
