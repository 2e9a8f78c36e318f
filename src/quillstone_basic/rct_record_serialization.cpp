/*
 * Writes and reads RingCT records field by field over a binary archive. Overloads chosen by the
 * archive type (true writes, false reads) let record_fields and multisig_out_fields name each
 * field once, so the wire order is the same in both directions. The public functions for these two
 * records only pass their arguments on to those templates, while the configuration has a separate
 * writer and reader. Fields are joined with &&, so the first failure ends the walk; by then a
 * writer may have emitted, and a reader filled, part of the record.
 */
#include "quillstone_basic/rct_record_serialization.h"

#include "ringct/rct_serialization.h"
#include "serialization/container_fields.h"

namespace serialization
{
  namespace
  {
    constexpr std::uint64_t key_size = sizeof(rct::key);
    // Wire sizes of the smallest proofs (L and R empty) and ring signatures
    // (s or ss empty): the lower bounds for their element counts.
    constexpr std::uint64_t min_bulletproof_size = 9 * key_size + 2;
    // Six single keys plus a count byte each for empty L and R: 6 * 32 + 2 = 194 bytes.
    constexpr std::uint64_t min_bulletproof_plus_size = 6 * key_size + 2;
    // A count byte for an empty ss, then cc: 33 bytes.
    constexpr std::uint64_t min_mg_size = 1 + key_size;
    // A count byte for an empty s, then c1 and D: 65 bytes.
    constexpr std::uint64_t min_clsag_size = 1 + 2 * key_size;

    // One name per shape for both directions, so that each record is one
    // field list.
    bool keys(binary_archive<true>& ar, const rct::keyV& v) { return write_keyV(ar, v); }
    bool keys(binary_archive<false>& ar, rct::keyV& v) { return read_keyV(ar, v); }
    bool keys(binary_archive<true>& ar, const rct::keyM& m) { return write_keyM(ar, m); }
    bool keys(binary_archive<false>& ar, rct::keyM& m) { return read_keyM(ar, m); }
    bool keys(binary_archive<true>& ar, const rct::ctkeyM& m) { return write_ctkeyM(ar, m); }
    bool keys(binary_archive<false>& ar, rct::ctkeyM& m) { return read_ctkeyM(ar, m); }

    template <class Vec>
    bool plain(binary_archive<true>& ar, const Vec& v)
    {
      return write_plain_vector(ar, v);
    }
    template <class Vec>
    bool plain(binary_archive<false>& ar, Vec& v)
    {
      return read_plain_vector(ar, v);
    }

    bool proof(binary_archive<true>& ar, const rct::Bulletproof& p) { return write_bulletproof(ar, p); }
    bool proof(binary_archive<false>& ar, rct::Bulletproof& p) { return read_bulletproof(ar, p); }
    bool proof(binary_archive<true>& ar, const rct::BulletproofPlus& p) { return write_bulletproof_plus(ar, p); }
    bool proof(binary_archive<false>& ar, rct::BulletproofPlus& p) { return read_bulletproof_plus(ar, p); }

    // R needs no emptiness test of its own: equal lengths and a non-empty L imply it.
    template <class P>
    bool proof_shape_ok(const P& p)
    {
      return !p.L.empty() && p.L.size() == p.R.size();
    }

    // A writer refuses a misshapen proof before writing it, a reader after
    // reading it.
    template <class Ar, class Proofs>
    bool proof_list(Ar& ar, Proofs& proofs, std::uint64_t min_size)
    {
      return vector_field(
        ar, proofs,
        [](Ar& a, auto& p) {
          // The shape is known before writing but only after reading, so the two operands swap
          // places. As && stops at the first false, a misshapen proof adds no bytes of its own
          // when writing.
          if constexpr (Ar::is_saving)
            return proof_shape_ok(p) && proof(a, p);
          else
            return proof(a, p) && proof_shape_ok(p);
        },
        min_size);
    }

    template <class Ar, class MGs>
    bool mg_list(Ar& ar, MGs& mgs)
    {
      return vector_field(
        ar, mgs, [](Ar& a, auto& mg) { return keys(a, mg.ss) && a.blob(mg.cc); }, min_mg_size);
    }

    template <class Ar, class CLSAGs>
    bool clsag_list(Ar& ar, CLSAGs& sigs)
    {
      return vector_field(
        ar, sigs, [](Ar& a, auto& sig) { return keys(a, sig.s) && a.blob(sig.c1) && a.blob(sig.D); },
        min_clsag_size);
    }

    template <class Ar, class Sig>
    bool record_fields(Ar& ar, Sig& sig)
    {
      auto& p = sig.p;
      // The operand order is the wire order, so moving a field changes the format in both
      // directions. The outer pseudoOuts and the one in the prunable part are separate vectors,
      // and both are stored.
      return ar.tag(sig.type) && ar.blob(sig.message) && keys(ar, sig.mixRing) && keys(ar, sig.pseudoOuts) &&
             plain(ar, sig.ecdhInfo) && plain(ar, sig.outPk) && ar.varint(sig.txnFee) && plain(ar, p.rangeSigs) &&
             proof_list(ar, p.bulletproofs, min_bulletproof_size) &&
             proof_list(ar, p.bulletproofs_plus, min_bulletproof_plus_size) && mg_list(ar, p.MGs) &&
             clsag_list(ar, p.CLSAGs) && keys(ar, p.pseudoOuts);
    }

    template <class Ar, class Out>
    bool multisig_out_fields(Ar& ar, Out& out)
    {
      // The length rule is tested last, when both vectors have already passed through the archive.
      // With three keys in c, mu may hold zero or three; two make the call fail.
      return keys(ar, out.c) && keys(ar, out.mu) && (out.mu.empty() || out.mu.size() == out.c.size());
    }
  }

  bool write_keyM(binary_archive<true>& ar, const rct::keyM& m) { return write_plain_matrix(ar, m); }
  bool read_keyM(binary_archive<false>& ar, rct::keyM& m) { return read_plain_matrix(ar, m); }
  bool write_ctkeyV(binary_archive<true>& ar, const rct::ctkeyV& v) { return write_plain_vector(ar, v); }
  bool read_ctkeyV(binary_archive<false>& ar, rct::ctkeyV& v) { return read_plain_vector(ar, v); }
  bool write_ctkeyM(binary_archive<true>& ar, const rct::ctkeyM& m) { return write_plain_matrix(ar, m); }
  bool read_ctkeyM(binary_archive<false>& ar, rct::ctkeyM& m) { return read_plain_matrix(ar, m); }

  bool write_rct_config(binary_archive<true>& ar, const rct::RCTConfig& config)
  {
    // The casts to 32 bits keep a negative value at five varint bytes; sign-extended to 64 bits it
    // would take ten.
    return ar.varint(std::uint32_t{0}) && ar.varint(static_cast<std::uint32_t>(config.range_proof_type)) &&
           ar.varint(static_cast<std::uint32_t>(config.bp_version));
  }

  bool read_rct_config(binary_archive<false>& ar, rct::RCTConfig& config)
  {
    // Reading into locals first leaves config unchanged if one of the three varints fails.
    std::uint32_t version, range_proof_type, bp_version;
    if (!ar.varint(version) || !ar.varint(range_proof_type) || !ar.varint(bp_version))
      return false;
    config.range_proof_type = static_cast<std::int32_t>(range_proof_type);
    config.bp_version = static_cast<std::int32_t>(bp_version);
    return true;
  }

  bool write_multisig_out(binary_archive<true>& ar, const rct::multisig_out& out)
  {
    return multisig_out_fields(ar, out);
  }

  bool read_multisig_out(binary_archive<false>& ar, rct::multisig_out& out) { return multisig_out_fields(ar, out); }

  bool write_rctSig_record(binary_archive<true>& ar, const rct::rctSig& sig) { return record_fields(ar, sig); }
  bool read_rctSig_record(binary_archive<false>& ar, rct::rctSig& sig) { return record_fields(ar, sig); }
}
