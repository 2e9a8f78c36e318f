// When an output's unlock time has passed: a value up to 499999999 is a
// block height, from 500000000 a time in seconds, judged with a leeway that
// depends on the chain's fork version.
#pragma once

#include <cstdint>

namespace quillstone
{
  namespace consensus
  {
    constexpr std::uint64_t max_block_number_unlock = 499999999;
    // Blocks an output waits before it counts as mature.
    constexpr std::uint64_t spendable_age = 10;

    // 60 s below fork version 2, 120 s from it.
    std::uint64_t unlock_time_leeway(std::uint8_t current_version);

    // Against a chain of `chain_height` blocks and the present time `now`.
    bool is_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t chain_height, std::uint64_t now,
                               std::uint64_t leeway);
  }
}
