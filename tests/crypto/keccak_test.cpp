/*
 * Compares the Keccak code with pycryptodome, with known values and with a sponge model built by
 * hand. Random inputs are hashed by Python in one batch, and each digest is then matched by index
 * with the result of the one-shot or incremental interface. Incremental use runs from init through
 * any number of updates to finish, and an update after finish is expected to end the process.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "test_support.h"

namespace
{
  std::string hex(const void* p, std::size_t n) { return kavrel_test::to_hex(p, n); }

  std::string fast_hash_hex(const std::string& data)
  {
    char h[32];
    qs_fast_hash(data.data(), data.size(), h);
    return hex(h, 32);
  }

  // Keccak with the original padding from pycryptodome, one digest per line
  // of hex input, for the given output sizes in bits.
  std::vector<std::string> reference_digests(const std::vector<std::string>& inputs, int bits)
  {
    std::ostringstream in;
    // The script splits its input on whitespace, so an empty line would vanish and shift all later
    // digests; the dash stands in for an empty input.
    for (const auto& s : inputs)
      in << (s.empty() ? "-" : kavrel_test::to_hex(s)) << "\n";
    const auto r = kavrel_test::run_python(
      "import sys\n"
      "from Cryptodome.Hash import keccak\n"
      "for line in sys.stdin.read().split():\n"
      "    data = b'' if line == '-' else bytes.fromhex(line)\n"
      "    print(keccak.new(data=data, digest_bits=" + std::to_string(bits) + ").hexdigest())\n",
      in.str());
    // ASSERT_EQ needs a function returning void, so this records a failure and carries on. Callers
    // therefore compare the number of digests before indexing them.
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    while (lines >> line)
      out.push_back(line);
    return out;
  }

  std::string random_bytes(std::size_t n)
  {
    std::string s(n, '\0');
    if (n)
      randombytes_buf(&s[0], n);
    return s;
  }
}

TEST(keccak, empty_input_has_the_original_padding_digest)
{
  EXPECT_EQ(fast_hash_hex(""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(keccak, matches_pycryptodome_for_every_length_to_300_and_any_split)
{
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= 300; ++n)
    inputs.push_back(random_bytes(n));
  const auto expected = reference_digests(inputs, 256);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t n = 0; n < inputs.size(); ++n)
  {
    const std::string& data = inputs[n];
    ASSERT_EQ(fast_hash_hex(data), expected[n]) << "length " << n;

    unsigned char md[32];
    keccak(reinterpret_cast<const uint8_t*>(data.data()), data.size(), md, 32);
    EXPECT_EQ(hex(md, 32), expected[n]);

    // Three random cut points (empty chunks included), then every byte
    // on its own for the lengths around the block size.
    keccak_incremental_state ctx;
    keccak_init(&ctx);
    std::size_t cuts[3];
    // randombytes_uniform excludes its upper bound, so n + 1 allows a cut at the very end and with
    // it an empty last chunk.
    for (auto& c : cuts)
      c = n ? randombytes_uniform(static_cast<uint32_t>(n + 1)) : 0;
    // The cuts must ascend: c - pos is unsigned and would wrap to a huge length if a cut lay
    // before pos. Two equal cuts give an empty chunk.
    std::sort(std::begin(cuts), std::end(cuts));
    std::size_t pos = 0;
    for (std::size_t c : cuts)
    {
      keccak_update(&ctx, reinterpret_cast<const uint8_t*>(data.data()) + pos, c - pos);
      pos = c;
    }
    keccak_update(&ctx, reinterpret_cast<const uint8_t*>(data.data()) + pos, n - pos);
    keccak_finish(&ctx, md);
    EXPECT_EQ(hex(md, 32), expected[n]) << "split at " << cuts[0] << "," << cuts[1] << "," << cuts[2];

    if (n >= 130 && n <= 142)
    {
      keccak_init(&ctx);
      for (std::size_t i = 0; i < n; ++i)
      {
        // A null pointer with length 0 has to be accepted between real bytes and must leave the
        // digest unaffected.
        keccak_update(&ctx, nullptr, 0);
        keccak_update(&ctx, reinterpret_cast<const uint8_t*>(data.data()) + i, 1);
      }
      keccak_finish(&ctx, md);
      EXPECT_EQ(hex(md, 32), expected[n]) << "bytewise, length " << n;
    }
  }
}

TEST(keccak, long_inputs_match_pycryptodome)
{
  // 136 * 20 = 2720 bytes is a whole number of blocks, so the padding falls into a block of its
  // own.
  const std::vector<std::string> inputs = {random_bytes(136 * 20), random_bytes(100000)};
  const auto expected = reference_digests(inputs, 256);
  ASSERT_EQ(expected.size(), 2u);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(fast_hash_hex(inputs[i]), expected[i]);
}

TEST(keccak, wider_outputs_use_their_own_rate)
{
  // mdlen 48 and 64: rates 104 and 72 bytes, the Keccak-384 and Keccak-512
  // of pycryptodome.
  std::vector<std::string> inputs;
  // The lengths straddle both rates: 71 and 72 for the 64-byte digest, 103 to 105 for the 48-byte
  // one.
  for (std::size_t n : {0, 71, 72, 103, 104, 105, 250})
    inputs.push_back(random_bytes(n));
  for (int bytes : {48, 64})
  {
    const auto expected = reference_digests(inputs, bytes * 8);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
      unsigned char md[64];
      keccak(reinterpret_cast<const uint8_t*>(inputs[i].data()), inputs[i].size(), md, bytes);
      EXPECT_EQ(hex(md, static_cast<std::size_t>(bytes)), expected[i]);
    }
  }
}

TEST(keccak, full_state_is_the_absorbed_and_permuted_state)
{
  for (std::size_t n : {0, 100, 135, 136, 137, 300})
  {
    const std::string data = random_bytes(n);
    union hash_state st;
    keccak_state_of(&st, data.data(), data.size());
    EXPECT_EQ(hex(st.b, 32), fast_hash_hex(data));

    // The same state built by hand: absorb, pad with 01 .. 80, permute.
    uint64_t model[25] = {};
    std::string padded = data;
    // For n = 135 the 01 byte is also the last of its block, so the OR below turns it into 0x81,
    // where an assignment would lose the 01. For n = 136 a complete second block of padding
    // follows.
    padded.push_back('\x01');
    while (padded.size() % 136)
      padded.push_back('\0');
    padded.back() = static_cast<char>(padded.back() | 0x80);
    for (std::size_t off = 0; off < padded.size(); off += 136)
    {
      for (int i = 0; i < 17; ++i)
      {
        uint64_t lane = 0;
        // Lanes are little-endian: starting at byte 7 and shifting left leaves byte 0 in the
        // lowest 8 bits. 17 lanes of 8 bytes make up the 136-byte rate; the other 8 lanes receive
        // no input and change through the permutation alone.
        for (int b = 7; b >= 0; --b)
          lane = (lane << 8) | static_cast<unsigned char>(padded[off + 8 * i + b]);
        model[i] ^= lane;
      }
      keccakf(model, 24);
    }
    unsigned char model_bytes[200];
    for (int i = 0; i < 200; ++i)
      model_bytes[i] = static_cast<unsigned char>(model[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(hex(st.b, 200), hex(model_bytes, 200)) << n;

    unsigned char full[200];
    keccak_full_state(reinterpret_cast<const uint8_t*>(data.data()), data.size(), full);
    EXPECT_EQ(hex(full, 200), hex(model_bytes, 200));
  }
}

TEST(keccak, permutation_of_zero_state_has_the_known_first_lane)
{
  // Keccak-f[1600] on the all-zero state: the published first lane.
  union hash_state st = {};
  keccak_permute_state(&st);
  EXPECT_EQ(st.w[0], 0xf1258f7940e1dde7ULL);
  EXPECT_EQ(st.w[1], 0x84d5ccf933c0478aULL);
}

TEST(keccak, finish_twice_gives_the_same_digest)
{
  keccak_incremental_state ctx;
  keccak_init(&ctx);
  keccak_update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
  unsigned char a[32], b[32];
  keccak_finish(&ctx, a);
  // A null output is accepted once the state is finished, and it must not disturb the digest that
  // a later call returns.
  keccak_finish(&ctx, nullptr);
  keccak_finish(&ctx, b);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(hex(a, 32), fast_hash_hex("abc"));
}

TEST(keccak_death, misuse_ends_the_process)
{
  // The threadsafe style runs each death-test statement in a freshly started copy of the test
  // program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char md[200];
  const uint8_t in[4] = {1, 2, 3, 4};
  for (int mdlen : {0, 28, 101, 199, 33, -1})
    EXPECT_EXIT(keccak(in, sizeof(in), md, mdlen), testing::ExitedWithCode(1), "Bad keccak use") << mdlen;
  EXPECT_EXIT(
    {
      keccak_incremental_state ctx;
      keccak_init(&ctx);
      keccak_finish(&ctx, md);
      keccak_update(&ctx, in, 1);
    },
    testing::ExitedWithCode(1), "Bad keccak use");
}

TEST(hash_type, fast_hash_overloads_agree)
{
  const crypto::hash a = crypto::qs_fast_hash("abc", 3);
  crypto::hash b;
  crypto::qs_fast_hash("abc", 3, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hex(a.data, 32), fast_hash_hex("abc"));
  EXPECT_NE(a, crypto::qs_fast_hash("abd", 3));
}
