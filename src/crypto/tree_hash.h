// The Merkle root of a block's transaction hashes, and inclusion proofs for
// one leaf. When the number of leaves is not a power of two, the leading
// leaves are carried up one level unpaired and only the trailing ones paired;
// block ids depend on exactly this shape.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "crypto/keccak.h"

#ifdef __cplusplus
extern "C" {
#endif

// Branches hold at most this many entries (the path is a 32-bit word).
#define TREE_HASH_MAX_DEPTH 32

// The largest power of two below count (count at least 3).
size_t tree_hash_first_level(size_t count);

// Writes the root of count hashes; a count of 0 gives 32 zero bytes.
void tree_hash(const char (*hashes)[HASH_SIZE], size_t count, char* root_hash);

// One bit per level at which the leaf is paired, the level nearest the
// leaves in the most significant of them; 1 when the leaf's node is the
// right-hand one of its pair.
bool tree_hash_leaf_path(size_t count, size_t index, uint32_t* path);

// The siblings of the first leaf equal to `leaf`, nearest the leaves first;
// branch must have room for TREE_HASH_MAX_DEPTH hashes.
bool tree_hash_make_branch(const char (*hashes)[HASH_SIZE], size_t count, const char* leaf,
                           char (*branch)[HASH_SIZE], size_t* depth, uint32_t* path);

bool tree_hash_root_from_branch(const char* leaf, const char (*branch)[HASH_SIZE], size_t depth,
                                uint32_t path, char* root);

bool tree_hash_check_branch(const char* leaf, const char* root, const char (*branch)[HASH_SIZE],
                            size_t depth, uint32_t path);

#ifdef __cplusplus
}
#endif
