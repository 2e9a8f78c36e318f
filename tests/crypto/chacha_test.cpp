#include <gtest/gtest.h>

#include <sodium.h>
#include <string.h>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/slow_hash.h"
#include "test_support.h"

using kavrel_test::to_hex;

namespace
{
  const size_t lengths[] = {0, 1, 63, 64, 65, 4099};

  // ChaCha with a 64-bit counter and nonce written from the paper's
  // description, independent of the C++ code. Input: lines of rounds, key,
  // IV, length and first block counter; output: a line of key stream in hex
  // for each. The model is
  // first checked against pycryptodome's ChaCha20 (which has no other round
  // count) on the same key, IV, counter and length.
  const char* chacha_model = R"PY(
import struct, sys
from Cryptodome.Cipher import ChaCha20
def qr(x, a, b, c, d):
    r = lambda v, n: ((v << n) | (v >> (32 - n))) & 0xffffffff
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = r(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = r(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & 0xffffffff; x[d] = r(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & 0xffffffff; x[b] = r(x[b] ^ x[c], 7)
def stream(rounds, key, iv, n, counter):
    out = b''
    while len(out) < n:
        s = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574] + list(struct.unpack('<8I', key)) + \
            [counter & 0xffffffff, counter >> 32] + list(struct.unpack('<2I', iv))
        x = list(s)
        for _ in range(rounds // 2):
            qr(x, 0, 4, 8, 12); qr(x, 1, 5, 9, 13); qr(x, 2, 6, 10, 14); qr(x, 3, 7, 11, 15)
            qr(x, 0, 5, 10, 15); qr(x, 1, 6, 11, 12); qr(x, 2, 7, 8, 13); qr(x, 3, 4, 9, 14)
        out += struct.pack('<16I', *[(a + b) & 0xffffffff for a, b in zip(x, s)])
        counter += 1
    return out[:n]
for line in sys.stdin.read().splitlines():
    rounds, key, iv, n, counter = line.split()
    key, iv, n, rounds, counter = bytes.fromhex(key), bytes.fromhex(iv), int(n), int(rounds), int(counter)
    ref = ChaCha20.new(key=key, nonce=iv)
    ref.seek(counter * 64)
    if stream(20, key, iv, n, counter) != ref.encrypt(bytes(n)):
        sys.exit('the model disagrees with pycryptodome')
    print(stream(rounds, key, iv, n, counter).hex())
)PY";

  using crypto::chacha_detail::chacha_path;

  struct named_path
  {
    chacha_path path;
    const char* name;
  };
  const named_path all_paths[] = {
    {chacha_path::scalar, "scalar"},
    {chacha_path::vector, "vector"},
    {chacha_path::avx2, "avx2"},
  };

  std::vector<named_path> available_paths()
  {
    std::vector<named_path> paths;
    for (const named_path& p : all_paths)
      if (crypto::chacha_detail::path_available(p.path))
        paths.push_back(p);
    return paths;
  }

  // Lengths around every batch size of every path (1, 4 and 8 blocks) on
  // top of the 0 to 1,000 bytes checked one by one.
  const size_t long_lengths[] = {1023, 1024, 1025, 1535, 1536, 1537, 1855, 1856, 1857, 4095, 4096, 4097, 8191, 8261};
}

// ChaCha20 with an 8-byte IV is libsodium's original crypto_stream_chacha20.
TEST(chacha, chacha20_matches_libsodium_in_place_and_out_of_place)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 1, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 77, 13);
  for (size_t len : lengths)
  {
    SCOPED_TRACE(len);
    // One spare byte keeps every buffer non-null at length 0.
    const std::vector<uint8_t> msg = kavrel_test::patterned_bytes(len + 1, 5, 13);
    std::vector<uint8_t> ref(len + 1), out(len + 1), inplace = msg;
    crypto_stream_chacha20_xor(ref.data(), msg.data(), len, iv.data(), key.data());
    crypto::chacha20(msg.data(), len, key.data(), iv.data(), reinterpret_cast<char*>(out.data()));
    crypto::chacha20(inplace.data(), len, key.data(), iv.data(), reinterpret_cast<char*>(inplace.data()));
    EXPECT_EQ(to_hex(out.data(), len), to_hex(ref.data(), len));
    EXPECT_EQ(to_hex(inplace.data(), len), to_hex(ref.data(), len));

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
  const std::vector<uint8_t> zeros(len, 0);
  std::vector<uint8_t> s8(len), s20(len);
  crypto::chacha8(zeros.data(), len, key, iv, reinterpret_cast<char*>(s8.data()));
  crypto::chacha20(zeros.data(), len, key, iv, reinterpret_cast<char*>(s20.data()));

  const auto ref = kavrel_test::run_python(chacha_model, "8 " + to_hex(key.data, 32) + " " + to_hex(iv.data, 8) +
                                                             " " + std::to_string(len) + " 0");
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(to_hex(s8.data(), len) + "\n", ref.out);
  EXPECT_NE(s8[0], s20[0]);

  std::vector<uint8_t> back(len);
  crypto::chacha8(s8.data(), len, key, iv, reinterpret_cast<char*>(back.data()));
  EXPECT_EQ(back, zeros);
}

// Every path, the scalar one forced as well, against libsodium: out of place
// between buffers misaligned by different amounts, and in place.
TEST(chacha, every_path_matches_libsodium_at_every_length_and_alignment)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<named_path> paths = available_paths();
  // The widest path available is the one chacha8 and chacha20 take.
  const chacha_path best = crypto::chacha_detail::best_path();
  EXPECT_TRUE(crypto::chacha_detail::path_available(best));
  EXPECT_EQ(best, paths.back().path);

  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 41, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 200, 13);
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 1000; ++len)
    lengths.push_back(len);
  lengths.insert(lengths.end(), std::begin(long_lengths), std::end(long_lengths));

  const size_t max_len = 8261;
  const std::vector<uint8_t> msg = kavrel_test::patterned_bytes(max_len + 8, 17, 13);
  std::vector<uint8_t> ref(max_len + 8), out(max_len + 8), inplace(max_len + 8);
  for (size_t len : lengths)
  {
    const size_t in_off = len % 4, out_off = (len / 4) % 3;
    crypto_stream_chacha20_xor(ref.data(), msg.data() + in_off, len, iv.data(), key.data());
    for (const named_path& p : paths)
    {
      SCOPED_TRACE(std::string(p.name) + " length " + std::to_string(len));
      crypto::chacha_detail::chacha_with(p.path, 20, msg.data() + in_off, len, key.data(), iv.data(), 0,
                                         reinterpret_cast<char*>(out.data() + out_off));
      ASSERT_EQ(0, memcmp(out.data() + out_off, ref.data(), len));

      memcpy(inplace.data() + out_off, msg.data() + in_off, len);
      char* inplace_at = reinterpret_cast<char*>(inplace.data() + out_off);
      crypto::chacha_detail::chacha_with(p.path, 20, inplace_at, len, key.data(), iv.data(), 0, inplace_at);
      ASSERT_EQ(0, memcmp(inplace.data() + out_off, ref.data(), len));
    }
  }
}

// Blocks are done in order, each read before its output is written, so the
// output may also start before the input inside the same buffer.
TEST(chacha, every_path_allows_the_output_to_start_before_the_input)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 8, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 1, 13);
  const size_t len = 1300;
  const std::vector<uint8_t> msg = kavrel_test::patterned_bytes(len, 77, 13);
  std::vector<uint8_t> ref(len);
  crypto_stream_chacha20_xor(ref.data(), msg.data(), len, iv.data(), key.data());
  for (const named_path& p : available_paths())
    for (size_t lag : {1, 16, 63, 64, 65, 255, 300, 511})
    {
      SCOPED_TRACE(std::string(p.name) + " output " + std::to_string(lag) + " bytes before the input");
      std::vector<uint8_t> buf(lag + len);
      memcpy(buf.data() + lag, msg.data(), len);
      crypto::chacha_detail::chacha_with(p.path, 20, buf.data() + lag, len, key.data(), iv.data(), 0,
                                         reinterpret_cast<char*>(buf.data()));
      ASSERT_EQ(0, memcmp(buf.data(), ref.data(), len));
    }
}

// The counter is 64 bits: where the low word wraps inside a batch of blocks,
// the lanes after it carry into the high word and those before do not.
TEST(chacha, every_path_carries_the_counter_into_its_high_word)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 3, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 99, 13);
  const size_t len = 1000;
  const std::vector<uint8_t> zeros(len, 0);
  std::vector<uint8_t> ref(len), out(len);
  for (uint64_t before_wrap : {1, 3, 5, 8, 13})
  {
    const uint64_t counter = (uint64_t(1) << 32) - before_wrap;
    crypto_stream_chacha20_xor_ic(ref.data(), zeros.data(), len, iv.data(), counter, key.data());
    for (const named_path& p : available_paths())
    {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(before_wrap) + " blocks before the wrap");
      crypto::chacha_detail::chacha_with(p.path, 20, zeros.data(), len, key.data(), iv.data(), counter,
                                         reinterpret_cast<char*>(out.data()));
      EXPECT_EQ(to_hex(out.data(), len), to_hex(ref.data(), len));
    }
  }
}

// libsodium has no ChaCha8: every path against the model, at every length
// up to 1,000 bytes (prefixes of one key stream) and across the counter's
// carry.
TEST(chacha, chacha8_on_every_path_matches_the_model)
{
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 250, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 6, 13);
  const size_t max_len = 1000;
  const uint64_t counters[] = {0, (uint64_t(1) << 32) - 5};
  std::string request;
  for (uint64_t counter : counters)
    request += "8 " + to_hex(key.data(), 32) + " " + to_hex(iv.data(), 8) + " " + std::to_string(max_len) + " " +
               std::to_string(counter) + "\n";
  const auto model = kavrel_test::run_python(chacha_model, request);
  ASSERT_EQ(model.exit_code, 0) << model.out;
  ASSERT_EQ(model.out.size(), 2 * (2 * max_len + 1));

  const std::vector<uint8_t> zeros(max_len, 0);
  std::vector<uint8_t> out(max_len);
  for (size_t c = 0; c < 2; ++c)
  {
    const std::vector<unsigned char> ref = kavrel_test::from_hex(model.out.substr(c * (2 * max_len + 1), 2 * max_len));
    for (const named_path& p : available_paths())
      for (size_t len = 0; len <= max_len; ++len)
      {
        SCOPED_TRACE(std::string(p.name) + " length " + std::to_string(len) + " counter " +
                     std::to_string(counters[c]));
        crypto::chacha_detail::chacha_with(p.path, 8, zeros.data(), len, key.data(), iv.data(), counters[c],
                                           reinterpret_cast<char*>(out.data()));
        ASSERT_EQ(0, memcmp(out.data(), ref.data(), len));
      }
  }
}

// The 65th byte is the first of the block with counter 1: a message
// encrypted from its second block on equals the tail of the whole one.
TEST(chacha, block_counter_starts_at_zero_and_advances_per_block)
{
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 9, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 3, 13);
  std::vector<uint8_t> stream(130);
  crypto::chacha20(std::vector<uint8_t>(130).data(), 130, key.data(), iv.data(), reinterpret_cast<char*>(stream.data()));
  std::vector<uint8_t> second(66);
  crypto_stream_chacha20_xor_ic(second.data(), std::vector<uint8_t>(66).data(), 66, iv.data(), 1, key.data());
  EXPECT_EQ(to_hex(stream.data() + 64, 66), to_hex(second.data(), 66));
}

TEST(chacha, a_text_enciphered_in_parts_from_their_blocks_is_the_text_enciphered_whole)
{
  // Parts of whole blocks and a ragged last one, against libsodium's
  // stream with its initial counter, and together the whole text's.
  ASSERT_GE(sodium_init(), 0);
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 4, 13);
  const std::vector<uint8_t> iv = kavrel_test::patterned_bytes(8, 6, 13);
  const std::vector<uint8_t> msg = kavrel_test::patterned_bytes(64 * 600 + 37, 2, 13);
  std::vector<uint8_t> whole(msg.size());
  crypto::chacha20(msg.data(), msg.size(), key.data(), iv.data(), reinterpret_cast<char*>(whole.data()));
  std::vector<uint8_t> parts = msg;
  const std::vector<std::size_t> starts = {0, 64, 64 * 9, 64 * 300, 64 * 301, 64 * 600, msg.size()};
  for (std::size_t i = 0; i + 1 < starts.size(); ++i)
  {
    const std::size_t at = starts[i], length = starts[i + 1] - at;
    std::vector<uint8_t> ref(length + 1);
    crypto_stream_chacha20_xor_ic(ref.data(), msg.data() + at, length, iv.data(), at / 64, key.data());
    crypto::chacha20_from_block(parts.data() + at, length, key.data(), iv.data(), at / 64,
                                reinterpret_cast<char*>(parts.data() + at));
    EXPECT_EQ(to_hex(parts.data() + at, length), to_hex(ref.data(), length)) << at;
  }
  EXPECT_TRUE(parts == whole);
}

// generate_chacha_key is the slow hash of the input, then kdf_rounds - 1
// slow hashes of the result.
TEST(chacha, key_derivation_chains_slow_hashes)
{
  const std::string password = "correct horse";
  char h1[32], h2[32], empty[32];
  qs_slow_hash(password.data(), password.size(), h1, 0, 0, 0);
  qs_slow_hash(h1, 32, h2, 0, 0, 0);
  qs_slow_hash("", 0, empty, 0, 0, 0);

  struct derivation
  {
    std::string input;
    uint64_t rounds;
    const char* expected;
  };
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
