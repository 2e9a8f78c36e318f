/*
 * Tests the key functions of crypto.h by recomputing their results with libsodium, the lower-level
 * ge_ and hash calls, or pycryptodome. b32() and from_b32() carry values between the typed 32-byte
 * structs and the plain arrays the references work on. The tests go from key pairs to the shared
 * derivation, on to the scalar and view tag for an output index, then to the one-time public and
 * secret keys and the key image. Several refused calls are also checked to leave their output
 * unchanged.
 */
#include <sstream>
#include <string>
#include <vector>

#include "curve_fixtures.h"
#include "crypto/crypto.h"

using namespace curve_test;

namespace
{
  // Copying the bytes avoids the aliasing trouble of a pointer cast. The static_assert rejects at
  // compile time a type whose size would make the copy read past v or miss part of it.
  template <class T>
  bytes32 b32(const T& v)
  {
    static_assert(sizeof(T) == 32, "32-byte value");
    bytes32 b;
    std::memcpy(b.data(), &v, 32);
    return b;
  }
  template <class T>
  T from_b32(const bytes32& b)
  {
    T v;
    std::memcpy(&v, b.data(), 32);
    return v;
  }
  crypto::secret_key secret_of(const bytes32& b)
  {
    crypto::secret_key s;
    std::memcpy(s.data, b.data(), 32);
    return s;
  }
  bytes32 keccak_reduced(const std::string& data)
  {
    bytes32 h;
    qs_fast_hash(data.data(), data.size(), reinterpret_cast<char*>(h.data()));
    return sodium_reduce32(h);
  }
  // The product comes back reduced mod l. That changes nothing for points of order l, such as the
  // multiples of G used below, but would give another result for a point with a small-order part.
  bytes32 times8(const bytes32& s)
  {
    bytes32 r;
    crypto_core_ed25519_scalar_mul(r.data(), s.data(), small_scalar(8).data());
    return r;
  }
}

TEST(keys, generated_pairs_and_recovery)
{
  crypto::public_key pub;
  crypto::secret_key sec;
  const crypto::secret_key seed = crypto::generate_keys(pub, sec);
  EXPECT_EQ(hex(b32(seed)), hex(b32(sec)));
  EXPECT_EQ(sc_check(reinterpret_cast<const unsigned char*>(sec.data)), 0);
  EXPECT_EQ(hex(b32(pub)), hex(sodium_base(b32(sec))));

  // Recovering from l: the seed comes back unchanged, the key is 0.
  const crypto::secret_key l = secret_of(l_plus(0));
  const crypto::secret_key back = crypto::generate_keys(pub, sec, l, true);
  EXPECT_EQ(hex(b32(back)), hex(l_plus(0)));
  EXPECT_EQ(hex(b32(sec)), hex(small_scalar(0)));
  EXPECT_EQ(hex(b32(pub)), hex(identity));

  bytes32 big;
  big.fill(0xff);
  crypto::generate_keys(pub, sec, secret_of(big), true);
  EXPECT_EQ(hex(b32(sec)), hex(sodium_reduce32(big)));
}

TEST(keys, secret_to_public_refuses_unreduced_scalars)
{
  crypto::public_key pub;
  std::memset(pub.data, 0x5a, 32);
  const crypto::public_key untouched = pub;
  for (const bytes32& s : {l_plus(0), l_plus(1), hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")})
  {
    EXPECT_FALSE(crypto::secret_key_to_public_key(secret_of(s), pub));
    EXPECT_EQ(pub, untouched);
  }
  // Zero counts as a reduced scalar, so it is accepted and gives the neutral element; the refusals
  // above begin at l.
  ASSERT_TRUE(crypto::secret_key_to_public_key(secret_of(small_scalar(0)), pub));
  EXPECT_EQ(hex(b32(pub)), hex(identity));
  const bytes32 s = random_scalar();
  ASSERT_TRUE(crypto::secret_key_to_public_key(secret_of(s), pub));
  EXPECT_EQ(hex(b32(pub)), hex(sodium_base(s)));
}

TEST(keys, check_key_decides_by_decoding)
{
  EXPECT_TRUE(crypto::check_key(crypto::null_pkey));
  EXPECT_TRUE(crypto::check_key(from_b32<crypto::public_key>(base_point)));
  EXPECT_FALSE(crypto::check_key(from_b32<crypto::public_key>(
    hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"))));
  EXPECT_EQ(hex(b32(crypto::null_skey)), hex(small_scalar(0)));
}

TEST(keys, derivation_is_symmetric_and_matches_libsodium)
{
  const bytes32 a = random_scalar(), r = random_scalar();
  const auto A = from_b32<crypto::public_key>(sodium_base(a));
  const auto R = from_b32<crypto::public_key>(sodium_base(r));
  crypto::key_derivation d1, d2;
  // r*A and a*R are both r*a*G, so either side reaches the same derivation. The function also
  // multiplies by the cofactor, which is why the reference below uses 8r.
  ASSERT_TRUE(crypto::generate_key_derivation(A, secret_of(r), d1));
  ASSERT_TRUE(crypto::generate_key_derivation(R, secret_of(a), d2));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(hex(b32(d1)), hex(sodium_mult(times8(r), b32(A))));

  crypto::key_derivation untouched;
  std::memset(untouched.data, 0x33, 32);
  crypto::key_derivation d3 = untouched;
  EXPECT_FALSE(crypto::generate_key_derivation(
    from_b32<crypto::public_key>(hex32("0200000000000000000000000000000000000000000000000000000000000000")),
    secret_of(a), d3));
  EXPECT_EQ(d3, untouched);
}

TEST(keys, output_index_varint_in_hashed_buffers)
{
  crypto::key_derivation d;
  randombytes_buf(d.data, 32);
  struct index_case
  {
    std::uint64_t index;
    std::string varint;
  };
  // Each varint byte carries 7 bits, lowest first, with the top bit set when more follow. 300 = 2
  // * 128 + 44 gives 0x2c | 0x80 = 0xac, then 0x02. UINT64_MAX fills nine bytes with 63 bits and
  // leaves one bit for the tenth. Index 0 needs the count constructor, since a literal holding
  // just a zero byte would make an empty string.
  const index_case cases[] = {
    {0, std::string(1, '\0')},
    {127, "\x7f"},
    {128, "\x80\x01"},
    {300, "\xac\x02"},
    {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : cases)
  {
    // The length is given explicitly because the random derivation may contain zero bytes.
    const std::string buf = std::string(d.data, 32) + c.varint;
    crypto::ec_scalar s;
    crypto::derivation_to_scalar(d, c.index, s);
    EXPECT_EQ(hex(b32(s)), hex(keccak_reduced(buf))) << c.index;

    crypto::view_tag tag;
    crypto::derive_view_tag(d, c.index, tag);
    char h[32];
    const std::string tagged = "view_tag" + buf;
    qs_fast_hash(tagged.data(), tagged.size(), h);
    EXPECT_EQ(tag.data, static_cast<std::uint8_t>(h[0])) << c.index;
  }
}

TEST(keys, view_tag_matches_pycryptodome)
{
  crypto::key_derivation d;
  randombytes_buf(d.data, 32);
  std::string ours;
  // These indices must match the tuple at the end of the script, in the same order, because the
  // tags are compared as one joined string.
  for (std::uint64_t i : {0ull, 1ull, 200ull, 1ull << 40})
  {
    crypto::view_tag tag;
    crypto::derive_view_tag(d, i, tag);
    ours += kavrel_test::to_hex(&tag.data, 1);
  }
  const auto r = kavrel_test::run_python(R"PY(
import sys
from Cryptodome.Hash import keccak
d = bytes.fromhex(sys.stdin.read().strip())
def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return out + bytes([v])
print("".join(keccak.new(data=b"view_tag" + d + varint(i), digest_bits=256).hexdigest()[:2]
              for i in (0, 1, 200, 1 << 40)))
)PY",
                                         kavrel_test::to_hex(d.data, 32));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(ours + "\n", r.out);
}

TEST(keys, one_time_keys_round_trip_through_subaddress_recovery)
{
  const bytes32 b = random_scalar();
  const auto B = from_b32<crypto::public_key>(sodium_base(b));
  crypto::key_derivation d;
  randombytes_buf(d.data, 32);  // any 32 bytes serve as a derivation here
  for (std::uint64_t i : {0ull, 1ull, 127ull, 128ull, 1000000ull})
  {
    crypto::public_key P, back;
    ASSERT_TRUE(crypto::derive_public_key(d, i, B, P));
    crypto::ec_scalar hs;
    crypto::derivation_to_scalar(d, i, hs);
    EXPECT_EQ(hex(b32(P)), hex(sodium_add(sodium_base(b32(hs)), b32(B))));

    ASSERT_TRUE(crypto::derive_subaddress_public_key(P, d, i, back));
    EXPECT_EQ(back, B);

    // With hs the scalar for this derivation and index, P is hs*G + B and the secret key is hs + b
    // mod l, so x*G has to equal P.
    crypto::secret_key x;
    crypto::derive_secret_key(d, i, secret_of(b), x);
    crypto::public_key xG;
    ASSERT_TRUE(crypto::secret_key_to_public_key(x, xG));
    EXPECT_EQ(xG, P);
  }
  const auto bad = from_b32<crypto::public_key>(hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));
  // out starts as B, so the last check can tell whether either refused call wrote to it.
  crypto::public_key out = B;
  EXPECT_FALSE(crypto::derive_public_key(d, 0, bad, out));
  EXPECT_FALSE(crypto::derive_subaddress_public_key(bad, d, 0, out));
  EXPECT_EQ(out, B);
}

TEST(keys, key_image_is_secret_times_hashed_key)
{
  const bytes32 x = random_scalar();
  const auto P = from_b32<crypto::public_key>(sodium_base(x));
  ge_p3 hp;
  crypto::hash_to_ec(P, hp);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(encode(hp).data()), 1);

  crypto::key_image image;
  crypto::generate_key_image(P, secret_of(x), image);
  EXPECT_EQ(hex(b32(image)), hex(sodium_mult(x, encode(hp))));

  // hash_to_ec hashes the key bytes first, then maps and multiplies by 8.
  char h[32];
  qs_fast_hash(P.data, 32, h);
  ge_p2 mapped;
  ge_fromfe_frombytes_vartime(&mapped, reinterpret_cast<const unsigned char*>(h));
  ge_p1p1 t;
  ge_mul8(&t, &mapped);
  ge_p3 expected;
  ge_p1p1_to_p3(&expected, &t);
  EXPECT_EQ(hex(encode(hp)), hex(encode(expected)));

  // Any 32 bytes are hashed, decodable or not.
  const auto junk = from_b32<crypto::public_key>(hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));
  crypto::generate_key_image(junk, secret_of(x), image);
  EXPECT_TRUE(crypto::check_key(from_b32<crypto::public_key>(b32(image))));
}

TEST(keys, secret_keys_compare_in_full)
{
  crypto::secret_key a = secret_of(random_scalar());
  crypto::secret_key b = a;
  EXPECT_TRUE(a == b);
  // Flipping one bit in the last byte catches a comparison that stops before the end.
  b.data[31] ^= 1;
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(crypto::null_skey == secret_of(small_scalar(0)));
}
