// The chain manager of the node core: it stands between the chain database
// and everything that adds, pops, validates or reads blocks, owns the
// database and the hard-fork object from a successful init on, and keeps
// the caches that follow the top of the main chain (the difficulty window
// and the next difficulty, the weight limit, the block template flag).
//
// Locks, always in this order when more than one is held: the pool's
// (chain_pool_link::lock), m_chain_lock, m_next_difficulty_lock; all are
// recursive. The database's synchronization lock is taken alone, by
// store_blockchain. Every cache that follows the top is reset whenever the
// top moves down or sideways; sync_memory_with_db is the one routine that
// brings them back to what the database holds after a failed change.
//
// Failures: a failing operation logs its error line and throws
// std::runtime_error with the same text; look-ups by height or hash answer a
// missing block (null hash, false) and rethrow anything else.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include "blockchain/chain_pool_link.h"
#include "blockchain/pool_chain_view.h"
#include "blockchain/pool_table.h"
#include "blockchain/verification_context.h"
#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/hardfork.h"
#include "checkpoints/checkpoints.h"
#include "critical_section.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_core/pow_seed_source.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/peer_protocol_records.h"
#include "rolling_median.h"
#include "span.h"

namespace tools
{
  class Notify;
}

namespace quillstone
{
  class HardFork;

  // How the database is stored after blocks are added.
  enum db_sync_mode : std::int32_t
  {
    sync_default = 0,
    sync_blocking = 1,
    sync_async = 2,
    sync_none = 3,
  };

  // Test-chain settings given to init: a fork list of (version, height)
  // pairs ended by a pair of version 0, and a long-term weight window (0
  // keeps the default).
  struct test_options
  {
    const std::pair<std::uint8_t, std::uint64_t>* hard_forks;
    std::uint64_t long_term_block_weight_window;
  };

  // The compiled-in block-hash data of a network: a 32-bit group count, then
  // two 32-byte hashes per group of 512 blocks. Empty: no data.
  using GetCheckpointsCallback = std::function<quex::span<const std::uint8_t>(network_type)>;

  // Transactions a block brings along, looked up before the pool.
  struct pool_supplement
  {
    std::unordered_map<crypto::hash, std::pair<transaction, blobdata>> txs_by_txid;
    // The fork version for which the whole set last passed the checks that
    // need no inputs; 0, which is no fork version, until it has.
    std::uint8_t passed_fork_version = 0;
  };

  // A pool change handed to the pool notifier.
  struct txpool_event
  {
    transaction tx;
    crypto::hash hash;
    std::uint64_t blob_size;
    std::uint64_t weight;
    bool res;
  };

  // The keys of successful RingCT ring-signature verifications, each naming
  // one transaction over one resolved ring (blockchain_verify_cache.cpp).
  // It remembers the last 8192 keys inserted: once full, each new key
  // replaces the oldest, and a hit does not make a key younger. Every
  // operation holds the cache's own lock and calls nothing under it.
  class rct_ver_cache_t
  {
  public:
    static constexpr std::size_t slots = 8192;

    bool contains(const crypto::hash& key) const;
    // A key already present changes nothing.
    void insert(const crypto::hash& key);

  private:
    mutable std::mutex m_lock;
    // Exactly the keys of m_ring not yet overwritten.
    std::unordered_set<crypto::hash> m_set;
    // In insertion order; slot counter % slots takes the next key.
    std::array<crypto::hash, slots> m_ring{};
    std::uint64_t m_counter = 0;
  };

  // The cache key of a transaction checked over one ring: the Keccak-256 of
  // "txhash_and_mixring" (18 bytes), the transaction hash and the ring in
  // its archive form (a varint row count, then per row a varint member
  // count and each member's key and commitment). The same transaction over
  // a ring resolved differently has another key.
  crypto::hash rct_ver_cache_key(const crypto::hash& tx_hash, const rct::ctkeyM& mix_ring);

  // The ring signatures of a version-2 transaction hold over `mix_ring`
  // (one row of members per input). Only a transaction of RingCT type
  // `rct_type_to_cache` is looked up in and added to the cache; any other
  // is verified every time. A verification expands the transaction's RingCT
  // signature in place (message, rings and key images). The chain's input
  // checks and the pool's admission call it with the chain's cache.
  bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& mix_ring, rct_ver_cache_t& cache,
                                           std::uint8_t rct_type_to_cache);

  // The chain is the proof-of-work hash's seed source (the block id at the
  // seed height, pending batch included), and serves the pool through
  // pool_chain_view.
  class Blockchain : public pow_seed_source, public pool_chain_view
  {
  public:
    // A block with its chain facts (the invalid-block table's values).
    struct block_extended_info
    {
      block bl;
      std::uint64_t height = 0;
      std::uint64_t block_cumulative_weight = 0;
      difficulty_type cumulative_difficulty = 0;
      std::uint64_t already_generated_coins = 0;
    };

    // An alternative chain, oldest block first. The entries are shared
    // with the chain's memory of the chain it extended last and are never
    // changed once made, so a copy of the list costs one pointer per block.
    using alt_chain_list = std::vector<std::shared_ptr<const block_extended_info>>;

    using block_notify_t = boost::function<void(std::uint64_t, quex::span<const block>)>;
    using miner_notify_t =
        boost::function<void(std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                             std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&)>;
    using txpool_notify_t = boost::function<void(std::vector<txpool_event>)>;

    explicit Blockchain(chain_pool_link& tx_pool);
    ~Blockchain() override;
    Blockchain(const Blockchain&) = delete;
    Blockchain& operator=(const Blockchain&) = delete;

    // Life cycle (blockchain_state.cpp, blockchain_state_init.cpp).
    bool init(BlockchainDB* db, network_type nettype = MAINNET, bool offline = false,
              const test_options* test_options = nullptr, difficulty_type fixed_difficulty = 0,
              const GetCheckpointsCallback& get_checkpoints = nullptr);
    bool init(BlockchainDB* db, HardFork*& hf, network_type nettype = MAINNET, bool offline = false);
    bool deinit();

    // Straight to the database or the fork tracker, no lock
    // (blockchain_state.cpp).
    bool have_tx(const crypto::hash& id) const;
    bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
    bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const;
    std::uint64_t get_current_blockchain_height() const override;
    std::uint64_t get_total_transactions() const;
    std::uint32_t get_blockchain_pruning_seed() const;
    HardFork::State get_hard_fork_state() const;
    // The fork version in force; 0 before init.
    std::uint8_t get_current_hard_fork_version() const override;
    bool get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                   std::uint32_t& threshold, std::uint64_t& earliest_height,
                                   std::uint8_t& voting) const;

    // Chain tail and history (blockchain_query_tail.cpp).
    crypto::hash get_tail_id(std::uint64_t& height) const;
    crypto::hash get_tail_id() const;
    crypto::hash get_block_id_by_height(std::uint64_t height) const override;
    crypto::hash get_pending_block_id_by_height(std::uint64_t height) const override;
    bool get_short_chain_history(std::list<crypto::hash>& ids) const;
    bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
    // Publishes a batch of parsed incoming blocks to the pending look-up
    // (the blocks outlive the publication); clear_pending_blocks ends it.
    void set_pending_blocks(std::uint64_t first_height, const std::vector<block>* blocks);
    void clear_pending_blocks();

    // Difficulty (blockchain_state_difficulty.cpp). A stored block's
    // difficulty and cumulative difficulty are read without a lock; the
    // difficulty of a height above the top is 0 after an Error record.
    difficulty_type get_difficulty_for_next_block();
    difficulty_type block_difficulty(std::uint64_t height) const;
    difficulty_type get_block_cumulative_difficulty(std::uint64_t height) const;
    std::size_t recalculate_difficulties(std::optional<std::uint64_t> start_height = std::nullopt);
    std::pair<bool, std::uint64_t> verify_difficulty_points() const;

    // Weights and fees (blockchain_weight.cpp, blockchain_weight_fee.cpp).
    bool update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_block_weight = nullptr);
    void get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const;
    std::uint64_t get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const;
    std::uint64_t get_current_cumulative_block_weight_limit() const;
    std::uint64_t get_current_cumulative_block_weight_median() const override;
    std::uint64_t get_long_term_effective_median_weight() const;
    static std::uint64_t get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                              std::uint8_t version);
    bool check_fee(std::size_t tx_weight, std::uint64_t fee) const override;
    // The rate a wallet should pay so that its transaction stays acceptable
    // for `grace_blocks` more blocks (at most 99 count); below version 4
    // the fixed rate, from 15 the lowest of the four scaled levels.
    std::uint64_t get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const;
    // The four scaled per-byte rates, lowest first; std::runtime_error for
    // more than 100 grace blocks. Takes the chain lock to copy the
    // long-term window.
    void get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks, std::vector<std::uint64_t>& fees) const;
    static void compute_2021_fee_levels(std::uint64_t base_reward, std::uint64_t short_term_median,
                                        std::uint64_t long_term_median, std::vector<std::uint64_t>& fees);
    // The base reward a block of `block_weight` may claim on top of the
    // current chain: from version 12 at the current median weight, below it
    // at the median of the last 100 weights. False when it is too heavy.
    bool get_next_block_reward(std::size_t block_weight, std::uint64_t& reward) const;

    // The long-term weight a block of `block_weight` is stored with on top
    // of the current chain.
    std::uint64_t get_next_long_term_block_weight(std::uint64_t block_weight) const;

    // Timestamps (blockchain_verify_timestamps.cpp). The local clock is injected;
    // none given (or an empty one) is the system clock in seconds.
    void set_clock(std::function<std::uint64_t()> clock);
    std::uint64_t get_block_time_target() const;
    std::vector<std::uint64_t> get_last_block_timestamps(unsigned int blocks) const;
    bool check_block_timestamp(const block& b, std::uint64_t& median_ts) const;
    bool check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b, std::uint64_t& median_ts) const;
    bool complete_timestamps_vector(std::uint64_t start_height, std::vector<std::uint64_t>& timestamps) const;
    std::uint64_t get_adjusted_time(std::uint64_t height) const;

    // The coinbase (blockchain_verify_coinbase.cpp).
    bool prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version);
    bool validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                    std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                    bool& partial_block_reward, std::uint8_t version);

    // Outputs (blockchain_query_outputs.cpp).
    bool get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request& req, COMMAND_RPC_GET_OUTPUTS_BIN::response& res) const;
    // `by_local_clock`, when given, tells whether the answer came from the
    // local clock (an unlock time in seconds below fork version 13, or on
    // a chain too short for a median).
    bool is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version,
                                  bool* by_local_clock = nullptr) const;
    bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                 std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                 std::uint64_t& base) const;
    std::uint64_t count_mature_outputs(std::uint64_t amount) const;
    crypto::public_key lookup_output_key(std::uint64_t amount, std::uint64_t index) const;
    void describe_output(std::uint64_t amount, std::uint64_t index, crypto::public_key& key, rct::key& mask,
                         bool& unlocked) const;
    // Walks and counts straight from the database, no lock.
    bool for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height,
                                            std::size_t tx_idx)>
                             f) const;
    bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const;
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
        const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
        std::uint64_t min_count) const;

    // Whether every input of `tx` may be spent on top of the main chain
    // (blockchain_verify_inputs.cpp): the admission rules, then per input
    // the spent key images, the ring read from the chain and its age, then
    // the ring or RingCT signatures. Reads the chain, never changes it; a
    // refusal sets the verdict's flag where callers need one and logs why.
    // The RingCT signature's derived fields are filled in `tx`.
    // The pool's form takes the chain lock itself and reports the highest
    // block a ring uses with that block's hash. A transaction a block
    // brings while the chain is still inside the compiled-hash area is
    // accepted unchecked (the block's hash vouches for it).
    bool check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                         tx_verification_context& tvc, bool kept_by_block = false) const override;
    // The block addition's form: the caller holds the chain lock. The rules
    // are those of fork `hf_version` (0: the version in force).
    bool check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                         std::uint64_t* pmax_used_block_height = nullptr, std::uint8_t hf_version = 0) const;

    // Transaction checks without rings (blockchain_verify_outputs.cpp).
    // The output and RingCT proof rules at `hf_version`: false, with
    // m_invalid_output set, at the first rule broken.
    static bool check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
    // False when an input spends a key image already in `keys_this_block`
    // or on the chain (or is a script input); the images seen are added.
    using key_images_container = std::unordered_set<crypto::key_image>;
    bool check_for_double_spend(const transaction& tx, key_images_container& keys_this_block) const;
    // True when an input's key image is spent on the chain, or an input
    // is not a key input.
    bool have_tx_keyimges_as_spent(const transaction& tx) const;
    // The global output indices of a stored transaction's outputs, and of
    // `n_txes` stored transactions from it on (the database's answer stays
    // in `indexs` when it holds another count).
    bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
    bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                std::vector<std::vector<std::uint64_t>>& indexs) const;
    // The leading varint of a transaction blob; std::runtime_error for an
    // empty blob, a non-minimal encoding or a value above 64 bits.
    static std::uint64_t get_tx_version_from_blob(const blobdata& blob);
    // Fills what a RingCT signature is verified over and does not carry
    // (blockchain_verify_rings.cpp): the message, the rings (by input, or by
    // member for type 1) and the key images. On false some fields may
    // already be written.
    static bool expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                     const std::vector<std::vector<rct::ctkey>>& pubkeys);

    // Block templates and what a miner needs (blockchain_template*.cpp).
    // A template is built on the top (no parent) or on `from_block`, a
    // main-chain or stored alternative block; its coinbase pays the reward
    // at the block's final weight, padded in its extra field where the
    // weight needs it. The last top template is reused while the address,
    // the extra nonce, the pool's cookie and the top are unchanged (its
    // timestamp raised to now); a template on a given parent never reads or
    // fills that cache. Takes the pool's lock, then the chain's. False after
    // an Error record when no template could be made.
    bool create_block_template(block& b, const crypto::hash* from_block, const account_public_address& miner_address,
                               difficulty_type& di, std::uint64_t& height, std::uint64_t& expected_reward,
                               const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash);
    bool create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                               std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                               std::uint64_t& seed_height, crypto::hash& seed_hash);
    void cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                              const difficulty_type& diff, std::uint64_t height, std::uint64_t expected_reward,
                              std::uint64_t seed_height, const crypto::hash& seed_hash, std::uint64_t pool_cookie);
    // The next block's inputs without building it, all of one height: takes
    // the pool's lock, then the chain's.
    bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                        crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                        std::uint64_t& already_generated_coins,
                        std::vector<tx_block_template_backlog_entry>& tx_backlog);

    // The stored alternative blocks (blockchain_alt_list.cpp): parsed, in
    // store order (a blob that does not parse is skipped); their number;
    // and grouped into chains, one per tip (a block no stored block builds
    // on), each with the ids from the tip back to its oldest stored block.
    // A chain runs back only through blocks that parsed.
    bool get_alternative_blocks(std::vector<block>& blocks) const;
    std::size_t get_alternative_blocks_count() const;
    std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> get_alternative_chains() const;
    // The ids of the transactions the stored alternative blocks list (and
    // the block whose supplement is entering the pool): what a switch to
    // one of their chains needs from the pool. Takes the chain lock. The
    // stored blocks' ids are kept from one call to the next until the
    // store changes (keyed by its version), so repeated calls do not parse
    // every stored block again. A database error passes to the caller.
    std::unordered_set<crypto::hash> get_alternative_block_tx_ids() const override;
    // The switches that wait for what a block of their branch lacked
    // (blockchain_alt_waiting.cpp), tried once that wait is over without a
    // block of the branch coming again: the transaction reached the pool
    // alone, or the clock passed the block's time. For each such noted
    // block the heaviest stored branch through it is tried. Takes the
    // pool's lock, then the chain's; true when a switch was made. Throws
    // nothing.
    bool retry_waiting_branches();
    // Drops every stored alternative block, the chain's memory of the
    // branch it judged last, the notes of branches waiting for a switch
    // and the pool's copies kept aside for those blocks, under the pool's
    // lock and the chain's; nothing on a read-only database.
    void drop_alternative_blocks();

    // Compiled-in block hashes (blockchain_sync_hashes.cpp).
    void load_compiled_in_block_hashes(const GetCheckpointsCallback& get_checkpoints);
    bool is_within_compiled_block_hash_area(std::uint64_t height) const;
    // Checks the whole chunks of a run of ids starting at `height` (with
    // their weights, when given: empty or one per id) against the compiled
    // hashes, records the ids (and weights) of each matching chunk, and
    // answers how many leading ids may be taken on that basis; 0 on any
    // error (blockchain_sync_prevalidate.cpp). Takes the chain lock.
    std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                           const std::vector<std::uint64_t>& weights);
    // Whether the expected weights of `nblocks` heights from `height` are
    // all recorded. No lock: the sync thread calls it while the record is
    // stable.
    bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
    std::size_t compiled_block_group_count() const { return m_block_group_hashes.size(); }
    std::size_t compiled_block_slot_count() const { return m_blocks_hash_check.size(); }

    // Storing, popping and resetting (blockchain_state_store.cpp, blockchain_state_pop.cpp).
    bool store_blockchain();
    block pop_block_from_blockchain();
    void pop_blocks(std::uint64_t nblocks);
    // Empties the chain (the pool's table stays) and adds `b` as its
    // genesis block, under the pool lock, then the chain lock; true when
    // it was added.
    bool reset_and_set_genesis_block(const block& b);
    void invalidate_block_template_cache();
    // Brings every cache that follows the top back to what the database
    // holds: the transactions of `mined` that the chain holds taken out of
    // the pool, the fork state reorganised at the stored height, the pool
    // told the stored top, the difficulty, template, precomputed and
    // alternative-chain caches reset, the weight limit recomputed. For a
    // change of the top that failed after its database writes were aborted,
    // and for the end of a rollback.
    void sync_memory_with_db(const std::vector<crypto::hash>& mined = {});
    // The same after an aborted (or failed) database batch, which also put
    // the pool's table back: the pool rebuilds its memory from that table.
    // Logs what fails and throws nothing: it is the last word of a failure.
    void sync_memory_after_abort(const std::vector<crypto::hash>& returned = {});

    // The entry of every block (blockchain_add.cpp): under the pool lock
    // and then the chain lock, a known block (main chain, alternative or
    // invalid) is refused with m_already_exists, a block on the top goes to
    // the main chain, any other to the alternative-block handling. A stored
    // alternative block offered again has the heaviest stored branch
    // through it switched to when that carries more work than the main
    // chain (a branch on the top always does), as is, first, a branch
    // noted in m_interrupted_switch; one a waiting branch's switch waits
    // for first hands the transactions sent with it to the pool, and the
    // switch is made once none of the branch's blocks waits any more. A
    // standard exception from below refuses the block with
    // m_verification_failed, or leaves it unjudged with m_local_failure
    // when it is a failure of this machine; both locks are released.
    // Inside an incoming batch that holds a refused write (m_batch_ok
    // false) no block is judged: each is left unjudged with
    // m_local_failure, as the batch is aborted whole.
    bool add_new_block(const block& bl, block_verification_context& bvc);
    bool add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra_block_txs);
    // Whether `e` is a failure of this machine (the database's own error,
    // memory), not a verdict on what was handled.
    static bool local_failure(const std::exception& e);
    // Takes the listed transactions out of the pool (pool lock only); false
    // when one the pool held could not be taken.
    bool flush_txes_from_pool(const std::vector<crypto::hash>& txids);

    // Alternative chains (blockchain_alt_chain.cpp); the caller holds the
    // chain lock. The chain of stored alternative blocks ending with
    // `prev_id` (empty when it is a main-chain block), checked to attach to
    // the main chain, and the timestamp window for its next block: the
    // chain's timestamps newest first, then main-chain ones below the split
    // up to the window's size. `bvc` is neither read nor changed.
    bool build_alt_chain(const crypto::hash& prev_id, alt_chain_list& alt_chain, std::vector<std::uint64_t>& timestamps,
                         block_verification_context& bvc) const;
    // The difficulty the next block of `alt_chain` must meet, `bei` being
    // that block (only its height is read); 0 on failure.
    difficulty_type get_next_difficulty_for_alternative_chain(const alt_chain_list& alt_chain,
                                                              const block_extended_info& bei) const;

    // A block whose parent is not the top (blockchain_alt_block.cpp):
    // refused, recorded as an orphan, stored as an alternative block, or
    // stored and its chain made the main chain when it is heavier or holds
    // a checkpoint. Of the supplement only the transactions the block
    // lists go to the pool (blockchain_alt_supplement.cpp says how); the
    // supplement is emptied once they have. `held_by_main_chain`: a block
    // the main chain gave up, whose time is not judged against the clock
    // again. The caller holds the pool lock.
    bool handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                  pool_supplement& extra_block_txs, bool held_by_main_chain = false);

    // Chain switching (blockchain_alt_switch.cpp), under the chain lock
    // throughout. The main chain is popped to the split and `alt_chain`
    // added in full; the popped blocks are then kept as alternative blocks
    // unless `discard_disconnected_chain`. A block that fails puts the old
    // chain back and answers false (a block refused on its merits is
    // recorded as invalid with the branch above it; one refused without a
    // verdict leaves the branch stored, waiting); a database error on
    // the way leaves the database as before the switch and answers false,
    // the branch noted to be tried again (retry_stored_branch). True once
    // the switch is committed, whatever fails after it.
    bool switch_to_alternative_blockchain(alt_chain_list& alt_chain, bool discard_disconnected_chain);
    // Pops the main chain down to `rollback_height` and adds `original_chain`
    // (ascending) again; true at once when the chain is already lower.
    bool rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height);

    // A block whose parent is the top, fully checked and stored as the new
    // top (blockchain_add_main.cpp): true exactly when stored, with
    // m_added_to_main_chain. The caller holds the pool lock; the chain lock
    // is taken here. `supplement` holds what a peer sent with the block;
    // the entries used are taken out of it. The two-argument form is the
    // same with no supplement. The verdict must come in with no flag set.
    bool handle_block_to_main_chain(const block& bl, block_verification_context& bvc);
    bool handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                    pool_supplement& supplement);

    // The proof-of-work hash blocks are checked against: the real one
    // unless a chain for tests sets a cheaper one (none: the real one). A
    // chain given one before init never seeds RandomX.
    using pow_hash_fn = std::function<crypto::hash(const block& b, std::uint64_t height)>;
    void set_pow_hash_function(pow_hash_fn pow_hash);
    // Whether a test set one: then a miner hashes with block_pow_hash too.
    bool has_pow_hash_function() const;
    crypto::hash block_pow_hash(const block& b, std::uint64_t height) const;

    // Blocks that failed validation and where a block is known
    // (blockchain_add_invalid.cpp). A hash recorded twice answers false and
    // keeps the first record; the set holds the latest
    // invalid_block_capacity ids, the oldest leaving first.
    static constexpr std::size_t invalid_block_capacity = 10000;
    static constexpr int block_in_main_chain = 0;
    static constexpr int block_in_alternative_chain = 1;
    static constexpr int block_in_invalid_set = 2;
    bool add_block_as_invalid(const block& bl, const crypto::hash& h);
    bool add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h);
    void flush_invalid_blocks();
    // Whether the hash is on the main chain, among the alternative blocks
    // or in the invalid set, in that order; the first place found goes to
    // `where` (left as it was when the hash is unknown). The unlocked form
    // expects the caller to hold the chain lock.
    bool have_block(const crypto::hash& id, int* where = nullptr) const;
    bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const;

    // Notifications (blockchain_add_notify.cpp). Listeners are called in
    // registration order under the chain lock its callers hold; one that
    // throws is logged and the next is called. The miner listeners get the
    // next block's version, difficulty, the median weight and the pool's
    // template backlog, computed only when some listener is registered.
    void notify_block_listeners(std::uint64_t height, quex::span<const block> blocks) const;
    void send_miner_notifications(std::uint64_t height, const crypto::hash& seed_hash, const crypto::hash& prev_id,
                                  std::uint64_t already_generated_coins);
    // The pool listener, under its own lock; one that throws leaves a Debug
    // record.
    void notify_txpool_event(std::vector<txpool_event>&& event);

    // Synchronisation: blocks and transactions read back, the supplement
    // for a peer's short history, and pruning (blockchain_query_retrieval.cpp,
    // blockchain_sync_supplement.cpp, blockchain_state_prune.cpp). Every read takes
    // the chain lock for its whole run, appends to its out-lists and lists
    // asked-for ids it does not hold as missed; room reserved for a list of
    // asked-for ids is capped at max_ids_per_answer, whatever the count.
    static constexpr std::size_t max_ids_per_answer = 10000;
    using block_entry = std::pair<blobdata, block>;
    // (id, pruned blob, prunable hash or zero for version 1, prunable blob
    // or empty when no longer held).
    using split_tx_entry = std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>;
    // ((block blob, miner transaction hash or zero), (id, blob) of each
    // other transaction in block order).
    using supplement_entry =
        std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>;
    // Main-chain blocks from `start_height`, at most `count`, stopping at
    // the top; false when the start is not below the height or a stored
    // block does not parse. The second form adds the blobs of the blocks'
    // transactions, flat in block order, and is false when one is missing.
    bool get_blocks(std::uint64_t start_height, std::size_t count, std::vector<block_entry>& blocks) const;
    bool get_blocks(std::uint64_t start_height, std::size_t count, std::vector<block_entry>& blocks,
                    std::vector<blobdata>& txs) const;
    // By id; false only on a database error.
    template <class ids_t, class blocks_t, class missed_t>
    bool get_blocks(const ids_t& block_ids, blocks_t& blocks, missed_t& missed) const;
    // Pruned: the pruned part (version 2 and later) with its prunable hash
    // in the entry form; a version-1 transaction always whole with a zero
    // hash. False only on a database error.
    bool get_transactions_blobs(const std::vector<crypto::hash>& ids, std::vector<blobdata>& txs,
                                std::vector<crypto::hash>& missed, bool pruned = false) const;
    bool get_transactions_blobs(const std::vector<crypto::hash>& ids, std::vector<tx_blob_entry>& txs,
                                std::vector<crypto::hash>& missed, bool pruned = false) const;
    template <class ids_t, class txs_t, class missed_t>
    bool get_transactions(const ids_t& ids, txs_t& txs, missed_t& missed, bool pruned = false) const;
    template <class ids_t, class txs_t, class missed_t>
    bool get_split_transactions_blobs(const ids_t& ids, txs_t& txs, missed_t& missed) const;
    // Walks over the stored blocks of a height range and over every stored
    // transaction: straight from the database, with no lock.
    bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                          std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const;
    bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f, bool pruned) const;
    // A peer's objects request: found blocks in request order, missing
    // block ids in missed_ids; false (entries so far kept) when a found
    // block lacks transactions, whose ids then join missed_ids.
    bool handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                            NOTIFY_RESPONSE_GET_OBJECTS::request& rsp);
    // The supplement for a peer's short history (newest id first, genesis
    // last). The split height is that of the newest listed id the main
    // chain holds; false for an empty history, another genesis block, or no
    // id found. The id list starts at the split height, holds at most
    // max_ids_per_answer ids (weights too when `weights` is given) and,
    // clipped, ends where this node's next pruned stripe begins.
    bool find_blockchain_supplement(const std::list<crypto::hash>& history, std::uint64_t& split_height) const;
    bool find_blockchain_supplement(const std::list<crypto::hash>& history, std::vector<crypto::hash>& ids,
                                    std::vector<std::uint64_t>* weights, std::uint64_t& start_height,
                                    std::uint64_t& chain_height, bool clip_pruned) const;
    bool find_blockchain_supplement(const std::list<crypto::hash>& history, bool clip_pruned,
                                    NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const;
    // Whole blocks from `req_start_height` (0: from the split height): at
    // most `max_blocks`, stopping once `max_txs` transactions or
    // max_supplement_bytes are gathered, but never fewer than
    // min_supplement_blocks while the chain has them.
    static constexpr std::size_t min_supplement_blocks = 3;
    static constexpr std::size_t max_supplement_bytes = 104857600;
    bool find_blockchain_supplement(std::uint64_t req_start_height, const std::list<crypto::hash>& history,
                                    std::vector<supplement_entry>& blocks, std::uint64_t& chain_height,
                                    std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                    std::size_t max_blocks, std::size_t max_txs) const;
    // Incoming block batches (blockchain_sync_batch.cpp, blockchain_sync_scan_table.cpp).
    // A batch runs from its preparation to its cleanup, one main-chain
    // addition per block between them, on one thread. The preparation takes
    // the pool lock and keeps it for the cleanup (also on false), holds the
    // chain lock while it runs, opens one database batch for the blocks and
    // fills `blocks` with them parsed; when they attach to the top, one
    // after another, and none is known, it also computes their proof of work
    // on the compute pool and reads every ring member of their transactions
    // ahead. False for an empty list, a block or transaction that does not
    // parse, an input that is no key input, a failed job or cancellation (a
    // transaction or key image met twice is judged with the block that
    // carries it). On an exception nothing stays held or open. The cleanup
    // commits the batch (or aborts it after a failed block), brings memory
    // back to the database whenever the batch's blocks do not reach it,
    // stores by the sync policy, drops what was computed ahead, releases
    // the locks and updates the pruning, each step whatever the one before
    // it did; it throws nothing. False when the commit (or the abort)
    // failed, when a commit a switch made of the batch's blocks before it
    // failed (blocks the batch reported added are then gone), or when a
    // store at once or the pruning update after a good commit did (the
    // committed blocks then stay).
    bool prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                        std::vector<block>& blocks);
    // One block that needs no preparation, of about `bytes`: the same locks
    // and a one-block batch for the cleanup. A cancel while the database
    // batch waits to begin throws, with no batch opened and both locks
    // released (as a throw of the database does); no cleanup is due then.
    void prepare_handle_incoming_block_no_preprocess(std::size_t bytes);
    bool cleanup_handle_incoming_blocks(bool force_sync = false);
    // How a batch's proof of work is shared among `threads` jobs: per job
    // (first height, block count), the first `blocks % threads` jobs one
    // block more; no job without a block.
    static std::vector<std::pair<std::uint64_t, std::size_t>> split_pow_batch(std::uint64_t first_height,
                                                                              std::size_t blocks,
                                                                              std::size_t threads);
    // Proof-of-work hashes computed ahead, by (block id, height).
    struct pow_key_hash
    {
      std::size_t operator()(const std::pair<crypto::hash, std::uint64_t>& k) const noexcept;
    };
    using pow_hash_table = std::unordered_map<std::pair<crypto::hash, std::uint64_t>, crypto::hash, pow_key_hash>;

    // The database's pruning under the pool lock, then the chain lock.
    bool prune_blockchain(std::uint32_t pruning_seed = 0);
    bool update_blockchain_pruning();
    bool check_blockchain_pruning();

    // Checkpoints (blockchain_state_checkpoints.cpp). The refresh adds the JSON
    // file's checkpoints and, unless offline, the DNSSEC-validated DNS ones
    // (bound only when enforced; otherwise the chain is only compared with
    // them, for warnings) to a copy of the set, merged in under the pool and
    // chain locks; the chain is then checked against the set. False only
    // when the file cannot be loaded or enforced DNS checkpoints cannot.
    bool update_checkpoints(const std::string& file_path, bool check_dns);
    // Every checkpoint below the top compared with the stored block. A
    // mismatch at height h warns, or with `enforce` cuts the chain to
    // checkpoint_rollback_height(h) blocks. Takes the pool lock, then the
    // chain lock.
    void check_against_checkpoints(const checkpoints& points, bool enforce);
    void set_enforce_dns_checkpoints(bool enforce);
    // The TXT look-up DNS checkpoints are read through; none: the shared
    // resolver.
    void set_dns_txt_lookup(tools::dns_utils::detail::txt_lookup lookup);
    // max(h - 2, 1): the failing block and the two below it go, the genesis
    // block stays.
    static std::uint64_t checkpoint_rollback_height(std::uint64_t checkpoint_height);

    // Settings and small accessors.
    void set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                          db_sync_mode sync_mode, bool fast_sync);
    void safesyncmode(bool onoff);
    void set_show_time_stats(bool stats) { m_show_time_stats = stats; }
    void cancel();
    void add_block_notify(block_notify_t&& notify);
    void add_miner_notify(miner_notify_t&& notify);
    void set_txpool_notify(txpool_notify_t&& notify);
    void set_reorg_notify(const std::shared_ptr<tools::Notify>& notify) { m_reorg_notify = notify; }
    void lock() override { m_chain_lock.lock(); }
    void unlock() override { m_chain_lock.unlock(); }
    // The pool's records and batches over them: the pool's one road to
    // the database. Its calls need the database: from a successful init
    // to deinit.
    pool_table& get_pool_table() override { return m_pool_table; }
    const pool_table& get_pool_table() const { return m_pool_table; }
    // The database, read under the chain lock (it changes only by init and
    // deinit, which hold it too). For tests and tools: the node's libraries
    // reach the database through the members above and the pool table.
    BlockchainDB& get_db();
    const BlockchainDB& get_db() const;
    HardFork* get_hard_fork() const { return m_hard_fork; }
    network_type get_nettype() const { return m_nettype; }
    const checkpoints& get_checkpoints() const { return m_checkpoints; }
    // Replaces the checkpoint set under the chain lock; the chain's own set
    // handed back changes nothing.
    void set_checkpoints(checkpoints&& chk_pts);

  private:
    // The input rules judged before any ring is read, at `hf_version`
    // (blockchain_verify_inputs.cpp): two outputs for version 2, the ring
    // sizes, the transaction version bounds, strictly decreasing key
    // images. False with the verdict's flag set at the first rule broken.
    bool check_tx_admission_rules(const transaction& tx, const crypto::hash& tx_hash, std::uint8_t hf_version,
                                  tx_verification_context& tvc) const;
    // The second half of the input check: per input the spent key image and
    // the ring, then the spendable age and the signatures.
    bool verify_tx_input_signatures(transaction& tx, tx_verification_context& tvc,
                                    const crypto::hash& tx_prefix_hash, std::uint8_t hf_version,
                                    std::uint64_t* pmax_used_block_height) const;
    // Its phases and the values they share (blockchain_verify_inputs.cpp).
    // Each answers whether the check goes on; a refusal has logged why.
    struct input_verification;
    // The input's form, its key image not spent in the chain, its ring
    // read (a refusal by the local clock flagged in the verdict).
    bool resolve_input_ring(input_verification& v, std::size_t index) const;
    // Version 1: the input's ring signature, queued on the compute pool or
    // judged at once.
    bool check_input_ring_signature(input_verification& v, std::size_t index) const;
    bool check_spendable_age(const input_verification& v) const;
    // Any other version: the RingCT signature, by its type.
    bool check_rct_signatures(input_verification& v) const;
    // Rings (blockchain_verify_rings.cpp). The ring of a key input, member
    // by member in offset order, from the prepared scan table or the
    // database; the highest used height is raised to the highest member's.
    class outputs_visitor;
    template <class visitor_t>
    bool scan_outputkeys_for_indexes(const txin_to_key& tx_in_to_key, visitor_t& vis,
                                     const crypto::hash& tx_prefix_hash,
                                     std::uint64_t* pmax_related_block_height = nullptr) const;
    // The ring of one input as (key, commitment) pairs, every member
    // unlocked; for version 1 one signature per member is required.
    // `locked_by_clock`, when given, is set when a member's lock judged by
    // the local clock refused the ring.
    bool check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                        const std::vector<crypto::signature>& sig, const rct::rctSig& rct_signatures,
                        std::vector<rct::ctkey>& output_keys, std::uint64_t* pmax_related_block_height,
                        std::uint8_t hf_version, bool* locked_by_clock = nullptr) const;
    // 1 in `result` when the version-1 ring signature verifies, else 0.
    void check_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                              const std::vector<rct::ctkey>& pubkeys, const std::vector<crypto::signature>& sig,
                              std::uint64_t& result) const;

    // One block's pop under the chain lock; `returned` collects the hashes
    // of the transactions the pool accepted back.
    block pop_one_block(std::vector<crypto::hash>* returned);
    // The pool follows the fork version the top moved to (the line logged
    // in `category`): at once, or, inside a switch, once the switch has
    // settled.
    void pool_follows_fork_version(std::uint8_t version, const char* category);
    // A switch or a rollback while it runs (blockchain_alt_switch.cpp):
    // the versions its pops and additions pass through decide nothing
    // about the pool; the outermost one re-checks the pool once at the end.
    class switch_scope;
    // Re-checks the pool at the current version when a switch passed a
    // fork height since the last re-check; logs what fails, throws nothing.
    void settle_pool_after_switch();
    // The pool gives back those of `mined` it holds that the chain holds.
    void take_back_from_pool(const std::vector<crypto::hash>& mined);
    // The alternative chain build_alt_chain assembled or the handler
    // extended last, ending with `tip`, while the store holds `alt_count`
    // blocks; forgotten whenever the chain removes stored alternative
    // blocks. The caller holds the chain lock.
    void remember_alt_chain(const crypto::hash& tip, const alt_chain_list& chain) const;
    void forget_alt_chain() const;
    // The seed of the proof-of-work hash of a block at `height` on top of
    // `alt_chain`: on the branch when the branch reaches down to the seed
    // height, else on the main chain.
    crypto::hash alt_block_seed_hash(const alt_chain_list& alt_chain, std::uint64_t height) const;
    // A switch's stages (blockchain_alt_switch.cpp), under the chain lock.
    // Its database writes are one unit: a batch of its own, or the
    // incoming batch after what it held so far was committed; `open` while
    // the unit's batch is open.
    struct switch_unit
    {
      bool open = false;
      bool in_incoming_batch = false;
    };
    // What the switch took off the main chain, oldest first; the pool
    // transactions its pops handed back; the height it split at; the first
    // branch block refused on its merits (SIZE_MAX: none), or else the
    // branch block refused without a verdict and its answer (SIZE_MAX:
    // none).
    struct switch_progress
    {
      std::list<block> disconnected;
      std::vector<crypto::hash> returned;
      std::uint64_t split_height = 0;
      std::size_t invalid_from = SIZE_MAX;
      std::size_t waiting_at = SIZE_MAX;
      block_verification_context waiting_bvc{};
    };
    // False when no unit could be opened: no switch is then made.
    bool begin_switch_unit(switch_unit& unit);
    // Opens the incoming batch again after the switch ended its batch;
    // when it cannot, the incoming batch counts as closed.
    bool reopen_incoming_batch();
    // Throws when the commit fails; the unit's batch is ended either way.
    void commit_switch_unit(switch_unit& unit);
    // Aborts what is left of the unit and brings the chain's memory back to
    // the database; throws nothing.
    void abort_switch_unit(switch_unit& unit, const std::vector<crypto::hash>& returned);
    void pop_to_split(const crypto::hash& split_parent, switch_progress& progress);
    // True when every branch block joined; false after a branch block was
    // refused and the old chain put back. Throws on a database error.
    bool add_branch(alt_chain_list& alt_chain, switch_progress& progress);
    // What came of a switch: made; refused (a branch block failed on its
    // merits, or the branch was no branch of the main chain); waiting (a
    // branch block lacks a transaction, or a time the local clock judged
    // has not come: no verdict, the branch stays stored and is noted in
    // m_waiting_branches, its answer in m_waiting_answer); not made for a
    // failure of this machine (its store, its memory), which leaves the
    // branch stored and noted in m_interrupted_switch; or, for a stored
    // branch tried again, not tried (gone, or no heavier than the main
    // chain).
    enum class switch_outcome
    {
      made,
      refused,
      waiting,
      not_made,
      not_tried
    };
    // `announce`, when given, is logged once the switch is begun; a branch
    // block refused on its merits goes to `refused_block`, and the branch
    // block the switch waits for to `waiting_block`, when given.
    switch_outcome switch_to_branch(alt_chain_list& alt_chain, bool discard_disconnected_chain,
                                    const std::string& announce = {}, crypto::hash* refused_block = nullptr,
                                    crypto::hash* waiting_block = nullptr);
    // The switch to the heaviest stored branch through the stored block
    // `asked` (heaviest_stored_tip_through), when it carries more work
    // than the main chain (or `forced`, by a checkpoint): switch_for_block
    // with no branch given. The caller holds the pool lock, then the chain
    // lock, and no read transaction.
    switch_outcome retry_stored_branch(const crypto::hash& asked, bool forced);
    // The switch a block asks for, and its answer: to `first` when given
    // (the branch a new block ends), else to the heaviest stored branch
    // through the stored block `asked`. A branch block refused on its
    // merits is `asked`'s failure only when it is `asked` or below it;
    // refused above it, `asked` is answered by the next try, toward the
    // heaviest stored branch through it again (not tried: it stays
    // stored). Either way, the blocks below the refused one stay stored
    // and the node goes to the heaviest valid part of the branch when
    // that carries more work than the main chain. A switch that waits at
    // a branch block is answered the same way: `asked` waits when it is
    // that block or above it, and the node goes to the heaviest stored
    // part below the waiting block that waits for nothing, when that
    // carries more work than the main chain (never forced: the checkpoint
    // lies on the waiting part). The waiting block stays stored and
    // noted. The tries end: each past a refusal took the refused block out
    // of the store, each past a wait left one more block out.
    switch_outcome switch_for_block(const crypto::hash& asked, bool forced, const alt_chain_list* first,
                                    const std::string& announce);
    // The heaviest stored branch through `through` into `branch`, with the
    // line announcing its switch, when it carries more work than the main
    // chain (or `forced`); the blocks of `left_out`, when given, and what
    // stands on them are not looked at. False otherwise, `not_ready`
    // telling why: not tried, or not made when the store could not be read
    // (the switch noted in m_interrupted_switch).
    bool heaviest_stored_branch(const crypto::hash& through, bool forced, alt_chain_list& branch,
                                std::string& announce, switch_outcome& not_ready,
                                const std::unordered_set<crypto::hash>* left_out = nullptr);
    // A branch whose switch a failure of this machine cut short, tried
    // again when the next block comes (null tip: none).
    struct interrupted_switch
    {
      crypto::hash tip{};
      bool forced = false;
    };
    interrupted_switch m_interrupted_switch;
    // Branches whose switch was refused without a verdict
    // (blockchain_alt_waiting.cpp), by the id of the branch block that
    // failed: what it lacked, and whether a checkpoint forced the switch.
    // A switch to a branch holding such a block is not begun while the
    // wait lasts, so that neither a block of the branch offered again nor
    // one built on it makes the node pop and add the same blocks for
    // nothing; once it is over, the heaviest stored branch through the
    // block is the one tried. The oldest of waiting_branch_capacity notes
    // goes first; all go with the stored alternative blocks. Under the
    // chain lock.
    struct waiting_branch
    {
      bool forced = false;
      // The block's transactions known nowhere when it failed.
      std::vector<crypto::hash> missing;
      // The block's own time was too far ahead of the local clock.
      bool time_ahead = false;
      std::uint64_t block_timestamp = 0;
      // Local time before which it is not tried again (a ring member's
      // unlock time judged by the clock, which is not told).
      std::uint64_t not_before = 0;
      // The flags the block's refusal gave, for every block answered
      // while the wait lasts.
      bool missing_txs = false;
      bool time_locked_input = false;
    };
    static constexpr std::size_t waiting_branch_capacity = 256;
    std::unordered_map<crypto::hash, waiting_branch> m_waiting_branches;
    std::deque<crypto::hash> m_waiting_order;
    // The answer of the last switch that ended waiting.
    block_verification_context m_waiting_answer{};
    // Notes the block that failed without a verdict in the switch to
    // `alt_chain`, after the old chain was put back.
    void note_waiting_branch(const alt_chain_list& alt_chain, const switch_progress& progress, bool forced);
    // Whether a block of `alt_chain` still waits: its answer then goes to
    // m_waiting_answer and the lowest such block to `waiting_block` (a
    // forced switch marks the note forced). A note whose wait is over is
    // dropped.
    bool branch_waits(const alt_chain_list& alt_chain, bool forced, crypto::hash& waiting_block);
    bool wait_is_over(const waiting_branch& note) const;
    // Drops the note of block `id`; false when there was none.
    bool forget_waiting_note(const crypto::hash& id);
    // In the pool (or kept aside there) or in the main chain.
    bool tx_at_hand(const crypto::hash& txid) const;
    void forget_waiting_branches();
    // After a switch was made: the stored blocks whose parent is now the
    // top join, the heaviest branch of them first, through
    // retry_stored_branch. Logs what fails, throws nothing.
    void join_stored_blocks_on_top();
    // The verdict on a block whose handling ended in `outcome`.
    bool judge_switch(switch_outcome outcome, block_verification_context& bvc) const;
    // What follows a committed switch; logs its failures, throws nothing.
    void finish_switch(const alt_chain_list& alt_chain, const switch_progress& progress,
                       bool discard_disconnected_chain);
    void keep_disconnected_blocks(const alt_chain_list& alt_chain, const switch_progress& progress,
                                  bool discard_disconnected_chain);
    // The alternative-block handling's phases and the values they share
    // (blockchain_alt_state.h, blockchain_alt_block.cpp). Each answers
    // whether the handling goes on; a refusal has logged and flagged.
    struct alt_block_judgement;
    bool check_alt_block_header(alt_block_judgement& a);
    bool place_alt_block(alt_block_judgement& a);
    bool check_alt_block_work(alt_block_judgement& a);
    bool check_alt_block_content(alt_block_judgement& a);
    bool weigh_alt_block(alt_block_judgement& a);
    bool store_alt_block(alt_block_judgement& a);
    bool decide_alt_chain(alt_block_judgement& a);
    // An alternative block's supplement (blockchain_alt_supplement.cpp):
    // what the block does not list is dropped; the listed transactions go
    // to the pool, judged by the main chain where it sees their inputs as
    // the branch does (inputs_settled_below a branch leaving the main
    // chain after block `fork_height`), kept as the block's where it does
    // not. False, with the verdict flagged, when the main chain refuses
    // one or the pool does not take it; the supplement is emptied on
    // success. What it placed as the block's records is noted in the
    // judgement: a block refused or not stored after its intake takes
    // those back (withdraw_placed_records; what another stored block lists
    // stays), and the listeners hear of them once the block is stored.
    void drop_unlisted_supplement(alt_block_judgement& a) const;
    bool inputs_settled_below(const transaction_prefix& tx, std::uint64_t fork_height) const;
    bool take_alt_block_supplement(alt_block_judgement& a);
    bool admit_supplied_transaction(alt_block_judgement& a, const crypto::hash& txid, const transaction& supplied,
                                    std::size_t blob_size);
    void withdraw_placed_records(alt_block_judgement& a);
    // The supplement into the pool, then `then` (the block's weighing and
    // store, say): a refusal or a throw of either takes back what the
    // intake placed; once both passed, the pool's listeners hear of it.
    bool take_supplement_then(alt_block_judgement& a, const std::function<bool()>& then);
    // A stored alternative block offered again with transactions: those it
    // lists and that are not at hand yet go to the pool as its intake
    // takes them (it is stored: what it places stays as its records).
    // False, flagged, when its intake would refuse them. The caller holds
    // the pool lock.
    bool take_stored_block_supplement(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                      pool_supplement& supplement);
    // The template's phases and the values they share
    // (blockchain_template_state.h; blockchain_template.cpp, _parent.cpp,
    // _coinbase.cpp). Each answers whether the building goes on; a refusal
    // has logged why.
    struct template_build;
    bool use_cached_template(template_build& t);
    bool set_up_template_on_top(template_build& t);
    bool set_up_template_on_parent(template_build& t);
    void stamp_template(template_build& t);
    bool fill_template(template_build& t);
    bool fit_template_coinbase(template_build& t);
    // What a template on a parent other than the top may take from the
    // pool (blockchain_template_parent.cpp): nothing that spends a key
    // image `branch` (the stored blocks above the main chain, oldest first;
    // empty for a main-chain parent) already spends, and only transactions
    // whose inputs are settled below `fork_height`, the last block the
    // parent's chain shares with the main chain. False, having logged why,
    // when a branch block lists a transaction known neither to the pool
    // nor to the chain: what the branch spends cannot then be told. The
    // caller holds the chain lock.
    bool template_bounds_below(const alt_chain_list& branch, std::uint64_t fork_height,
                               template_bounds& bounds) const;
    // Puts the chain popped by a switch back after a database error.
    void restore_after_failed_switch(std::list<block>& disconnected, std::uint64_t split_height);
    // The effective median a block at main-chain `height` of fork
    // `version` stands on (its weight limit is twice it): the weights of
    // the blocks below it, as update_next_cumulative_weight_limit finds
    // them for the top (blockchain_weight.cpp). Reads the database; the
    // caller holds the chain lock.
    std::uint64_t effective_median_at(std::uint64_t height, std::uint8_t version) const;
    // The fee estimates' reward for `median`, or the high placeholder.
    std::uint64_t reward_for_fee_estimate(std::uint64_t median, std::uint8_t version) const;
    // The weights of the last (window - grace) blocks, then `grace_blocks`
    // copies of `grace_weight`.
    std::vector<std::uint64_t> recent_weights_with_grace(std::uint64_t grace_blocks, std::uint64_t grace_weight) const;
    // The batch preparation's phases and the values they share
    // (blockchain_sync_state.h, blockchain_sync_batch.cpp). Each answers
    // whether the preparation goes on; one that ends it leaves its answer
    // in the record. The caller holds both locks.
    struct batch_preparation;
    // Both preparations' opening: under both locks, the database batch for
    // `blocks` blocks of `bytes` bytes (counted toward the sync
    // threshold), none for no blocks or while a batch is still open (that
    // logged); then, whatever the answer, the pool lock handed over to the
    // batch for the cleanup to release. A throw of the database leaves the
    // pool lock with the caller.
    enum class batch_opening
    {
      opened,
      not_opened,
      cancelled  // the node stopped while the database could not begin
    };
    batch_opening open_batch_and_hand_over_pool(std::unique_lock<chain_pool_link>& pool_lock,
                                                std::unique_lock<quex::critical_section>& chain_lock,
                                                std::uint64_t blocks, std::uint64_t bytes);
    // Takes the pool lock a preparation handed over to the batch back into
    // `pool_lock` (nothing when it holds the lock or none was handed over).
    void take_pool_lock_from_batch(std::unique_lock<chain_pool_link>& pool_lock);
    bool open_incoming_batch(batch_preparation& p);
    bool parse_incoming_blocks(batch_preparation& p);
    bool compute_batch_pow(batch_preparation& p);
    void note_preparation_time(const batch_preparation& p);
    // After a throw: the batch this preparation opened is aborted, what was
    // computed ahead dropped, and the pool lock taken back from the batch
    // for the record to release.
    void unwind_batch_preparation(batch_preparation& p);
    void block_longhash_worker(std::uint64_t height, quex::span<const block> blocks, pow_hash_table& table) const;
    // The scan table, the preparation's last stage
    // (blockchain_sync_scan_table.cpp): the ring members of every input
    // collected, read in bulk per amount and filed per transaction. A
    // refusal logs, empties the table and answers false; a cancel or a
    // failed job answers false and leaves the table to the cleanup.
    struct scan_table_build;
    bool prepare_scan_table(const std::vector<block_complete_entry>& blocks_entry, std::size_t total_txs);
    bool collect_batch_rings(const std::vector<block_complete_entry>& blocks_entry, scan_table_build& s);
    bool bulk_read_batch_rings(scan_table_build& s);
    bool fill_scan_table(const std::vector<block_complete_entry>& blocks_entry, scan_table_build& s);
    bool refuse_scan_table(const char* message);
    void output_scan_worker(std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                            std::vector<output_data_t>& outputs) const;
    // The cleanup's end of the open batch: committed, or aborted after a
    // failed block; after an abort or a failed commit the chain's memory
    // follows the database back. False when the abort failed, when the
    // batch was aborted after it reported blocks stored
    // (m_batch_reported), logged with the write that failed, or when the
    // commit failed while the batch held blocks (m_batch_mark): a failed
    // commit of a batch holding none loses nothing it reported.
    bool end_incoming_batch();
    // The cleanup's later phases, none of which throws: the store the sync
    // policy asks for (false when a store at once failed; a posted store
    // reports only to the log), what the batch computed ahead dropped (and
    // the compiled hashes once the chain is well past them), and the
    // pruning update once the locks are released (false when it threw).
    bool store_by_sync_policy(bool force_sync);
    bool store_after_batch();
    void drop_batch_tables();
    bool update_pruning_after_batch();
    // Whether a preparation opened the database batch, and how often a
    // preparation left the pool lock held without its cleanup having run;
    // only the thread that runs the batches (holding the pool lock) touches
    // them.
    bool m_batch_open = false;
    // The blocks the incoming batch held when it was opened (again): the
    // main chain's top and the count of stored alternative blocks. A
    // failed commit loses a block the batch reported only when these
    // moved since (unknown: they are taken to have).
    struct batch_mark
    {
      bool known = false;
      std::uint64_t height = 0;
      crypto::hash top{};
      std::uint64_t alt_count = 0;
      bool operator==(const batch_mark& o) const
      {
        return known && o.known && height == o.height && top == o.top && alt_count == o.alt_count;
      }
    };
    batch_mark m_batch_mark;
    batch_mark read_batch_mark() const;
    bool batch_holds_blocks() const;
    // The blocks the incoming batch reported stored (on the main chain or
    // as alternative blocks) since it was opened (again), and the text of
    // the first write refused inside it: an abort loses the former, and its
    // log names the latter. Counted as they are reported, not read back:
    // after a refused write the batch holds part of a block, or LMDB
    // refuses every read of it.
    std::uint64_t m_batch_reported = 0;
    std::string m_batch_failure;
    // Takes the mark and starts the count and the cause anew, each time the
    // incoming batch is opened (again).
    void mark_batch_begun();
    // A write inside the batch was refused: the batch is aborted whole at
    // its cleanup, and nothing is judged inside it meanwhile.
    void note_batch_write_refused(const std::exception& e);
    std::uint32_t m_batch_pool_holds = 0;
    // The main-chain addition's phases and the values they share
    // (blockchain_add_state.h).
    struct block_addition;
    static std::uint64_t clock_ms();
    bool check_block_before_pow(block_addition& a);
    bool check_block_pow(block_addition& a);
    bool check_block_coinbase_form(block_addition& a);
    // The listed transactions from the pool or the supplement, judged under
    // the block's own fork version and their inputs checked
    // (blockchain_add_intake.cpp); a refusal gives back what was taken from
    // the pool.
    bool take_block_transactions(block_addition& a);
    // Its phases (what the gathering finds rides in a listed_tx, and is kept
    // in the addition's txs_meta beside its entry of txs); a refusal has
    // logged and flagged, and leaves the giving back to the caller.
    struct listed_tx;
    bool check_tx_new_to_chain(block_addition& a, const crypto::hash& h);
    bool gather_listed_tx(block_addition& a, const crypto::hash& h, listed_tx& t);
    // Gathering's second road, when the pool has none: the transactions
    // sent with the block (used up); false when neither holds it.
    bool take_supplied_tx(block_addition& a, const crypto::hash& h, listed_tx& t);
    // The gathered transactions' rules, then each one's inputs, fee and
    // weight.
    bool judge_gathered_txs(block_addition& a);
    bool check_taken_tx_rules(block_addition& a);
    // No key image of the i-th transaction spent by an earlier one of the
    // block, or by an earlier input of its own: a verdict on the block.
    bool check_listed_tx_spends_once(block_addition& a, std::size_t i);
    bool check_listed_tx_inputs(block_addition& a, std::size_t i);
    // A block holding pruned transactions weighs what the compiled hashes
    // say; false when they say nothing of its height.
    bool weigh_pruned_block(block_addition& a);
    void return_taken_txs(block_addition& a);
    bool check_block_reward(block_addition& a);
    bool store_block(block_addition& a);
    void after_block_stored(block_addition& a);
    // init's phases.
    void set_up_hard_forks(network_type nettype, const test_options* test_options);
    bool add_genesis_block();
    // Whether the stored block at height 0 is the network's genesis block,
    // byte for byte and by its stored id; logs the refusal when not.
    bool stored_genesis_block_matches() const;
    void pop_blocks_of_wrong_version();
    void start_store_thread();
    void stop_store_thread();
    void set_main_seed_hash();
    // Hands `seed` to the RandomX code as its main seed, whose cache is built
    // on a thread of its own. A chain whose proof of work a test supplies
    // never hashes with RandomX, so it hands nothing.
    void use_main_seed(const crypto::hash& seed) const;
    // The weight limit update in a transaction of its own: a read one on a
    // read-only database, else a block write transaction aborted on a throw.
    void update_weight_limit_in_own_txn();
    // DNS checkpoints of the main network into `points`.
    bool load_dns_checkpoints(checkpoints& points) const;

    // The pool table over m_db (blockchain_query_pool.cpp).
    class pool_side final : public pool_table
    {
    public:
      explicit pool_side(Blockchain& chain) : m_chain(chain) {}
      pool_batch open_batch() override;
      void add(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta) override;
      void update(const crypto::hash& id, const txpool_tx_meta_t& meta) override;
      void remove(const crypto::hash& id) override;
      bool get_meta(const crypto::hash& id, txpool_tx_meta_t& meta) const override;
      bool get_blob(const crypto::hash& id, blobdata& blob, relay_category category) const override;
      blobdata get_blob(const crypto::hash& id, relay_category category) const override;
      std::uint64_t count(bool include_sensitive) const override;
      bool has(const crypto::hash& id, relay_category category) const override;
      bool in_category(const crypto::hash& id, relay_category category) const override;
      bool walk(visitor f, bool include_blob, relay_category category) const override;
      void keep_aside(const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta) override;
      void drop_aside(const crypto::hash& id) override;
      bool walk_aside(const visitor& f) const override;

    private:
      Blockchain& m_chain;
    };

    BlockchainDB* m_db = nullptr;
    chain_pool_link& m_tx_pool;
    pool_side m_pool_table{*this};
    mutable quex::critical_section m_chain_lock;
    // Written under the chain lock; read whole by check_fee without it.
    std::atomic<std::uint64_t> m_current_block_weight_limit{0};
    std::atomic<std::uint64_t> m_current_block_weight_median{0};
    std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>>
        m_output_key_table;
    pow_hash_table m_pow_hash_table;
    std::vector<std::pair<crypto::hash, crypto::hash>> m_block_group_hashes;
    std::vector<std::pair<crypto::hash, std::uint64_t>> m_blocks_hash_check;
    db_sync_mode m_db_sync_mode = sync_async;
    bool m_fast_sync = true;
    bool m_show_time_stats = false;
    struct alt_chain_memory
    {
      crypto::hash tip{};
      std::uint64_t alt_count = 0;
      alt_chain_list chain;
    };
    mutable alt_chain_memory m_last_alt_chain;
    // What the stored alternative blocks hold, read at the store's
    // `version` (BlockchainDB::alt_blocks_version): the transactions they
    // list, and the blocks as a tree (each block's parent and cumulative
    // difficulty, each parent's stored children); under the chain lock.
    // `filled` only while the walk that read it saw one version.
    struct alt_store_view
    {
      struct stored_block
      {
        crypto::hash parent{};
        std::uint64_t height = 0;
        difficulty_type cumulative_difficulty = 0;
      };
      bool filled = false;
      std::uint64_t version = 0;
      std::unordered_set<crypto::hash> ids;
      std::unordered_map<crypto::hash, stored_block> blocks;
      std::unordered_map<crypto::hash, std::vector<crypto::hash>> children;
    };
    mutable alt_store_view m_alt_listed;
    // m_alt_listed as the store holds it now: kept, or read again by one
    // walk of the store. A database error passes to the caller.
    const alt_store_view& stored_alt_view() const;
    // The stored blocks' part of get_alternative_block_tx_ids.
    std::unordered_set<crypto::hash> stored_alt_block_tx_ids() const;
    // The heaviest stored block whose chain of stored blocks runs through
    // `from` (`from` itself when nothing stored builds on it; of equal
    // work the lowest, then the smallest id), its cumulative difficulty in
    // `work` when given; null when `from` is not stored. The blocks of
    // `left_out`, when given, and those above them are passed over. The
    // caller holds the chain lock.
    crypto::hash heaviest_stored_tip_through(const crypto::hash& from, difficulty_type* work = nullptr,
                                             const std::unordered_set<crypto::hash>* left_out = nullptr) const;
    // The transactions of the alternative block whose supplement is going
    // into the pool (null otherwise): listed as a stored block's already,
    // so that the pool's prune at each admission leaves them. Under the
    // chain lock.
    const std::vector<crypto::hash>* m_alt_block_in_intake = nullptr;
    // Milliseconds per transaction the last incoming batch spent on its
    // scan table, added to each transaction's statistics line.
    std::uint64_t m_scan_table_time_per_tx = 0;
    // Whether this batch (or, outside a batch, this run) has said that a
    // block's transactions inside the compiled-hash area go unchecked;
    // publishing a batch clears it.
    mutable std::atomic<bool> m_compiled_area_skip_logged{false};
    bool m_db_sync_mode_defaulted = false;
    bool m_sync_on_blocks = true;
    std::uint64_t m_sync_threshold = 1;
    std::uint64_t m_prep_blocks_threads = 4;
    std::uint64_t m_extra_pow_time = 0;
    std::uint64_t m_extra_scan_time = 0;
    std::uint64_t m_blocks_since_sync = 0;
    std::uint64_t m_bytes_since_sync = 0;
    std::vector<std::uint64_t> m_difficulty_window_timestamps;
    std::vector<difficulty_type> m_difficulty_window_cumulative_difficulties;
    std::uint64_t m_difficulty_window_height = 0;
    bool m_difficulty_window_reset = true;
    std::uint64_t m_long_term_weights_window = 100000;
    std::atomic<std::uint64_t> m_long_term_effective_median_weight{0};
    mutable crypto::hash m_long_term_median_tip_hash{};
    mutable quex::misc_utils::rolling_median<std::uint64_t> m_long_term_median_cache;
    mutable quex::critical_section m_next_difficulty_lock;
    crypto::hash m_next_difficulty_top_hash{};
    difficulty_type m_next_difficulty = 1;
    boost::asio::io_context m_store_service;
    boost::thread_group m_store_threads;
    // The one thread of m_store_threads while it runs (owned by the group).
    boost::thread* m_store_thread = nullptr;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_store_service_work;
    std::unordered_map<crypto::hash, block_extended_info> m_invalid_blocks;
    // The ids of m_invalid_blocks, oldest first.
    std::deque<crypto::hash> m_invalid_block_order;
    checkpoints m_checkpoints;
    bool m_enforce_dns_checkpoints = false;
    tools::dns_utils::detail::txt_lookup m_dns_txt_lookup;
    HardFork* m_hard_fork = nullptr;
    network_type m_nettype = MAINNET;
    bool m_offline = false;
    difficulty_type m_fixed_difficulty = 0;
    std::atomic<bool> m_cancel{false};
    // The last template built on the top, and what it was built for.
    block m_cached_template{};
    account_public_address m_cached_template_address{};
    blobdata m_cached_template_extra_nonce;
    difficulty_type m_cached_template_difficulty = 0;
    std::uint64_t m_cached_template_height = 0;
    std::uint64_t m_cached_template_pool_cookie = 0;
    std::uint64_t m_cached_template_expected_reward = 0;
    crypto::hash m_cached_template_seed_hash{};
    std::uint64_t m_cached_template_seed_height = 0;
    bool m_cached_template_valid = false;
    bool m_batch_ok = true;
    // Switches and rollbacks running, nested; whether one of them moved the
    // fork version since the pool was last re-checked.
    std::uint32_t m_switch_depth = 0;
    bool m_switch_passed_fork = false;
    // A commit inside the incoming batch (the one a switch makes of the
    // blocks before it) failed: blocks the batch reported added are gone,
    // and its cleanup answers false. Set and read by the batch's thread.
    bool m_batch_lost = false;
    pow_hash_fn m_pow_hash;
    txpool_notify_t m_txpool_notifier;
    std::mutex m_txpool_notifier_lock;
    std::vector<block_notify_t> m_block_notifiers;
    std::vector<miner_notify_t> m_miner_notifiers;
    std::shared_ptr<tools::Notify> m_reorg_notify;
    // A batch being prepared, read by proof-of-work workers and any other
    // thread. A reader holds the lock shared while it reads the batch, and
    // setting or clearing takes it whole: a reader sees no batch or one
    // complete batch, and once clear_pending_blocks returned no reader is
    // still inside the batch, which its owner may then free.
    mutable std::shared_mutex m_pending_lock;
    std::uint64_t m_pending_first_height = 0;
    std::uint64_t m_pending_count = 0;
    const std::vector<block>* m_pending_blocks = nullptr;
    mutable rct_ver_cache_t m_rct_ver_cache;
    // The local clock in seconds since the epoch.
    std::function<std::uint64_t()> m_clock;

    friend struct blockchain_test_access;
  };
}
