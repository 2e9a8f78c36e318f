// Arithmetic of pruned chain storage. A pruned store keeps the prunable data
// of one stripe of blocks out of every cycle of 2^log_stripes stripes, plus
// every block near the chain tip. The stripe it keeps is packed in a 32-bit
// pruning seed:
//   bits 0-6   stripe - 1   (stripe 1 to 128)
//   bits 7-9   log_stripes  (0 to 7)
// Seed 0 is an unpruned store.
#pragma once

#include <cstdint>

namespace tools
{
  constexpr uint32_t PRUNING_SEED_LOG_STRIPES_SHIFT = 7;
  constexpr uint32_t PRUNING_SEED_LOG_STRIPES_MASK = 0x7;
  constexpr uint32_t PRUNING_SEED_STRIPE_SHIFT = 0;
  constexpr uint32_t PRUNING_SEED_STRIPE_MASK = 0x7f;

  constexpr uint64_t PRUNING_STRIPE_SIZE = 4096;       // blocks in one stripe
  constexpr uint64_t PRUNING_TIP_BLOCKS = 5500;        // always kept near the tip
  constexpr uint32_t PRUNING_LOG_STRIPES = 3;          // default: 8 stripes
  constexpr uint64_t PRUNING_MAX_HEIGHT = 500000001;   // larger heights are refused

  constexpr uint32_t get_pruning_log_stripes(uint32_t seed)
  {
    return (seed >> PRUNING_SEED_LOG_STRIPES_SHIFT) & PRUNING_SEED_LOG_STRIPES_MASK;
  }

  // 0 for seed 0, else 1 to 128.
  constexpr uint32_t get_pruning_stripe(uint32_t seed)
  {
    return seed == 0 ? 0 : ((seed >> PRUNING_SEED_STRIPE_SHIFT) & PRUNING_SEED_STRIPE_MASK) + 1;
  }

  // Throws std::runtime_error ("log_stripes out of range", "stripe out of
  // range") after logging it.
  uint32_t make_pruning_seed(uint32_t stripe, uint32_t log_stripes);

  // Whether a store with this seed keeps the block's prunable data.
  bool has_unpruned_block(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed);

  // The block's stripe, or 0 for a block within the always-kept tip.
  uint32_t get_pruning_stripe(uint64_t block_height, uint64_t blockchain_height, uint32_t log_stripes);

  // The seed whose stripe holds the block, or 0 within the tip.
  uint32_t get_pruning_seed(uint64_t block_height, uint64_t blockchain_height, uint32_t log_stripes);

  // The first height at or after `block_height` whose data the seed keeps.
  uint64_t get_next_unpruned_block_height(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed);

  // The first height at or after `block_height` whose data the seed drops
  // (the chain height when nothing before the tip is dropped).
  uint64_t get_next_pruned_block_height(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed);

  // A random stripe from 1 to 2^PRUNING_LOG_STRIPES.
  uint32_t get_random_stripe();
}
