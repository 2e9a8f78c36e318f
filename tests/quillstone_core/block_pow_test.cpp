#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/block_pow.h"
#include "quillstone_core/pow_seed_source.h"
#include "test_support.h"

// The proof-of-work hash picks the slow-hash variant or the RandomX seed by
// version, height and chain.

using kavrel_test::to_hex;

// librandomx drops the small record of a cache whose large-page allocation
// failed (72 bytes, once per cache slot: the glue tries large pages first).
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  using kavrel_test::hex_of;

  crypto::hash slow_hash(const std::string& blob, int variant, std::uint64_t height)
  {
    crypto::hash h;
    qs_slow_hash(blob.data(), blob.size(), h.data, variant, 0, height);
    return h;
  }

  crypto::hash randomx(const crypto::hash& seed, const std::string& blob)
  {
    crypto::hash h;
    rx_slow_hash(seed.data, blob.data(), blob.size(), h.data);
    return h;
  }

  // A chain that answers one id and counts the questions.
  struct recording_chain : quillstone::pow_seed_source
  {
    crypto::hash id{};
    mutable std::vector<std::uint64_t> asked;
    crypto::hash get_pending_block_id_by_height(std::uint64_t height) const override
    {
      asked.push_back(height);
      return id;
    }
  };

  std::string blob_of(std::size_t size, char fill) { return std::string(size, fill); }
}

TEST(block_longhash, chooses_the_slow_hash_variant_by_version)
{
  const std::string blob = blob_of(76, 'b');
  struct variant_case
  {
    int version;
    int variant;
    std::uint64_t height;
  };
  const std::vector<variant_case> cases = {
    {1, 0, 5}, {6, 0, 5}, {7, 1, 5}, {8, 2, 5}, {10, 4, 1700000}, {11, 5, 1800000},
  };
  for (const variant_case& vc : cases)
  {
    crypto::hash h;
    ASSERT_TRUE(quillstone::get_block_longhash(nullptr, blob, h, vc.height, vc.version, nullptr));
    EXPECT_EQ(hex_of(slow_hash(blob, vc.variant, vc.height)), hex_of(h)) << "version " << vc.version;
  }
}

TEST(block_longhash, variant_1_needs_43_bytes)
{
  crypto::hash h;
  try
  {
    quillstone::get_block_longhash(nullptr, blob_of(42, 'x'), h, 5, 7, nullptr);
    ADD_FAILURE() << "42 bytes hashed";
  }
  catch (const std::logic_error& e)
  {
    EXPECT_EQ(std::string("Slow hash variant 1 is undefined for inputs of less than 43 bytes"), e.what());
  }
  EXPECT_TRUE(quillstone::get_block_longhash(nullptr, blob_of(43, 'x'), h, 5, 7, nullptr));
  EXPECT_EQ(hex_of(slow_hash(blob_of(43, 'x'), 1, 5)), hex_of(h));
  // Other versions take short blobs.
  EXPECT_TRUE(quillstone::get_block_longhash(nullptr, blob_of(1, 'x'), h, 5, 8, nullptr));
}

TEST(block_longhash, recorded_height_gives_the_fixed_hash_for_anything)
{
  std::vector<std::string> hashes;
  for (const int version : {1, 7, 12, 16})
    for (const std::size_t size : {std::size_t(0), std::size_t(76)})
    {
      recording_chain chain;
      crypto::hash h{};
      ASSERT_TRUE(quillstone::get_block_longhash(&chain, blob_of(size, 'q'), h, quillstone::fixed_pow_hash_height,
                                                 version, nullptr));
      EXPECT_TRUE(chain.asked.empty());
      hashes.push_back(hex_of(h));
    }
  for (const std::string& h : hashes)
    EXPECT_EQ(hashes[0], h);
  EXPECT_NE(std::string(64, '0'), hashes[0]);
}

TEST(block_longhash, randomx_seed_comes_from_the_chain_or_is_zero)
{
  quillstone::block b;
  b.major_version = 16;
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(quillstone::txin_gen{3000});
  const std::string blob = quillstone::get_block_hashing_blob(b);
  crypto::hash seed;
  std::memset(seed.data, 0x5e, 32);
  const crypto::hash zero{};
  const std::uint64_t height = 5000;

  // No chain: the zero seed, whatever seed is offered.
  crypto::hash h;
  ASSERT_TRUE(quillstone::get_block_longhash(nullptr, b, h, height, &seed));
  const std::string zero_seed_hash = hex_of(randomx(zero, blob));
  EXPECT_EQ(zero_seed_hash, hex_of(h));
  EXPECT_EQ(zero_seed_hash, hex_of(quillstone::get_block_longhash(nullptr, b, height, nullptr)));

  // A chain and a seed: the seed, and the chain is not asked.
  recording_chain chain;
  std::memset(chain.id.data, 0x77, 32);
  const std::string seed_hash = hex_of(randomx(seed, blob));
  ASSERT_TRUE(quillstone::get_block_longhash(&chain, b, h, height, &seed));
  EXPECT_EQ(seed_hash, hex_of(h));
  EXPECT_TRUE(chain.asked.empty());

  // A chain and no seed: the chain's id at the seed height.
  chain.id = seed;
  ASSERT_TRUE(quillstone::get_block_longhash(&chain, blob, h, height, 12, nullptr));
  EXPECT_EQ(seed_hash, hex_of(h));
  EXPECT_EQ(std::vector<std::uint64_t>{rx_seedheight(height)}, chain.asked);

  // An alternative block: the given seed, even for an old version.
  quillstone::block old = b;
  old.major_version = 1;
  quillstone::get_altblock_longhash(old, h, seed);
  EXPECT_EQ(hex_of(randomx(seed, quillstone::get_block_hashing_blob(old))), hex_of(h));
}
