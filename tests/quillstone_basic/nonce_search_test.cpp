#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_settings.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/nonce_search.h"
#include "test_support.h"

using quillstone::difficulty_type;

namespace
{
  // filled(0) meets any difficulty, while filled(0xff) meets only 0 and 1, so the two serve as a
  // passing and a failing hash.
  crypto::hash filled(unsigned char byte)
  {
    crypto::hash h;
    std::memset(h.data, byte, 32);
    return h;
  }
}

TEST(nonce_search, tries_nonces_upward_until_one_meets_the_difficulty)
{
  // The pretend proof-of-work hash passes difficulty 2 only at one nonce.
  struct search_case
  {
    const char* name;
    std::uint32_t start;
    std::uint32_t passing;  // 0: none passes
    difficulty_type difficulty;
    bool found;
    std::uint32_t end_nonce;
    int calls;
  };
  // From 10 the search calls for 10, 11 and 12. From 0xfffffffd it calls for that nonce and the
  // next, then stops with the block at 0xffffffff, which is not hashed. At difficulty 1 even the
  // all-ones hash passes, so no passing nonce is needed.
  const std::vector<search_case> cases = {
    {"difficulty 1: the first nonce", 77, 0, 1, true, 77, 1},
    {"three tries", 10, 12, 2, true, 12, 3},
    {"the last nonce is never tried", 0xffffffffu, 0, 1, false, 0xffffffffu, 0},
    {"the search ends before 2^32 - 1", 0xfffffffdu, 0, 2, false, 0xffffffffu, 2},
  };
  for (const search_case& sc : cases)
  {
    SCOPED_TRACE(sc.name);
    quillstone::block b;
    b.nonce = sc.start;
    // Set beforehand to prove that the search clears it. A cached block hash would be stale once
    // the nonce changes.
    b.hash_valid = true;
    int calls = 0;
    const std::uint64_t height = 31;
    const crypto::hash seed = filled(9);
    const quillstone::get_pow_hash_t pow = [&](const quillstone::block& blk, std::uint64_t h, const crypto::hash* s,
                                               unsigned int, crypto::hash& out) {
      ++calls;
      EXPECT_EQ(height, h);
      // Compares pointers: the seed must arrive as the very object the caller passed.
      EXPECT_EQ(&seed, s);
      out = blk.nonce == sc.passing && sc.passing != 0 ? filled(0) : filled(0xff);
      return false;  // the answer is not looked at
    };
    EXPECT_EQ(sc.found, quillstone::find_nonce_for_given_block(pow, b, sc.difficulty, height, &seed));
    EXPECT_EQ(sc.end_nonce, b.nonce);
    EXPECT_EQ(sc.calls, calls);
    // Holds in every row, including the one where no nonce is tried and the block does not change.
    EXPECT_FALSE(b.hash_valid);
  }
}

TEST(nonce_search, hints_threads_only_above_difficulty_100_and_needs_a_function)
{
  // The two values on either side of the limit: 100 must give a hint of 0, and 101 the maximum
  // concurrency.
  for (const difficulty_type& d : {difficulty_type(100), difficulty_type(101)})
  {
    quillstone::block b;
    // A start value that neither expected hint is likely to equal, so a function that was never
    // called is noticed.
    unsigned int hint = 12345;
    quillstone::find_nonce_for_given_block(
      [&](const quillstone::block&, std::uint64_t, const crypto::hash*, unsigned int threads, crypto::hash& out) {
        hint = threads;
        out = filled(0);
        return true;
      },
      b, d, 0);
    EXPECT_EQ(d > 100 ? tools::get_max_concurrency() : 0u, hint);
  }
  quillstone::block b;
  // Calling an empty std::function throws std::bad_function_call, and the search must let it
  // through to the caller.
  EXPECT_THROW(quillstone::find_nonce_for_given_block(quillstone::get_pow_hash_t(), b, 1, 0),
               std::bad_function_call);
}

TEST(nonce_search, finds_the_first_nonce_whose_hash_meets_a_low_difficulty)
{
  // Keccak of the hashing blob as the proof-of-work hash keeps this quick;
  // pycryptodome's Keccak and Python's integers search the same nonces.
  quillstone::block b;
  // Fixed fields make the blob, and so the nonce found, the same on every run.
  b.major_version = 16;
  b.timestamp = 1700000000;
  b.nonce = 1000;
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(quillstone::txin_gen{123});
  const quillstone::difficulty_type difficulty = 700;
  int calls = 0;
  const quillstone::get_pow_hash_t keccak_pow = [&](const quillstone::block& blk, std::uint64_t, const crypto::hash*,
                                                    unsigned int, crypto::hash& out) {
    ++calls;
    const quillstone::blobdata blob = quillstone::get_block_hashing_blob(blk);
    out = crypto::qs_fast_hash(blob.data(), blob.size());
    return true;
  };
  // Must be taken before the search, which overwrites b.nonce. Python needs the blob with the
  // starting nonce, 1000, to cover the same range.
  const quillstone::blobdata start_blob = quillstone::get_block_hashing_blob(b);
  ASSERT_TRUE(quillstone::find_nonce_for_given_block(keccak_pow, b, difficulty, 5));
  // One call per nonce from 1000 to the one found, both included: none is skipped or hashed twice.
  EXPECT_EQ(static_cast<int>(b.nonce - 1000 + 1), calls);
  EXPECT_GT(b.nonce, 1000u);  // 1 in 700 that the first one passes: then change the block

  // Where the nonce sits in the blob: the one 4-byte field that differs.
  quillstone::block other = b;
  // Inverting all bits makes each of the four nonce bytes differ, so the first mismatch is the
  // start of the field whatever the nonce is.
  other.nonce = ~b.nonce;
  const quillstone::blobdata found_blob = quillstone::get_block_hashing_blob(b);
  const quillstone::blobdata other_blob = quillstone::get_block_hashing_blob(other);
  std::size_t offset = 0;
  while (offset < found_blob.size() && found_blob[offset] == other_blob[offset])
    ++offset;
  // The 700 in the script repeats the difficulty above, so the two must be changed together. The
  // loop has no upper bound of its own and relies on a low difficulty to end soon.
  const auto result = kavrel_test::run_python(
    "import sys\n"
    "from Cryptodome.Hash import keccak\n"
    "blob, offset = sys.stdin.read().split()\n"
    "blob, offset = bytearray.fromhex(blob), int(offset)\n"
    "n = int.from_bytes(blob[offset:offset + 4], 'little')\n"
    "while True:\n"
    "    blob[offset:offset + 4] = n.to_bytes(4, 'little')\n"
    "    h = keccak.new(digest_bits=256, data=bytes(blob)).digest()\n"
    "    if int.from_bytes(h, 'little') * 700 < 2**256:\n"
    "        break\n"
    "    n += 1\n"
    "print(n)\n",
    kavrel_test::to_hex(start_blob) + " " + std::to_string(offset));
  ASSERT_EQ(0, result.exit_code);
  // Cuts the output at the first newline, since print ends its line with one.
  EXPECT_EQ(std::to_string(b.nonce), result.out.substr(0, result.out.find('\n')));
}
