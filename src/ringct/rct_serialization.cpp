/*
 * Writes and reads RingCT signatures through shared templates, so one body fixes the byte order
 * for both directions and the archive's is_saving flag picks the few steps that differ. The public
 * functions at the end only choose the direction. Because the bytes carry few sizes, the caller
 * supplies inputs, outputs and mixin, and the base must be read first, since its type selects the
 * layout of the prunable part. When loading, counts are checked against the bytes left before
 * vectors grow. Any mismatch returns false up through the whole chain.
 */
#include "ringct/rct_serialization.h"

namespace serialization
{
  namespace
  {
    constexpr std::uint64_t max_count = 0xFFFFFFFE;
    constexpr std::uint64_t key_size = sizeof(rct::key);

    // Exactly n keys with no count in front.
    bool keys_n(binary_archive<false>& ar, rct::keyV& v, std::uint64_t n)
    {
      // This check precedes the resize, so a huge count in a short input fails before memory is
      // allocated for it.
      if (!ar.can_hold(n, key_size))
        return false;
      v.resize(static_cast<std::size_t>(n));
      return n == 0 || ar.raw(v.data(), v.size() * key_size);
    }

    bool keys_n(binary_archive<true>& ar, const rct::keyV& v, std::uint64_t n)
    {
      // With no count in the output, a reader could not notice a vector of another length and
      // would take the following fields from the wrong offset, so the writer refuses it.
      if (v.size() != n)
        return false;
      return n == 0 || ar.raw(v.data(), v.size() * key_size);
    }

    // These overloads give both directions one name, which lets the field templates below stay
    // free of direction tests.
    bool key_vector(binary_archive<true>& ar, const rct::keyV& v) { return write_keyV(ar, v); }
    bool key_vector(binary_archive<false>& ar, rct::keyV& v) { return read_keyV(ar, v); }

    template <class Ar, class P>
    bool bulletproof_fields(Ar& ar, P& p)
    {
      // The order of this chain is the wire order for writing and reading alike; it stops at the
      // first field that fails.
      return ar.blob(p.A) && ar.blob(p.S) && ar.blob(p.T1) && ar.blob(p.T2) && ar.blob(p.taux) && ar.blob(p.mu) &&
             key_vector(ar, p.L) && key_vector(ar, p.R) && ar.blob(p.a) && ar.blob(p.b) && ar.blob(p.t);
    }

    template <class Ar, class P>
    bool bulletproof_plus_fields(Ar& ar, P& p)
    {
      return ar.blob(p.A) && ar.blob(p.A1) && ar.blob(p.B) && ar.blob(p.r1) && ar.blob(p.s1) && ar.blob(p.d1) &&
             key_vector(ar, p.L) && key_vector(ar, p.R);
    }

    // Wire sizes of the smallest possible proofs (both L and R empty), for
    // the check of a proof count against the bytes left.
    constexpr std::uint64_t min_bulletproof_size = 9 * key_size + 2;
    // The 2 stands for the one-byte zero counts of L and R, so with 32-byte keys the minimum is
    // 194 bytes here and 290 for the older proof.
    constexpr std::uint64_t min_bulletproof_plus_size = 6 * key_size + 2;

    // The capacity function returns 0 when it refuses a proof, which fails here as soon as there
    // is an output to cover. For example, proofs with 6 and 7 entries in L cover 1 + 2 = 3
    // outputs.
    template <class Proofs>
    bool proof_shapes_ok(const Proofs& proofs, std::uint64_t outputs, std::size_t (*capacity)(const Proofs&))
    {
      for (const auto& proof : proofs)
        if (proof.L.empty() || proof.L.size() != proof.R.size())
          return false;
      return capacity(proofs) >= outputs;
    }

    // The proof count, bounded by the outputs, then the proofs; the proofs
    // together must be able to cover every output.
    template <class Ar, class Proofs, class Fields>
    bool proof_list(Ar& ar, Proofs& proofs, bool fixed_width_count, std::uint64_t outputs,
                    std::uint64_t min_proof_size, std::size_t (*capacity)(const std::remove_const_t<Proofs>&),
                    Fields fields)
    {
      std::uint32_t count = 0;
      if constexpr (Ar::is_saving)
      {
        // When saving, the shapes are checked before the first byte goes out; when loading, that
        // has to wait until L and R have been read.
        if (proofs.size() > outputs || !proof_shapes_ok(proofs, outputs, capacity))
          return false;
        // The cast loses nothing: the count is at most outputs, which prunable_fields has limited
        // to max_count.
        count = static_cast<std::uint32_t>(proofs.size());
      }
      if (!(fixed_width_count ? ar.fixed(count) : ar.varint(count)))
        return false;
      if constexpr (!Ar::is_saving)
      {
        // Each accepted proof covers at least one output, so a list longer than outputs cannot be
        // valid.
        if (count > outputs)
          return false;
        if (!ar.can_hold(count, min_proof_size))
          return false;
        proofs.resize(count);
      }
      for (auto& proof : proofs)
        if (!fields(ar, proof))
          return false;
      if constexpr (!Ar::is_saving)
      {
        if (!proof_shapes_ok(proofs, outputs, capacity))
          return false;
      }
      return ar.good();
    }

    template <class Ar, class Base>
    bool base_fields(Ar& ar, Base& base, std::uint64_t inputs, std::uint64_t outputs)
    {
      if (!ar.tag(base.type))
        return false;
      if (base.type == rct::rct_type_null)
        return true;
      // When loading, the type is an unchecked input byte, so unknown values are turned away
      // before it decides which fields follow.
      if (base.type > rct::rct_type_bulletproof_plus)
        return false;
      if (!ar.varint(base.txnFee))
        return false;
      if (base.type == rct::rct_type_simple && !keys_n(ar, base.pseudoOuts, inputs))
        return false;

      // The compact types keep only the first 8 bytes of the hidden amount.
      const bool compact = base.type >= rct::rct_type_bulletproof2;
      const bool ecdh_ok = fixed_count_field(
        ar, base.ecdhInfo, outputs,
        [compact](auto& a, auto& e) {
          if (!compact)
            return a.blob(e.mask) && a.blob(e.amount);
          // The raw read fills only bytes 0 to 7, so the key is reset first; otherwise bytes 8 to
          // 31 of a reused object would keep their earlier content.
          if constexpr (!std::remove_reference_t<decltype(a)>::is_saving)
            e.amount = rct::key{};
          return a.raw(e.amount.bytes, 8);
        },
        compact ? 8 : 2 * key_size);
      if (!ecdh_ok)
        return false;

      const bool out_ok = fixed_count_field(
        ar, base.outPk, outputs, [](auto& a, auto& e) { return a.blob(e.mask); }, key_size);
      return out_ok && ar.good();
    }

    template <class Ar, class Prunable>
    bool prunable_fields(Ar& ar, Prunable& p, std::uint8_t type, std::uint64_t inputs, std::uint64_t outputs,
                         std::uint64_t mixin)
    {
      // These limits keep mixin + 1 and inputs + 1 below from wrapping. A mixin of 2^64 - 1, from
      // an empty ring, would otherwise become a ring size of 0.
      if (inputs > max_count || outputs > max_count || mixin > max_count)
        return false;
      if (type == rct::rct_type_null)
        return true;
      if (type > rct::rct_type_bulletproof_plus)
        return false;

      // Types 1 and 2 take the first branch and 3 to 5 the second. The last one can assume type 6
      // only because the checks above have removed the null type and anything larger.
      if (rct::is_rct_borromean(type))
      {
        if (!fixed_count_field(
              ar, p.rangeSigs, outputs, [](auto& a, auto& rs) { return a.blob(rs); }, sizeof(rct::rangeSig)))
          return false;
      }
      else if (rct::is_rct_bulletproof(type))
      {
        if (!proof_list(ar, p.bulletproofs, type == rct::rct_type_bulletproof, outputs, min_bulletproof_size,
                        &rct::n_bulletproof_max_amounts,
                        [](auto& a, auto& proof) { return bulletproof_fields(a, proof); }))
          return false;
      }
      else
      {
        if (!proof_list(ar, p.bulletproofs_plus, false, outputs, min_bulletproof_plus_size,
                        &rct::n_bulletproof_plus_max_amounts,
                        [](auto& a, auto& proof) { return bulletproof_plus_fields(a, proof); }))
          return false;
      }

      const std::uint64_t ring_size = mixin + 1;
      if (rct::is_rct_clsag(type))
      {
        // The size of 64 bytes counts c1 and D alone; the ring_size keys of s come on top, so it
        // is a lower bound for one signature.
        const bool ok = fixed_count_field(
          ar, p.CLSAGs, inputs,
          [ring_size](auto& a, auto& sig) { return keys_n(a, sig.s, ring_size) && a.blob(sig.c1) && a.blob(sig.D); },
          2 * key_size);
        if (!ok)
          return false;
      }
      else
      {
        // Type 1 signs all inputs at once, with one more key per row for the
        // commitments; the simple types sign each input with key and
        // commitment rows.
        const std::uint64_t signatures = type == rct::rct_type_full ? 1 : inputs;
        const std::uint64_t row_size = type == rct::rct_type_full ? inputs + 1 : 2;
        // With 3 inputs and a mixin of 10, type 1 has one signature of 11 rows with 4 keys each,
        // while type 2 has three signatures of 11 rows with 2 keys each.
        const bool ok = fixed_count_field(
          ar, p.MGs, signatures,
          [ring_size, row_size](auto& a, auto& sig) {
            return fixed_count_field(
                     a, sig.ss, ring_size, [row_size](auto& a2, auto& row) { return keys_n(a2, row, row_size); },
                     row_size * key_size) &&
                   a.blob(sig.cc);
          },
          key_size);
        if (!ok)
          return false;
      }

      if (type >= rct::rct_type_bulletproof && !keys_n(ar, p.pseudoOuts, inputs))
        return false;
      return ar.good();
    }
  }

  bool write_keyV(binary_archive<true>& ar, const rct::keyV& v)
  {
    return ar.varint(static_cast<std::uint64_t>(v.size())) && keys_n(ar, v, v.size());
  }

  bool read_keyV(binary_archive<false>& ar, rct::keyV& v)
  {
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    // Clearing first means that a count the input cannot hold leaves v empty instead of holding
    // old keys.
    v.clear();
    return keys_n(ar, v, count);
  }

  bool write_bulletproof(binary_archive<true>& ar, const rct::Bulletproof& proof)
  {
    return bulletproof_fields(ar, proof);
  }

  bool read_bulletproof(binary_archive<false>& ar, rct::Bulletproof& proof) { return bulletproof_fields(ar, proof); }

  bool write_bulletproof_plus(binary_archive<true>& ar, const rct::BulletproofPlus& proof)
  {
    return bulletproof_plus_fields(ar, proof);
  }

  bool read_bulletproof_plus(binary_archive<false>& ar, rct::BulletproofPlus& proof)
  {
    return bulletproof_plus_fields(ar, proof);
  }

  bool write_rctSigBase(const rct::rctSigBase& base, binary_archive<true>& ar, std::uint64_t inputs,
                        std::uint64_t outputs)
  {
    return base_fields(ar, base, inputs, outputs);
  }

  // Fields are filled as they are read, so after a false return base may be partly overwritten and
  // must not be used.
  bool read_rctSigBase(rct::rctSigBase& base, binary_archive<false>& ar, std::uint64_t inputs,
                       std::uint64_t outputs)
  {
    return base_fields(ar, base, inputs, outputs);
  }

  // The prunable part has no type byte of its own, so type must be the one stored in the matching
  // base, or a reader will parse the bytes with another layout.
  bool write_rctSigPrunable(const rct::rctSigPrunable& prunable, binary_archive<true>& ar, std::uint8_t type,
                            std::uint64_t inputs, std::uint64_t outputs, std::uint64_t mixin)
  {
    return prunable_fields(ar, prunable, type, inputs, outputs, mixin);
  }

  bool read_rctSigPrunable(rct::rctSigPrunable& prunable, binary_archive<false>& ar, std::uint8_t type,
                           std::uint64_t inputs, std::uint64_t outputs, std::uint64_t mixin)
  {
    return prunable_fields(ar, prunable, type, inputs, outputs, mixin);
  }
}
