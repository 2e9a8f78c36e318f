#include <gtest/gtest.h>

#include <string.h>

#include "crypto/groestl.h"
#include "test_support.h"

using kavrel_test::to_hex;

// The published Groestl-256 digests of the empty message and of the
// pangram; a message of 56 bytes or more needs a second padding block.
TEST(groestl, digests_match_published_values)
{
  struct kat
  {
    const char* msg;
    const char* digest;
  };
  const kat cases[] = {
    {"", "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467"},
    {"The quick brown fox jumps over the lazy dog",
     "8c7ad62eb26a21297bc39c2d7293b4bd4d3399fa8afab29e970471739e28b301"},
  };
  for (const kat& c : cases)
  {
    uint8_t out[32];
    groestl256_digest(reinterpret_cast<const uint8_t*>(c.msg), 8 * strlen(c.msg), out);
    EXPECT_EQ(to_hex(out, 32), c.digest) << c.msg;
  }
}

// The padding rule, seen from outside: a message's digest depends on every
// one of its bits and on its length, including the bits of a partial byte.
TEST(groestl, partial_last_byte_counts_only_its_high_bits)
{
  const uint8_t a[1] = {0xA0};
  const uint8_t b[1] = {0xBF};  // same three high bits, different low bits
  uint8_t da[32], db[32], d_full[32];
  groestl256_digest(a, 3, da);
  groestl256_digest(b, 3, db);
  groestl256_digest(a, 8, d_full);
  EXPECT_EQ(to_hex(da, 32), to_hex(db, 32));
  EXPECT_NE(to_hex(da, 32), to_hex(d_full, 32));
}
