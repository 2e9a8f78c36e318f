// The fee a transaction must pay, by fork version: the base rate from the
// block reward and the weight medians, the fee a transaction of a given
// weight needs at that rate, the 2% tolerance of the check, and the four
// rates of the scaled estimate. All amounts are atomic units, all weights
// bytes. The node's fee check and estimates and the wallet's fee rules
// call these, so both sides round alike.
//
// Below version 4 the rate is fixed and counted per started kilobyte; from
// 4 it follows the reward and the median; from 8 it is counted per byte
// and the needed fee is rounded up to a multiple of fee_quantum.
#pragma once

#include <array>
#include <cstdint>

namespace quillstone
{
  namespace consensus
  {
    constexpr std::uint64_t fixed_fee_per_kb = 2000000000;
    constexpr std::uint64_t fee_quantum = 10000;
    constexpr std::uint8_t dynamic_fee_from = 4;
    constexpr std::uint8_t per_byte_fee_from = 8;
    // From this version the rate's median is at most the long-term one.
    constexpr std::uint8_t long_term_fee_median_from = 10;
    // From this version rates follow the scaled four-level formula.
    constexpr std::uint8_t scaled_fee_from = 15;
    // Blocks of the short-term window of the estimates.
    constexpr std::uint64_t fee_median_window = 100;
    // The estimates' reward when none can be computed: a high bound.
    constexpr std::uint64_t placeholder_fee_reward = 10000000000000;
    // The scaled formula's reference weight: floor of the long-term median.
    constexpr std::uint64_t scaled_fee_reference_weight = 300000;

    // The rate of `version` for a block reward `reward` and a median weight
    // (raised to the version's minimum block weight): per kilobyte below
    // version 8, per byte from 8; never 0 from version 15.
    std::uint64_t dynamic_base_fee(std::uint64_t reward, std::uint64_t median_weight, std::uint8_t version);

    // Below version 8: the per-kilobyte rate before it is rounded up to a
    // multiple of fee_quantum.
    std::uint64_t per_kb_rate_unrounded(std::uint64_t reward, std::uint64_t median_weight, std::uint8_t version);

    // Started kilobytes of `weight`.
    std::uint64_t kilobytes_of(std::uint64_t weight);
    // rate per started kilobyte; the largest value when it does not fit.
    std::uint64_t fee_per_kilobytes(std::uint64_t weight, std::uint64_t rate);
    // weight x rate rounded up to a multiple of `quantum` (0 counts as 1);
    // the largest value when it does not fit.
    std::uint64_t fee_per_bytes(std::uint64_t weight, std::uint64_t rate, std::uint64_t quantum);
    // The fee a transaction of `weight` needs at `rate` under `version`.
    std::uint64_t needed_fee(std::uint8_t version, std::uint64_t weight, std::uint64_t rate);
    // A fee is enough within 2% below the needed one.
    bool fee_is_enough(std::uint64_t fee, std::uint64_t needed);

    // The four per-byte rates of the scaled estimate, lowest first, from the
    // reward and the short- and long-term medians, each rounded up to two
    // significant digits. The numerators are 64-bit products as the network
    // computes them; the divisors m x m and m x 300000 are exact (in 64 bits
    // they wrap from a median of 2^32 on), and a divisor of 0 counts as 1.
    std::array<std::uint64_t, 4> scaled_fee_levels(std::uint64_t reward, std::uint64_t short_term_median,
                                                   std::uint64_t long_term_median);
  }
}
