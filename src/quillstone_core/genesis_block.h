// The first block of a network, rebuilt from its compiled-in coinbase
// transaction and nonce whenever its id is needed.
#pragma once

#include <cstdint>
#include <string>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // Replaces the block by the genesis block of that transaction (hex text)
  // and nonce: version 1.0, timestamp 0, no previous id. False, after the
  // record "failed to parse coinbase tx from hard coded blob" (category
  // "serialization"), when the text is no hex transaction; the block must
  // not be used then.
  bool generate_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce);
  // The same block without the search's proof-of-work hash, which at
  // difficulty 1 keeps the given nonce whatever it computes: for a caller
  // that needs only the block's id or its coinbase (a wallet), at a
  // fraction of the cost.
  bool assemble_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce);
}
