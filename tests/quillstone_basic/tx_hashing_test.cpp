/*
 * Checks transaction ids, their caching and the blob round trip, partly against hashes computed
 * outside the library. Fixture transactions are serialised with tx_to_blob and parsed back, and
 * the prefix_size and unprunable_size the parse records let a Python process cut the same blob
 * into parts and hash them independently. Other tests set the full, pruned and partial paths
 * against each other. The hash and size caches live in the transaction object, so a changed field
 * calls for invalidate_hashes before a new id is asked for.
 */
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"

using namespace quillstone;

namespace
{
  std::string hex(const crypto::hash& h) { return kavrel_test::to_hex(h.data, 32); }

  // Transaction ids recomputed from the blob with pycryptodome's Keccak: the
  // hash of the blob for version 1; for version 2 the hash of the hashes of
  // the prefix, the RingCT base and the prunable part (zeros for type 0).
  std::string reference_id(const std::string& blob, std::size_t prefix_size, std::size_t unprunable_size)
  {
    std::ostringstream in;
    in << kavrel_test::to_hex(blob) << " " << prefix_size << " " << unprunable_size;
    // One byte is enough to read the version, since 1 and 2 are one-byte varints. The byte at
    // offset prefix_size is the RingCT type, the first byte after the prefix.
    const auto r = kavrel_test::run_python(
      "import sys\nfrom Cryptodome.Hash import keccak\n"
      "def k(b): return keccak.new(data=b, digest_bits=256).digest()\n"
      "h, p, u = sys.stdin.read().split()\n"
      "b = bytes.fromhex(h); p = int(p); u = int(u)\n"
      "if b[0] == 1:\n"
      "    print(k(b).hex())\n"
      "else:\n"
      "    tail = bytes(32) if b[p] == 0 else k(b[u:])\n"
      "    print(k(k(b[:p]) + k(b[p:u]) + tail).hex())\n",
      in.str());
    // ASSERT_EQ cannot be used here: it returns without a value, and this function returns a
    // string.
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
  }

  using kavrel_test::what_of;
}

TEST(tx_hashing, ids_match_keccak_recomputed_from_the_blob)
{
  std::vector<transaction> txs;
  txs.push_back(format_fixtures::genesis_tx(format_fixtures::genesis_tx_b));
  txs.push_back(format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 2, 2, 16));
  txs.push_back(format_fixtures::make_rct_tx(rct::rct_type_clsag, 1, 3, 11));
  transaction miner_v2;
  miner_v2.version = 2;
  miner_v2.vin.push_back(txin_gen{1234});
  tx_out out;
  out.amount = 5;
  out.target = txout_to_tagged_key{format_fixtures::random_pub(), crypto::view_tag{1}};
  miner_v2.vout.push_back(out);
  txs.push_back(miner_v2);

  for (const auto& tx : txs)
  {
    const blobdata blob = tx_to_blob(tx);
    transaction parsed;
    crypto::hash id, prefix_hash;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, parsed, id, prefix_hash));
    EXPECT_EQ(hex(id), reference_id(blob, parsed.prefix_size, parsed.unprunable_size));
    EXPECT_EQ(hex(get_transaction_hash(tx)), hex(id));
    EXPECT_EQ(prefix_hash, crypto::qs_fast_hash(blob.data(), parsed.prefix_size));
  }
}

// A version 2 id needs only the hash of the prunable part, not the part itself. That hash is taken
// once from the object and once from the blob, then joined to a base-only parse, which must give
// the full id.
TEST(tx_hashing, pruned_id_from_the_prunable_hash_equals_the_full_id)
{
  const transaction tx = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 2, 2, 16);
  crypto::hash full;
  ASSERT_TRUE(calculate_transaction_hash(tx, full));
  const crypto::hash prunable = get_transaction_prunable_hash(tx);
  const blobdata blob = tx_to_blob(tx);
  const blobdata_ref ref(blob);
  crypto::hash from_tail;
  ASSERT_TRUE(calculate_transaction_prunable_hash(tx, &ref, from_tail));
  EXPECT_EQ(from_tail, prunable);

  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(blob, base));
  EXPECT_EQ(hex(get_pruned_transaction_hash(base, prunable)), hex(full));
  EXPECT_TRUE(base.hash_valid);

  crypto::hash h;
  {
    kavrel_test::log_capture logs("qs:ERROR");
    // Fails although base already holds a valid cached hash, so this function does not answer from
    // the cache.
    EXPECT_FALSE(calculate_transaction_hash(base, h));
    EXPECT_EQ(logs.count("qs", "Cannot calculate the hash of a pruned transaction"), 1u);
  }
  // With the cached hash dropped, get_transaction_hash has to compute, and its failure comes out
  // as an exception instead of false.
  transaction unhashed = base;
  unhashed.invalidate_hashes();
  EXPECT_EQ(what_of<std::runtime_error>([&] { get_transaction_hash(unhashed); }),
            "Failed to calculate transaction hash");

  const transaction v1 = format_fixtures::genesis_tx(format_fixtures::genesis_tx_a);
  EXPECT_EQ(what_of<std::runtime_error>([&] { get_pruned_transaction_hash(v1, prunable); }),
            "Hash for pruned v1 tx cannot be calculated");
  EXPECT_FALSE(calculate_transaction_prunable_hash(v1, nullptr, h));
}

// One zero byte after a valid transaction makes the full parse fail. The base and prefix parses
// stop at the end of their own part, so their success says nothing about the bytes that follow.
TEST(tx_hashing, partial_parsers_ignore_trailing_bytes_that_the_full_parse_refuses)
{
  const transaction tx = format_fixtures::make_rct_tx(rct::rct_type_clsag, 1, 2, 4);
  const blobdata blob = tx_to_blob(tx) + std::string(1, '\0');
  transaction full, base;
  transaction_prefix prefix;
  EXPECT_FALSE(parse_and_validate_tx_from_blob(blob, full));
  EXPECT_TRUE(parse_and_validate_tx_base_from_blob(blob, base));
  EXPECT_TRUE(parse_and_validate_tx_prefix_from_blob(blob, prefix));
  EXPECT_EQ(prefix.vout.size(), 2u);
}

TEST(tx_hashing, parsed_transactions_cache_their_size_and_count_hits)
{
  const blobdata blob = tx_to_blob(format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 16));
  transaction tx;
  ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
  EXPECT_TRUE(tx.blob_size_valid);
  EXPECT_EQ(tx.blob_size, blob.size());
  EXPECT_FALSE(tx.hash_valid);

  const auto hits = tx_hash_cache_hits.load(), misses = tx_hash_cache_misses.load();
  crypto::hash first, second;
  std::size_t size = 0;
  // A miss even though the size is cached, because the parse left hash_valid false. This call
  // stores the hash, which makes the next one a hit.
  ASSERT_TRUE(get_transaction_hash(tx, first, size));
  EXPECT_EQ(size, blob.size());
  EXPECT_EQ(tx_hash_cache_misses.load(), misses + 1);
  ASSERT_TRUE(get_transaction_hash(tx, second));
  EXPECT_EQ(tx_hash_cache_hits.load(), hits + 1);
  EXPECT_EQ(first, second);

  // Copies keep valid caches; changing the object and dropping them gives a new id.
  transaction copy = tx;
  EXPECT_TRUE(copy.hash_valid);
  // Assigning a field does not drop the caches by itself; without the next call the old id would
  // come back.
  copy.unlock_time = 1;
  copy.invalidate_hashes();
  EXPECT_NE(get_transaction_hash(copy), first);
}

TEST(tx_hashing, version_test_reads_only_the_leading_varint)
{
  struct case_t
  {
    const char* hex;
    int result;  // 1 true, 0 false, -1 throws
  };
  // Version 0 counts as v1. In 8001 the first byte gives 0 and asks for another, which adds 1 <<
  // 7, so the version is 128 and the answer false. 80 ends too early and 8000 is an overlong zero;
  // both throw.
  const case_t cases[] = {{"", -1}, {"02", 0}, {"01", 1}, {"00", 1}, {"0200", 0}, {"80", -1}, {"8000", -1}, {"8001", 0}};
  for (const auto& c : cases)
  {
    const blobdata blob = format_fixtures::blob_of_hex(c.hex);
    if (c.result < 0)
    {
      EXPECT_EQ(what_of<std::runtime_error>([&] { is_v1_tx(blob); }),
                "Internal error getting transaction version") << c.hex;
      continue;
    }
    EXPECT_EQ(is_v1_tx(blob), c.result == 1) << c.hex;
  }
}

TEST(tx_hashing, prefix_hash_of_an_unknown_version_covers_its_varint_alone)
{
  transaction_prefix p;
  p.version = 3;
  // This input would change the result if anything past the version were hashed.
  p.vin.push_back(txin_gen{1});
  const char v = 3;
  EXPECT_EQ(get_transaction_prefix_hash(p), crypto::qs_fast_hash(&v, 1));
}

TEST(tx_hashing, large_blobs_are_written_into_one_buffer_of_their_size)
{
  const transaction built = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 100, 2, 16);
  const blobdata blob = tx_to_blob(built);
  EXPECT_EQ(blob.capacity(), blob.size());

  // A parsed transaction sizes the buffer from its cached size.
  transaction parsed;
  ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, parsed));
  const blobdata again = tx_to_blob(parsed);
  EXPECT_EQ(again, blob);
  EXPECT_EQ(again.capacity(), again.size());

  // A cached size that no longer fits the object only costs the growth.
  parsed.unlock_time = 1000000;
  // As a varint 1000000 lies between 2^14 and 2^21 and takes three bytes in place of one, hence
  // the two extra.
  blobdata changed;
  ASSERT_TRUE(tx_to_blob(parsed, changed));
  EXPECT_EQ(changed.size(), blob.size() + 2);
  parsed.invalidate_hashes();
  EXPECT_EQ(tx_to_blob(parsed), changed);
}
