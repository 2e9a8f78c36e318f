// How many blocks one synchronisation request asks for. Early blocks are
// small, so below a network's "quick height" a node asks for more at once;
// the operator may fix the count instead; and the count never exceeds one
// proof-of-work seed epoch, which a test network may shorten through the
// environment variable SEEDHASH_EPOCH_BLOCKS.
#pragma once

#include <cstdint>

#include "quillstone_basic/network_type.h"

namespace quillstone
{
  // Blocks per request below and from the quick height when the setting is
  // adaptive, and the batch limit when the environment names none.
  constexpr std::uint64_t block_sync_size_early = 100;
  constexpr std::uint64_t block_sync_size_late = 20;
  constexpr std::uint64_t block_sync_batch_default = 2048;

  // The height from which blocks are asked for 20 at a time: testnet
  // 801219, mainnet 1220516, any other network 0.
  std::uint64_t block_sync_quick_height(network_type nettype);

  // The batch limit for the text of SEEDHASH_EPOCH_BLOCKS (null: unset):
  // the smallest power of two not below its value. Unset, not a whole
  // decimal number, or below 1: 2048. Values past 2^62 count as 2^62.
  std::uint64_t block_sync_batch_limit(const char* text);

  // The count before the limit: `setting` when not 0, else 100 below
  // `quick_height` and 20 from it.
  std::uint64_t block_sync_size_for(std::uint64_t setting, std::uint64_t height, std::uint64_t quick_height);
}
