/*
 * Exercises the AES module's C interface through contexts and compares the results with published
 * vectors, with Python's Cryptodome run as a child process, and with the soft_aes code. A context
 * needs a key before it can encrypt; its mode and chaining block are then state that carries over
 * from call to call. Encrypted messages have a 32-byte header, with the mode in bytes 6 and 7, the
 * fill flag in byte 8 and the chaining block in bytes 16 to 31, and the cipher blocks follow. Many
 * offsets in the tests rest on that layout. Calls with an output take a length pointer that holds
 * the capacity going in and the size coming out, and a null buffer asks for the size alone.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/soft_aes.h"
#include "test_support.h"

using kavrel_test::from_hex;
using kavrel_test::to_hex;

namespace
{
  // Ties a context to a scope, so that a failed ASSERT, which returns from the test at once, still
  // frees it. The free call takes the address of the pointer.
  struct context_holder
  {
    aes_context* ctx = aes_context_create();
    ~context_holder() { aes_context_free(&ctx); }
  };

  // Calls the module twice, first with a null buffer for the size and then to write. Only the
  // second call may move the CBC chain on: the header check against the IV in the pycryptodome
  // test would fail if the size query did so too. The checks are EXPECT because ASSERT can't be
  // used in a function that returns a value.
  std::vector<uint8_t> encrypt(aes_context* ctx, const std::vector<uint8_t>& msg)
  {
    size_t n = 0;
    EXPECT_EQ(aes_encrypt_message(ctx, msg.data(), msg.size(), nullptr, &n), AES_OK);
    std::vector<uint8_t> out(n);
    EXPECT_EQ(aes_encrypt_message(ctx, msg.data(), msg.size(), out.data(), &n), AES_OK);
    return out;
  }

  // Round keys are 16 bytes each and r counts from 0, so the last one of an 11-key schedule is r =
  // 10, at byte 160.
  std::string round_key(const aes_context* ctx, size_t r)
  {
    return to_hex(ctx->key->expanded + 16 * r, 16);
  }
}

// FIPS-197 appendix A: the schedules begin with the key and end with the
// published last words; appendix C: one block under each key size.
TEST(aes, key_schedules_and_ciphertexts_match_fips_197)
{
  struct fips_case
  {
    const char* key;
    // One more than the number of rounds: 11, 13 and 15 for 10, 12 and 14 rounds.
    size_t round_keys;
    const char* last_round_key;
    const char* appendix_c_key;
    const char* appendix_c_cipher;
  };
  const fips_case cases[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 11, "d014f9a8c9ee2589e13f0cc8b6630ca6",
     "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 13, "e98ba06f448c773c8ecc720401002202",
     "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 15,
     "fe4890d1e6188d0b046df344706c631e",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const fips_case& c : cases)
  {
    SCOPED_TRACE(c.key);
    context_holder h;
    const std::vector<uint8_t> key = from_hex(c.key);
    ASSERT_EQ(aes_import_raw_key(h.ctx, key.data(), key.size()), AES_OK);
    EXPECT_EQ(h.ctx->key->round_keys, c.round_keys);
    EXPECT_EQ(h.ctx->key->expanded_length, 16 * c.round_keys);
    EXPECT_EQ(to_hex(h.ctx->key->expanded, key.size()), c.key);
    EXPECT_EQ(round_key(h.ctx, c.round_keys - 1), c.last_round_key);
    // The same schedule without a context: the length asked first, a
    // buffer one byte short refused.
    size_t length = 0;
    ASSERT_EQ(aes_expand_raw_key(key.data(), key.size(), nullptr, &length), AES_OK);
    ASSERT_EQ(length, 16 * c.round_keys);
    std::vector<uint8_t> schedule(length);
    // A separate variable, because the call may write to its length argument and the full value is
    // needed again for the call that succeeds.
    size_t short_length = length - 1;
    EXPECT_EQ(aes_expand_raw_key(key.data(), key.size(), schedule.data(), &short_length), AES_ERR_BUFFER);
    ASSERT_EQ(aes_expand_raw_key(key.data(), key.size(), schedule.data(), &length), AES_OK);
    EXPECT_EQ(to_hex(schedule.data(), schedule.size()), to_hex(h.ctx->key->expanded, h.ctx->key->expanded_length));

    const std::vector<uint8_t> key_c = from_hex(c.appendix_c_key);
    // Replaces the appendix A key in the same context, so the comparisons with its schedule have
    // to come before this point.
    ASSERT_EQ(aes_import_raw_key(h.ctx, key_c.data(), key_c.size()), AES_OK);
    ASSERT_EQ(aes_set_mode(h.ctx, AES_MODE_ECB, nullptr), AES_OK);
    const std::vector<uint8_t> out = encrypt(h.ctx, from_hex("00112233445566778899aabbccddeeff"));
    // 32 header bytes and one cipher block. A message of whole blocks gets no extra block of fill.
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(to_hex(out.data() + 32, 16), c.appendix_c_cipher);
  }
}

// Whole messages in ECB and CBC mode against pycryptodome, and back.
TEST(aes, messages_match_pycryptodome_and_decrypt_back)
{
  // 80 bytes make five whole blocks, enough for CBC to chain several times and with no fill to
  // disturb the comparison with the plain cipher.
  const std::vector<uint8_t> msg = kavrel_test::patterned_bytes(80, 1, 13);
  const std::vector<uint8_t> iv = from_hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  for (size_t key_len : {16u, 24u, 32u})
  {
    for (uint16_t mode : {AES_MODE_ECB, AES_MODE_CBC})
    {
      SCOPED_TRACE(std::to_string(key_len) + " " + std::to_string(mode));
      context_holder h;
      std::vector<uint8_t> key(key_len);
      for (size_t i = 0; i < key_len; ++i)
        key[i] = uint8_t(200 - 3 * i);
      ASSERT_EQ(aes_import_raw_key(h.ctx, key.data(), key.size()), AES_OK);
      ASSERT_EQ(aes_set_mode(h.ctx, mode, iv.data()), AES_OK);
      const std::vector<uint8_t> out = encrypt(h.ctx, msg);
      ASSERT_EQ(out.size(), 32 + msg.size());
      // The mode is stored low byte first.
      EXPECT_EQ(out[6] | (out[7] << 8), mode);
      EXPECT_EQ(out[8], 0);

      // The script picks ECB when the mode arrives as the text "1", so it depends on the numeric
      // value of AES_MODE_ECB.
      const std::string script =
          "import sys\nfrom Cryptodome.Cipher import AES\n"
          "k, iv, m, mode = sys.stdin.read().split()\n"
          "k, iv, m = bytes.fromhex(k), bytes.fromhex(iv), bytes.fromhex(m)\n"
          "c = AES.new(k, AES.MODE_ECB) if mode == '1' else AES.new(k, AES.MODE_CBC, iv=iv)\n"
          "print(c.encrypt(m).hex())\n";
      const auto ref = kavrel_test::run_python(
          script, to_hex(key.data(), key.size()) + " " + to_hex(iv.data(), 16) + " " +
                      to_hex(msg.data(), msg.size()) + " " + std::to_string(mode));
      ASSERT_EQ(ref.exit_code, 0);
      EXPECT_EQ(to_hex(out.data() + 32, msg.size()) + "\n", ref.out);
      if (mode == AES_MODE_CBC)
      {
        EXPECT_EQ(to_hex(out.data() + 16, 16), to_hex(iv.data(), 16));
      }

      std::vector<uint8_t> back(out.size());
      size_t n = back.size();
      // In CBC mode the encryption has already moved the context's chain on, so the first block
      // only comes back right if decryption starts from the block in the message header.
      ASSERT_EQ(aes_decrypt_message(h.ctx, out.data(), out.size(), back.data(), &n), AES_OK);
      ASSERT_EQ(n, msg.size());
      EXPECT_EQ(memcmp(back.data(), msg.data(), n), 0);
    }
  }
}

TEST(aes, partial_blocks_take_counting_fill_and_round_trip)
{
  context_holder h;
  ASSERT_EQ(aes_generate_key_256(h.ctx), AES_OK);
  ASSERT_EQ(aes_set_mode(h.ctx, AES_MODE_ECB, nullptr), AES_OK);

  // An empty message is the header alone, with no fill block.
  EXPECT_EQ(encrypt(h.ctx, {}).size(), 32u);

  // 20 bytes fill one block and 4 bytes of a second, which takes 12 bytes of fill: 32 + 16 + 16 =
  // 64.
  std::vector<uint8_t> msg(20, 0xAB);
  const std::vector<uint8_t> out = encrypt(h.ctx, msg);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[8], 1);  // fill flag

  // The last plaintext block: 4 message bytes and the fill 1 .. 12.
  std::vector<uint8_t> raw(out.begin() + 48, out.end());
  // The key was generated inside the context, so it has to be exported before Python can decrypt
  // with it.
  uint8_t key[32];
  size_t key_len = sizeof(key);
  ASSERT_EQ(aes_export_raw_key(h.ctx, key, &key_len), AES_OK);
  const auto ref = kavrel_test::run_python(
      "import sys\nfrom Cryptodome.Cipher import AES\nk, c = sys.stdin.read().split()\n"
      "print(AES.new(bytes.fromhex(k), AES.MODE_ECB).decrypt(bytes.fromhex(c)).hex())\n",
      to_hex(key, key_len) + " " + to_hex(raw.data(), raw.size()));
  EXPECT_EQ(ref.out, "abababab0102030405060708090a0b0c\n");

  // Prefilled with 0xEE so that the zeros expected in bytes 20 to 31 can only come from decryption
  // clearing the fill it removed.
  std::vector<uint8_t> back(out.size(), 0xEE);
  size_t n = back.size();
  ASSERT_EQ(aes_decrypt_message(h.ctx, out.data(), out.size(), back.data(), &n), AES_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 20), msg);
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 20, back.begin() + 32), std::vector<uint8_t>(12, 0));
}

TEST(aes, refuses_malformed_fill_and_headers)
{
  context_holder h;
  ASSERT_EQ(aes_generate_key_128(h.ctx), AES_OK);
  ASSERT_EQ(aes_set_mode(h.ctx, AES_MODE_ECB, nullptr), AES_OK);
  uint8_t key[16];
  size_t key_len = sizeof(key);
  ASSERT_EQ(aes_export_raw_key(h.ctx, key, &key_len), AES_OK);

  // Builds an encrypted message whose single last block decrypts to `plain`.
  auto with_last_block = [&](const std::string& plain_hex, uint8_t fill_flag) {
    const auto ref = kavrel_test::run_python(
        "import sys\nfrom Cryptodome.Cipher import AES\nk, p = sys.stdin.read().split()\n"
        "print(AES.new(bytes.fromhex(k), AES.MODE_ECB).encrypt(bytes.fromhex(p)).hex())\n",
        to_hex(key, key_len) + " " + plain_hex);
    std::vector<uint8_t> msg = encrypt(h.ctx, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> block = from_hex(ref.out.substr(0, 32));
    std::copy(block.begin(), block.end(), msg.begin() + 32);
    msg[8] = fill_flag;
    return msg;
  };

  struct bad_case
  {
    const char* name;
    std::string last_block;
    uint8_t fill_flag;
  };
  // The last byte of the block gives the fill length, which must be 1 to 15, and the fill must
  // count up to it. The second case counts correctly to 16 and is still refused; the third claims
  // 3 bytes but ends in 02 04 03. The fourth has a good fill, so only its flag is wrong.
  const bad_case cases[] = {
    {"fill length 0", "41414141414141414141414141414100", 1},
    {"fill length 16", "0102030405060708090a0b0c0d0e0f10", 1},
    {"fill not counting", "41414141414141414141414101020403", 1},
    {"fill flag 2", "41414141414141414141414141010203", 2},
  };
  for (const bad_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> msg = with_last_block(c.last_block, c.fill_flag);
    std::vector<uint8_t> out(msg.size());
    size_t n = out.size();
    EXPECT_EQ(aes_decrypt_message(h.ctx, msg.data(), msg.size(), out.data(), &n), AES_ERR_FORMAT);
  }
  // A good fill for comparison.
  {
    const std::vector<uint8_t> msg = with_last_block("41414141414141414141414141010203", 1);
    std::vector<uint8_t> out(msg.size());
    size_t n = out.size();
    EXPECT_EQ(aes_decrypt_message(h.ctx, msg.data(), msg.size(), out.data(), &n), AES_OK);
    // The last byte is 3, so 16 - 3 = 13 bytes of message remain.
    EXPECT_EQ(n, 13u);
  }

  std::vector<uint8_t> msg = encrypt(h.ctx, std::vector<uint8_t>(16, 7));
  std::vector<uint8_t> out(msg.size());
  for (size_t byte : {0u, 4u, 5u, 6u})
  {
    std::vector<uint8_t> bad = msg;
    // Flipping one bit changes the byte whatever it held, and working on a fresh copy keeps each
    // case to a single damaged byte.
    bad[byte] ^= 0x40;
    size_t n = out.size();
    EXPECT_EQ(aes_decrypt_message(h.ctx, bad.data(), bad.size(), out.data(), &n), AES_ERR_FORMAT) << byte;
  }
  size_t n = out.size();
  // 47 bytes are not a whole number of blocks, which is an argument error. The 16 bytes tried next
  // are a whole block but shorter than the header, and get a different code. n is reset between
  // the calls because it is also an output.
  EXPECT_EQ(aes_decrypt_message(h.ctx, msg.data(), msg.size() - 1, out.data(), &n), AES_ERR_ARG3);
  n = out.size();
  EXPECT_EQ(aes_decrypt_message(h.ctx, msg.data(), 16, out.data(), &n), AES_ERR_BUFFER);
}

TEST(aes, cbc_context_chains_from_one_message_to_the_next)
{
  context_holder h;
  ASSERT_EQ(aes_generate_key_192(h.ctx), AES_OK);
  // No mode is set, so this also pins down that a new context chains. The 40 bytes become 48 with
  // fill, and the last cipher block of the 80-byte message, bytes 64 to 79, must reappear as the
  // chaining block in the second header.
  const std::vector<uint8_t> first = encrypt(h.ctx, std::vector<uint8_t>(40, 3));
  const std::vector<uint8_t> second = encrypt(h.ctx, std::vector<uint8_t>(5, 4));
  EXPECT_EQ(to_hex(second.data() + 16, 16), to_hex(first.data() + first.size() - 16, 16));
}

TEST(aes, key_import_and_export_keep_or_replace_the_key)
{
  context_holder h;
  const std::vector<uint8_t> k16 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  ASSERT_EQ(aes_import_raw_key(h.ctx, k16.data(), 16), AES_OK);
  // 20 bytes is not an AES key size. The refused import must leave the earlier key in place, which
  // the next two checks confirm.
  const uint8_t k20[20] = {};
  EXPECT_EQ(aes_import_raw_key(h.ctx, k20, sizeof(k20)), AES_ERR_ARG3);
  EXPECT_EQ(h.ctx->key->raw_length, 16u);
  EXPECT_EQ(to_hex(h.ctx->key->raw, 16), "2b7e151628aed2a6abf7158809cf4f3c");

  std::vector<uint8_t> k32(32, 9);
  ASSERT_EQ(aes_import_raw_key(h.ctx, k32.data(), 32), AES_OK);
  EXPECT_EQ(h.ctx->key->round_keys, 15u);

  size_t n = 0;
  EXPECT_EQ(aes_export_key(h.ctx, nullptr, &n), AES_OK);
  // A 16-byte header followed by the 32 key bytes.
  EXPECT_EQ(n, 48u);
  std::vector<uint8_t> wrapped(n);
  n = 47;
  EXPECT_EQ(aes_export_key(h.ctx, wrapped.data(), &n), AES_ERR_BUFFER);
  n = wrapped.size();
  ASSERT_EQ(aes_export_key(h.ctx, wrapped.data(), &n), AES_OK);
  // Byte 7 is the key length, 0x20 for 32 bytes, and the first byte is the letter V.
  EXPECT_EQ(to_hex(wrapped.data(), 16), "56524d4b010100200000000000000000");

  context_holder other;
  ASSERT_EQ(aes_import_key(other.ctx, wrapped.data(), wrapped.size()), AES_OK);
  EXPECT_EQ(to_hex(other.ctx->key->raw, 32), to_hex(k32.data(), 32));
  wrapped[0] = 'X';
  EXPECT_EQ(aes_import_key(other.ctx, wrapped.data(), wrapped.size()), AES_ERR_FORMAT);
  // Restores the marker so that the length is the only thing wrong: the header now says 16 while
  // 32 key bytes follow.
  wrapped[0] = 'V';
  wrapped[7] = 16;
  EXPECT_EQ(aes_import_key(other.ctx, wrapped.data(), wrapped.size()), AES_ERR_ARG3);

  // A context that was never given a key. The numbered argument errors follow parameter position:
  // a null context is ARG1, an unknown mode ARG2.
  context_holder empty;
  n = 64;
  EXPECT_EQ(aes_export_raw_key(empty.ctx, wrapped.data(), &n), AES_ERR_NO_KEY);
  EXPECT_EQ(aes_export_key(nullptr, wrapped.data(), &n), AES_ERR_ARG1);
  uint8_t block[16] = {};
  EXPECT_EQ(aes_context_ten_rounds(empty.ctx, block), AES_ERR_NO_KEY);
  EXPECT_EQ(aes_set_mode(empty.ctx, 3, nullptr), AES_ERR_ARG2);
  EXPECT_EQ(aes_context_free(nullptr), AES_ERR_ARG1);
}

TEST(aes, hex_dump_breaks_lines_after_sixteen_bytes)
{
  const std::vector<uint8_t> data = kavrel_test::patterned_bytes(17, 10, 16);
  size_t n = 0;
  ASSERT_EQ(aes_hex_dump(nullptr, &n, data.data(), data.size()), AES_OK);
  // Three characters for each of 17 bytes, one line break and the closing zero: 51 + 1 + 1 = 53. A
  // capacity of 52 is therefore refused even though the visible text would fit.
  EXPECT_EQ(n, 53u);
  std::string text(n, '?');
  ASSERT_EQ(aes_hex_dump(&text[0], &n, data.data(), data.size()), AES_OK);
  EXPECT_EQ(text, std::string("0a 1a 2a 3a 4a 5a 6a 7a 8a 9a aa ba ca da ea fa \n0a ") + '\0');
  n = 52;
  EXPECT_EQ(aes_hex_dump(&text[0], &n, data.data(), data.size()), AES_ERR_BUFFER);
}

// The module's ten-round transform is the slow hash's software one.
TEST(aes, ten_round_transform_matches_the_slow_hash_tables)
{
  context_holder h;
  // A 32-byte key expands to 15 round keys, more than ten rounds use, so both sides must read the
  // same leading part of the schedule.
  const std::vector<uint8_t> key = kavrel_test::patterned_bytes(32, 5);
  ASSERT_EQ(aes_import_raw_key(h.ctx, key.data(), key.size()), AES_OK);
  for (int n = 0; n < 8; ++n)
  {
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i)
      a[i] = b[i] = uint8_t(n * 31 + i * 9);
    ASSERT_EQ(aes_context_ten_rounds(h.ctx, a), AES_OK);
    // Both transforms work in place, on separate copies of the same block.
    soft_aes_ten_rounds(b, b, h.ctx->key->expanded);
    EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
  }
}
