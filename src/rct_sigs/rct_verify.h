// Verifying RingCT signatures. The simple types (2 to 6) are checked in two
// halves: the semantic half needs no rings (list lengths, the balance of
// pseudo-outputs against outputs and fee, the range proofs, batched over
// many signatures) and runs first; the ring-signature half needs the rings
// filled into mixRing and the message set. The full type 1 has both halves
// in one operation chosen by a flag.
//
// All answer false on any failure, logging the reason (category "ringct"),
// and never throw. Borromean proofs and per-input ring signatures run as
// jobs of the shared compute pool.
#pragma once

#include <vector>

#include "ringct/rct_types.h"

namespace rct
{
  // The Bulletproof and Bulletproof+ records are verified as they stand:
  // their V must already hold the output commitments times 8^-1 (the
  // transaction reader restores them so).
  bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv);
  bool verRctSemanticsSimple(const rctSig& rv);
  bool verRctNonSemanticsSimple(const rctSig& rv);
  bool verRct(const rctSig& rv, bool semantics);
}
