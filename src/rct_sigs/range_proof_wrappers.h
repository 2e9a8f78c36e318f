// The Bulletproof and Bulletproof+ range proofs of RingCT outputs (types 3 to
// 6): each output's commitment mask comes from its amount key through the
// key device, so that the receiver can rebuild it; the proof covers all the
// given amounts at once. Also proofs of the right shape and size only, for
// sizing a transaction without proving anything.
#pragma once

#include <vector>

#include "ringct/rct_types.h"
#include "span.h"

namespace hw
{
  class device;
}

namespace rct
{
  // C receives the proof's commitments (each times 8^-1, as the proof holds
  // them) and masks their masks. Logs and throws std::runtime_error "Invalid
  // amounts/sk sizes" before asking the device for anything when the counts
  // differ; prover failures pass through.
  Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<kvr_amount>& amounts,
                                    quex::span<const key> sk, hw::device& hwdev);
  BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<kvr_amount>& amounts,
                                            quex::span<const key> sk, hw::device& hwdev);

  // Never throw: a verifier's exception is a false answer.
  bool verBulletproof(const Bulletproof& proof);
  bool verBulletproof(const std::vector<const Bulletproof*>& proofs);
  bool verBulletproofPlus(const BulletproofPlus& proof);
  bool verBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs);

  // Shape-only proofs: every mask is 1 and commitment i is (G + v_i*H) / 8;
  // every proof key is the identity, with as many L and R entries as a real
  // proof of that many amounts.
  Bulletproof dummy_bulletproof(const std::vector<kvr_amount>& amounts, keyV& C, keyV& masks);
  BulletproofPlus dummy_bulletproof_plus(const std::vector<kvr_amount>& amounts, keyV& C, keyV& masks);
}
