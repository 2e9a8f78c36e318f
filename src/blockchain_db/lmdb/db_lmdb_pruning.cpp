// Pruning the chain to one stripe: transactions of blocks outside the seed's
// stripe and below the recent tip lose their prunable part. One routine
// prunes (mode 0), follows the tip as blocks leave it (mode 1) and checks a
// pruned database without changing it (mode 2). It runs in top-level write
// transactions of its own, committed every few thousand deletions, so a run
// that stops half-way keeps what it committed and a later run goes on from
// there.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "common/pruning.h"
#include "quillstone_basic/tx_hashing.h"
#include "string_tools.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace
  {
    enum prune_mode : int
    {
      prune_mode_prune = 0,
      prune_mode_update = 1,
      prune_mode_check = 2
    };

    constexpr std::uint64_t prune_checkpoint = 4096;
    // Index records read and sorted at a time: 4 MiB of ids and heights.
    constexpr std::size_t prune_chunk = std::size_t(1) << 18;

    struct indexed_tx
    {
      std::uint64_t id;
      std::uint64_t height;
    };

    // Puts a chunk in id order: by placing each record at its id when the
    // ids are dense (a whole short chain, or the tip), by sorting otherwise.
    void order_by_id(std::vector<indexed_tx>& chunk, std::vector<std::uint64_t>& slots)
    {
      if (chunk.empty())
        return;
      const auto [lo, hi] = std::minmax_element(chunk.begin(), chunk.end(),
                                                [](const indexed_tx& a, const indexed_tx& b) { return a.id < b.id; });
      const std::uint64_t first = lo->id, span = hi->id - lo->id + 1;
      if (span <= 4 * chunk.size())
      {
        slots.assign(span, 0);  // height + 1 of the record with that id
        bool placed = true;
        for (const indexed_tx& t : chunk)
        {
          std::uint64_t& slot = slots[t.id - first];
          placed = placed && slot == 0;
          slot = t.height + 1;
        }
        if (placed)
        {
          std::size_t n = 0;
          for (std::uint64_t i = 0; i < span; ++i)
            if (slots[i])
              chunk[n++] = indexed_tx{first + i, slots[i] - 1};
          return;
        }
      }
      std::sort(chunk.begin(), chunk.end(), [](const indexed_tx& a, const indexed_tx& b) { return a.id < b.id; });
    }

    std::uint64_t table_pages(const MDB_stat& st) { return st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages; }

    bool pruned_tx_is_v1(MDB_cursor* cur_txs_pruned, MDB_val* key)
    {
      MDB_val v;
      const int res = lmdb_calls::cursor_get(cur_txs_pruned, key, &v, MDB_SET);
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to find transaction pruned data: ", res)));
      if (v.mv_size == 0)
        throw0(DB_ERROR("Invalid transaction pruned data"));
      return is_v1_tx(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size));
    }

    // The three cursors a run works with, opened again in each transaction.
    struct prune_cursors
    {
      MDB_cursor* txs_pruned = nullptr;
      MDB_cursor* txs_prunable = nullptr;
      MDB_cursor* txs_prunable_tip = nullptr;
    };

    void open_prune_cursor(MDB_txn* txn, MDB_dbi dbi, MDB_cursor** c, const char* table)
    {
      if (const int res = ::mdb_cursor_open(txn, dbi, c))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to open a cursor for ") + table + ": ", res)));
    }

    void begin_prune_txn(MDB_env* env, mdb_txn_safe& txn, mdb_threadinfo* own_read)
    {
      if (const int res = lmdb_detail::txn_begin_retry(env, nullptr, 0, &txn.m_txn, own_read))
      {
        txn.m_txn = nullptr;
        throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", res)));
      }
    }

    std::string at_height(std::uint64_t h, std::uint64_t H) { return std::to_string(h) + "/" + std::to_string(H); }
  }

  bool BlockchainLMDB::prune_blockchain(std::uint32_t pruning_seed) { return prune_worker(prune_mode_prune, pruning_seed); }

  bool BlockchainLMDB::update_pruning() { return prune_worker(prune_mode_update, 0); }

  bool BlockchainLMDB::check_pruning() { return prune_worker(prune_mode_check, 0); }

  bool BlockchainLMDB::prune_worker(int mode, std::uint32_t pruning_seed)
  {
    MTRACE("BlockchainLMDB::prune_worker");
    const std::uint32_t log_stripes = tools::get_pruning_log_stripes(pruning_seed);
    if (log_stripes && log_stripes != tools::PRUNING_LOG_STRIPES)
      throw0(DB_ERROR("Pruning seed not in range"));
    std::uint32_t stripe = tools::get_pruning_stripe(pruning_seed);
    if (stripe > (1u << tools::PRUNING_LOG_STRIPES))
      throw0(DB_ERROR("Pruning seed not in range"));
    check_open();
    // The run's own top-level begin would wait for LMDB's writer lock, held
    // by this very thread: refuse before anything is written.
    if (m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id())
      throw0(DB_ERROR("pruning inside a write transaction"));

    const auto start = std::chrono::steady_clock::now();
    write_entry entry(*this);
    mdb_txn_safe txn;
    begin_prune_txn(m_env, txn, thread_record());

    MDB_stat st;
    int res = lmdb_calls::stat(txn, m_txs_prunable, &st);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to query m_txs_prunable: ", res)));
    const std::uint64_t pages_before = table_pages(st);

    static const char seed_key_text[] = "pruning_seed";
    MDB_val seed_key{sizeof(seed_key_text), const_cast<char*>(seed_key_text)}, seed_val;
    bool use_tip = false;
    res = lmdb_calls::get(txn, m_properties, &seed_key, &seed_val);
    if (res == MDB_NOTFOUND)
    {
      if (mode != prune_mode_prune)
      {
        txn.abort();
        MDEBUG("Pruning not enabled, nothing to do");
        return true;
      }
      if (stripe == 0)
        stripe = tools::get_random_stripe();
      pruning_seed = tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
      std::uint32_t stored = pruning_seed;
      MDB_val v{sizeof(stored), &stored};
      if (lmdb_calls::put(txn, m_properties, &seed_key, &v, 0))
        throw0(DB_ERROR("Failed to save pruning seed"));
    }
    else if (res == 0)
    {
      if (seed_val.mv_size != sizeof(std::uint32_t))
        throw0(DB_ERROR("Failed to retrieve or create pruning seed: unexpected value size"));
      std::uint32_t stored;
      std::memcpy(&stored, seed_val.mv_data, sizeof(stored));
      const std::uint32_t stored_stripe = tools::get_pruning_stripe(stored);
      if (stripe == 0)
        stripe = stored_stripe;
      if (stored_stripe != stripe)
        throw0(DB_ERROR("Blockchain already pruned with different seed"));
      if (tools::get_pruning_log_stripes(stored) != tools::PRUNING_LOG_STRIPES)
        throw0(DB_ERROR("Blockchain already pruned with different base"));
      pruning_seed = tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
      use_tip = mode == prune_mode_update;
    }
    else
      throw0(DB_ERROR(lmdb_error("Failed to retrieve or create pruning seed: ", res)));

    if (mode == prune_mode_check)
      MINFO("Checking blockchain pruning...");
    else
      MINFO("Pruning blockchain...");

    prune_cursors cur;
    const auto open_cursors = [&] {
      open_prune_cursor(txn, m_txs_pruned, &cur.txs_pruned, "txs_pruned");
      open_prune_cursor(txn, m_txs_prunable, &cur.txs_prunable, "txs_prunable");
      open_prune_cursor(txn, m_txs_prunable_tip, &cur.txs_prunable_tip, "txs_prunable_tip");
    };
    // Cursors of a write transaction end with it: after a commit only the
    // handles are forgotten.
    const auto checkpoint = [&] {
      MDEBUG("Committing txn at checkpoint...");
      txn.commit();
      cur = prune_cursors{};
      begin_prune_txn(m_env, txn, thread_record());
      open_cursors();
    };
    open_cursors();

    const std::uint64_t H = height();
    const std::string seed_text = ", seed " + quex::string_tools::to_string_hex(pruning_seed);
    std::uint64_t n_total_records = 0, n_prunable_records = 0, n_pruned_records = 0, n_bytes = 0, n_checkpoint = 0;

    if (use_tip)
    {
      MDB_cursor_op op = MDB_FIRST;
      for (;;)
      {
        MDB_val k, v;
        res = lmdb_calls::cursor_get(cur.txs_prunable_tip, &k, &v, op);
        op = MDB_NEXT;
        if (res == MDB_NOTFOUND)
          break;
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
        std::uint64_t h;
        std::memcpy(&h, v.mv_data, sizeof(h));
        if (h + tools::PRUNING_TIP_BLOCKS >= H)
          continue;
        if (!tools::has_unpruned_block(h, H, pruning_seed) && !pruned_tx_is_v1(cur.txs_pruned, &k))
        {
          ++n_prunable_records;
          MDB_val pk = k, pv;
          res = lmdb_calls::cursor_get(cur.txs_prunable, &pk, &pv, MDB_SET);
          if (res == MDB_NOTFOUND)
            MDEBUG("Already pruned at height " << at_height(h, H));
          else if (res)
            throw0(DB_ERROR(lmdb_error("Failed to find transaction prunable data: ", res)));
          else
          {
            MDEBUG("Pruning at height " << at_height(h, H));
            ++n_pruned_records;
            ++n_checkpoint;
            n_bytes += pk.mv_size + pv.mv_size;
            res = lmdb_calls::cursor_del(cur.txs_prunable, 0);
            if (res)
              throw0(DB_ERROR(lmdb_error("Failed to delete transaction prunable data: ", res)));
          }
        }
        res = lmdb_calls::cursor_del(cur.txs_prunable_tip, 0);
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to delete transaction tip data: ", res)));
        ++n_total_records;
        if (n_checkpoint >= prune_checkpoint)
        {
          checkpoint();
          n_checkpoint = 0;
        }
      }
    }
    else
    {
      // The index is keyed by hash: its walk meets transactions in no
      // useful order. It is read a chunk at a time and each chunk is
      // handled in id order, so that the cursors on the tables keyed by id
      // step forward through neighbouring pages instead of searching each
      // record from the root. What is done to each transaction, and when
      // the work is committed, stays as in the index order.
      std::vector<indexed_tx> chunk;
      std::vector<std::uint64_t> slots;
      chunk.reserve(prune_chunk);
      MDB_cursor* cur_tx_indices = nullptr;
      open_prune_cursor(txn, m_tx_indices, &cur_tx_indices, "tx_indices");
      tx_index_t last;  // the last index record read: the walk's place
      MDB_cursor_op op = MDB_FIRST;
      bool walked = false;
      while (!walked)
      {
        chunk.clear();
        while (chunk.size() < prune_chunk)
        {
          MDB_val k, v;
          res = lmdb_calls::cursor_get(cur_tx_indices, &k, &v, op);
          op = MDB_NEXT;
          if (res == MDB_NOTFOUND)
          {
            walked = true;
            break;
          }
          if (res)
            throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
          std::memcpy(&last, v.mv_data, sizeof(last));
          const std::uint64_t h = last.data.block_height;
          // Pruning has nothing to do for a kept block below the tip.
          if (mode == prune_mode_prune && h + tools::PRUNING_TIP_BLOCKS < H && tools::has_unpruned_block(h, H, pruning_seed))
            ++n_total_records;
          else
            chunk.push_back(indexed_tx{last.data.tx_id, h});
        }
        order_by_id(chunk, slots);

        for (const indexed_tx& t : chunk)
        {
          const std::uint64_t h = t.height;
          std::uint64_t id = t.id;
          MDB_val kp = lmdb_detail::u64_val(id);
          if (h + tools::PRUNING_TIP_BLOCKS >= H)
          {
            MDB_val hv{sizeof(h), const_cast<std::uint64_t*>(&h)};
            if (mode == prune_mode_check)
            {
              MDB_val tk = kp, tv;
              res = lmdb_calls::cursor_get(cur.txs_prunable_tip, &tk, &tv, MDB_SET);
              if (res == MDB_NOTFOUND)
                MERROR("Transaction not found in prunable tip table for height " << at_height(h, H) << seed_text);
              else if (res)
                throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
            }
            else
            {
              MDB_val tk = kp;
              res = lmdb_calls::cursor_put(cur.txs_prunable_tip, &tk, &hv, 0);
              if (res && res != MDB_NOTFOUND)
                throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
            }
          }
          if (!tools::has_unpruned_block(h, H, pruning_seed) && !pruned_tx_is_v1(cur.txs_pruned, &kp))
          {
            MDB_val pk = kp, pv;
            res = lmdb_calls::cursor_get(cur.txs_prunable, &pk, &pv, MDB_SET);
            if (res && res != MDB_NOTFOUND)
              throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
            if (mode == prune_mode_check)
            {
              if (res == 0)
                MERROR("Prunable data found for pruned height " << at_height(h, H) << seed_text);
            }
            else
            {
              ++n_prunable_records;
              if (res == MDB_NOTFOUND)
                MDEBUG("Already pruned at height " << at_height(h, H));
              else
              {
                MDEBUG("Pruning at height " << at_height(h, H));
                ++n_pruned_records;
                n_bytes += pk.mv_size + pv.mv_size;
                res = lmdb_calls::cursor_del(cur.txs_prunable, 0);
                if (res)
                  throw0(DB_ERROR(lmdb_error("Failed to delete transaction prunable data: ", res)));
                ++n_checkpoint;
              }
            }
          }
          else if (mode == prune_mode_check)
          {
            MDB_val pk = kp, pv;
            res = lmdb_calls::cursor_get(cur.txs_prunable, &pk, &pv, MDB_SET);
            if (res == MDB_NOTFOUND)
              MERROR("Prunable data not found for unpruned height " << at_height(h, H) << seed_text);
            else if (res)
              throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
          }
          if (mode == prune_mode_prune && n_checkpoint >= prune_checkpoint)
          {
            checkpoint();
            // The index cursor ended with the committed transaction: put a
            // new one back on the last record read.
            open_prune_cursor(txn, m_tx_indices, &cur_tx_indices, "tx_indices");
            MDB_val zk = lmdb_detail::zero_key_val(), rv{sizeof(last), &last};
            res = lmdb_calls::cursor_get(cur_tx_indices, &zk, &rv, MDB_GET_BOTH);
            if (res)
              throw0(DB_ERROR(lmdb_error("Failed to restore cursor for tx_indices: ", res)));
            n_checkpoint = 0;
          }
          ++n_total_records;
        }
      }
      ::mdb_cursor_close(cur_tx_indices);
    }

    res = lmdb_calls::stat(txn, m_txs_prunable, &st);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to query m_txs_prunable: ", res)));
    const std::uint64_t pages_after = table_pages(st);
    const std::uint64_t page_size = st.ms_psize;
    ::mdb_cursor_close(cur.txs_pruned);
    ::mdb_cursor_close(cur.txs_prunable);
    ::mdb_cursor_close(cur.txs_prunable_tip);
    txn.commit();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::uint64_t freed_pages = pages_before - pages_after;
    MINFO((mode == prune_mode_check ? "Checked" : "Pruned")
          << " blockchain in " << elapsed.count() << " ms: " << (n_bytes / 1024.0f / 1024.0f) << " MB ("
          << (freed_pages * page_size / 1024.0f / 1024.0f) << " MB) pruned in " << n_pruned_records << " records ("
          << freed_pages << "/" << pages_before << " " << page_size << " byte pages), " << n_prunable_records << "/"
          << n_total_records << " pruned records");
    return true;
  }
}
