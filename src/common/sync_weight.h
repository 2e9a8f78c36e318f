// How many bytes a range of blocks takes to synchronise, for progress
// estimates: the main network's recorded average block size per range of
// 10000 blocks; one unit per block on the other networks.
#pragma once

#include <cstdint>

namespace quillstone
{
  // One byte: mainnet 0, testnet 1, stagenet 2, fakechain 3. Declared here
  // without its enumerators so this layer needs no format header; the
  // definition must keep this underlying type.
  enum network_type : uint8_t;
}

namespace tools
{
  uint64_t estimate_block_sync_weight(quillstone::network_type nettype, uint64_t start_block, uint64_t num_blocks);
}
