// Size, weight and fee of a transaction estimated from counts alone (inputs,
// ring size, outputs, extra-field bytes and the proof types), before it is
// built: the transaction builders price with them, and the RPC method
// "estimate_tx_size_and_weight" answers with them.
//
// Allowances, in bytes: 12 fixed; per RingCT input 2 per ring member + 39,
// and a further 32; per output 38 + 8 + 32 (+1 with view tags); per
// pre-RingCT input 80 per ring member; one aggregated range proof of
// (2 * (6 + lp) + k) * 32 + 3 with 2^lp >= outputs and k = 9 (Bulletproof)
// or 6 (Bulletproof+), or 6176 per output for Borromean proofs; CLSAG 32 per
// member + 64, MLSAG 64 per member + 32, per input. From 3 outputs an
// aggregated proof adds a clawback to the weight: 4/5 of what the proof
// saves against proofs padded to a power of two.
//
// The formulas work in 64 bits and saturate, so no count makes them
// overflow: a count below 0 counts as 0 (a mixin of -1 as ring size 0).
// estimate_tx_size_and_weight, which takes counts from RPC clients, refuses
// counts above max_estimate_count instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "wallet/rules/fee_rules.h"

namespace tools
{
namespace rules
{
  // Inputs, ring members or outputs one estimate accepts: far beyond what a
  // block can hold, and small enough that every term fits in 64 bits.
  constexpr int max_estimate_count = 1 << 20;

  // The extra-field size the RPC method assumes: a transaction public key and
  // an encrypted payment id.
  constexpr std::size_t rpc_estimate_extra_size = 44;

  std::size_t estimate_rct_tx_size(int n_inputs, int mixin, int n_outputs, std::size_t extra_size, bool bulletproof,
                                   bool clsag, bool bulletproof_plus, bool use_view_tags);
  std::size_t estimate_tx_byte_size(bool use_rct, int n_inputs, int mixin, int n_outputs, std::size_t extra_size,
                                    bool bulletproof, bool clsag, bool bulletproof_plus, bool use_view_tags);
  std::uint64_t estimate_tx_weight(bool use_rct, int n_inputs, int mixin, int n_outputs, std::size_t extra_size,
                                   bool bulletproof, bool clsag, bool bulletproof_plus, bool use_view_tags);

  // Per byte of weight from fork 8: weight * base fee raised to a multiple of
  // the mask (0 counts as 1). Per kilobyte before: every started kilobyte of
  // size paid in full. Both saturate.
  std::uint64_t fee_for_weight(std::uint64_t weight, std::uint64_t base_fee, std::uint64_t fee_quantization_mask);
  std::uint64_t fee_for_size(std::uint64_t size, std::uint64_t base_fee);
  std::uint64_t estimated_tx_fee(bool use_per_byte_fee, bool use_rct, int n_inputs, int mixin, int n_outputs,
                                 std::size_t extra_size, bool bulletproof, bool clsag, bool bulletproof_plus,
                                 bool use_view_tags, std::uint64_t base_fee, std::uint64_t fee_quantization_mask);

  // The proof types the chain's forks require (each asked with margin 0):
  // Bulletproofs from fork 8, CLSAG from 13, Bulletproofs+ and view tags from
  // 15.
  struct proof_flags
  {
    bool bulletproof = false;
    bool clsag = false;
    bool bulletproof_plus = false;
    bool use_view_tags = false;
  };
  proof_flags proof_flags_for_fork(const fork_rules_fn& use_fork_rules);

  // (size, weight) of a transaction of these counts under the current forks.
  // Ring size 0 takes the fork's minimum; one output is estimated as two.
  // Throws wallet_internal_error "Invalid n_inputs" (below 1), "Invalid
  // n_outputs" (below 0), "Invalid ring size" (below 0), checked in that
  // order before any fork is asked, then "Too many inputs", "Ring size too
  // large" or "Too many outputs" for a count above max_estimate_count.
  std::pair<std::size_t, std::uint64_t> estimate_tx_size_and_weight(bool use_rct, int n_inputs, int ring_size,
                                                                    int n_outputs, std::size_t extra_size,
                                                                    const fork_rules_fn& use_fork_rules);
}
}
