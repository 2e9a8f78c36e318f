/*
 * Walks the block range one table entry at a time, adding the blocks that fall under each entry
 * times its average.
 */
#include "common/sync_weight.h"

#include <algorithm>

namespace
{
#include "common/sync_weight_table.inc"

  constexpr uint64_t range_blocks = 10000;
  constexpr uint64_t range_count = sizeof(mainnet_block_sync_weights) / sizeof(mainnet_block_sync_weights[0]);
  static_assert(range_count == 241, "one entry per 10000 blocks");
}

namespace tools
{
  uint64_t estimate_block_sync_weight(quillstone::network_type nettype, uint64_t start_block, uint64_t num_blocks)
  {
    if (static_cast<uint8_t>(nettype) != 0)
      return num_blocks;

    uint64_t weight = 0;
    uint64_t index = start_block / range_blocks;
    while (num_blocks > 0)
    {
      if (index >= range_count)
      {
        // Past the table: the last recorded average holds.
        weight += num_blocks * mainnet_block_sync_weights[range_count - 1];
        break;
      }
      // Stops at the entry's boundary: 10 blocks from 9995 give 5 blocks at entry 0, then
      // start_block is 10000 and the other 5 use entry 1.
      const uint64_t part = std::min(range_blocks - start_block % range_blocks, num_blocks);
      weight += part * mainnet_block_sync_weights[index];
      start_block += part;
      num_blocks -= part;
      ++index;
    }
    return weight;
  }
}
