// The transaction checks that the pool and the chain share, as free
// functions without state of their own (the RingCT ring-signature check
// against a ring the chain resolved, backed by the chain's cache, is the
// chain's own: blockchain/blockchain.h):
// - the RingCT semantic check of many signatures, whose Bulletproof and
//   Bulletproof+ range proofs are verified in one batch;
// - the rules that need no inputs from the chain (size, version, weight,
//   semantics, outputs, RingCT semantics), for one transaction entering the
//   pool or for the transactions a block brings along;
// - the semantic check those rules run, with its three input checks.
//
// Every check answers false with the flags of its verdict set and one log
// line (category "blockchain" for the RingCT checks, "verify" for the
// semantic check); none throws an exception of its own. Any thread may call
// them; the cache is their only shared state, and a supplement is checked by
// its owner alone.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "blockchain/blockchain.h"
#include "blockchain/verification_context.h"
#include "quillstone_basic/quillstone_basic.h"
#include "ringct/rct_types.h"

namespace quillstone
{
  // Every signature passes its semantic check. Types 1 and 2 are checked as
  // they are met; the Bulletproof types, each with exactly one proof of 1 to
  // 16 commitments, are verified together at the end. The list is the
  // function's own copy, reordered into the batch.
  bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv);

  // The rules at fork version `hf_version` that need no input from the
  // chain: blob size, transaction version, weight (from version 8), the
  // semantic check, the output rules, the RingCT semantics.
  bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
  // The same for every transaction of a list, with all their range proofs
  // in one batch: false when any breaks them, without telling which (each
  // judged alone tells).
  bool ver_non_input_consensus(const std::vector<const transaction*>& txs, tx_verification_context& tvc,
                               std::uint8_t hf_version);
  // The same for every transaction of a block's supplement. A supplement
  // that passed for `hf_version` passes again at once; a pass records the
  // version.
  bool ver_non_input_consensus(pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version);

  // The semantic check of a transaction at `hf_version`: inputs present and
  // all key inputs, outputs well formed and as many as the RingCT output
  // commitments, no overflowing sums, a positive clear fee for version 1,
  // distinct key images, distinct ascending ring members (from version 6),
  // key images in the prime-order subgroup and not the identity, output
  // kinds the version allows.
  bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
  // No key image occurs twice.
  bool check_tx_inputs_keyimages_diff(const transaction& tx);
  // A block spends each key image once: taken transaction by transaction,
  // false when `tx` spends one the block spent already (in an earlier
  // transaction, or an earlier input of its own). The images of its key
  // inputs met before that join `spent_in_block`. Logs nothing: the block's judge names
  // the block.
  bool spends_key_images_once(const transaction_prefix& tx, std::unordered_set<crypto::key_image>& spent_in_block);
  // A block lists each transaction once (listed twice, it spends its key
  // images twice); the first id listed again goes to `repeated`.
  bool lists_each_tx_once(const block& b, crypto::hash& repeated);
  // No ring names one output twice and every ring's members ascend (no
  // relative offset of 0 after the first, no running sum past 2^64);
  // always true below version 6.
  bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version);
  // The same at any version, as the pool asks it of every transaction it is
  // offered: false with the verdict's failure and invalid-input flags set
  // and the reason logged ("tx uses duplicate ring members" when a ring
  // names an output twice, else "tx uses ring members out of order").
  bool check_tx_ring_members_order(const transaction& tx, tx_verification_context& tvc);
  // Every key image is a point of the prime-order subgroup other than the
  // identity; one that is no point at all is refused too.
  bool check_tx_inputs_keyimages_domain(const transaction& tx);
}
