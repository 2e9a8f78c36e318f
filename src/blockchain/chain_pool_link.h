// What the chain manager asks of the transaction pool it serves, and nothing
// more: the pool library implements it, the chain holds it by reference, so
// the chain never links the pool. Lock order: the pool's lock before the
// chain's; both are recursive, and a pool call made under the chain lock
// may take the pool's lock again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "blockchain/verification_context.h"
#include "blockchain_db/relay.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class pool_chain_view;

  // One entry of the backlog of transactions a block template could take.
  struct tx_block_template_backlog_entry
  {
    crypto::hash id;
    std::uint64_t weight;
    std::uint64_t fee;
  };

  // The details of one pool transaction: what the pool's views show, what
  // take_tx hands out and what a transaction given back brings along.
  struct pool_tx_details
  {
    transaction tx;
    blobdata tx_blob;
    std::uint64_t blob_size = 0;
    std::uint64_t weight = 0;
    std::uint64_t fee = 0;
    crypto::hash max_used_block_id{};
    std::uint64_t max_used_block_height = 0;
    bool kept_by_block = false;
    std::uint64_t last_failed_height = 0;
    crypto::hash last_failed_id{};
    std::int64_t receive_time = 0;
    std::int64_t last_relayed_time = 0;
    bool relayed = false;
    bool do_not_relay = false;
    bool double_spend_seen = false;
    // Only the pruned part is stored (and parsed into `tx`).
    bool pruned = false;
    // The fork version at which the rules that read no inputs last passed
    // for it, as the pool noted (take_tx hands it out, and the chain hands
    // it back with a transaction a refused block took); 0: none noted.
    std::uint8_t rules_held_at = 0;
  };

  // What a block template built on a block other than the top may take
  // from the pool beyond its weight rules. The pool judges its
  // transactions against the top of the main chain; below another parent
  // that verdict holds only where the parent's chain sees the inputs alike.
  struct template_bounds
  {
    // Key images the parent's branch already spends: a transaction
    // spending one is left out (the branch's own transactions with it).
    std::unordered_set<crypto::key_image> spent_below;
    // Whether the pool's verdict on a ready transaction's inputs holds
    // below the parent; none: it holds for every one.
    std::function<bool(const transaction_prefix&)> inputs_hold;
  };

  class chain_pool_link
  {
  public:
    virtual ~chain_pool_link() = default;

    // The pool's recursive lock.
    virtual void lock() const = 0;
    virtual void unlock() const = 0;

    // Admits a transaction (the pool computes blob, hash and weight); true
    // when it is in the pool afterwards.
    virtual bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                        std::uint8_t version, std::uint8_t checked_version) = 0;
    // The same with the hash known and, of the details, the transaction,
    // its blob, weight, relayed flag and the version its rules held at
    // (the rest is not read): how a refused block's transactions go back
    // (relay method block). One the take found kept aside for a stored
    // alternative block is kept there still: it stays a copy.
    virtual bool add_tx(const crypto::hash& id, pool_tx_details& td, tx_verification_context& tvc,
                        relay_method tx_relay, std::uint8_t version, std::uint8_t checked_version) = 0;
    // Removes a transaction by hash and hands it over with its details
    // (blob and sensitive ones included); false when absent.
    virtual bool take_tx(const crypto::hash& id, pool_tx_details& td) = 0;
    // A pool record of `id` whose relay method is in `tx_category`, whatever
    // fork version judged it (a record kept for a branch included).
    virtual bool have_tx(const crypto::hash& id, relay_category tx_category) const = 0;
    // Whether the rules that read no inputs pass for `tx` at fork `version`:
    // the pool's verdict on the same content at that version, else judged
    // now and remembered. Flags of a refusal go into `tvc`.
    virtual bool non_input_rules_hold(const transaction& tx, tx_verification_context& tvc, std::uint8_t version) = 0;
    // Re-checks every pool transaction under a fork version.
    virtual void validate(std::uint8_t version) = 0;
    // The chain's top moved up or down to (height, id).
    virtual void on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id) = 0;
    virtual void on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id) = 0;
    // Chooses a template's transactions; `bounds` (null on the top) keeps
    // out what a template on another parent may not take.
    virtual bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                                     std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                                     std::uint8_t version, const template_bounds* bounds) = 0;
    virtual void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                            bool include_sensitive) const = 0;
    // Every pool transaction (all relay categories when asked).
    virtual void get_transactions(std::vector<transaction>& txs, bool include_sensitive) const = 0;
    // The details of a pool transaction, or else of a copy kept aside for a
    // stored alternative block, as take_tx would find it: a branch's own
    // transactions are read whichever of the two holds them.
    virtual bool get_transaction_info(const crypto::hash& txid, pool_tx_details& td, bool include_sensitive_data,
                                      bool include_blob) const = 0;
    // A counter that changes whenever the pool's contents change.
    virtual std::uint64_t cookie() const = 0;
    // After the chain aborted a database batch, the pool's table is as it
    // was before the batch while the pool's memory followed the batch (a
    // block took transactions, a pop gave some back): the pool rebuilds its
    // memory from its table. False when the table could not be read.
    virtual bool rebuild_from_table() = 0;
    // The chain dropped every stored alternative block: the copies the
    // pool kept aside for them (tx_pool_branch_copies.h) go too, so no
    // later block is handed one.
    virtual void forget_branch_copies() = 0;
    // An alternative block was refused, or not stored, after its intake
    // placed `ids` in the pool as records kept by block: each that no
    // stored alternative block lists leaves again, as a record or as the
    // copy kept aside it became (memory and table). A record of another
    // relay method stays. False, what was to leave logged and memory and
    // table still agreeing, when the removal was not stored.
    virtual bool withdraw_branch_records(const std::vector<crypto::hash>& ids) = 0;
    // The chain made over this link, called once from the chain's
    // constructor: a pool made before its chain learns here which chain it
    // serves, and asks it nothing before.
    virtual void serve(pool_chain_view& chain) = 0;
  };
}
