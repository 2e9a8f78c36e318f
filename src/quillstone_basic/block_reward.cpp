#include "quillstone_basic/block_reward.h"

#include <algorithm>

#include "int_util.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    constexpr uint64_t money_supply = UINT64_MAX;
    constexpr std::size_t max_tx_size = 1000000;

    unsigned emission_speed_factor(uint8_t version) { return version < 2 ? 20 : 19; }
    uint64_t reward_floor(uint8_t version) { return version < 2 ? 300000000000ull : 600000000000ull; }
  }

  std::size_t get_min_block_weight(uint8_t version)
  {
    if (version < 2)
      return 20000;
    if (version < 5)
      return 60000;
    return 300000;
  }

  std::size_t get_max_tx_size()
  {
    return max_tx_size;
  }

  bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight, uint64_t already_generated_coins,
                        uint64_t& reward, uint8_t version)
  {
    const uint64_t base = std::max<uint64_t>((money_supply - already_generated_coins) >> emission_speed_factor(version),
                                             reward_floor(version));
    const uint64_t median = std::max<uint64_t>(median_weight, get_min_block_weight(version));
    const uint64_t current = current_block_weight;

    if (current <= median)
    {
      reward = base;
      return true;
    }
    if (current > 2 * median)
    {
      MERROR("Block cumulative weight is too big: " << current << ", expected less than " << 2 * median);
      return false;
    }

    // base * (2m - w) * w / m / m. The factor is below m^2 (64 bits for any
    // median under 2^32 bytes); its product with the base needs 128.
    const uint64_t factor = (2 * median - current) * current;
    uint64_t product_hi;
    const uint64_t product_lo = mul128(base, factor, &product_hi);
    uint64_t q_hi, q_lo;
    div128_64(product_hi, product_lo, median, &q_hi, &q_lo, nullptr, nullptr);
    div128_64(q_hi, q_lo, median, &q_hi, &q_lo, nullptr, nullptr);
    reward = q_lo;
    return true;
  }
}
