// Runs of consecutive blocks with their transactions' blobs, as handed to a
// peer that is catching up. Transactions are stored in block order with
// consecutive ids, so one cursor per table steps through the whole run
// without looking anything up by hash. Each block is checked against the id
// stored for its height before it is handed out: a damaged record is a
// database error naming the height, never a block the peer cannot use. Each
// transaction record must be stored under the id the walk expects: on a
// pruned database the prunable parts of pruned blocks are gone, and whole
// transactions cannot be served there (a block whose coinbase alone lost
// its part still can: a coinbase is never served).
#include "blockchain_db/lmdb/db_lmdb.h"

#include <algorithm>
#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;

  namespace lmdb_sync_blocks_detail
  {
    const char* const tx_data_error = "Error attempting to retrieve transaction data from the db: ";

    // Puts `cur` on the record of transaction `id` in "txs_pruned" or
    // "txs_prunable": found by the id (`seek`), or the record after the
    // cursor's place, which must be the id's. False when the table holds no
    // record under the id there (the next record belongs to a later
    // transaction, or there is none): stepping on would pair the block's
    // transaction with another one's record.
    bool tx_part_at(MDB_cursor* cur, std::uint64_t id, bool seek, MDB_val& v)
    {
      std::uint64_t key = id;
      MDB_val k{sizeof(key), &key};
      const int res = lmdb_calls::cursor_get(cur, &k, &v, seek ? MDB_SET : MDB_NEXT);
      if (res == MDB_NOTFOUND)
        return false;
      if (res)
        throw0(DB_ERROR(lmdb_error(tx_data_error, res)));
      return k.mv_size == sizeof(id) && std::memcmp(k.mv_data, &id, sizeof(id)) == 0;
    }
  }
  using namespace lmdb_sync_blocks_detail;

  bool BlockchainLMDB::get_blocks_from(
      std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count, std::size_t max_tx_count,
      std::size_t max_size, std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
      bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const
  {
    MTRACE("BlockchainLMDB::get_blocks_from");
    check_open();
    table_read scope(*this);
    MDB_cursor* blocks_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::blocks, m_blocks);
    MDB_cursor* info_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    MDB_cursor* index_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::tx_indices, m_tx_indices);
    MDB_cursor* pruned_cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_pruned, m_txs_pruned);
    MDB_cursor* prunable_cur =
        pruned ? nullptr : read_cursor(scope.txn(), scope.cursors(), cursor_slot::txs_prunable, m_txs_prunable);

    blocks.reserve(std::min<std::size_t>(max_block_count, 10000));
    const std::uint64_t chain_height = height();
    std::size_t size = 0;
    std::size_t num_txes = 0;
    if (start_height >= chain_height)
      return true;

    std::uint64_t tx_id = 0;
    // Whether the prunable cursor stands on the record of transaction
    // tx_id - 1, so that the next one is the record after it.
    bool prunable_in_step = false;
    for (std::uint64_t h = start_height; h < chain_height; ++h)
    {
      if (blocks.size() >= max_block_count || (size >= max_size && blocks.size() >= min_block_count))
        break;
      const bool first = h == start_height;
      std::uint64_t key = start_height;
      MDB_val k{sizeof(key), &key}, v;
      int res = lmdb_calls::cursor_get(blocks_cur, &k, &v, first ? MDB_SET : MDB_NEXT);
      if (res == MDB_NOTFOUND)
        throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(h) + " failed -- block not in db"));
      if (res)
        throw0(DB_ERROR(lmdb_error("Error attempting to retrieve a block from the db", res)));
      if (k.mv_size != sizeof(key) || std::memcmp(k.mv_data, &h, sizeof(h)))
        throw0(DB_ERROR(lmdb_detail::damage_text(m_folder, h, "the next block record is not stored under it")));

      // Checked before it joins the answer.
      block b;
      if (!parse_and_validate_block_from_blob(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size), b))
        throw0(DB_ERROR("Invalid block: " + lmdb_detail::damage_text(m_folder, h, "its block record does not parse")));
      lmdb_detail::check_block_id(m_folder, h, b, lmdb_detail::stored_block_id(info_cur, m_folder, h, !first));
      blocks.resize(blocks.size() + 1);
      auto& entry = blocks.back();
      entry.first.first.assign(static_cast<const char*>(v.mv_data), v.mv_size);
      entry.first.second = get_miner_tx_hash ? get_transaction_hash(b.miner_tx) : crypto::hash{};

      if (first)
      {
        const crypto::hash coinbase = get_transaction_hash(b.miner_tx);
        MDB_val ik = lmdb_detail::zero_key_val();
        MDB_val iv{sizeof(coinbase), const_cast<crypto::hash*>(&coinbase)};
        res = lmdb_calls::cursor_get(index_cur, &ik, &iv, MDB_GET_BOTH);
        if (res)
          throw0(DB_ERROR(lmdb_error("Error attempting to retrieve block coinbase transaction from the db: ", res)));
        if (iv.mv_size != sizeof(tx_index_t))
          throw0(DB_ERROR("Invalid transaction index record size in the db"));
        tx_index_t index;
        std::memcpy(&index, iv.mv_data, sizeof(index));
        tx_id = index.data.tx_id;
      }
      // Both parts of transaction `tx_id`, then on to the next id; the
      // coinbase (no `out`) only moves the cursors past its records.
      const auto read_tx = [&](blobdata* out) {
        const bool seek = first && out == nullptr;
        const std::string which = "transaction " + std::to_string(tx_id) + " of its block";
        MDB_val part;
        if (!tx_part_at(pruned_cur, tx_id, seek, part))
          throw0(DB_ERROR(tx_data_error + lmdb_detail::damage_text(m_folder, h, which + " has no pruned part")));
        if (out)
          out->assign(static_cast<const char*>(part.mv_data), part.mv_size);
        if (!pruned)
        {
          prunable_in_step = tx_part_at(prunable_cur, tx_id, !prunable_in_step, part);
          if (prunable_in_step)
          {
            if (out)
              out->append(static_cast<const char*>(part.mv_data), part.mv_size);
          }
          else if (get_blockchain_pruning_seed() == 0)
            throw0(DB_ERROR(tx_data_error + lmdb_detail::damage_text(m_folder, h, which + " has no prunable part")));
          // A pruned database keeps no prunable part of a coinbase outside
          // its stripe. It is never served: the next transaction's record
          // is then looked up by its id.
          else if (out)
            throw0(DB_ERROR(std::string(tx_data_error) + "the database is pruned at height " + std::to_string(h) + " (" + which +
                            " has no prunable part): only pruned blocks can be served from there"));
        }
        ++tx_id;
      };
      // Without skipping, the cursors start on the coinbase's records and
      // step over them as well, so the list holds the block's other
      // transactions in both modes.
      read_tx(nullptr);

      size += entry.first.first.size();
      entry.second.reserve(b.tx_hashes.size());
      for (const crypto::hash& th : b.tx_hashes)
      {
        blobdata bd;
        read_tx(&bd);
        size += bd.size();
        entry.second.emplace_back(th, std::move(bd));
      }
      num_txes += b.tx_hashes.size() + (skip_coinbase ? 0 : 1);
      if (blocks.size() >= min_block_count && num_txes >= max_tx_count)
        break;
    }
    return true;
  }
}
