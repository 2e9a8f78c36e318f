// The RingCT records as the wallet keeps them in its own files, where nothing
// can be derived from a surrounding transaction: key matrices, vectors and
// matrices of ctkeys, the RingCT configuration, the multisig signing output,
// and the record form of a whole RingCT signature.
//
// Record form of rct::rctSig, every field present whatever the type:
//   type (1 byte, any value), message (32), mixRing (ctkeyM), pseudoOuts
//   (keyV), ecdhInfo (count, then mask and amount, 64 bytes each), outPk
//   (ctkeyV), txnFee (varint); then the prunable part: rangeSigs (count,
//   then 6176 bytes each), bulletproofs and bulletproofs_plus (count, then
//   each proof as in a transaction), MGs (count, then ss as keyM and cc),
//   CLSAGs (count, then s as keyV, c1 and D) and pseudoOuts (keyV).
// The key images (MLSAG II, CLSAG I) are not stored; a proof whose L is
// empty or differs in length from its R is refused both ways.
//
// rct::RCTConfig: varint version (written as 0; any value read and dropped),
// then range_proof_type and bp_version as 32-bit varints of their
// two's-complement bit patterns (-1 is FF FF FF FF 0F).
//
// rct::multisig_out: keyV c, then keyV mu; mu must be empty or as long as c.
#pragma once

#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  bool write_keyM(binary_archive<true>& ar, const rct::keyM& m);
  bool read_keyM(binary_archive<false>& ar, rct::keyM& m);
  bool write_ctkeyV(binary_archive<true>& ar, const rct::ctkeyV& v);
  bool read_ctkeyV(binary_archive<false>& ar, rct::ctkeyV& v);
  bool write_ctkeyM(binary_archive<true>& ar, const rct::ctkeyM& m);
  bool read_ctkeyM(binary_archive<false>& ar, rct::ctkeyM& m);

  bool write_rct_config(binary_archive<true>& ar, const rct::RCTConfig& config);
  bool read_rct_config(binary_archive<false>& ar, rct::RCTConfig& config);

  bool write_multisig_out(binary_archive<true>& ar, const rct::multisig_out& out);
  bool read_multisig_out(binary_archive<false>& ar, rct::multisig_out& out);

  bool write_rctSig_record(binary_archive<true>& ar, const rct::rctSig& sig);
  bool read_rctSig_record(binary_archive<false>& ar, rct::rctSig& sig);

  // Fewest bytes a record form of rct::rctSig can take: the type, the
  // message and a count byte for each of the eleven containers and the fee.
  constexpr std::uint64_t rctSig_record_min_size = 1 + 32 + 11;
}
