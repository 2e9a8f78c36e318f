// The transaction pool: the transactions the node accepted that no block
// holds yet. Each one is stored in the chain database's pool table (blob
// and metadata record, written through the chain); the pool object keeps
// only indexes, counters and caches over those records.
//
// Admission (add_tx) runs the rules that need no inputs, the chain's fee
// and input checks, tracks key images across pool transactions (a second
// spender is a double spend, except for transactions a block gave back) and
// keeps a list ordered by fee per weight for block templates and pruning.
// A transaction a block gave back never makes an ordinary one a double
// spend: the ordinary one, once its inputs verify, replaces it.
// Transactions given back by the chain, whose relay method is `block`, skip
// most checks; only the chain can hand them in (through chain_link()), the
// public entries refuse that method.
//
// Locks: the pool lock (recursive) first, then the chain lock, never the
// other way round. The pool sees the chain only through pool_chain_view.h
// and reaches its stored records only through the chain's pool table
// (pool_table.h), its one road to the database; every
// pool write runs inside one batch of that table opened under both locks.
// When the batch is not stored, the in-memory indexes are put back as they
// were before the call.
//
// Life cycle: the pool is rebuilt from the stored records by init and
// re-checked under a new fork version by validate. Each transaction's
// parsed form is kept beside the indexes while it stays in the pool
// (tx_pool_parsed_cache.h); whether its inputs check out is asked again
// whenever the chain moves. Transactions leave by take_tx (into a block),
// prune (the lowest fee per weight, down to the weight cap) and the stuck
// sweep (too old); what a stored alternative block lists stays for the
// switch to its chain, even refused at a new fork version (kept as the
// block's then). A record kept by block that gives way to an ordinary
// spender while a stored alternative block lists it is kept aside for
// that block, outside the pool (tx_pool_branch_copies.h), stored beside
// the pool's records and loaded again at start: the chain takes it from
// there when a block it adds lists it. Every removal changes the
// in-memory indexes only after its batch is stored, so weight, key images,
// list and table always agree.
//
// A record kept for a branch that the main chain's fork version refuses
// (re-checked at a new version, or sent with a branch block that only the
// branch's version allows) is its branch's alone. Beside each kept parsed
// form the pool notes the version its rules without inputs were last
// judged at, in memory only (the stored record's layout is shared with
// other programs). A template judges a record at its own version; the
// relay, a peer's request and the answer to an offer each judge it at the
// main chain's version, the note sparing the repeat, and hand on a record
// a block gave back only when its inputs check out on the main chain's
// top (one stored unverified may spend what the main chain spent), never
// a pruned one, which cannot be judged whole. A record read at a start or
// given back unjudged by a block is judged at its first use. The chain
// judges what a main-chain block takes at the block's own version again
// (non_input_rules_hold), the note riding with the take.
//
// The chain reaches the pool through chain_link(), the only road by which
// a transaction can come back with relay method `block`.
//
// Failures: checks answer false with the reason in the verdict's flags and
// one log line (category "txpool"); only database exceptions are caught.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain/chain_pool_link.h"
#include "blockchain/pool_chain_view.h"
#include "blockchain/pool_table.h"
#include "blockchain/verification_context.h"
#include "blockchain_db/relay.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "critical_section.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"
#include "span.h"
#include "tx_pool/tx_pool_branch_copies.h"
#include "tx_pool/tx_pool_parsed_cache.h"

namespace quillstone
{
  // One record of the fee backlog a daemon sends (its wire layout is the
  // daemon calls' own).
  struct tx_backlog_entry;

  // One bin of the pool's age histogram.
  struct txpool_histogram_bin
  {
    std::uint32_t tx_count = 0;
    std::uint64_t weight = 0;  // of the bin's transactions
  };

  // The pool condensed for monitoring. Weights are cut to 32 bits; times
  // are seconds since the epoch, ages seconds.
  struct txpool_stats
  {
    std::uint64_t weight_total = 0;
    std::uint32_t weight_min = 0;
    std::uint32_t weight_max = 0;
    std::uint32_t weight_median = 0;
    std::uint64_t fee_total = 0;
    std::uint64_t oldest_receive_time = 0;
    std::uint32_t tx_count = 0;
    std::uint32_t failing_count = 0;
    std::uint32_t older_than_10m_count = 0;
    std::uint32_t not_relayed_count = 0;
    // Where the last bin starts when it gathers the oldest 2 % (0 when the
    // bins split the whole age span evenly).
    std::uint64_t histogram_98pc_age = 0;
    std::vector<txpool_histogram_bin> histogram;  // youngest first
    std::uint32_t double_spend_count = 0;
  };

  // One pool transaction as the node's RPC answers show it: hashes as 64
  // lower-case hex digits, the transaction as JSON text.
  struct tx_info
  {
    std::string id_hex;
    std::string tx_json;
    std::uint64_t blob_size = 0;
    std::uint64_t weight = 0;
    std::uint64_t fee = 0;
    std::string max_used_block_id_hex;
    std::uint64_t max_used_block_height = 0;
    bool kept_by_block = false;
    std::uint64_t last_failed_height = 0;
    std::string last_failed_id_hex;
    std::uint64_t receive_time = 0;       // 0 without sensitive data
    bool relayed = false;
    std::uint64_t last_relayed_time = 0;  // 0 without sensitive data, and in the stem phase
    bool do_not_relay = false;
    bool double_spend_seen = false;
    blobdata tx_blob;
  };

  // A key image spent in the pool and the transactions spending it.
  struct spent_key_image_info
  {
    std::string key_image_hex;
    std::vector<std::string> tx_hashes_hex;
  };

  namespace rpc
  {
    // One publicly broadcast pool transaction, parsed.
    struct tx_in_pool
    {
      transaction tx;
      crypto::hash tx_hash{};
      std::uint64_t blob_size = 0;
      std::uint64_t weight = 0;
      std::uint64_t fee = 0;
      crypto::hash max_used_block_hash{};
      std::uint64_t max_used_block_height = 0;
      bool kept_by_block = false;
      crypto::hash last_failed_block_hash{};
      std::uint64_t last_failed_block_height = 0;
      std::uint64_t receive_time = 0;
      std::uint64_t last_relayed_time = 0;  // 0 in the stem phase
      bool relayed = false;
      bool do_not_relay = false;
      bool double_spend_seen = false;
    };

    using key_images_with_tx_hashes = std::unordered_map<crypto::key_image, std::vector<crypto::hash>>;
  }

  // The pool's transactions ordered for block templates: highest fee per
  // weight first, then earliest receive time, then id bytes ascending (a
  // NaN fee compares neither way and falls through to the time). One entry
  // per id: an index from id to position sits beside the tree, and every
  // insert and erase keeps the two in step, so an entry is found by id
  // without a walk.
  class sorted_tx_container
  {
  public:
    using key_type = std::pair<double, std::int64_t>;  // fee per weight, receive time (s)
    using value_type = std::pair<key_type, crypto::hash>;
    struct order
    {
      bool operator()(const value_type& a, const value_type& b) const noexcept;
    };
    using tree_type = std::set<value_type, order>;
    using const_iterator = tree_type::const_iterator;

    // Inserts (key, id); an entry of the same id under another key is
    // replaced. Returns the entry's position.
    const_iterator insert(const key_type& key, const crypto::hash& id);
    // The entry of `id`, or end().
    const_iterator find(const crypto::hash& id) const;
    // Erases at a valid position (not end()); returns the next one.
    const_iterator erase(const_iterator pos);
    // Erases the entry of `id`; false when there is none.
    bool erase(const crypto::hash& id);
    void clear() noexcept;

    const_iterator begin() const noexcept { return m_tree.begin(); }
    const_iterator end() const noexcept { return m_tree.end(); }
    tree_type::const_reverse_iterator rbegin() const noexcept { return m_tree.rbegin(); }
    tree_type::const_reverse_iterator rend() const noexcept { return m_tree.rend(); }
    std::size_t size() const noexcept { return m_tree.size(); }
    bool empty() const noexcept { return m_tree.empty(); }

  private:
    tree_type m_tree;
    std::unordered_map<crypto::hash, const_iterator> m_by_id;
  };

  // A set of ids that forgets its oldest member once it holds `capacity`
  // and a new one comes: the ids the stuck-transaction sweep removed, which
  // admission refuses for a while, bounded however long the node runs.
  class bounded_id_set
  {
  public:
    explicit bounded_id_set(std::size_t capacity) : m_capacity(capacity) {}
    // A member already present keeps its place in the order.
    void insert(const crypto::hash& id);
    bool contains(const crypto::hash& id) const { return m_ids.count(id) != 0; }
    std::size_t size() const noexcept { return m_ids.size(); }
    std::size_t capacity() const noexcept { return m_capacity; }

  private:
    std::size_t m_capacity;
    std::unordered_set<crypto::hash> m_ids;
    std::deque<crypto::hash> m_order;  // oldest first, the same ids
  };

  class tx_memory_pool
  {
  public:
    using tx_details = pool_tx_details;

    static constexpr std::size_t default_max_weight = 648000000;
    // Stuck-transaction lifetimes in seconds: ordinary, and given back by
    // a block.
    static constexpr std::uint64_t stuck_age = 259200;
    static constexpr std::uint64_t stuck_age_kept_by_block = 604800;
    static constexpr std::size_t max_tx_extra_size = 1060;
    static constexpr std::size_t max_timed_out_transactions = 100000;
    // Verdicts of the rules without inputs kept for transactions offered
    // again; the oldest are forgotten.
    static constexpr std::size_t max_non_input_verdicts = 8192;
    // Removed-list trimming: entries older than this are dropped...
    static constexpr std::int64_t removed_list_max_age = 1800;
    // ...and above this many entries the oldest go, down to the floor.
    static constexpr std::size_t removed_list_cap = 20000;
    static constexpr std::size_t removed_list_floor = 15000;
    // What the copies kept aside for stored alternative blocks may weigh
    // together (blobs and records): some ten thousand ordinary transfers.
    static constexpr std::size_t max_branch_copy_bytes = 16 * 1024 * 1024;

    // `clock` gives the wall clock in seconds; none: the system clock.
    // `random` gives uniform 64-bit draws for the relay delays; none: the
    // cryptographic generator. Throws std::runtime_error when the clock
    // reads a negative time. A pool made before its chain (the chain is
    // made over the pool's chain_link()) learns the chain from the chain's
    // constructor, through chain_pool_link::serve; one made for a chain
    // that exists already is given it here.
    explicit tx_memory_pool(std::function<std::int64_t()> clock = nullptr,
                            std::function<std::uint64_t()> random = nullptr);
    explicit tx_memory_pool(pool_chain_view& chain, std::function<std::int64_t()> clock = nullptr,
                            std::function<std::uint64_t()> random = nullptr);
    tx_memory_pool(const tx_memory_pool&) = delete;
    tx_memory_pool& operator=(const tx_memory_pool&) = delete;

    // Admission (tx_pool_admission.cpp). True when the transaction is in
    // the pool afterwards; the verdict says why not, or whether this call
    // created the entry. `version` is the fork version in force; the rules
    // that need no inputs are skipped when `checked_version` equals it.
    // Relay method `block` is refused here (m_verification_failed): only
    // the chain gives transactions back.
    bool add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
                tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
                std::uint8_t checked_version);
    // The same, with blob, id and weight computed from `tx`; false with the
    // verdict untouched when it cannot be serialised or hashed.
    bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                std::uint8_t version, std::uint8_t checked_version);
    // Whether the stored transaction's inputs check out on the current top;
    // false at once when it already failed on this top, and a failure
    // records the top in `meta`. `tx` is filled only when the input cache
    // cannot answer: a copy of the kept parsed form, or else parsed from
    // `blob`; an unparsable blob throws std::runtime_error. The caller
    // holds the pool lock.
    bool is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id, const blobdata_ref& blob,
                                    transaction& tx) const;
    bool is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id, const blobdata& blob,
                                    transaction& tx) const;
    // A pool record of `id` whose relay method is in `category`; outside
    // relay_category::all, only one that stands on the main chain
    // (stands_on_main_chain; not one kept for a branch whose version alone
    // allows it, nor a block's that spends what the main chain spent): the
    // copy a peer's offer of `id` would be.
    bool have_tx(const crypto::hash& id, relay_category category) const;
    // Whether the rules without inputs judged `tx` at fork `version`
    // already: admission answers from that verdict, so a caller checking
    // many transactions together may leave such ones out.
    bool has_non_input_verdict(const transaction& tx, std::uint8_t version) const;
    // The chain's top moved: the input check's answers are forgotten (the
    // parsed forms stay: they do not depend on the chain).
    bool on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id);
    bool on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id);
    std::size_t get_txpool_weight() const;
    void set_txpool_max_weight(std::size_t bytes);
    bool deinit() { return true; }
    // The pool lock, for the chain to hold the pool across its own work.
    void lock() const;
    void unlock() const;
    // Changes whenever the pool's content or key images change.
    std::uint64_t cookie() const noexcept { return m_cookie.load(); }

    // Life cycle (tx_pool_life.cpp). Rebuilds the indexes and the parsed
    // forms from the stored records (a record whose blob does not parse is
    // deleted); false when the records cannot be walked or their key
    // images conflict. A weight of 0 means the default. A private record
    // whose relay an earlier run started but never saw reported (a local
    // one admitted as relayed, a stem one) falls due for the relay scan:
    // the local one at once, the stem one when the embargo counted from
    // its receipt is over.
    bool init(std::size_t max_txpool_weight = 0, bool mine_stem_txes = false);
    // Re-admits every unpruned pool transaction under fork `version`,
    // keeping each one's stored record; answers how many were dropped. One
    // the version refuses that a stored alternative block lists is kept as
    // the block's instead.
    std::size_t validate(std::uint8_t version);

    // Removal (tx_pool_removal.cpp). Takes a transaction out of the pool
    // and hands it over with its details (blob and sensitive ones
    // included); false, with the pool unchanged, when it is not there, does
    // not parse or cannot be removed.
    bool take_tx(const crypto::hash& id, tx_details& td, bool suppress_missing_msg = false);
    // Removes the lowest fee per weight (never the first entry, never one
    // a block gave back or a stored alternative block lists) until the
    // pool weighs no more than `bytes` (0: the maximum pool weight).
    void prune(std::size_t bytes = 0);
    // Removes what has waited too long (stuck_age, stuck_age_kept_by_block)
    // and refuses it for a while, except what a stored alternative block
    // lists; a receive time ahead of the clock is age 0. The copies kept
    // aside that no stored alternative block lists any more go too. Always
    // true.
    bool remove_stuck_transactions();
    // The copies kept aside for stored alternative blocks, each id with its
    // blob, oldest first: they are outside the pool, so no other view
    // shows them.
    std::vector<std::pair<crypto::hash, blobdata>> get_branch_copies() const;

    // Relay (tx_pool_relay.cpp). A gap of relay_step seconds after a
    // relay, doubling up to relay_gap_cap; nothing older than the age
    // limits is relayed again, and nothing that does not stand on the main
    // chain (stands_on_main_chain) is relayed or handed to a peer.
    static constexpr std::int64_t relay_step = 300;
    static constexpr std::int64_t relay_gap_cap = 14400;
    static constexpr std::int64_t relay_scan_horizon = 120;
    static constexpr std::uint64_t relay_age_limit = 129600;
    static constexpr std::uint64_t relay_age_limit_block = 302400;
    static constexpr double forward_delay_mean = 22.0;
    static constexpr double embargo_mean = 39.0;
    using relayable_tx = std::tuple<crypto::hash, blobdata, relay_method>;
    // The relay time of a transaction no relay report has reached yet.
    static constexpr std::uint64_t never_relayed = std::numeric_limits<std::uint64_t>::max();
    // The delay after a relay at `last` of a transaction received at
    // `received`; negative for one never relayed (last all ones).
    static std::int64_t relay_delay(std::uint64_t last, std::uint64_t received) noexcept;
    // Appends every transaction due for relay; false, touching nothing,
    // when no scan is due yet.
    bool get_relayable_transactions(std::vector<relayable_tx>& txs);
    // Records that the peer protocol relayed `hashes` by `method`;
    // `just_broadcasted` gets one flag per hash: it became public now.
    void set_relayed(quex::span<const crypto::hash> hashes, relay_method method,
                     std::vector<bool>& just_broadcasted);
    // Appends the blob of every broadcast transaction not in `hashes`.
    bool get_complement(const std::vector<crypto::hash>& hashes, std::vector<blobdata>& txes) const;
    // The idle duty: the stuck sweep, at most every 30 s.
    void on_idle();

    // Queries (tx_pool_queries.cpp). Without the sensitive switch a view
    // covers the publicly broadcast transactions only and leaves receive
    // and relay times out.
    bool get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                              bool include_blob = false) const;
    // The details (blob included) of each id found, in the order asked;
    // the output is cleared first. Always true.
    bool get_transactions_info(const std::vector<crypto::hash>& ids,
                               std::vector<std::pair<crypto::hash, tx_details>>& txs,
                               bool include_sensitive_data = false) const;
    void get_transactions(std::vector<transaction>& txs, bool include_sensitive = false) const;
    void get_transaction_hashes(std::vector<crypto::hash>& ids, bool include_sensitive = false) const;
    std::size_t get_transactions_count(bool include_sensitive = false) const;
    // The stored blob of `id` when its relay method is in `category`.
    bool get_transaction(const crypto::hash& id, blobdata& txblob, relay_category category) const;
    // One flag per key image: spent by some publicly broadcast pool
    // transaction. Always true.
    bool check_for_key_images(const std::vector<crypto::key_image>& key_images, std::vector<bool>& spent) const;
    // Weight, fee and seconds in the pool of each transaction (appended).
    void get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive = false) const;
    // The incremental view: for a client whose copy of the pool dates from
    // `start_time`, what was added (details of at most `max_tx_count`, the
    // ids of the rest in `remaining_added_txids`) and removed since then;
    // when the lists do not reach back that far, when `start_time` is 0 or
    // when it is ahead of the pool's list time (a mark of another process
    // or another node), the whole pool, with `incremental` false.
    // `pool_time` gets the list time the answer stands at: the mark of the
    // client's next call, under which nothing changed later can fall,
    // whatever the wall clock did in between. Always true.
    bool get_pool_info(std::int64_t start_time, bool include_sensitive, std::size_t max_tx_count,
                       std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                       std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                       bool& incremental, std::int64_t& pool_time) const;
    // The entry of `id` in the fee-ordered list, or its end; the caller
    // holds the pool lock.
    sorted_tx_container::const_iterator find_tx_in_fee_list(const crypto::hash& id) const;

    // Monitoring (tx_pool_stats.cpp). Adds the pool's totals and counters
    // to `stats` (zero-initialised by the caller) and, for two or more
    // transactions, fills its age histogram.
    void get_transaction_stats(txpool_stats& stats, bool include_sensitive = false) const;
    // Every pool transaction as lines of "label: value" for an operator;
    // the long form also carries each transaction as JSON.
    std::string print_pool(bool short_format) const;

    // RPC views (tx_pool_rpc_views.cpp), both always true. Every pool
    // transaction as text with the key images spent in the pool (only the
    // publicly broadcast ones without sensitive data), appended to the
    // vectors.
    bool get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                              std::vector<spent_key_image_info>& key_image_infos,
                                              bool include_sensitive_data = false) const;
    // The publicly broadcast transactions parsed, and the key images they
    // spend with their spenders.
    bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                          rpc::key_images_with_tx_hashes& key_image_infos) const;

    // Block templates (tx_pool_template.cpp). Chooses the transactions of
    // a template by fee per weight within the weight ceiling of `version`,
    // among those the rules of `version` allow, within `bounds` when given
    // (a template on another parent than the top);
    // `expected_reward` is the block reward at the chosen weight plus the
    // fees. False only when an empty block's reward cannot be computed.
    bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                             std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                             std::uint8_t version, const template_bounds* bounds = nullptr);
    // The mineable transactions (the main chain's fork version allowing
    // them) in the order a template would take them, cut after the one that
    // crosses 9/8 of the median block weight.
    void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                    bool include_sensitive = false) const;

    // The face the chain manager holds (tx_pool_chain_link.cpp).
    chain_pool_link& chain_link() noexcept { return m_chain_link; }

    // Key images (tx_pool_key_images.cpp). Some key image of `tx` is spent
    // by another pool transaction, or by `id` itself while that copy is
    // visible (a private copy may arrive again).
    bool have_tx_keyimges_as_spent(const transaction& tx, const crypto::hash& id) const;
    // Marks every pool transaction spending a key image of `tx` as seen
    // double spent, in one batch.
    void mark_double_spend(const transaction& tx);
    // Some key image of `tx` is in the caller's set.
    static bool have_key_images(const std::unordered_set<crypto::key_image>& k_images, const transaction_prefix& tx);
    // Adds every key image of `tx`; false at the first already present
    // (those before it stay added).
    static bool append_key_images(std::unordered_set<crypto::key_image>& k_images, const transaction_prefix& tx);

  private:
    // The chain's view of the pool: the public operations, and the chain's
    // own way back in for transactions of a popped or refused block.
    class chain_side final : public chain_pool_link
    {
    public:
      explicit chain_side(tx_memory_pool& pool) : m_pool(pool) {}
      void lock() const override;
      void unlock() const override;
      bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                  std::uint8_t version, std::uint8_t checked_version) override;
      bool add_tx(const crypto::hash& id, pool_tx_details& td, tx_verification_context& tvc, relay_method tx_relay,
                  std::uint8_t version, std::uint8_t checked_version) override;
      bool take_tx(const crypto::hash& id, pool_tx_details& td) override;
      bool have_tx(const crypto::hash& id, relay_category tx_category) const override;
      bool non_input_rules_hold(const transaction& tx, tx_verification_context& tvc,
                                std::uint8_t version) override;
      void validate(std::uint8_t version) override;
      void on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
      void on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
      bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                               std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                               std::uint8_t version, const template_bounds* bounds) override;
      void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                      bool include_sensitive) const override;
      void get_transactions(std::vector<transaction>& txs, bool include_sensitive) const override;
      bool get_transaction_info(const crypto::hash& txid, pool_tx_details& td, bool include_sensitive_data,
                                bool include_blob) const override;
      std::uint64_t cookie() const override;
      bool rebuild_from_table() override;
      void forget_branch_copies() override;
      bool withdraw_branch_records(const std::vector<crypto::hash>& ids) override;
      void serve(pool_chain_view& chain) override;

    private:
      tx_memory_pool& m_pool;
    };

    // What one admission changed in memory, so that a batch that was not
    // stored takes the changes back.
    struct admission_undo
    {
      crypto::hash id{};
      std::vector<crypto::key_image> key_images_added;
      bool list_touched = false;
      bool had_list_entry = false;
      sorted_tx_container::value_type list_entry{};
      bool had_added_time = false;
      std::int64_t added_time = 0;
      std::int64_t added_start_time = 0;
    };

    // The chain's way in: any relay method, `block` included (the
    // transactions of a popped or failed block); with blob, id and weight
    // computed from `tx`, or known (admit).
    bool add_tx_returned_by_chain(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                                  std::uint8_t version, std::uint8_t checked_version);
    bool admit(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
               tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
               std::uint8_t checked_version);
    // Admission's store of a transaction given back whose inputs failed.
    bool store_unverified_from_block(transaction& tx, const crypto::hash& id, const blobdata& blob,
                                     std::size_t tx_weight, std::uint64_t fee, bool relayed, std::int64_t receive_time);
    // Admission's store of a transaction whose inputs passed; the records
    // kept by block in `displaced` (sharing its key images) leave in the
    // same batch.
    bool store_verified(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
                        std::uint64_t fee, relay_method& tx_relay, bool relayed, std::int64_t receive_time,
                        std::uint64_t max_used_block_height, const crypto::hash& max_used_block_id,
                        txpool_tx_meta_t& meta, bool& added, const std::vector<crypto::hash>& displaced);
    void undo(const admission_undo& u);
    // One stored transaction removed inside a batch, applied to memory
    // once the batch is stored.
    struct pool_removal
    {
      crypto::hash id;
      std::size_t weight;
      bool sensitive;
      bool parsed;  // false: the blob did not parse, its key images are unknown
      transaction_prefix prefix;
    };
    // Removal's shared bookkeeping (the caller holds the pool lock): the
    // weight never goes below 0.
    void reduce_txpool_weight(std::size_t weight);
    // Deletes the stored records of `ids` inside the caller's batch and
    // collects what memory forgets (forget_removed) once it is stored.
    void remove_stored_records(const std::vector<crypto::hash>& ids, std::vector<pool_removal>& removed);
    void forget_removed(const pool_removal& r);
    // Whether a stored alternative block lists an id: a switch to that
    // block's chain takes the transaction from the pool, so neither the
    // prune, the stuck sweep nor a new fork version removes it, and an
    // ordinary spender that replaces it leaves a copy aside. The chain
    // is asked once, when a walk first needs the answer (most walks never
    // do); the caller holds both locks.
    class branch_listed_ids
    {
    public:
      explicit branch_listed_ids(const pool_chain_view& chain) : m_chain(chain) {}
      bool contains(const crypto::hash& id);

    private:
      const pool_chain_view& m_chain;
      std::optional<std::unordered_set<crypto::hash>> m_ids;
    };
    // Whether the chain's take of `id` found the copy kept aside (which
    // stays kept): a copy and no pool record. The caller holds no lock
    // or the pool lock.
    bool took_branch_copy(const crypto::hash& id) const;
    // The chain's withdrawal of what a refused alternative block placed
    // (chain_pool_link::withdraw_branch_records), in one batch.
    bool withdraw_branch_records(const std::vector<crypto::hash>& ids);
    // The chain's take: the pool's record, or else a copy kept aside for a
    // stored alternative block (which stays kept: a block refused, or a
    // batch aborted, may need it again).
    bool take_for_chain(const crypto::hash& id, tx_details& td);
    // The copy kept aside of `id` parsed, with its blob and details (the
    // sensitive ones when asked); false when none is kept or it does not
    // parse. The caller holds the pool lock.
    bool read_branch_copy(const crypto::hash& id, tx_details& td, bool include_sensitive_data = true) const;
    using branch_copies = std::vector<std::pair<crypto::hash, branch_copy_store::copy>>;
    // Inside the caller's batch: the copies of the records in `displaced`
    // that a stored alternative block lists, each one within the bound
    // stored aside in the same batch that takes the record out of the
    // pool.
    branch_copies copies_for_branches(const std::vector<crypto::hash>& displaced, branch_listed_ids& listed) const;
    // Once that batch is stored: keeps `copies` aside in memory, then
    // forgets the copies no stored alternative block lists any more
    // (alone: forget_unlisted_branch_copies); what memory forgot leaves
    // the stored copies too, with `gone` (copies forgotten already), in one
    // batch. The caller holds both locks.
    void keep_for_branches(branch_copies& copies, branch_listed_ids& listed);
    void forget_unlisted_branch_copies(branch_listed_ids& listed, std::vector<crypto::hash> gone = {});
    // Deletes the stored copies of `ids` in a batch of its own (logged
    // when it is not stored: the next start does not load them unless a
    // stored block lists them). The caller holds both locks.
    void drop_stored_copies(const std::vector<crypto::hash>& ids);
    // Rebuilds the copies in memory from the stored ones that a stored
    // alternative block lists and the pool does not hold, within the
    // bound; the others are deleted. Part of load_from_table.
    void load_branch_copies();
    // Takes `id` out of every key-image set, for a transaction whose blob
    // no longer tells its key images.
    void forget_all_key_images_of(const crypto::hash& id);
    // The chain's input check through m_input_cache (not for transactions
    // kept by block). The caller holds the pool lock.
    bool cached_check_tx_inputs(const std::function<transaction&()>& get_tx, const crypto::hash& id,
                                std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                                tx_verification_context& tvc, bool kept_by_block) const;
    // The rules without inputs (a range proof's verification above all) at
    // fork `version`, or the verdict they gave the same transaction at that
    // version before. They read the transaction and its blob's size alone,
    // so a blob offered again (by another peer, or in a batch after it came
    // alone) is not verified again. The caller holds the pool lock.
    bool cached_ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc,
                                        std::uint8_t version) const;
    // Whether the rules without inputs hold at fork `version` for the
    // stored transaction `id`: the verdict noted beside its kept form at
    // that version, else judged now (through the verdict cache) and noted.
    // A record whose blob does not read whole does not hold. Every road
    // that hands a record on (a template, the relay, a peer's request, the
    // answer to an offer) asks it: a record may have been judged under
    // another version (one a stored branch block lists, the records read
    // at a start). The caller holds both locks.
    bool rules_hold_for(const crypto::hash& id, std::uint8_t version) const;
    // The same at the main chain's version in force (any record holds
    // while the chain has none).
    bool rules_hold_on_main_chain(const crypto::hash& id) const;
    // Whether a record may leave the pool for a peer or a caller (the
    // relay scan, a peer's request, the answer to an offer): unpruned, the
    // rules without inputs hold at the main chain's version, and for a
    // record a block gave back, its inputs check out on the main chain's
    // top, as a template asks. The caller holds both locks.
    bool stands_on_main_chain(const crypto::hash& id, const txpool_tx_meta_t& meta) const;
    // The part of it that judges a block's record: its inputs check out on
    // the main chain's top (true for any other record). `blob`, when given,
    // is the record's, read already.
    bool block_record_checks_out(const crypto::hash& id, const txpool_tx_meta_t& meta,
                                 const blobdata* blob = nullptr) const;
    // What a verdict is kept under: the hash of the transaction's content
    // (not an id handed in with it); false when it has none.
    static bool non_input_verdict_key(const transaction& tx, crypto::hash& key);
    // The chain's pool table, asked of the chain at each use: the pool is
    // made before the chain it serves.
    pool_table& table() const { return served_chain().get_pool_table(); }
    // The chain this pool serves; std::logic_error before it is known
    // (nothing asks the chain before the chain is made and initialised).
    pool_chain_view& served_chain() const;
    // The stored record of `id` is in relay_category::broadcasted_or_none.
    bool is_visible(const crypto::hash& id) const;
    // The details a stored record gives (all but the transaction and its
    // blob); without `include_sensitive_data` no receive or relay time.
    static void details_from_meta(const txpool_tx_meta_t& meta, std::size_t blob_size, bool include_sensitive_data,
                                  tx_details& td);
    std::int64_t now() const;
    // The time of the added and removed lists and of the incremental
    // view's marks: the wall clock, or the last such time when the clock
    // has gone back since (a step of the system clock would otherwise date
    // new entries before a mark already handed out, and every incremental
    // answer would miss them). The caller holds the pool lock.
    std::int64_t list_time() const;
    // Moves m_next_check back to `at` when that is earlier.
    void lower_next_check(std::int64_t at) noexcept;
    // Rebuilds the in-memory indexes and the copies kept aside from the
    // stored records (the body of init, and of the reloads after a batch
    // that was not stored); with
    // `note_unreported_relays`, collects m_unreported_relays as well. The
    // caller holds the pool lock.
    bool load_from_table(bool note_unreported_relays);
    void note_unreported_relay(const crypto::hash& id, const txpool_tx_meta_t& meta);
    // The wall clock in microseconds (the injected clock's seconds scaled).
    std::uint64_t now_us() const;
    // Whole seconds, Poisson distributed with `mean`, from m_random.
    std::uint64_t poisson_seconds(double mean) const;
    // Holds the chain lock for a scope, taken after the debug delay; the
    // pool lock is held already.
    class chain_lock_scope
    {
    public:
      explicit chain_lock_scope(pool_chain_view& chain);
      ~chain_lock_scope();
      chain_lock_scope(const chain_lock_scope&) = delete;
      chain_lock_scope& operator=(const chain_lock_scope&) = delete;

    private:
      pool_chain_view& m_chain;
    };
    // A relay scan (tx_pool_relay.cpp): the values it carries from record
    // to record, and its phases. The caller holds both locks and the batch.
    struct relay_scan;
    // May go out, is due (what its being due moves noted in the scan) and
    // is within its method's age limit.
    bool relay_due(relay_scan& s, const crypto::hash& id, const txpool_tx_meta_t& meta);
    // Due by a relay an earlier run started and never saw reported (its
    // entry of m_unreported_relays), or else by its method's schedule.
    bool unreported_relay_due(relay_scan& s, const std::pair<const crypto::hash, std::int64_t>& unreported,
                              const txpool_tx_meta_t& meta, relay_method method);
    bool scheduled_relay_due(relay_scan& s, const crypto::hash& id, const txpool_tx_meta_t& meta,
                             relay_method method);
    // Appends the record's blob to what the scan returns (a blob that
    // cannot be read is logged and left out).
    void hand_out_for_relay(relay_scan& s, const crypto::hash& id, relay_method method);
    // Stores the new relay times; once stored, the unreported relays and
    // the next check follow the scan.
    void store_relay_scan(relay_scan& s, pool_batch& batch);
    // A template's filling (tx_pool_template.cpp): the values it carries
    // from candidate to candidate, and the phases that judge one candidate
    // in fee order. The caller holds both locks and the batch; a skip has
    // logged why.
    struct template_fill;
    enum class template_candidate
    {
      chosen,
      skipped,
      walk_ends
    };
    template_candidate consider_for_template(template_fill& f, const crypto::hash& id);
    // Its relay method lets a miner take it, and it is not pruned.
    bool mineable(const txpool_tx_meta_t& meta) const;
    // Within the weight ceiling and, from version 5, not lowering the
    // coinbase: `coinbase` is then what choosing it brings. Below version 5
    // the walk ends once the chosen weight passed the median.
    static template_candidate fit_template_budget(const template_fill& f, const txpool_tx_meta_t& meta,
                                                  std::uint64_t& coinbase);
    // The transaction whose key images count, when its inputs check out on
    // the top; null when not (a readiness check that threw among them).
    // What the check wrote into `meta` is stored. Throws when the blob
    // cannot be read.
    const transaction_prefix* ready_for_template(const crypto::hash& id, txpool_tx_meta_t& meta, transaction& tx);
    // No key image already chosen (or spent by the template's branch), and
    // inputs settled below the template's parent.
    static bool spends_only_unchosen(const template_fill& f, const transaction_prefix& spends);
    // Below version 5 the coinbase is the reward at the chosen weight plus
    // the fees; from it, what the walk priced.
    static void price_filled_template(template_fill& f);

    // Key images (tx_pool_key_images.cpp).
    bool key_image_in_use(const crypto::key_image& key_image, const crypto::hash& id) const;
    // Whether an ordinary admission of `tx` meets a double spend: a key
    // image spent by a pool transaction not kept by block (or by `id`
    // itself while visible). The records kept by block that share a key
    // image with it are appended to `kept_by_block`: they give way.
    bool spent_by_ordinary_spender(const transaction& tx, const crypto::hash& id,
                                   std::vector<crypto::hash>& kept_by_block) const;
    // Records the key images of `tx` for `id`; a refusal leaves the map as
    // it was. `added` collects the key images whose set gained `id`; the
    // ids in `leaving` (records on their way out) do not count as other
    // spenders.
    bool insert_key_images(const transaction_prefix& tx, const crypto::hash& id, relay_method tx_relay,
                           std::vector<crypto::key_image>* added = nullptr,
                           const std::vector<crypto::hash>* leaving = nullptr);
    bool remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& id);
    // Takes `id` out of the sets of `key_images` (admission's undo).
    void forget_key_images(const std::vector<crypto::key_image>& key_images, const crypto::hash& id);

    // The fee-ordered, added and removed lists (tx_pool_lists.cpp).
    void add_tx_to_transient_lists(const crypto::hash& id, double fee, std::int64_t receive_time,
                                   admission_undo* undo = nullptr);
    void remove_tx_from_transient_lists(sorted_tx_container::const_iterator pos, const crypto::hash& id,
                                        bool sensitive);
    void track_removed_tx(const crypto::hash& id, bool sensitive);
    // Admission refuses `id` from now on (bounded: the oldest are forgotten).
    void remember_timed_out(const crypto::hash& id);

    struct removed_tx_record
    {
      crypto::hash txid;
      bool sensitive;  // never publicly broadcast
    };
    struct interval_timer
    {
      std::uint64_t last_us = 0;
      std::uint64_t interval_us;
    };
    using input_cache_entry = std::tuple<bool, tx_verification_context, std::uint64_t, crypto::hash>;
    struct non_input_verdict
    {
      std::uint8_t version;
      std::uint64_t blob_size;
      bool passed;
      tx_verification_context tvc;  // the flags the rules set, from none
    };

    mutable quex::critical_section m_transactions_lock;
    std::unordered_map<crypto::key_image, std::unordered_set<crypto::hash>> m_spent_key_images;
    interval_timer m_remove_stuck_tx_interval{0, 30000000};
    sorted_tx_container m_txs_by_fee_and_receive_time;
    std::atomic<std::uint64_t> m_cookie{0};
    std::unordered_map<crypto::hash, std::int64_t> m_added_txs_by_id;
    std::int64_t m_added_txs_start_time = 0;
    std::multimap<std::int64_t, removed_tx_record> m_removed_txs_by_time;
    std::int64_t m_removed_txs_start_time = 0;
    // The last list_time handed out or written; never lowered, not even by
    // init: marks handed out before stay below what comes after.
    mutable std::int64_t m_list_time = 0;
    bounded_id_set m_timed_out_transactions{max_timed_out_transactions};
    pool_chain_view* m_chain = nullptr;
    std::size_t m_txpool_max_weight = default_max_weight;
    std::size_t m_txpool_weight = 0;
    bool m_mine_stem_txes = false;
    mutable std::unordered_map<crypto::hash, input_cache_entry> m_input_cache;
    // Caches: a read that judges a record notes the verdict.
    mutable std::unordered_map<crypto::hash, non_input_verdict> m_non_input_verdicts;
    mutable std::deque<crypto::hash> m_non_input_verdict_order;  // oldest first, the same keys
    mutable parsed_tx_cache m_parsed_tx_cache;
    branch_copy_store m_branch_copies{max_branch_copy_bytes};
    std::atomic<std::int64_t> m_next_check;
    // Private transactions an earlier run handed out and never saw
    // reported relayed, with the time each falls due (init fills it, the
    // relay scan empties it).
    std::unordered_map<crypto::hash, std::int64_t> m_unreported_relays;
    std::function<std::int64_t()> m_clock;
    std::function<std::uint64_t()> m_random;
    chain_side m_chain_link{*this};

    friend struct tx_pool_test_access;
  };
}
