// The coinbase (miner) transaction's rules without the chain: its form
// against the block's height and fork version, and what it may pay out
// against the block reward at a given median weight. Both log the reason of
// a refusal and answer false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  namespace consensus
  {
    // New coins stay locked this many blocks: the unlock time is exactly the
    // height plus this.
    constexpr std::uint64_t mined_money_unlock_window = 60;
    // Blocks whose weights give the reward median below version 12.
    constexpr std::size_t reward_median_blocks = 100;

    // A block's id as the rules' log lines print it.
    std::string block_hash_for_log(const block& b);

    // One generating input naming `height`; from version 12 a transaction
    // version above 1 and no RingCT signature; the unlock time; no overflow
    // of the outputs' sum; output kinds of the version.
    bool check_coinbase_form(const block& b, std::uint64_t height, std::uint8_t version);

    // The payout against the reward of a block of `block_weight` at
    // `median_weight` after `already_generated_coins`, plus `fee`. On
    // success `base_reward` is what the block claims and `partial` tells
    // whether it claimed less than it could (allowed at versions 2 to 12).
    bool check_coinbase_reward(const block& b, std::size_t block_weight, std::uint64_t median_weight,
                               std::uint64_t fee, std::uint64_t already_generated_coins, std::uint64_t& base_reward,
                               bool& partial, std::uint8_t version);
  }
}
