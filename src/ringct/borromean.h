// Borromean range proofs (RingCT types 1 and 2): the amount is split into 64
// bit commitments Ci[i] (a_i*G, plus 2^i*H when bit i is set) that sum to
// the output commitment, and a Borromean signature over 64 two-member rings
// {Ci[i], Ci[i] - 2^i*H} shows that each opens to 0 or to 2^i*H.
#pragma once

#include "crypto/crypto_ops.h"
#include "ringct/rct_types.h"

namespace rct
{
  // 2^i * H for i = 0 to 63 (entry 0 is H).
  const keyArray64& H2();

  // For bit i = 0 the caller knows x[i] with P1[i] = x[i]*G, for bit 1 with
  // P2[i] = x[i]*G. Throws std::runtime_error when a bit is neither 0 nor 1.
  boroSig genBorromean(const keyArray64& x, const keyArray64& P1, const keyArray64& P2, const bits64& indices);
  // False, logged (category "verify"), when a key does not decode.
  bool verifyBorromean(const boroSig& bb, const keyArray64& P1, const keyArray64& P2);
  bool verifyBorromean(const boroSig& bb, const ge_p3 P1[64], const ge_p3 P2[64]);

  // C and mask receive the commitment mask*G + amount*H and its mask.
  rangeSig proveBorromeanRange(key& C, key& mask, kvr_amount amount);
  // The name the signature builders use.
  inline rangeSig proveRange(key& C, key& mask, kvr_amount amount) { return proveBorromeanRange(C, mask, amount); }
  // Never throws; safe on several threads at once.
  bool verRange(const key& C, const rangeSig& as);
}
