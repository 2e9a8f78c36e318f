// Opening a received output's hidden mask and amount with its amount key,
// accepted only when they rebuild the output's commitment exactly. Neither
// ring signatures nor range proofs are checked here.
//
// Every failure logs (category "ringct") and throws std::runtime_error: a
// wrong type, an index out of range, outPk and ecdhInfo of different
// lengths, an opened value that is not a reduced scalar, or a commitment
// mismatch (a wrong amount key ends there).
#pragma once

#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace rct
{
  // Type 1. `mask` receives the opened mask before the checks, so it holds
  // it even when the call then throws.
  kvr_amount decodeRct(const rctSig& rv, const key& amount_key, unsigned int i, key& mask, hw::device& hwdev);
  kvr_amount decodeRct(const rctSig& rv, const key& amount_key, unsigned int i, hw::device& hwdev);
  // Types 2 to 6 (the short hidden amount for 4 to 6).
  kvr_amount decodeRctSimple(const rctSig& rv, const key& amount_key, unsigned int i, key& mask,
                             hw::device& hwdev);
  kvr_amount decodeRctSimple(const rctSig& rv, const key& amount_key, unsigned int i, hw::device& hwdev);
}
