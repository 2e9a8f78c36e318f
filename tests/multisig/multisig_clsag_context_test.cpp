/*
 * Drives a multisig CLSAG context with random one-input rings and checks its results against
 * independent arithmetic. The fixture builds keys, commitments and key images, and init loads them
 * into a context. combine_alpha_and_compute_challenge then turns nonces and their commitment sums
 * into a merged nonce and the challenges, and get_mu gives the two weights. The tests finish the
 * response themselves as nonce minus challenge times weighted secret, and pass the signature to
 * the ordinary verifier. Other tests cover refused shapes, what the merge factor depends on, reuse
 * of nonces, and the check of single shares.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "multisig/multisig_clsag_context.h"
#include "rct_sigs/clsag.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "test_support.h"

// The shared CLSAG state of one multisig input. With one signer and one
// nonce it is the plain CLSAG chain, and what it helps to sign verifies with
// the ordinary verifier; with several signers and two nonces each, the
// shares add up to a response that verifies too. The aggregation
// coefficients are checked against Keccak and Ed25519 arithmetic in Python
// (pycryptodome and python3-nacl).

using multisig::signing::CLSAG_context_t;

namespace
{
  // Keys are compared as hex so that a failed expectation prints readable values.
  std::string hex(const rct::key& k) { return kavrel_test::to_hex(k.bytes, 32); }

  // Returns the hash-to-point of P in compressed form, ready for scalarmultKey. It is the second
  // base of the signature: nonces are committed to on G and on this point, and the key image is
  // the secret times this point.
  rct::key hash_point(const rct::key& P)
  {
    ge_p3 p3;
    rct::hash_to_p3(p3, P);
    rct::key out;
    ge_p3_tobytes(out.bytes, &p3);
    return out;
  }

  // Gives a - c*w modulo the group order. sc_mulsub takes the two factors first and the value they
  // are subtracted from last, hence the changed argument order. With a = 10, c = 2 and w = 3 the
  // result is 4. Called with a merged nonce, the challenge and a weighted secret, it yields a
  // response or a share of one.
  rct::key mul_sub(const rct::key& a, const rct::key& c, const rct::key& w)
  {
    rct::key s;
    sc_mulsub(s.bytes, c.bytes, w.bytes, a.bytes);
    return s;
  }

  // One input: a ring of n members with the real one at l, owned through
  // the secret p, its commitment opened by z against the pseudo-output.
  struct input
  {
    rct::keyV P, C_nonzero, s;
    rct::ctkeyV pubs;
    rct::key C_offset, message, p, z, I, D;
    std::uint32_t l;

    input(std::size_t n, std::uint32_t real) : l(real)
    {
      p = rct::skGen();
      const rct::key mask = rct::skGen(), a = rct::skGen();
      // Both commitments below are to the amount 500, so C_nonzero[l] - C_offset has no amount
      // term left and equals (mask - a)*G = z*G. If the two amounts differed, z would no longer
      // open the difference and the signature could not verify.
      sc_sub(z.bytes, mask.bytes, a.bytes);
      C_offset = rct::commit(500, a);
      message = rct::skGen();
      for (std::size_t i = 0; i < n; ++i)
      {
        // The vectors grow in step, so index i means the same member in all of them. Decoys are
        // random points with random responses; the real response stays zero until signature()
        // fills it in.
        P.push_back(i == l ? rct::scalarmultBase(p) : rct::pointGen());
        C_nonzero.push_back(i == l ? rct::commit(500, mask) : rct::pointGen());
        s.push_back(i == l ? rct::zero : rct::skGen());
        pubs.push_back({P.back(), C_nonzero.back()});
      }
      const rct::key H = hash_point(P[l]);
      I = rct::scalarmultKey(H, p);
      D = rct::scalarmultKey(H, z);
    }

    bool init(CLSAG_context_t& ctx, std::size_t k) const
    {
      return ctx.init(P, C_nonzero, C_offset, message, I, D, l, s, k);
    }

    // Completes the decoy responses with the real one and packs the result for the verifier. The
    // signature carries D divided by 8, while init takes the full D, so the conversion belongs
    // here. c_0 is the challenge at position 0, where the verifier starts its walk, whatever l is.
    rct::clsag signature(const rct::key& s_l, const rct::key& c_0) const
    {
      rct::clsag sig;
      sig.s = s;
      sig.s[l] = s_l;
      sig.c1 = c_0;
      sig.I = I;
      sig.D = rct::scalarmultKey(D, rct::inv_eight);
      return sig;
    }

    // The round transcript with given L and R, hashed: a challenge.
    rct::key round_hash(const rct::key& L, const rct::key& R) const
    {
      rct::keyV t;
      rct::key domain{};
      // Copies the 11 characters without a terminator into a zeroed key, so the label fills one
      // 32-byte slot. The order of the pushes below is part of the hash. The transcript has 2n + 5
      // keys: for n = 4 that is 13 keys, or 416 bytes.
      std::memcpy(domain.bytes, "CLSAG_round", 11);
      t.push_back(domain);
      t.insert(t.end(), P.begin(), P.end());
      t.insert(t.end(), C_nonzero.begin(), C_nonzero.end());
      t.push_back(C_offset);
      t.push_back(message);
      t.push_back(L);
      t.push_back(R);
      return rct::hash_to_scalar(t);
    }
  };
}

TEST(clsag_context, one_signer_with_one_nonce_makes_a_plain_clsag)
{
  struct ring_case
  {
    std::size_t n;
    std::uint32_t l;
  };
  // The walk starts at l + 1 and wraps around to l, so the real position is tried first, in the
  // middle and last. The ring of one wraps at once, with no decoy to pass through.
  for (const ring_case rc : {ring_case{1, 0}, ring_case{4, 0}, ring_case{4, 3}, ring_case{7, 2}, ring_case{16, 15}})
  {
    SCOPED_TRACE("n=" + std::to_string(rc.n) + " l=" + std::to_string(rc.l));
    const input in(rc.n, rc.l);
    CLSAG_context_t ctx;
    ASSERT_TRUE(in.init(ctx, 1));
    const rct::key alpha = rct::skGen();
    const rct::key aG = rct::scalarmultBase(alpha);
    const rct::key aH = rct::scalarmultKey(hash_point(in.P[in.l]), alpha);
    rct::key alpha_combined, c_0, c;
    ASSERT_TRUE(ctx.combine_alpha_and_compute_challenge({aG}, {aH}, {alpha}, alpha_combined, c_0, c));
    // A single nonce has nothing to be merged with, so it must come back unchanged.
    EXPECT_EQ(hex(alpha), hex(alpha_combined));

    // The first hash of the walk is over the nonce commitments themselves:
    // the challenge of l + 1, which is c_0 when l is the last position, and
    // the final c when the ring has one member.
    const rct::key first = in.round_hash(aG, aH);
    if (rc.l == rc.n - 1)
    {
      EXPECT_EQ(hex(first), hex(c_0));
    }
    if (rc.n == 1)
    {
      EXPECT_EQ(hex(first), hex(c));
    }
    // c is the challenge at the real position and c_0 the one at position 0, so for l = 0 they are
    // the same value.
    if (rc.l == 0)
    {
      EXPECT_EQ(hex(c), hex(c_0));
    }

    rct::key mu_P, mu_C;
    ASSERT_TRUE(ctx.get_mu(mu_P, mu_C));
    rct::key w;
    // One response answers for both secrets through w = mu_P*p + mu_C*z. sc_muladd computes a*b +
    // c, so the first product goes in as the addend and w is overwritten with the sum.
    sc_mul(w.bytes, mu_P.bytes, in.p.bytes);
    sc_muladd(w.bytes, mu_C.bytes, in.z.bytes, w.bytes);
    const rct::clsag sig = in.signature(mul_sub(alpha_combined, c, w), c_0);
    EXPECT_TRUE(rct::verRctCLSAGSimple(in.message, sig, in.pubs, in.C_offset));

    // Flipping the lowest bit moves the real response by one, which must break the closing of the
    // ring. It shows that the acceptance above depends on the response.
    rct::clsag wrong = sig;
    wrong.s[in.l].bytes[0] ^= 1;
    EXPECT_FALSE(rct::verRctCLSAGSimple(in.message, wrong, in.pubs, in.C_offset));
  }
}

TEST(clsag_context, shares_of_three_signers_with_two_nonces_add_up)
{
  const input in(11, 6);
  // p = p1 + p2 + p3; the first signer also carries the commitment part.
  const rct::key p1 = rct::skGen(), p2 = rct::skGen();
  rct::key p3;
  sc_sub(p3.bytes, in.p.bytes, p1.bytes);
  sc_sub(p3.bytes, p3.bytes, p2.bytes);
  const rct::key H = hash_point(in.P[in.l]);

  std::vector<rct::keyV> alphas(3, rct::keyV(2));
  // The sums start at the identity, the neutral element of point addition. Sum j collects the j-th
  // nonce of the three signers, so the two nonces stay separate until the context merges them.
  rct::keyV total_G(2, rct::identity), total_H(2, rct::identity);
  for (auto& a : alphas)
    for (std::size_t j = 0; j < 2; ++j)
    {
      a[j] = rct::skGen();
      total_G[j] = rct::addKeys(total_G[j], rct::scalarmultBase(a[j]));
      total_H[j] = rct::addKeys(total_H[j], rct::scalarmultKey(H, a[j]));
    }

  // Collects the shares. Since the challenge and the merge factor are the same for the three
  // signers, the sum is (a1 + a2 + a3) - c*(mu_P*(p1 + p2 + p3) + mu_C*z), which is the response
  // of a single owner of p and z.
  rct::key s_l = rct::zero, c_0_seen;
  for (int signer = 0; signer < 3; ++signer)
  {
    CLSAG_context_t ctx;  // every signer builds its own
    ASSERT_TRUE(in.init(ctx, 2));
    rct::key alpha_combined, c_0, c, mu_P, mu_C;
    ASSERT_TRUE(ctx.combine_alpha_and_compute_challenge(total_G, total_H, alphas[signer], alpha_combined, c_0, c));
    ASSERT_TRUE(ctx.get_mu(mu_P, mu_C));
    // Contexts built apart from the same public data must agree on c_0, or the shares would answer
    // different challenges. The first signer has nothing to compare with yet.
    if (signer > 0)
    {
      EXPECT_EQ(hex(c_0_seen), hex(c_0));
    }
    c_0_seen = c_0;
    rct::key w;
    sc_mul(w.bytes, mu_P.bytes, (signer == 0 ? p1 : signer == 1 ? p2 : p3).bytes);
    // z may enter the sum once only. If the three signers all added it, the total would hold
    // 3*c*mu_C*z and the signature would fail.
    if (signer == 0)
      sc_muladd(w.bytes, mu_C.bytes, in.z.bytes, w.bytes);
    sc_add(s_l.bytes, s_l.bytes, mul_sub(alpha_combined, c, w).bytes);
  }
  EXPECT_TRUE(rct::verRctCLSAGSimple(in.message, in.signature(s_l, c_0_seen), in.pubs, in.C_offset));
}

TEST(clsag_context, coefficients_match_keccak_and_ed25519_in_python)
{
  const input in(3, 1);
  CLSAG_context_t ctx;
  ASSERT_TRUE(in.init(ctx, 2));
  rct::key mu_P, mu_C;
  ASSERT_TRUE(ctx.get_mu(mu_P, mu_C));

  std::string keys;
  // The order is the one the script slices by: three ring keys, then three commitments, making the
  // six words of w[:6]. I, D and C_offset follow as words 6 to 8. Another ring size needs those
  // indices changed too.
  for (const rct::keyV* v : {&in.P, &in.C_nonzero})
    for (const rct::key& k : *v)
      keys += hex(k) + " ";
  // The script hashes the padded tag, the ring, I, D/8 and C_offset, and reduces the little-endian
  // digest modulo the group order l. Tag 0 must give mu_P and tag 1 mu_C, printed one per line in
  // that order.
  const std::string script =
    "import sys\n"
    "from Cryptodome.Hash import keccak\n"
    "from nacl.bindings import crypto_scalarmult_ed25519_noclamp\n"
    "l = 2**252 + 27742317777372353535851937790883648493\n"
    "w = sys.stdin.read().split()\n"
    "ring = [bytes.fromhex(x) for x in w[:6]]\n"
    "I, D, C_offset = (bytes.fromhex(x) for x in w[6:9])\n"
    "inv8 = pow(8, -1, l).to_bytes(32, 'little')\n"
    "D8 = crypto_scalarmult_ed25519_noclamp(inv8, D)\n"
    "for tag in (b'CLSAG_agg_0', b'CLSAG_agg_1'):\n"
    "    k = keccak.new(digest_bits=256)\n"
    "    k.update(tag.ljust(32, b'\\0') + b''.join(ring) + I + D8 + C_offset)\n"
    "    print((int.from_bytes(k.digest(), 'little') % l).to_bytes(32, 'little').hex())\n";
  const auto result =
    kavrel_test::run_python(script, keys + hex(in.I) + " " + hex(in.D) + " " + hex(in.C_offset) + "\n");
  ASSERT_EQ(0, result.exit_code);
  EXPECT_EQ(hex(mu_P) + "\n" + hex(mu_C) + "\n", result.out);
}

TEST(clsag_context, refuses_inconsistent_shapes)
{
  const input in(4, 2);
  rct::keyV short_s = in.s;
  short_s.pop_back();
  rct::keyV short_C = in.C_nonzero;
  short_C.pop_back();
  rct::key not_a_point{};
  // Tries 2, 3 and so on as the first byte until decompression fails. Roughly half of all
  // encodings are not on the curve, so the search ends after a few steps.
  for (not_a_point.bytes[0] = 2;; ++not_a_point.bytes[0])
  {
    ge_p3 p;
    if (ge_frombytes_vartime(&p, not_a_point.bytes) != 0)
      break;
  }

  CLSAG_context_t ctx;
  rct::key mu_P, mu_C, a, c0, c;
  // Before any init there are no weights and no ring, so both calls must report failure instead of
  // returning values.
  EXPECT_FALSE(ctx.get_mu(mu_P, mu_C));
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge({rct::G}, {rct::G}, {rct::zero}, a, c0, c));
  EXPECT_FALSE(ctx.init({}, {}, in.C_offset, in.message, in.I, in.D, 0, {}, 1)) << "empty ring";
  // Positions count from 0, so in a ring of 4 the last valid one is 3.
  EXPECT_FALSE(ctx.init(in.P, in.C_nonzero, in.C_offset, in.message, in.I, in.D, 4, in.s, 1)) << "l = n";
  EXPECT_FALSE(ctx.init(in.P, in.C_nonzero, in.C_offset, in.message, in.I, in.D, 2, short_s, 1)) << "n - 1 responses";
  EXPECT_FALSE(ctx.init(in.P, short_C, in.C_offset, in.message, in.I, in.D, 2, in.s, 1)) << "n - 1 commitments";
  EXPECT_FALSE(ctx.init(in.P, in.C_nonzero, in.C_offset, in.message, not_a_point, in.D, 2, in.s, 1)) << "bad I";

  ASSERT_TRUE(in.init(ctx, 2));
  const rct::keyV two(2, rct::G), one(1, rct::G), three(3, rct::G);
  // This accepted call is the control: the context was set up for two nonces, so the refusals of
  // one and of three below come from the count.
  EXPECT_TRUE(ctx.combine_alpha_and_compute_challenge(two, two, rct::keyV(2, rct::zero), a, c0, c));
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(one, one, rct::keyV(1, rct::zero), a, c0, c));
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(three, three, rct::keyV(3, rct::zero), a, c0, c));
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(two, one, rct::keyV(2, rct::zero), a, c0, c));

  // A failed init leaves the context unusable.
  EXPECT_FALSE(ctx.init(in.P, in.C_nonzero, in.C_offset, in.message, in.I, in.D, 4, in.s, 2));
  EXPECT_FALSE(ctx.get_mu(mu_P, mu_C));
}

TEST(clsag_context, merge_factor_binds_everything_but_the_real_response)
{
  // With nonces (0, 1) the merged nonce is the merge factor b itself.
  const input base(6, 2);
  const rct::keyV totals = {rct::pointGen(), rct::pointGen()};
  const auto run = [&](const input& in, std::size_t k, rct::key& c_0, rct::key& c) {
    // A fresh context is needed for each run, because the runs repeat the same nonces and a
    // context refuses a set it has already used, even after another init.
    CLSAG_context_t ctx;
    EXPECT_TRUE(in.init(ctx, k));
    rct::keyV alpha(k, rct::zero), G(totals), H(totals);
    // Read as a scalar, the encoding of the identity point is the number 1. The merge gives 0 +
    // b*1 = b, and with k = 3 the extra nonce is zero and adds nothing.
    alpha[1] = rct::identity;
    // For k = 2 the resize changes nothing; for k = 3 it appends G as the third sum. The sums are
    // unrelated to the nonces, which the context does not object to.
    G.resize(k, rct::G);
    H.resize(k, rct::G);
    rct::key b;
    EXPECT_TRUE(ctx.combine_alpha_and_compute_challenge(G, H, alpha, b, c_0, c));
    return hex(b);
  };
  rct::key c_0, c, c_0_x, c_x;
  const std::string b = run(base, 2, c_0, c);

  input real_response = base;
  // The walk for l = 2 in a ring of 6 uses the responses at 3, 4, 5, 0 and 1, and never the one at
  // 2. A signer can therefore compute the challenges before the real response exists.
  real_response.s[real_response.l] = rct::skGen();
  EXPECT_EQ(b, run(real_response, 2, c_0_x, c_x));
  EXPECT_EQ(hex(c_0), hex(c_0_x));
  EXPECT_EQ(hex(c), hex(c_x));

  struct change
  {
    const char* name;
    input in;
    std::size_t k;
  };
  std::vector<change> changes;
  changes.push_back({"another decoy response", base, 2});
  changes.back().in.s[0] = rct::skGen();
  changes.push_back({"another real position", base, 2});
  changes.back().in.l = 3;
  // Position 2 held the zero placeholder of the real response; as a decoy it now needs a response
  // of its own.
  changes.back().in.s[2] = rct::skGen();
  changes.push_back({"three nonces", base, 3});
  changes.push_back({"a longer ring", base, 2});
  // Keys, commitments and responses must grow together, or init would refuse the shape. pubs can
  // stay as it is, since only the verifier reads it.
  changes.back().in.P.push_back(rct::pointGen());
  changes.back().in.C_nonzero.push_back(rct::pointGen());
  changes.back().in.s.push_back(rct::skGen());
  changes.push_back({"another key image", base, 2});
  changes.back().in.I = rct::pointGen();
  changes.push_back({"another auxiliary key image", base, 2});
  changes.back().in.D = rct::pointGen();
  for (const change& ch : changes)
    EXPECT_NE(b, run(ch.in, ch.k, c_0_x, c_x)) << ch.name;
}

TEST(clsag_context, a_nonce_set_signs_once)
{
  const input in(5, 2);
  CLSAG_context_t ctx;
  ASSERT_TRUE(in.init(ctx, 2));
  const rct::keyV alpha = {rct::skGen(), rct::skGen()};
  const rct::keyV G1 = {rct::pointGen(), rct::pointGen()}, G2 = {rct::pointGen(), rct::pointGen()};
  rct::key a, c_0, c;
  ASSERT_TRUE(ctx.combine_alpha_and_compute_challenge(G1, G1, alpha, a, c_0, c));
  // Other commitment sums give another challenge: the same nonces would
  // then reveal the secret.
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(G2, G2, alpha, a, c_0, c));
  // Even the very same call is refused the second time, so a caller has to keep the first result.
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(G1, G1, alpha, a, c_0, c));
  // The nonces are recorded as a set: one that shares only its first nonce with a used set is
  // still accepted.
  EXPECT_TRUE(ctx.combine_alpha_and_compute_challenge(G1, G1, {alpha[0], rct::skGen()}, a, c_0, c));
  // A new init does not make used nonces usable again.
  ASSERT_TRUE(in.init(ctx, 2));
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge(G1, G1, alpha, a, c_0, c));
  // A call that failed used nothing.
  const rct::keyV fresh = {rct::skGen(), rct::skGen()};
  rct::key not_a_point{};
  for (not_a_point.bytes[0] = 2;; ++not_a_point.bytes[0])
  {
    ge_p3 p;
    if (ge_frombytes_vartime(&p, not_a_point.bytes) != 0)
      break;
  }
  // The bad point makes the call fail, and the next call shows that the same nonces can still be
  // used.
  EXPECT_FALSE(ctx.combine_alpha_and_compute_challenge({not_a_point, G1[1]}, G1, fresh, a, c_0, c));
  EXPECT_TRUE(ctx.combine_alpha_and_compute_challenge(G1, G1, fresh, a, c_0, c));
}

TEST(clsag_context, each_signers_share_is_checked_against_its_public_parts)
{
  const input in(7, 4);
  const rct::key p1 = rct::skGen();
  rct::key p2;
  sc_sub(p2.bytes, in.p.bytes, p1.bytes);
  const rct::key H = hash_point(in.P[in.l]);
  std::vector<rct::keyV> alphas(2, rct::keyV(2)), alpha_G(2, rct::keyV(2)), alpha_H(2, rct::keyV(2));
  rct::keyV total_G(2, rct::identity), total_H(2, rct::identity);
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t j = 0; j < 2; ++j)
    {
      alphas[s][j] = rct::skGen();
      alpha_G[s][j] = rct::scalarmultBase(alphas[s][j]);
      alpha_H[s][j] = rct::scalarmultKey(H, alphas[s][j]);
      total_G[j] = rct::addKeys(total_G[j], alpha_G[s][j]);
      total_H[j] = rct::addKeys(total_H[j], alpha_H[s][j]);
    }

  // The proposer (0) signs with p1 and the commitment part, signer 1 with p2.
  rct::keyV shares(2);
  rct::key c_0;
  // Each signer uses a context of its own but the same sums, so c_0 is simply overwritten with an
  // equal value.
  for (std::size_t s = 0; s < 2; ++s)
  {
    CLSAG_context_t ctx;
    ASSERT_TRUE(in.init(ctx, 2));
    rct::key alpha_combined, c, mu_P, mu_C, w;
    ASSERT_TRUE(ctx.combine_alpha_and_compute_challenge(total_G, total_H, alphas[s], alpha_combined, c_0, c));
    ASSERT_TRUE(ctx.get_mu(mu_P, mu_C));
    sc_mul(w.bytes, mu_P.bytes, (s == 0 ? p1 : p2).bytes);
    if (s == 0)
      sc_muladd(w.bytes, mu_C.bytes, in.z.bytes, w.bytes);
    shares[s] = mul_sub(alpha_combined, c, w);
  }
  rct::key s_l;
  sc_add(s_l.bytes, shares[0].bytes, shares[1].bytes);
  ASSERT_TRUE(rct::verRctCLSAGSimple(in.message, in.signature(s_l, c_0), in.pubs, in.C_offset));

  // The checker is never given a nonce or a secret. It works from the public sums, from which the
  // merge factor and the challenge can be derived again.
  CLSAG_context_t checker;
  ASSERT_TRUE(in.init(checker, 2));
  // These are the public parts of the two key shares. On G they add up to the ring key P[l], and
  // on H to the key image I.
  const rct::keyV key_G = {rct::scalarmultBase(p1), rct::scalarmultBase(p2)};
  const rct::keyV key_H = {rct::scalarmultKey(H, p1), rct::scalarmultKey(H, p2)};
  rct::key tampered = shares[1];
  tampered.bytes[0] ^= 1;
  // nonces_of and key_of pick whose public parts the share is checked against, so a case can mix
  // the parts of both signers.
  struct share_case
  {
    const char* name;
    std::size_t nonces_of, key_of;
    bool proposer;
    rct::key share;
    bool valid;
  };
  // A valid share s satisfies s*G + c*w*G = the signer's merged nonce times G, and the same on H,
  // where w includes mu_C*z for the proposer only. The refused cases each upset one side of this.
  // The last one is a correct full response, yet it does not match the parts of signer 1 alone.
  const std::vector<share_case> cases = {
    {"proposer", 0, 0, true, shares[0], true},
    {"later signer", 1, 1, false, shares[1], true},
    {"proposer without the commitment part", 0, 0, false, shares[0], false},
    {"later signer taken as the proposer", 1, 1, true, shares[1], false},
    {"a changed share", 1, 1, false, tampered, false},
    {"another signer's nonces", 0, 1, false, shares[1], false},
    {"another signer's key", 1, 0, false, shares[1], false},
    {"the sum of both shares as one", 1, 1, false, s_l, false},
  };
  for (const share_case& sc : cases)
    EXPECT_EQ(sc.valid, checker.verify_partial_response(total_G, total_H, alpha_G[sc.nonces_of], alpha_H[sc.nonces_of],
                                                        key_G[sc.key_of], key_H[sc.key_of], sc.proposer, sc.share))
      << sc.name;

  // The key image side counts too: a share matching on G alone is refused.
  EXPECT_FALSE(checker.verify_partial_response(total_G, total_H, alpha_G[1], alpha_H[0], key_G[1], key_H[1], false,
                                               shares[1]));
  // Here only the key on H belongs to the other signer. The share uses p2 while key_H[0] is p1*H,
  // so the equation on G holds and the one on H does not.
  EXPECT_FALSE(checker.verify_partial_response(total_G, total_H, alpha_G[1], alpha_H[1], key_G[1], key_H[0], false,
                                               shares[1]));
  CLSAG_context_t uninitialized;
  EXPECT_FALSE(uninitialized.verify_partial_response(total_G, total_H, alpha_G[1], alpha_H[1], key_G[1], key_H[1],
                                                     false, shares[1]));
  // One nonce commitment on G where the context expects two must be refused, although the share
  // itself is valid.
  EXPECT_FALSE(checker.verify_partial_response(total_G, total_H, {alpha_G[1][0]}, alpha_H[1], key_G[1], key_H[1],
                                               false, shares[1]));
}
