// Binary form of a RingCT signature in a version-2 transaction. Neither part
// carries its own sizes: the input count, output count and ring size come
// from the transaction prefix.
//
// Base: type byte; for types 1 to 6 the fee (varint), type 2's pseudo-output
// commitments, the hidden amounts (64 bytes each for types 1 to 3, the first
// 8 amount bytes for types 4 to 6) and the output commitments.
// Prunable part: the range proofs (Borromean per output; a Bulletproof count,
// 4 bytes little-endian for type 3 and a varint for 4 and 5; a varint
// Bulletproof+ count for type 6), the ring signatures (one MLSAG over all
// inputs for type 1, one per input for 2 to 4, one CLSAG per input for 5 and
// 6) and, for types 3 to 6, the pseudo-output commitments.
//
// Fields that follow from other data (the proofs' V, the output keys of
// outPk, key images, the message and the rings) are never written.
#pragma once

#include <cstdint>

#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  bool write_keyV(binary_archive<true>& ar, const rct::keyV& v);
  bool read_keyV(binary_archive<false>& ar, rct::keyV& v);

  bool write_bulletproof(binary_archive<true>& ar, const rct::Bulletproof& proof);
  bool read_bulletproof(binary_archive<false>& ar, rct::Bulletproof& proof);
  bool write_bulletproof_plus(binary_archive<true>& ar, const rct::BulletproofPlus& proof);
  bool read_bulletproof_plus(binary_archive<false>& ar, rct::BulletproofPlus& proof);

  bool write_rctSigBase(const rct::rctSigBase& base, binary_archive<true>& ar, std::uint64_t inputs,
                        std::uint64_t outputs);
  bool read_rctSigBase(rct::rctSigBase& base, binary_archive<false>& ar, std::uint64_t inputs,
                       std::uint64_t outputs);

  // mixin is the ring size - 1 (2^64 - 1 for an empty ring, which fails).
  bool write_rctSigPrunable(const rct::rctSigPrunable& prunable, binary_archive<true>& ar, std::uint8_t type,
                            std::uint64_t inputs, std::uint64_t outputs, std::uint64_t mixin);
  bool read_rctSigPrunable(rct::rctSigPrunable& prunable, binary_archive<false>& ar, std::uint8_t type,
                           std::uint64_t inputs, std::uint64_t outputs, std::uint64_t mixin);
}
