// The coin's emission and the block size limits that depend on the hard-fork
// version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstone
{
  // Below this weight no block is penalised.
  std::size_t get_min_block_weight(uint8_t version);
  std::size_t get_max_tx_size();

  // The reward of a block of `current_block_weight` after `already_generated_coins`,
  // cut quadratically when the block is heavier than the median (raised to
  // the minimum block weight). False, with `reward` untouched, when the block
  // is more than twice the median.
  bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight, uint64_t already_generated_coins,
                        uint64_t& reward, uint8_t version);
}
