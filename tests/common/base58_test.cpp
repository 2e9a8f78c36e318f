/*
 * Pins down the base58 text format, the tagged addresses built on it and the varint that carries
 * the tag. Data is encoded in blocks of 8 bytes to 11 characters, with a shorter fixed width for
 * the tail, so text length follows from byte count alone. An address is the encoding of varint
 * tag, data and the first four bytes of a hash over both. The tests go both ways, and check that
 * refused text leaves the caller's output variables as they were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/base58.h"
#include "common/varint_text.h"
#include "crypto/hash.h"
#include "test_support.h"

using tools::base58::decode;
using tools::base58::decode_addr;
using tools::base58::encode;
using tools::base58::encode_addr;

namespace
{
  std::string bytes(const std::string& hex)
  {
    const auto v = kavrel_test::from_hex(hex);
    return std::string(v.begin(), v.end());
  }

  std::string random_bytes(std::size_t n)
  {
    std::string s(n, '\0');
    // With n at 0 there is no byte to fill, so the call is skipped.
    if (n)
      randombytes_buf(&s[0], n);
    return s;
  }
}

TEST(base58, known_encodings)
{
  struct known
  {
    std::string data_hex;
    std::string text;
  };
  // One byte takes two characters: 0xff is 255 = 4 * 58 + 23, and digits 4 and 23 are '5' and 'Q'.
  // Nine zero bytes take 11 + 2 = 13 characters, as leading zeros are kept.
  const known cases[] = {
    {"", ""},
    {"00", "11"},
    {"0001", "112"},
    {"0000000000000000", "11111111111"},
    {"ff", "5Q"},
    {"ffffffffffffffff", "jpXCZedGfVQ"},
    {kavrel_test::to_hex(std::string("abc")), "1ZiCa"},
    {"000000000000000000", "1111111111111"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(encode(bytes(c.data_hex)), c.text) << c.data_hex;
    // Starts non-empty so that decoding the empty text has to clear it.
    std::string decoded = "junk";
    ASSERT_TRUE(decode(c.text, decoded)) << c.text;
    EXPECT_EQ(kavrel_test::to_hex(decoded), c.data_hex);
  }
}

TEST(base58, text_length_depends_only_on_byte_count)
{
  // Characters needed for a tail of 0 to 7 bytes. For n = 20 that gives 2 * 11 + widths[4] = 28.
  const std::size_t widths[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
  for (std::size_t n = 0; n <= 40; ++n)
  {
    // The smallest and the largest value of each length, so padding cannot depend on the value.
    const std::string zeros(n, '\0'), ones(n, '\xff');
    const std::size_t expected = n / 8 * 11 + widths[n % 8];
    EXPECT_EQ(encode(zeros).size(), expected) << n;
    EXPECT_EQ(encode(ones).size(), expected) << n;
  }
}

TEST(base58, round_trips_random_data)
{
  for (std::size_t n = 0; n <= 80; ++n)
  {
    const std::string data = random_bytes(n);
    std::string back;
    ASSERT_TRUE(decode(encode(data), back)) << n;
    EXPECT_EQ(back, data);
  }
}

TEST(base58, refuses_bad_text_and_leaves_output_alone)
{
  // Eleven times the highest digit is 58^11 - 1, about 2.5e19, while eight bytes hold only up to
  // about 1.8e19.
  const std::string elevens_z(11, 'z');
  // Tails of 1, 4 or 8 characters match no byte count, and 12, 15 and 19 are one full block plus
  // such a tail. The byte 0x80 is negative where char is signed, which would break an unchecked
  // table index.
  const std::vector<std::string> bad = {
    "1", "1111", "11111111", std::string(12, '1'), std::string(15, '1'), std::string(19, '1'),  // block sizes
    elevens_z,                                                                               // above 2^64
    "5R",                                                                                    // 256 in one byte
    "11111111110", "1111111111O", "1111111111I", "1111111111l", "1111111111 ", "11111111111+",
    std::string("1\x80"), std::string("1") + '\0', "1{", "1!",
  };
  for (const auto& text : bad)
  {
    std::string data = "keep";
    EXPECT_FALSE(decode(text, data)) << text;
    EXPECT_EQ(data, "keep");
  }
  // 255 is the largest value that fits one byte, the neighbour of the refused "5R".
  std::string ff;
  ASSERT_TRUE(decode("5Q", ff));
  EXPECT_EQ(ff, "\xff");
}

TEST(base58, accepts_exactly_the_texts_encoding_produces)
{
  // Every two-character text: the valid ones are the encodings of one byte.
  static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  int accepted = 0;
  for (char a : std::string(alphabet))
  {
    for (char b : std::string(alphabet))
    {
      const std::string text{a, b};
      std::string data;
      if (decode(text, data))
      {
        ++accepted;
        // Encoding again must give the same text, so no two texts stand for the same byte. Of 58 *
        // 58 = 3364 texts, 256 pass.
        EXPECT_EQ(encode(data), text);
      }
    }
  }
  EXPECT_EQ(accepted, 256);
}

TEST(base58_address, round_trips_tags_and_data)
{
  // The tags sit where the varint grows: 127 takes one byte, 128 and 0x3fff two, 0x4000 three, and
  // 2^63 and above ten.
  const std::uint64_t tags[] = {0, 1, 18, 127, 128, 0x3fff, 0x4000, 1ull << 63, UINT64_MAX};
  for (std::uint64_t tag : tags)
  {
    for (std::size_t n : {0, 1, 64, 72})
    {
      const std::string data = random_bytes(n);
      std::uint64_t t = 0;
      std::string d;
      ASSERT_TRUE(decode_addr(encode_addr(tag, data), t, d)) << tag << "/" << n;
      EXPECT_EQ(t, tag);
      EXPECT_EQ(d, data);
    }
  }
}

TEST(base58_address, layout_is_varint_tag_data_and_keccak_checksum)
{
  const std::string data = random_bytes(64);
  const std::string payload = std::string("\x80\x01", 2) + data;  // tag 128
  // The hash covers the tag as well as the data, so a changed tag is caught too.
  const crypto::hash h = crypto::qs_fast_hash(payload.data(), payload.size());
  EXPECT_EQ(encode_addr(128, data), encode(payload + std::string(h.data, 4)));
}

TEST(base58_address, refuses_short_corrupted_and_malformed_addresses)
{
  // 1 tag byte, 64 data bytes and 4 checksum bytes make 69, which is 8 * 11 + 7 = 95 characters.
  const std::string good = encode_addr(18, random_bytes(64));
  std::uint64_t tag = 99;
  std::string data = "keep";

  // Any one character changed breaks the checksum (or the text).
  for (std::size_t i = 0; i < good.size(); i += 5)
  {
    std::string bad = good;
    // Picks '3' where the character already is '2', so the text really changes.
    bad[i] = bad[i] == '2' ? '3' : '2';
    EXPECT_FALSE(decode_addr(bad, tag, data)) << i;
  }
  // Four bytes or fewer cannot hold a tag and a checksum.
  for (std::size_t n = 0; n <= 4; ++n)
    EXPECT_FALSE(decode_addr(encode(random_bytes(n)), tag, data)) << n;

  // Gives a payload a correct checksum, so that a refusal can only come from the tag.
  auto with_checksum = [](const std::string& payload) {
    const crypto::hash h = crypto::qs_fast_hash(payload.data(), payload.size());
    return encode(payload + std::string(h.data, 4));
  };
  // A padded tag (a zero byte after the first) and a tag above 64 bits.
  EXPECT_FALSE(decode_addr(with_checksum(std::string("\x80\x00", 2) + "data"), tag, data));
  // The tenth byte adds its value times 2^63: 2 goes past 64 bits, while 1, used further down,
  // gives exactly UINT64_MAX.
  EXPECT_FALSE(decode_addr(with_checksum(std::string(9, '\xff') + "\x02" + "data"), tag, data));
  // Neither output was written by the refused calls above.
  EXPECT_EQ(tag, 99u);
  EXPECT_EQ(data, "keep");
  EXPECT_FALSE(decode_addr("not base58!", tag, data));

  // A payload that ends inside the varint: every byte is tag, no data.
  ASSERT_TRUE(decode_addr(with_checksum("\x81\x82\x83"), tag, data));
  // Seven bits per byte, lowest first: 1 + 256 + 49152 = 49409. The top bit of the last byte asks
  // for more, but the end of the payload closes the tag.
  EXPECT_EQ(tag, 1u | (2u << 7) | (3u << 14));
  EXPECT_EQ(data, "");
  ASSERT_TRUE(decode_addr(with_checksum(std::string(9, '\xff') + "\x01"), tag, data));
  EXPECT_EQ(tag, UINT64_MAX);
}

TEST(varint, strings_of_edge_values)
{
  // Zero needs the counted constructor, since a literal "\0" would make an empty string.
  const std::pair<std::uint64_t, std::string> cases[] = {
    {0, std::string(1, '\0')},
    {1, "\x01"},
    {127, "\x7f"},
    {128, "\x80\x01"},
    {16383, "\xff\x7f"},
    {16384, "\x80\x80\x01"},
    {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kavrel_test::to_hex(tools::varint_to_string(c.first)), kavrel_test::to_hex(c.second)) << c.first;
}
