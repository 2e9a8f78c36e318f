// The ring database's record forms without LMDB: the format tag, the IV
// derivation pinned by a known answer and recomputed with pycryptodome's
// Keccak, record keys and values deciphered with libsodium's ChaCha20, the
// lenient varint reader of stored rings, the fallback to the older value
// form, and the order of the rings table's keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ringdb_fixtures.h"
#include "crypto/varint.h"
#include "test_support.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/errors/wallet_errors.h"

namespace rr = tools::ring_record;
using kavrel_test::from_hex;
using kavrel_test::log_capture;
using kavrel_test::to_hex;
using kavrel_test::what_of;
using ringdb_test::raw;
using ringdb_test::sodium_chacha20;

namespace
{
  crypto::key_image key_image_of(std::uint8_t first, std::uint8_t step = 1)
  {
    crypto::key_image ki;
    for (std::size_t i = 0; i < sizeof(ki); ++i)
      reinterpret_cast<std::uint8_t*>(&ki)[i] = static_cast<std::uint8_t>(first + step * i);
    return ki;
  }

  void fill_key(crypto::chacha_key& key, std::uint8_t first, std::uint8_t step = 0)
  {
    for (std::size_t i = 0; i < sizeof(key.data); ++i)
      key.data[i] = static_cast<std::uint8_t>(first + step * i);
  }

  std::string bytes(const std::string& hex)
  {
    const std::vector<unsigned char> v = from_hex(hex);
    return std::string(v.begin(), v.end());
  }

  std::string iv_hex(const crypto::chacha_iv& iv) { return to_hex(iv.data, sizeof(iv.data)); }
}

TEST(ring_record, format_tag_and_varints)
{
  EXPECT_EQ(rr::RING_FORMAT_TAG, 798237759845202u);
  EXPECT_EQ(to_hex(rr::compress_ring({})), "d2e6fcb0e3bfb501");
  EXPECT_EQ(to_hex(rr::compress_ring({0, 1, 127, 128, 300})), "d2e6fcb0e3bfb501" "00" "01" "7f" "8001" "ac02");
  EXPECT_EQ(to_hex(rr::compress_ring({std::numeric_limits<std::uint64_t>::max()})),
            "d2e6fcb0e3bfb501" "ffffffffffffffffff01");
}

TEST(ring_record, iv_known_answer_pins_the_salt)
{
  EXPECT_EQ(std::string(rr::RINGDB_IV_SALT, sizeof(rr::RINGDB_IV_SALT)), std::string("kavring\0", 8));

  // Key image 00 01 .. 1f, ring key 42 * 32: Keccak-256 over 72 bytes (field
  // 0) and 73 bytes (field 1), first 8 bytes.
  const crypto::key_image ki = key_image_of(0);
  crypto::chacha_key key;
  fill_key(key, 0x42);
  EXPECT_EQ(iv_hex(rr::derive_iv(ki, key, 0)), "52ae4a35999d0752");
  EXPECT_EQ(iv_hex(rr::derive_iv(ki, key, 1)), "deaddca8d7182a26");
}

TEST(ring_record, iv_matches_pycryptodome_keccak)
{
  std::ostringstream input, expected;
  for (int i = 0; i < 6; ++i)
  {
    const crypto::key_image ki = key_image_of(static_cast<std::uint8_t>(17 * i + 3), static_cast<std::uint8_t>(i + 5));
    crypto::chacha_key key;
    fill_key(key, static_cast<std::uint8_t>(31 * i), static_cast<std::uint8_t>(2 * i + 1));
    for (std::uint8_t field : {0, 1, 7})
    {
      input << kavrel_test::hex_of(ki) << " " << to_hex(key.data, sizeof(key.data)) << " " << int(field) << "\n";
      expected << iv_hex(rr::derive_iv(ki, key, field)) << "\n";
    }
  }
  const auto r = kavrel_test::run_python(R"(
import sys
from Cryptodome.Hash import keccak
for line in sys.stdin:
    ki, key, field = line.split()
    data = bytes.fromhex(ki) + bytes.fromhex(key) + b"kavring\x00"
    if int(field):
        data += bytes([int(field)])
    print(keccak.new(digest_bits=256, data=data).hexdigest()[:16])
)",
                                         input.str());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected.str());
}

TEST(ring_record, record_keys_and_values_decipher_with_libsodium)
{
  const crypto::key_image ki = key_image_of(9, 3);
  crypto::chacha_key key, other;
  fill_key(key, 0x11, 7);
  fill_key(other, 0x12, 7);

  const std::string record_key = rr::record_key(ki, key);
  ASSERT_EQ(record_key.size(), rr::record_key_size);
  const std::string iv0 = record_key.substr(0, 8);
  EXPECT_EQ(to_hex(iv0), iv_hex(rr::derive_iv(ki, key, rr::key_field)));
  EXPECT_EQ(sodium_chacha20(record_key.substr(8), iv0, key), raw(ki));
  // The same key image gives the same key under one ring key, another under
  // another ring key.
  EXPECT_EQ(rr::record_key(ki, key), record_key);
  EXPECT_NE(rr::record_key(ki, other).substr(0, 8), iv0);

  const std::vector<std::uint64_t> ring = {100, 200, 200, 5, 123456789};
  const std::string value = rr::encrypt(rr::compress_ring(ring), ki, key, rr::value_field);
  const std::string iv1 = value.substr(0, 8);
  EXPECT_EQ(to_hex(iv1), iv_hex(rr::derive_iv(ki, key, rr::value_field)));
  EXPECT_EQ(to_hex(sodium_chacha20(value.substr(8), iv1, key)),
            "d2e6fcb0e3bfb501" "64" "c801" "c801" "05" "959aef3a");
  EXPECT_EQ(rr::decode_ring_value(value, ki, key), ring);

  // The stored IV is neither read nor compared.
  std::string altered = value;
  altered[0] ^= 0x55;
  EXPECT_EQ(rr::decrypt(altered, ki, key, rr::value_field), rr::compress_ring(ring));
}

TEST(ring_record, decrypt_needs_the_eight_iv_bytes)
{
  const crypto::key_image ki = key_image_of(1);
  crypto::chacha_key key;
  fill_key(key, 3);
  for (std::size_t n = 0; n < 8; ++n)
  {
    log_capture logs("wallet.ringdb:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
                [&] { rr::decrypt(std::string(n, 'x'), ki, key, rr::value_field); }),
              "Bad ciphertext text")
      << n;
    EXPECT_TRUE(logs.has("ciphertext.size() < sizeof(iv). THROW EXCEPTION: tools::error::wallet_internal_error"))
      << logs.all_text();
  }
  EXPECT_EQ(rr::decrypt(std::string(8, 'x'), ki, key, rr::value_field), "");
}

TEST(ring_record, stored_ring_varints)
{
  const std::string tag = bytes("d2e6fcb0e3bfb501");
  struct
  {
    std::string encoded;
    std::uint64_t tag;
    std::vector<std::uint64_t> ring;
    bool fails;
  } cases[] = {
    {"", rr::RING_FORMAT_TAG, {}, false},
    {tag + bytes("64c801c801"), rr::RING_FORMAT_TAG, {100, 200, 200}, false},
    {tag, rr::RING_FORMAT_TAG, {}, false},
    {bytes("64c801"), rr::RING_FORMAT_TAG, {}, false},  // no tag: not this form
    {tag + tag, rr::RING_FORMAT_TAG, {rr::RING_FORMAT_TAG}, false},  // later, an ordinary member
    {bytes("64c801"), 0, {100, 200}, false},
    {bytes("00"), 0, {0}, false},
    // Cut short at the end of the value: the bits read so far.
    {bytes("0581"), 0, {5, 1}, false},
    {bytes("05ffff"), 0, {5, 0x3fff}, false},
    {bytes("ffffffffffffffffff01"), 0, {std::numeric_limits<std::uint64_t>::max()}, false},
    // A zero byte after the first, or more than 64 bits.
    {bytes("0580000a"), 0, {}, true},
    {bytes("ffffffffffffffffff02"), 0, {}, true},
    {bytes("ffffffffffffffffff8101"), 0, {}, true},
    {tag + bytes("6480"), rr::RING_FORMAT_TAG, {100, 0}, false},
    {tag + bytes("648000"), rr::RING_FORMAT_TAG, {}, true},
  };
  for (const auto& c : cases)
  {
    log_capture logs("wallet.ringdb:ERROR");
    if (c.fails)
    {
      EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { rr::decompress_ring(c.encoded, c.tag); }),
                "Internal error decompressing ring")
        << to_hex(c.encoded);
      EXPECT_TRUE(logs.has("read <= 0 || read > 256. THROW EXCEPTION: tools::error::wallet_internal_error"))
        << logs.all_text();
    }
    else
      EXPECT_EQ(rr::decompress_ring(c.encoded, c.tag), c.ring) << to_hex(c.encoded);
  }
}

TEST(ring_record, older_value_form_is_read_when_the_current_one_does_not_decode)
{
  const crypto::key_image ki = key_image_of(40, 5);
  crypto::chacha_key key;
  fill_key(key, 0x77, 3);

  // Older records: no tag, IV field 0. Read as the current form they do not
  // start with the tag.
  EXPECT_EQ(rr::decode_ring_value(rr::encrypt(bytes("070305"), ki, key, rr::legacy_value_field), ki, key),
            (std::vector<std::uint64_t>{7, 3, 5}));

  // An older record whose current-form reading fails to decode (about one in
  // five hundred): read all the same, the failed attempt's record left.
  bool found = false;
  for (std::uint64_t first = 0; first < 100000 && !found; ++first)
  {
    const std::vector<std::uint64_t> ring = {first, 3, 5};
    std::string legacy_plain;
    for (std::uint64_t v : ring)
      tools::write_varint(std::back_inserter(legacy_plain), v);
    const std::string value = rr::encrypt(legacy_plain, ki, key, rr::legacy_value_field);
    if (!what_of<tools::error::wallet_internal_error>(
           [&] { rr::decompress_ring(rr::decrypt(value, ki, key, rr::value_field), rr::RING_FORMAT_TAG); })
          .empty())
    {
      found = true;
      log_capture logs("wallet.ringdb:ERROR");
      EXPECT_EQ(rr::decode_ring_value(value, ki, key), ring);
      EXPECT_EQ(logs.count("read <= 0 || read > 256"), 1u) << logs.all_text();
    }
  }
  EXPECT_TRUE(found);

  // A value that decodes in neither form: its first plaintext bytes are 80 00
  // under the current IV and its last ones 80 00 under the older IV, built
  // from libsodium's key streams. The older form's error propagates.
  const std::string zeros(4, '\0');
  const crypto::chacha_iv iv1 = rr::derive_iv(ki, key, 1), iv0 = rr::derive_iv(ki, key, 0);
  const std::string ks1 = sodium_chacha20(zeros, std::string(iv1.data, iv1.data + 8), key);
  const std::string ks0 = sodium_chacha20(zeros, std::string(iv0.data, iv0.data + 8), key);
  std::string cipher(4, '\0');
  cipher[0] = static_cast<char>(0x80 ^ ks1[0]);
  cipher[1] = static_cast<char>(0x00 ^ ks1[1]);
  cipher[2] = static_cast<char>(0x80 ^ ks0[2]);
  cipher[3] = static_cast<char>(0x00 ^ ks0[3]);
  log_capture logs("wallet.ringdb:ERROR");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { rr::decode_ring_value(std::string(8, '\0') + cipher, ki, key); }),
            "Internal error decompressing ring");
  EXPECT_EQ(logs.count("read <= 0 || read > 256"), 2u) << logs.all_text();
}

TEST(ring_record, ring_key_order)
{
  auto key = [](std::initializer_list<std::pair<int, std::uint8_t>> set, std::size_t size = 40) {
    std::string k(size, '\0');
    for (const auto& b : set)
      k[b.first] = static_cast<char>(b.second);
    return k;
  };
  struct
  {
    std::string a, b;
    int order;
  } cases[] = {
    {key({}), key({}), 0},
    {key({{0, 0xff}}), key({{28, 0x01}}), -1},   // bytes 28-31 first
    {key({{28, 0x01}}), key({{29, 0x01}}), -1},  // little-endian within the word
    {key({{31, 0x01}}), key({{30, 0xff}}), 1},
    {key({{24, 0x02}}), key({{27, 0x01}}), -1},  // then bytes 24-27
    {key({{3, 0x80}}), key({{0, 0xff}}), 1},
    {key({{32, 0x01}}), key({{39, 0x02}}), 0},   // bytes 32-39 take no part
    {key({}, 32), key({{35, 9}}), 0},
    // Keys shorter than 32 bytes come first, in byte order.
    {key({{0, 0xff}}, 31), key({}, 32), -1},
    {key({{0, 1}}, 4), key({{0, 2}}, 2), -1},
    {key({{0, 1}}, 2), key({{0, 1}}, 4), -1},
    {std::string(), key({}, 1), -1},
    {std::string(), std::string(), 0},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(rr::compare_ring_keys(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.order)
      << to_hex(c.a) << " vs " << to_hex(c.b);
    EXPECT_EQ(rr::compare_ring_keys(c.b.data(), c.b.size(), c.a.data(), c.a.size()), -c.order);
  }

  EXPECT_EQ(rr::compare_output_indices(1, std::uint64_t(1) << 63), -1);
  EXPECT_EQ(rr::compare_output_indices(std::numeric_limits<std::uint64_t>::max(), 0), 1);
  EXPECT_EQ(rr::compare_output_indices(5, 5), 0);
}
