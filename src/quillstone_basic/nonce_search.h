// The single-threaded nonce search that needs no miner object: it finishes
// the genesis block and serves any caller that wants one block solved. The
// mining threads' class (src/miner) offers the same search as a static
// member that calls this one.
#pragma once

#include <cstdint>
#include <functional>

#include "crypto/hash.h"
#include "quillstone_basic/difficulty.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // (block, height, seed hash or null, thread-count hint, hash out); the
  // answer is not looked at, only the hash.
  using get_pow_hash_t =
    std::function<bool(const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash&)>;

  // Tries nonces from the block's own upward until the proof-of-work hash
  // meets the difficulty; the block keeps the nonce that did. The nonce
  // 2^32 - 1 ends the search untried: then false, with that nonce left.
  // The block's cached id is marked stale either way. An empty function
  // throws std::bad_function_call. Runs on the calling thread only.
  bool find_nonce_for_given_block(const get_pow_hash_t& gethash, block& bl, const difficulty_type& diffic,
                                  std::uint64_t height, const crypto::hash* seed_hash = nullptr);
}
