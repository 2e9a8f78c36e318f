// Pruning the chain to one stripe: transactions of blocks outside the seed's
// stripe and below the recent tip lose their prunable part. prune_worker
// checks the seed, begins the run, resolves the stored seed and writes the
// summary; between, one of three routines does the mode's work over the
// shared stripe helpers (prune_run): prune_chain prunes (prune_mode::prune),
// follow_tip follows the tip as blocks leave it (prune_mode::update) and
// check_chain checks a pruned database without changing it
// (prune_mode::check). A run works in top-level write transactions of its
// own, committed every few thousand deletions, so a run that stops half-way
// keeps what it committed and a later run goes on from there.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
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
          std::size_t filled = 0;
          for (std::uint64_t i = 0; i < span; ++i)
            if (slots[i])
              chunk[filled++] = indexed_tx{first + i, slots[i] - 1};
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

    // "height/chain height", as the run's log lines give a transaction's place.
    std::string at_height(std::uint64_t height, std::uint64_t chain_height)
    {
      return std::to_string(height) + "/" + std::to_string(chain_height);
    }

    // The seed a run works under: the stored one (whose stripe a given one
    // must repeat), or, when none is stored, a new one pruning stores (of
    // the given stripe, or a random one). None when an update or a check
    // finds the chain unpruned.
    std::optional<std::uint32_t> resolve_seed(MDB_txn* txn, MDB_dbi properties, prune_mode mode, std::uint32_t stripe)
    {
      static const char seed_key_text[] = "pruning_seed";
      MDB_val seed_key{sizeof(seed_key_text), const_cast<char*>(seed_key_text)}, seed_val;
      const int res = lmdb_calls::get(txn, properties, &seed_key, &seed_val);
      if (res == MDB_NOTFOUND)
      {
        if (mode != prune_mode::prune)
          return std::nullopt;
        if (stripe == 0)
          stripe = tools::get_random_stripe();
        std::uint32_t stored = tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
        MDB_val v{sizeof(stored), &stored};
        if (lmdb_calls::put(txn, properties, &seed_key, &v, 0))
          throw0(DB_ERROR("Failed to save pruning seed"));
        return stored;
      }
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to retrieve or create pruning seed: ", res)));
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
      return tools::make_pruning_seed(stripe, tools::PRUNING_LOG_STRIPES);
    }

    struct prune_tables
    {
      MDB_dbi tx_indices, txs_pruned, txs_prunable, txs_prunable_tip;
    };

    struct prune_counts
    {
      std::uint64_t examined = 0, prunable = 0, pruned = 0, bytes = 0;
      // Deletions since the last commit.
      std::uint64_t since_commit = 0;
    };

    // One run's write transaction and the cursors it works with. A
    // checkpoint commits the work so far and goes on in a new transaction:
    // the cursors of a write transaction end with it, so they are opened
    // again.
    class prune_run
    {
    public:
      prune_run(MDB_env* env, mdb_txn_safe& txn, mdb_threadinfo* own_read, const prune_tables& tables,
                std::uint32_t pruning_seed, std::uint64_t height)
          : seed(pruning_seed), chain_height(height), m_env(env), m_txn(txn), m_own_read(own_read), m_tables(tables)
      {
        open_cursors();
      }

      MDB_txn* txn() { return m_txn; }
      MDB_cursor* pruned() const { return m_pruned; }
      MDB_cursor* prunable() const { return m_prunable; }
      MDB_cursor* tip() const { return m_tip; }

      // Commits at every `prune_checkpoint` deletions; true when it did.
      bool checkpoint_due(prune_counts& counts)
      {
        if (counts.since_commit < prune_checkpoint)
          return false;
        MDEBUG("Committing txn at checkpoint...");
        m_txn.commit();
        m_pruned = m_prunable = m_tip = nullptr;
        begin_prune_txn(m_env, m_txn, m_own_read);
        open_cursors();
        counts.since_commit = 0;
        return true;
      }

      void close_cursors()
      {
        ::mdb_cursor_close(m_pruned);
        ::mdb_cursor_close(m_prunable);
        ::mdb_cursor_close(m_tip);
        m_pruned = m_prunable = m_tip = nullptr;
      }

      // Whether the transaction `key` of block `height` loses its prunable
      // part: its block is outside the seed's stripe and below the tip,
      // and it is not of version 1 (whose signatures are its prunable
      // part, always kept).
      bool loses_prunable(std::uint64_t height, MDB_val key)
      {
        return !tools::has_unpruned_block(height, chain_height, seed) && !pruned_tx_is_v1(m_pruned, &key);
      }

      // Deletes the prunable record of `key` (of block `height`) when it is
      // still stored; a transaction already pruned counts as prunable all
      // the same.
      void delete_prunable(std::uint64_t height, MDB_val key, prune_counts& counts, const char* lookup_error)
      {
        ++counts.prunable;
        MDB_val pk = key, pv;
        const int res = lmdb_calls::cursor_get(m_prunable, &pk, &pv, MDB_SET);
        if (res == MDB_NOTFOUND)
        {
          MDEBUG("Already pruned at height " << at_height(height, chain_height));
          return;
        }
        if (res)
          throw0(DB_ERROR(lmdb_error(lookup_error, res)));
        MDEBUG("Pruning at height " << at_height(height, chain_height));
        ++counts.pruned;
        counts.bytes += pk.mv_size + pv.mv_size;
        if (const int r = lmdb_calls::cursor_del(m_prunable, 0))
          throw0(DB_ERROR(lmdb_error("Failed to delete transaction prunable data: ", r)));
        ++counts.since_commit;
      }

      const std::uint32_t seed;
      // The chain's height when the run began: the tip is reckoned from it.
      const std::uint64_t chain_height;

    private:
      void open_cursors()
      {
        open_prune_cursor(m_txn, m_tables.txs_pruned, &m_pruned, "txs_pruned");
        open_prune_cursor(m_txn, m_tables.txs_prunable, &m_prunable, "txs_prunable");
        open_prune_cursor(m_txn, m_tables.txs_prunable_tip, &m_tip, "txs_prunable_tip");
      }

      MDB_env* m_env;
      mdb_txn_safe& m_txn;
      mdb_threadinfo* m_own_read;
      prune_tables m_tables;
      MDB_cursor* m_pruned = nullptr;
      MDB_cursor* m_prunable = nullptr;
      MDB_cursor* m_tip = nullptr;
    };

    // The index is keyed by hash: its walk meets transactions in no useful
    // order. It is read a chunk at a time and each chunk is handled in id
    // order, so that the cursors on the tables keyed by id step forward
    // through neighbouring pages instead of searching each record from the
    // root. What is done to each transaction, and when the work is
    // committed, stays as in the index order.
    class index_walk
    {
    public:
      index_walk(MDB_txn* txn, MDB_dbi tx_indices) : m_dbi(tx_indices)
      {
        open_prune_cursor(txn, m_dbi, &m_cursor, "tx_indices");
        m_chunk.reserve(prune_chunk);
      }
      index_walk(const index_walk&) = delete;
      index_walk& operator=(const index_walk&) = delete;

      // The next chunk in id order, without the transactions `skip` takes
      // (and counts itself); empty at the end of the index.
      template <class skip_t>
      const std::vector<indexed_tx>& next_chunk(skip_t&& skip)
      {
        m_chunk.clear();
        while (!m_walked && m_chunk.size() < prune_chunk)
        {
          MDB_val k, v;
          const int res = lmdb_calls::cursor_get(m_cursor, &k, &v, m_op);
          m_op = MDB_NEXT;
          if (res == MDB_NOTFOUND)
          {
            m_walked = true;
            break;
          }
          if (res)
            throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
          std::memcpy(&m_last, v.mv_data, sizeof(m_last));
          if (!skip(m_last.data.block_height))
            m_chunk.push_back(indexed_tx{m_last.data.tx_id, m_last.data.block_height});
        }
        order_by_id(m_chunk, m_slots);
        return m_chunk;
      }

      // A cursor of a write transaction ends with it: closed here only at
      // the walk's end, never after a failed checkpoint.
      void close() { ::mdb_cursor_close(m_cursor); }

      // After a commit: a new cursor in `txn`, back on the last record read.
      void reopen(MDB_txn* txn)
      {
        open_prune_cursor(txn, m_dbi, &m_cursor, "tx_indices");
        MDB_val zk = lmdb_detail::zero_key_val(), rv{sizeof(m_last), &m_last};
        if (const int res = lmdb_calls::cursor_get(m_cursor, &zk, &rv, MDB_GET_BOTH))
          throw0(DB_ERROR(lmdb_error("Failed to restore cursor for tx_indices: ", res)));
      }

    private:
      MDB_dbi m_dbi;
      MDB_cursor* m_cursor = nullptr;
      MDB_cursor_op m_op = MDB_FIRST;
      bool m_walked = false;
      tx_index_t m_last;  // the last index record read: the walk's place
      std::vector<indexed_tx> m_chunk;
      std::vector<std::uint64_t> m_slots;
    };

    bool in_tip(std::uint64_t height, std::uint64_t chain_height)
    {
      return height + tools::PRUNING_TIP_BLOCKS >= chain_height;
    }

    // Prunes the whole chain to the seed's stripe: the tip's transactions
    // get their tip records, and those of blocks outside the stripe below
    // the tip lose their prunable parts.
    void prune_chain(prune_run& run, MDB_dbi tx_indices, prune_counts& counts)
    {
      index_walk walk(run.txn(), tx_indices);
      // Pruning has nothing to do for a kept block below the tip.
      const auto kept = [&](std::uint64_t height) {
        const bool skip =
            !in_tip(height, run.chain_height) && tools::has_unpruned_block(height, run.chain_height, run.seed);
        counts.examined += skip;
        return skip;
      };
      for (const std::vector<indexed_tx>* chunk = &walk.next_chunk(kept); !chunk->empty(); chunk = &walk.next_chunk(kept))
        for (const indexed_tx& t : *chunk)
        {
          std::uint64_t id = t.id;
          const MDB_val key = lmdb_detail::u64_val(id);
          if (in_tip(t.height, run.chain_height))
          {
            MDB_val tk = key, hv{sizeof(t.height), const_cast<std::uint64_t*>(&t.height)};
            const int res = lmdb_calls::cursor_put(run.tip(), &tk, &hv, 0);
            if (res && res != MDB_NOTFOUND)
              throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
          }
          if (run.loses_prunable(t.height, key))
            run.delete_prunable(t.height, key, counts, "Error looking for transaction prunable data: ");
          if (run.checkpoint_due(counts))
            walk.reopen(run.txn());
          ++counts.examined;
        }
      walk.close();
    }

    // Follows the tip: the tip records of blocks that have left it go, and
    // so do the prunable parts of their transactions outside the stripe.
    void follow_tip(prune_run& run, prune_counts& counts)
    {
      MDB_cursor_op op = MDB_FIRST;
      for (;;)
      {
        MDB_val k, v;
        const int res = lmdb_calls::cursor_get(run.tip(), &k, &v, op);
        op = MDB_NEXT;
        if (res == MDB_NOTFOUND)
          break;
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", res)));
        std::uint64_t height;
        std::memcpy(&height, v.mv_data, sizeof(height));
        if (in_tip(height, run.chain_height))
          continue;
        if (run.loses_prunable(height, k))
          run.delete_prunable(height, k, counts, "Failed to find transaction prunable data: ");
        if (const int r = lmdb_calls::cursor_del(run.tip(), 0))
          throw0(DB_ERROR(lmdb_error("Failed to delete transaction tip data: ", r)));
        ++counts.examined;
        // A new transaction's tip cursor starts from the first record left:
        // those handled are gone, and those of the tip are passed over
        // again.
        run.checkpoint_due(counts);
      }
    }

    // Checks a pruned chain without changing it: every tip transaction has
    // its tip record, and a transaction keeps its prunable part exactly
    // when its block or its version says so. What is wrong is logged.
    void check_chain(prune_run& run, MDB_dbi tx_indices, prune_counts& counts)
    {
      const std::string seed_text = ", seed " + quex::string_tools::to_string_hex(run.seed);
      index_walk walk(run.txn(), tx_indices);
      const auto none = [](std::uint64_t) { return false; };
      for (const std::vector<indexed_tx>* chunk = &walk.next_chunk(none); !chunk->empty(); chunk = &walk.next_chunk(none))
        for (const indexed_tx& t : *chunk)
        {
          const std::uint64_t height = t.height;
          std::uint64_t id = t.id;
          const MDB_val key = lmdb_detail::u64_val(id);
          if (in_tip(height, run.chain_height))
          {
            MDB_val tk = key, tv;
            const int res = lmdb_calls::cursor_get(run.tip(), &tk, &tv, MDB_SET);
            if (res == MDB_NOTFOUND)
              MERROR("Transaction not found in prunable tip table for height "
                     << at_height(height, run.chain_height) << seed_text);
            else if (res)
              throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
          }
          const bool pruned_away = run.loses_prunable(height, key);
          MDB_val pk = key, pv;
          const int res = lmdb_calls::cursor_get(run.prunable(), &pk, &pv, MDB_SET);
          if (res && res != MDB_NOTFOUND)
            throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", res)));
          if (pruned_away && res == 0)
            MERROR("Prunable data found for pruned height " << at_height(height, run.chain_height) << seed_text);
          else if (!pruned_away && res == MDB_NOTFOUND)
            MERROR("Prunable data not found for unpruned height " << at_height(height, run.chain_height) << seed_text);
          ++counts.examined;
        }
      walk.close();
    }
  }

  bool BlockchainLMDB::prune_blockchain(std::uint32_t pruning_seed)
  {
    return prune_worker(prune_mode::prune, pruning_seed);
  }

  bool BlockchainLMDB::update_pruning() { return prune_worker(prune_mode::update, 0); }

  bool BlockchainLMDB::check_pruning() { return prune_worker(prune_mode::check, 0); }

  bool BlockchainLMDB::prune_worker(prune_mode mode, std::uint32_t pruning_seed)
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

    const std::optional<std::uint32_t> seed = resolve_seed(txn, m_properties, mode, stripe);
    if (!seed)
    {
      txn.abort();
      MDEBUG("Pruning not enabled, nothing to do");
      return true;
    }
    pruning_seed = *seed;

    if (mode == prune_mode::check)
      MINFO("Checking blockchain pruning...");
    else
      MINFO("Pruning blockchain...");

    prune_run run(m_env, txn, thread_record(),
                  prune_tables{m_tx_indices, m_txs_pruned, m_txs_prunable, m_txs_prunable_tip}, pruning_seed, height());
    prune_counts counts;
    if (mode == prune_mode::update)
      follow_tip(run, counts);
    else if (mode == prune_mode::check)
      check_chain(run, m_tx_indices, counts);
    else
      prune_chain(run, m_tx_indices, counts);

    res = lmdb_calls::stat(txn, m_txs_prunable, &st);
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to query m_txs_prunable: ", res)));
    const std::uint64_t pages_after = table_pages(st);
    const std::uint64_t page_size = st.ms_psize;
    run.close_cursors();
    txn.commit();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::uint64_t freed_pages = pages_before - pages_after;
    MINFO((mode == prune_mode::check ? "Checked" : "Pruned")
          << " blockchain in " << elapsed.count() << " ms: " << (counts.bytes / 1024.0f / 1024.0f) << " MB ("
          << (freed_pages * page_size / 1024.0f / 1024.0f) << " MB) pruned in " << counts.pruned << " records ("
          << freed_pages << "/" << pages_before << " " << page_size << " byte pages), " << counts.prunable
          << "/" << counts.examined << " pruned records");
    return true;
  }
}
