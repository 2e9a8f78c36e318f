// The conversion to schema version 2: every whole transaction blob of "txs"
// (keyed by transaction id) is split into its pruned part (prefix and, for a
// RingCT transaction with inputs, the RingCT base) in "txs_pruned" and the
// rest in "txs_prunable", with the prunable hash of every transaction past
// version 1. Each record leaves "txs" in the transaction that stores its
// parts, so "txs_pruned" counts the records moved.
#include <cstring>
#include <string>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Walks the transaction ids upward from the number already moved, cuts each blob where its pruned
// form ends and stores the two pieces under the same id. The cut is found by parsing the blob and
// serializing the pruned part again, then checked against the original bytes before anything is
// written. Batches share one run_txn, and the version follows in a transaction of its own.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace
  {
    // The pruned form of a transaction, as the whole blob starts with it.
    std::string pruned_part(const transaction& tx)
    {
      std::string pruned;
      const bool ok = serialization::write_to_blob(pruned, [&](serialization::binary_archive<true>& ar) {
        if (!serialization::write_transaction_prefix(ar, tx))
          return false;
        // A version 1 transaction, or one without inputs, keeps just its prefix here; whatever
        // follows the prefix in the blob counts as prunable.
        if (tx.version != 1 && !tx.vin.empty())
          return serialization::write_rctSigBase(tx.rct_signatures, ar, tx.vin.size(), tx.vout.size());
        return true;
      });
      if (!ok)
        throw0(DB_ERROR("Failed to serialize pruned tx"));
      return pruned;
    }
  }

  void BlockchainLMDB::migrate_1_2()
  {
    using namespace lmdb_migrate;
    start_lines("migrate_1_2", "Migrating blockchain from DB version 1 to 2 - this may take a while:",
                "updating txs_pruned and txs_prunable tables...");
    run_txn txn(m_env);
    txn.begin();
    const std::uint64_t whole = entries(txn, m_txs, "Failed to query m_txs: ");
    const std::uint64_t moved = entries(txn, m_txs_pruned, "Failed to query m_txs_pruned: ");
    const std::uint64_t moved_rest = entries(txn, m_txs_prunable, "Failed to query m_txs_prunable: ");
    // Both parts are stored in the same transaction for each record, so the counts must agree. The
    // hash table is left out because version 1 transactions have no record there.
    if (moved != moved_rest)
      throw0(DB_ERROR("Mismatched sizes for txs_pruned and txs_prunable"));

    // Covers an empty chain as well as a run that stopped after the last move and before the
    // version write.
    if (whole == 0)
    {
      txn.commit();
      MINFO("txs already migrated");
    }
    else
    {
      MINFO("updating txs tables:");
      MDB_cursor *c_pruned = nullptr, *c_prunable = nullptr, *c_hash = nullptr, *c_txs = nullptr;
      std::uint64_t i = 0;
      for (;;)
      {
        if (i % batch_records == 0)
        {
          if (i != 0)
          {
            // The total is rebuilt from both sides: 1000 moved and 4000 still in "txs" show as
            // 1000 of 5000.
            show_progress(i, i + entries(txn, m_txs, "Failed to query m_txs: "));
            txn.next();
          }
          c_pruned = open_cursor(txn, m_txs_pruned, "txs_pruned");
          c_prunable = open_cursor(txn, m_txs_prunable, "txs_prunable");
          c_hash = open_cursor(txn, m_txs_prunable_hash, "txs_prunable_hash");
          c_txs = open_cursor(txn, m_txs, "txs");
          // Ids are moved in ascending order from 0, so the count of moved records is also the
          // next id: after 3000 records, id 3000.
          if (i == 0)
            i = moved;
        }
        std::uint64_t id = i;
        MDB_val k = lmdb_detail::u64_val(id), v;
        const int res = lmdb_calls::cursor_get(c_txs, &k, &v, MDB_SET);
        // The first id without a record ends the walk, so the ids must run without gaps.
        if (res == MDB_NOTFOUND)
          break;
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to get a record from txs: ", res)));
        const std::string blob(static_cast<const char*>(v.mv_data), v.mv_size);
        transaction tx;
        if (!parse_and_validate_tx_from_blob(blob, tx))
          throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
        const std::string pruned = pruned_part(tx);
        // This check must precede the two uses of the size below: a longer pruned part would make
        // memcmp read past the blob and the remaining length wrap around.
        if (pruned.size() > blob.size())
          throw0(DB_ERROR("Pruned tx is larger than raw tx"));
        if (std::memcmp(pruned.data(), blob.data(), pruned.size()) != 0)
          throw0(DB_ERROR("Pruned tx is not a prefix of the raw tx"));

        k = lmdb_detail::u64_val(id);
        MDB_val pv{pruned.size(), const_cast<char*>(pruned.data())};
        if (const int r = lmdb_calls::cursor_put(c_pruned, &k, &pv, 0))
          throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_pruned: ", r)));
        k = lmdb_detail::u64_val(id);
        // A 2000-byte blob with a pruned part of 400 bytes leaves 1600. An empty rest still gets
        // its record, which keeps the two counts equal.
        MDB_val rv{blob.size() - pruned.size(), const_cast<char*>(blob.data() + pruned.size())};
        if (const int r = lmdb_calls::cursor_put(c_prunable, &k, &rv, 0))
          throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_prunable: ", r)));
        if (tx.version > 1)
        {
          const crypto::hash prunable_hash = get_transaction_prunable_hash(tx);
          k = lmdb_detail::u64_val(id);
          MDB_val hv = lmdb_detail::record_val(prunable_hash);
          if (const int r = lmdb_calls::cursor_put(c_hash, &k, &hv, 0))
            throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_prunable_hash: ", r)));
        }
        // The cursor still stands on the record found by MDB_SET, as the writes in between went to
        // other tables.
        if (const int r = lmdb_calls::cursor_del(c_txs, 0))
          throw0(DB_ERROR(lmdb_error("Failed to delete a record from txs: ", r)));
        ++i;
        probe("record");
      }
      txn.commit();
    }

    // A stop before this commit costs nothing: the next run finds "txs" empty and just writes the
    // version.
    txn.begin();
    put_version(txn, m_properties, 2);
    probe("version");
    txn.commit();
  }
}
