// What the proof-of-work hash asks of the node's chain: the id of the block
// at a height, counting the blocks being prepared for addition (the RandomX
// seed). The chain manager implements it; the wallet never holds a chain.
#pragma once

#include <cstdint>

#include "crypto/hash.h"

namespace quillstone
{
  class pow_seed_source
  {
  public:
    virtual ~pow_seed_source() = default;
    virtual crypto::hash get_pending_block_id_by_height(std::uint64_t height) const = 0;
  };
}
