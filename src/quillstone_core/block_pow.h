// The proof-of-work hash of a block: a fixed value at one historical height,
// the memory-hard slow hash for block versions below 12 (its variant chosen
// by the version), and the RandomX hash under a seed block's id from version
// 12 on.
#pragma once

#include <cstdint>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class pow_seed_source;

  // The first block version hashed with RandomX.
  constexpr int randomx_block_version = 12;
  // The one height whose proof-of-work hash is recorded rather than computed.
  constexpr std::uint64_t fixed_pow_hash_height = 202612;

  // RandomX without a chain uses the all-zero seed; with a chain, the given
  // seed hash, or else the chain's block id at the seed height. Throws
  // std::logic_error for slow-hash variant 1 (block version 7) over fewer
  // than 43 bytes. Returns true.
  bool get_block_longhash(const pow_seed_source* pbc, const blobdata& bd, crypto::hash& res, std::uint64_t height,
                          int major_version, const crypto::hash* seed_hash);
  // Over the block's hashing blob, with the block's major version.
  bool get_block_longhash(const pow_seed_source* pbc, const block& b, crypto::hash& res, std::uint64_t height,
                          const crypto::hash* seed_hash);
  crypto::hash get_block_longhash(const pow_seed_source* pbc, const block& b, std::uint64_t height,
                                  const crypto::hash* seed_hash);

  // RandomX under the given seed, whatever the block's version or height.
  void get_altblock_longhash(const block& b, crypto::hash& res, const crypto::hash& seed_hash);
}
