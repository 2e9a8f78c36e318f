/*
 * Assembles an rctSig in an order that matters: outputs, range proofs and hidden amounts first,
 * then fee, rings and (for the simple types) pseudo-outputs, then the message hash, and the ring
 * signatures last. The output masks link the steps: the range prover yields them, ecdhInfo hides
 * them, and their sum fixes the last pseudo-output mask. Masks held in locals are scrubbed or sit
 * behind wipe guards, so a throw clears them too. The overloads that take a mixin invent the rings
 * and then call the ones that take mixRing.
 */
#include "rct_sigs/rct_build.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "device/device.h"
#include "log.h"
#include "ringct/borromean.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/mlsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    std::uint8_t simple_type(const RCTConfig& config)
    {
      if (config.range_proof_type <= 0)
        return rct_type_simple;
      static const std::uint8_t by_bp_version[] = {rct_type_bulletproof_plus, rct_type_bulletproof,
                                                   rct_type_bulletproof2, rct_type_clsag,
                                                   rct_type_bulletproof_plus};
      // Going through an unsigned type turns a negative version into a huge one, so the single
      // upper bound below refuses both ends: -1 becomes 4294967295, and 5 is just past the table.
      // sizeof serves as the element count because each entry is one byte.
      const auto version = static_cast<std::uint32_t>(config.bp_version);
      CHECK_AND_ASSERT_THROW_MES(version < sizeof(by_bp_version), "Unsupported BP version: " << config.bp_version);
      return by_bp_version[version];
    }

    // Sizes of the consecutive output batches that share one proof.
    std::vector<std::size_t> proof_batches(const RCTConfig& config, std::size_t outputs)
    {
      std::vector<std::size_t> batches;
      if (config.range_proof_type == 3)
      {
        batches.push_back(outputs);
      }
      else if (config.range_proof_type == 2)
      {
        for (std::size_t left = outputs; left > 0;)
        {
          // Takes the largest power of two up to 16 that still fits, so the sizes add up to
          // outputs exactly: 7 outputs give 4, 2, 1 and 21 give 16, 4, 1. The halving ends at 1 at
          // the latest, since left is at least 1 here.
          std::size_t size = 16;
          while (size > left)
            size /= 2;
          batches.push_back(size);
          left -= size;
        }
      }
      else
      {
        batches.assign(outputs, 1);
      }
      return batches;
    }

    // The tuple lies in the signature being built and holds the plain mask and amount until the
    // device encodes it in place. A refusal therefore wipes it before throwing, so the open values
    // do not stay behind in memory when the signature is dropped.
    void hide_amount(ecdhTuple& tuple, const key& mask, kvr_amount amount, const key& amount_key, bool short_amount,
                     hw::device& hwdev)
    {
      tuple.mask = mask;
      tuple.amount = d2h(amount);
      if (!hwdev.ecdhEncode(tuple, amount_key, short_amount))
      {
        memwipe(&tuple, sizeof(tuple));
        CHECK_AND_ASSERT_THROW_MES(false, "Device failed to hide amount");
      }
    }

    // A CLSAG of the right shape, for sizing a transaction.
    clsag dummy_clsag(std::size_t ring_size)
    {
      clsag sig;
      sig.s.assign(ring_size, identity);
      sig.c1 = identity;
      sig.I = identity;
      sig.D = identity;
      return sig;
    }
  }

  rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                      const std::vector<kvr_amount>& inamounts, const std::vector<kvr_amount>& outamounts,
                      kvr_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                      const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                      hw::device& hwdev)
  {
    // An empty input list has to be refused, because the last pseudo-output is addressed as inputs
    // - 1 further down and the subtraction would wrap around.
    CHECK_AND_ASSERT_THROW_MES(!inamounts.empty(), "Empty inamounts");
    CHECK_AND_ASSERT_THROW_MES(inamounts.size() == inSk.size(), "Different number of inamounts/inSk");
    CHECK_AND_ASSERT_THROW_MES(outamounts.size() == destinations.size(), "Different number of amounts/destinations");
    CHECK_AND_ASSERT_THROW_MES(amount_keys.size() == destinations.size(),
                               "Different number of amount_keys/destinations");
    CHECK_AND_ASSERT_THROW_MES(index.size() == inSk.size(), "Different number of index/inSk");
    CHECK_AND_ASSERT_THROW_MES(mixRing.size() == inSk.size(), "Different number of mixRing/inSk");
    for (std::size_t n = 0; n < mixRing.size(); ++n)
      CHECK_AND_ASSERT_THROW_MES(index[n] < mixRing[n].size(), "Bad index into mixRing");

    rctSig rv;
    rv.type = simple_type(rct_config);
    rv.message = message;
    // Read once: shape-only proofs and real ring signatures (or the other
    // way round) never meet in one signature.
    const bool dummy = hwdev.get_mode() == hw::device::create_dummy;
    const bool borromean = rct_config.range_proof_type <= 0;
    const bool plus = is_rct_bulletproof_plus(rv.type);
    // decodeRctSimple derives this flag from the type by the same rule. The two must change
    // together, or a receiver would open the amounts in the wrong form.
    const bool short_amount = rv.type == rct_type_bulletproof2 || is_rct_clsag(rv.type);
    const std::size_t outputs = destinations.size();
    const std::size_t inputs = inSk.size();

    rv.outPk.resize(outputs);
    rv.ecdhInfo.resize(outputs);
    // Masks from an earlier call are wiped by hand, because assign may release or overwrite the
    // old buffer without clearing it.
    if (!outSk.empty())
      memwipe(outSk.data(), outSk.size() * sizeof(ctkey));
    outSk.assign(outputs, ctkey{zero, zero});
    // The output masks a caller gets back belong to a finished signature
    // only: when building fails they are wiped and dropped.
    tools::wipe_contents_on_exit outSk_guard(outSk);
    if (borromean)
      rv.p.rangeSigs.resize(outputs);

    for (std::size_t i = 0; i < outputs; ++i)
    {
      rv.outPk[i].dest = destinations[i];
      if (borromean)
        rv.p.rangeSigs[i] = proveRange(rv.outPk[i].mask, outSk[i].mask, outamounts[i]);
    }

    if (!borromean)
    {
      std::size_t first = 0;
      for (const std::size_t count : proof_batches(rct_config, outputs))
      {
        // first marks where this batch starts in the per-output lists: with 3 outputs in batches
        // of 2 and 1, the second batch touches entry 2 only.
        const std::vector<kvr_amount> amounts(outamounts.begin() + first, outamounts.begin() + first + count);
        const quex::span<const key> keys(amount_keys.data() + first, count);
        keyV C, masks;
        tools::wipe_contents_on_exit wipe_masks(masks);
        if (plus)
          rv.p.bulletproofs_plus.push_back(dummy ? dummy_bulletproof_plus(amounts, C, masks)
                                                 : proveRangeBulletproofPlus(C, masks, amounts, keys, hwdev));
        else
          rv.p.bulletproofs.push_back(dummy ? dummy_bulletproof(amounts, C, masks)
                                            : proveRangeBulletproof(C, masks, amounts, keys, hwdev));
        for (std::size_t j = 0; j < count; ++j)
        {
          // The prover returns the commitments multiplied by 8^-1, the form the proof itself
          // carries, so they are multiplied by 8 before they go into outPk. The masks belong to
          // the full commitments and are copied as they are.
          rv.outPk[first + j].mask = scalarmult8(C[j]);
          outSk[first + j].mask = masks[j];
        }
        first += count;
      }
    }

    // Running sum of the output masks modulo the group order, needed for the last pseudo-output
    // mask. This loop has to follow the range proofs, since they are what fills outSk.
    tools::scrubbed<key> sumout{zero};
    for (std::size_t i = 0; i < outputs; ++i)
    {
      sc_add(sumout.bytes, outSk[i].mask.bytes, sumout.bytes);
      hide_amount(rv.ecdhInfo[i], outSk[i].mask, outamounts[i], amount_keys[i], short_amount, hwdev);
    }

    rv.txnFee = txnFee;
    rv.mixRing = mixRing;
    // Type 2 keeps its pseudo-outputs in rv itself, the other simple types in rv.p. pseudo_outputs
    // in the verifier makes the same choice.
    keyV& pseudoOuts = borromean ? rv.pseudoOuts : rv.p.pseudoOuts;
    pseudoOuts.resize(inputs);
    if (is_rct_clsag(rv.type))
      rv.p.CLSAGs.resize(inputs);
    else
      rv.p.MGs.resize(inputs);

    // The pseudo-output masks add up to the output masks, so that the
    // commitments balance exactly when the amounts do.
    keyV a(inputs);
    tools::wipe_contents_on_exit wipe_a(a);
    tools::scrubbed<key> sumpouts{zero};
    for (std::size_t i = 0; i + 1 < inputs; ++i)
    {
      skGen(a[i]);
      sc_add(sumpouts.bytes, a[i].bytes, sumpouts.bytes);
      genC(pseudoOuts[i], a[i], inamounts[i]);
    }
    // The last mask is whatever is still missing. With output masks summing to 10 and random masks
    // 4 and 9, it is 10 - 13 = -3 modulo the group order, and 4 + 9 - 3 is 10 again. A single
    // input skips the loop and takes the whole sum. The fee needs no share, as it is committed
    // without a mask.
    sc_sub(a[inputs - 1].bytes, sumout.bytes, sumpouts.bytes);
    genC(pseudoOuts[inputs - 1], a[inputs - 1], inamounts[inputs - 1]);

    // The verifier recomputes this hash from the finished record, so whatever it covers must have
    // its final value by now. Changing such a field later would invalidate the ring signatures
    // made below.
    const key full_message = get_pre_mlsag_hash(rv, hwdev);
    for (std::size_t i = 0; i < inputs; ++i)
    {
      if (is_rct_clsag(rv.type))
      {
        if (dummy)
          rv.p.CLSAGs[i] = dummy_clsag(rv.mixRing[i].size());
        else
          rv.p.CLSAGs[i] =
            proveRctCLSAGSimple(full_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
      }
      else
      {
        rv.p.MGs[i] = proveRctMGSimple(full_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
      }
    }
    // Disarms the wipe guard, so it has to stay after the last step that can throw.
    outSk_guard.keep();
    return rv;
  }

  rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                      const std::vector<kvr_amount>& inamounts, const std::vector<kvr_amount>& outamounts,
                      const keyV& amount_keys, kvr_amount txnFee, int mixin, const RCTConfig& rct_config,
                      hw::device& hwdev)
  {
    CHECK_AND_ASSERT_THROW_MES(mixin >= 0, "Bad mixin");
    CHECK_AND_ASSERT_THROW_MES(inPk.size() == inSk.size(), "Different number of inPk/inSk");
    ctkeyM mixRing(inPk.size(), ctkeyV(static_cast<std::size_t>(mixin) + 1));
    std::vector<unsigned int> index(inPk.size());
    for (std::size_t i = 0; i < inPk.size(); ++i)
      index[i] = static_cast<unsigned int>(randomMixRingSimple(mixRing[i], inPk[i], mixin));
    ctkeyV outSk;
    // This overload does not hand the masks back, so the local copy is wiped on success as well as
    // on failure.
    tools::wipe_contents_on_exit wipe_outSk(outSk);
    return genRctSimple(message, inSk, destinations, inamounts, outamounts, txnFee, mixRing, amount_keys, index,
                        outSk, rct_config, hwdev);
  }

  rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations,
                const std::vector<kvr_amount>& amounts, const ctkeyM& mixRing, const keyV& amount_keys,
                unsigned int index, ctkeyV& outSk, const RCTConfig& rct_config, hw::device& hwdev)
  {
    CHECK_AND_ASSERT_THROW_MES(amounts.size() == destinations.size() || amounts.size() == destinations.size() + 1,
                               "Different number of amounts/destinations");
    CHECK_AND_ASSERT_THROW_MES(amount_keys.size() == destinations.size(),
                               "Different number of amount_keys/destinations");
    // Here mixRing is indexed by ring position first and by input second, the reverse of
    // genRctSimple, so index is checked against the number of columns.
    CHECK_AND_ASSERT_THROW_MES(index < mixRing.size(), "Bad index into mixRing");
    for (const ctkeyV& column : mixRing)
      CHECK_AND_ASSERT_THROW_MES(column.size() == inSk.size(), "Bad mixRing size");
    CHECK_AND_ASSERT_THROW_MES(inSk.size() < 2, "genRct is not suitable for 2+ rings");

    rctSig rv;
    rv.type = rct_type_full;
    rv.message = message;
    const std::size_t outputs = destinations.size();
    rv.outPk.resize(outputs);
    rv.p.rangeSigs.resize(outputs);
    rv.ecdhInfo.resize(outputs);
    if (!outSk.empty())
      memwipe(outSk.data(), outSk.size() * sizeof(ctkey));
    outSk.assign(outputs, ctkey{zero, zero});
    // The output masks a caller gets back belong to a finished signature
    // only: when building fails they are wiped and dropped.
    tools::wipe_contents_on_exit outSk_guard(outSk);

    for (std::size_t i = 0; i < outputs; ++i)
    {
      rv.outPk[i].dest = destinations[i];
      rv.p.rangeSigs[i] = proveRange(rv.outPk[i].mask, outSk[i].mask, amounts[i]);
      hide_amount(rv.ecdhInfo[i], outSk[i].mask, amounts[i], amount_keys[i], false, hwdev);
    }

    // The surplus entry, if there is one, is the fee: amounts {5, 3, 1} for two destinations give
    // outputs of 5 and 3 and a fee of 1. Equal lengths mean a fee of 0.
    const kvr_amount fee = amounts.size() > outputs ? amounts[outputs] : 0;
    rv.txnFee = fee;
    // The fee is public, so its commitment is fee*H with no mask, and verRct can rebuild it from
    // txnFee.
    const key txnFeeKey = scalarmultH(d2h(fee));

    rv.mixRing = mixRing;
    const key full_message = get_pre_mlsag_hash(rv, hwdev);
    // The full type has no pseudo-outputs. The prover gets the output masks, the output
    // commitments and the fee key instead, and the one MLSAG covers the balance together with the
    // ownership of the input.
    rv.p.MGs.push_back(proveRctMG(full_message, rv.mixRing, inSk, outSk, rv.outPk, index, txnFeeKey, hwdev));
    outSk_guard.keep();
    return rv;
  }

  rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                const std::vector<kvr_amount>& amounts, const keyV& amount_keys, int mixin,
                const RCTConfig& rct_config, hw::device& hwdev)
  {
    const auto ring = randomMixRing(inPk, mixin);
    ctkeyV outSk;
    tools::wipe_contents_on_exit wipe_outSk(outSk);
    return genRct(message, inSk, destinations, amounts, std::get<0>(ring), amount_keys,
                  static_cast<unsigned int>(std::get<1>(ring)), outSk, rct_config, hwdev);
  }
}
