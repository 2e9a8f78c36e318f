// The values one alternative block's handling carries from phase to phase:
// where the block claims to sit, the branch it extends, its chain figures
// as they are worked out, and what the checks found; and the id of a
// branch's block as those files compute it. Private to the chain's
// alternative-block files.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "blockchain/blockchain.h"
#include "quillstone_basic/block_hashing.h"

namespace quillstone
{
  // A block of a branch built from the store: its hash cannot fail but for
  // a failure of this machine, which the switch answers as that.
  inline crypto::hash branch_block_id(const block& b)
  {
    crypto::hash id{};
    if (!get_block_hash(b, id))
      throw std::runtime_error("a block's hash could not be computed");
    return id;
  }

  struct Blockchain::alt_block_judgement
  {
    alt_block_judgement(const block& b, const crypto::hash& block_id, block_verification_context& v,
                        pool_supplement& s)
        : bl(b), id(block_id), bvc(v), supplement(s)
    {
    }

    const block& bl;
    const crypto::hash& id;
    block_verification_context& bvc;
    pool_supplement& supplement;

    // The height its coinbase states and the fork version scheduled there.
    std::uint64_t stated_height = 0;
    std::uint8_t hf_version = 0;

    // The parent: found nowhere makes the block an orphan.
    bool orphan = false;
    std::uint64_t parent_main_height = 0;
    // The stored blocks from the main chain up to the parent, oldest first
    // (empty for a main-chain parent), and the next block's timestamp
    // window.
    alt_chain_list alt_chain;
    std::vector<std::uint64_t> timestamps;
    // The last block the branch shares with the main chain.
    std::uint64_t fork_height = 0;
    // The block with its figures: height at once, the cumulative
    // difficulty after the proof of work, weight and coins once its
    // transactions are known.
    std::shared_ptr<block_extended_info> bei;
    // The coins generated up to the parent.
    std::uint64_t parent_coins = 0;

    // The events of the supplied transactions the intake placed in the
    // pool as the block's records (not those it admitted as ordinary ones),
    // told once the block is stored.
    std::vector<txpool_event> placed_events;

    // A block the main chain gave up (a switch's popped blocks): it met
    // the clock's limit when it joined.
    bool held_by_main_chain = false;
    bool is_a_checkpoint = false;
    difficulty_type difficulty = 0;
    crypto::hash pow{};
    difficulty_type main_cumulative_difficulty = 0;
  };
}
