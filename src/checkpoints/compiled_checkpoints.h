// The checkpoints compiled into the program, per network, in the order they
// are added (rising height).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillstone_basic/network_type.h"

namespace quillstone
{
  struct compiled_checkpoint
  {
    std::uint64_t height;
    const char* hash;        // 64 hex digits
    const char* difficulty;  // "0x" and hex digits
  };

  // The table of the network (mainnet for any type other than testnet and
  // stagenet) and its length.
  const compiled_checkpoint* compiled_checkpoints(network_type nettype, std::size_t& count);
}
