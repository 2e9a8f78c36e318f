// The node's central object: it owns the chain manager, the transaction
// pool and the miner, wires them to each other, and is the one object a
// peer protocol, an RPC layer or the mining threads talk to. Most
// operations only forward to the chain, the pool, the miner or the chain's
// hard-fork object (core_forwarding.cpp);
// options are core_options.cpp, start and stop core_init.cpp, incoming
// transactions core_incoming_tx.cpp, relay and a few chain queries
// core_relay.cpp, incoming and found blocks core_blocks.cpp, the periodic
// tasks and health checks core_idle.cpp, the update check core_update.cpp.
//
// What the core reaches outside the process (wall clock, DNS, downloads,
// free space, its own SIGTERM, the machine the miner watches) is handed in
// through core_services; an empty service is the common library's own code.
//
// Locks, in this order when nested: m_incoming_tx_lock (recursive, taken
// by the incoming-transaction, incoming-block and relay-report paths and
// by the idle duty's try of waiting switches), then the pool's lock, then
// the chain's. m_update_mutex guards m_update_download
// only and nests with nothing. The miner's locks come after all of these:
// it asks the core for templates holding at most its threads lock, and a
// found block goes in from a mining thread holding no miner lock, with the
// miner paused until the block's batch is closed and the lock released.
//
// Life cycle: construct, init, use, stop (any thread, may repeat), deinit,
// destroy. A failed init logs why and answers false; what it finished
// before the failing step stays done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/uuid/uuid.hpp>

#include "blockchain/blockchain.h"
#include "blockchain/verification_context.h"
#include "blockchain_db/relay.h"
#include "checkpoints/checkpoints.h"
#include "common/command_line.h"
#include "common/dns_utils.h"
#include "common/download.h"
#include "common/notify.h"
#include "common/updates.h"
#include "crypto/hash.h"
#include "miner/i_miner_handler.h"
#include "miner/miner.h"
#include "miner/miner_platform.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/peer_protocol_records.h"
#include "span.h"
#include "tx_pool/tx_pool.h"

namespace quillstone
{
  // Options other modules read by name (core_options.cpp).
  extern const command_line::arg_descriptor<std::string, false, true, 2> arg_data_dir;
  extern const command_line::arg_descriptor<bool, false> arg_testnet_on;
  extern const command_line::arg_descriptor<bool, false> arg_stagenet_on;
  extern const command_line::arg_descriptor<bool, false> arg_regtest_on;
  extern const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty;
  extern const command_line::arg_descriptor<bool> arg_offline;
  extern const command_line::arg_descriptor<std::uint64_t> arg_block_download_max_size;
  extern const command_line::arg_descriptor<bool> arg_sync_pruned_blocks;

  // The greatest accepted block-sync-size.
  constexpr std::uint64_t block_sync_size_max = 2048;

  // The database settings a db-sync-mode text gives: open flags (1 safe,
  // 2 fast, 4 fastest), how often to sync (every `threshold` blocks, or
  // bytes when not `sync_on_blocks`) and the chain's sync mode. `defaulted`:
  // the option was not given, which keeps the chain's own mode.
  struct db_sync_settings
  {
    int db_flags = 2;
    std::uint64_t threshold = 1;
    bool sync_on_blocks = true;
    db_sync_mode mode = sync_default;
  };
  // Fields split at blanks and colons: [safe|fast|fastest]:[sync|async]:
  // <number>[blocks|bytes], the number decimal, 0x hexadecimal or 0 octal.
  // None, with the third field in `bad_field`, for a threshold that is not
  // an unsigned number with one of those units.
  std::optional<db_sync_settings> parse_db_sync_mode(const std::string& text, bool defaulted,
                                                     std::string& bad_field);

  // The zone a relay goes out in; the peer protocol gives it meaning.
  enum class network_zone : std::uint8_t
  {
    invalid = 0,
    public_zone = 1,
  };

  // Who sent a block, so a relay can leave that peer out.
  struct peer_connection_context
  {
    boost::uuids::uuid m_connection_id{};
  };

  // A block handed to the peers: the block with its transactions, and the
  // chain height once it was added.
  struct block_relay_request
  {
    block_complete_entry b{};
    std::uint64_t current_blockchain_height = 0;
  };

  // Transactions handed to the peers. The padding text and the fluff flag
  // are left empty and false by the core.
  struct tx_relay_request
  {
    std::vector<blobdata> txs;
    std::string _;
    bool dandelionpp_fluff = false;
  };

  // The node core's road to the peers.
  class i_quillstone_protocol
  {
  public:
    virtual bool is_synchronized() = 0;
    virtual bool relay_block(block_relay_request& arg, peer_connection_context& exclude_context) = 0;
    virtual bool relay_transactions(tx_relay_request& arg, const boost::uuids::uuid& source, network_zone zone,
                                    relay_method tx_relay) = 0;

  protected:
    // Never deleted through this interface.
    ~i_quillstone_protocol() = default;
  };

  // The protocol of a node without peers: every call answers false and
  // does nothing.
  class quillstone_protocol_stub final : public i_quillstone_protocol
  {
  public:
    bool is_synchronized() override { return false; }
    bool relay_block(block_relay_request&, peer_connection_context&) override { return false; }
    bool relay_transactions(tx_relay_request&, const boost::uuids::uuid&, network_zone, relay_method) override
    {
      return false;
    }
  };

  // Events of the core others listen to.
  class i_core_events
  {
  public:
    virtual ~i_core_events() = default;
    virtual std::uint64_t get_current_blockchain_height() const = 0;
    virtual bool is_synchronized() const = 0;
    virtual void on_transactions_relayed(quex::span<const blobdata> tx_blobs, relay_method tx_relay) = 0;
  };

  // Where an incoming transaction comes from: a peer may only hand in
  // forwarded, stem or fluff transactions; a local submitter local or fluff
  // ones. Nobody outside the chain hands in `block`.
  enum class tx_source : std::uint8_t
  {
    peer = 0,
    local = 1,
  };

  // What the core reaches outside the process. Each empty member is
  // replaced at construction by the common library's own service.
  struct core_services
  {
    // Wall clock in microseconds since the epoch.
    std::function<std::uint64_t()> clock_us;
    // Uniform 64-bit draws for the pool's relay delays (empty: the
    // cryptographic generator).
    std::function<std::uint64_t()> random;
    // TXT records of one host with their DNSSEC flags (checkpoint records).
    tools::dns_utils::detail::txt_lookup dns_txt;
    // The update records of the release-announcement hosts.
    tools::detail::update_records_loader update_records;
    // Starts a download of `url` into `path` on a thread of its own.
    std::function<tools::download_async_handle(const std::string& path, const std::string& url,
                                               tools::download_result_callback result,
                                               tools::download_progress_callback progress)>
        download;
    // Stops a running download and waits for it.
    std::function<bool(const tools::download_async_handle&)> download_cancel;
    // Free bytes on the file system that holds `path`; none when unknown.
    std::function<std::optional<std::uint64_t>(const std::string& path)> free_space;
    // Asks this process to end as SIGTERM does; the answer is raise's.
    std::function<int()> raise_sigterm;
    // What the miner reads of the machine; its empty wall clock is the
    // core's clock_us, its other empty services the machine's own.
    miner_platform mining_platform;
  };

  // The services above as the common library provides them.
  core_services default_core_services();

  // A block as it is handed to the chain's batch pipeline and to the peers:
  // its blob and, in order, the blob of each of its transactions as the
  // pool holds it (any relay method), with the all-zero prunable hash;
  // never pruned, weight 0. Throws std::runtime_error when the pool lacks
  // one of the transactions.
  block_complete_entry get_block_complete_entry(block& b, tx_memory_pool& pool);

  class core : public i_miner_handler, public i_core_events
  {
  public:
    // Level of the update check.
    enum check_updates_level_t : std::uint8_t
    {
      UPDATES_DISABLED = 0,
      UPDATES_NOTIFY = 1,
      UPDATES_DOWNLOAD = 2,
      UPDATES_UPDATE = 3,
    };

    // A periodic task's pacing in microseconds of the wall clock: due when
    // more than `interval` passed since `last` (0: due at once).
    struct interval_timer
    {
      std::uint64_t last = 0;
      std::uint64_t interval = 0;
      bool due(std::uint64_t now) const { return now - last > interval; }
    };

    // `pprotocol` may be null: the stub then answers.
    explicit core(i_quillstone_protocol* pprotocol, core_services services = {});
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    ~core() override;

    // Mining-thread interface.
    bool handle_block_found(block& b, block_verification_context& bvc) override;
    bool create_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                               std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                               std::uint64_t& seed_height, crypto::hash& seed_hash) override;
    bool create_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                               difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                               const blobdata& ex_nonce, std::uint64_t& seed_height,
                               crypto::hash& seed_hash) override;

    // Core events.
    void on_transactions_relayed(quex::span<const blobdata> tx_blobs, relay_method tx_relay) override;
    std::uint64_t get_current_blockchain_height() const override;
    bool is_synchronized() const override;

    // Options and life cycle (core_options.cpp, core_init.cpp).
    static void init_options(boost::program_options::options_description& desc);
    bool handle_command_line(const boost::program_options::variables_map& vm);
    bool init(const boost::program_options::variables_map& vm, const test_options* test_options = nullptr,
              const GetCheckpointsCallback& get_checkpoints = nullptr, bool allow_dns = true);
    bool deinit();
    void stop();
    bool set_genesis_block(const block& b);
    bool update_checkpoints(bool skip_dns = false);
    int graceful_exit();

    // Incoming transactions (core_incoming_tx.cpp). The batch form checks
    // every transaction's semantics in one pass and admits them one by
    // one; `tvcs` gets one verdict per blob, and the answer is true when
    // every one was acceptable. A local submitter that hands the
    // transaction to the peer protocol right after the answer passes
    // `relayed` true: should the node stop before the protocol reports the
    // relay, the next start hands it out again. One it keeps back passes
    // false and stays private across restarts. A transaction the pool
    // took may be what a stored branch's switch waited for: that switch
    // is tried before the answer.
    bool handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay,
                            bool relayed, tx_source source);
    bool handle_incoming_txs(const std::vector<blobdata>& tx_blobs, std::vector<tx_verification_context>& tvcs,
                             relay_method tx_relay, bool relayed, tx_source source);
    bool add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                    tx_verification_context& tvc, relay_method tx_relay, bool relayed);
    bool add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed);
    static bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
    static bool check_tx_inputs_keyimages_diff(const transaction& tx);
    static bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version);
    static bool check_tx_inputs_keyimages_domain(const transaction& tx);

    // Incoming blocks (core_blocks.cpp). A single block takes
    // handle_single_incoming_block, which prepares and cleans up the
    // chain's batch itself. A batch of blocks takes
    // prepare_handle_incoming_blocks, then handle_incoming_block per block,
    // then cleanup_handle_incoming_blocks, on one thread: a successful
    // prepare leaves m_incoming_tx_lock held for the cleanup to release; a
    // failed one has already cleaned up. None of them lets an exception
    // out: what the chain throws on a peer's blocks is a refusal (false). Both roads measure every block blob
    // and the transactions sent with it before the chain opens a batch
    // (which sizes the database's map by the bytes) or parses anything: a
    // batch holding a blob over the limit, or transactions no block could
    // carry, is refused whole. handle_incoming_block answers true
    // when the block reached the chain, whatever the chain decided (read
    // `bvc`); false, with m_verification_failed, for a blob larger than the
    // chain's weight limit + 100 bytes or one that does not parse; false on
    // an exception. With `b` given, the blob is only measured.
    // handle_single_incoming_block answers the same, and false with
    // m_verification_failed for a supplement no block could carry. A block
    // that joined the main chain refreshes the miner's template when asked
    // to. Verdicts are given inside the batch: they hold once it ended. A
    // batch that did not end cleanly (its commit refused by the disk, or
    // the commit a switch makes of it before the switch, or the store after
    // it failed) leaves handle_single_incoming_block and
    // handle_block_found answering false unless the main chain kept the
    // block; a block it lost is not reported added but failed (as the chain
    // reports a block it could not store), and is not recorded as invalid,
    // so that it can be offered again. A block whose write the database
    // refuses inside a batch is answered as a local failure and the batch is
    // aborted whole: every later block of it is left unjudged, as a local
    // failure too, and the blocks answered added before it are lost with
    // it. A batch's caller reads from cleanup_handle_incoming_blocks' false
    // that the blocks answered added hold only as far as the chain's height
    // shows; none of them is recorded as invalid.
    bool handle_single_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                      pool_supplement& extra_tx_map, bool update_miner_blocktemplate);
    bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                               pool_supplement& extra_tx_map, bool update_miner_blocktemplate);
    bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                               bool update_miner_blocktemplate);
    bool check_incoming_block_size(const blobdata& block_blob) const;
    // Whether `tx_count` transactions of `tx_bytes` bytes together, sent
    // with `block_blob`, could all be that block's: no more of them than the
    // blob could list (a 32-byte hash each) and no more bytes than
    // incoming_block_txs_ceiling. False, logged, otherwise.
    bool check_incoming_block_txs(const blobdata& block_blob, std::size_t tx_count, std::uint64_t tx_bytes) const;
    // The most bytes of transactions a block of a batch or a branch could
    // carry: the largest weight limit the effective median's cap allows over
    // the current long-term median, and never below 50 times the next
    // block's limit.
    std::uint64_t incoming_block_txs_ceiling() const;
    bool prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                        std::vector<block>& blocks);
    // The chain's answer, false when it threw: false when the batch's commit
    // (or abort) failed or the store after it did, and the verdicts given
    // for the batch's blocks then hold only as far as the chain's height
    // shows.
    bool cleanup_handle_incoming_blocks(bool force_sync = false);

    // Periodic tasks (core_idle.cpp), run by the node's idle loop: the
    // start-up banner once, due pool relays, the update check every 12 h,
    // the free-space check every 10 min, the block-rate check every 90 s,
    // pruning catch-up every 5 h, the difficulty recomputation every 7
    // days, the stored branches whose switch waited and may now be made
    // (the clock passed what they waited for), then the miner's and the
    // pool's own turns. A task that fails
    // is logged and waits for its next interval; the tasks after it run.
    // All three answer true.
    bool on_idle();
    // Warns when less than 1 GiB is available in the data directory.
    bool check_disk_space();
    // Warns, and runs the block-rate-notify command, when recent blocks
    // came far more or far less often than one per 120 s (block_rate.h).
    // Skipped offline, on the test chain, and before a target height was
    // announced or while the chain is below it.
    bool check_block_rate();

    // Relay and chain queries (core_relay.cpp).
    bool publish_relayed_txpool_events(quex::span<const blobdata> tx_blobs, quex::span<const crypto::hash> tx_hashes,
                                       quex::span<const transaction> txs, const std::vector<bool>& just_broadcasted);
    bool relay_due_pool_transactions();
    std::size_t get_block_sync_size(std::uint64_t height) const;
    // (emitted, fees); the emitted part of a block whose fees exceed its
    // coinbase counts as 0.
    std::pair<difficulty_type, difficulty_type> get_coinbase_tx_sum(std::uint64_t start_offset,
                                                                     std::size_t count);
    bool are_key_images_spent(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const;

    // Update check (core_update.cpp). The two servers' base addresses
    // (HTTPS, ending in "/") have no default: until both are set the check
    // asks nothing. Plain HTTP is taken for a loopback host only (a local
    // mirror). A refused address clears both and answers false.
    bool check_updates();
    bool set_update_servers(std::string update_base_url, std::string download_base_url);
    // Where a downloaded release is stored (empty: the program's own
    // folder) and the version releases are compared with (empty: this
    // build's version), for an embedder that ships under its own.
    void set_update_folder(std::string folder);
    void set_update_version(std::string version);
    void set_check_updates_level(check_updates_level_t level) { m_check_updates_level = level; }
    bool is_update_available() const { return m_update_available; }
    // The platform name of this build in the release records and file
    // names: "android-armv8" or "linux-x64"; empty on a platform no release
    // is built for, where the check asks nothing.
    static const char* update_build_tag();

    // Forwarding and accessors (core_forwarding.cpp).
    void set_quillstone_protocol(i_quillstone_protocol* pprotocol);
    const checkpoints& get_checkpoints() const;
    void set_checkpoints(checkpoints&& chk_pts);
    void set_checkpoints_file_path(const std::string& path);
    void set_enforce_dns_checkpoints(bool enforce_dns);
    void test_drop_download();
    void test_drop_download_height(std::uint64_t height);
    bool get_test_drop_download() const;
    bool get_test_drop_download_height() const;
    void get_blockchain_top(std::uint64_t& height, crypto::hash& top_id) const;
    bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<std::pair<blobdata, block>>& blocks,
                    std::vector<blobdata>& txs) const;
    bool get_blocks(std::uint64_t start_offset, std::size_t count,
                    std::vector<std::pair<blobdata, block>>& blocks) const;
    bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const;
    bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                          std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
    bool get_split_transactions_blobs(const std::vector<crypto::hash>& txs_ids,
                                      std::vector<std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>>& txs,
                                      std::vector<crypto::hash>& missed_txs) const;
    bool get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes = false) const;
    bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                          std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
    bool get_alternative_blocks(std::vector<block>& blocks) const;
    std::size_t get_alternative_blocks_count() const;
    bool load_state_data();
    bool is_key_image_spent(const crypto::key_image& key_im) const;
    bool are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const;
    std::size_t get_blockchain_total_transactions() const;
    bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                        crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                        std::uint64_t& already_generated_coins,
                        std::vector<tx_block_template_backlog_entry>& tx_backlog);
    bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                    NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const;
    bool find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                    std::vector<Blockchain::supplement_entry>& blocks, std::uint64_t& total_height,
                                    std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                    std::size_t max_block_count, std::size_t max_tx_count) const;
    bool get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request& req, COMMAND_RPC_GET_OUTPUTS_BIN::response& res) const;
    bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                 std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                 std::uint64_t& base) const;
    bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
    bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                std::vector<std::vector<std::uint64_t>>& indexs) const;
    void pause_mine();
    void resume_mine();
    // A new template for the miner while it mines (true when not mining);
    // false, logged, when the chain could not make one: never throws, so
    // that what called it answers for its own work alone.
    bool update_miner_block_template();
    void on_synchronized();
    void safesyncmode(bool onoff);
    bool add_new_block(const block& b, block_verification_context& bvc, pool_supplement& extra_block_txs);
    crypto::hash get_tail_id() const;
    difficulty_type get_block_cumulative_difficulty(std::uint64_t height) const;
    std::size_t get_pool_transactions_count(bool include_sensitive_txes = false) const;
    bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const;
    bool have_block(const crypto::hash& id, int* where = nullptr) const;
    bool get_pool_transactions_info(const std::vector<crypto::hash>& txids,
                                    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& txs,
                                    bool include_sensitive_txes = false) const;
    bool get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes = false) const;
    bool get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes = false) const;
    // The pool's incremental view; `pool_time` is what a client sends back
    // as its next `start_time` (the answer's "daemon_time").
    bool get_pool_info(std::int64_t start_time, bool include_sensitive_txes, std::size_t max_tx_count,
                       std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& added_txs,
                       std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                       bool& incremental, std::int64_t& pool_time) const;
    bool get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes = false) const;
    bool get_pool_transaction(const crypto::hash& id, blobdata& tx, relay_category tx_category) const;
    bool pool_has_tx(const crypto::hash& txid) const;
    bool get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                   std::vector<spent_key_image_info>& key_image_infos,
                                                   bool include_sensitive_txes = false) const;
    bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                          rpc::key_images_with_tx_hashes& key_image_infos) const;
    bool get_short_chain_history(std::list<crypto::hash>& ids) const;
    bool handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                            NOTIFY_RESPONSE_GET_OBJECTS::request& rsp);
    crypto::hash get_block_id_by_height(std::uint64_t height) const;
    bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
    std::string print_pool(bool short_format) const;
    bool update_blockchain_pruning();
    bool recalculate_difficulties();
    std::uint8_t get_ideal_hard_fork_version() const;
    std::uint8_t get_ideal_hard_fork_version(std::uint64_t height) const;
    std::uint8_t get_hard_fork_version(std::uint64_t height) const;
    std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const;
    void flush_invalid_blocks();
    bool get_pool_complement(const std::vector<crypto::hash>& hashes, std::vector<blobdata>& txes) const;
    bool check_blockchain_pruning();
    void set_target_blockchain_height(std::uint64_t target_blockchain_height);
    std::uint64_t get_target_blockchain_height() const;
    std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                           const std::vector<std::uint64_t>& weights);
    std::uint32_t get_blockchain_pruning_seed() const;
    bool prune_blockchain(std::uint32_t pruning_seed = 0);
    bool is_within_compiled_block_hash_area(std::uint64_t height) const;
    bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
    std::time_t get_start_time() const;

    // The members a caller may hold on to.
    Blockchain& get_blockchain_storage() { return m_blockchain_storage; }
    const Blockchain& get_blockchain_storage() const { return m_blockchain_storage; }
    tx_memory_pool& get_pool() { return m_mempool; }
    const tx_memory_pool& get_pool() const { return m_mempool; }
    miner& get_miner() { return m_miner; }
    const miner& get_miner() const { return m_miner; }
    network_type get_nettype() const { return m_nettype; }
    bool offline() const { return m_offline; }
    std::uint64_t get_block_sync_size_setting() const { return m_block_sync_size; }
    check_updates_level_t get_check_updates_level() const { return m_check_updates_level; }
    const std::string& get_config_folder() const { return m_config_folder; }

    // n! in double precision; 0! and 1! are 1.
    static double factorial(unsigned int n);

  private:
    // add_new_tx with the fork version for which the rules without inputs
    // already passed (0: none, so the pool runs them): the batch form checks
    // them for all its transactions at once.
    bool admit_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                      tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                      std::uint8_t checked_version);
    // handle_incoming_txs's phases and the values they share
    // (core_incoming_tx.cpp): the blobs parsed and gathered for the joint
    // check, that check, and admission one by one. The caller holds
    // m_incoming_tx_lock.
    struct incoming_tx_batch;
    void parse_incoming_batch(incoming_tx_batch& b);
    void check_incoming_batch_jointly(incoming_tx_batch& b);
    void admit_incoming_batch(incoming_tx_batch& b);
    // The proof-of-work hash a mining thread checks a block against: the
    // chain's own when a test gave the chain a cheaper one.
    bool pow_hash(const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int threads,
                  crypto::hash& hash) const;
    // Bytes available to an unprivileged user on the data directory's
    // file system; none when the query fails.
    std::optional<std::uint64_t> get_available_space() const;
    // Runs one periodic task when its timer is due (core_idle.cpp).
    template <class F>
    void run_when_due(interval_timer& timer, const char* name, F&& task);
    // init's phases (core_init.cpp).
    bool open_database(const boost::program_options::variables_map& vm, BlockchainDB*& db);
    void install_notifiers(const boost::program_options::variables_map& vm);
    // The update check's download steps (core_update.cpp).
    void on_update_downloaded(const std::string& tmp_path, const std::string& uri, bool success,
                              const std::string& expected_hash, const std::string& final_path);
    bool on_update_progress(const std::string& path, const std::string& uri, std::uint64_t length,
                            std::int64_t content_length);
    // Takes a running update download out of m_update_download and stops
    // it (stop, and the core's end).
    void cancel_update_download();
    std::uint64_t now_us() const { return m_services.clock_us(); }
    std::time_t now_s() const { return static_cast<std::time_t>(m_services.clock_us() / 1000000); }

    core_services m_services;
    bool m_test_drop_download = true;
    std::uint64_t m_test_drop_download_height = 0;
    tx_memory_pool m_mempool;
    Blockchain m_blockchain_storage;
    i_quillstone_protocol* m_protocol;
    std::recursive_mutex m_incoming_tx_lock;
    // Its threads call back into the core: destroyed (and joined) before
    // the chain and the pool they use.
    miner m_miner;
    std::string m_config_folder;
    quillstone_protocol_stub m_protocol_stub;
    interval_timer m_check_updates_interval;
    interval_timer m_check_disk_space_interval;
    interval_timer m_block_rate_interval;
    interval_timer m_blockchain_pruning_interval;
    interval_timer m_diff_recalc_interval;
    std::atomic<bool> m_startup_banner_shown{false};
    std::uint64_t m_target_blockchain_height = 0;
    // 255 until handle_command_line or init names the network.
    network_type m_nettype = static_cast<network_type>(255);
    bool m_update_available = false;
    std::string m_checkpoints_path;
    std::time_t m_last_dns_checkpoints_update = 0;
    std::time_t m_last_json_checkpoints_update = 0;
    std::atomic_flag m_checkpoints_updating = ATOMIC_FLAG_INIT;
    bool m_disable_dns_checkpoints = false;
    std::uint64_t m_block_sync_size = 0;
    std::time_t m_start_time = 0;
    check_updates_level_t m_check_updates_level = UPDATES_DISABLED;
    std::string m_update_base_url;
    std::string m_download_base_url;
    std::string m_update_folder;
    std::string m_update_version;
    tools::download_async_handle m_update_download;
    std::uint64_t m_last_update_length = 0;
    std::mutex m_update_mutex;
    bool m_offline = false;
    std::shared_ptr<tools::Notify> m_block_rate_notify;

    // Declared last, so destroyed first: a running update download, whose
    // steps lock m_update_mutex and write through the core, is stopped
    // while everything it touches still exists.
    struct update_download_stopper
    {
      core& owner;
      ~update_download_stopper();
    };
    update_download_stopper m_update_stopper{*this};

    friend struct core_test_access;
  };
}
