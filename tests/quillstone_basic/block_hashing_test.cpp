/*
 * Checks block ids, the blob they are hashed from, and the parsing of block blobs. Blocks are
 * built from a genesis transaction, serialised, and their ids compared with fixed values and with
 * a Python script that works from the raw bytes. Further tests cover the id stored in the block
 * with its hit and miss counters, damaged blobs, and a pruned miner transaction. Blocks and
 * transactions keep computed hashes, so tests that edit a miner transaction in place call
 * invalidate_hashes before they ask for an id.
 */
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/varint_text.h"
#include "format_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

using namespace quillstone;

namespace
{
  std::string hex(const crypto::hash& h) { return kavrel_test::to_hex(h.data, 32); }

  // Just the miner transaction and the nonce vary. The list of transaction ids stays empty, so the
  // blob ends with a count byte of 0, which the bad blob test relies on.
  block genesis_block(const char* tx_hex, std::uint32_t nonce)
  {
    block b;
    b.major_version = 1;
    b.minor_version = 0;
    b.timestamp = 0;
    b.prev_id = crypto::hash{};
    b.nonce = nonce;
    b.miner_tx = format_fixtures::genesis_tx(tx_hex);
    return b;
  }

  crypto::hash random_hash()
  {
    const rct::key k = rct::skGen();
    crypto::hash h;
    std::memcpy(h.data, k.bytes, 32);
    return h;
  }

  // The block id from its blob with pycryptodome's Keccak and an
  // independent Merkle tree: the miner transaction (version 1) is hashed
  // whole, and the id is the hash of the length-prefixed hashing blob.
  std::string reference_block_id(const std::string& blob, std::size_t miner_tx_size)
  {
    std::ostringstream in;
    in << kavrel_test::to_hex(blob) << " " << miner_tx_size;
    // The header is three varints plus 36 bytes: the 32-byte previous id and the 4-byte nonce. The
    // script does not parse the miner transaction, so it needs its size to find the ids behind it.
    // In tree(), p is the largest power of two below n. The first 2p - n leaves are kept and the
    // rest hashed in pairs, leaving p nodes: 5 leaves keep 3 and join the last 2, which gives 4.
    const auto r = kavrel_test::run_python(
      "import sys\nfrom Cryptodome.Hash import keccak\n"
      "def k(b): return keccak.new(data=b, digest_bits=256).digest()\n"
      "def varint(b, i):\n"
      "    v = s = 0\n"
      "    while True:\n"
      "        v |= (b[i] & 0x7f) << s; s += 7; i += 1\n"
      "        if b[i - 1] < 0x80: return v, i\n"
      "def enc(v):\n"
      "    o = b''\n"
      "    while v >= 0x80: o += bytes([(v & 0x7f) | 0x80]); v >>= 7\n"
      "    return o + bytes([v])\n"
      "def tree(h):\n"
      "    n = len(h)\n"
      "    if n == 1: return h[0]\n"
      "    p = 1\n"
      "    while p * 2 < n: p *= 2\n"
      "    h = h[:2 * p - n] + [k(h[i] + h[i + 1]) for i in range(2 * p - n, n, 2)]\n"
      "    while len(h) > 1: h = [k(h[i] + h[i + 1]) for i in range(0, len(h), 2)]\n"
      "    return h[0]\n"
      "hx, ms = sys.stdin.read().split()\n"
      "b = bytes.fromhex(hx); ms = int(ms)\n"
      "i = 0\n"
      "for _ in range(3): _, i = varint(b, i)\n"
      "hl = i + 36\n"
      "miner = b[hl:hl + ms]\n"
      "n, j = varint(b, hl + ms)\n"
      "ids = [k(miner)] + [b[j + 32 * t:j + 32 * t + 32] for t in range(n)]\n"
      "hb = b[:hl] + tree(ids) + enc(n + 1)\n"
      "print(k(enc(len(hb)) + hb).hex())\n",
      in.str());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(r.exit_code, 0);
    // 64 hex digits are one hash; the newline after them is dropped.
    return r.out.substr(0, 64);
  }
}

TEST(block_hashing, genesis_blocks_hash_to_the_height_zero_checkpoints)
{
  struct case_t
  {
    const char* network;
    const char* tx;
    std::uint32_t nonce;
    const char* id;
  };
  const case_t cases[] = {
    {"testnet", format_fixtures::genesis_tx_a, 10001, "48ca7cd3c8de5b6a4d53d2861fbdaedca141553559f9be9520068053cda8430b"},
    {"stagenet", format_fixtures::genesis_tx_b, 10002, "76ee3cc98646292206cd3e86f74d88b4dcc1d937088645e9b0cbca84b7ce74eb"},
  };
  for (const auto& c : cases)
  {
    const block b = genesis_block(c.tx, c.nonce);
    crypto::hash id;
    ASSERT_TRUE(get_block_hash(b, id)) << c.network;
    EXPECT_EQ(hex(id), c.id) << c.network;

    const blobdata blob = block_to_blob(b);
    // 80 is the size in bytes of the miner transaction in the blob.
    EXPECT_EQ(reference_block_id(blob, 80), c.id) << c.network;
    block parsed;
    crypto::hash parsed_id;
    // This overload also hands back the id, and the parsed block must have it stored too.
    ASSERT_TRUE(parse_and_validate_block_from_blob(blob, parsed, parsed_id));
    EXPECT_EQ(hex(parsed_id), c.id);
    EXPECT_TRUE(parsed.hash_valid);
    EXPECT_EQ(block_to_blob(parsed), blob);
  }
}

TEST(block_hashing, ids_match_keccak_for_any_number_of_transactions)
{
  // With the miner transaction the tree has n + 1 leaves: 1, 2, 3, 4, 5, 6, 9 and 10. That covers
  // a single leaf, exact powers of two and counts just above them.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 8, 9})
  {
    block b = genesis_block(format_fixtures::genesis_tx_a, 7);
    b.major_version = 16;
    b.timestamp = 1700000000;
    b.prev_id = random_hash();
    for (std::size_t i = 0; i < n; ++i)
      b.tx_hashes.push_back(random_hash());
    const blobdata blob = block_to_blob(b);
    crypto::hash id;
    ASSERT_TRUE(calculate_block_hash(b, id));
    EXPECT_EQ(hex(id), reference_block_id(blob, 80)) << n;
    // The id comes from the hashing blob, which holds the tree root, and not from the full block
    // blob.
    EXPECT_NE(id, crypto::qs_fast_hash(blob.data(), blob.size()));

    const blobdata hashing_blob = get_block_hashing_blob(b);
    // The blob ends with the count including the miner transaction. It is at most 10 here, so its
    // varint is a single byte.
    EXPECT_EQ(hashing_blob.back(), static_cast<char>(n + 1));
    if (n == 0)
    {
      // With one leaf nothing is joined, so the root is the miner transaction's own hash.
      const crypto::hash miner_id = get_transaction_hash(b.miner_tx);
      EXPECT_EQ(get_tx_tree_hash(b), miner_id);
    }
  }
}

TEST(block_hashing, block_ids_are_cached_and_counted)
{
  const block b = genesis_block(format_fixtures::genesis_tx_b, 10002);
  // The counters run on across tests, so the checks compare differences and not absolute values.
  const auto hits = block_hash_cache_hits.load(), misses = block_hash_cache_misses.load();
  crypto::hash first, second;
  ASSERT_TRUE(get_block_hash(b, first));
  ASSERT_TRUE(get_block_hash(b, second));
  EXPECT_EQ(block_hash_cache_misses.load(), misses + 1);
  EXPECT_EQ(block_hash_cache_hits.load(), hits + 1);
  EXPECT_EQ(first, second);
  // A copy takes the stored id and its valid flag along.
  const block copy = b;
  EXPECT_TRUE(copy.hash_valid);
  EXPECT_EQ(copy.hash, first);
}

TEST(block_hashing, miner_transaction_with_two_inputs_still_hashes_normally)
{
  block b = genesis_block(format_fixtures::genesis_tx_a, 10001);
  crypto::hash regular;
  ASSERT_TRUE(calculate_block_hash(b, regular));
  b.miner_tx.vin.push_back(txin_gen{1});
  b.miner_tx.signatures.emplace_back();
  // The fields were changed directly, after an id had already been computed from this transaction.
  // A hash kept from then would no longer match its contents.
  b.miner_tx.invalidate_hashes();
  crypto::hash id;
  ASSERT_TRUE(calculate_block_hash(b, id));
  // The second input makes the transaction longer, so its size is measured here and not given as a
  // constant.
  EXPECT_EQ(hex(id), reference_block_id(block_to_blob(b), tx_to_blob(b.miner_tx).size()));
}

TEST(block_hashing, refuses_bad_block_blobs)
{
  const blobdata blob = block_to_blob(genesis_block(format_fixtures::genesis_tx_a, 10001));
  block b;
  {
    kavrel_test::log_capture logs("qs:ERROR");
    // A single byte left over after a complete block is enough to refuse it.
    EXPECT_FALSE(parse_and_validate_block_from_blob(blob + std::string(1, '\0'), b));
    EXPECT_EQ(logs.count("qs", "Failed to parse block from blob"), 1u);
  }
  // Each shorter prefix, from the empty blob to one byte less than the whole, must be refused as
  // well.
  for (std::size_t cut = 0; cut < blob.size(); ++cut)
    EXPECT_FALSE(parse_and_validate_block_from_blob(blobdata_ref(blob.data(), cut), b)) << cut;

  // A count of transaction ids above the limit.
  blobdata forged = blob.substr(0, blob.size() - 1) + tools::varint_to_string(max_block_tx_hashes + 1);
  // 64 bytes are two ids. The same tail behind a count of 2 is accepted below, so the refusal is
  // due to the count.
  forged += std::string(64, '\x01');
  EXPECT_FALSE(parse_and_validate_block_from_blob(forged, b));
  blobdata at_limit = blob.substr(0, blob.size() - 1) + tools::varint_to_string(2) + std::string(64, '\x01');
  EXPECT_TRUE(parse_and_validate_block_from_blob(at_limit, b));
  EXPECT_EQ(b.tx_hashes.size(), 2u);
}

TEST(block_hashing, pruned_miner_transaction_makes_the_id_fail_without_throwing)
{
  // The two functions that return bool report the failure as false, and the block is not marked as
  // having a valid id. get_block_hashing_blob has no such result and throws.
  block b = genesis_block(format_fixtures::genesis_tx_a, 10001);
  b.miner_tx.pruned = true;
  b.miner_tx.invalidate_hashes();
  crypto::hash id;
  EXPECT_FALSE(calculate_block_hash(b, id));
  EXPECT_FALSE(get_block_hash(b, id));
  EXPECT_FALSE(b.hash_valid);
  EXPECT_THROW(get_block_hashing_blob(b), std::runtime_error);
}
