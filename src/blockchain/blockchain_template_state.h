// The values one block template's building carries from phase to phase:
// the caller's request and out-values, and what the phases work out (the
// median and the coins the reward stands on, what the pool may take, the
// transactions' weight and fees). Private to the chain's template files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockchain/blockchain.h"

namespace quillstone
{
  struct Blockchain::template_build
  {
    template_build(block& blk, const crypto::hash* parent_id, const account_public_address& miner,
                   const blobdata& extra_nonce, difficulty_type& di, std::uint64_t& h, std::uint64_t& reward,
                   std::uint64_t& seed_h, crypto::hash& seed)
        : b(blk), parent(parent_id), address(miner), nonce(extra_nonce), difficulty(di), height(h),
          expected_reward(reward), seed_height(seed_h), seed_hash(seed)
    {
    }

    block& b;
    // Null for a template on the top.
    const crypto::hash* parent;
    const account_public_address& address;
    const blobdata& nonce;
    difficulty_type& difficulty;
    std::uint64_t& height;
    std::uint64_t& expected_reward;
    std::uint64_t& seed_height;
    crypto::hash& seed_hash;

    std::size_t median_weight = 0;
    std::uint64_t coins = 0;
    // What a template on a named parent may take from the pool.
    template_bounds bounds;
    std::size_t txs_weight = 0;
    std::uint64_t fee = 0;
    std::uint64_t pool_cookie = 0;
  };
}
