// The LMDB chain database: one environment in a directory, twenty named
// tables, read transactions kept per thread and reused, one writer at a time,
// and a map that grows while every transaction of the process is held off.
//
// Transactions: every access runs in an LMDB transaction owned by an
// mdb_txn_safe. Counted wrappers pass a process-wide creation gate and are
// counted; a map change closes the gate, waits for the count to reach zero,
// sets the size and opens the gate again (always, also when it throws): the
// rules that keep it from waiting for good are stated at mdb_txn_safe.
// A thread's read transaction is begun once per database object, reset at
// the end of each read scope and renewed at the next; nested scopes on one
// thread share it. A thread that holds the write transaction reads inside it.
//
// The twenty tables are listed once (db_lmdb_tables.h); the class's
// members below are grouped by the concern file that defines them.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/tss.hpp>

#include "blockchain_db/blockchain_db.h"
#include "common/lmdb_space.h"

namespace quillstone
{
  namespace lmdb_migrate
  {
    class block_info_converter;
    class run_txn;
  }

  // The cursor slots of a transaction, one per table but
  // "hf_starting_heights", in this order.
  enum class cursor_slot : unsigned
  {
    blocks, block_heights, block_info, output_txs, output_amounts, unused_5, txs_pruned, txs_prunable,
    txs_prunable_hash, txs_prunable_tip, tx_indices, tx_outputs, spent_keys, txpool_meta, txpool_blob,
    alt_blocks, hf_versions, properties
  };
  constexpr unsigned cursor_slot_count = 18;

  struct mdb_txn_cursors
  {
    MDB_cursor* m_cursors[cursor_slot_count] = {};
    MDB_cursor*& operator[](cursor_slot s) { return m_cursors[static_cast<unsigned>(s)]; }
    void clear();
  };

  struct mdb_read_flags
  {
    bool m_txn_valid = false;
    bool m_cursor_valid[cursor_slot_count] = {};
    void clear();
  };

  struct mdb_threadinfo;
  struct lmdb_table;

  // Every thread's read record of one database object. LMDB needs every
  // transaction and cursor of an environment ended before the environment
  // closes, also those of threads that are not closing it: close ends them
  // through this list. Shared with the records, so a thread that ends after
  // the object still finds it.
  struct mdb_thread_records
  {
    std::mutex m_lock;
    std::set<mdb_threadinfo*> m_records;
    // The most records (threads with a reader slot in LMDB's lock file) at
    // once, 0 for no bound: where the lock file's pages past the first
    // could be neither held nor written, a reader there on a full disk
    // would end the process. A record past it is refused.
    std::size_t m_bound = 0;
    // Ends the LMDB transaction and cursors of every record (their threads
    // are not reading: the database is being closed).
    void release_all();
    // Whether a record other than `own` is inside a read scope.
    bool any_live_except(const mdb_threadinfo* own);
  };

  // One thread's read transaction and cursors for one database object.
  struct mdb_threadinfo
  {
    MDB_txn* m_read_txn = nullptr;
    mdb_txn_cursors m_read_cursors;
    mdb_read_flags m_read_flags;
    // The open of the object this record's transaction belongs to: a record
    // from before a close and a new open is replaced, even when LMDB hands
    // the new environment the address of the old one.
    std::uint64_t m_open_serial = 0;
    // While the conversion to version 1 replays a block's transactions: that
    // block's height, which height() answers instead of the chain's.
    std::optional<std::uint64_t> m_replay_height;
    // Set by the record's thread from the start of a read scope to its end;
    // close reads it from another thread, so that it never ends a
    // transaction a thread is reading through.
    std::atomic<bool> m_live{false};
    explicit mdb_threadinfo(std::shared_ptr<mdb_thread_records> records);
    mdb_threadinfo(const mdb_threadinfo&) = delete;
    mdb_threadinfo& operator=(const mdb_threadinfo&) = delete;
    ~mdb_threadinfo();
    // Closes the cursors and aborts the transaction (caller holds the list's
    // lock).
    void release_locked();

  private:
    std::shared_ptr<mdb_thread_records> m_records;
  };

  // The owning wrapper of one LMDB transaction, and the count a map change
  // waits on. LMDB changes a map only while no transaction of the process
  // is live, and every thread of the process may be inside one, so:
  // - num_active_txns is the sum of the counts the threads hold: one per
  //   counted wrapper alive (a read scope, a write or batch transaction, an
  //   operation's own transaction) and one per open multi-read scope
  //   (block_rtxn_start ... block_rtxn_stop). The thread that takes a count
  //   gives it back, and knows how many it holds (held_by_this_thread).
  // - A thread's first count passes the gate: it counts, then looks at
  //   gate_closed; while the gate is closed it takes the count back and
  //   waits. A thread that already holds a count only counts up and never
  //   waits at the gate: no map change can be past its wait while that count
  //   is held, so the new transaction meets the current map and ends before
  //   the change, while a wait there would be a wait for its own count.
  // - A map change holds creation_gate (one change at a time), closes the
  //   gate and waits for the count to reach zero; then no transaction of the
  //   process is live and none starts until the gate opens.
  // - A map change never waits while its own thread holds a count: do_resize
  //   refuses a thread that holds one; an adopter of a map another process
  //   grew (lmdb_resized, run inside the wrapper whose begin LMDB refused with
  //   MDB_MAP_RESIZED) takes all its thread's counts out before it waits for
  //   creation_gate or for zero, and puts them back before the gate opens.
  //   So no change waits for a count held by a thread that waits for it,
  //   and two adopters never wait for each other. The adopter's own read
  //   transaction of that environment, live under an outer scope, is reset
  //   first, since the map moves under it.
  // - A thread that holds a count never waits for a lock that a map change's
  //   caller may hold while it waits (the chain's lock and the fork object's
  //   lock, held around batch_start): such locks are taken before the first
  //   scope, never inside one.
  // The count is process-wide: an adopter that holds a live transaction of
  // another environment lets that environment's map change under it (a
  // node has one environment).
  struct mdb_txn_safe
  {
    explicit mdb_txn_safe(bool counted = true);
    ~mdb_txn_safe();
    mdb_txn_safe(const mdb_txn_safe&) = delete;
    mdb_txn_safe& operator=(const mdb_txn_safe&) = delete;

    void commit(std::string message = "");
    void abort();
    void uncount();
    operator MDB_txn*() { return m_txn; }
    operator MDB_txn**() { return &m_txn; }

    static std::uint64_t active_txn_count();
    // How many counts the calling thread holds.
    static std::int64_t held_by_this_thread();
    static void prevent_new_txns();
    static void wait_no_active_txns();
    static void allow_new_txns();
    // Adds `amount` to the count, as counts the calling thread takes
    // (positive) or gives back (negative).
    static void adjust_active_txns(std::int64_t amount);

    mdb_threadinfo* m_read_info = nullptr;
    MDB_txn* m_txn = nullptr;
    bool m_batch_txn = false;
    bool m_counted = false;

    // creation_gate serialises the resizers; gate_closed is what a new
    // counted wrapper looks at.
    static std::atomic_flag creation_gate;
    static std::atomic<bool> gate_closed;
    static std::atomic<std::uint64_t> num_active_txns;
  };

  // Adopts the map size another process set. The calling thread's counts
  // (the wrapper whose begin was refused, and any outer scope's) are taken
  // out while it waits and put back before the gate opens; it must hold no
  // live transaction of `env`.
  void lmdb_resized(MDB_env* env);

  // Flags of `open`.
  constexpr int DBF_SAFE = 1;
  constexpr int DBF_FAST = 2;
  constexpr int DBF_FASTEST = 4;
  constexpr int DBF_RDONLY = 8;
  constexpr int DBF_SALVAGE = 16;

  // What one run of the chain pruning does (db_lmdb_pruning.cpp).
  enum class prune_mode : int
  {
    prune = 0,   // prunes the chain to the seed's stripe (prune_blockchain)
    update = 1,  // follows the tip as blocks leave it (update_pruning)
    check = 2    // checks a pruned chain, changing nothing (check_pruning)
  };

  class BlockchainLMDB : public BlockchainDB
  {
  public:
    explicit BlockchainLMDB(bool batch_transactions = true);
    ~BlockchainLMDB() override;

    using BlockchainDB::pop_block;
    using BlockchainDB::get_tx;

    // The environment (db_lmdb_open.cpp, db_lmdb.cpp).
    void open(const std::string& filename, const int db_flags = 0) override;
    void close() override;
    void sync() override;
    void safesyncmode(const bool onoff) override;
    void reset() override;
    std::vector<std::string> get_filenames() const override;
    bool remove_data_file(const std::string& folder) const override;
    std::string get_db_name() const override;
    bool lock() override;
    void unlock() override;
    bool is_read_only() const override;
    bool can_thread_bulk_indices() const override { return true; }
    std::uint64_t height() const override;
    // Brings a database stored at an older schema version to the current
    // one, each conversion in turn (db_lmdb_migrate_*.cpp).
    void migrate(const std::uint32_t oldversion);

    // Batches.
    bool batch_start(std::uint64_t batch_num_blocks = 0, std::uint64_t batch_bytes = 0) override;
    void batch_stop() override;
    void batch_abort() override;
    void set_batch_transactions(bool) override;
    // Commits the batch's work so far; the object stays flagged as in a
    // batch, with no transaction, until nothing (see db_lmdb_batch.cpp).
    void batch_commit();

    // Transactions (db_lmdb_txn.cpp).
    void block_wtxn_start() override;
    void block_wtxn_stop() override;
    void block_wtxn_abort() override;
    bool block_rtxn_start() const override;
    void block_rtxn_stop() const override;
    void block_rtxn_abort() const override;
    // The read scope's entry: hands out the transaction and cursor set the
    // calling thread reads through; true when it began or renewed the
    // thread's read transaction, which the caller's scope must then end.
    bool block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const;
    // The calling thread's read record for this open (null when it has none
    // yet or has one of an earlier open).
    mdb_threadinfo* thread_record() const;

    // Map sizing (db_lmdb_resize.cpp).
    bool need_resize(std::uint64_t threshold_size = 0) const;
    // Refused (DB_ERROR) when the calling thread holds a transaction of its
    // own: the change waits for every transaction of the process to end.
    void do_resize(std::uint64_t increase_size = 0);
    void check_and_resize_for_batch(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes);
    std::uint64_t get_estimated_batch_size(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) const;

    static int compare_uint64(const MDB_val* a, const MDB_val* b);
    static int compare_hash32(const MDB_val* a, const MDB_val* b);
    static int compare_string(const MDB_val* a, const MDB_val* b);

    // ---- Whole blocks: the map check before a block's write transaction
    // (every 1024 blocks, none inside a batch or while a write transaction
    // is open), and a pop in a block write transaction of its own
    // (db_lmdb_blocks.cpp).
    void check_map_before_block_write() override;
    std::uint64_t add_block(const block_and_blob& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                            const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                            const std::vector<tx_and_blob>& txs) override;
    void pop_block(block& blk, std::vector<transaction>& txs) override;
    // How many times the check before a block has looked at the map's fill.
    std::uint64_t resize_checks() const { return m_resize_checks; }

    // ---- Blocks by hash and height, their block_info fields one at a time
    // and over runs, and the rewrite of cumulative difficulties
    // (db_lmdb_block_reads.cpp).
    bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const override;
    blobdata get_block_blob(const crypto::hash& h) const override;
    std::uint64_t get_block_height(const crypto::hash& h) const override;
    block_header get_block_header(const crypto::hash& h) const override;
    blobdata get_block_blob_from_height(const std::uint64_t& height) const override;
    block get_block_from_height(const std::uint64_t& height) override;
    std::uint64_t get_block_timestamp(const std::uint64_t& height) const override;
    std::vector<std::uint64_t> get_block_cumulative_rct_outputs(const std::vector<std::uint64_t>& heights) const override;
    std::uint64_t get_top_block_timestamp() const override;
    std::size_t get_block_weight(const std::uint64_t& height) const override;
    std::vector<std::uint64_t> get_block_weights(std::uint64_t start_height, std::size_t count) const override;
    difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const override;
    difficulty_type get_block_difficulty(const std::uint64_t& height) const override;
    void correct_block_cumulative_difficulties(const std::uint64_t& start_height, const std::vector<difficulty_type>& new_cumulative_difficulties) override;
    std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const override;
    std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const override;
    std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height, std::size_t count) const override;
    crypto::hash get_block_hash_from_height(const std::uint64_t& height) const override;
    std::vector<block> get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const override;
    std::vector<crypto::hash> get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const override;
    crypto::hash top_block_hash(std::uint64_t* block_height = nullptr) const override;
    block get_top_block() const override;

    // ---- Runs of blocks with their transactions for a syncing peer
    // (db_lmdb_sync_blocks.cpp).
    bool get_blocks_from(std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count, std::size_t max_tx_count, std::size_t max_size, std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks, bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override;

    // ---- Transactions by hash, their counts and the chain height
    // (db_lmdb_tx_reads.cpp).
    bool tx_exists(const crypto::hash& h) const override;
    bool tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const override;
    std::uint64_t get_tx_unlock_time(const crypto::hash& h) const override;
    bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override;
    bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override;
    bool get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count, std::vector<blobdata>& bd) const override;
    bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override;
    bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const override;
    std::uint64_t get_tx_count() const override;

    // ---- Transaction records: lists, heights, output indices and the
    // pruning seed (db_lmdb_txs.cpp).
    std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const override;
    std::uint64_t get_tx_block_height(const crypto::hash& h) const override;
    std::vector<std::vector<std::uint64_t>> get_tx_amount_output_indices(const std::uint64_t tx_id, std::size_t n_txes = 1) const override;
    std::uint32_t get_blockchain_pruning_seed() const override;

    // ---- Outputs: the per-amount index records and their pruning
    // (db_lmdb_outputs.cpp), and their reads (db_lmdb_output_reads.cpp).
    bool prune_outputs(std::uint64_t amount) override;
    std::uint64_t get_num_outputs(const std::uint64_t& amount) const override;
    output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index, bool include_commitmemt = true) const override;
    tx_out_index get_output_tx_and_index_from_global(const std::uint64_t& index) const override;
    tx_out_index get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const override;
    void get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets, std::vector<tx_out_index>& indices) const override;
    void get_output_key(const quex::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs, bool allow_partial = false) const override;
    // Global output ids to their transactions, in one read (after the
    // base's operations: only this backend has it).
    virtual void get_output_tx_and_index_from_global(const std::vector<std::uint64_t>& global_indices,
                                                     std::vector<tx_out_index>& tx_out_indices) const;

    // ---- Output histogram and distribution (db_lmdb_histogram.cpp).
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram( const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff, std::uint64_t min_count) const override;
    bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height, std::vector<std::uint64_t>& distribution, std::uint64_t& base) const override;

    // ---- Spent key images (db_lmdb_key_images.cpp).
    bool has_key_image(const crypto::key_image& img) const override;
    bool for_all_key_images(std::function<bool(const crypto::key_image&)>) const override;

    // ---- Pool transactions (db_lmdb_pool.cpp).
    void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) override;
    void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) override;
    std::uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const override;
    bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const override;
    void remove_txpool_tx(const crypto::hash& txid) override;
    bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override;
    bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const override;
    blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const override;
    bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob = false, relay_category category = relay_category::broadcasted) const override;
    // "txpool_aside", by plain puts and deletes in the write transaction
    // (no cursor slot): a read-only open, which never opens the table,
    // finds no copies there.
    void add_txpool_aside(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) override;
    void remove_txpool_aside(const crypto::hash& txid) override;
    bool for_all_txpool_aside(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref&)> f) const override;

    // ---- Chain pruning (db_lmdb_pruning.cpp).
    bool prune_blockchain(std::uint32_t pruning_seed = 0) override;
    bool update_pruning() override;
    bool check_pruning() override;

    // ---- The maximum block size property (db_lmdb_properties.cpp).
    std::uint64_t get_max_block_size() override;
    void add_max_block_size(std::uint64_t sz) override;

    // ---- Alternative blocks (db_lmdb_alt_blocks.cpp).
    void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) override;
    bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) override;
    void remove_alt_block(const crypto::hash& blkid) override;
    std::uint64_t get_alt_block_count() override;
    void drop_alt_blocks() override;
    bool for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)> f, bool include_blob = false) const override;

    // ---- Whole-table walks (db_lmdb_walks.cpp).
    bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2, std::function<bool(std::uint64_t, const crypto::hash&, const block&)>) const override;
    bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)>, bool pruned) const override;
    bool for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)> f) const override;
    bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const override;

    // ---- Hard-fork versions (db_lmdb_hf.cpp).
    void set_hard_fork_version(std::uint64_t height, std::uint8_t version) override;
    std::uint8_t get_hard_fork_version(std::uint64_t height) const override;
    void check_hard_fork_info() override;
    void drop_hard_fork_info() override;

    // ---- The data file's size and the repair pass (db_lmdb_size.cpp).
    std::uint64_t get_database_size() const override;
    void fixup() override;

  protected:
    // ---- The raw table writes the base's whole-block add and pop compose:
    // a block's own records (db_lmdb_blocks.cpp), a transaction's
    // (db_lmdb_txs.cpp), an output's (db_lmdb_outputs.cpp), a key image's
    // (db_lmdb_key_images.cpp), with the output helpers they use. Nothing
    // outside the database calls them.
    void add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated, std::uint64_t num_rct_outs, const crypto::hash& blk_hash) override;
    void remove_block() override;
    std::uint64_t add_transaction_data(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& tx, const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) override;
    void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) override;
    std::uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const std::uint64_t& local_index, const std::uint64_t unlock_time, const rct::key* commitment) override;
    void add_tx_amount_output_indices(const std::uint64_t tx_id, const std::vector<std::uint64_t>& amount_output_indices) override;
    void add_spent_key(const crypto::key_image& k_image) override;
    void remove_spent_key(const crypto::key_image& k_image) override;
    // The global id the next output gets.
    std::uint64_t num_outputs() const;
    void remove_output(const std::uint64_t amount, const std::uint64_t& out_index);
    void remove_tx_outputs(const std::uint64_t tx_id, const transaction& tx);

    // ---- Chain pruning (db_lmdb_pruning.cpp): prunes, updates or checks
    // the chain under a seed; refuses a caller that holds the write
    // transaction.
    bool prune_worker(prune_mode mode, std::uint32_t pruning_seed);

    // ---- Table access every concern shares (db_lmdb.cpp, db_lmdb_tables.cpp).
    void check_open() const;
    // The write transaction's cursor of a table, opened on first use; a
    // DB_ERROR when no write transaction is open, so nothing is written
    // outside one.
    MDB_cursor* write_cursor(cursor_slot slot, MDB_dbi dbi);
    // The cursor of a table in a read scope's set, opened or renewed once
    // per read transaction.
    MDB_cursor* read_cursor(MDB_txn* txn, mdb_txn_cursors* cursors, cursor_slot slot, MDB_dbi dbi) const;
    int open_table_handle(MDB_txn* txn, const char* name, unsigned flags, MDB_dbi& handle, const std::string& error_text);

    // The twenty tables, listed once, in the order open opens them, and
    // the row of a handle (db_lmdb_tables.cpp).
    static constexpr std::size_t table_count = 20;
    static const lmdb_table* tables();
    static const lmdb_table& table_of(MDB_dbi BlockchainLMDB::*handle);
    // Opens the row's table (or `name`, a table laid out like it) in `txn`
    // with its flags, creating it when `create`, and installs its order;
    // the handle.
    MDB_dbi open_table(MDB_txn* txn, const lmdb_table& row, bool create, const char* name = nullptr);

    // ---- Opening (db_lmdb_open.cpp, db_lmdb_integrity.cpp): its phases.
    enum class version_step
    {
      go_on,
      convert,
      refuse
    };
    // The environment, its map given at least the first map size, and with
    // a writable map its pages held (or, where the file system cannot hold
    // them or rewrites pages to new blocks, the environment without it).
    // `copy_on_write`: the file system's name when it is copy-on-write.
    void create_environment(const std::string& filename, int db_flags,
                            const std::optional<std::uint64_t>& length_before, const char* copy_on_write);
    // The handle with its tables and reader slots, before any file is
    // touched; the reader slots.
    unsigned make_environment_handle();
    void start_environment(const std::string& filename, unsigned flags);
    // Opens the lock file and makes its reader slots hold disk blocks
    // before LMDB opens it; refuses the open when the disk has no room.
    tools::lmdb_space::lock_file_state hold_lock_file(const std::string& folder, unsigned reader_slots,
                                                      bool writable_map, const char* copy_on_write);
    // Bounds the readers of this process to the reader slots on the pages
    // of the lock file that hold blocks, after LMDB set it up, when `lock`
    // says not all of them do.
    void bound_readers(const tools::lmdb_space::lock_file_state& lock);
    // Holds the disk blocks of the writable map LMDB just mapped; false when
    // the file system cannot. A disk without room refuses the open naming
    // the folder and the space needed.
    bool hold_open_map(const std::string& filename);
    // Closes the environment an open made and, with a writable map that
    // lengthened the data file (m_open_map_length), gives the length back
    // to `length_before` (none: a new file, down to its meta pages) only
    // while no other process can have written there: none has the
    // environment open, and no commit was made since the open.
    void close_giving_back(const std::optional<std::uint64_t>& length_before);
    // Whether a growth from `old_mapsize` to `new_mapsize` has its room: the
    // free space it needs and, with a writable map, the data file's disk
    // blocks up to the new map held. Logs the refusal, naming the folder
    // and the space needed, when not (db_lmdb_resize.cpp).
    bool grow_room_held(std::uint64_t new_mapsize, std::uint64_t old_mapsize, bool writable_map);
    void open_tables(MDB_txn* txn, bool read_only);
    // What the stored schema version asks of open (logging a refusal's
    // lines); `stored` receives the version to convert from.
    version_step weigh_version(MDB_txn* txn, std::uint64_t chain_height, bool read_only, std::uint32_t& stored);
    // Aborts the opening transaction; the caller's closer closes the
    // environment.
    void refuse_open(mdb_txn_safe& txn);
    // In `txn`: the counts of the block tables agree, and the top blocks
    // parse, hash to their stored ids, link to the ids below them and are
    // found by their ids; DB_ERROR naming the file and the height otherwise
    // (db_lmdb_integrity.cpp).
    void check_top_blocks(MDB_txn* txn, std::uint64_t chain_height) const;
    // Whether the first "block_info" record (if any) has a size `version`
    // stores; `record_size` tells the size found.
    bool block_info_layout_known(MDB_txn* txn, std::uint32_t version, std::size_t& record_size);

    // ---- Read records and batches (db_lmdb_txn.cpp, db_lmdb_batch.cpp).
    // Replaces the calling thread's record (null destroys it).
    void install_thread_record(mdb_threadinfo* record) const;
    // Marks the record live for a new read scope; waits while a close looks
    // for live scopes, and throws the not-open error when it closed.
    void enter_read_scope(mdb_threadinfo* record) const;
    // The same for a write transaction about to begin (a block write
    // transaction, a batch, an operation's own): counted in m_writers from
    // here until leave_write, so that close never ends the environment
    // under it.
    void enter_write();
    void leave_write();
    // Counts a write transaction for close while it lives, or, once kept,
    // until the transaction it was taken for ends (whoever ends it calls
    // leave_write).
    class write_entry
    {
    public:
      explicit write_entry(BlockchainLMDB& db) : m_db(db) { m_db.enter_write(); }
      ~write_entry()
      {
        if (!m_kept)
          m_db.leave_write();
      }
      write_entry(const write_entry&) = delete;
      write_entry& operator=(const write_entry&) = delete;
      void keep() { m_kept = true; }

    private:
      BlockchainLMDB& m_db;
      bool m_kept = false;
    };
    void clear_batch_state();
    // The refusal of a map change while a write transaction is open.
    [[noreturn]] void refuse_resize_under_write() const;

    // ---- The schema conversions (db_lmdb_migrate_*.cpp); each stores its
    // new version when done.
    void migrate_0_1();
    void migrate_1_2();
    void migrate_2_3();
    void migrate_3_4();
    void migrate_4_5();
    // Rewrites every "block_info" record through `conv` and stores
    // `new_version` with the rebuilt table.
    void rebuild_block_info(lmdb_migrate::block_info_converter& conv, std::uint32_t new_version);
    // The steps of the conversion to version 1, each skipped when an earlier
    // run completed it.
    void migrate_0_1_heights(lmdb_migrate::run_txn& txn, std::uint64_t chain_height);
    void migrate_0_1_block_info(lmdb_migrate::run_txn& txn, std::uint64_t chain_height);
    void migrate_0_1_hf_versions(lmdb_migrate::run_txn& txn, std::uint64_t chain_height);
    void migrate_0_1_indices(lmdb_migrate::run_txn& txn);
    void migrate_0_1_txs(lmdb_migrate::run_txn& txn, std::uint64_t chain_height);
    // In `txn`: drops `old_table`, makes the row's table anew, copies the
    // records of `temp_table` into it and drops that; the new handle.
    MDB_dbi swap_in_table(MDB_txn* txn, MDB_dbi old_table, MDB_dbi temp_table, const lmdb_table& row,
                          const std::string& drop_error);

    // ---- A 64-bit field of consecutive block_info records, walked page by
    // page (db_lmdb_block_reads.cpp).
    std::vector<std::uint64_t> get_block_info_64bit_fields(std::uint64_t start_height, std::size_t count,
                                                           std::size_t offset) const;

    MDB_env* m_env = nullptr;
    // LMDB's lock file, open from before the environment opens until after
    // it closes (the environment's user context): the facts of the
    // environment are asked through it.
    tools::lmdb_space::lock_file m_lock_file;
    // The length the open's writable map gave the data file (0 without
    // one), and the last commit when the environment opened: a refused
    // open gives back what lies past the length it found, when no one else
    // may have used it.
    std::uint64_t m_open_map_length = 0;
    std::uint64_t m_open_txnid = 0;

    MDB_dbi m_blocks = 0;
    MDB_dbi m_block_heights = 0;
    MDB_dbi m_block_info = 0;
    MDB_dbi m_txs = 0;
    MDB_dbi m_txs_pruned = 0;
    MDB_dbi m_txs_prunable = 0;
    MDB_dbi m_txs_prunable_hash = 0;
    MDB_dbi m_txs_prunable_tip = 0;
    MDB_dbi m_tx_indices = 0;
    MDB_dbi m_tx_outputs = 0;
    MDB_dbi m_output_txs = 0;
    MDB_dbi m_output_amounts = 0;
    MDB_dbi m_spent_keys = 0;
    MDB_dbi m_txpool_meta = 0;
    MDB_dbi m_txpool_blob = 0;
    MDB_dbi m_alt_blocks = 0;
    MDB_dbi m_hf_starting_heights = 0;
    MDB_dbi m_hf_versions = 0;
    MDB_dbi m_properties = 0;
    MDB_dbi m_txpool_aside = 0;

    mutable std::uint64_t m_cum_size = 0;
    mutable std::uint32_t m_cum_count = 0;
    std::uint64_t m_resize_checks = 0;
    std::string m_folder;
    mdb_txn_safe* m_write_txn = nullptr;
    mdb_txn_safe* m_write_batch_txn = nullptr;
    std::thread::id m_writer;
    // The thread whose write transaction (own or batch) is open, none when
    // there is none: set once m_write_txn is installed, cleared before it
    // goes. Any thread may ask whether it is the owner; only the owner sets
    // or clears it, so an owner's own answer is never stale.
    std::atomic<std::thread::id> m_write_owner{};
    bool m_batch_transactions;
    bool m_batch_active = false;
    mdb_txn_cursors m_write_cursors;
    mutable boost::thread_specific_ptr<mdb_threadinfo> m_thread_info;
    std::shared_ptr<mdb_thread_records> m_thread_records = std::make_shared<mdb_thread_records>();
    bool m_read_only = false;
    mutable std::atomic<bool> m_closing{false};
    // Write transactions live or being begun, of every thread (see
    // enter_write); close refuses while one is another thread's.
    std::atomic<unsigned> m_writers{0};
    std::uint64_t m_open_serial = 0;
    // While the conversion to version 1 replays a block's transactions: that
    // block's height, which height() answers instead of the chain's.
    std::optional<std::uint64_t> m_replay_height;

    friend struct blockchain_lmdb_test_access;
  };
}
