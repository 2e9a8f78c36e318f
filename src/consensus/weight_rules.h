// Block-weight formulas without the chain: the effective median the next
// block's weight limit stands on, and the long-term weight a new block is
// stored with, given the medians of the chain below it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstone
{
  namespace consensus
  {
    // The long-term median is never taken below this.
    constexpr std::uint64_t long_term_weight_floor = 300000;

    // Blocks whose weights give the short-term median.
    constexpr std::size_t short_term_weight_window = 100;
    // From version 10 the effective median is at most this many times the
    // long-term one.
    constexpr std::uint64_t weight_growth_cap = 50;

    // The median a next block's weight limit (twice it) and reward stand
    // on: below version 10 the short-term median; from 10 the short-term
    // median raised to 300000 (from 15 to the effective long-term median)
    // and capped at 50 times the effective long-term median. Never below
    // `full_reward_zone`.
    std::uint64_t effective_median_weight(std::uint8_t version, std::uint64_t short_term_median,
                                          std::uint64_t long_term_effective, std::uint64_t full_reward_zone);

    // The long-term weight of a block of weight `weight` on a chain whose
    // long-term median is `long_term_median`: the weight itself below
    // version 10; from 10 at most 1.4 times the (floored) median, from 15 at
    // most 1.7 times it and at least 10/17 of it.
    std::uint64_t next_long_term_block_weight(std::uint64_t weight, std::uint64_t long_term_median,
                                              std::uint8_t version);

    // The largest weight one transaction may have at `version`: the
    // minimum block weight (halved from version 8) less 600 bytes kept for
    // the coinbase, so that a block of one such transaction is not
    // penalised.
    std::uint64_t get_transaction_weight_limit(std::uint8_t version);
  }
}
