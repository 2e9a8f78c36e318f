/*
 * Decides whether a raw transaction may enter the test daemon's pool, running its checks in a
 * fixed order and stopping at the first that fails. A failure ends in one helper that writes
 * status, reason and flags into the answer, so the answer tells of the first rule broken. The
 * order runs from bytes to structure, fee, pool and chain, and later steps lean on earlier ones:
 * they index by input and take the input kind for granted. Rings read from the chain go on to the
 * signature checks, which for RingCT write them into the caller's transaction.
 */
#include "loopback_daemon_admission.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <unordered_set>
#include <vector>

#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "quillstone_core/tx_sanity_check.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_ops.h"

namespace kavrel_test
{
  namespace
  {
    using namespace quillstone;
    using answer = COMMAND_RPC_SEND_RAW_TX::response_t;
    using flag = bool answer::*;

    constexpr std::size_t max_blob_size = 1000000;
    // From fork 8: the minimum block weight 300000 / 2 - 600.
    constexpr std::uint64_t max_weight = 149400;
    constexpr std::uint64_t fee_quantum = 10000;
    constexpr std::uint64_t spendable_age = 10;
    // Unlock times from here on are seconds, below it heights.
    constexpr std::uint64_t first_unlock_second = 500000000;

    // Returns false in every case, so a check can end in "return refuse(...)" or "passed ||
    // refuse(...)". The flags are pointers to bool members of the answer; those not listed keep
    // the value they had.
    bool refuse(answer& res, std::string reason, std::initializer_list<flag> flags = {})
    {
      res.status = "Failed";
      res.reason = std::move(reason);
      for (const flag f : flags)
        res.*f = true;
      return false;
    }

    // The smallest ring a fork accepts, less one.
    std::uint64_t min_mixin(std::uint8_t hf)
    {
      // Counted without the real output, so the ring size is one more: 16 from fork 15, 11 for
      // forks 8 to 14, 7 for fork 7, 5 for fork 6, 3 for forks 2 to 5.
      return hf >= 15 ? 15 : hf >= 8 ? 10 : hf == 7 ? 6 : hf == 6 ? 4 : hf >= 2 ? 2 : 0;
    }

    std::string ring_size_text(std::uint64_t mixin) { return std::to_string(mixin + 1); }

    bool key_image_in_subgroup(const crypto::key_image& image)
    {
      const rct::key k = to_rct(image);
      // The identity lies in the prime-order subgroup itself, so the subgroup test alone would let
      // it through.
      return !crypto::bytes_equal(k, rct::identity) && rct::isInMainSubgroup(k);
    }

    // The structure a node requires before it looks at amounts or the chain.
    bool semantics_hold(const transaction& tx, std::uint8_t hf, answer& res)
    {
      if (tx.vin.empty())
        return refuse(res, "tx with empty inputs", {&answer::invalid_input});
      // Stands ahead of the std::get<txin_to_key> calls below and in later checks, which throw on
      // an input of another kind.
      if (!check_inputs_types_supported(tx))
        return refuse(res, "unsupported input types", {&answer::invalid_input});
      if (!check_outs_valid(tx))
        return refuse(res, "tx with invalid outputs", {&answer::invalid_output});
      if (tx.version >= 2 && tx.vout.size() != tx.rct_signatures.outPk.size())
        return refuse(res, "tx with mismatched vout/outPk count", {&answer::invalid_output});
      if (!check_money_overflow(tx))
        return refuse(res, "tx has money overflow", {&answer::overspend});
      if (tx.version == 1)
      {
        std::uint64_t in = 0;
        get_inputs_money_amount(tx, in);
        const std::uint64_t out = get_outs_money_amount(tx);
        // Equal sums are refused too, so a version 1 transaction must leave something for the fee.
        // Version 2 balances are left to rct_semantics_hold().
        if (in <= out)
          return refuse(res, "tx with wrong amounts: ins " + std::to_string(in) + ", outs " + std::to_string(out),
                        {&answer::overspend});
      }
      std::unordered_set<crypto::key_image> images;
      for (const txin_v& in : tx.vin)
        if (!images.insert(std::get<txin_to_key>(in).k_image).second)
          return refuse(res, "tx uses a single key image more than once", {&answer::invalid_input});
      if (hf >= 6)
        for (const txin_v& in : tx.vin)
        {
          const auto& offsets = std::get<txin_to_key>(in).key_offsets;
          // Offsets after the first are distances from the member before, so a 0 there names the
          // same output twice: 5, 0, 3 stands for outputs 5, 5, 8. The first offset is an index of
          // its own and may be 0. The size test keeps begin() + 1 valid when the list is empty.
          if (offsets.size() > 1 && std::find(offsets.begin() + 1, offsets.end(), 0) != offsets.end())
            return refuse(res, "tx uses duplicate ring members", {&answer::invalid_input});
        }
      for (const crypto::key_image& image : images)
        if (!key_image_in_subgroup(image))
          return refuse(res, "tx uses key image not in the valid domain", {&answer::invalid_input});
      if (!check_output_types(tx, hf))
        return refuse(res, "tx does not use valid output type(s)", {&answer::invalid_output});
      return true;
    }

    // Output amounts and the kinds of RingCT signature and range proof that
    // a fork allows.
    bool outputs_suit_fork(const transaction& tx, std::uint8_t hf, answer& res)
    {
      const auto refused = [&res](std::string why) { return refuse(res, std::move(why), {&answer::invalid_output}); };
      // Version 1 carries clear amounts and no RingCT signature, so it returns before the type
      // rules below.
      if (tx.version == 1)
      {
        for (const tx_out& out : tx.vout)
          if (hf >= 2 && !is_valid_decomposed_amount(out.amount))
            return refused("output amount not decomposed: " + std::to_string(out.amount));
        return true;
      }
      for (const tx_out& out : tx.vout)
        if (hf >= 3 && out.amount != 0)
          return refused("RingCT output with a clear amount");
      const rct::rctSig& rv = tx.rct_signatures;
      const int type = rv.type;
      const std::string type_text = "Ringct type " + std::to_string(type);
      // In the rules from here down, a new kind is let in at one fork and the old one shut out
      // after that same fork, so both pass at the fork between: Borromean and Bulletproofs at 8,
      // bulletproof and bulletproof2 at 10, bulletproof2 and CLSAG at 13, Bulletproofs and
      // Bulletproofs plus at 15. The proof list is looked at besides the type, so a proof carried
      // under another type is refused as well.
      if (hf < 8 && (rct::is_rct_bulletproof(type) || !rv.p.bulletproofs.empty()))
        return refused("Bulletproofs are not allowed before v8");
      if (hf > 8 && rct::is_rct_borromean(type))
        return refused("Borromean range proofs are not allowed after v8");
      if (hf < 10 && type == rct::rct_type_bulletproof2)
        return refused(type_text + " is not allowed before v10");
      if (hf > 10 && type == rct::rct_type_bulletproof)
        return refused(type_text + " is not allowed from v11");
      if (hf < 13 && type == rct::rct_type_clsag)
        return refused(type_text + " is not allowed before v13");
      // Compares type numbers, so it covers bulletproof2 and whatever is numbered below it;
      // renumbering the types would change this rule.
      if (hf > 13 && type <= rct::rct_type_bulletproof2)
        return refused(type_text + " is not allowed from v14");
      if (hf < 15 && (type == rct::rct_type_bulletproof_plus || !rv.p.bulletproofs_plus.empty()))
        return refused("Bulletproofs plus are not allowed before v15");
      if (hf > 15 && rct::is_rct_bulletproof(type))
        return refused("Bulletproof range proofs are not allowed after v15");
      return true;
    }

    // The balance and range proofs: one aggregated proof of 1 to 16 amounts.
    bool rct_semantics_hold(const rct::rctSig& rv, answer& res)
    {
      const auto refused = [&res](std::string why) { return refuse(res, std::move(why), {&answer::invalid_input}); };
      // V holds one commitment per amount, so its size is the number of amounts proved. Two
      // separate proofs fail even if each is well formed.
      const auto canonical = [](const auto& proofs) {
        return proofs.size() == 1 && !proofs[0].V.empty() && proofs[0].V.size() <= 16;
      };
      switch (rv.type)
      {
      case rct::rct_type_null:
        return refused("Unexpected Null rctSig type");
      // The true asks verRct for the semantics half; rct_signatures_verify() asks for the other
      // half with false once the rings are known. This type returns here, the types that break
      // share the call after the switch.
      case rct::rct_type_full:
        return rct::verRct(rv, true) || refused("rct signature semantics check failed: type full");
      case rct::rct_type_simple:
        break;
      case rct::rct_type_bulletproof:
      case rct::rct_type_bulletproof2:
      case rct::rct_type_clsag:
        if (!canonical(rv.p.bulletproofs))
          return refused("Bulletproof does not have canonical form");
        break;
      case rct::rct_type_bulletproof_plus:
        if (!canonical(rv.p.bulletproofs_plus))
          return refused("Bulletproof_plus does not have canonical form");
        break;
      default:
        return refused("Unknown rct type: " + std::to_string(rv.type));
      }
      // The right side runs on failure alone, so a passing signature leaves the answer untouched.
      return rct::verRctSemanticsSimple(rv) || refused("rct signature semantics check failed");
    }

    bool spendtime_unlocked(const admission_chain& chain, std::uint64_t unlock_time)
    {
      // With 100 blocks on the chain, an unlock time of 100 passes and 101 does not; 0 passes at
      // any height.
      if (unlock_time < first_unlock_second)
        return chain.height() >= unlock_time;
      const std::uint64_t leeway = chain.hf_version() < 2 ? 60 : 120;
      // The leeway lets an output through slightly early: from fork 2 on, one that unlocks 120
      // seconds after the adjusted time passes, one at 121 does not.
      return chain.adjusted_time() + leeway >= unlock_time;
    }

    // Ring sizes, transaction version and input order, by fork.
    bool rings_suit_fork(const admission_chain& chain, const transaction& tx, answer& res)
    {
      const std::uint8_t hf = chain.hf_version();
      if (hf < 2)
        return true;
      const std::uint64_t minimum = min_mixin(hf);
      std::uint64_t mixable = 0, unmixable = 0;
      std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max(), largest = 0;
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key& k = std::get<txin_to_key>(in);
        // An input is mixable when the chain holds enough outputs of its amount to fill the
        // smallest ring. At fork 6 the minimum is 4, so an amount with 5 outputs is mixable and
        // one with 4 is not. Amount 0 counts as mixable without a look at the chain.
        if (k.amount == 0 || chain.output_count(k.amount) > minimum)
          ++mixable;
        else
          ++unmixable;
        // Unsigned: an input with no offsets would wrap to the largest value here. Emptiness
        // itself is refused in resolve_rings().
        const std::uint64_t mixin = k.key_offsets.size() - 1;
        smallest = std::min(smallest, mixin);
        largest = std::max(largest, mixin);
      }
      const auto low_mixin = [&res](std::string why) {
        return refuse(res, std::move(why), {&answer::low_mixin, &answer::invalid_input});
      };
      if (hf >= 12 && smallest != largest)
        return low_mixin("varying ring size (" + ring_size_text(smallest) + "-" + ring_size_text(largest) +
                         "), it should be constant");
      if (smallest < minimum)
      {
        // Fork 15 takes rings of 11 beside its own 16. Otherwise a ring below the minimum passes
        // if some input is unmixable and at most one is mixable, since an unmixable amount has too
        // few outputs to do better.
        if (!(hf == 15 && smallest == 10))
        {
          if (unmixable == 0)
            return low_mixin("too low ring size (" + ring_size_text(smallest) + "), and no unmixable inputs");
          if (mixable > 1)
            return low_mixin("too low ring size (" + ring_size_text(smallest) +
                             "), and more than one mixable input with unmixable inputs");
        }
      }
      else
      {
        // Reached with smallest at or above the minimum. Up to fork 7 any such size will do, forks
        // 8 to 14 want a smallest ring of 11, and from fork 16 "at most 15" on top of "at least
        // 15" means a ring of exactly 16. The largest ring is tied to the smallest by the
        // constant-size rule from fork 12.
        const bool exact = hf <= 7 || (hf <= 14 && smallest == 10) || (hf == 15 && (smallest == 10 || smallest == 15)) ||
                           (hf >= 16 && smallest <= 15);
        if (!exact)
          return low_mixin("invalid ring size (" + ring_size_text(smallest) + "), it should be " +
                           ring_size_text(minimum));
      }
      // One unmixable input is enough to keep version 1 acceptable from fork 6 on.
      const unsigned lowest_version = hf >= 6 && unmixable == 0 ? 2 : 1;
      if (tx.version < lowest_version)
        return refuse(res, "transaction version " + std::to_string(tx.version) + " is lower than min accepted version " +
                             std::to_string(lowest_version),
                      {&answer::invalid_input});
      if (hf >= 7)
      {
        const crypto::key_image* last = nullptr;
        for (const txin_v& in : tx.vin)
        {
          const crypto::key_image& image = std::get<txin_to_key>(in).k_image;
          // Each image must be strictly smaller, byte by byte, than the one before: first bytes 9a
          // then 31 pass, 31 then 9a do not, and equal images fail too.
          if (last && std::memcmp(&image, last, sizeof(image)) >= 0)
            return refuse(res, "transaction has unsorted inputs", {&answer::invalid_input});
          last = &image;
        }
      }
      return true;
    }

    // The ring of each input, read from the chain, with the height of the
    // newest last member.
    bool resolve_rings(const admission_chain& chain, const transaction& tx, rct::ctkeyM& rings,
                       std::uint64_t& newest, answer& res)
    {
      const auto refused = [&res](std::string why, std::initializer_list<flag> flags = {&answer::invalid_input}) {
        return refuse(res, std::move(why), flags);
      };
      // Fills rings in the order of tx.vin, which the signature checks rely on when they pair
      // rings[i] with input i. After a refusal, rings may hold the inputs read so far.
      newest = 0;
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key& k = std::get<txin_to_key>(in);
        if (k.key_offsets.empty())
          return refused("empty in_to_key.key_offsets");
        // Images spent in the pool are a separate answer of key_image(), which admit() has dealt
        // with before this.
        if (chain.key_image(k.k_image) == key_image_use::in_chain)
          return refused("Key image already spent in blockchain", {&answer::double_spend, &answer::invalid_input});
        rct::ctkeyV ring;
        std::uint64_t last_height = 0;
        // Turns distances into indexes: offsets 5, 2, 3 become outputs 5, 7, 10.
        for (const std::uint64_t index : relative_output_offsets_to_absolute(k.key_offsets))
        {
          const std::optional<ring_member> member = chain.output(k.amount, index);
          if (!member)
            return refused("Output does not exist! amount = " + std::to_string(k.amount) +
                           ", absolute_offset = " + std::to_string(index));
          // Applies to every member, as the ring does not tell which one is really spent.
          if (!spendtime_unlocked(chain, member->unlock_time))
            return refused("One of outputs for one of inputs has wrong tx.unlock_time = " +
                           std::to_string(member->unlock_time));
          ring.push_back({to_rct(member->key), member->commitment});
          // Overwritten on each pass, so it ends as the height of the ring's last member, the one
          // with the highest index.
          last_height = member->height;
        }
        newest = std::max(newest, last_height);
        rings.push_back(std::move(ring));
      }
      // With 100 blocks, a newest height of 90 passes (90 + 10 is not above 100) and 91 is too
      // young.
      if (chain.hf_version() >= 12 && newest + spendable_age > chain.height())
        return refused("Transaction spends at least one output which is too young");
      return true;
    }

    bool ring_signatures_verify(const transaction& tx, const crypto::hash& prefix_hash, const rct::ctkeyM& rings)
    {
      if (tx.signatures.size() != tx.vin.size())
        return false;
      for (std::size_t i = 0; i < tx.vin.size(); ++i)
      {
        std::vector<const crypto::public_key*> keys;
        std::vector<crypto::public_key> ring;
        // The ring is filled completely before addresses are taken: a push_back that reallocates
        // would leave the pointers in keys dangling.
        for (const rct::ctkey& member : rings[i])
          ring.push_back(to_public_key(member.dest));
        for (const crypto::public_key& key : ring)
          keys.push_back(&key);
        // The sizes are compared first because the signatures go in as a bare pointer, with the
        // count taken from the keys.
        if (tx.signatures[i].size() != ring.size() ||
            !crypto::check_ring_signature(prefix_hash, std::get<txin_to_key>(tx.vin[i]).k_image, keys.data(),
                                          keys.size(), tx.signatures[i].data()))
          return false;
      }
      return true;
    }

    // The RingCT signature with what its binary form leaves out filled in
    // (the message, the rings and the key images), then verified.
    bool rct_signatures_verify(transaction& tx, const crypto::hash& prefix_hash, const rct::ctkeyM& rings)
    {
      rct::rctSig& rv = tx.rct_signatures;
      // Written into the caller's transaction, as are the rings and key images below, so tx leaves
      // here with its RingCT signature completed.
      rv.message = to_rct(prefix_hash);
      if (rv.type == rct::rct_type_full)
      {
        // One column per input.
        rv.mixRing.assign(rings[0].size(), {});
        for (const rct::ctkeyV& ring : rings)
        {
          // Rings of unequal size cannot form that matrix.
          if (ring.size() != rings[0].size())
            return false;
          for (std::size_t m = 0; m < ring.size(); ++m)
            rv.mixRing[m].push_back(ring[m]);
        }
        // One signature covers all inputs together, so it takes one key image per input, in input
        // order.
        rv.p.MGs.resize(1);
        rv.p.MGs[0].II.clear();
        for (const txin_v& in : tx.vin)
          rv.p.MGs[0].II.push_back(to_rct(std::get<txin_to_key>(in).k_image));
        return rct::verRct(rv, false);
      }
      if (!rct::is_rct_simple(rv.type))
        return false;
      // Here the matrix goes by input and then by member, just as resolve_rings() built it.
      rv.mixRing = rings;
      const bool clsag = rct::is_rct_clsag(rv.type);
      // CLSAGs and MGs are indexed by input below, so a count that differs has to stop here.
      if ((clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size()) != tx.vin.size())
        return false;
      for (std::size_t i = 0; i < tx.vin.size(); ++i)
      {
        const rct::key image = to_rct(std::get<txin_to_key>(tx.vin[i]).k_image);
        if (clsag)
          rv.p.CLSAGs[i].I = image;
        else
          rv.p.MGs[i].II.assign(1, image);
      }
      return rct::verRctNonSemanticsSimple(rv);
    }

    bool admit(const admission_chain& chain, const std::string& blob, bool sanity_checks, answer& res,
               transaction& tx, crypto::hash& id)
    {
      // Tested before parsing, so an oversized blob costs no parse. A blob of exactly 1000000
      // bytes still passes.
      if (blob.size() > max_blob_size)
        return refuse(res, "too big: " + std::to_string(blob.size()) + " bytes", {&answer::too_big});
      // A node sets no flag for bytes that are no transaction (text that
      // is no hex never gets here: the answer says "invalid_input").
      if (!parse_and_validate_tx_from_blob(blob, tx, id))
        return refuse(res, "Failed to parse transaction");
      if (sanity_checks && !tx_sanity_check(blob, chain.mature_output_count(0)))
        return refuse(res, "Sanity check failed", {&answer::sanity_check_failed});

      // Rules that need no chain.
      const std::uint8_t hf = chain.hf_version();
      // Version 2 opens at fork 4. The lower bound depends on the inputs and is applied in
      // rings_suit_fork().
      const unsigned highest_version = hf >= 4 ? 2 : 1;
      if (tx.version == 0 || tx.version > highest_version)
        return refuse(res, "transaction version " + std::to_string(tx.version) + " is not accepted");
      const std::uint64_t weight = get_transaction_weight(tx, blob.size());
      if (hf >= 8 && weight > max_weight)
        return refuse(res, "transaction weight " + std::to_string(weight) + " above the limit", {&answer::too_big});
      // Structure goes before the fork's output rules, and both before the costlier proof check
      // that follows.
      if (!semantics_hold(tx, hf, res) || !outputs_suit_fork(tx, hf, res))
        return false;
      if (tx.version >= 2 && !rct_semantics_hold(tx.rct_signatures, res))
        return false;

      // The pool's policy.
      const std::uint64_t fee = get_tx_fee(tx);
      // Uses the weight computed above, which can differ from the blob's size, for both the test
      // and the minimum quoted in the reason.
      if (!fee_is_enough(fee, weight, chain.fee_per_byte()))
        return refuse(res, "transaction fee is not enough: " + std::to_string(fee) +
                             ", minimum fee: " + std::to_string(needed_fee(weight, chain.fee_per_byte())),
                      {&answer::fee_too_low});
      if (tx.extra.size() > max_tx_extra_size)
        return refuse(res, "transaction tx-extra is too big: " + std::to_string(tx.extra.size()) + " bytes",
                      {&answer::tx_extra_too_big});
      if (tx.unlock_time != 0)
        return refuse(res, "transaction unlock time is not zero: " + std::to_string(tx.unlock_time),
                      {&answer::nonzero_unlock_time});
      for (const txin_v& in : tx.vin)
        if (chain.key_image(std::get<txin_to_key>(in).k_image) == key_image_use::in_pool)
          return refuse(res, "used already spent key images", {&answer::double_spend});

      // The inputs against the chain.
      if (hf >= 12 && tx.version >= 2 && tx.vout.size() < 2)
        return refuse(res, "has fewer than two outputs", {&answer::too_few_outputs, &answer::invalid_input});
      // Needs just ring sizes and output counts, so it comes before resolve_rings() reads each
      // member from the chain.
      if (!rings_suit_fork(chain, tx, res))
        return false;
      rct::ctkeyM rings;
      std::uint64_t newest = 0;
      if (!resolve_rings(chain, tx, rings, newest, res))
        return false;
      // Both kinds of signature are checked against this hash: version 1 rings directly, RingCT as
      // the message of its signature.
      const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
      const bool signed_ok =
        tx.version == 1 ? ring_signatures_verify(tx, prefix_hash, rings) : rct_signatures_verify(tx, prefix_hash, rings);
      // The signature checks return a bare false, so the answer is written here for both versions.
      if (!signed_ok)
        return refuse(res, "Failed to check ring signatures", {&answer::invalid_input});
      return true;
    }
  }

  std::uint64_t needed_fee(std::uint64_t weight, std::uint64_t fee_per_byte)
  {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Division finds an overflow before the product is made; the first test keeps a zero rate from
    // dividing by zero and gives a fee of 0. A product too large becomes the highest value instead
    // of wrapping to a small fee.
    if (fee_per_byte && weight > most / fee_per_byte)
      return most;
    const std::uint64_t fee = weight * fee_per_byte;
    // At 20 per byte, weight 1500 gives 30000, which stays, while 1501 gives 30020 and becomes
    // 40000. The comparison guards the addition used for rounding up.
    return fee > most - (fee_quantum - 1) ? most : (fee + fee_quantum - 1) / fee_quantum * fee_quantum;
  }

  bool fee_is_enough(std::uint64_t fee, std::uint64_t weight, std::uint64_t fee_per_byte)
  {
    const std::uint64_t needed = needed_fee(weight, fee_per_byte);
    // A needed fee of 40000 is met from 39200 up; a needed fee of 0 is met by any fee.
    return fee >= needed - needed / 50;
  }

  bool admit_transaction(const admission_chain& chain, const std::string& blob, bool sanity_checks,
                         COMMAND_RPC_SEND_RAW_TX::response_t& res, transaction& tx, crypto::hash& id)
  {
    // Turns a std::exception from parsing, std::get or the crypto calls into a refusal with a
    // reason and no flag. What was written to tx and id before the throw stays there, so they
    // count as valid on true alone.
    try
    {
      return admit(chain, blob, sanity_checks, res, tx, id);
    }
    catch (const std::exception& e)
    {
      return refuse(res, std::string("Exception while checking the transaction: ") + e.what());
    }
  }
}
