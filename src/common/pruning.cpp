#include "common/pruning.h"

#include "crypto/random.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace tools
{
  namespace
  {
    bool within_tip(uint64_t block_height, uint64_t blockchain_height)
    {
      return block_height + PRUNING_TIP_BLOCKS >= blockchain_height;
    }

    uint32_t block_stripe(uint64_t block_height, uint32_t log_stripes)
    {
      return static_cast<uint32_t>((block_height / PRUNING_STRIPE_SIZE) & ((1ull << log_stripes) - 1)) + 1;
    }

    uint32_t effective_log_stripes(uint32_t seed)
    {
      const uint32_t log_stripes = get_pruning_log_stripes(seed);
      return log_stripes ? log_stripes : PRUNING_LOG_STRIPES;
    }
  }

  uint32_t make_pruning_seed(uint32_t stripe, uint32_t log_stripes)
  {
    CHECK_AND_ASSERT_THROW_MES(log_stripes <= PRUNING_SEED_LOG_STRIPES_MASK, "log_stripes out of range");
    CHECK_AND_ASSERT_THROW_MES(stripe > 0 && stripe <= (1u << log_stripes), "stripe out of range");
    return ((stripe - 1) << PRUNING_SEED_STRIPE_SHIFT) | (log_stripes << PRUNING_SEED_LOG_STRIPES_SHIFT);
  }

  bool has_unpruned_block(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed)
  {
    if (pruning_seed == 0 || within_tip(block_height, blockchain_height))
      return true;
    // Unlike the searches below, a zero log_stripes field gets no default.
    return block_stripe(block_height, get_pruning_log_stripes(pruning_seed)) == get_pruning_stripe(pruning_seed);
  }

  uint32_t get_pruning_stripe(uint64_t block_height, uint64_t blockchain_height, uint32_t log_stripes)
  {
    if (within_tip(block_height, blockchain_height))
      return 0;
    return block_stripe(block_height, log_stripes);
  }

  uint32_t get_pruning_seed(uint64_t block_height, uint64_t blockchain_height, uint32_t log_stripes)
  {
    const uint32_t stripe = get_pruning_stripe(block_height, blockchain_height, log_stripes);
    if (stripe == 0)
      return 0;
    return make_pruning_seed(stripe, log_stripes);
  }

  uint64_t get_next_unpruned_block_height(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed)
  {
    CHECK_AND_ASSERT_MES(block_height <= PRUNING_MAX_HEIGHT, block_height, "block_height too large");
    CHECK_AND_ASSERT_MES(blockchain_height <= PRUNING_MAX_HEIGHT, block_height, "blockchain_height too large");

    if (pruning_seed == 0 || within_tip(block_height, blockchain_height))
      return block_height;

    const uint32_t log_stripes = effective_log_stripes(pruning_seed);
    const uint64_t seed_stripe = get_pruning_stripe(pruning_seed);
    const uint64_t stripe = block_stripe(block_height, log_stripes);
    if (stripe == seed_stripe)
      return block_height;

    const uint64_t cycle_blocks = PRUNING_STRIPE_SIZE << log_stripes;
    uint64_t cycle = (block_height / PRUNING_STRIPE_SIZE) >> log_stripes;
    if (stripe >= seed_stripe)
      ++cycle;  // the wanted stripe of this cycle is already behind
    const uint64_t candidate = cycle * cycle_blocks + (seed_stripe - 1) * PRUNING_STRIPE_SIZE;
    if (candidate + PRUNING_TIP_BLOCKS > blockchain_height)
      return blockchain_height < PRUNING_TIP_BLOCKS ? 0 : blockchain_height - PRUNING_TIP_BLOCKS;
    return candidate;
  }

  uint64_t get_next_pruned_block_height(uint64_t block_height, uint64_t blockchain_height, uint32_t pruning_seed)
  {
    if (pruning_seed == 0 || within_tip(block_height, blockchain_height))
      return blockchain_height;

    const uint32_t log_stripes = effective_log_stripes(pruning_seed);
    const uint32_t mask = (1u << log_stripes) - 1;
    const uint32_t stripe = block_stripe(block_height, log_stripes);
    const uint32_t seed_stripe = get_pruning_stripe(pruning_seed);
    if (stripe != seed_stripe)
      return block_height;

    // The pruned run starts with the next stripe, wrapping to stripe 1.
    const uint32_t next_stripe = (seed_stripe & mask) + 1;
    return get_next_unpruned_block_height(block_height, blockchain_height, make_pruning_seed(next_stripe, log_stripes));
  }

  uint32_t get_random_stripe()
  {
    uint8_t byte = 0;
    crypto::generate_random_bytes_thread_safe(1, &byte);
    return (byte & ((1u << PRUNING_LOG_STRIPES) - 1)) + 1;
  }
}
