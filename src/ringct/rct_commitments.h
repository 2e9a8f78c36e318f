// Pedersen commitments C = x*G + a*H of amounts, the deterministic mask of an
// output's amount key, and the hidden copy of an output's mask and amount
// that only its receiver can open.
//
// The amount key is the 32-byte scalar sender and receiver both derive for
// one output. Nothing here validates: a wrong amount key opens to a wrong
// amount, which callers detect by recomputing the commitment.
#pragma once

#include "ringct/rct_types.h"

namespace rct
{
  // a*G + amount*H, in constant time; any 32 bytes of a, taken mod l.
  void genC(key& C, const key& a, kvr_amount amount);
  key commit(kvr_amount amount, const key& mask);
  // G + amount*H, the commitment with mask 1 of a public amount.
  key zeroCommit(kvr_amount amount);
  // Hs("commitment_mask" || amount_key)
  key genCommitmentMask(const key& amount_key);

  // Long form (types 1 to 3): mask += Hs(k), amount += Hs(Hs(k)) mod l.
  // Short form (types 4 to 6): mask becomes zero and the first 8 bytes of
  // amount are XORed with Keccak("amount" || k); the receiver rebuilds the
  // mask from genCommitmentMask.
  void ecdhEncode(ecdhTuple& unmasked, const key& amount_key, bool short_amount);
  void ecdhDecode(ecdhTuple& masked, const key& amount_key, bool short_amount);

  namespace detail
  {
    struct zero_commitment
    {
      kvr_amount amount;
      key commitment;
    };
    // The precomputed commitments zeroCommit looks up, ascending by amount.
    extern const zero_commitment zero_commitments[173];
    // zeroCommit without the table.
    key compute_zero_commit(kvr_amount amount);
  }
}
