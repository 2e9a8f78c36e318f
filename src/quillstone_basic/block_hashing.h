// Block blobs and block ids. A block id is the hash of the block's hashing
// blob written as a byte string (its varint length, then the blob); the
// hashing blob is the header, the Merkle root of the miner transaction's id
// and the other transactions' ids, and the varint count of all of them.
// The id is cached on the block and the cache counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  extern std::atomic<std::uint64_t> block_hash_cache_hits;
  extern std::atomic<std::uint64_t> block_hash_cache_misses;

  // The blob receives the bytes written even when the write fails.
  bool block_to_blob(const block& b, blobdata& blob);
  blobdata block_to_blob(const block& b);
  bool block_header_to_blob(const block& b, blobdata& blob);

  // Throw std::runtime_error when the miner transaction's id cannot be
  // computed (a pruned miner transaction).
  blobdata get_block_hashing_blob(const block& b);
  crypto::hash get_tx_tree_hash(const block& b);
  // At least one hash.
  void get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h);
  crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes);

  // Uncached. The block's own blob, when the caller has it, saves writing
  // the block again for the one historical block whose id is recorded.
  bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob = nullptr);
  // Cached.
  bool get_block_hash(const block& b, crypto::hash& res);

  // The whole blob; with a hash out-parameter the id is computed from the
  // given blob and cached. The miner transaction is not expanded.
  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash* block_hash);
  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b);
  bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash& block_hash);
}
