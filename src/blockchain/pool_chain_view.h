// What the transaction pool asks of the chain manager it serves, and
// nothing more: the chain's lock, the two checks an admission asks of the
// chain (a transaction's inputs on the top, its fee), the facts of the top
// the readiness test and the backlog read (height, block ids, median
// weight, the fork version in force), the transactions the stored
// alternative blocks list, and the pool table (pool_table.h). The chain
// implements it; the pool holds it by reference and names no other chain
// type, so the table is its one road to the database.
//
// Lock order, as in chain_pool_link: the pool's lock before the chain's.
// The pool takes lock() holding its own lock, never the other way round;
// the chain's lock is recursive. The input check and the alternative
// blocks' ids take the chain lock themselves; the other reads take none.
// Database failures reach the caller as the database's exceptions.
//
// Life: the pool is made before the chain it serves, so the chain hands
// itself over from its constructor (chain_pool_link::serve): no reference
// to a chain not yet made is ever taken as this view. The pool calls
// nothing through it until the chain is initialised (the table needs the
// database; the fork version is 0 before that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "blockchain/pool_table.h"
#include "blockchain/verification_context.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class pool_chain_view
  {
  public:
    virtual ~pool_chain_view() = default;

    // The chain's recursive lock.
    virtual void lock() = 0;
    virtual void unlock() = 0;

    // Whether every input of `tx` may be spent on top of the main chain;
    // reports the highest block a ring uses with that block's id. Takes
    // the chain lock; a refusal sets the verdict's flags. Fills the RingCT
    // signature's derived fields in `tx`. `kept_by_block`: a block gave it
    // back (inside the compiled-hash area it is then taken unchecked).
    virtual bool check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height,
                                 crypto::hash& max_used_block_id, tx_verification_context& tvc,
                                 bool kept_by_block) const = 0;
    // Whether `fee` is enough for a transaction of `tx_weight` on the top.
    virtual bool check_fee(std::size_t tx_weight, std::uint64_t fee) const = 0;

    // The top: the main chain's block count, a stored block's id by height
    // (null for none), the current median block weight, and the fork
    // version in force (0 while the chain has none).
    virtual std::uint64_t get_current_blockchain_height() const = 0;
    virtual crypto::hash get_block_id_by_height(std::uint64_t height) const = 0;
    virtual std::uint64_t get_current_cumulative_block_weight_median() const = 0;
    virtual std::uint8_t get_current_hard_fork_version() const = 0;

    // The ids of the transactions the stored alternative blocks list (and
    // the block whose supplement is entering the pool): what a switch to
    // one of their chains takes from the pool. Takes the chain lock.
    virtual std::unordered_set<crypto::hash> get_alternative_block_tx_ids() const = 0;

    // The pool's records and batches over them.
    virtual pool_table& get_pool_table() = 0;
  };
}
