// MLSAG ring signatures (RingCT types 1 to 4): a ring of `cols` columns of
// `rows` keys, where the signer knows the secret key of every key of one
// column. The first dsRows rows carry key images; the others are signed
// without. The full type signs all inputs in one matrix whose last row
// proves that inputs balance outputs and fee; the simple types sign one
// input against its pseudo-output.
//
// The hash list of a column is the message, then (key, L, R) for each
// key-image row and (key, L) for every other row; there is no domain key.
//
// Signers log (category "ringct") and throw std::runtime_error; verifiers
// log their reason and answer false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace rct
{
  // pk is indexed [column][row]; xx holds the secret key of every row of
  // column `index`.
  mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows,
                  hw::device& hwdev);
  // Never throws: a key or key image that does not decode is logged and
  // refused, as is a key image outside the prime-order subgroup.
  bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows);

  // The full type: pubs has one column per ring member and one (key,
  // commitment) pair per input in each; txnFeeKey is fee*H.
  mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk,
                   const ctkeyV& outPk, std::uint32_t index, const key& txnFeeKey, hw::device& hwdev);
  // Never throws.
  bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message);

  // One input of a simple RingCT signature: inSk holds the spent output's
  // secret key and commitment mask, a the pseudo-output's mask, Cout the
  // pseudo-output.
  mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                         std::uint32_t index, hw::device& hwdev);
  // Never throws.
  bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs, const key& C);

  // Ring fillers that invent decoys (random points). The real position is
  // drawn uniformly from all mixin + 1 positions.
  //
  // A matrix of mixin + 1 columns: inPk at the real column, invented keys in
  // every other; answers it with the real column.
  std::tuple<ctkeyM, kvr_amount> randomMixRing(const ctkeyV& inPk, int mixin);
  // Puts inPk at a random position of ring[0..mixin] and invented members
  // elsewhere; answers the position. A negative mixin leaves the ring alone.
  kvr_amount randomMixRingSimple(ctkeyV& ring, const ctkey& inPk, int mixin);
  // One invented member: the commitment first, then the key.
  void randomRingMember(ctkey& member);
}
