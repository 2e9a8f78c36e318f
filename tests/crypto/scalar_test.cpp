/*
 * Compares the sc_* scalar functions with libsodium's arithmetic modulo the group order l, on edge
 * values and on random ones. Scalars are 32-byte little-endian strings, compared as hex so that a
 * failure prints both values. Further tests fix results known without libsodium, outputs that
 * share storage with inputs, and the return values of sc_check and sc_isnonzero.
 */
#include <vector>

#include "curve_fixtures.h"

using namespace curve_test;

namespace
{
  bytes32 all_ones()
  {
    bytes32 b;
    b.fill(0xff);
    return b;
  }

  // Values at both ends of the reduced range 0 to l - 1, where sums and differences wrap: (l - 1)
  // + 2 gives 1, and 0 - 2 gives l - 2.
  std::vector<bytes32> reduced_edges()
  {
    return {small_scalar(0), small_scalar(1), small_scalar(2), l_plus(-1), l_plus(-2)};
  }
}

TEST(scalar, reduce32_matches_libsodium_on_edges_and_random_values)
{
  std::vector<bytes32> inputs = {small_scalar(0), small_scalar(1), l_plus(-1), l_plus(0), l_plus(1), all_ones()};
  for (int i = 0; i < 200; ++i)
  {
    bytes32 b;
    // l is just above 2^252, so about 15 of 16 random 32-byte strings are unreduced and really
    // exercise the reduction.
    randombytes_buf(b.data(), b.size());
    inputs.push_back(b);
  }
  for (const bytes32& in : inputs)
  {
    bytes32 s = in;
    sc_reduce32(s.data());
    EXPECT_EQ(hex(s), hex(sodium_reduce32(in))) << hex(in);
  }
  // Fixes the boundary without the reference: l itself must become 0, not stay as it is.
  bytes32 l = l_plus(0);
  sc_reduce32(l.data());
  EXPECT_EQ(hex(l), hex(small_scalar(0)));
}

TEST(scalar, reduce64_matches_libsodium)
{
  for (int i = 0; i < 200; ++i)
  {
    unsigned char wide[64], ours[64];
    // The first round takes the largest 64-byte input, 2^512 - 1; random bytes would hardly ever
    // come near it.
    if (i == 0)
      std::memset(wide, 0xff, sizeof(wide));
    else
      randombytes_buf(wide, sizeof(wide));
    // sc_reduce overwrites its input, so it works on a copy while libsodium reads the original.
    // The result is in the first 32 bytes of the buffer.
    std::memcpy(ours, wide, sizeof(wide));
    bytes32 expected;
    crypto_core_ed25519_scalar_reduce(expected.data(), wide);
    sc_reduce(ours);
    EXPECT_EQ(kavrel_test::to_hex(ours, 32), hex(expected));
  }
}

TEST(scalar, arithmetic_matches_libsodium)
{
  std::vector<bytes32> values = reduced_edges();
  // With the 5 edges this makes 17 values, so the loops below run 17 * 17 = 289 ordered pairs.
  // Order matters for the subtraction.
  for (int i = 0; i < 12; ++i)
    values.push_back(random_scalar());
  for (const bytes32& a : values)
  {
    for (const bytes32& b : values)
    {
      const bytes32 c = random_scalar();
      bytes32 ours, ref, ab;
      sc_add(ours.data(), a.data(), b.data());
      crypto_core_ed25519_scalar_add(ref.data(), a.data(), b.data());
      EXPECT_EQ(hex(ours), hex(ref)) << "add";
      sc_sub(ours.data(), a.data(), b.data());
      crypto_core_ed25519_scalar_sub(ref.data(), a.data(), b.data());
      EXPECT_EQ(hex(ours), hex(ref)) << "sub";
      sc_mul(ours.data(), a.data(), b.data());
      // ab keeps libsodium's product, as the muladd and mulsub references below are both built on
      // it.
      crypto_core_ed25519_scalar_mul(ab.data(), a.data(), b.data());
      EXPECT_EQ(hex(ours), hex(ab)) << "mul";
      sc_muladd(ours.data(), a.data(), b.data(), c.data());
      crypto_core_ed25519_scalar_add(ref.data(), ab.data(), c.data());
      EXPECT_EQ(hex(ours), hex(ref)) << "muladd";
      sc_mulsub(ours.data(), a.data(), b.data(), c.data());
      // sc_mulsub computes c - a * b, not a * b - c, hence c as the first operand here.
      crypto_core_ed25519_scalar_sub(ref.data(), c.data(), ab.data());
      EXPECT_EQ(hex(ours), hex(ref)) << "mulsub";
    }
  }
}

TEST(scalar, unreduced_operands_give_the_congruent_reduced_result)
{
  for (int i = 0; i < 100; ++i)
  {
    bytes32 a, b, c;
    randombytes_buf(a.data(), 32);
    randombytes_buf(b.data(), 32);
    randombytes_buf(c.data(), 32);
    if (i == 0)
      a = b = c = all_ones();
    // The reference works on operands reduced beforehand, while the sc_* calls get the raw bytes.
    // Both must end at the same reduced value, as reducing early does not change a result modulo
    // l.
    const bytes32 ar = sodium_reduce32(a), br = sodium_reduce32(b), cr = sodium_reduce32(c);
    bytes32 ours, ref, ab;
    crypto_core_ed25519_scalar_mul(ab.data(), ar.data(), br.data());
    sc_muladd(ours.data(), a.data(), b.data(), c.data());
    crypto_core_ed25519_scalar_add(ref.data(), ab.data(), cr.data());
    EXPECT_EQ(hex(ours), hex(ref));
    sc_mulsub(ours.data(), a.data(), b.data(), c.data());
    crypto_core_ed25519_scalar_sub(ref.data(), cr.data(), ab.data());
    EXPECT_EQ(hex(ours), hex(ref));
    sc_add(ours.data(), a.data(), b.data());
    crypto_core_ed25519_scalar_add(ref.data(), ar.data(), br.data());
    EXPECT_EQ(hex(ours), hex(ref));
  }
}

TEST(scalar, named_edge_results)
{
  bytes32 r;
  sc_sub(r.data(), small_scalar(0).data(), small_scalar(1).data());
  EXPECT_EQ(hex(r), hex(l_plus(-1)));
  sc_add(r.data(), l_plus(-1).data(), small_scalar(1).data());
  EXPECT_EQ(hex(r), hex(small_scalar(0)));
  const bytes32 b = random_scalar(), c = random_scalar();
  // With a zero factor, c - 0 * b is c. The byte comparison holds only because c is already
  // reduced.
  sc_mulsub(r.data(), small_scalar(0).data(), b.data(), c.data());
  EXPECT_EQ(hex(r), hex(c));
  sc_0(r.data());
  EXPECT_EQ(hex(r), hex(small_scalar(0)));
}

TEST(scalar, results_survive_aliasing_of_output_and_inputs)
{
  const bytes32 a = random_scalar(), b = random_scalar(), c = random_scalar();
  bytes32 expected, x;
  sc_muladd(expected.data(), a.data(), b.data(), c.data());
  // x is both output and input from here on, in a different operand position each time. A function
  // that wrote its output before it had read every input would differ from expected.
  x = a;
  sc_muladd(x.data(), x.data(), b.data(), c.data());
  EXPECT_EQ(hex(x), hex(expected));
  x = c;
  sc_muladd(x.data(), a.data(), b.data(), x.data());
  EXPECT_EQ(hex(x), hex(expected));
  sc_mulsub(expected.data(), a.data(), a.data(), a.data());
  x = a;
  sc_mulsub(x.data(), x.data(), x.data(), x.data());
  EXPECT_EQ(hex(x), hex(expected));
  sc_sub(expected.data(), a.data(), b.data());
  x = b;
  sc_sub(x.data(), a.data(), x.data());
  EXPECT_EQ(hex(x), hex(expected));
  sc_add(expected.data(), a.data(), a.data());
  x = a;
  sc_add(x.data(), x.data(), x.data());
  EXPECT_EQ(hex(x), hex(expected));
  sc_mul(expected.data(), a.data(), b.data());
  x = b;
  sc_mul(x.data(), a.data(), x.data());
  EXPECT_EQ(hex(x), hex(expected));
}

TEST(scalar, check_accepts_exactly_the_reduced_values)
{
  bytes32 top_word_only{};
  top_word_only[31] = 0x10;  // 2^252, just below l
  bytes32 above_in_low_word = l_plus(-1);
  above_in_low_word[0] += 1;  // l itself, decided by the lowest word
  struct check_case
  {
    bytes32 value;
    bool reduced;
  };
  const check_case cases[] = {
    {small_scalar(0), true}, {small_scalar(1), true}, {l_plus(-1), true}, {top_word_only, true},
    {l_plus(0), false},      {l_plus(1), false},      {above_in_low_word, false}, {all_ones(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sc_check(c.value.data()) == 0, c.reduced) << hex(c.value);
  // The cases above only tell zero from nonzero; this one fixes the failure value at -1.
  EXPECT_EQ(sc_check(l_plus(0).data()), -1);
  for (int i = 0; i < 200; ++i)
  {
    bytes32 b;
    randombytes_buf(b.data(), 32);
    // A value is reduced exactly when reducing it changes nothing, which gives the expected answer
    // for any random input.
    EXPECT_EQ(sc_check(b.data()) == 0, hex(sodium_reduce32(b)) == hex(b)) << hex(b);
  }
}

TEST(scalar, isnonzero_looks_at_the_stored_bytes)
{
  EXPECT_EQ(sc_isnonzero(small_scalar(0).data()), 0);
  EXPECT_EQ(sc_isnonzero(small_scalar(1).data()), 1);
  EXPECT_EQ(sc_isnonzero(l_plus(0).data()), 1);  // l is zero mod l, but not as bytes
  // Only the very last bit is set, so a check that skipped the final byte or masked its top bit
  // would return 0.
  bytes32 high{};
  high[31] = 0x80;
  EXPECT_EQ(sc_isnonzero(high.data()), 1);
}
