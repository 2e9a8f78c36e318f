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
    // current - median > median is current > 2 x median without the sum,
    // which would wrap for a median of 2^63 or more.
    const uint64_t excess = current - median;
    if (excess > median)
    {
      MERROR("Block cumulative weight is too big: " << current << ", expected less than " << 2 * median);
      return false;
    }

    // base x k / m / m with k = (2m - w) w, which can pass 2^64 (from a
    // median of 2^32 on) but never m^2. Split k = q m + r (q, r < m): then
    // base k / m = base q + base r / m, each part within 128 bits, and the
    // quotients come out as the network's two truncating divisions do.
    uint64_t k_hi;
    const uint64_t k_lo = mul128(median - excess, current, &k_hi);
    uint64_t q_hi, q, r;
    div128_64(k_hi, k_lo, median, &q_hi, &q, nullptr, &r);
    uint64_t bq_hi, br_hi, s_hi, s_lo;
    const uint64_t bq_lo = mul128(base, q, &bq_hi);
    const uint64_t br_lo = mul128(base, r, &br_hi);
    div128_64(br_hi, br_lo, median, &s_hi, &s_lo, nullptr, nullptr);
    const uint64_t t_lo = bq_lo + s_lo;
    const uint64_t t_hi = bq_hi + s_hi + (t_lo < bq_lo ? 1 : 0);
    uint64_t q_lo;
    div128_64(t_hi, t_lo, median, &q_hi, &q_lo, nullptr, nullptr);
    reward = q_lo;
    return true;
  }
}
