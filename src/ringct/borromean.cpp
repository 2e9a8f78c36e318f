/*
 * Shows that a commitment hides an amount below 2^64 by splitting it into 64 bit commitments that
 * sum to it and signing, for each, that it hides 0 or 2^i. One Borromean signature joins the 64
 * two-key rings through a shared challenge. Prover and verifier both derive the second key of a
 * ring by subtracting 2^i*H, taken from one table built on first use.
 */
#include "ringct/borromean.h"

#include <stdexcept>

#include "common/perf_timer.h"
#include "log.h"
#include "ringct/rct_ops.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    struct powers_of_H
    {
      keyArray64 keys;
      ge_p3 points[64];

      powers_of_H()
      {
        // Repeated doubling: entry i is 2^i*H, so entry 3 is 8H. It is kept as bytes for the
        // prover and as a point for the verifier.
        ge_p3 p = ge_p3_H;
        for (int i = 0; i < 64; ++i)
        {
          points[i] = p;
          ge_p3_tobytes(keys[i].bytes, &p);
          ge_p1p1 twice;
          ge_p3_dbl(&twice, &p);
          ge_p1p1_to_p3(&p, &twice);
        }
      }
    };

    const powers_of_H& h_powers()
    {
      // Initialising a local static is thread-safe, which matters because verRange runs in pool
      // jobs.
      static const powers_of_H table;
      return table;
    }
  }

  const keyArray64& H2() { return h_powers().keys; }

  boroSig genBorromean(const keyArray64& x, const keyArray64& P1, const keyArray64& P2, const bits64& indices)
  {
    for (const auto bit : indices)
      CHECK_AND_ASSERT_THROW_MES(bit == 0 || bit == 1, "Bad bit vector");

    tools::scrubbed<keyArray64> alpha;
    keyArray64 L[2];
    boroSig bb;
    key c;
    for (int i = 0; i < 64; ++i)
    {
      // x[i] is the secret key of P1[i] for bit 0 and of P2[i] for bit 1. For bit 0 the P2 side is
      // simulated now with a random s1; for bit 1 the P1 side has to wait until ee is known.
      const int naught = indices[i];
      const int prime = 1 - naught;
      skGen(alpha[i]);
      scalarmultBase(L[naught][i], alpha[i]);
      if (naught == 0)
      {
        skGen(bb.s1[i]);
        c = hash_to_scalar(L[naught][i]);
        addKeys2(L[prime][i], bb.s1[i], c, P2[i]);
      }
    }
    bb.ee = hash_to_scalar(L[1]);
    key LL, cc;
    for (int j = 0; j < 64; ++j)
    {
      if (indices[j] == 0)
      {
        // With s0 = alpha - x*ee, the verifier's s0*G + ee*P1 comes back to alpha*G, the value
        // hashed above.
        sc_mulsub(bb.s0[j].bytes, x[j].bytes, bb.ee.bytes, alpha[j].bytes);
      }
      else
      {
        skGen(bb.s0[j]);
        addKeys2(LL, bb.s0[j], bb.ee, P1[j]);
        cc = hash_to_scalar(LL);
        sc_mulsub(bb.s1[j].bytes, x[j].bytes, cc.bytes, alpha[j].bytes);
      }
    }
    return bb;
  }

  bool verifyBorromean(const boroSig& bb, const ge_p3 P1[64], const ge_p3 P2[64])
  {
    keyArray64 Lv1;
    key chash, LL;
    ge_p2 p2;
    for (int i = 0; i < 64; ++i)
    {
      ge_double_scalarmult_base_vartime(&p2, bb.ee.bytes, &P1[i], bb.s0[i].bytes);
      ge_tobytes(LL.bytes, &p2);
      chash = hash_to_scalar(LL);
      ge_double_scalarmult_base_vartime(&p2, chash.bytes, &P2[i], bb.s1[i].bytes);
      ge_tobytes(Lv1[i].bytes, &p2);
    }
    // ee hashes the ends of all 64 rings, so a single ring that does not close changes the hash.
    return equalKeys(hash_to_scalar(Lv1), bb.ee);
  }

  bool verifyBorromean(const boroSig& bb, const keyArray64& P1, const keyArray64& P2)
  {
    ge_p3 P1_p3[64], P2_p3[64];
    for (int i = 0; i < 64; ++i)
    {
      if (ge_frombytes_vartime(&P1_p3[i], P1[i].bytes) != 0 || ge_frombytes_vartime(&P2_p3[i], P2[i].bytes) != 0)
      {
        MCERROR("verify", "point conv failed");
        return false;
      }
    }
    return verifyBorromean(bb, P1_p3, P2_p3);
  }

  rangeSig proveBorromeanRange(key& C, key& mask, kvr_amount amount)
  {
    sc_0(mask.bytes);
    C = identity;
    bits64 b;
    d2b(b, amount);
    const keyArray64& h2 = H2();

    rangeSig sig;
    tools::scrubbed<keyArray64> ai;
    keyArray64 CiH;
    for (int i = 0; i < 64; ++i)
    {
      skGen(ai[i]);
      if (b[i] == 0)
        scalarmultBase(sig.Ci[i], ai[i]);
      else
        addKeys1(sig.Ci[i], ai[i], h2[i]);
      // For amount 5, Ci[0] is ai[0]*G + H, Ci[2] is ai[2]*G + 4H and the rest are ai*G.
      // Subtracting 2^i*H leaves ai*G where the bit is set, so ai is the key of Ci for bit 0 and
      // of CiH for bit 1.
      subKeys(CiH[i], sig.Ci[i], h2[i]);
      sc_add(mask.bytes, mask.bytes, ai[i].bytes);
      addKeys(C, C, sig.Ci[i]);
    }
    sig.asig = genBorromean(ai, sig.Ci, CiH, b);
    return sig;
  }

  bool verRange(const key& C, const rangeSig& as)
  {
    try
    {
      tools::LoggingPerformanceTimer timer("verRange", "perf.ringct", 1000000, tools::performance_timer_log_level);
      const powers_of_H& h = h_powers();
      ge_p3 Ci[64], CiH[64];
      ge_p3 sum;
      ge_p3_0(&sum);
      ge_cached cached;
      ge_p1p1 p1;
      for (int i = 0; i < 64; ++i)
      {
        if (ge_frombytes_vartime(&Ci[i], as.Ci[i].bytes) != 0)
        {
          MCERROR("verify", "point conv failed");
          return false;
        }
        ge_p3_to_cached(&cached, &h.points[i]);
        ge_sub(&p1, &Ci[i], &cached);
        ge_p1p1_to_p3(&CiH[i], &p1);
        ge_p3_to_cached(&cached, &Ci[i]);
        ge_add(&p1, &sum, &cached);
        ge_p1p1_to_p3(&sum, &p1);
      }
      key sum_key;
      ge_p3_tobytes(sum_key.bytes, &sum);
      // Without this comparison the bit proofs could belong to some other commitment.
      if (!equalKeys(C, sum_key))
        return false;
      return verifyBorromean(as.asig, Ci, CiH);
    }
    catch (...)
    {
      return false;
    }
  }
}
