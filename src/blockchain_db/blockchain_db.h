// The chain database of the node core: everything persistent of the chain
// (blocks, transactions in pruned and prunable parts, outputs by amount,
// spent key images, pool transactions, alternative blocks and the pool
// records kept aside for them, hard-fork versions) is stored and read through this interface. Its slot order is
// fixed; BlockchainLMDB (lmdb/db_lmdb.h) is the one implementation.
//
// Contract: open before any other operation; every write inside a write
// transaction (block_wtxn_*) or a batch; reads that span several operations
// bracketed by block_rtxn_start/stop on the reading thread. Failures are
// exceptions of the DB_EXCEPTION family (db_exceptions.h); a bool result
// means found or done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/relay.h"
#include "common/command_line.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringct/rct_types.h"
#include "span.h"

namespace quillstone
{
  class HardFork;
  struct txpool_tx_meta_t;

  // The chain data of an alternative block, stored ahead of its blob: five
  // little-endian 64-bit fields, 40 bytes, the same in memory and on disk.
  struct alt_block_data_t
  {
    std::uint64_t height;
    std::uint64_t cumulative_weight;
    std::uint64_t cumulative_difficulty_low;
    std::uint64_t cumulative_difficulty_high;
    std::uint64_t already_generated_coins;
  };
  static_assert(sizeof(alt_block_data_t) == 40, "alt_block_data_t is a 40-byte record");

  // The branch's cumulative difficulty an alternative block's record keeps
  // in two words.
  inline difficulty_type cumulative_difficulty_of(const alt_block_data_t& data)
  {
    return (difficulty_type(data.cumulative_difficulty_high) << 64) + data.cumulative_difficulty_low;
  }

  // A transaction hash and an output's index within that transaction.
  using tx_out_index = std::pair<crypto::hash, std::uint64_t>;

  // What a lookup of an output hands back.
  struct output_data_t
  {
    crypto::public_key pubkey;
    std::uint64_t unlock_time;
    std::uint64_t height;
    rct::key commitment;
  };

  // Per-transaction facts kept beside its hash.
  struct tx_data_t
  {
    std::uint64_t tx_id;
    std::uint64_t unlock_time;
    std::uint64_t block_height;
  };

  extern const command_line::arg_descriptor<std::string> arg_db_sync_mode;
  extern const command_line::arg_descriptor<bool> arg_db_salvage;

  class BlockchainDB
  {
  public:
    using block_and_blob = std::pair<block, blobdata>;
    using tx_and_blob = std::pair<transaction, blobdata>;

    BlockchainDB() = default;
    BlockchainDB(const BlockchainDB&) = delete;
    BlockchainDB& operator=(const BlockchainDB&) = delete;

  protected:
    // Slots 0 to 7: the implementation's own records of a block, a
    // transaction, an output and a key image. Only the whole-block add and
    // pop below compose them: a record written alone would leave the
    // tables out of step with each other.
    virtual void add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                           const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                           std::uint64_t num_rct_outs, const crypto::hash& blk_hash) = 0;
    virtual void remove_block() = 0;
    virtual std::uint64_t add_transaction_data(const crypto::hash& blk_hash,
                                               const std::pair<transaction, blobdata_ref>& tx,
                                               const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) = 0;
    virtual void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) = 0;
    virtual std::uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const std::uint64_t& local_index,
                                     const std::uint64_t unlock_time, const rct::key* commitment) = 0;
    virtual void add_tx_amount_output_indices(const std::uint64_t tx_id,
                                              const std::vector<std::uint64_t>& amount_output_indices) = 0;
    virtual void add_spent_key(const crypto::key_image& k_image) = 0;
    virtual void remove_spent_key(const crypto::key_image& k_image) = 0;

  public:
    // Slots 8 and 9.
    virtual ~BlockchainDB() = default;

    // Slots 10 to 19: the environment.
    virtual void open(const std::string& filename, const int db_flags = 0) = 0;
    virtual void close() = 0;
    virtual void sync() = 0;
    virtual void safesyncmode(const bool onoff) = 0;
    virtual void reset() = 0;
    virtual std::vector<std::string> get_filenames() const = 0;
    virtual bool remove_data_file(const std::string& folder) const = 0;
    virtual std::string get_db_name() const = 0;
    virtual bool lock() = 0;
    virtual void unlock() = 0;

    // Slots 20 to 29: batches and transactions.
    virtual bool batch_start(std::uint64_t batch_num_blocks = 0, std::uint64_t batch_bytes = 0) = 0;
    virtual void batch_stop() = 0;
    virtual void batch_abort() = 0;
    virtual void set_batch_transactions(bool) = 0;
    virtual void block_wtxn_start() = 0;
    virtual void block_wtxn_stop() = 0;
    virtual void block_wtxn_abort() = 0;
    virtual bool block_rtxn_start() const = 0;
    virtual void block_rtxn_stop() const = 0;
    virtual void block_rtxn_abort() const = 0;

    // Slot 30.
    virtual void set_hard_fork(HardFork* hf);

    // Slots 31 to 55: blocks.
    virtual std::uint64_t add_block(const block_and_blob& blk, std::size_t block_weight,
                                    std::uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                    const std::uint64_t& coins_generated, const std::vector<tx_and_blob>& txs);
    virtual bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const = 0;
    virtual blobdata get_block_blob(const crypto::hash& h) const = 0;
    virtual block get_block(const crypto::hash& h);
    virtual std::uint64_t get_block_height(const crypto::hash& h) const = 0;
    virtual block_header get_block_header(const crypto::hash& h) const = 0;
    virtual blobdata get_block_blob_from_height(const std::uint64_t& height) const = 0;
    virtual block get_block_from_height(const std::uint64_t& height);
    virtual std::uint64_t get_block_timestamp(const std::uint64_t& height) const = 0;
    virtual std::vector<std::uint64_t> get_block_cumulative_rct_outputs(const std::vector<std::uint64_t>& heights) const = 0;
    virtual std::uint64_t get_top_block_timestamp() const = 0;
    virtual std::size_t get_block_weight(const std::uint64_t& height) const = 0;
    virtual std::vector<std::uint64_t> get_block_weights(std::uint64_t start_height, std::size_t count) const = 0;
    virtual difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const = 0;
    virtual difficulty_type get_block_difficulty(const std::uint64_t& height) const = 0;
    virtual void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                                       const std::vector<difficulty_type>& new_cumulative_difficulties) = 0;
    virtual std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const = 0;
    virtual std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const = 0;
    virtual std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height, std::size_t count) const = 0;
    virtual crypto::hash get_block_hash_from_height(const std::uint64_t& height) const = 0;
    virtual std::vector<block> get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const = 0;
    virtual std::vector<crypto::hash> get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const = 0;
    virtual crypto::hash top_block_hash(std::uint64_t* block_height = nullptr) const = 0;
    virtual block get_top_block() const = 0;
    virtual std::uint64_t height() const = 0;

    // Slot 56.
    virtual void pop_block(block& blk, std::vector<transaction>& txs);

    // Slots 57 to 72: transactions.
    virtual bool tx_exists(const crypto::hash& h) const = 0;
    virtual bool tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const = 0;
    virtual std::uint64_t get_tx_unlock_time(const crypto::hash& h) const = 0;
    virtual transaction get_tx(const crypto::hash& h);
    virtual transaction get_pruned_tx(const crypto::hash& h);
    virtual bool get_tx(const crypto::hash& h, transaction& tx);
    virtual bool get_pruned_tx(const crypto::hash& h, transaction& tx);
    virtual bool get_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
    virtual bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
    virtual bool get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count, std::vector<blobdata>& bd) const = 0;
    virtual bool get_blocks_from(std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count,
                                 std::size_t max_tx_count, std::size_t max_size,
                                 std::vector<std::pair<std::pair<blobdata, crypto::hash>,
                                                       std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
                                 bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const = 0;
    virtual bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
    virtual bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const = 0;
    virtual std::uint64_t get_tx_count() const = 0;
    virtual std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const = 0;
    virtual std::uint64_t get_tx_block_height(const crypto::hash& h) const = 0;

    // Slots 73 to 82: outputs and key images.
    virtual std::uint64_t get_num_outputs(const std::uint64_t& amount) const = 0;
    virtual std::uint64_t get_indexing_base() const { return 0; }
    virtual output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                         bool include_commitmemt = true) const = 0;
    virtual tx_out_index get_output_tx_and_index_from_global(const std::uint64_t& index) const = 0;
    virtual tx_out_index get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const = 0;
    virtual void get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets,
                                         std::vector<tx_out_index>& indices) const = 0;
    virtual void get_output_key(const quex::span<const std::uint64_t>& amounts,
                                const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs,
                                bool allow_partial = false) const = 0;
    virtual bool can_thread_bulk_indices() const = 0;
    virtual std::vector<std::vector<std::uint64_t>> get_tx_amount_output_indices(const std::uint64_t tx_id,
                                                                                 std::size_t n_txes = 1) const = 0;
    virtual bool has_key_image(const crypto::key_image& img) const = 0;

    // Slots 83 to 90: the pool.
    virtual void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) = 0;
    virtual void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) = 0;
    virtual std::uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const = 0;
    virtual bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const = 0;
    virtual void remove_txpool_tx(const crypto::hash& txid) = 0;
    virtual bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const = 0;
    virtual bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const = 0;
    virtual blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const = 0;

    // Slots 91 to 97: pruning and the maximum block size.
    virtual bool prune_outputs(std::uint64_t amount) = 0;
    virtual std::uint32_t get_blockchain_pruning_seed() const = 0;
    virtual bool prune_blockchain(std::uint32_t pruning_seed = 0) = 0;
    virtual bool update_pruning() = 0;
    virtual bool check_pruning() = 0;
    virtual std::uint64_t get_max_block_size() = 0;
    virtual void add_max_block_size(std::uint64_t sz) = 0;

    // Slots 98 to 102: alternative blocks.
    virtual void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) = 0;
    virtual bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) = 0;
    virtual void remove_alt_block(const crypto::hash& blkid) = 0;
    virtual std::uint64_t get_alt_block_count() = 0;
    virtual void drop_alt_blocks() = 0;

    // Slots 103 to 109: walks; a callback answers false to stop.
    virtual bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                                     bool include_blob = false,
                                     relay_category category = relay_category::broadcasted) const = 0;
    virtual bool for_all_key_images(std::function<bool(const crypto::key_image&)>) const = 0;
    virtual bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                  std::function<bool(std::uint64_t, const crypto::hash&, const block&)>) const = 0;
    virtual bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)>, bool pruned) const = 0;
    virtual bool for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash,
                                                    std::uint64_t height, std::size_t tx_idx)> f) const = 0;
    virtual bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const = 0;
    virtual bool for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)> f,
                                    bool include_blob = false) const = 0;

    // Slots 110 to 113: hard-fork versions.
    virtual void set_hard_fork_version(std::uint64_t height, std::uint8_t version) = 0;
    virtual std::uint8_t get_hard_fork_version(std::uint64_t height) const = 0;
    virtual void check_hard_fork_info() = 0;
    virtual void drop_hard_fork_info() = 0;

    // Slots 114 to 118.
    virtual std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
        const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
        std::uint64_t min_count) const = 0;
    virtual bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                         std::vector<std::uint64_t>& distribution, std::uint64_t& base) const = 0;
    virtual bool is_read_only() const = 0;
    virtual std::uint64_t get_database_size() const = 0;
    virtual void fixup();

    // Slot 119: the storage check a block addition needs, made by the
    // caller before it opens the block's write transaction, since storage
    // cannot grow while one is open. Does nothing unless the implementation
    // keeps its data in a map of fixed size.
    virtual void check_map_before_block_write() {}

    // Slots 120 to 122: the pool's records kept aside for the stored
    // alternative blocks that list them (a record of the pool's own layout
    // and its blob, under the transaction hash), outside the pool's tables.
    // Adding replaces a copy of the same hash; removing an absent one does
    // nothing. drop_alt_blocks empties them with the blocks, in the same
    // write transaction.
    virtual void add_txpool_aside(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) = 0;
    virtual void remove_txpool_aside(const crypto::hash& txid) = 0;
    virtual bool for_all_txpool_aside(
        std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref&)> f) const = 0;

    // Non-virtual operations of the base.
    bool is_open() const { return m_open; }
    // The lock a map resize and a store of the chain hold: the chain
    // manager's store takes it alone.
    boost::recursive_mutex& synchronization_lock() const { return m_synchronization_lock; }
    void pop_block();
    bool txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category);
    static void init_options(boost::program_options::options_description& desc);
    // The counters below in one Info record, and back to zero.
    void show_stats();
    void reset_stats();
    // The alternative-block store's version as the calling thread reads
    // it, for a cache of what the store holds: it changes with every write
    // to the store and again when the write transaction that made it ends
    // (committed, which shows the writes to every thread, or aborted,
    // which takes them back). Empty while another thread's writes to the
    // store are not committed: this thread then reads the store as it was
    // before them, a state no version names. A cache filled between two
    // equal versions holds what the store held at that version.
    std::optional<std::uint64_t> alt_blocks_version() const;

    // Counters of the base, in microseconds of a monotonic clock.
    std::uint64_t time_blk_hash = 0;
    std::uint64_t time_add_block1 = 0;
    std::uint64_t time_add_transaction = 0;
    // Added to by every reader thread at once: relaxed atomic adds.
    std::atomic<std::uint64_t> time_tx_exists{0};
    std::uint64_t time_commit1 = 0;
    std::uint64_t num_calls = 0;

  protected:
    // One transaction with its key images and outputs; the hash and the
    // prunable hash are computed when not given.
    void add_transaction(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& tx,
                         const crypto::hash* tx_hash_ptr = nullptr, const crypto::hash* tx_prunable_hash_ptr = nullptr);
    void remove_transaction(const crypto::hash& tx_hash);

    // Kept by an implementation for alt_blocks_version, in the writing
    // thread: after it wrote (or began to write) to the alternative-block
    // store inside a write transaction, and whenever a write transaction
    // ends.
    void note_alt_blocks_written();
    void note_write_txn_ended();

    HardFork* m_hardfork = nullptr;
    // Read by every reader thread while another may close: atomic.
    std::atomic<bool> m_open{false};
    mutable boost::recursive_mutex m_synchronization_lock;

  private:
    std::atomic<std::uint64_t> m_alt_blocks_version{0};
    // The thread whose write transaction holds writes to the alternative
    // blocks not yet committed (none: no such transaction).
    std::atomic<std::thread::id> m_alt_blocks_writer{};
  };

  // A new LMDB chain database, batch transactions allowed, owned by the
  // caller. Defined with the LMDB implementation, so a program that calls it
  // links blockchain_db_lmdb.
  BlockchainDB* new_db();
}
