// The values one main-chain addition carries from phase to phase: what the
// checks found, the block's transactions as the intake gathered them, the
// sums and the timings of the statistics record. Private to the chain's
// block-addition files.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain/blockchain.h"

namespace quillstone
{
  struct Blockchain::block_addition
  {
    block_addition(const block& b, const crypto::hash& block_id, block_verification_context& v, pool_supplement& s)
        : bl(b), id(block_id), bvc(v), supplement(s)
    {
    }

    // One gathered transaction beside its entry of `txs`.
    struct tx_meta
    {
      crypto::hash tx_hash;
      std::uint64_t weight;
      bool from_pool;
      // The version at which the rules without inputs passed for it, for
      // the pool to keep should it go back; 0: not judged.
      std::uint8_t rules_held_at;
      std::uint64_t fee;
      // The version the pool noted those rules held at, handed out with the
      // take (0: none noted, or not from the pool).
      std::uint8_t pool_rules_held_at;
    };

    const block& bl;
    const crypto::hash& id;
    block_verification_context& bvc;
    pool_supplement& supplement;

    std::uint64_t height = 0;
    std::uint8_t hf_version = 0;
    difficulty_type difficulty = 0;
    crypto::hash pow{};
    bool prevalidated = false;
    bool pow_precomputed = false;
    std::uint64_t coinbase_weight = 0;

    // Filled by the intake, in block order.
    std::vector<std::pair<transaction, blobdata>> txs;
    std::vector<tx_meta> txs_meta;
    std::vector<txpool_event> events;
    std::uint64_t fee_summary = 0;
    std::uint64_t cumulative_block_weight = 0;
    // How many of them are pruned.
    std::uint64_t pruned_txs = 0;
    // The key images the transactions judged so far spend.
    std::unordered_set<crypto::key_image> spent_key_images;

    std::uint64_t base_reward = 0;
    // The coins generated up to the parent, and with this block.
    std::uint64_t parent_coins = 0;
    std::uint64_t already_generated_coins = 0;
    difficulty_type cumulative_difficulty = 0;
    std::uint64_t new_height = 0;

    // Milliseconds: the clock readings and sums of the statistics record.
    std::uint64_t t_start = 0, t_locked = 0, t_ts_start = 0, t_ts_end = 0, t_diff_end = 0, t_pre_start = 0,
                  t_intake_start = 0, t_vmt_start = 0, t_vmt_end = 0, t_add_start = 0, t_add_end = 0;
    std::uint64_t pow_time = 0, block_processing_time = 0;
    std::uint64_t exist_time = 0, pool_time = 0, inputs_time = 0, spent_time = 0;
  };

  // One listed transaction as the intake gathered it, for its later phases.
  struct Blockchain::listed_tx
  {
    bool from_pool = false;
    std::uint64_t weight = 0;
    std::uint64_t fee = 0;
    bool pruned = false;
    // The version the pool noted the rules without inputs held at, handed
    // out with the take (0: none noted, or not from the pool).
    std::uint8_t pool_rules_held_at = 0;
  };
}
