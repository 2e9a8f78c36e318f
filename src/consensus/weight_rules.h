// Block-weight formulas without the chain: the long-term weight a new block
// is stored with, given the long-term median of the chain below it.
#pragma once

#include <cstdint>

namespace quillstone
{
  namespace consensus
  {
    // The long-term median is never taken below this.
    constexpr std::uint64_t long_term_weight_floor = 300000;

    // The long-term weight of a block of weight `weight` on a chain whose
    // long-term median is `long_term_median`: the weight itself below
    // version 10; from 10 at most 1.4 times the (floored) median, from 15 at
    // most 1.7 times it and at least 10/17 of it.
    std::uint64_t next_long_term_block_weight(std::uint64_t weight, std::uint64_t long_term_median,
                                              std::uint8_t version);
  }
}
