/*
 * Connects RingCT to the two range-proof schemes. The provers share one template that obtains
 * masks from the device, runs the scheme's prover and hands back the proof's own commitments. The
 * verifiers turn exceptions into refusals. The dummy builders fill proofs with placeholder keys,
 * computing only the commitments for real.
 */
#include "rct_sigs/range_proof_wrappers.h"

#include <stdexcept>

#include "device/device.h"
#include "log.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // The schemes differ only in proof type and prover call, so both are parameters. sk[i] is the
    // amount key of amounts[i], and masks and V keep that order.
    template <class Proof, class Prove>
    Proof prove_with_device_masks(keyV& C, keyV& masks, const std::vector<kvr_amount>& amounts,
                                  quex::span<const key> sk, hw::device& hwdev, Prove prove)
    {
      CHECK_AND_ASSERT_THROW_MES(amounts.size() == sk.size(), "Invalid amounts/sk sizes");
      masks.resize(amounts.size());
      for (std::size_t i = 0; i < masks.size(); ++i)
        masks[i] = hwdev.genCommitmentMask(sk[i]);
      Proof proof = prove(amounts, masks);
      // Callers pair C[i] with output i, so a proof with a different number of commitments must
      // not get through.
      CHECK_AND_ASSERT_THROW_MES(proof.V.size() == amounts.size(), "V does not have the expected size");
      C = proof.V;
      return proof;
    }

    // Masks of 1 and (G + v*H) / 8 as the commitments.
    void dummy_commitments(const std::vector<kvr_amount>& amounts, keyV& C, keyV& masks)
    {
      C.resize(amounts.size());
      masks.resize(amounts.size());
      for (std::size_t i = 0; i < amounts.size(); ++i)
      {
        masks[i] = identity;
        key v_inv8;
        const key v = d2h(amounts[i]);
        // Dividing both scalars by 8 gives G/8 + (v/8)*H. For v = 8 that is G/8 + H. The division
        // is modulo the group order, so v need not be a multiple of 8.
        sc_mul(v_inv8.bytes, v.bytes, inv_eight.bytes);
        addKeys2(C[i], inv_eight, v_inv8, H);
      }
    }

    // 6 + log2 of the amount count padded to a power of two.
    std::size_t dummy_lr_size(std::size_t amounts)
    {
      std::size_t k = 1;
      // Finds the smallest k with 2^(k-1) >= amounts. One amount gives k = 1 and 6 entries, two
      // give 7, and three are padded to four and give 8. Zero amounts count as one.
      while ((std::size_t(1) << (k - 1)) < amounts)
        ++k;
      return k + 5;
    }
  }

  Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<kvr_amount>& amounts,
                                    quex::span<const key> sk, hw::device& hwdev)
  {
    return prove_with_device_masks<Bulletproof>(
      C, masks, amounts, sk, hwdev,
      [](const std::vector<kvr_amount>& v, const keyV& gamma) { return bulletproof_PROVE(v, gamma); });
  }

  BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<kvr_amount>& amounts,
                                            quex::span<const key> sk, hw::device& hwdev)
  {
    return prove_with_device_masks<BulletproofPlus>(
      C, masks, amounts, sk, hwdev,
      [](const std::vector<kvr_amount>& v, const keyV& gamma) { return bulletproof_plus_PROVE(v, gamma); });
  }

  bool verBulletproof(const Bulletproof& proof)
  {
    try
    {
      return bulletproof_VERIFY(proof);
    }
    catch (...)
    {
      return false;
    }
  }

  // The batch gets a single answer, so a false does not tell which proof failed.
  bool verBulletproof(const std::vector<const Bulletproof*>& proofs)
  {
    try
    {
      return bulletproof_VERIFY(proofs);
    }
    catch (...)
    {
      return false;
    }
  }

  bool verBulletproofPlus(const BulletproofPlus& proof)
  {
    try
    {
      return bulletproof_plus_VERIFY(proof);
    }
    catch (...)
    {
      return false;
    }
  }

  bool verBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs)
  {
    try
    {
      return bulletproof_plus_VERIFY(proofs);
    }
    catch (...)
    {
      return false;
    }
  }

  Bulletproof dummy_bulletproof(const std::vector<kvr_amount>& amounts, keyV& C, keyV& masks)
  {
    dummy_commitments(amounts, C, masks);
    const keyV lr(dummy_lr_size(amounts.size()), identity);
    const key& I = identity;
    // The arguments are positional: V, six single keys, L, R, then the three closing keys. V needs
    // one entry per amount, as in a real proof.
    return Bulletproof(keyV(amounts.size(), identity), I, I, I, I, I, I, lr, lr, I, I, I);
  }

  BulletproofPlus dummy_bulletproof_plus(const std::vector<kvr_amount>& amounts, keyV& C, keyV& masks)
  {
    dummy_commitments(amounts, C, masks);
    const keyV lr(dummy_lr_size(amounts.size()), identity);
    const key& I = identity;
    // This scheme has no keys after L and R, so the dummy is three keys shorter than the one above
    // for the same amounts.
    return BulletproofPlus(keyV(amounts.size(), identity), I, I, I, I, I, I, lr, lr);
  }
}
