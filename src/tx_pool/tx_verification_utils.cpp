/*
 * Checks transactions in two separate halves. The first needs no chain data: size, version,
 * weight, structure and outputs are tested for each transaction, then the RingCT semantics are
 * verified, batched where the type allows. The second verifies the ring signatures over a ring the
 * caller has looked up, and remembers successes in a cache keyed by transaction and ring. Refusals
 * in the first half are reported through the verification context as well as the result, while the
 * second half only returns false and logs. A transaction has passed RingCT only when both halves
 * have.
 */
#include "tx_pool/tx_verification_utils.h"

#include <cstring>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <variant>

#include "consensus/tx_rules.h"
#include "consensus/weight_rules.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/rct_record_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Hashes in these logs; a transaction whose id cannot be computed (a
    // version-2 transaction without inputs) is still named.
    std::string tx_id_for_log(const transaction& tx)
    {
      crypto::hash id;
      return get_transaction_hash(tx, id) ? quex::hex_for_log(id) : std::string("<no id>");
    }

    // Each of the three input checks refuses an input that is not a key
    // input, naming its kind.
    const txin_to_key* key_input(const txin_v& in)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
        MCERROR("qs", "wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, in)
                                             << ", expected " << typeid(txin_to_key).name());
      return key;
    }

    // Compares row by row, sizes first, because the rows may differ in length and the inner loop
    // indexes both sides. The destination key and the commitment mask must both match.
    bool same_ring(const rct::ctkeyM& a, const rct::ctkeyM& b)
    {
      if (a.size() != b.size())
        return false;
      for (std::size_t row = 0; row < a.size(); ++row)
      {
        if (a[row].size() != b[row].size())
          return false;
        for (std::size_t m = 0; m < a[row].size(); ++m)
          if (a[row][m].dest != b[row][m].dest || a[row][m].mask != b[row][m].mask)
            return false;
      }
      return true;
    }

    rct::key key_of(const crypto::key_image& image)
    {
      rct::key k;
      // Copies as many bytes as an rct::key holds, so a key image must never be the shorter of the
      // two types.
      std::memcpy(k.bytes, image.data, sizeof(k.bytes));
      return k;
    }

    // The ring signatures verified over `mix_ring`, with no cache.
    bool expand_tx_and_ver_rct_non_sem(transaction& tx, const rct::ctkeyM& mix_ring)
    {
      // A pruned transaction no longer carries the ring signatures that this function verifies.
      if (tx.pruned)
      {
        MERROR("Pruned transaction will not pass verRctNonSemanticsSimple");
        return false;
      }
      // The expansion and the key-image comparisons read every input as a
      // key input: any other kind is refused here rather than thrown.
      for (const txin_v& in : tx.vin)
      {
        if (!std::holds_alternative<txin_to_key>(in))
        {
          MERROR("Failed to check ringct signatures: an input is not a key input");
          return false;
        }
      }

      const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
      // The expansion writes into `tx`, hence the non-const reference; the RingCT fields are read
      // only after it.
      if (!Blockchain::expand_transaction_2(tx, tx_prefix_hash, mix_ring))
      {
        MERROR("Failed to expand rct signatures!");
        return false;
      }
      const rct::rctSig& rv = tx.rct_signatures;
      // The final verification is given only `rv` and so works on the ring stored there. Without
      // this comparison a success could be about another ring than the one the caller supplied,
      // and would be cached under the wrong key.
      if (!same_ring(rv.mixRing, mix_ring))
      {
        MERROR("Failed to check ringct signatures: mismatched pubkeys/mixRing");
        return false;
      }

      const bool clsag = rct::is_rct_clsag(rv.type);
      const std::size_t n_sigs = clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size();
      // Signature i belongs to input i. Equal counts keep the indexing below in range and leave no
      // input without a signature.
      if (n_sigs != tx.vin.size())
      {
        MERROR("Failed to check ringct signatures: mismatched input sigs/vin sizes");
        return false;
      }
      for (std::size_t i = 0; i < n_sigs; ++i)
      {
        // The std::get cannot throw here, because the loop at the top has refused every other
        // input kind.
        const rct::key image = key_of(std::get<txin_to_key>(tx.vin[i]).k_image);
        if (clsag)
        {
          // Double spends are found by the key image in the input, while the signature proves the
          // one it carries itself. They must be the same, or a valid signature would say nothing
          // about the image that gets recorded as spent.
          if (rv.p.CLSAGs[i].I != image)
          {
            MERROR("Failed to check ringct signatures: mismatched CLSAG key image");
            return false;
          }
        }
        else
        {
          // Keeps the access to II[0] below in range.
          if (rv.p.MGs[i].II.empty())
          {
            MERROR("Failed to check ringct signatures: missing MLSAG key image");
            return false;
          }
          if (rv.p.MGs[i].II[0] != image)
          {
            MERROR("Failed to check ringct signatures: mismatched MLSAG key image");
            return false;
          }
        }
      }
      return rct::verRctNonSemanticsSimple(rv);
    }

    // Steps of the rules that need no inputs, up to the RingCT semantics,
    // which the caller batches.
    bool ver_non_input_rules(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
    {
      const std::uint64_t blob_size = get_transaction_blob_size(tx);
      if (blob_size > get_max_tx_size())
      {
        tvc.m_verification_failed = true;
        tvc.m_too_big = true;
        return false;
      }
      if (tx.version == 0 || tx.version > consensus::max_tx_version(hf_version))
      {
        tvc.m_verification_failed = true;
        return false;
      }
      if (hf_version >= 8)
      {
        // A weight too large to compute (an aggregate range proof past 16
        // outputs) is too large to admit.
        bool too_heavy = true;
        try
        {
          too_heavy = get_transaction_weight(tx, blob_size) > consensus::get_transaction_weight_limit(hf_version);
        }
        catch (const std::exception& e)
        {
          MERROR("Transaction weight cannot be computed: " << e.what());
        }
        if (too_heavy)
        {
          tvc.m_verification_failed = true;
          tvc.m_too_big = true;
          return false;
        }
      }
      if (!check_tx_semantic(tx, tvc, hf_version))
        return false;
      // The flag is tested besides the result, so a context that arrives already marked as failed
      // is refused here too; pass a fresh one for each verification.
      if (!Blockchain::check_tx_outputs(tx, tvc, hf_version) || tvc.m_verification_failed)
        return false;
      return true;
    }

    bool refuse_semantics(tx_verification_context& tvc)
    {
      // Returns false itself so that callers can mark the context and refuse in a single return
      // statement.
      tvc.m_verification_failed = true;
      tvc.m_invalid_input = true;
      return false;
    }
  }

  // The ring is part of the key because a transaction names its ring members only by offsets: the
  // same id over other output keys is a different statement to verify and must not hit the old
  // entry.
  crypto::hash rct_ver_cache_key(const crypto::hash& tx_hash, const rct::ctkeyM& mix_ring)
  {
    static constexpr char domain[] = "txhash_and_mixring";
    std::ostringstream bytes;
    serialization::binary_archive<true> ar(bytes);
    // The terminating zero is left out, so 18 bytes of the domain text go into the hash. Changing
    // the text, the order or the ring's serialization changes every key.
    ar.raw(domain, sizeof(domain) - 1);
    ar.raw(tx_hash.data, sizeof(tx_hash.data));
    serialization::write_ctkeyM(ar, mix_ring);
    return get_blob_hash(bytes.str());
  }

  // A hit returns before the expansion, so after a true result the caller cannot count on `tx`
  // holding the expanded RingCT fields. On a miss or a skipped type `tx` has been expanded.
  bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& mix_ring, rct_ver_cache_t& cache,
                                           std::uint8_t rct_type_to_cache)
  {
    const std::uint8_t type = tx.rct_signatures.type;
    // The comparison relies on bulletproof_plus being the highest known type value. A type added
    // above it is refused here, even when the caller names it as the one to cache, until this
    // limit is raised.
    if (tx.version > 2 || type > rct::rct_type_bulletproof_plus)
    {
      MERROR("Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code "
             "here.");
      return false;
    }
    crypto::hash tx_hash;
    if (!get_transaction_hash(tx, tx_hash))
    {
      MERROR("RCT cache: the transaction has no id");
      return false;
    }
    // Only the one type the caller names uses the cache; other known types are verified in full on
    // each call.
    if (type != rct_type_to_cache)
    {
      MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " skipped");
      return expand_tx_and_ver_rct_non_sem(tx, mix_ring);
    }
    const crypto::hash key = rct_ver_cache_key(tx_hash, mix_ring);
    if (cache.contains(key))
    {
      MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " hit");
      return true;
    }
    MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " missed");
    if (!expand_tx_and_ver_rct_non_sem(tx, mix_ring))
      return false;
    // Only successes are stored, so a hit can mean nothing but valid; a failing transaction is
    // verified anew each time.
    cache.insert(key);
    return true;
  }

  // Types full and simple are verified one at a time as they are met, the bulletproof types
  // together at the end. The vector is taken by value because it is reused as the batch: for
  // simple, clsag, bulletproof_plus, full, slots 0 and 1 end up holding the clsag and the
  // bulletproof_plus, and the rest is cut off.
  bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv)
  {
    std::size_t batch = 0;
    for (const rct::rctSig* rvp : rvv)
    {
      const rct::rctSig& rv = *rvp;
      switch (rv.type)
      {
      case rct::rct_type_null:
        MERROR("Unexpected Null rctSig type");
        return false;
      case rct::rct_type_full:
        if (!rct::verRct(rv, true))
        {
          MERROR("rct signature semantics check failed: type full");
          return false;
        }
        break;
      case rct::rct_type_simple:
        if (!rct::verRctSemanticsSimple(rv))
        {
          MERROR("rct signature semantics check failed: type simple");
          return false;
        }
        break;
      case rct::rct_type_bulletproof:
      case rct::rct_type_bulletproof2:
      case rct::rct_type_clsag:
        // Exactly one proof covering 1 to 16 commitments. The size test comes first because the
        // other two read element 0.
        if (rv.p.bulletproofs.size() != 1 || rv.p.bulletproofs[0].V.empty() || rv.p.bulletproofs[0].V.size() > 16)
        {
          MERROR("Bulletproof does not have canonical form");
          return false;
        }
        // `batch` never runs ahead of the loop's position, so this overwrites only entries already
        // read.
        rvv[batch++] = rvp;
        break;
      case rct::rct_type_bulletproof_plus:
        if (rv.p.bulletproofs_plus.size() != 1 || rv.p.bulletproofs_plus[0].V.empty() ||
            rv.p.bulletproofs_plus[0].V.size() > 16)
        {
          MERROR("Bulletproof_plus does not have canonical form");
          return false;
        }
        rvv[batch++] = rvp;
        break;
      default:
        MERROR("Unknown rct type: " << unsigned(rv.type));
        return false;
      }
    }
    rvv.resize(batch);
    // Nothing is left to batch when the list was empty, as for a lone version 1 transaction, or
    // when each signature was verified above.
    if (rvv.empty())
      return true;
    // The batch gives one answer for all of it, so a failure does not tell which transaction
    // caused it.
    if (!rct::verRctSemanticsSimple(rvv))
    {
      MERROR("rct signature semantics check failed: simple-style batch verification failed");
      return false;
    }
    return true;
  }

  bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    if (!ver_non_input_rules(tx, tvc, hf_version))
      return false;
    std::vector<const rct::rctSig*> rvv;
    // Version 1 carries no RingCT signature; its empty list passes the semantics step.
    if (tx.version >= 2)
      rvv.push_back(&tx.rct_signatures);
    if (!ver_mixed_rct_semantics(std::move(rvv)))
      return refuse_semantics(tvc);
    return true;
  }

  // Accepts or refuses the supplement as a whole, with a single batch for all its transactions.
  // One bad transaction fails them all.
  bool ver_non_input_consensus(pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    // A repeated call at the same version returns without looking at the transactions, so code
    // that changes them after a pass must also reset this mark. Another version runs all the rules
    // again.
    if (ps.passed_fork_version == hf_version)
      return true;
    std::vector<const rct::rctSig*> rvv;
    rvv.reserve(ps.txs_by_txid.size());
    for (const auto& entry : ps.txs_by_txid)
    {
      const transaction& tx = entry.second.first;
      if (!ver_non_input_rules(tx, tvc, hf_version))
        return false;
      // The pointers refer into the supplement's own entries, which must stay unchanged until the
      // batch has been verified.
      if (tx.version >= 2)
        rvv.push_back(&tx.rct_signatures);
    }
    if (!ver_mixed_rct_semantics(std::move(rvv)))
      return refuse_semantics(tvc);
    // Set only after both the rules and the batch have passed, so a failed run leaves no mark.
    ps.passed_fork_version = hf_version;
    return true;
  }

  bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    // Takes the reason as a pointer to a context member, so each refusal sets the general failure
    // and exactly one specific flag.
    const auto refuse = [&tvc](bool tx_verification_context::*flag, const std::string& message) {
      MCERROR("verify", message);
      tvc.m_verification_failed = true;
      tvc.*flag = true;
      return false;
    };
    const auto rejected = [&tx](const char* what) {
      return std::string(what) + ", rejected for tx id= " + tx_id_for_log(tx);
    };
    if (tx.vin.empty())
      return refuse(&tx_verification_context::m_invalid_input, rejected("tx with empty inputs"));
    if (!check_inputs_types_supported(tx))
      return refuse(&tx_verification_context::m_invalid_input, "unsupported input types for tx id= " + tx_id_for_log(tx));
    if (!check_outs_valid(tx))
      return refuse(&tx_verification_context::m_invalid_output, rejected("tx with invalid outputs"));
    // Each output needs its own outPk entry, so a surplus on either side is refused.
    if (tx.version >= 2 && tx.vout.size() != tx.rct_signatures.outPk.size())
      return refuse(&tx_verification_context::m_invalid_output, rejected("tx with mismatched vout/outPk count"));
    if (!check_money_overflow(tx))
      return refuse(&tx_verification_context::m_overspend, rejected("tx has money overflow"));
    if (tx.version == 1)
    {
      std::uint64_t amount_in = 0;
      get_inputs_money_amount(tx, amount_in);
      const std::uint64_t amount_out = get_outs_money_amount(tx);
      // Amounts are in the clear only in version 1, so only there can they be compared directly.
      // Equality is refused as well: 100 in and 100 out fails, 100 in and 99 out passes with a fee
      // of 1.
      if (amount_in <= amount_out)
        return refuse(&tx_verification_context::m_overspend,
                      "tx with wrong amounts: ins " + std::to_string(amount_in) + ", outs " +
                          std::to_string(amount_out) + ", rejected for tx id= " + tx_id_for_log(tx));
    }
    if (!check_tx_inputs_keyimages_diff(tx))
      return refuse(&tx_verification_context::m_invalid_input, "tx uses a single key image more than once");
    if (!check_tx_inputs_ring_members_diff(tx, hf_version))
      return refuse(&tx_verification_context::m_invalid_input, "tx uses duplicate ring members");
    if (!check_tx_inputs_keyimages_domain(tx))
      return refuse(&tx_verification_context::m_invalid_input, "tx uses key image not in the valid domain");
    if (!check_output_types(tx, hf_version))
      return refuse(&tx_verification_context::m_invalid_output, "tx does not use valid output type(s)");
    return true;
  }

  bool check_tx_inputs_keyimages_diff(const transaction& tx)
  {
    std::unordered_set<crypto::key_image> seen;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = key_input(in);
      // The insertion fails when the image is already in the set. This finds repeats within one
      // transaction only, not spends elsewhere in the pool or chain.
      if (key == nullptr || !seen.insert(key->k_image).second)
        return false;
    }
    return true;
  }

  // Before version 6 repeated ring members are allowed, and the inputs are not looked at. From
  // then on offsets 5, 0, 3 name members 5, 5, 8 and are refused, while 0, 3 passes, since a
  // leading 0 is simply the first output.
  bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version)
  {
    if (hf_version < 6)
      return true;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = key_input(in);
      if (key == nullptr)
        return false;
      // Relative offsets: a 0 after the first names the previous member again.
      for (std::size_t n = 1; n < key->key_offsets.size(); ++n)
        if (key->key_offsets[n] == 0)
          return false;
    }
    return true;
  }

  bool check_tx_inputs_keyimages_domain(const transaction& tx)
  {
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = key_input(in);
      if (key == nullptr)
        return false;
      const rct::key image = key_of(key->k_image);
      // The identity lies in the main subgroup and would pass the second test, so it is excluded
      // by name. The subgroup test is needed because adding a small-order point to a key image
      // gives different bytes for the same spend, which a comparison of images would not
      // recognise.
      if (image == rct::identity || !rct::isInMainSubgroup(image))
        return false;
    }
    return true;
  }
}
