// CLSAG ring signatures (RingCT types 5 and 6): one input proves that its
// signer owns one member of a ring of outputs and knows the opening of that
// member's commitment minus the input's pseudo-output, and fixes the key
// image of the spent output.
//
// Hashes are domain separated by 32-byte keys that start with the ASCII text
// "CLSAG_agg_0", "CLSAG_agg_1" or "CLSAG_round" and are zero after it. The
// aggregation hashes cover P[0..n), C_nonzero[0..n), I, D (as stored) and
// C_offset; the round hash covers P, C_nonzero, C_offset, the message and
// the round's L and R.
//
// The signers log (category "ringct") and throw std::runtime_error; the
// verifier logs its reason and answers false.
#pragma once

#include <cstdint>

#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace rct
{
  // P: the ring's output keys; p: the secret key of P[l]; C: the ring's
  // commitments minus C_offset; z: the secret with C[l] = z*G; C_nonzero:
  // the commitments as stored; C_offset: the pseudo-output. The secret steps
  // (nonce, key image, real response) are the device's.
  clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z,
                  const keyV& C_nonzero, const key& C_offset, std::uint32_t l, hw::device& hwdev);
  // The same with the secret steps done in memory, as the software device
  // does them.
  clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z,
                  const keyV& C_nonzero, const key& C_offset, std::uint32_t l);

  // One input of a simple RingCT signature: inSk holds the spent output's
  // secret key (dest) and commitment mask (mask); a is the pseudo-output's
  // mask and Cout the pseudo-output.
  clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a,
                            const key& Cout, std::uint32_t index, hw::device& hwdev);

  // Never throws. The key image is sig.I; one outside the prime-order
  // subgroup is refused.
  bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset);
}
