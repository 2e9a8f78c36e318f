#include <cstdlib>
#include <sstream>
#include <vector>

#include "curve_fixtures.h"
#include "crypto/field_wide.h"

using namespace curve_test;

namespace
{
  // Field elements as 32 bytes, including the non-canonical encodings of 0 to
  // 18 (p to 2^255 - 1), which the field operations must reduce.
  std::vector<bytes32> field_inputs()
  {
    std::vector<bytes32> v = {hex32("0000000000000000000000000000000000000000000000000000000000000000"),
                              hex32("0100000000000000000000000000000000000000000000000000000000000000"),
                              hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                              hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                              hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")};
    for (int i = 0; i < 40; ++i)
    {
      bytes32 b;
      randombytes_buf(b.data(), 32);
      b[31] &= 0x7f;
      v.push_back(b);
    }
    return v;
  }

  bytes32 to_bytes(const fe f)
  {
    bytes32 b;
    fe_tobytes(b.data(), f);
    return b;
  }
}

TEST(field, operations_match_python_integers)
{
  // For each pair: f + g, f - g, -f, f * g, f^2, 2 f^2, 1/f and the square
  // root candidate u v^3 (u v^7)^((p - 5) / 8), all canonical.
  const auto inputs = field_inputs();
  std::ostringstream in;
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < inputs.size(); ++i)
  {
    const bytes32& a = inputs[i];
    const bytes32& b = inputs[(i * 7 + 3) % inputs.size()];
    in << hex(a) << " " << hex(b) << "\n";
    fe f, g, r;
    fe_frombytes(f, a.data());
    fe_frombytes(g, b.data());
    std::string line;
    fe_add(r, f, g);
    line += hex(to_bytes(r));
    fe_sub(r, f, g);
    line += hex(to_bytes(r));
    fe_neg(r, f);
    line += hex(to_bytes(r));
    fe_mul(r, f, g);
    line += hex(to_bytes(r));
    fe_sq(r, f);
    line += hex(to_bytes(r));
    fe_sq2(r, f);
    line += hex(to_bytes(r));
    fe_invert(r, f);
    line += hex(to_bytes(r));
    fe_divpowm1(r, f, g);
    line += hex(to_bytes(r));
    line += fe_isnonzero(f) ? "1" : "0";
    line += fe_isnegative(f) ? "1" : "0";
    ours.push_back(line);
  }
  const auto r = kavrel_test::run_python(std::string(curve_py) + R"PY(
import sys
data = sys.stdin.read().split()
for i in range(0, len(data), 2):
    f, g = le(data[i]) % P, le(data[i + 1]) % P
    print(out(f + g) + out(f - g) + out(-f) + out(f * g) + out(f * f) + out(2 * f * f) +
          out(pow(f, P - 2, P)) + out(f * g**3 * pow(f * g**7, (P - 5) // 8, P)) +
          ("1" if f else "0") + str(f & 1))
)PY",
                                         in.str());
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  for (const auto& line : ours)
  {
    std::string expected;
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(line, expected);
  }
}

TEST(field, sums_of_reduced_elements_encode_canonically)
{
  // Multiplication and encoding take unreduced sums; the largest elements
  // (p - 1) summed several times stress the carry bounds.
  fe a, s;
  const bytes32 pm1 = hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  fe_frombytes(a, pm1.data());
  fe_add(s, a, a);
  fe_add(s, s, a);  // 3 (p - 1) = p - 3
  EXPECT_EQ(hex(to_bytes(s)), "eaffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  fe_sub(s, s, a);
  fe_sub(s, s, a);
  fe_sub(s, s, a);
  fe_sub(s, s, a);  // -(p - 1) = 1
  EXPECT_EQ(hex(to_bytes(s)), hex(identity));
  fe m;
  fe_add(s, a, a);
  fe_mul(m, s, s);  // (2 (p - 1))^2 = 4
  EXPECT_EQ(hex(to_bytes(m)), hex(small_scalar(4)));
}

TEST(field, paired_products_agree_with_the_ten_limb_products)
{
  // The products on digit pairs (where the compiler has 128-bit integers)
  // and on ten 32-bit limbs must agree, also on unreduced sums.
  const auto inputs = field_inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i)
  {
    fe f, g, f3, r1, r2;
    fe_frombytes(f, inputs[i].data());
    fe_frombytes(g, inputs[(i + 1) % inputs.size()].data());
    fe_add(f3, f, f);
    fe_add(f3, f3, g);  // a sum of three elements, as the point formulas make
    fe_mul(r1, f3, g);
    fe_mul_ref(r2, f3, g);
    EXPECT_EQ(hex(to_bytes(r1)), hex(to_bytes(r2)));
    fe_sq(r1, f3);
    fe_sq_ref(r2, f3);
    EXPECT_EQ(hex(to_bytes(r1)), hex(to_bytes(r2)));
    fe_sq2(r1, f3);
    fe_sq2_ref(r2, f3);
    EXPECT_EQ(hex(to_bytes(r1)), hex(to_bytes(r2)));
    for (int k = 0; k < 10; ++k)
    {
      // Results keep the documented limb bounds.
      fe_mul(r1, f3, g);
      EXPECT_LE(std::abs(r1[k]), k % 2 ? (1 << 24) + 64 : (1 << 25)) << k;
    }
  }
}
