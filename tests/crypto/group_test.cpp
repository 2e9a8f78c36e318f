/*
 * Checks the curve's group operations against independent answers: libsodium for multiplications,
 * sums and table entries, a Python decoder for point decoding, and fixed encodings for known
 * points. The usual path is to decode a point, run one ge_ call and compare the hex of the
 * re-encoded result, because a point has many sets of projective coordinates but one canonical
 * encoding. Results that arrive as ge_p1p1 are converted to ge_p3 before they are encoded or
 * reused. Two tests draw on edge_scalars(), so a scalar added there reaches both.
 */
#include <sstream>
#include <vector>

#include "curve_fixtures.h"
#include "scalar_edges.h"
#include "crypto/keccak.h"

using namespace curve_test;

namespace
{
  // The scalars where digit recoding and carries go wrong first.
  std::vector<bytes32> edge_scalars()
  {
    bytes32 top{};  // 2^255 - 1, the largest scalar the multiplications take
    top.fill(0xff);
    top[31] = 0x7f;
    // Bytes are little-endian, so byte 31 is the most significant. Its value 0x08 leaves the
    // topmost radix-16 digit at 0, which gives the carry out of the digit below somewhere to land.
    bytes32 eights{};  // every radix-16 digit 8: the carry runs the whole length
    eights.fill(0x88);
    eights[31] = 0x08;
    bytes32 fifteen{};  // every sliding-window digit at the edge of its range
    fifteen.fill(0xff);
    fifteen[31] = 0x0f;
    return {small_scalar(0), small_scalar(1), small_scalar(2), small_scalar(8), small_scalar(16),
            l_plus(-1), l_plus(0), l_plus(1), top, eights, fifteen};
  }

  // The index which must be 0 to 7; it is not checked. Index 0 has to stay the neutral element,
  // because the small-order test expects infinity there and nowhere else. Entries 2 and 3, 4 and
  // 5, and 6 and 7 share their y and differ in the sign bit of x, the top bit of the last byte:
  // 0x05 becomes 0x85.
  bytes32 order_small(int which)
  {
    // The points of order 1, 2, 4 and 8: the neutral element, (0, -1),
    // (+-sqrt(-1), 0) and the four of order 8.
    static const char* hexes[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    };
    return hex32(hexes[which]);
  }
}

// Each variant is held to a value put together from libsodium's single multiplications and
// additions, so a mistake shared by the ge_ variants cannot hide behind their agreement with each
// other.
TEST(curve, multiplications_match_libsodium_on_random_inputs)
{
  for (int i = 0; i < 64; ++i)
  {
    const bytes32 a = random_scalar(), b = random_scalar(), c = random_scalar();
    const bytes32 P = random_point(), Q = random_point();
    const ge_p3 P3 = decode(P), Q3 = decode(Q);

    ge_p3 r3;
    ge_p2 r2;
    ge_scalarmult_base(&r3, a.data());
    EXPECT_EQ(hex(encode(r3)), hex(sodium_base(a)));

    ge_scalarmult(&r2, a.data(), &P3);
    EXPECT_EQ(hex(encode(r2)), hex(sodium_mult(a, P)));
    ge_scalarmult_p3(&r3, a.data(), &P3);
    EXPECT_EQ(hex(encode(r3)), hex(sodium_mult(a, P)));

    const std::string aP_bG = hex(sodium_add(sodium_mult(a, P), sodium_base(b)));
    ge_double_scalarmult_base_vartime(&r2, a.data(), &P3, b.data());
    EXPECT_EQ(hex(encode(r2)), aP_bG);
    ge_double_scalarmult_base_vartime_p3(&r3, a.data(), &P3, b.data());
    EXPECT_EQ(hex(encode(r3)), aP_bG);

    ge_dsmp Pi, Qi, Gi;
    ge_dsm_precomp(Pi, &P3);
    ge_dsm_precomp(Qi, &Q3);
    // The triple multiplication on precomputed tables takes its first point as a table too, so G
    // is decoded and given one. Both triple forms can then share one expected value, a*G + b*P +
    // c*Q.
    const ge_p3 G3 = decode(base_point);
    ge_dsm_precomp(Gi, &G3);
    const std::string aP_bQ = hex(sodium_add(sodium_mult(a, P), sodium_mult(b, Q)));
    ge_double_scalarmult_precomp_vartime(&r2, a.data(), &P3, b.data(), Qi);
    EXPECT_EQ(hex(encode(r2)), aP_bQ);
    ge_double_scalarmult_precomp_vartime2(&r2, a.data(), Pi, b.data(), Qi);
    EXPECT_EQ(hex(encode(r2)), aP_bQ);
    ge_double_scalarmult_precomp_vartime2_p3(&r3, a.data(), Pi, b.data(), Qi);
    EXPECT_EQ(hex(encode(r3)), aP_bQ);

    const std::string aG_bP_cQ = hex(sodium_add(sodium_add(sodium_base(a), sodium_mult(b, P)), sodium_mult(c, Q)));
    ge_triple_scalarmult_base_vartime(&r2, a.data(), b.data(), Pi, c.data(), Qi);
    EXPECT_EQ(hex(encode(r2)), aG_bP_cQ);
    ge_triple_scalarmult_precomp_vartime(&r2, a.data(), Gi, b.data(), Pi, c.data(), Qi);
    EXPECT_EQ(hex(encode(r2)), aG_bP_cQ);
  }
}

TEST(curve, multiplications_match_libsodium_on_edge_scalars)
{
  const bytes32 P = random_point();
  const ge_p3 P3 = decode(P);
  ge_dsmp Pi;
  ge_dsm_precomp(Pi, &P3);
  for (const bytes32& s : edge_scalars())
  {
    SCOPED_TRACE(hex(s));
    ge_p3 r3;
    ge_p2 r2;
    ge_scalarmult_base(&r3, s.data());
    EXPECT_EQ(hex(encode(r3)), hex(sodium_base(s)));
    ge_scalarmult(&r2, s.data(), &P3);
    EXPECT_EQ(hex(encode(r2)), hex(sodium_mult(s, P)));
    // Variable time against constant time, with the other scalar zero and not.
    ge_double_scalarmult_base_vartime(&r2, s.data(), &P3, small_scalar(0).data());
    EXPECT_EQ(hex(encode(r2)), hex(sodium_mult(s, P)));
    ge_double_scalarmult_base_vartime(&r2, small_scalar(0).data(), &P3, s.data());
    EXPECT_EQ(hex(encode(r2)), hex(sodium_base(s)));
    ge_double_scalarmult_precomp_vartime2(&r2, s.data(), Pi, s.data(), Pi);
    EXPECT_EQ(hex(encode(r2)), hex(sodium_add(sodium_mult(s, P), sodium_mult(s, P))));
  }
}

TEST(curve, base_multiples_of_one_and_l_are_g_and_neutral)
{
  ge_p3 r;
  ge_scalarmult_base(&r, small_scalar(1).data());
  EXPECT_EQ(hex(encode(r)), hex(base_point));
  ge_scalarmult_base(&r, l_plus(0).data());
  EXPECT_EQ(hex(encode(r)), hex(identity));
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r), 1);
}

TEST(curve, zero_scalars_give_the_neutral_element_in_every_form)
{
  const bytes32 zero{};
  const ge_p3 P3 = decode(random_point());
  ge_dsmp Pi;
  ge_dsm_precomp(Pi, &P3);
  ge_p2 r2;
  ge_p3 r3;
  ge_double_scalarmult_base_vartime(&r2, zero.data(), &P3, zero.data());
  EXPECT_EQ(hex(encode(r2)), hex(identity));
  ge_double_scalarmult_base_vartime_p3(&r3, zero.data(), &P3, zero.data());
  EXPECT_EQ(hex(encode(r3)), hex(identity));
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r3), 1);
  ge_double_scalarmult_precomp_vartime2_p3(&r3, zero.data(), Pi, zero.data(), Pi);
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r3), 1);
  ge_triple_scalarmult_base_vartime(&r2, zero.data(), zero.data(), Pi, zero.data(), Pi);
  EXPECT_EQ(hex(encode(r2)), hex(identity));
}

// Entry i must be (2i + 1)*P: entry 0 is P itself, entry 3 is 7P and entry 7 is 15P. For an odd
// digit d the matching index is therefore (d - 1) / 2.
TEST(curve, precomputed_odd_multiples_match_libsodium)
{
  const bytes32 P = random_point();
  const ge_p3 P3 = decode(P);
  ge_dsmp Pi;
  ge_dsm_precomp(Pi, &P3);
  for (int i = 0; i < 8; ++i)
  {
    // cached (Y + X, Y - X, Z, 2dT) back to a point: add it to the neutral element
    ge_p1p1 t;
    ge_p3 sum;
    ge_add(&t, &ge_p3_identity, &Pi[i]);
    ge_p1p1_to_p3(&sum, &t);
    EXPECT_EQ(hex(encode(sum)), hex(sodium_mult(small_scalar(2 * i + 1), P))) << i;
  }
}

// The loop over row takes the values 0 and 31 and stops at 62, so just these two rows of ge_base
// are compared, each with 8 entries.
TEST(curve, base_tables_hold_their_multiples)
{
  // Row i, entry j is (j + 1) * 256^i * G; entry i of ge_Bi is (2i + 1) * G.
  for (int row = 0; row < 32; row += 31)
  {
    bytes32 scalar{};
    scalar[row] = 1;
    for (int j = 0; j < 8; ++j)
    {
      ge_p1p1 t;
      ge_p3 sum;
      ge_madd(&t, &ge_p3_identity, &ge_base[row][j]);
      ge_p1p1_to_p3(&sum, &t);
      bytes32 s = scalar;
      // Setting byte row of a little-endian scalar to j + 1 gives (j + 1) * 256^row. The largest
      // case, row 31 with j = 7, is 8 * 2^248 = 2^251, still below the 2^255 limit of the
      // multiplications.
      s[row] = static_cast<unsigned char>(j + 1);
      EXPECT_EQ(hex(encode(sum)), hex(sodium_base(s))) << row << "," << j;
    }
  }
  for (int i = 0; i < 8; ++i)
  {
    ge_p1p1 t;
    ge_p3 sum;
    ge_madd(&t, &ge_p3_identity, &ge_Bi[i]);
    ge_p1p1_to_p3(&sum, &t);
    EXPECT_EQ(hex(encode(sum)), hex(sodium_base(small_scalar(2 * i + 1))));
  }
}

TEST(curve, h_table_holds_its_multiples)
{
  // Row i, entry j is (j + 1) * 256^i * H.
  const bytes32 H = hex32("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  for (int row = 0; row < 32; ++row)
    for (int j = 0; j < 8; ++j)
    {
      ge_p1p1 t;
      ge_p3 sum;
      ge_madd(&t, &ge_p3_identity, &ge_base_H[row][j]);
      ge_p1p1_to_p3(&sum, &t);
      bytes32 s{};
      s[row] = static_cast<unsigned char>(j + 1);
      EXPECT_EQ(hex(encode(sum)), hex(sodium_mult(s, H))) << row << "," << j;
    }
}

TEST(curve, fixed_base_h_agrees_with_the_generic_multiplication)
{
  const bytes32 H = hex32("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  struct h_case
  {
    std::string what;
    bytes32 scalar;  // bytes from len on are ignored: they hold noise here
    unsigned len;
  };
  // Fills all 32 bytes with a random scalar, then writes v into the low 8 in little-endian order:
  // v = 300 gives 0x2c, 0x01 and six zeros. Bytes 8 to 31 stay random, so a multiplication that
  // read past len = 8 would get another number and fail the comparison.
  const auto amount = [](uint64_t v) {
    bytes32 s;
    crypto_core_ed25519_scalar_random(s.data());
    for (int i = 0; i < 8; ++i)
      s[i] = static_cast<unsigned char>(v >> (8 * i));
    return s;
  };
  // The amounts cover both sides of a table lookup and the longest digit carries. 2^64 - 1 is
  // sixteen radix-16 digits of 15 and equals 16^16 - 1, so in signed digits digit 0 becomes -1 and
  // a 1 appears in digit 16, one past the digits of an 8-byte amount.
  std::vector<h_case> cases = {
    {"amount 0", amount(0), 8},
    {"amount 1", amount(1), 8},
    {"amount 2", amount(2), 8},
    {"amount 10^19, in the zero commitments' table", amount(10000000000000000000ull), 8},
    {"amount 11, not in it", amount(11), 8},
    {"amount 123456789012345", amount(123456789012345ull), 8},
    {"amount 2^63", amount(1ull << 63), 8},
    {"amount 2^64 - 1: the carry lands in digit 16", amount(UINT64_MAX), 8},
    {"amount of radix-16 digits 8: a carry the whole length", amount(0x8888888888888888ull), 8},
    {"one byte 0xff", amount(0xff), 1},
    {"31 bytes of 0xff", [] { bytes32 s; s.fill(0xff); return s; }(), 31},
  };
  for (int i = 0; i < 8; ++i)
  {
    uint64_t v;
    randombytes_buf(&v, sizeof(v));
    cases.push_back({"random amount " + std::to_string(v), amount(v), 8});
  }
  for (const bytes32& s : edge_scalars())
    cases.push_back({"full scalar " + hex(s), s, 32});
  for (int i = 0; i < 8; ++i)
    cases.push_back({"random full scalar", random_scalar(), 32});
  for (unsigned len : {1u, 2u, 16u, 24u})
    cases.push_back({"random scalar of " + std::to_string(len) + " bytes", random_scalar(), len});

  for (const h_case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The array must start as zeros: the generic multiplication gets no length and reads all 32
    // bytes, so those from len on have to be 0 for both calls to see the same number. A len above
    // 32 would make the copy overrun both arrays.
    bytes32 used{};
    std::memcpy(used.data(), c.scalar.data(), c.len);
    ge_p3 fixed, generic;
    ge_scalarmult_H(&fixed, c.scalar.data(), c.len);
    ge_scalarmult_p3(&generic, used.data(), &ge_p3_H);
    EXPECT_EQ(hex(encode(fixed)), hex(encode(generic)));
    // The generic call starts from the stored ge_p3_H, while libsodium gets H from the hex string,
    // so a wrong stored H fails here even if the two ge_ results agree.
    EXPECT_EQ(hex(encode(fixed)), hex(sodium_mult(used, H)));
  }
}

TEST(curve, fixed_base_h_takes_any_full_scalar)
{
  // H has order l, so a*H is (a mod l)*H for every 32-byte a. libsodium
  // drops the top bit of its scalar, so the reference reduces first.
  const bytes32 H = hex32("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  for (const auto& [what, scalar] : kavrel_test::full_scalar_edges())
  {
    SCOPED_TRACE(what);
    ge_p3 fixed;
    ge_scalarmult_H(&fixed, scalar.data(), 32);
    // Without the reduction a scalar of 2^255 would count as 0 in libsodium and give the neutral
    // element, while ge_scalarmult_H has to return (2^255 mod l)*H.
    EXPECT_EQ(hex(encode(fixed)), hex(sodium_mult(sodium_reduce32(scalar), H)));
  }
}

TEST(curve, subtraction_forms_undo_addition)
{
  const bytes32 P = random_point(), Q = random_point();
  const ge_p3 P3 = decode(P), Q3 = decode(Q);
  ge_cached Qc;
  // Q is put into cached form once and serves both ge_add and ge_sub, so the subtraction removes
  // exactly the operand that was added.
  ge_p3_to_cached(&Qc, &Q3);
  ge_p1p1 t;
  ge_p3 sum, back;
  ge_add(&t, &P3, &Qc);
  ge_p1p1_to_p3(&sum, &t);
  EXPECT_EQ(hex(encode(sum)), hex(sodium_add(P, Q)));
  ge_sub(&t, &sum, &Qc);
  ge_p1p1_to_p3(&back, &t);
  EXPECT_EQ(hex(encode(back)), hex(P));
  // msub against madd with a table point (3G)
  ge_madd(&t, &P3, &ge_Bi[1]);
  ge_p1p1_to_p3(&sum, &t);
  EXPECT_EQ(hex(encode(sum)), hex(sodium_add(P, sodium_base(small_scalar(3)))));
  ge_msub(&t, &sum, &ge_Bi[1]);
  ge_p1p1_to_p3(&back, &t);
  EXPECT_EQ(hex(encode(back)), hex(P));
}

TEST(curve, generator_h_is_eight_times_the_decoded_hash_of_g)
{
  char h[32];
  qs_fast_hash(base_point.data(), 32, h);
  bytes32 hb;
  std::memcpy(hb.data(), h, 32);
  // The hash bytes are taken directly as a point encoding, which works because this particular
  // value decodes; many hashes would not. Multiplying by the cofactor 8 then moves the point into
  // the subgroup of order l. ge_mul8 takes a ge_p2 and returns a ge_p1p1, hence the conversions
  // around it.
  const ge_p3 D = decode(hb);
  ge_p2 D2;
  ge_p3_to_p2(&D2, &D);
  ge_p1p1 t;
  ge_mul8(&t, &D2);
  ge_p3 H;
  ge_p1p1_to_p3(&H, &t);
  const std::string expected = "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94";
  EXPECT_EQ(hex(encode(H)), expected);
  EXPECT_EQ(hex(encode(ge_p3_H)), expected);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(encode(ge_p3_H).data()), 1);
}

TEST(curve, small_order_points_decode_and_vanish_times_eight)
{
  for (int i = 0; i < 8; ++i)
  {
    const bytes32 enc = order_small(i);
    SCOPED_TRACE(hex(enc));
    ge_p3 p;
    ASSERT_EQ(ge_frombytes_vartime(&p, enc.data()), 0);
    EXPECT_EQ(hex(encode(p)), hex(enc));
    EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), i == 0 ? 1 : 0);
    ge_p2 p2;
    ge_p3_to_p2(&p2, &p);
    ge_p1p1 t;
    ge_mul8(&t, &p2);
    ge_p3 r;
    ge_p1p1_to_p3(&r, &t);
    // 8 is a multiple of 1, 2, 4 and 8, so each of these points must end at the neutral element.
    EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r), 1);
  }
}

TEST(curve, decoder_edge_cases)
{
  struct decode_case
  {
    const char* hex;
    bool valid;
  };
  const decode_case cases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", true},   // y = 0, order 4
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1: (0, -1)
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // (0, -1) with sign 1
    {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
    {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = p, sign 1
    {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1 (1 mod p)
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = 2^255 - 1
    {"0100000000000000000000000000000000000000000000000000000000000080", false},  // y = 1, x = 0 negative
    {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2 is off the curve
  };
  for (const auto& c : cases)
  {
    ge_p3 p;
    const bytes32 enc = hex32(c.hex);
    EXPECT_EQ(ge_frombytes_vartime(&p, enc.data()) == 0, c.valid) << c.hex;
    if (c.valid)
    {
      EXPECT_EQ(hex(encode(p)), c.hex);
    }
  }
  // (0, -1) shares x = 0 with the neutral element, so an infinity check that looked at x alone
  // would report it wrongly.
  ge_p3 minus_one = decode(hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&minus_one), 0);
}

TEST(curve, decoder_agrees_with_python_on_random_bytes)
{
  // Random bytes are valid encodings about half the time; the Python decoder
  // follows RFC 8032 section 5.1.3.
  std::ostringstream in;
  std::vector<bytes32> inputs;
  for (int i = 0; i < 200; ++i)
  {
    bytes32 b;
    randombytes_buf(b.data(), b.size());
    // One input in four gets the low seven bits of its top byte set, which puts y at 2^255 - 2^248
    // or higher, while the sign bit stays random: 0x80 becomes 0xff and 0x12 becomes 0x7f.
    if (i % 4 == 0)
      b[31] |= 0x7f;  // y near or above p
    inputs.push_back(b);
    in << hex(b) << "\n";
  }
  // The script prints one word per input: a dash for a rejected encoding, otherwise affine x and y
  // run together. The loop below pairs answers with inputs purely by this order.
  const auto r = kavrel_test::run_python(std::string(curve_py) + R"PY(
import sys
for line in sys.stdin.read().split():
    pt = decode(line)
    print("-" if pt is None else out(pt[0]) + out(pt[1]))
)PY",
                                         in.str());
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  for (const bytes32& b : inputs)
  {
    std::string expected;
    ASSERT_TRUE(lines >> expected);
    ge_p3 p;
    const bool ok = ge_frombytes_vartime(&p, b.data()) == 0;
    ASSERT_EQ(ok, expected != "-") << hex(b);
    if (!ok)
      continue;
    unsigned char x[32], y[32];
    // Python prints affine coordinates while p is projective, so X and Y are both divided by Z,
    // using one shared inverse.
    fe zinv, xa, ya;
    fe_invert(zinv, p.Z);
    fe_mul(xa, p.X, zinv);
    fe_mul(ya, p.Y, zinv);
    fe_tobytes(x, xa);
    fe_tobytes(y, ya);
    EXPECT_EQ(kavrel_test::to_hex(x, 32) + kavrel_test::to_hex(y, 32), expected);
    EXPECT_EQ(hex(encode(p)), hex(b));
  }
}
