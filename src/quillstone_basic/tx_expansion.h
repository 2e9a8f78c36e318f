// Restoring the RingCT fields that the binary form leaves out, right after a
// transaction is read: the output key of every outPk entry (the output's
// one-time key) and the commitments V of the range proof (each output's
// commitment times 1/8). Range-proof lists whose shape cannot cover the
// outputs are refused here.
#pragma once

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // With base_only set only outPk is restored (the prunable part is absent).
  // False, after an Info record in "qs", for a transaction that cannot be
  // expanded, a commitment that is not a point included; never throws.
  bool expand_transaction_1(transaction& tx, bool base_only);
}
