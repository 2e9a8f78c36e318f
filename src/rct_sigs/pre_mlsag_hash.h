// The message every ring signature of a RingCT signature signs: Keccak of
// three 32-byte hashes, the caller's message (the transaction prefix hash),
// the serialized base part (type, fee, type 2's pseudo-outputs, hidden
// amounts, output commitments) and the range-proof keys of the prunable
// part (their V left out). Pruning never changes it; any change to an
// amount, a commitment or a range proof does.
#pragma once

#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace rct
{
  // The device finishes the hash so that it can see what it signs. Logs and
  // throws std::runtime_error "Empty mixRing" or "Failed to serialize
  // rctSigBase".
  key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev);
  // Finished in memory, as the software device does; what the verifiers
  // use, since they never involve a device.
  key get_pre_mlsag_hash(const rctSig& rv);
}
