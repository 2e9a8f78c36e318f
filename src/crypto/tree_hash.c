// Merkle tree over transaction hashes. The tree is a perfect binary tree over
// the "first level": the leading leaves copied and the trailing ones hashed
// in pairs. It is folded here left to right with a small stack of partial
// subtrees instead of a working array, so nothing is allocated and every
// inner node is hashed exactly once.
#include <string.h>

#include "crypto/tree_hash.h"

static void hash_pair(char* out, const char* left, const char* right)
{
  char buf[2 * HASH_SIZE];
  memcpy(buf, left, HASH_SIZE);
  memcpy(buf + HASH_SIZE, right, HASH_SIZE);
  qs_fast_hash(buf, sizeof(buf), out);
}

size_t tree_hash_first_level(size_t count)
{
  size_t pow = 2;
  while (pow < count)
    pow <<= 1;
  return pow >> 1;
}

// A perfect subtree waiting for its right-hand neighbour of the same height.
typedef struct
{
  char hash[HASH_SIZE];
  unsigned height;
  bool tracked;
} tree_node;

typedef struct
{
  tree_node stack[65];
  size_t size;
  char (*branch)[HASH_SIZE];
  size_t depth;
  uint32_t path;
  bool overflow;
} tree_fold;

static void record_sibling(tree_fold* f, const char* sibling, bool tracked_is_right)
{
  if (!f->branch)
    return;
  if (f->depth >= TREE_HASH_MAX_DEPTH)
  {
    f->overflow = true;
    return;
  }
  memcpy(f->branch[f->depth++], sibling, HASH_SIZE);
  f->path = (f->path << 1) | (tracked_is_right ? 1u : 0u);
}

static void fold_push(tree_fold* f, const char* hash, bool tracked)
{
  tree_node* n = &f->stack[f->size++];
  memcpy(n->hash, hash, HASH_SIZE);
  n->height = 0;
  n->tracked = tracked;
  while (f->size >= 2 && f->stack[f->size - 1].height == f->stack[f->size - 2].height)
  {
    tree_node* left = &f->stack[f->size - 2];
    const tree_node* right = &f->stack[f->size - 1];
    if (left->tracked)
      record_sibling(f, right->hash, false);
    else if (right->tracked)
      record_sibling(f, left->hash, true);
    hash_pair(left->hash, left->hash, right->hash);
    left->height += 1;
    left->tracked = left->tracked || right->tracked;
    f->size -= 1;
  }
}

// Folds the tree of count >= 3 leaves; the root ends in f->stack[0].
static void fold_tree(tree_fold* f, const char (*hashes)[HASH_SIZE], size_t count, size_t tracked)
{
  const size_t first = tree_hash_first_level(count);
  const size_t carried = 2 * first - count;
  for (size_t i = 0; i < carried; ++i)
    fold_push(f, hashes[i], i == tracked);
  for (size_t i = carried; i < count; i += 2)
  {
    char pair[HASH_SIZE];
    if (i == tracked)
      record_sibling(f, hashes[i + 1], false);
    else if (i + 1 == tracked)
      record_sibling(f, hashes[i], true);
    hash_pair(pair, hashes[i], hashes[i + 1]);
    fold_push(f, pair, i == tracked || i + 1 == tracked);
  }
}

void tree_hash(const char (*hashes)[HASH_SIZE], size_t count, char* root_hash)
{
  if (count == 0)
  {
    memset(root_hash, 0, HASH_SIZE);
    return;
  }
  if (count == 1)
  {
    memmove(root_hash, hashes[0], HASH_SIZE);
    return;
  }
  if (count == 2)
  {
    hash_pair(root_hash, hashes[0], hashes[1]);
    return;
  }
  tree_fold f;
  f.size = 0;
  f.branch = NULL;
  f.depth = 0;
  f.path = 0;
  f.overflow = false;
  fold_tree(&f, hashes, count, (size_t)-1);
  memcpy(root_hash, f.stack[0].hash, HASH_SIZE);
}

bool tree_hash_leaf_path(size_t count, size_t index, uint32_t* path)
{
  if (count == 0)
    return false;
  if (count == 1)
  {
    *path = 0;
    return true;
  }
  if (count == 2)
  {
    *path = index != 0 ? 1 : 0;
    return true;
  }

  uint32_t p = 0;
  size_t c = tree_hash_first_level(count);
  const size_t carried = 2 * c - count;
  for (size_t i = carried, j = carried; j < c; i += 2, ++j)
  {
    if (index == i || index == i + 1)
    {
      p = (p << 1) | (index == i + 1 ? 1u : 0u);
      index = j;
      break;
    }
  }
  while (c > 2)
  {
    c >>= 1;
    for (size_t j = 0; j < c; ++j)
    {
      const size_t i = 2 * j;
      if (index == i || index == i + 1)
      {
        p = (p << 1) | (index == i + 1 ? 1u : 0u);
        index = j;
        break;
      }
    }
  }
  if (index == 0 || index == 1)
    p = (p << 1) | (index == 1 ? 1u : 0u);
  *path = p;
  return true;
}

bool tree_hash_make_branch(const char (*hashes)[HASH_SIZE], size_t count, const char* leaf,
                           char (*branch)[HASH_SIZE], size_t* depth, uint32_t* path)
{
  if (count == 0)
    return false;
  size_t index = 0;
  while (index < count && memcmp(hashes[index], leaf, HASH_SIZE) != 0)
    ++index;
  if (index == count)
    return false;

  if (count == 1)
  {
    *depth = 0;
    *path = 0;
    return true;
  }
  if (count == 2)
  {
    memcpy(branch[0], hashes[index == 0 ? 1 : 0], HASH_SIZE);
    *depth = 1;
    *path = (uint32_t)index;
    return true;
  }

  tree_fold f;
  f.size = 0;
  f.branch = branch;
  f.depth = 0;
  f.path = 0;
  f.overflow = false;
  fold_tree(&f, hashes, count, index);
  if (f.overflow)
    return false;
  *depth = f.depth;
  *path = f.path;
  return true;
}

bool tree_hash_root_from_branch(const char* leaf, const char (*branch)[HASH_SIZE], size_t depth,
                                uint32_t path, char* root)
{
  if (depth > TREE_HASH_MAX_DEPTH)
    return false;
  char partial[HASH_SIZE];
  memcpy(partial, leaf, HASH_SIZE);
  for (size_t d = 0; d < depth; ++d)
  {
    if ((path >> (depth - d - 1)) & 1)
      hash_pair(partial, branch[d], partial);
    else
      hash_pair(partial, partial, branch[d]);
  }
  memcpy(root, partial, HASH_SIZE);
  return true;
}

bool tree_hash_check_branch(const char* leaf, const char* root, const char (*branch)[HASH_SIZE],
                            size_t depth, uint32_t path)
{
  char computed[HASH_SIZE];
  if (!tree_hash_root_from_branch(leaf, branch, depth, path, computed))
    return false;
  return memcmp(computed, root, HASH_SIZE) == 0;
}
