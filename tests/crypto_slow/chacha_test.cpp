/*
 * Compares the ChaCha ciphers with outside implementations and the key derivation with direct
 * calls of the slow hash. ChaCha20 is held against libsodium over lengths around the block size,
 * and ChaCha8 against a Python model that receives its input as text. The ciphers XOR a keystream
 * into the data, so a second pass with the same key and IV restores the message, and zeros as
 * input expose the keystream itself. Keys, IVs and messages are fixed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <string.h>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/slow_hash.h"
#include "test_support.h"

using kavrel_test::to_hex;

namespace
{
  // Byte i is i * 13 + seed modulo 256. As 13 is odd, 256 consecutive bytes are all different, so
  // misplaced bytes within a block show up. The seed keeps key, IV and message apart.
  std::vector<uint8_t> pattern(size_t n, unsigned seed)
  {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = uint8_t(i * 13 + seed);
    return v;
  }

  // Covers no data, a single byte, both sides of the 64-byte block, and 64 full blocks followed by
  // 3 bytes.
  const size_t lengths[] = {0, 1, 63, 64, 65, 4099};

  // ChaCha with a 64-bit counter and nonce written from the paper's
  // description, independent of the C++ code.
  const char* chacha_model = R"PY(
import struct, sys
def qr(x, a, b, c, d):
    r = lambda v, n: ((v << n) | (v >> (32 - n))) & 0xffffffff
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = r(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = r(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = r(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = r(x[b] ^ x[c], 7)
rounds, key, iv, n = sys.stdin.read().split()
key, iv, n, rounds = bytes.fromhex(key), bytes.fromhex(iv), int(n), int(rounds)
out = b''
counter = 0
while len(out) < n:
    s = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574] + list(struct.unpack('<8I', key)) + \
        [counter & 0xffffffff, counter >> 32] + list(struct.unpack('<2I', iv))
    x = list(s)
    for _ in range(rounds // 2):
        qr(x, 0, 4, 8, 12); qr(x, 1, 5, 9, 13); qr(x, 2, 6, 10, 14); qr(x, 3, 7, 11, 15)
        qr(x, 0, 5, 10, 15); qr(x, 1, 6, 11, 12); qr(x, 2, 7, 8, 13); qr(x, 3, 4, 9, 14)
    out += struct.pack('<16I', *[(a + b) & 0xffffffff for a, b in zip(x, s)])
    counter += 1
print(out[:n].hex())
)PY";
}

// ChaCha20 with an 8-byte IV is libsodium's original crypto_stream_chacha20.
TEST(chacha, chacha20_matches_libsodium_in_place_and_out_of_place)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = pattern(32, 1);
  const std::vector<uint8_t> iv = pattern(8, 77);
  for (size_t len : lengths)
  {
    SCOPED_TRACE(len);
    // One spare byte keeps every buffer non-null at length 0.
    const std::vector<uint8_t> msg = pattern(len + 1, 5);
    std::vector<uint8_t> ref(len + 1), out(len + 1), inplace = msg;
    crypto_stream_chacha20_xor(ref.data(), msg.data(), len, iv.data(), key.data());
    crypto::chacha20(msg.data(), len, key.data(), iv.data(), reinterpret_cast<char*>(out.data()));
    // Source and destination are the same buffer here, so the cipher must read each piece of input
    // before it overwrites it.
    crypto::chacha20(inplace.data(), len, key.data(), iv.data(), reinterpret_cast<char*>(inplace.data()));
    EXPECT_EQ(to_hex(out.data(), len), to_hex(ref.data(), len));
    EXPECT_EQ(to_hex(inplace.data(), len), to_hex(ref.data(), len));

    // Decrypts the ciphertext where it lies, by applying the same keystream again.
    crypto::chacha20(out.data(), len, key.data(), iv.data(), reinterpret_cast<char*>(out.data()));
    EXPECT_EQ(to_hex(out.data(), len), to_hex(msg.data(), len));
  }
}

TEST(chacha, chacha8_matches_an_independent_model_and_differs_from_chacha20)
{
  crypto::chacha_key key;
  crypto::chacha_iv iv;
  for (size_t i = 0; i < sizeof(key.data); ++i)
    key.data[i] = uint8_t(0xF0 - i);
  memcpy(iv.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  const size_t len = 200;  // four blocks, the last one partial
  // XOR with zeros leaves the bare keystream, which is what the model prints.
  const std::vector<uint8_t> zeros(len, 0);
  std::vector<uint8_t> s8(len), s20(len);
  crypto::chacha8(zeros.data(), len, key, iv, reinterpret_cast<char*>(s8.data()));
  crypto::chacha20(zeros.data(), len, key, iv, reinterpret_cast<char*>(s20.data()));

  // The script splits its input at white space and expects rounds, key, IV and length in this
  // order.
  const auto ref = kavrel_test::run_python(chacha_model, "8 " + to_hex(key.data, 32) + " " + to_hex(iv.data, 8) +
                                                             " " + std::to_string(len));
  ASSERT_EQ(ref.exit_code, 0);
  // Python's print ends the hex text with a newline, so one is added before comparing.
  EXPECT_EQ(to_hex(s8.data(), len) + "\n", ref.out);
  EXPECT_NE(s8[0], s20[0]);

  std::vector<uint8_t> back(len);
  crypto::chacha8(s8.data(), len, key, iv, reinterpret_cast<char*>(back.data()));
  EXPECT_EQ(back, zeros);
}

// The 65th byte is the first of the block with counter 1: a message
// encrypted from its second block on equals the tail of the whole one.
TEST(chacha, block_counter_starts_at_zero_and_advances_per_block)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = pattern(32, 9);
  const std::vector<uint8_t> iv = pattern(8, 3);
  // 130 bytes are two full blocks and 2 bytes more. Skipping the first 64 leaves the 66 bytes
  // compared below.
  std::vector<uint8_t> stream(130);
  crypto::chacha20(std::vector<uint8_t>(130).data(), 130, key.data(), iv.data(), reinterpret_cast<char*>(stream.data()));
  std::vector<uint8_t> second(66);
  // The argument 1 is the initial block counter, so libsodium starts at the second block of the
  // same stream.
  crypto_stream_chacha20_xor_ic(second.data(), std::vector<uint8_t>(66).data(), 66, iv.data(), 1, key.data());
  EXPECT_EQ(to_hex(stream.data() + 64, 66), to_hex(second.data(), 66));
}

// generate_chacha_key is the slow hash of the input, then kdf_rounds - 1
// slow hashes of the result.
TEST(chacha, key_derivation_chains_slow_hashes)
{
  const std::string password = "correct horse";
  char h1[32], h2[32], empty[32];
  qs_slow_hash(password.data(), password.size(), h1, 0, 0, 0);
  // The second link hashes the 32 raw bytes of the first result, not their hex text.
  qs_slow_hash(h1, 32, h2, 0, 0, 0);
  qs_slow_hash("", 0, empty, 0, 0, 0);

  struct derivation
  {
    std::string input;
    uint64_t rounds;
    const char* expected;
  };
  // Rounds 0 and 1 both mean a single hash. The count is unsigned, so a plain rounds - 1 would
  // wrap at 0 to almost 2^64 further hashes.
  const derivation cases[] = {
    {password, 0, h1}, {password, 1, h1}, {password, 2, h2}, {"", 1, empty},
  };
  for (const derivation& c : cases)
  {
    crypto::chacha_key key;
    crypto::generate_chacha_key(c.input.data(), c.input.size(), key, c.rounds);
    EXPECT_EQ(to_hex(key.data, 32), to_hex(c.expected, 32)) << c.rounds;
  }
}
