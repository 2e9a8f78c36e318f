/*
 * Turns a block reward and a weight median into a fee rate, and a rate and a transaction weight
 * into the fee due. dynamic_base_fee chooses its formula by fork version, and needed_fee chooses
 * the unit the same way, so a rate must be used with the version it was computed for. Nothing is
 * kept between calls. The order of divisions and roundings is part of the result: moving one can
 * change the fee.
 */
#include "consensus/fees.h"

#include <algorithm>
#include <limits>

#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_reward.h"

namespace quillstone
{
  namespace consensus
  {
    namespace
    {
      using u128 = unsigned __int128;
      constexpr std::uint64_t per_byte_reference_factor = 3000;
      constexpr std::uint64_t old_scale_to_v4 = 2000000000;
      constexpr std::uint64_t old_scale_v5_to_v7 = 400000000;
      constexpr std::uint64_t old_divisor = 10000000000000;
      constexpr std::uint64_t level_factors[] = {3000, 12000, 48000};
      constexpr std::uint64_t scaled_short_term_scale = 96000;

      // Clamps where a plain cast would keep only the low 64 bits and could turn a huge fee into a
      // tiny one.
      std::uint64_t saturate(u128 v)
      {
        return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(v);
      }

      // numerator / (a x b) with the product taken exactly: in 64 bits it
      // wraps from medians of 2^32 on, and a wrapped divisor, far smaller
      // than the product, gives a level far too high. A 0 counts as 1.
      std::uint64_t divide_by_product(std::uint64_t numerator, std::uint64_t a, std::uint64_t b)
      {
        const u128 exact = u128(a) * b;
        return exact == 0 ? numerator : static_cast<std::uint64_t>(u128(numerator) / exact);
      }
    }

    std::uint64_t dynamic_base_fee(std::uint64_t reward, std::uint64_t median_weight, std::uint8_t version)
    {
      const std::uint64_t min_weight = get_min_block_weight(version);
      const std::uint64_t median = std::max(median_weight, min_weight);
      if (version >= scaled_fee_from)
      {
        // With a reward of 600000000000 and a median of 300000, lo is 20000 and the rate, 5%
        // lower, 19000.
        const std::uint64_t lo = saturate(u128(reward) * per_byte_reference_factor / median / median);
        const std::uint64_t rate = lo - lo / 20;
        return rate ? rate : 1;
      }
      // One division is by the median, the other by the minimum weight, so the rate falls in
      // proportion to the median and not to its square.
      if (version >= per_byte_fee_from)
        return saturate(u128(reward) * per_byte_reference_factor / median / min_weight) / 5;
      const std::uint64_t lo = per_kb_rate_unrounded(reward, median_weight, version);
      // Rounds up to the quantum: 10001 becomes 20000, while 0 stays 0.
      return saturate((u128(lo) + fee_quantum - 1) / fee_quantum * fee_quantum);
    }

    std::uint64_t per_kb_rate_unrounded(std::uint64_t reward, std::uint64_t median_weight, std::uint8_t version)
    {
      const std::uint64_t min_weight = get_min_block_weight(version);
      const std::uint64_t median = std::max(median_weight, min_weight);
      // Version 4 itself still takes the older scale, five times the later one.
      const std::uint64_t scale = version <= dynamic_fee_from ? old_scale_to_v4 : old_scale_v5_to_v7;
      // Floored before the reward comes in. At version 5 with a median of twice the minimum this
      // is 200000000, and a reward of 1000000000000 gives 20000000.
      const std::uint64_t unscaled = min_weight * scale / median;
      return saturate(u128(reward) * unscaled / old_divisor);
    }

    // 1024 bytes count as 1, 1025 as 2 and 0 as 0.
    std::uint64_t kilobytes_of(std::uint64_t weight) { return weight / 1024 + (weight % 1024 ? 1 : 0); }

    std::uint64_t fee_per_kilobytes(std::uint64_t weight, std::uint64_t rate)
    {
      return saturate(u128(kilobytes_of(weight)) * rate);
    }

    std::uint64_t fee_per_bytes(std::uint64_t weight, std::uint64_t rate, std::uint64_t quantum)
    {
      const u128 q = quantum ? quantum : 1;
      // Weight 1500 at rate 7 is 10500, which a quantum of 10000 raises to 20000.
      return saturate((u128(weight) * rate + q - 1) / q * q);
    }

    std::uint64_t needed_fee(std::uint8_t version, std::uint64_t weight, std::uint64_t rate)
    {
      return version >= per_byte_fee_from ? fee_per_bytes(weight, rate, fee_quantum) : fee_per_kilobytes(weight, rate);
    }

    // For 10000 needed, 9800 passes and 9799 fails; below 50 the tolerance floors to 0.
    bool fee_is_enough(std::uint64_t fee, std::uint64_t needed) { return fee >= needed - needed / 50; }

    std::array<std::uint64_t, 4> scaled_fee_levels(std::uint64_t reward, std::uint64_t short_term_median,
                                                   std::uint64_t long_term_median)
    {
      const std::uint64_t m = std::min(short_term_median, long_term_median);
      std::array<std::uint64_t, 4> levels{};
      levels[0] = divide_by_product(reward * level_factors[0], m, m);
      levels[1] = divide_by_product(reward * level_factors[1], m, m);
      const std::uint64_t low = divide_by_product(reward * level_factors[2], m, scaled_fee_reference_weight);
      levels[2] = low;
      // 4 x low x m / (Ms x 96000 / 300000), never below 4 x low.
      const std::uint64_t scale = short_term_median * scaled_short_term_scale / scaled_fee_reference_weight;
      // The divisor 1 makes this a plain division that also survives a scale of 0. With both
      // medians at 300000 the scale is 96000 and the result 12.5 times low.
      const std::uint64_t scaled = divide_by_product(4 * low * m, scale, 1);
      levels[3] = std::max(4 * low, scaled);
      // Rounded last, because the top level is built from the unrounded low.
      for (std::uint64_t& level : levels)
        level = round_money_up(level, 2);
      return levels;
    }
  }
}
