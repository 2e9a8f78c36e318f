/*
 * Signs inputs with CLSAG and checks the results against libsodium, the crypto library and a
 * Python model that verifies independently. Tests typically build one signed input from a random
 * message, an owned output and a ring, then pass its public parts to the verifier, sometimes after
 * changing a field. Signing goes through a device object, so a test can swap in a device that
 * fails at a chosen step or returns a different key image. Refusals are judged by the returned
 * answer and by the captured log, so the log capture has to exist before the call it observes.
 * Input for the Python model is collected as text lines, and its answers are compared in the same
 * order.
 */
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "rct_fixtures.h"
#include "rct_sigs/clsag.h"

using namespace rct_test;

namespace
{
  // One signed input: its ring, pseudo-output and signature.
  struct signed_input
  {
    rct::key message;
    rct::ctkeyV ring;
    rct::key a;  // the pseudo-output's mask
    // The pseudo-output a*G + amount*H. It commits to the same amount as the real ring member, but
    // under the mask a.
    rct::key C_offset;
    rct::clsag sig;
    // Holds the secret keys as well. Tests use them to recompute the images; verify() never reads
    // them.
    owned_output real;
    std::size_t index;
  };

  // Builds an input whose real output sits at `index`, which must be below ring_size. The device
  // defaults to the software one; a test passes its own to change what the signer receives from a
  // signing step.
  signed_input sign_input(std::size_t ring_size, std::size_t index, hw::device& dev = software_device())
  {
    signed_input in;
    in.message = random_message();
    // randombytes_uniform gives 0 to 999999, so the amount lies between 1 and 1000000 and is never
    // zero.
    in.real = make_output(randombytes_uniform(1000000) + 1);
    in.ring = make_ring(in.real.pk, ring_size, index);
    in.index = index;
    in.a = random_scalar();
    // Both commitments carry the same amount, so the H parts cancel in their difference and leave
    // (mask - a)*G. That difference is what the signer can open; with another amount here the
    // signature would not verify.
    in.C_offset = rct::addKeys(base_mult(in.a), rct::scalarmultH(rct::d2h(in.real.amount)));
    in.sig = rct::proveRctCLSAGSimple(in.message, in.ring, in.real.sk, in.a, in.C_offset,
                                      static_cast<std::uint32_t>(index), dev);
    return in;
  }

  // Hashes a key to a curve point and returns the encoded form, because libsodium takes points as
  // 32 bytes and not as a ge_p3.
  rct::key hash_point(const rct::key& k)
  {
    ge_p3 p;
    rct::hash_to_p3(p, k);
    rct::key e;
    ge_p3_tobytes(e.bytes, &p);
    return e;
  }

  // Multiplies without clamping. Clamping would overwrite bits of s, and the result would no
  // longer be s*P for a scalar already reduced modulo the group order. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  rct::key sodium_mult(const rct::key& s, const rct::key& P)
  {
    rct::key r;
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(r.bytes, s.bytes, P.bytes), 0);
    return r;
  }

  // The point of order 2, (0, -1).
  rct::key order_two_point()
  {
    // Twice this point is the identity, so c times it vanishes for an even c and is the point
    // itself for an odd c. The subgroup test below sorts its signatures by that parity.
    return key_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  }

  // Signs with a key image that carries a small-order component: a signer
  // after a second key image for the same output.
  class torsion_image_device : public hw::core::device_default
  {
  public:
    bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                       rct::key& a, rct::key& aG, rct::key& aH) override
    {
      // The base call has to come first because it fills in I. The nonce points and D stay as the
      // base device made them, so the result differs from an ordinary one in the key image alone.
      if (!device_default::clsag_prepare(p, z, I, D, H, a, aG, aH))
        return false;
      I = rct::addKeys(I, order_two_point());
      return true;
    }
  };

  // Passes on just the public parts, read from the struct at call time, so a test can change a
  // field of its copy and call this again.
  bool verify(const signed_input& in)
  {
    return rct::verRctCLSAGSimple(in.message, in.sig, in.ring, in.C_offset);
  }

  rct::key undecodable_point()
  {
    rct::key k;
    // The top bit of the last byte is the sign of x, so it is cleared below to leave a pure y
    // value that is too large to be a canonical encoding.
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;  // y = 2^255 - 1 >= p
    return k;
  }

  // The line the Python model reads for one signature.
  std::string model_line(const rct::key& message, const rct::key& C_offset, const rct::clsag& sig,
                         const rct::ctkeyV& ring)
  {
    std::ostringstream line;
    // The ring size comes before the lists so that the reader can split them: two keys per member,
    // then one response per member. A ring of 2 gives 5 keys, the count, 4 ring keys and 2
    // responses, 12 fields in all.
    line << hex(message) << ' ' << hex(C_offset) << ' ' << hex(sig.c1) << ' ' << hex(sig.I) << ' ' << hex(sig.D)
         << ' ' << ring.size();
    for (const auto& member : ring)
      line << ' ' << hex(member.dest) << ' ' << hex(member.mask);
    for (const auto& s : sig.s)
      line << ' ' << hex(s);
    return line.str() + "\n";
  }
}

TEST(clsag, signs_and_verifies_for_every_ring_size_and_signer_position)
{
  // Covers 1 + 2 + 16 = 19 signatures, including the ring of one, where there are no decoys.
  for (const std::size_t ring_size : {1, 2, 16})
    for (std::size_t index = 0; index < ring_size; ++index)
    {
      const signed_input in = sign_input(ring_size, index);
      EXPECT_TRUE(verify(in)) << ring_size << "/" << index;
      EXPECT_EQ(in.sig.s.size(), ring_size);

      // Key image p*Hp(P) and auxiliary image (z/8)*Hp(P), z the opening of
      // the ring member minus the pseudo-output, both by libsodium.
      const rct::key Hp = hash_point(in.real.pk.dest);
      EXPECT_EQ(hex(in.sig.I), hex(sodium_mult(in.real.sk.dest, Hp)));
      rct::key z, z8;
      // z is real mask minus a, modulo the group order, because the amounts cancel between the two
      // commitments.
      crypto_core_ed25519_scalar_sub(z.bytes, in.real.sk.mask.bytes, in.a.bytes);
      // D is stored already multiplied by the inverse of eight, so the expected value needs the
      // same factor before it is compared.
      crypto_core_ed25519_scalar_mul(z8.bytes, z.bytes, rct::inv_eight.bytes);
      EXPECT_EQ(hex(in.sig.D), hex(sodium_mult(z8, Hp)));
    }
}

// The key image has to equal the one the crypto library derives from the same key pair, since both
// stand for the same spent output.
TEST(clsag, key_image_matches_the_primitives)
{
  const signed_input in = sign_input(3, 1);
  crypto::public_key P;
  crypto::secret_key x;
  // The two libraries use different types for the same 32 bytes, hence the plain copies.
  std::memcpy(P.data, in.real.pk.dest.bytes, 32);
  std::memcpy(x.data, in.real.sk.dest.bytes, 32);
  crypto::key_image ki;
  crypto::generate_key_image(P, x, ki);
  EXPECT_EQ(hex(in.sig.I), kavrel_test::to_hex(&ki, 32));
}

// Calls the overload that takes no device and lets the caller prepare the vectors, then checks the
// result with the ordinary verifier, which is given the ring and the pseudo-output instead of the
// differences.
TEST(clsag, software_form_signs_what_the_device_form_verifies)
{
  const owned_output real = make_output(7);
  const rct::ctkeyV ring = make_ring(real.pk, 11, 4);
  const rct::key a = random_scalar(), message = random_message();
  const rct::key C_offset = rct::addKeys(base_mult(a), rct::scalarmultH(rct::d2h(7)));
  rct::keyV P, C, C_nonzero;
  for (const auto& m : ring)
  {
    P.push_back(m.dest);
    C_nonzero.push_back(m.mask);
    // Subtracts the pseudo-output by adding it multiplied by minus one. C holds these differences,
    // while C_nonzero keeps the commitments as they stand in the ring.
    C.push_back(rct::addKeys(m.mask, rct::scalarmultKey(C_offset, rct::minus_one)));
  }
  rct::key z;
  // The secret behind C[4], the difference at the signer's position. It must be taken in the same
  // direction as the points: ring mask minus a.
  sc_sub(z.bytes, real.sk.mask.bytes, a.bytes);
  const rct::clsag sig = rct::CLSAG_Gen(message, P, real.sk.dest, C, z, C_nonzero, C_offset, 4);
  EXPECT_TRUE(rct::verRctCLSAGSimple(message, sig, ring, C_offset));
}

TEST(clsag, refuses_altered_signatures_with_the_reason_logged)
{
  const signed_input base = sign_input(11, 3);
  // The group order itself is the smallest value that is not reduced. It equals zero modulo the
  // order, so it tests the range check and not the arithmetic.
  rct::key over_l = rct::group_order;
  // Indexes used below fit the base ring of 11 with the signer at 3. Adding a small-order point to
  // D is worth its own case: multiplying by eight removes that point again, but the stored bytes
  // of D also go into the aggregation hash, so the challenge still comes out different.
  const struct
  {
    const char* what;
    std::function<void(signed_input&)> alter;
    const char* logged;  // "" when only the final challenge differs
  } cases[] = {
    {"response changed", [](signed_input& in) { in.sig.s[5] = random_scalar(); }, ""},
    {"first challenge changed", [](signed_input& in) { in.sig.c1 = random_scalar(); }, ""},
    {"other key image", [](signed_input& in) { in.sig.I = random_point(); }, ""},
    {"identity key image", [](signed_input& in) { in.sig.I = rct::identity; }, "Bad key image!"},
    {"undecodable key image", [](signed_input& in) { in.sig.I = undecodable_point(); }, ""},
    {"identity auxiliary image", [](signed_input& in) { in.sig.D = rct::identity; }, "Bad auxiliary key image!"},
    {"small-order auxiliary image", [](signed_input& in) { in.sig.D = small_order_point(); },
     "Bad auxiliary key image!"},
    {"small-order point added to D", [](signed_input& in) { in.sig.D = rct::addKeys(in.sig.D, small_order_point()); },
     ""},
    {"D stored without 1/8", [](signed_input& in) { in.sig.D = rct::scalarmult8(in.sig.D); }, ""},
    {"response not reduced", [over_l](signed_input& in) { in.sig.s[2] = over_l; }, "Bad signature scalar!"},
    {"challenge not reduced", [over_l](signed_input& in) { in.sig.c1 = over_l; }, "Bad signature commitment!"},
    {"response missing", [](signed_input& in) { in.sig.s.pop_back(); }, "Signature scalar vector is the wrong size!"},
    {"ring members swapped", [](signed_input& in) { std::swap(in.ring[3], in.ring[4]); }, ""},
    {"ring commitment changed", [](signed_input& in) { in.ring[7].mask = random_point(); }, ""},
    {"ring member key changed", [](signed_input& in) { in.ring[9].dest = random_point(); }, ""},
    {"pseudo-output changed", [](signed_input& in) { in.C_offset = random_point(); }, ""},
    {"message changed", [](signed_input& in) { in.message.bytes[0] ^= 1; }, ""},
    {"empty ring", [](signed_input& in) { in.ring.clear(); }, "Empty pubs"},
    {"undecodable pseudo-output", [](signed_input& in) { in.C_offset = undecodable_point(); }, "point conv failed"},
    {"undecodable ring commitment", [](signed_input& in) { in.ring[1].mask = undecodable_point(); },
     "point conv failed"},
  };
  for (const auto& c : cases)
  {
    // A fresh copy per case keeps one alteration from leaking into the next.
    signed_input in = base;
    c.alter(in);
    log_capture logs("ringct:ERROR");
    EXPECT_FALSE(verify(in)) << c.what;
    // A case with a text must find it in the log. A case without one must leave the captured
    // category empty at error level, so an early exit with a message would fail the test.
    if (*c.logged)
      EXPECT_TRUE(logs.has(c.logged)) << c.what << "\n" << logs.all_text();
    else
      EXPECT_TRUE(logs.empty()) << c.what << "\n" << logs.all_text();
  }
}

TEST(clsag, checks_scalars_before_any_point_work)
{
  // Both a response and the key image are bad here, so the log shows which check came first.
  signed_input in = sign_input(2, 1);
  in.sig.s[0] = rct::group_order;
  in.sig.I = undecodable_point();
  // Captures all categories from warnings upward, so a failed point decoding would be counted even
  // if it were logged outside ringct.
  log_capture logs("*:WARNING");
  EXPECT_FALSE(verify(in));
  EXPECT_TRUE(logs.has("Bad signature scalar!"));
  EXPECT_EQ(logs.count("ge_frombytes_vartime"), 0u) << logs.all_text();
}

TEST(clsag, generation_refuses_inconsistent_input)
{
  const owned_output real = make_output(5);
  // The real key is at index 1 and the valid indexes are 0 to 2, so the case that passes 3 is one
  // past the end.
  const rct::keyV keys = {random_point(), real.pk.dest, random_point()};
  const rct::keyV short_keys = {random_point(), random_point()};
  const rct::key m = random_message(), Cout = random_point();
  const struct
  {
    const char* text;
    std::function<void()> call;
  } cases[] = {
    {"Signing and commitment key vector sizes must match!",
     [&] { rct::CLSAG_Gen(m, keys, real.sk.dest, short_keys, real.sk.mask, keys, Cout, 1, software_device()); }},
    {"Signing and commitment key vector sizes must match!",
     [&] { rct::CLSAG_Gen(m, keys, real.sk.dest, keys, real.sk.mask, short_keys, Cout, 1, software_device()); }},
    {"Signing index out of range!",
     [&] { rct::CLSAG_Gen(m, keys, real.sk.dest, keys, real.sk.mask, keys, Cout, 3, software_device()); }},
    {"Empty pubs",
     [&] { rct::proveRctCLSAGSimple(m, {}, real.sk, random_scalar(), Cout, 0, software_device()); }},
  };
  for (const auto& c : cases)
  {
    log_capture logs("ringct:ERROR");
    EXPECT_EQ(what_of(c.call), c.text);
    // The same text has to be thrown and logged.
    EXPECT_TRUE(logs.has(c.text)) << logs.all_text();
  }
}

TEST(clsag, a_failing_device_step_is_an_error_not_a_signature)
{
  const owned_output real = make_output(9);
  const rct::ctkeyV ring = make_ring(real.pk, 4, 2);
  for (const auto step : {failing_device::step::clsag_prepare, failing_device::step::clsag_hash,
                          failing_device::step::clsag_sign})
  {
    failing_device dev(step);
    // Any non-empty error text will do; the test does not fix the wording for a device failure.
    EXPECT_NE(what_of([&] {
                rct::proveRctCLSAGSimple(random_message(), ring, real.sk, random_scalar(), random_point(), 2, dev);
              }),
              "");
  }
}

TEST(clsag, refuses_a_key_image_outside_the_prime_order_subgroup)
{
  // In a ring of one the closing round picks up c_p*T for an order-2
  // component T of I, with c_p = mu_P*c1 and mu_P the hash of the domain
  // key "CLSAG_agg_0" (zero padded), P, C, I, D and C_offset. Whenever c_p
  // is even the signature verifies but for the subgroup test, as the
  // independent model (which has no such test) confirms.
  torsion_image_device dev;
  std::vector<signed_input> even, odd;
  // Each signature is even or odd with about equal chance, so 64 attempts yield one kind alone
  // with a probability of about 2^-63. The loop normally ends after a few rounds.
  for (int attempt = 0; attempt < 64 && (even.empty() || odd.empty()); ++attempt)
  {
    signed_input in = sign_input(1, 0, dev);
    rct::key domain = rct::zero;
    // Copies the 11 characters without the terminator; the remaining 21 bytes stay zero from the
    // line above.
    std::memcpy(domain.bytes, "CLSAG_agg_0", 11);
    const rct::key mu_P =
      rct::hash_to_scalar(rct::keyV{domain, in.ring[0].dest, in.ring[0].mask, in.sig.I, in.sig.D, in.C_offset});
    rct::key c_p;
    // The parity must be read after reduction modulo the group order, since the reduced value is
    // what multiplies the point. Scalars are little-endian, so bit 0 of byte 0 decides.
    sc_mul(c_p.bytes, mu_P.bytes, in.sig.c1.bytes);
    ((c_p.bytes[0] & 1) == 0 ? even : odd).push_back(in);
  }
  ASSERT_FALSE(even.empty());
  ASSERT_FALSE(odd.empty());
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py"},
    model_line(even[0].message, even[0].C_offset, even[0].sig, even[0].ring) +
      model_line(odd[0].message, odd[0].C_offset, odd[0].sig, odd[0].ring));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "valid\ninvalid\n");

  // Confirms that the small-order component really reached the signature, so the refusal below is
  // about the subgroup.
  EXPECT_FALSE(rct::isInMainSubgroup(even[0].sig.I));
  log_capture logs("ringct:ERROR");
  EXPECT_FALSE(verify(even[0]));
  EXPECT_TRUE(logs.has("Bad key image!")) << logs.all_text();
}

TEST(clsag, independent_python_verifier_accepts_ours_and_rejects_altered_ones)
{
  std::string input, expected;
  for (const std::size_t n : {1, 2, 11, 16})
  {
    // Signer positions are 0, 1, 5 and 8 for rings of 1, 2, 11 and 16.
    const signed_input in = sign_input(n, n / 2);
    input += model_line(in.message, in.C_offset, in.sig, in.ring);
    expected += "valid\n";

    rct::clsag altered = in.sig;
    altered.s[0] = random_scalar();
    input += model_line(in.message, in.C_offset, altered, in.ring);
    expected += "invalid\n";

    // Starting again from the good signature undoes the changed response, so this line differs in
    // D alone.
    altered = in.sig;
    altered.D = rct::addKeys(altered.D, small_order_point());
    input += model_line(in.message, in.C_offset, altered, in.ring);
    expected += "invalid\n";

    rct::key other_message = in.message;
    other_message.bytes[31] ^= 0x80;
    input += model_line(other_message, in.C_offset, in.sig, in.ring);
    expected += "invalid\n";
  }
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py"}, input);
  // The model exits with 0 even when it answers "invalid", so another exit code means that the run
  // itself failed.
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);
}

// Other tests rely on the model as a judge, so its own arithmetic is checked here through its
// self-check mode.
TEST(clsag, python_model_arithmetic_matches_libsodium)
{
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py", "--self-check"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ok\n");
}

TEST(clsag, hash_to_point_matches_the_python_model)
{
  std::string input, expected;
  for (int i = 0; i < 16; ++i)
  {
    // The input is hashed, so any 32 bytes will do and they need not encode a point.
    const rct::key k = random_message();
    ge_p3 p;
    rct::hash_to_p3(p, k);
    rct::key e;
    ge_p3_tobytes(e.bytes, &p);
    input += hex(k) + "\n";
    expected += hex(e) + "\n";
  }
  // All 16 keys go through one run of the model, which must answer in input order.
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/ring_signature_model.py", "--hash-to-point"}, input);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);
}
