/*
 * Makes and checks CLSAG ring signatures, which prove that the signer knows the key of one ring
 * member and the blinding difference between that member's commitment and an offset commitment,
 * without showing which member it is. Generation is one template over a steps type, so the device
 * and the in-memory path share the same ring walk and differ only in how nonce, challenge and
 * final response are made. Signer and verifier build their hash inputs through the same two
 * helpers, so both must see the same ring order, offset and message.
 */
#include "rct_sigs/clsag.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/perf_timer.h"
#include "device/device.h"
#include "log.h"
#include "ringct/rct_ops.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // Copies the 11 characters without the terminator; the other bytes of the key stay zero, so
    // the tag fills one whole slot of a hash list.
    key domain_key(const char (&text)[12])
    {
      key k{};
      std::memcpy(k.bytes, text, 11);
      return k;
    }

    // Distinct tags keep the three hashes apart even where the rest of their input is equal.
    const key agg_0_domain = domain_key("CLSAG_agg_0");
    const key agg_1_domain = domain_key("CLSAG_agg_1");
    const key round_domain = domain_key("CLSAG_round");

    // The ring's keys as two parallel lists (the signer's view) or as
    // (dest, mask) pairs (the verifier's view).
    struct split_ring
    {
      // Both views hold references only, so the vectors must outlive the ring object.
      const keyV& P;
      const keyV& C_nonzero;
      std::size_t size() const { return P.size(); }
      const key& dest(std::size_t i) const { return P[i]; }
      const key& mask(std::size_t i) const { return C_nonzero[i]; }
    };

    struct paired_ring
    {
      const ctkeyV& pubs;
      std::size_t size() const { return pubs.size(); }
      const key& dest(std::size_t i) const { return pubs[i].dest; }
      const key& mask(std::size_t i) const { return pubs[i].mask; }
    };

    // mu_P and mu_C over P, C_nonzero, I, D (as stored) and C_offset.
    template <class Ring>
    void aggregation_coefficients(const Ring& ring, const key& I, const key& D, const key& C_offset, key& mu_P,
                                  key& mu_C)
    {
      const std::size_t n = ring.size();
      // For n = 2 the 8 slots are tag, P0, P1, C0, C1, I, D, C_offset. The order is part of the
      // signature scheme: changing it makes existing signatures fail.
      keyV list(2 * n + 4);
      list[0] = agg_0_domain;
      for (std::size_t i = 0; i < n; ++i)
      {
        list[i + 1] = ring.dest(i);
        list[n + i + 1] = ring.mask(i);
      }
      list[2 * n + 1] = I;
      list[2 * n + 2] = D;
      list[2 * n + 3] = C_offset;
      mu_P = hash_to_scalar(list);
      // Only the tag changes between the two hashes, which gives two independent coefficients over
      // the same data. They bind the key part and the commitment part together, so that neither
      // can be chosen to cancel the other.
      list[0] = agg_1_domain;
      mu_C = hash_to_scalar(list);
    }

    // The round list with L and R (positions 2n+3 and 2n+4) still to fill.
    template <class Ring>
    keyV round_list(const Ring& ring, const key& C_offset, const key& message)
    {
      const std::size_t n = ring.size();
      // For n = 2 the 9 slots are tag, P0, P1, C0, C1, C_offset, message, L, R. Everything but L
      // and R is constant over the rounds, so callers build the list once and overwrite the last
      // two slots.
      keyV list(2 * n + 5);
      list[0] = round_domain;
      for (std::size_t i = 0; i < n; ++i)
      {
        list[i + 1] = ring.dest(i);
        list[n + i + 1] = ring.mask(i);
      }
      list[2 * n + 1] = C_offset;
      list[2 * n + 2] = message;
      return list;
    }

    // The secret steps of generation through a key device.
    struct device_steps
    {
      hw::device& dev;

      void prepare(const key& p, const key& z, key& I, key& D, const key& H, key& a, key& aG, key& aH)
      {
        // A refusal by the device throws in each of the three steps, so no partly made signature
        // is returned.
        if (!dev.clsag_prepare(p, z, I, D, H, a, aG, aH))
          MERROR_THROW("Device failed to prepare CLSAG");
      }
      void hash(const keyV& data, key& c)
      {
        if (!dev.clsag_hash(data, c))
          MERROR_THROW("Device failed to hash CLSAG round");
      }
      void sign(const key& c, const key& a, const key& p, const key& z, const key& mu_P, const key& mu_C, key& s)
      {
        if (!dev.clsag_sign(c, a, p, z, mu_P, mu_C, s))
          MERROR_THROW("Device failed to sign CLSAG");
      }
    };

    // The same steps in memory.
    struct software_steps
    {
      void prepare(const key& p, const key& z, key& I, key& D, const key& H, key& a, key& aG, key& aH)
      {
        // The nonce a must be fresh for every signature: two responses made with the same a under
        // different challenges would reveal the secret combination.
        skpkGen(a, aG);
        scalarmultKey(aH, H, a);
        scalarmultKey(I, H, p);
        scalarmultKey(D, H, z);
      }
      void hash(const keyV& data, key& c) { c = hash_to_scalar(data); }
      void sign(const key& c, const key& a, const key& p, const key& z, const key& mu_P, const key& mu_C, key& s)
      {
        // s = a - c * (mu_P * p + mu_C * z)
        tools::scrubbed<key> t;
        // t holds the weighted sum of both secrets, hence the scrubbed storage; sc_mulsub then
        // computes a - c * t.
        sc_mul(t.bytes, mu_P.bytes, p.bytes);
        sc_muladd(t.bytes, mu_C.bytes, z.bytes, t.bytes);
        sc_mulsub(s.bytes, c.bytes, t.bytes, a.bytes);
      }
    };

    template <class Steps>
    clsag generate(const key& message, const keyV& P, const key& p, const keyV& C, const key& z,
                   const keyV& C_nonzero, const key& C_offset, std::uint32_t l, Steps& steps)
    {
      const std::size_t n = P.size();
      // C must hold C_nonzero[i] - C_offset for each member. That relation is not checked here,
      // and the verifier derives the differences itself, so a C that breaks it yields a signature
      // that fails.
      if (C.size() != n || C_nonzero.size() != n)
        MERROR_THROW("Signing and commitment key vector sizes must match!");
      if (l >= n)
        MERROR_THROW("Signing index out of range!");

      ge_p3 H_p3;
      // H is the hash-to-point of the real member's key, so the key image p * H depends on that
      // output alone and comes out the same whenever it is spent.
      hash_to_p3(H_p3, P[l]);
      key H;
      ge_p3_tobytes(H.bytes, &H_p3);

      clsag sig;
      key D_full, aG, aH;
      tools::scrubbed<key> a;
      steps.prepare(p, z, sig.I, D_full, H, a, aG, aH);

      ge_dsmp I_table, D_table;
      precomp(I_table, sig.I);
      precomp(D_table, D_full);
      // The signature carries D divided by eight, and the verifier multiplies it by eight again.
      // The rounds below use the full D, while the coefficients hash the stored form, as the
      // verifier does.
      sig.D = scalarmultKey(D_full, inv_eight);

      key mu_P, mu_C;
      const split_ring ring{P, C_nonzero};
      aggregation_coefficients(ring, sig.I, sig.D, C_offset, mu_P, mu_C);

      keyV list = round_list(ring, C_offset, message);
      list[2 * n + 3] = aG;
      list[2 * n + 4] = aH;
      key c;
      steps.hash(list, c);

      // The walk starts just after the real member and wraps around: with n = 4 and l = 2 it
      // visits 3, 0, 1. c1 is the challenge entering index 0, so it is saved whenever i becomes 0;
      // for n = 1 that happens here and the loop does not run.
      std::size_t i = (l + 1) % n;
      if (i == 0)
        sig.c1 = c;

      sig.s = keyV(n, zero);
      key c_p, c_c, L, R;
      while (i != l)
      {
        // Decoys get random responses, and L and R are computed to fit them; no secret is needed
        // for these members.
        skGen(sig.s[i]);
        sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
        sc_mul(c_c.bytes, mu_C.bytes, c.bytes);

        ge_dsmp P_table, C_table, H_table;
        precomp(P_table, P[i]);
        precomp(C_table, C[i]);
        addKeys_aGbBcC(L, sig.s[i], c_p, P_table, c_c, C_table);

        ge_p3 Hi;
        hash_to_p3(Hi, P[i]);
        ge_dsm_precomp(H_table, &Hi);
        addKeys_aAbBcC(R, sig.s[i], H_table, c_p, I_table, c_c, D_table);

        // The next challenge depends on this member's L and R, which chains the members in order.
        list[2 * n + 3] = L;
        list[2 * n + 4] = R;
        steps.hash(list, c);

        i = (i + 1) % n;
        if (i == 0)
          sig.c1 = c;
      }

      // c is now the challenge for the real member. The response is chosen so that its L and R
      // come out as aG and aH, the values the walk began with, which closes the ring.
      steps.sign(c, a, p, z, mu_P, mu_C, sig.s[l]);
      return sig;
    }
  }

  clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z,
                  const keyV& C_nonzero, const key& C_offset, std::uint32_t l, hw::device& hwdev)
  {
    device_steps steps{hwdev};
    return generate(message, P, p, C, z, C_nonzero, C_offset, l, steps);
  }

  clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z,
                  const keyV& C_nonzero, const key& C_offset, std::uint32_t l)
  {
    software_steps steps;
    return generate(message, P, p, C, z, C_nonzero, C_offset, l, steps);
  }

  clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a,
                            const key& Cout, std::uint32_t index, hw::device& hwdev)
  {
    if (pubs.empty())
      MERROR_THROW("Empty pubs");
    const std::size_t n = pubs.size();
    keyV P(n), C(n), C_nonzero(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      P[i] = pubs[i].dest;
      C_nonzero[i] = pubs[i].mask;
      // The full mask is kept for hashing and the difference for the ring equation. If the real
      // input and Cout commit to the same amount, the amounts cancel and the difference is a
      // multiple of G alone.
      subKeys(C[i], pubs[i].mask, Cout);
    }

    tools::scrubbed<std::array<key, 2>> sk;
    sk[0] = inSk.dest;
    // This is the secret behind that difference: the input's mask minus the mask a of Cout. If the
    // amounts differ, it does not match C[index] and the signature fails to verify.
    sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
    return CLSAG_Gen(message, P, sk[0], C, sk[1], C_nonzero, Cout, index, hwdev);
  }

  bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset)
  {
    try
    {
      tools::LoggingPerformanceTimer timer("verRctCLSAGSimple", "perf.ringct", 1000000,
                                           tools::performance_timer_log_level);
      const std::size_t n = pubs.size();
      CHECK_AND_ASSERT_MES(n >= 1, false, "Empty pubs");
      CHECK_AND_ASSERT_MES(sig.s.size() == n, false, "Signature scalar vector is the wrong size!");
      // Scalars must be fully reduced. Adding the group order to one would leave the equations
      // unchanged, so a second encoding of the same signature would pass otherwise.
      for (const key& s : sig.s)
        CHECK_AND_ASSERT_MES(sc_check(s.bytes) == 0, false, "Bad signature scalar!");
      CHECK_AND_ASSERT_MES(sc_check(sig.c1.bytes) == 0, false, "Bad signature commitment!");
      // The identity is refused because it would not tie the signature to a particular output.
      CHECK_AND_ASSERT_MES(!(sig.I == identity), false, "Bad key image!");

      ge_p3 C_offset_p3;
      CHECK_AND_ASSERT_MES(ge_frombytes_vartime(&C_offset_p3, C_offset.bytes) == 0, false, "point conv failed");
      ge_cached C_offset_cached;
      ge_p3_to_cached(&C_offset_cached, &C_offset_p3);

      // Multiplying by eight undoes the signer's division and also removes any small-order
      // component of D.
      const key D8 = scalarmult8(sig.D);
      CHECK_AND_ASSERT_MES(!(D8 == identity), false, "Bad auxiliary key image!");

      ge_dsmp I_table, D8_table;
      precomp(I_table, sig.I);
      // A key image with a small-order component would let one output be
      // spent twice under two different images; the signer can make such a
      // signature verify for about half of its nonces.
      CHECK_AND_ASSERT_MES(isInMainSubgroup(I_table), false, "Bad key image!");
      precomp(D8_table, D8);

      const paired_ring ring{pubs};
      key mu_P, mu_C;
      // The coefficients take sig.D as received, not D8, to match what the signer hashed.
      aggregation_coefficients(ring, sig.I, sig.D, C_offset, mu_P, mu_C);
      keyV list = round_list(ring, C_offset, message);

      key c = sig.c1, c_p, c_c;
      for (std::size_t i = 0; i < n; ++i)
      {
        sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
        sc_mul(c_c.bytes, mu_C.bytes, c.bytes);

        ge_p3 Ci;
        CHECK_AND_ASSERT_MES(ge_frombytes_vartime(&Ci, pubs[i].mask.bytes) == 0, false, "point conv failed");
        ge_p1p1 diff;
        // The ring equation uses the mask minus C_offset, computed here from the public values,
        // while the hashes use the mask itself.
        ge_sub(&diff, &Ci, &C_offset_cached);
        ge_p1p1_to_p3(&Ci, &diff);

        ge_dsmp P_table, C_table, H_table;
        precomp(P_table, pubs[i].dest);
        ge_dsm_precomp(C_table, &Ci);
        ge_p3 Hi;
        hash_to_p3(Hi, pubs[i].dest);
        ge_dsm_precomp(H_table, &Hi);

        // Both points are written straight into the open slots of the round list, ready for the
        // next hash.
        addKeys_aGbBcC(list[2 * n + 3], sig.s[i], c_p, P_table, c_c, C_table);
        addKeys_aAbBcC(list[2 * n + 4], sig.s[i], H_table, c_p, I_table, c_c, D8_table);
        c = hash_to_scalar(list);
        // A zero challenge would drop the key and commitment terms from the next round, so it is
        // refused.
        CHECK_AND_ASSERT_MES(sc_isnonzero(c.bytes), false, "Bad signature hash");
      }
      // After all n members the walk must arrive back at the challenge it started from; the
      // difference is zero only if the ring closes.
      sc_sub(c.bytes, c.bytes, sig.c1.bytes);
      return sc_isnonzero(c.bytes) == 0;
    }
    catch (...)
    {
      // Anything thrown above counts as a failed signature, so callers only have to handle false.
      return false;
    }
  }
}
