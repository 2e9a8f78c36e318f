/*
 * Compares the rct point, scalar, hash and conversion functions with independent results. The
 * sodium_ helpers compute the expected points and reduced scalars through libsodium, and
 * keccak_hex runs a Python script for the expected digests. Random inputs also come from
 * libsodium, so they are reduced scalars and points of the prime-order subgroup; undecodable
 * encodings and torsion points are built by hand where a test needs them. libsodium is initialised
 * by a static object before the test bodies run, since the helpers depend on it.
 */
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/crypto.h"
#include "key_fixtures.h"
#include "scalar_edges.h"
#include "log_capture.h"
#include "ringct/rct_ops.h"
#include "test_support.h"

// The group and scalar arithmetic is checked against libsodium's
// Ed25519 core functions, the hashes against pycryptodome's Keccak.

namespace
{
  // sodium_init returns 1 when the library was already set up, so only a negative result stops the
  // run.
  struct sodium_ready
  {
    sodium_ready()
    {
      if (sodium_init() < 0)
        std::abort();
    }
  } const sodium_ready_once;

  std::string hex(const rct::key& k) { return kavrel_test::to_hex(k.bytes, 32); }

  rct::key key_of(const unsigned char* p)
  {
    rct::key k;
    std::memcpy(k.bytes, p, 32);
    return k;
  }

  // Yields a reduced, nonzero scalar, which the sodium helpers below rely on: with zero their
  // product would be the identity and libsodium would report failure.
  rct::key random_scalar()
  {
    rct::key k;
    crypto_core_ed25519_scalar_random(k.bytes);
    return k;
  }

  rct::key random_point()
  {
    rct::key k;
    crypto_core_ed25519_random(k.bytes);
    return k;
  }

  // The noclamp variant multiplies by the scalar as given; the clamping one would first change
  // some of its bits and compute another product. EXPECT is used because ASSERT macros do not
  // compile in a function that returns a value.
  rct::key sodium_base(const rct::key& s)
  {
    rct::key r;
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(r.bytes, s.bytes), 0);
    return r;
  }

  rct::key sodium_mul(const rct::key& s, const rct::key& p)
  {
    rct::key r;
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(r.bytes, s.bytes, p.bytes), 0);
    return r;
  }

  // libsodium's addition asks that both operands are on the curve, not that they have prime order,
  // so this helper can also add a torsion point.
  rct::key sodium_add(const rct::key& a, const rct::key& b)
  {
    rct::key r;
    EXPECT_EQ(crypto_core_ed25519_add(r.bytes, a.bytes, b.bytes), 0);
    return r;
  }

  rct::key sodium_sub(const rct::key& a, const rct::key& b)
  {
    rct::key r;
    EXPECT_EQ(crypto_core_ed25519_sub(r.bytes, a.bytes, b.bytes), 0);
    return r;
  }

  // 32 bytes that decode to no curve point.
  rct::key undecodable()
  {
    rct::key k = rct::zero;
    // Counts y up from 2 and returns the first value with no matching x on the curve. Roughly half
    // of all y values have none, so a small one is found quickly.
    for (unsigned y = 2;; ++y)
    {
      k.bytes[0] = static_cast<unsigned char>(y);
      ge_p3 p;
      if (ge_frombytes_vartime(&p, k.bytes) != 0)
        return k;
    }
  }

  std::string keccak_hex(const std::string& data)
  {
    // The data travels as hex on standard input, so zero bytes and line breaks survive. This is
    // the original Keccak padding, whose digests differ from those of SHA3-256 in Python's
    // hashlib.
    const auto r = kavrel_test::run_python(
      "import sys\nfrom Cryptodome.Hash import keccak\n"
      "print(keccak.new(data=bytes.fromhex(sys.stdin.read().strip()), digest_bits=256).hexdigest())\n",
      kavrel_test::to_hex(data));
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
  }

  rct::key sodium_reduce32(const rct::key& k)
  {
    // The reduction takes 64 little-endian bytes, so zeros in the upper half leave the value
    // unchanged.
    unsigned char wide[64] = {};
    std::memcpy(wide, k.bytes, 32);
    rct::key r;
    crypto_core_ed25519_scalar_reduce(r.bytes, wide);
    return r;
  }
}

TEST(rct_ops, named_constants_have_their_defining_properties)
{
  rct::key r;
  // The 32 bytes of identity also serve as the scalar one: inv_eight * eight gives them modulo the
  // group order, adding them to minus_one gives zero, and multiplying the base point by them gives
  // G.
  crypto_core_ed25519_scalar_mul(r.bytes, rct::inv_eight.bytes, rct::eight.bytes);
  EXPECT_EQ(hex(r), hex(rct::identity));
  crypto_core_ed25519_scalar_add(r.bytes, rct::minus_one.bytes, rct::identity.bytes);
  EXPECT_EQ(hex(r), hex(rct::zero));
  EXPECT_EQ(hex(sodium_reduce32(rct::group_order)), hex(rct::zero));
  crypto_core_ed25519_scalar_add(r.bytes, rct::identity.bytes, rct::identity.bytes);
  EXPECT_EQ(hex(r), hex(rct::two));
  EXPECT_EQ(hex(sodium_base(rct::identity)), hex(rct::G));

  // H is 8 times the point encoded by the Keccak digest of G.
  const auto digest = kavrel_test::from_hex(keccak_hex(std::string(reinterpret_cast<const char*>(rct::G.bytes), 32)));
  rct::key p = key_of(digest.data());
  // Three doublings take the point to 2, 4 and then 8 times itself. Multiplying by the cofactor 8
  // removes any small-order part, which puts H in the prime-order subgroup.
  for (int i = 0; i < 3; ++i)
    p = sodium_add(p, p);
  EXPECT_EQ(hex(p), hex(rct::H));
  EXPECT_EQ(hex(rct::scalarmultH(rct::identity)), hex(rct::H));
}

TEST(rct_ops, multiplications_match_libsodium)
{
  for (int i = 0; i < 16; ++i)
  {
    const rct::key a = random_scalar(), P = random_point();
    EXPECT_EQ(hex(rct::scalarmultBase(a)), hex(sodium_base(a)));
    EXPECT_EQ(hex(rct::scalarmultKey(P, a)), hex(sodium_mul(a, P)));
    rct::key out;
    rct::scalarmultKey(out, P, a);
    EXPECT_EQ(hex(out), hex(sodium_mul(a, P)));
    EXPECT_EQ(hex(rct::scalarmultH(a)), hex(sodium_mul(a, rct::H)));
    EXPECT_EQ(hex(rct::scalarmult8(P)), hex(sodium_mul(rct::eight, P)));
  }
}

TEST(rct_ops, h_multiplication_takes_any_32_bytes)
{
  for (const auto& [what, bytes] : kavrel_test::full_scalar_edges())
  {
    SCOPED_TRACE(what);
    const rct::key a = key_of(bytes.data());
    const rct::key aH = rct::scalarmultH(a);
    EXPECT_EQ(hex(aH), hex(key_of(device_test::point_mult(bytes, device_test::b32(rct::H)).data())));
    // Below 2^255 the generic multiplication by H answers as before.
    if (bytes[31] < 0x80)
    {
      ge_p2 generic;
      // ge_scalarmult has the precondition that the top scalar byte is at most 127, hence the
      // guard around this comparison.
      ge_scalarmult(&generic, a.bytes, &ge_p3_H);
      rct::key before;
      ge_tobytes(before.bytes, &generic);
      EXPECT_EQ(hex(aH), hex(before));
    }
  }
}

TEST(rct_ops, base_multiplication_reduces_its_scalar_first)
{
  rct::key a = rct::zero;
  a.bytes[0] = 5;
  // a + l still fits in 32 bytes for a small a.
  rct::key a_plus_l;
  unsigned carry = 0;
  // Byte-wise addition with carry, lowest byte first. The first byte is 5 + 0xed = 0xf2 and the
  // other bytes of a are zero, so the carry stays 0 here. The sum names the same multiple of G as
  // a does, because l*G is the identity.
  for (int i = 0; i < 32; ++i)
  {
    const unsigned s = a.bytes[i] + rct::group_order.bytes[i] + carry;
    a_plus_l.bytes[i] = static_cast<unsigned char>(s);
    carry = s >> 8;
  }
  EXPECT_EQ(hex(rct::scalarmultBase(a_plus_l)), hex(rct::scalarmultBase(a)));
  // The output may be the input.
  rct::key in_place = a_plus_l;
  rct::scalarmultBase(in_place, in_place);
  EXPECT_EQ(hex(in_place), hex(sodium_base(a)));
}

TEST(rct_ops, sums_match_libsodium)
{
  for (int i = 0; i < 8; ++i)
  {
    const rct::key A = random_point(), B = random_point(), C = random_point();
    const rct::key a = random_scalar(), b = random_scalar(), c = random_scalar();
    EXPECT_EQ(hex(rct::addKeys(A, B)), hex(sodium_add(A, B)));
    rct::key d;
    rct::subKeys(d, A, B);
    EXPECT_EQ(hex(d), hex(sodium_sub(A, B)));
    EXPECT_EQ(hex(rct::addKeys(rct::keyV{A, B, C})), hex(sodium_add(sodium_add(A, B), C)));
    rct::key acc;
    rct::addKeys(acc, rct::keyV{A, B, C});
    EXPECT_EQ(hex(acc), hex(sodium_add(sodium_add(A, B), C)));

    rct::key r;
    rct::addKeysG(r, a, B);
    EXPECT_EQ(hex(r), hex(sodium_add(sodium_base(a), B)));
    rct::addKeys2(r, a, b, B);
    EXPECT_EQ(hex(r), hex(sodium_add(sodium_base(a), sodium_mul(b, B))));

    // A precomputed table stands for its point in the sums below. addKeys3 accepts the first point
    // either encoded or as a table, and both overloads must give a*A + b*B.
    ge_dsmp At, Bt, Ct;
    rct::precomp(At, A);
    rct::precomp(Bt, B);
    rct::precomp(Ct, C);
    const rct::key aAbB = sodium_add(sodium_mul(a, A), sodium_mul(b, B));
    rct::addKeys3(r, a, A, b, Bt);
    EXPECT_EQ(hex(r), hex(aAbB));
    rct::addKeys3(r, a, At, b, Bt);
    EXPECT_EQ(hex(r), hex(aAbB));
    rct::addKeysGBC(r, a, b, Bt, c, Ct);
    EXPECT_EQ(hex(r), hex(sodium_add(sodium_add(sodium_base(a), sodium_mul(b, B)), sodium_mul(c, C))));
    rct::addKeysABC(r, a, At, b, Bt, c, Ct);
    EXPECT_EQ(hex(r), hex(sodium_add(aAbB, sodium_mul(c, C))));
  }
  // An empty sum has to be the neutral element, and a single key has to come back unchanged.
  EXPECT_EQ(hex(rct::addKeys(rct::keyV{})), hex(rct::identity));
  const rct::key P = random_point();
  EXPECT_EQ(hex(rct::addKeys(rct::keyV{P})), hex(P));
}

TEST(rct_ops, undecodable_points_throw_naming_the_check)
{
  const rct::key bad = undecodable(), P = random_point(), a = random_scalar();
  ge_dsmp table;
  rct::precomp(table, P);
  struct case_t
  {
    const char* name;
    std::function<void()> op;
    const char* message;
  };
  // The number closing a message tells which check fired, and so reveals the decoding order.
  // addKeys(bad, bad) stops at 434 while addKeys(bad, P) gets on to 435, so the second operand is
  // decoded before the first; subKeys shows the same with 536 and 537. addKeysG and the
  // accumulating addKeys are expected to report 434 too, the same text as the two-key addKeys.
  const case_t cases[] = {
    {"scalarmultKey out", [&] { rct::key r; rct::scalarmultKey(r, bad, a); }, "ge_frombytes_vartime failed at 371"},
    {"scalarmultKey returning", [&] { rct::scalarmultKey(bad, a); }, "ge_frombytes_vartime failed at 380"},
    {"scalarmult8 key", [&] { rct::scalarmult8(bad); }, "ge_frombytes_vartime failed at 400"},
    {"scalarmult8 p3", [&] { ge_p3 r; rct::scalarmult8(r, bad); }, "ge_frombytes_vartime failed at 415"},
    {"addKeys both bad", [&] { rct::addKeys(bad, bad); }, "ge_frombytes_vartime failed at 434"},
    {"addKeys A bad", [&] { rct::addKeys(bad, P); }, "ge_frombytes_vartime failed at 435"},
    {"addKeys first of vector", [&] { rct::addKeys(rct::keyV{bad, P}); }, "ge_frombytes_vartime failed at 454"},
    {"addKeys later of vector", [&] { rct::addKeys(rct::keyV{P, bad}); }, "ge_frombytes_vartime failed at 457"},
    {"accumulating addKeys", [&] { rct::key r; rct::addKeys(r, rct::keyV{P, bad}); }, "ge_frombytes_vartime failed at 434"},
    {"addKeysG", [&] { rct::key r; rct::addKeysG(r, a, bad); }, "ge_frombytes_vartime failed at 434"},
    {"addKeys2", [&] { rct::key r; rct::addKeys2(r, a, a, bad); }, "ge_frombytes_vartime failed at 481"},
    {"precomp", [&] { ge_dsmp t; rct::precomp(t, bad); }, "ge_frombytes_vartime failed at 490"},
    {"addKeys3", [&] { rct::key r; rct::addKeys3(r, a, bad, a, table); }, "ge_frombytes_vartime failed at 500"},
    {"subKeys both bad", [&] { rct::key r; rct::subKeys(r, bad, bad); }, "ge_frombytes_vartime failed at 536"},
    {"subKeys A bad", [&] { rct::key r; rct::subKeys(r, bad, P); }, "ge_frombytes_vartime failed at 537"},
  };
  for (const auto& c : cases)
  {
    // A new capture for each case keeps the records of earlier operations out of the count.
    kavrel_test::log_capture logs("ringct:WARNING");
    try
    {
      c.op();
      ADD_FAILURE() << c.name << " did not throw";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    const auto records = logs.records();
    // A failure logs exactly one warning with the exception's own text. The ASSERT ends the test
    // on any other count, because records[0] must exist below.
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].level, el::Level::Warning) << c.name;
    EXPECT_EQ(records[0].message, c.message) << c.name;
  }
}

TEST(rct_ops, subgroup_test_refuses_torsion_and_undecodable_points)
{
  // The point of order 2: y = -1.
  rct::key order2;
  // The field prime is 2^255 - 19, so -1 is 2^255 - 20: in little-endian order that is 0xec, then
  // 0xff bytes, then 0x7f.
  std::memset(order2.bytes, 0xff, 32);
  order2.bytes[0] = 0xec;
  order2.bytes[31] = 0x7f;
  const rct::key P = random_point();
  const rct::key with_torsion = sodium_add(P, order2);

  // The identity counts as a member here, although libsodium's own point check refuses it for its
  // small order.
  EXPECT_TRUE(rct::isInMainSubgroup(rct::identity));
  EXPECT_TRUE(rct::isInMainSubgroup(rct::G));
  EXPECT_TRUE(rct::isInMainSubgroup(rct::H));
  EXPECT_TRUE(rct::isInMainSubgroup(P));
  // The sum is a curve point of order 2l, with l the subgroup's prime order, so it decodes and has
  // to be turned down for its order.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(with_torsion.bytes), 0);
  EXPECT_FALSE(rct::isInMainSubgroup(with_torsion));
  EXPECT_FALSE(rct::isInMainSubgroup(order2));
  EXPECT_FALSE(rct::isInMainSubgroup(undecodable()));
  ge_p3 decoded;
  EXPECT_TRUE(rct::isInMainSubgroup(decoded, P));
  rct::key back;
  ge_p3_tobytes(back.bytes, &decoded);
  EXPECT_EQ(hex(back), hex(P));
}

TEST(rct_ops, hashes_match_keccak_and_reduce_like_libsodium)
{
  const rct::key k1 = random_point(), k2 = random_point(), k3 = random_scalar();
  const std::string cat = std::string(reinterpret_cast<const char*>(k1.bytes), 32) +
                          std::string(reinterpret_cast<const char*>(k2.bytes), 32) +
                          std::string(reinterpret_cast<const char*>(k3.bytes), 32);
  // Keys are hashed as one run of bytes with no length or separator, so three keys give a 96-byte
  // input.
  EXPECT_EQ(hex(rct::qs_fast_hash(rct::keyV{k1, k2, k3})), keccak_hex(cat));
  EXPECT_EQ(hex(rct::hash_to_scalar(rct::keyV{k1, k2, k3})), hex(sodium_reduce32(rct::qs_fast_hash(rct::keyV{k1, k2, k3}))));
  EXPECT_EQ(hex(rct::qs_fast_hash(rct::keyV{})), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(rct::hash_to_scalar(rct::keyV{})), hex(sodium_reduce32(rct::qs_fast_hash(rct::keyV{}))));
  EXPECT_EQ(hex(rct::qs_fast_hash(k1)), keccak_hex(cat.substr(0, 32)));

  rct::key four[4] = {k1, k2, k3, k1};
  const rct::keyV as_vector(four, four + 4);
  EXPECT_EQ(hex(rct::qs_fast_hash4(four)), hex(rct::qs_fast_hash(as_vector)));
  EXPECT_EQ(hex(rct::hash_to_scalar4(four)), hex(rct::hash_to_scalar(as_vector)));
  rct::keyArray64 arr;
  for (std::size_t i = 0; i < arr.size(); ++i)
    arr[i] = i % 2 ? k1 : k2;
  EXPECT_EQ(hex(rct::hash_to_scalar(arr)), hex(rct::hash_to_scalar(rct::keyV(arr.begin(), arr.end()))));
}

TEST(rct_ops, hash_to_point_lands_in_the_prime_order_subgroup)
{
  for (int i = 0; i < 8; ++i)
  {
    // The scalar serves just as 32 arbitrary bytes. The same bytes go to crypto::hash_to_ec as a
    // public key, and both routes must reach one point.
    const rct::key k = random_scalar();
    ge_p3 p;
    rct::hash_to_p3(p, k);
    rct::key enc;
    ge_p3_tobytes(enc.bytes, &p);
    EXPECT_TRUE(rct::isInMainSubgroup(enc));
    EXPECT_NE(crypto_core_ed25519_is_valid_point(enc.bytes), 0);
    crypto::public_key pk;
    std::memcpy(pk.data, k.bytes, 32);
    ge_p3 q;
    crypto::hash_to_ec(pk, q);
    rct::key enc2;
    ge_p3_tobytes(enc2.bytes, &q);
    EXPECT_EQ(hex(enc), hex(enc2));
  }
}

TEST(rct_ops, amounts_convert_to_keys_and_bits_and_back)
{
  for (const rct::kvr_amount v : {rct::kvr_amount(0), rct::kvr_amount(1), rct::kvr_amount(0x0123456789abcdefull),
                                  ~rct::kvr_amount(0)})
  {
    EXPECT_EQ(rct::h2d(rct::d2h(v)), v);
    rct::bits64 bits;
    rct::amountToBits(bits, v);
    EXPECT_EQ(rct::bitsToAmount(bits), v);
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(bits[i], static_cast<int>((v >> i) & 1));
  }
  // The low byte comes first: 0x0102 becomes 02 01 and then 30 zero bytes.
  EXPECT_EQ(hex(rct::d2h(0x0102)), "0201" + std::string(60, '0'));
  rct::key k = random_point();
  EXPECT_EQ(rct::h2d(k), rct::h2d(rct::d2h(rct::h2d(k))));  // bytes 8 to 31 are ignored
  rct::bits64 bits;
  // The bits cover the low 64 of the key's 256, so converting back leaves bytes 8 to 31 zero.
  rct::keyToBits(bits, k);
  rct::key back;
  rct::bitsToKey(back, bits);
  EXPECT_EQ(hex(back), hex(rct::d2h(rct::h2d(k))));
}

TEST(rct_ops, random_values_are_reduced_and_bounded)
{
  // EXPECT_THROW checks the type and drops the exception, so an inner handler compares the text
  // and then rethrows.
  EXPECT_THROW(
    {
      try
      {
        rct::skvGen(0);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "0 keys requested");
        throw;
      }
    },
    std::runtime_error);
  const rct::keyV v = rct::skvGen(3);
  ASSERT_EQ(v.size(), 3u);
  for (const auto& k : v)
  {
    EXPECT_EQ(sc_check(k.bytes), 0);
    EXPECT_NE(sc_isnonzero(k.bytes), 0);
  }
  EXPECT_NE(hex(v[0]), hex(v[1]));

  // A limit of 0 stands for the whole 64-bit range. A uniform draw from it stays below 2^32 with a
  // chance of 2^-32, so 64 draws will practically always include a wider value.
  bool wide = false;
  for (int i = 0; i < 64; ++i)
  {
    EXPECT_EQ(rct::randomAmount(1), 0u);
    EXPECT_LT(rct::randomAmount(10), 10u);
    wide = wide || rct::randomAmount(0) > 0xffffffffull;
  }
  EXPECT_TRUE(wide);

  const auto [sk, pk] = rct::ctKeyPairGen(1000);
  EXPECT_EQ(hex(pk.dest), hex(sodium_base(sk.dest)));
  EXPECT_EQ(hex(pk.mask), hex(sodium_add(sodium_base(sk.mask), sodium_mul(rct::d2h(1000), rct::H))));
  const auto [s2, p2] = rct::keyPairGen();
  EXPECT_EQ(hex(p2), hex(sodium_base(s2)));
  EXPECT_TRUE(rct::isInMainSubgroup(rct::pointGen()));
}

TEST(rct_ops, vector_powers_and_key_matrices)
{
  const rct::key x = random_scalar();
  EXPECT_TRUE(rct::vector_powers(x, 0).empty());
  const rct::keyV one = rct::vector_powers(x, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(hex(one[0]), hex(rct::identity));
  // Powers start at x^0, so n entries end at x^(n-1).
  const rct::keyV three = rct::vector_powers(x, 3);
  rct::key xx;
  crypto_core_ed25519_scalar_mul(xx.bytes, x.bytes, x.bytes);
  EXPECT_EQ(hex(three[1]), hex(x));
  EXPECT_EQ(hex(three[2]), hex(xx));

  const rct::keyM m = rct::makeKeyM(2, 3);
  // The outer vector has one entry per column: makeKeyM(2, 3) gives 3 vectors of 2 keys, and
  // m[2][1] is the last key.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].size(), 2u);
  EXPECT_EQ(hex(m[2][1]), hex(rct::zero));

  rct::key a = random_scalar(), b = a;
  EXPECT_TRUE(rct::equalKeys(a, b));
  // The difference sits in the last byte, which a comparison covering fewer than 32 bytes would
  // miss.
  b.bytes[31] ^= 1;
  EXPECT_FALSE(rct::equalKeys(a, b));

  unsigned char reduced[32];
  rct::sc_reduce32_to(reduced, rct::group_order.bytes);
  EXPECT_EQ(kavrel_test::to_hex(reduced, 32), hex(rct::zero));
  EXPECT_EQ(rct::group_order.bytes[0], 0xed);  // the input is left alone
}
