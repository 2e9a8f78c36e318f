/*
 * Tests the map from 32 bytes to a curve point, both alone and followed by multiplication by 8.
 * Fixed inputs are compared by encoding; random ones are made affine and handed to Python in one
 * batch to test the curve equation. map_times_eight() runs the chain from ge_p2 through ge_p1p1 to
 * ge_p3, the form the infinity check takes.
 */
#include <sstream>
#include <vector>

#include "curve_fixtures.h"

using namespace curve_test;

namespace
{
  ge_p3 map_times_eight(const bytes32& s)
  {
    ge_p2 p;
    ge_fromfe_frombytes_vartime(&p, s.data());
    ge_p1p1 t;
    ge_mul8(&t, &p);
    ge_p3 r;
    ge_p1p1_to_p3(&r, &t);
    return r;
  }
}

// The mapped point is (0, -1). Doubling it already gives the neutral element, so eight times it
// must as well.
TEST(hash_to_point, zero_maps_to_the_point_of_order_two)
{
  ge_p2 p;
  const bytes32 zero{};
  ge_fromfe_frombytes_vartime(&p, zero.data());
  EXPECT_EQ(hex(encode(p)), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const ge_p3 r = map_times_eight(zero);
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r), 1);
}

TEST(hash_to_point, top_bit_counts_as_nineteen)
{
  bytes32 top{};
  top[31] = 0x80;
  ge_p2 a, b;
  ge_fromfe_frombytes_vartime(&a, top.data());
  ge_fromfe_frombytes_vartime(&b, small_scalar(19).data());
  EXPECT_EQ(hex(encode(a)), hex(encode(b)));
  bytes32 r = random_scalar(), r19 = r;
  // Bit 255 is set in r alone; r19 was copied before and gets the addition instead.
  r[31] |= 0x80;
  // r + 2^255 = r + 19 (mod p); r is below 2^253, so adding 19 carries at most a little
  unsigned carry = 19;
  for (auto& byte : r19)
  {
    // This adds byte by byte with a carry: 0xf0 + 19 = 0x103 stores 0x03 and passes 1 on to the
    // next byte.
    carry += byte;
    byte = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  ge_fromfe_frombytes_vartime(&a, r.data());
  ge_fromfe_frombytes_vartime(&b, r19.data());
  EXPECT_EQ(hex(encode(a)), hex(encode(b)));
}

TEST(hash_to_point, results_lie_on_the_curve_and_land_in_the_subgroup_times_eight)
{
  // The map's output satisfies the curve equation (checked in Python), and
  // after the cofactor it is a valid prime-order point for libsodium.
  std::ostringstream in;
  std::vector<std::string> affine;
  for (int i = 0; i < 200; ++i)
  {
    bytes32 s;
    randombytes_buf(s.data(), 32);
    ge_p2 p;
    ge_fromfe_frombytes_vartime(&p, s.data());
    fe zinv, x, y;
    fe_invert(zinv, p.Z);
    fe_mul(x, p.X, zinv);
    fe_mul(y, p.Y, zinv);
    bytes32 xb, yb;
    fe_tobytes(xb.data(), x);
    fe_tobytes(yb.data(), y);
    in << hex(xb) << " " << hex(yb) << "\n";

    const ge_p3 r = map_times_eight(s);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(encode(r).data()), 1) << hex(s);
  }
  const auto r = kavrel_test::run_python(std::string(curve_py) + R"PY(
import sys
d = sys.stdin.read().split()
print(sum(1 for i in range(0, len(d), 2) if on_curve(le(d[i]), le(d[i + 1]))))
)PY",
                                         in.str());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "200\n");
}
