// What the mining threads ask of the node: a block template to hash, and a
// home for a block they solved. The node core implements it.
#pragma once

#include <cstdint>

#include "blockchain/verification_context.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class i_miner_handler
  {
  public:
    // The block goes into the chain; `bvc` says what became of it.
    virtual bool handle_block_found(block& b, block_verification_context& bvc) = 0;
    // A template on top of the main chain paying `adr`, with `ex_nonce` in
    // its coinbase's extra field.
    virtual bool create_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                                       std::uint64_t& height, std::uint64_t& expected_reward,
                                       const blobdata& ex_nonce, std::uint64_t& seed_height,
                                       crypto::hash& seed_hash) = 0;
    // The same on `prev_block` (null: the top).
    virtual bool create_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                                       difficulty_type& diffic, std::uint64_t& height,
                                       std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                       std::uint64_t& seed_height, crypto::hash& seed_hash) = 0;

  protected:
    // Never deleted through this interface.
    ~i_miner_handler() = default;
  };
}
