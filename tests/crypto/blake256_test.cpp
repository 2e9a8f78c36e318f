/*
 * Checks BLAKE-256 and BLAKE-224 digests and their MACs against fixed expected values, then checks
 * that the different ways of calling the code agree with each other. The one-shot digest is tied
 * to known answers first, and the streaming and in-place tests then use it as their reference.
 * Lengths passed to the digest and MAC one-shot calls are in bytes, while the absorb calls take
 * bits, hence the factor 8 at each of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/blake256.h"
#include "test_support.h"

using kavrel_test::from_hex;
using kavrel_test::patterned_bytes;
using kavrel_test::to_hex;

// Digests from the BLAKE paper (one zero byte, 72 zero bytes) and from two
// independent JavaScript implementations (@noble/hashes, blake-hash), across
// the padding boundaries at 55 and 56 bytes.
TEST(blake256, digests_match_published_and_independent_values)
{
  struct kat
  {
    std::vector<uint8_t> msg;
    const char* blake256;
    const char* blake224;
  };
  // A 64-byte block must also hold at least one padding byte and the 8-byte length: 55 + 1 + 8 =
  // 64 still fits in one block, while 56 bytes spill into a second. A null blake224 marks a row
  // with no BLAKE-224 value to compare.
  const kat cases[] = {
    {{}, "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a",
     "7dc5313b1c04512a174bd6503b89607aecbee0903d40a8a569c94eed"},
    {std::vector<uint8_t>(1, 0), "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87", nullptr},
    {std::vector<uint8_t>(72, 0), "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41", nullptr},
    {patterned_bytes(1), "b706d561742ad3671703c247eb927ee8a386369c79644131cdeb2c5c26bf6c5d",
     "48e1124cf025305b94c1e4bb9bd486885b135e7b29cbc99e798d7f57"},
    {patterned_bytes(55), "bd5241d172e5ee176179fa886b2a15742c734a4973620ddd6b5f47fca74e4aee",
     "3cff7bd69edbe5115a42a2259cbfd9bde2093d98ab360bcf7fa21a75"},
    {patterned_bytes(56), "2344df8e5b842f20951adcecd18f561c46498f1f8e9cba4119988fb3dcd723c9",
     "0973b094b4f6b3a32656007065dbe42c13edf212ded1602eb0df7861"},
    {patterned_bytes(64), "6d4e371d3366e12bca113bf3346655dfb017fdc784a58284752aa8101318590b",
     "79a52e4905c78f248f3eb425b599dc00c3b1cf650989d45fe1c08174"},
    {patterned_bytes(200), "3a11e576bb5647a2177cea941b246dab1b3fc7f304ced1948e7596eaa9fe1b5d",
     "d566720915e07f21b28f14f086861e600c6e72268c171f65599fb864"},
    {patterned_bytes(1000), "c1a0135b6e7e1efafbb1bb4582bddb0256cf51382134178551654e7a05ec10c7",
     "3ca6721671a4080c234754e827a94f2f690c5633ebe2858aa4282cc0"},
  };
  for (const kat& c : cases)
  {
    SCOPED_TRACE(c.msg.size());
    uint8_t out[32];
    blake256_digest(out, c.msg.data(), c.msg.size());
    EXPECT_EQ(to_hex(out, 32), c.blake256);
    if (c.blake224)
    {
      // Reuses out, so the 32-byte comparison has to come first; only the first 28 bytes belong to
      // this digest.
      blake224_digest(out, c.msg.data(), c.msg.size());
      EXPECT_EQ(to_hex(out, 28), c.blake224);
    }
  }
}

TEST(blake256, pieces_of_any_size_give_the_one_shot_digest)
{
  const std::vector<uint8_t> msg = patterned_bytes(300);
  uint8_t whole[32];
  blake256_digest(whole, msg.data(), msg.size());
  // The sizes sit on both sides of the 64-byte block, so a piece can leave a block part full, fill
  // it exactly or run past it. With 65, four pieces cover 260 bytes and the last one has 40.
  for (size_t piece : {1u, 7u, 55u, 63u, 64u, 65u, 128u})
  {
    blake256_state S;
    blake256_begin(&S);
    for (size_t off = 0; off < msg.size(); off += piece)
      blake256_absorb(&S, msg.data() + off, 8 * std::min(piece, msg.size() - off));
    // Absorbing nothing while 44 bytes (300 - 4 * 64) of the last block are pending must leave the
    // digest unchanged.
    blake256_absorb(&S, msg.data(), 0);
    uint8_t out[32];
    blake256_finish(&S, out);
    EXPECT_EQ(to_hex(out, 32), to_hex(whole, 32)) << piece;
  }
}

TEST(blake256, output_may_be_the_input_buffer)
{
  std::vector<uint8_t> buf = patterned_bytes(32);
  uint8_t separate[32];
  // The reference must be taken first, because the next call overwrites the whole 32-byte input
  // with its digest.
  blake256_digest(separate, buf.data(), buf.size());
  blake256_digest(buf.data(), buf.data(), buf.size());
  EXPECT_EQ(to_hex(buf.data(), 32), to_hex(separate, 32));
}

// HMAC against @noble/hashes' hmac over its BLAKE-1: a 64-byte key is used as
// it is, a 65-byte key is hashed first.
TEST(blake256, mac_matches_independent_hmac)
{
  const std::vector<uint8_t> key = patterned_bytes(65);
  const std::vector<uint8_t> data = patterned_bytes(100);
  struct kat
  {
    size_t key_len;
    const char* mac256;
    const char* mac224;
  };
  const kat cases[] = {
    {64, "c43c14b23973a38462490cf9887cef1996bad4eb85a75758256fd1cb3452ec2c",
     "9a72ff045a6526b8f66c04482f8ca573a8bf9d0a99f9bfe946727260"},
    {65, "7884e3f8f74263a77b5c9e4b38383153a17fc30df2be99dc972fda38824439e4",
     "b32c1a119ee366f2cd6eb87932b5ae395f4ff83adffc64ffda37a779"},
  };
  for (const kat& c : cases)
  {
    uint8_t out[32];
    blake256_mac(out, key.data(), c.key_len, data.data(), data.size());
    EXPECT_EQ(to_hex(out, 32), c.mac256) << c.key_len;
    blake224_mac(out, key.data(), c.key_len, data.data(), data.size());
    EXPECT_EQ(to_hex(out, 28), c.mac224) << c.key_len;

    blake256_mac_state S;
    blake256_mac_begin(&S, key.data(), c.key_len);
    // 30 + 70 bytes make up the same 100 bytes of data, split inside a block, so the expected MAC
    // is the one-shot value.
    blake256_mac_absorb(&S, data.data(), 8 * 30);
    blake256_mac_absorb(&S, data.data() + 30, 8 * 70);
    blake256_mac_finish(&S, out);
    EXPECT_EQ(to_hex(out, 32), c.mac256) << c.key_len;
  }
}
