// How many bytes a transaction takes, what it weighs (the size that fees and
// block limits charge), what a pruned one weighed, and the fee it pays.
//
// A transaction whose aggregated range proof covers more than two padded
// outputs weighs its blob size plus a clawback: four fifths of what proofs of
// one output each would have taken beyond the aggregated proof.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // Cached on the transaction.
  uint64_t get_transaction_blob_size(const transaction& tx);

  // The largest uint64_t, after an error record, for a pruned transaction.
  // Throw std::runtime_error when the weight would not fit, or for more than
  // 16 outputs with a clawback to compute.
  uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size);
  uint64_t get_transaction_weight(const transaction& tx);
  uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs);
  // The weight the full transaction had, from counts alone. The largest
  // uint64_t, after an error record, for anything but a pruned RingCT
  // transaction of type 4 to 6 whose first input is txin_to_key.
  uint64_t get_pruned_transaction_weight(const transaction& tx);

  // False, leaving `fee` alone, for a version-1 transaction whose inputs are
  // not all txin_to_key, whose sums overflow or whose outputs exceed its
  // inputs.
  bool get_tx_fee(const transaction& tx, uint64_t& fee);
  uint64_t get_tx_fee(const transaction& tx);
}
