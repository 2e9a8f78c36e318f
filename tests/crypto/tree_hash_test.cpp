/*
 * Checks Merkle roots, branches and leaf paths against results computed another way. Random leaves
 * go through root_of, and the root is compared with hand-nested calls of H for small trees and
 * with a Python script for 1 to 70 leaves. The branch tests look a leaf up by its value, follow
 * the branch back to the root, and then change single bits to see the check fail. Branch functions
 * answer with a bool and fill output arguments, so the bool is asserted before the outputs are
 * read.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/hash.h"
#include "crypto/tree_hash.h"
#include "test_support.h"

namespace
{
  using crypto::hash;

  // Random values make the leaves distinct for all practical purposes. The branch tests need that,
  // because a branch is found by leaf value and equal siblings would hide a swapped order.
  std::vector<hash> leaves(std::size_t n)
  {
    std::vector<hash> v(n);
    for (auto& h : v)
      randombytes_buf(h.data, sizeof(h.data));
    return v;
  }

  // The parent of two nodes is the hash of their 64 joined bytes, left one first, so H(a, b)
  // differs from H(b, a).
  hash H(const hash& a, const hash& b)
  {
    char buf[64];
    std::memcpy(buf, a.data, 32);
    std::memcpy(buf + 32, b.data, 32);
    return crypto::qs_fast_hash(buf, 64);
  }

  hash root_of(const std::vector<hash>& v)
  {
    // The cast treats the vector as consecutive 32-byte rows, which holds only while hash is
    // exactly its 32 data bytes without padding.
    hash root;
    tree_hash(reinterpret_cast<const char(*)[32]>(v.data()), v.size(), root.data);
    return root;
  }

  std::string hex(const hash& h) { return kavrel_test::to_hex(h.data, 32); }
}

TEST(tree_hash, roots_of_small_trees)
{
  struct shape
  {
    std::size_t count;
    hash (*root)(const std::vector<hash>&);
  };
  // With five leaves the first level has four places: h[0], h[1] and h[2] move up unhashed and
  // only h[3] and h[4] are paired, so those two lie one step deeper than the rest.
  const shape shapes[] = {
    {1, [](const std::vector<hash>& h) { return h[0]; }},
    {2, [](const std::vector<hash>& h) { return H(h[0], h[1]); }},
    {3, [](const std::vector<hash>& h) { return H(h[0], H(h[1], h[2])); }},
    {4, [](const std::vector<hash>& h) { return H(H(h[0], h[1]), H(h[2], h[3])); }},
    {5, [](const std::vector<hash>& h) { return H(H(h[0], h[1]), H(h[2], H(h[3], h[4]))); }},
    {6, [](const std::vector<hash>& h) { return H(H(h[0], h[1]), H(H(h[2], h[3]), H(h[4], h[5]))); }},
    {9, [](const std::vector<hash>& h) {
       return H(H(H(h[0], h[1]), H(h[2], h[3])), H(H(h[4], h[5]), H(h[6], H(h[7], h[8]))));
     }},
  };
  for (const auto& s : shapes)
  {
    const auto v = leaves(s.count);
    EXPECT_EQ(hex(root_of(v)), hex(s.root(v))) << s.count;
  }
}

TEST(tree_hash, first_level_is_the_largest_power_of_two_below_count)
{
  // The result is strictly below the count, so an exact power gives its half: 8 leaves give 4,
  // while 9 give 8.
  const std::pair<std::size_t, std::size_t> cases[] = {{3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8}, {16, 8}, {17, 16}};
  for (const auto& c : cases)
    EXPECT_EQ(tree_hash_first_level(c.first), c.second) << c.first;
}

TEST(tree_hash, roots_match_a_python_reference_for_counts_to_70)
{
  // The reference builds the first level (leading leaves carried, trailing
  // ones paired) and halves it, with pycryptodome's Keccak.
  std::ostringstream in;
  std::vector<std::string> ours;
  for (std::size_t n = 1; n <= 70; ++n)
  {
    // One tree makes one input line of 64 * n hex digits without separators. The script cuts it
    // every 64 digits and answers with one root per line, in the same order.
    const auto v = leaves(n);
    for (const auto& h : v)
      in << hex(h);
    in << "\n";
    ours.push_back(hex(root_of(v)));
  }
  // For n = 6 the script's c stops at 4 and k is 2: two leaves are carried and two pairs hashed,
  // which fills four places. For n = 70, c is 64 and k is 58, so 58 carried leaves and 6 pairs
  // fill 64.
  const auto r = kavrel_test::run_python(R"PY(
import sys
from Cryptodome.Hash import keccak
H = lambda a, b: keccak.new(data=a + b, digest_bits=256).digest()
for line in sys.stdin.read().split():
    h = [bytes.fromhex(line[i:i + 64]) for i in range(0, len(line), 64)]
    n = len(h)
    if n == 1: root = h[0]
    elif n == 2: root = H(h[0], h[1])
    else:
        c = 1
        while c * 2 < n: c *= 2
        k = 2 * c - n
        level = h[:k] + [H(h[i], h[i + 1]) for i in range(k, n, 2)]
        while len(level) > 1:
            level = [H(level[i], level[i + 1]) for i in range(0, len(level), 2)]
        root = level[0]
    print(root.hex())
)PY",
                                         in.str());
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    std::string expected;
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(ours[i], expected) << "count " << i + 1;
  }
}

TEST(tree_hash, every_branch_checks_and_any_change_breaks_it)
{
  for (std::size_t n = 1; n <= 33; ++n)
  {
    const auto v = leaves(n);
    const hash root = root_of(v);
    const auto* arr = reinterpret_cast<const char(*)[32]>(v.data());
    for (std::size_t leaf = 0; leaf < n; ++leaf)
    {
      char branch[TREE_HASH_MAX_DEPTH][32];
      std::size_t depth = 99;
      // The two start values differ, so the comparison below fails if neither call writes its
      // path.
      uint32_t path = 0xdead, leaf_path = 0xbeef;
      ASSERT_TRUE(tree_hash_make_branch(arr, n, v[leaf].data, branch, &depth, &path));
      ASSERT_TRUE(tree_hash_leaf_path(n, leaf, &leaf_path));
      EXPECT_EQ(path, leaf_path) << n << "/" << leaf;
      ASSERT_TRUE(tree_hash_check_branch(v[leaf].data, root.data, branch, depth, path)) << n << "/" << leaf;
      hash from_branch;
      ASSERT_TRUE(tree_hash_root_from_branch(v[leaf].data, branch, depth, path, from_branch.data));
      EXPECT_EQ(from_branch, root);

      for (std::size_t d = 0; d < depth; ++d)
      {
        for (int bit : {0, 77, 255})
        {
          // Bit 77 is bit 5 of byte 9. The same XOR after the check restores the branch, so each
          // check sees a single changed bit.
          branch[d][bit / 8] ^= static_cast<char>(1 << (bit % 8));
          EXPECT_FALSE(tree_hash_check_branch(v[leaf].data, root.data, branch, depth, path));
          branch[d][bit / 8] ^= static_cast<char>(1 << (bit % 8));
        }
        // Flipping path bit d swaps left and right at that step, which must lead to another root.
        EXPECT_FALSE(tree_hash_check_branch(v[leaf].data, root.data, branch, depth, path ^ (1u << d)));
      }
    }
  }
}

TEST(tree_hash, five_leaves_have_the_documented_paths)
{
  const auto v = leaves(5);
  const auto* arr = reinterpret_cast<const char(*)[32]>(v.data());
  char branch[TREE_HASH_MAX_DEPTH][32];
  std::size_t depth;
  uint32_t path;
  // Leaf 4 is the right-hand node at all three steps, beside h[3], h[2] and H(h[0], h[1]), so the
  // path is binary 111. Leaf 0 is on the left at both of its steps, giving 0.
  ASSERT_TRUE(tree_hash_make_branch(arr, 5, v[4].data, branch, &depth, &path));
  EXPECT_EQ(depth, 3u);
  EXPECT_EQ(path, 7u);
  ASSERT_TRUE(tree_hash_make_branch(arr, 5, v[0].data, branch, &depth, &path));
  EXPECT_EQ(depth, 2u);
  EXPECT_EQ(path, 0u);
}

TEST(tree_hash, duplicate_leaf_proves_the_first_occurrence)
{
  auto v = leaves(6);
  v[4] = v[1];
  const auto* arr = reinterpret_cast<const char(*)[32]>(v.data());
  char branch[TREE_HASH_MAX_DEPTH][32];
  std::size_t depth;
  uint32_t path, first;
  ASSERT_TRUE(tree_hash_make_branch(arr, 6, v[4].data, branch, &depth, &path));
  ASSERT_TRUE(tree_hash_leaf_path(6, 1, &first));
  EXPECT_EQ(path, first);
}

TEST(tree_hash, empty_lists_and_missing_leaves_are_refused)
{
  const auto v = leaves(4);
  const auto* arr = reinterpret_cast<const char(*)[32]>(v.data());
  char branch[TREE_HASH_MAX_DEPTH][32];
  std::size_t depth;
  uint32_t path;
  EXPECT_FALSE(tree_hash_leaf_path(0, 0, &path));
  EXPECT_FALSE(tree_hash_make_branch(arr, 0, v[0].data, branch, &depth, &path));
  const hash other = leaves(1)[0];
  EXPECT_FALSE(tree_hash_make_branch(arr, 4, other.data, branch, &depth, &path));
  hash root;
  // The filler shows that a count of zero really writes 32 zero bytes instead of leaving the
  // output alone.
  std::memset(root.data, 0x55, 32);
  tree_hash(arr, 0, root.data);
  EXPECT_EQ(hex(root), std::string(64, '0'));
}
