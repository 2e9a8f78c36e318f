/*
 * Measures transactions and derives the weight and fee from the result. A full transaction weighs
 * its blob size plus the clawback that get_transaction_weight_clawback computes from the padded
 * output count. For a pruned one, the bytes still present are measured, the size of the removed
 * proofs and signatures is added from counts, and the same clawback is applied, so both routes
 * must use the same proof-size formula. Unsupported input to the weight functions gives the
 * largest uint64_t after a log record, while clawback and overflow failures throw.
 */
#include "quillstone_basic/tx_weight.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "log.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_types.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // Serves both as the error result and as the ceiling in the overflow checks, so callers must
    // compare with it before adding weights up.
    constexpr uint64_t weight_unknown = std::numeric_limits<uint64_t>::max();
    constexpr std::size_t max_outputs_for_clawback = 16;

    // Bytes the binary writer emits for the transaction as it stands.
    uint64_t written_size(const transaction& tx)
    {
      std::ostringstream ss;
      serialization::binary_archive<true> ar(ss);
      serialization::write_transaction(ar, tx);
      return ss.str().size();
    }

    // The single keys of one proof: A, A1, B, r1, s1, d1 in a Bulletproof+;
    // A, S, T1, T2, taux, mu, a, b, t in a Bulletproof.
    uint64_t single_proof_keys(uint8_t rct_type)
    {
      // Every type other than Bulletproof+ gets 9, so callers sort out types without a Bulletproof
      // first.
      return rct_type == rct::rct_type_bulletproof_plus ? 6 : 9;
    }

    // Smallest k with 2^k >= n.
    uint64_t log2_ceil(uint64_t n)
    {
      // For example 5 gives 3, since 4 < 5 <= 8; both 0 and 1 give 0.
      uint64_t k = 0;
      while ((uint64_t(1) << k) < n)
        ++k;
      return k;
    }

  }

  uint64_t get_transaction_blob_size(const transaction& tx)
  {
    if (tx.blob_size_valid)
      return tx.blob_size;
    // Another thread may hold the cache's claim while it stores the same
    // size, so this thread answers with its own measurement.
    const std::size_t size = tx_to_blob(tx).size();
    tx.cache_blob_size(size);
    return size;
  }

  uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs)
  {
    // One or two padded outputs are the reference case and carry no clawback.
    if (n_padded_outputs <= 2)
      return 0;
    const uint64_t e = single_proof_keys(tx.rct_signatures.type);
    // Half the size of a two-output proof, which has e single keys and 2 * 7 more. Bulletproof+
    // gives 32 * (6 + 14) / 2 = 320 bytes per output, Bulletproof 32 * (9 + 14) / 2 = 368.
    const uint64_t bp_base = 32 * (e + 14) / 2;
    // The aggregated proof grows by only two keys each time the padded count doubles. With
    // Bulletproof+ and 4 outputs it takes 32 * (6 + 2 * (2 + 6)) = 704 bytes.
    const uint64_t bp_size = 32 * (e + 2 * (log2_ceil(n_padded_outputs) + 6));
    if (tx.vout.size() > max_outputs_for_clawback)
      MWARNING_THROW("maximum number of outputs is " + std::to_string(max_outputs_for_clawback) + " per transaction");
    // Keeps the unsigned subtraction below from wrapping.
    if (bp_base * n_padded_outputs < bp_size)
      MWARNING_THROW("Invalid bulletproof clawback: bp_base " + std::to_string(bp_base) + ", n_padded_outputs " +
                     std::to_string(n_padded_outputs) + ", bp_size " + std::to_string(bp_size));
    // Multiplies before dividing, so only the final result is rounded down: Bulletproof+ with 4
    // outputs gives (1280 - 704) * 4 / 5 = 460.
    return (bp_base * n_padded_outputs - bp_size) * 4 / 5;
  }

  uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size)
  {
    if (tx.pruned)
    {
      MERROR("get_transaction_weight does not support pruned txes");
      return weight_unknown;
    }
    if (tx.version < 2)
      return blob_size;
    const rct::rctSig& rv = tx.rct_signatures;
    const bool plus = rct::is_rct_bulletproof_plus(rv.type);
    // Without a Bulletproof of either kind there is no aggregated proof to make up for.
    if (!plus && !rct::is_rct_bulletproof(rv.type))
      return blob_size;
    // The padded count is taken from the proofs themselves, not from the number of outputs.
    const uint64_t n_padded_outputs = plus ? rct::n_bulletproof_plus_max_amounts(rv.p.bulletproofs_plus)
                                           : rct::n_bulletproof_max_amounts(rv.p.bulletproofs);
    const uint64_t bp_clawback = get_transaction_weight_clawback(tx, n_padded_outputs);
    // Compares against the room left, because the sum itself could wrap before it was tested.
    if (bp_clawback > weight_unknown - blob_size)
      MWARNING_THROW("Weight overflow");
    return blob_size + bp_clawback;
  }

  uint64_t get_transaction_weight(const transaction& tx)
  {
    const uint64_t blob_size = tx.blob_size_valid ? uint64_t(tx.blob_size) : written_size(tx);
    return get_transaction_weight(tx, blob_size);
  }

  uint64_t get_pruned_transaction_weight(const transaction& tx)
  {
    if (!tx.pruned)
    {
      MERROR("get_pruned_transaction_weight does not support non pruned txes");
      return weight_unknown;
    }
    if (tx.version < 2)
    {
      MERROR("get_pruned_transaction_weight does not support v1 txes");
      return weight_unknown;
    }
    const uint8_t type = tx.rct_signatures.type;
    if (type != rct::rct_type_bulletproof2 && type != rct::rct_type_clsag && type != rct::rct_type_bulletproof_plus)
    {
      MERROR("Unsupported rct_signatures type in get_pruned_transaction_weight");
      return weight_unknown;
    }
    // Also protects the access to the first input below.
    if (tx.vin.empty())
    {
      MERROR("empty vin");
      return weight_unknown;
    }
    const txin_to_key* first = std::get_if<txin_to_key>(&tx.vin[0]);
    if (!first)
    {
      MERROR("first input is not txin_to_key");
      return weight_unknown;
    }
    // The number of key offsets is the ring size. At 16, a CLSAG input adds (16 + 2) * 32 = 576
    // bytes below, and an input of the older kind 16 * 64 + 32 = 1056.
    const uint64_t ring_size = first->key_offsets.size();
    const uint64_t n_inputs = tx.vin.size();

    // Covers only what the pruned object still holds; the steps below add the removed parts one by
    // one.
    uint64_t weight = written_size(tx);
    // The varint count of the one range proof.
    weight += 1;

    // The proof of all outputs, padded to a power of two.
    uint64_t n_padded_outputs = 1;
    // Three outputs pad to 4; none or one stays at 1.
    while (n_padded_outputs < tx.vout.size())
      n_padded_outputs *= 2;
    const uint64_t e = single_proof_keys(type);
    // The same formula as bp_size in the clawback, plus two one-byte counts for the proof's L and
    // R lists. Bulletproof+ with two outputs adds 32 * (6 + 2 * 7) + 2 = 642.
    weight += 32 * (e + 2 * (log2_ceil(n_padded_outputs) + 6)) + 2;

    // Every input is taken to have the first input's ring size.
    if (rct::is_rct_clsag(type))
      weight += n_inputs * (ring_size + 2) * 32;
    else
      weight += n_inputs * (ring_size * 64 + 32);

    // Pseudo-outputs.
    weight += 32 * n_inputs;

    const uint64_t bp_clawback = get_transaction_weight_clawback(tx, n_padded_outputs);
    if (bp_clawback > weight_unknown - weight)
      MWARNING_THROW("Weight overflow");
    return weight + bp_clawback;
  }

  bool get_tx_fee(const transaction& tx, uint64_t& fee)
  {
    // From version 2 on the fee is stated in the signatures, so no amounts are summed.
    if (tx.version > 1)
    {
      fee = tx.rct_signatures.txnFee;
      return true;
    }
    // Wrapped sums could make a transaction that spends more than it has
    // look like one that pays a fee.
    uint64_t amount_in = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
      if (!key_in)
      {
        MERROR("unexpected type id in transaction");
        return false;
      }
      if (key_in->amount > std::numeric_limits<uint64_t>::max() - amount_in)
      {
        MERROR("transaction inputs overflow");
        return false;
      }
      amount_in += key_in->amount;
    }
    uint64_t amount_out = 0;
    for (const tx_out& o : tx.vout)
    {
      if (o.amount > std::numeric_limits<uint64_t>::max() - amount_out)
      {
        MERROR("transaction outputs overflow");
        return false;
      }
      amount_out += o.amount;
    }
    // Equal sums pass and give a fee of 0.
    if (amount_in < amount_out)
    {
      MERROR("transaction spend (" << amount_in << ") more than it has (" << amount_out << ")");
      return false;
    }
    fee = amount_in - amount_out;
    return true;
  }

  // Returns 0 both for a fee of zero and for a failure; use the boolean overload to tell them
  // apart.
  uint64_t get_tx_fee(const transaction& tx)
  {
    uint64_t r = 0;
    if (!get_tx_fee(tx, r))
      return 0;
    return r;
  }
}
