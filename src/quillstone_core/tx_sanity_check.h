// A plausibility test of the rings of a RingCT transaction: too many
// repeated ring members, or ring members too old on the whole (by global
// output index), mark rings a wallet should choose again. It proves nothing
// about signatures or amounts and looks only at RingCT outputs (amount 0).
//
// Both forms log (category "verify") and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // `indices`: the distinct global indices of all ring members;
  // `n_indices`: the ring members counted with repetitions;
  // `outputs_available`: the RingCT outputs on the chain. True when the
  // rings pass or the test does not apply (10 members or fewer, fewer than
  // 10000 outputs on the chain).
  bool tx_sanity_check(const std::set<std::uint64_t>& indices, std::size_t n_indices,
                       std::uint64_t outputs_available);
  // The median as the check takes it: 0 for none, the middle element for an
  // odd count, and for an even count the floor of the mean of the two
  // middle elements, without overflow.
  std::uint64_t median_of_sorted(const std::vector<std::uint64_t>& sorted);

  // The same values gathered from a serialized transaction; false for a
  // blob that is not a transaction, or a coinbase transaction.
  bool tx_sanity_check(const blobdata& blob, std::uint64_t outputs_available);
}
