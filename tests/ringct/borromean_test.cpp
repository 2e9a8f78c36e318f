/*
 * Tests 64-bit Borromean range proofs from the arithmetic up: the table of 2^i*H, proving and
 * verifying, and the underlying signature over 64 rings of two keys. libsodium and a Python model
 * recompute results independently, so a mistake shared by prover and verifier would still show.
 * Proofs are random, so the tests check relations between their values and not fixed bytes.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rct_fixtures.h"
#include "ringct/borromean.h"

using namespace rct_test;

namespace
{
  rct::key sodium_mult(const rct::key& s, const rct::key& P)
  {
    rct::key r;
    // The noclamp variant leaves the scalar's bits alone, as clamping would give another multiple.
    // libsodium reports an error for an identity result, so callers must not pass a zero scalar.
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(r.bytes, s.bytes, P.bytes), 0);
    return r;
  }

  rct::key scalar_of(rct::kvr_amount v) { return rct::d2h(v); }
}

TEST(borromean, powers_of_h_match_libsodium)
{
  const rct::keyArray64& h2 = rct::H2();
  EXPECT_EQ(hex(h2[0]), "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  // Entry 0 is H itself, pinned above; entry i must be 2^i*H, e.g. 8*H for i = 3.
  for (int i = 1; i < 64; ++i)
    EXPECT_EQ(hex(h2[i]), hex(sodium_mult(scalar_of(std::uint64_t(1) << i), rct::H))) << i;
}

TEST(borromean, range_proofs_verify_and_commit_to_the_amount)
{
  for (const rct::kvr_amount amount :
       {rct::kvr_amount(0), rct::kvr_amount(1), rct::kvr_amount(1000000000000ull), ~rct::kvr_amount(0)})
  {
    rct::key C, mask;
    const rct::rangeSig proof = rct::proveRange(C, mask, amount);
    EXPECT_TRUE(rct::verRange(C, proof)) << amount;

    // C = mask*G + amount*H, with the mask the sum of the bit masks.
    rct::key expected = base_mult(mask);
    if (amount != 0)
      expected = add_points(expected, sodium_mult(scalar_of(amount), rct::H));
    EXPECT_EQ(hex(C), hex(expected)) << amount;

    // Bit commitments hold a_i*G for a clear bit and a_i*G + 2^i*H for a set
    // one, so their sum is the commitment.
    rct::key sum = rct::identity;
    for (const auto& Ci : proof.Ci)
      sum = rct::addKeys(sum, Ci);
    EXPECT_EQ(hex(sum), hex(C));
  }
}

TEST(borromean, independent_model_accepts_proofs_of_the_extreme_amounts)
{
  std::string input;
  for (const rct::kvr_amount amount : {rct::kvr_amount(0), ~rct::kvr_amount(0)})
  {
    rct::key C, mask;
    rct::rangeSig proof = rct::proveRange(C, mask, amount);
    for (int altered = 0; altered < 2; ++altered)
    {
      // One line per proof: C and ee, then 64 values each of Ci, s0 and s1, 194 fields in all.
      input += hex(C) + ' ' + hex(proof.asig.ee);
      for (const auto* row : {&proof.Ci, &proof.asig.s0, &proof.asig.s1})
        for (const auto& k : *row)
          input += ' ' + hex(k);
      input += '\n';
      // Altered after the line is written, so each amount gives one valid line and then an invalid
      // one.
      proof.asig.s1[40] = random_scalar();
    }
  }
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py", "--borromean"}, input);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "valid\ninvalid\nvalid\ninvalid\n");
}

TEST(borromean, refuses_altered_proofs)
{
  rct::key C, mask;
  const rct::rangeSig base = rct::proveRange(C, mask, 123456789);
  // Swapping two bit commitments leaves their sum unchanged, so that case rests on the ring
  // signature; the replaced commitment rests on the sum.
  const struct
  {
    const char* what;
    std::function<void(rct::rangeSig&, rct::key&)> alter;
  } cases[] = {
    {"closing challenge", [](rct::rangeSig& p, rct::key&) { p.asig.ee = random_scalar(); }},
    {"first responses", [](rct::rangeSig& p, rct::key&) { p.asig.s0[17] = random_scalar(); }},
    {"second responses", [](rct::rangeSig& p, rct::key&) { p.asig.s1[63] = random_scalar(); }},
    {"bit commitment", [](rct::rangeSig& p, rct::key&) { p.Ci[0] = random_point(); }},
    {"commitment other than the bits' sum", [](rct::rangeSig&, rct::key& c) { c = random_point(); }},
    {"bit commitments swapped", [](rct::rangeSig& p, rct::key&) { std::swap(p.Ci[3], p.Ci[4]); }},
    // A second amount's bits moved onto the first's commitment: the sum no
    // longer matches.
    {"another amount's proof",
     [](rct::rangeSig& p, rct::key&) {
       rct::key C2, m2;
       p = rct::proveRange(C2, m2, 5);
     }},
  };
  for (const auto& c : cases)
  {
    rct::rangeSig proof = base;
    rct::key commitment = C;
    c.alter(proof, commitment);
    EXPECT_FALSE(rct::verRange(commitment, proof)) << c.what;
  }
}

TEST(borromean, undecodable_bit_commitment_is_refused_with_a_log_line)
{
  rct::key C, mask;
  rct::rangeSig proof = rct::proveRange(C, mask, 77);
  std::memset(proof.Ci[9].bytes, 0xff, 32);
  proof.Ci[9].bytes[31] = 0x7f;
  log_capture logs("verify:ERROR");
  EXPECT_FALSE(rct::verRange(C, proof));
  EXPECT_TRUE(logs.has("point conv failed"));

  rct::keyArray64 P2;
  // The second key of ring i is Ci - 2^i*H. Computing it for ring 9 would need the bad point
  // decoded, so the identity stands in and verifyBorromean meets the bad point in the first list.
  for (int i = 0; i < 64; ++i)
    rct::subKeys(P2[i], i == 9 ? rct::identity : proof.Ci[i], rct::H2()[i]);
  logs.clear();
  EXPECT_FALSE(rct::verifyBorromean(proof.asig, proof.Ci, P2));
  EXPECT_TRUE(logs.has("point conv failed"));
}

TEST(borromean, signature_over_chosen_rings_verifies_in_key_form)
{
  // Ring i = {x_i*G, random} for clear bits and {random, x_i*G} for set ones.
  rct::keyArray64 x, P1, P2;
  rct::bits64 bits;
  for (int i = 0; i < 64; ++i)
  {
    // Sets every third bit: 7i is divisible by 3 just when i is, so bits 0, 3, 6 and so on.
    bits[i] = (i * 7) % 3 == 0;
    x[i] = random_scalar();
    (bits[i] ? P2 : P1)[i] = base_mult(x[i]);
    (bits[i] ? P1 : P2)[i] = random_point();
  }
  const rct::boroSig sig = rct::genBorromean(x, P1, P2, bits);
  EXPECT_TRUE(rct::verifyBorromean(sig, P1, P2));
  std::swap(P1[5], P2[5]);
  EXPECT_FALSE(rct::verifyBorromean(sig, P1, P2));

  // A bit picks one of two ring members, so a value other than 0 or 1 is refused with an
  // exception.
  bits[3] = 2;
  EXPECT_EQ(what_of([&] { rct::genBorromean(x, P1, P2, bits); }), "Bad bit vector");
}
