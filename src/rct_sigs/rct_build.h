// Building the RingCT signature of a new transaction from its secret side:
// output commitments with their range proofs, hidden amounts, the fee,
// pseudo-outputs and one ring signature per input (one over all inputs for
// the full type). Every secret step a hardware device could take over goes
// through the device; its mode (create_dummy while sizing) decides whether
// real or shape-only range proofs and CLSAGs are made.
//
// Bad input is logged (category "ringct") and thrown as std::runtime_error;
// failures of the provers and of the device pass through.
#pragma once

#include <vector>

#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace rct
{
  // Simple types 2 to 6, chosen by rct_config: range_proof_type 0 or less
  // gives type 2 (Borromean proofs, MLSAG); otherwise bp_version 0 or 4
  // gives type 6 (Bulletproof+, CLSAG), 1 type 3, 2 type 4 and 3 type 5.
  // Outputs are grouped into proofs by range_proof_type: 3 all in one, 2 in
  // batches of 16, 8, 4, 2 or 1, anything else one each. mixRing holds one
  // ring per input, index the real position in each. outSk receives the
  // output masks; when building fails they are wiped and outSk is left
  // empty. The input amounts are not compared with the outputs: an
  // unbalanced signature is built and then fails verification. The device's
  // mode is read once: create_dummy gives shape-only range proofs and
  // CLSAGs, any other mode real ones.
  rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                      const std::vector<kvr_amount>& inamounts, const std::vector<kvr_amount>& outamounts,
                      kvr_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                      const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                      hw::device& hwdev);
  // With rings of mixin + 1 members invented around the inputs' public
  // (key, commitment) pairs inPk, each real member at a position drawn from
  // all mixin + 1. Nothing in the program builds its rings this way.
  rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                      const std::vector<kvr_amount>& inamounts, const std::vector<kvr_amount>& outamounts,
                      const keyV& amount_keys, kvr_amount txnFee, int mixin, const RCTConfig& rct_config,
                      hw::device& hwdev);

  // The full type 1, one input only. mixRing is a list of ring columns, each
  // holding one (key, commitment) pair per input; amounts may carry the fee
  // as one entry more than destinations. rct_config is not read.
  rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations,
                const std::vector<kvr_amount>& amounts, const ctkeyM& mixRing, const keyV& amount_keys,
                unsigned int index, ctkeyV& outSk, const RCTConfig& rct_config, hw::device& hwdev);
  rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                const std::vector<kvr_amount>& amounts, const keyV& amount_keys, int mixin,
                const RCTConfig& rct_config, hw::device& hwdev);
}
