// A block's own records ("blocks", "block_info", "block_heights"), and the
// whole-block addition and pop around the base's bookkeeping: the map is
// checked for growth every 1024 blocks outside a batch, before the block's
// write transaction opens (the caller asks; no map can grow under an open
// write transaction), and a pop runs in a block write transaction of its
// own that a failure aborts.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>
#include <thread>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "hex.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  // Writes the three records of the block that becomes height(). "blocks" is keyed by height,
  // while "block_info" and "block_heights" keep all their records as duplicates under one zero
  // key, so a lookup there passes the start of a record as the data and LMDB finds the match. Both
  // checks come before the first put, so a duplicate or a misplaced block is refused with nothing
  // written by this method. It opens no transaction of its own.
  void BlockchainLMDB::add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                                 const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                                 std::uint64_t num_rct_outs, const crypto::hash& blk_hash)
  {
    MTRACE("BlockchainLMDB::add_block");
    check_open();
    const std::uint64_t h = height();
    MDB_cursor* cur_block_heights = write_cursor(cursor_slot::block_heights, m_block_heights);

    block_height_t bh{};
    bh.hash = blk_hash;
    bh.height = h;
    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::record_val(bh);
    // The match goes by hash alone: a block stored at another height counts as a duplicate too. A
    // hit points v into the map, which is why v is built again before the later puts.
    if (lmdb_calls::cursor_get(cur_block_heights, &kz, &v, MDB_GET_BOTH) == 0)
      throw1(BLOCK_EXISTS("Attempting to add block that's already in the db"));

    // The first block has no parent to look up, and h - 1 would wrap.
    if (h > 0)
    {
      kz = lmdb_detail::zero_key_val();
      // The probe holds just the parent's hash; on a hit LMDB points it at the whole stored
      // record, from which the height is then copied.
      MDB_val parent = lmdb_detail::record_val(blk.prev_id);
      const int res = lmdb_calls::cursor_get(cur_block_heights, &kz, &parent, MDB_GET_BOTH);
      if (res)
      {
        MTRACE("m_height: " << h);
        MTRACE("parent_key: <" << quex::hex_of(blk.prev_id) << ">");
        throw0(DB_ERROR(lmdb_error("Failed to get top block hash to check for new block's parent: ", res)));
      }
      block_height_t prev;
      std::memcpy(&prev, parent.mv_data, sizeof(prev));
      // A known parent is not enough, it must be the top block. With height() at 100, a prev_id
      // stored at height 99 passes and one stored at 97 is refused.
      if (prev.height != h - 1)
        throw0(BLOCK_PARENT_DNE("Top block is not new block's parent"));
    }

    MDB_cursor* cur_blocks = write_cursor(cursor_slot::blocks, m_blocks);
    MDB_cursor* cur_block_info = write_cursor(cursor_slot::block_info, m_block_info);

    block_info_t bi{};
    bi.height = h;
    bi.timestamp = blk.timestamp;
    bi.already_generated_coins = coins_generated;
    bi.weight = block_weight;
    // The total is split over two 64-bit fields: the cast keeps the low half, the shift gives the
    // high one. A total of 2^64 + 5 is stored as low 5 and high 1.
    bi.cumulative_difficulty_low = static_cast<std::uint64_t>(cumulative_difficulty);
    bi.cumulative_difficulty_high = static_cast<std::uint64_t>(cumulative_difficulty >> 64);
    bi.hash = blk_hash;
    bi.cumulative_rct_outputs = num_rct_outs;
    bi.long_term_weight = long_term_block_weight;
    // From version 4 on the field is a running total, so the previous block's record must exist:
    // 1000 there and 12 outputs here store 1012. Below version 4 it holds the passed count alone.
    if (blk.major_version >= 4)
    {
      std::uint64_t prev_height = h - 1;
      kz = lmdb_detail::zero_key_val();
      // A height alone finds the record, as block_info_t is matched by its height; pv then points
      // at the full record.
      MDB_val pv = lmdb_detail::u64_val(prev_height);
      const int res = lmdb_calls::cursor_get(cur_block_info, &kz, &pv, MDB_GET_BOTH);
      if (res)
        throw1(BLOCK_DNE(lmdb_error("Failed to get block info: ", res)));
      block_info_t prev;
      std::memcpy(&prev, pv.mv_data, sizeof(prev));
      bi.cumulative_rct_outputs += prev.cumulative_rct_outputs;
    }

    const blobdata blob = block_to_blob(blk);
    std::uint64_t key = h;
    MDB_val k = lmdb_detail::u64_val(key);
    // MDB_val has no const form; the put only reads these bytes. The blob must stay alive until
    // the call returns.
    v = MDB_val{blob.size(), const_cast<char*>(blob.data())};
    // MDB_APPEND skips the search for a place and is refused with MDB_KEYEXIST unless the key
    // sorts after every stored one, so heights can only be added in rising order.
    int res = lmdb_calls::cursor_put(cur_blocks, &k, &v, MDB_APPEND);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add block blob to db transaction: ", res)));

    kz = lmdb_detail::zero_key_val();
    v = lmdb_detail::record_val(bi);
    // The same append rule, applied to the duplicates under the zero key.
    res = lmdb_calls::cursor_put(cur_block_info, &kz, &v, MDB_APPENDDUP);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add block info to db transaction: ", res)));

    kz = lmdb_detail::zero_key_val();
    v = lmdb_detail::record_val(bh);
    // No append flag here: hashes come in no order, so LMDB has to search for the place.
    res = lmdb_calls::cursor_put(cur_block_heights, &kz, &v, 0);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to add block height by hash to db transaction: ", res)));

    // Reached only when all three puts succeeded, so a throw above leaves both totals as they
    // were.
    m_cum_size += block_weight;
    m_cum_count++;
  }

  // Deletes the three records of the top block, the one at height() - 1, inside the caller's write
  // transaction. The info record is read first because it holds the hash that leads to the
  // "block_heights" record, and it is deleted last through the cursor that found it.
  void BlockchainLMDB::remove_block()
  {
    MTRACE("BlockchainLMDB::remove_block");
    check_open();
    const std::uint64_t h = height();
    if (h == 0)
      throw0(BLOCK_DNE("Attempting to remove block from an empty blockchain"));
    MDB_cursor* cur_block_info = write_cursor(cursor_slot::block_info, m_block_info);
    MDB_cursor* cur_block_heights = write_cursor(cursor_slot::block_heights, m_block_heights);
    MDB_cursor* cur_blocks = write_cursor(cursor_slot::blocks, m_blocks);

    std::uint64_t top = h - 1;
    MDB_val kz = lmdb_detail::zero_key_val();
    MDB_val v = lmdb_detail::u64_val(top);
    int res = lmdb_calls::cursor_get(cur_block_info, &kz, &v, MDB_GET_BOTH);
    if (res)
      throw1(BLOCK_DNE(lmdb_error("Attempting to remove block that's not in the db: ", res)));

    // Copied out before any deletion: the record's bytes live in the map.
    block_height_t bh{};
    std::memcpy(&bh.hash, static_cast<const char*>(v.mv_data) + offsetof(block_info_t, hash), sizeof(bh.hash));
    kz = lmdb_detail::zero_key_val();
    // The height in bh stays 0, which does no harm as the lookup compares the hash only.
    MDB_val hv = lmdb_detail::record_val(bh);
    res = lmdb_calls::cursor_get(cur_block_heights, &kz, &hv, MDB_GET_BOTH);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to locate block height by hash for removal: ", res)));
    // Flag 0 deletes just the duplicate the cursor stands on. MDB_NODUPDATA would delete every
    // record under the zero key, that is, the whole table's content.
    res = lmdb_calls::cursor_del(cur_block_heights, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to add removal of block height by hash to db transaction: ", res)));

    // Positioned here rather than trusted from the caller's last read, so
    // the top block's record is the one deleted whatever ran before.
    MDB_val k = lmdb_detail::u64_val(top), bv;
    res = lmdb_calls::cursor_get(cur_blocks, &k, &bv, MDB_SET);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to add removal of block to db transaction: ", res)));
    res = lmdb_calls::cursor_del(cur_blocks, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to add removal of block to db transaction: ", res)));

    // This cursor still stands on the record found at the start; moving it in between would delete
    // another block's info.
    res = lmdb_calls::cursor_del(cur_block_info, 0);
    if (res)
      throw1(DB_ERROR(lmdb_error("Failed to add removal of block info to db transaction: ", res)));
  }

  std::uint64_t BlockchainLMDB::add_block(const block_and_blob& blk, std::size_t block_weight,
                                          std::uint64_t long_term_block_weight,
                                          const difficulty_type& cumulative_difficulty,
                                          const std::uint64_t& coins_generated, const std::vector<tx_and_blob>& txs)
  {
    MTRACE("BlockchainLMDB::add_block");
    check_open();
    // Read before the base adds the block, so the result is the new chain height and not the
    // block's own: at height 100 the block is stored under 100 and 101 is returned.
    const std::uint64_t h = height();
    BlockchainDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, txs);
    return h + 1;
  }

  void BlockchainLMDB::check_map_before_block_write()
  {
    MTRACE("BlockchainLMDB::check_map_before_block_write");
    check_open();
    // A batch grows the map when it starts, and under any open write
    // transaction (a batch's included) the map cannot be resized. The
    // check costs a statistics read, so it runs once every 1024 blocks.
    if (m_write_owner.load(std::memory_order_acquire) != std::thread::id())
      return;
    // Heights 0, 1024, 2048 and so on pass. An empty chain is therefore checked before its first
    // block.
    if (height() % 1024 != 0)
      return;
    // Counts the checks made, whether or not the map then grows.
    ++m_resize_checks;
    if (need_resize())
    {
      MCWARNING(db_names::lmdb_log_category, "LMDB memory map needs to be resized, doing that now.");
      do_resize();
    }
  }

  void BlockchainLMDB::pop_block(block& blk, std::vector<transaction>& txs)
  {
    MTRACE("BlockchainLMDB::pop_block");
    check_open();
    block_write_guard wtxn(*this);
    BlockchainDB::pop_block(blk, txs);
    // Reached only when the base's pop returned. The commit itself can still fail, so filled blk
    // and txs alone do not prove that the block is gone.
    wtxn.commit();
  }
}
