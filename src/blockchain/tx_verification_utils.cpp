/*
 * Judges transactions by rules that need nothing looked up in the chain, and reports a refusal
 * through flags in the caller's verdict. The list form of ver_non_input_consensus does the work:
 * it runs the per-transaction rules first, gathers pointers to the RingCT signatures, then passes
 * them together to ver_mixed_rct_semantics, so range proofs cost time only once the other rules
 * have passed. The single-transaction and supplement forms both go through it. Nothing is kept
 * between calls here; what lasts sits in the caller's verdict, the supplement's recorded version
 * and the caller's set of spent images.
 */
#include "blockchain/tx_verification_utils.h"

#include <algorithm>
#include <cstring>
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
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_ops.h"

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
      // Null when the variant holds another kind, which callers must take as a refusal. Otherwise
      // the pointer leads into the transaction itself and lives no longer than it does.
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
        MCERROR("qs", "wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, in)
                                             << ", expected " << typeid(txin_to_key).name());
      return key;
    }

    // Copies the bytes as they are, without asking whether they encode a point;
    // check_tx_inputs_keyimages_domain judges that afterwards.
    rct::key key_of(const crypto::key_image& image)
    {
      rct::key k;
      std::memcpy(k.bytes, image.data, sizeof(k.bytes));
      return k;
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
      // Version 0 needs its own test, since the upper bound alone would let it through.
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
        // too_heavy starts true, so an exception from the weight computation leaves it set and the
        // transaction is refused. Only a computed weight at or below the limit clears it.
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
      // The verdict is read as well as the answer, so a verdict handed in with
      // m_verification_failed already set refuses a transaction that breaks no rule. Callers start
      // with a fresh one.
      if (!Blockchain::check_tx_outputs(tx, tvc, hf_version) || tvc.m_verification_failed)
        return false;
      return true;
    }

    bool refuse_semantics(tx_verification_context& tvc)
    {
      tvc.m_verification_failed = true;
      tvc.m_invalid_input = true;
      return false;
    }
  }

  // Entries must not be null, and the signatures they point to must outlive the call. The function
  // sets no verdict flags; its list caller does that through refuse_semantics.
  bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv)
  {
    std::size_t batch = 0;
    for (const rct::rctSig* rvp : rvv)
    {
      const rct::rctSig& rv = *rvp;
      switch (rv.type)
      {
      // A null-type signature proves nothing about the amounts, so it is refused rather than
      // passed over.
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
        // The order of the tests matters: element 0 is read only once the size is known to be 1.
        // Sixteen commitments pass, seventeen do not.
        if (rv.p.bulletproofs.size() != 1 || rv.p.bulletproofs[0].V.empty() || rv.p.bulletproofs[0].V.size() > 16)
        {
          MERROR("Bulletproof does not have canonical form");
          return false;
        }
        // Packs the batch into the front of the list being walked. batch never runs ahead of the
        // entry being read, so no unread pointer is overwritten. With types simple, clsag, full,
        // bulletproof_plus, the second entry moves to slot 0 and the fourth to slot 1, and the
        // resize below leaves those two.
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
    // Empty when the list was empty or every signature was already checked in the loop; both pass.
    if (rvv.empty())
      return true;
    if (!rct::verRctSemanticsSimple(rvv))
    {
      MERROR("rct signature semantics check failed: simple-style batch verification failed");
      return false;
    }
    return true;
  }

  bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    return ver_non_input_consensus(std::vector<const transaction*>{&tx}, tvc, hf_version);
  }

  // Stops at the first transaction that breaks a rule, leaving its flags in the shared verdict.
  bool ver_non_input_consensus(const std::vector<const transaction*>& txs, tx_verification_context& tvc,
                               std::uint8_t hf_version)
  {
    std::vector<const rct::rctSig*> rvv;
    rvv.reserve(txs.size());
    for (const transaction* tx : txs)
    {
      if (!ver_non_input_rules(*tx, tvc, hf_version))
        return false;
      // Version 1 amounts are in the clear and are judged in check_tx_semantic, so such a
      // transaction adds nothing to the batch.
      if (tx->version >= 2)
        rvv.push_back(&tx->rct_signatures);
    }
    if (!ver_mixed_rct_semantics(std::move(rvv)))
      return refuse_semantics(tvc);
    return true;
  }

  bool ver_non_input_consensus(pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    // Only the very same version counts: a pass recorded for 8 does not answer for 9, whose rules
    // may differ. The record speaks for the transactions as they were judged, so they must not
    // change after a pass.
    if (ps.passed_fork_version == hf_version)
      return true;
    std::vector<const transaction*> txs;
    txs.reserve(ps.txs_by_txid.size());
    // These pointers lead into the supplement's own entries, which must stay in place until the
    // check returns.
    for (const auto& entry : ps.txs_by_txid)
      txs.push_back(&entry.second.first);
    if (!ver_non_input_consensus(txs, tvc, hf_version))
      return false;
    // Written only after a pass, so a refused supplement is judged afresh next time.
    ps.passed_fork_version = hf_version;
    return true;
  }

  bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    // The pointer to member lets each refusal name the one flag that goes with the general failure
    // flag. It returns false so that a caller can log, flag and return in one statement.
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
    // BlockchainDB::add_transaction later reads outPk[i] for each output, so a shorter list must
    // not get past this point.
    if (tx.version >= 2 && tx.vout.size() != tx.rct_signatures.outPk.size())
      return refuse(&tx_verification_context::m_invalid_output, rejected("tx with mismatched vout/outPk count"));
    // Comes before the version 1 sums, which could otherwise wrap and compare wrongly.
    if (!check_money_overflow(tx))
      return refuse(&tx_verification_context::m_overspend, rejected("tx has money overflow"));
    if (tx.version == 1)
    {
      std::uint64_t amount_in = 0;
      get_inputs_money_amount(tx, amount_in);
      const std::uint64_t amount_out = get_outs_money_amount(tx);
      // Equality is refused too: 100 in and 100 out leaves no fee, while 100 in and 99 out passes
      // with a fee of 1.
      if (amount_in <= amount_out)
        return refuse(&tx_verification_context::m_overspend,
                      "tx with wrong amounts: ins " + std::to_string(amount_in) + ", outs " +
                          std::to_string(amount_out) + ", rejected for tx id= " + tx_id_for_log(tx));
    }
    if (!check_tx_inputs_keyimages_diff(tx))
      return refuse(&tx_verification_context::m_invalid_input, "tx uses a single key image more than once");
    // The callee sets the flags and logs the reason itself, so refuse is not used here.
    if (hf_version >= consensus::distinct_ring_members_from && !check_tx_ring_members_order(tx, tvc))
      return false;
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
      // insert reports false in second when the image is already in the set. An input that is not
      // a key input also fails the check.
      const txin_to_key* key = key_input(in);
      if (key == nullptr || !seen.insert(key->k_image).second)
        return false;
    }
    return true;
  }

  bool spends_key_images_once(const transaction_prefix& tx, std::unordered_set<crypto::key_image>& spent_in_block)
  {
    for (const txin_v& in : tx.vin)
    {
      // Other input kinds are passed over, not refused as in the check above, so a miner
      // transaction's generating input does no harm. The caller keeps one set for the whole block
      // and starts an empty one for the next.
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key != nullptr && !spent_in_block.insert(key->k_image).second)
        return false;
    }
    return true;
  }

  bool lists_each_tx_once(const block& b, crypto::hash& repeated)
  {
    std::unordered_set<crypto::hash> listed;
    listed.reserve(b.tx_hashes.size());
    for (const crypto::hash& h : b.tx_hashes)
      if (!listed.insert(h).second)
      {
        // Written only on a repeat; on success the caller's value is left untouched.
        repeated = h;
        return false;
      }
    return true;
  }

  namespace
  {
    enum class ring_order
    {
      ascending,
      repeated_member,
      out_of_order,
    };

    // Members that do not ascend are either a repeat (a relative 0, or a
    // wrap back onto a member already named) or a young member put before
    // older ones; the first ring that does not ascend decides. Inputs
    // without a ring are the other checks' concern.
    ring_order rings_order(const transaction& tx)
    {
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key* key = std::get_if<txin_to_key>(&in);
        if (key == nullptr || output_offsets_ascend(key->key_offsets))
          continue;
        // After a wrap the repeat need not stand next to its twin, hence the sort. Relative 10, 5,
        // 2^64-5 gives members 10, 15, 10, sorted to 10, 10, 15: a repeat. Relative 10, 5, 2^64-8
        // gives 10, 15, 7, which has no equal pair and is out of order.
        std::vector<std::uint64_t> members = relative_output_offsets_to_absolute(key->key_offsets);
        std::sort(members.begin(), members.end());
        return std::adjacent_find(members.begin(), members.end()) != members.end() ? ring_order::repeated_member
                                                                                  : ring_order::out_of_order;
      }
      return ring_order::ascending;
    }
  }

  bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version)
  {
    if (hf_version < consensus::distinct_ring_members_from)
      return true;
    // rings_order passes over inputs that are not key inputs, so they have to be refused before it
    // is asked.
    for (const txin_v& in : tx.vin)
      if (key_input(in) == nullptr)
        return false;
    return rings_order(tx) == ring_order::ascending;
  }

  bool check_tx_ring_members_order(const transaction& tx, tx_verification_context& tvc)
  {
    const ring_order order = rings_order(tx);
    if (order == ring_order::ascending)
      return true;
    const char* reason = order == ring_order::repeated_member ? "tx uses duplicate ring members"
                                                              : "tx uses ring members out of order";
    MCERROR("verify", reason);
    tvc.m_verification_failed = true;
    tvc.m_invalid_input = true;
    return false;
  }

  bool check_tx_inputs_keyimages_domain(const transaction& tx)
  {
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = key_input(in);
      if (key == nullptr)
        return false;
      const rct::key image = key_of(key->k_image);
      // The identity lies in the prime-order subgroup, so the subgroup test alone would accept it.
      // Without that test, adding a small-order point to an image would give different bytes, and
      // comparing images byte by byte would miss the second spend.
      if (image == rct::identity || !rct::isInMainSubgroup(image))
        return false;
    }
    return true;
  }
}
