/*
 * Reduces a RingCT signature to the single hash that its ring signatures sign. collect serializes
 * and hashes the parts, and the two public overloads differ only in who hashes the resulting list:
 * the device or this process. Both must yield the same key, or signatures made through a device
 * would not verify.
 */
#include "rct_sigs/pre_mlsag_hash.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "device/device.h"
#include "log.h"
#include "ringct/rct_ops.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // The blob and the counts are kept beside the hashes because the device is given them too; the
    // in-memory overload uses only the hashes.
    struct prehash_parts
    {
      std::string base_blob;
      std::size_t inputs = 0;
      std::size_t outputs = 0;
      keyV hashes;
    };

    // The order of these keys is part of the signed message, so changing it invalidates existing
    // signatures. A proof adds 9 single keys plus its L and R entries.
    void append_proof_keys(keyV& kv, const Bulletproof& p)
    {
      kv.push_back(p.A);
      kv.push_back(p.S);
      kv.push_back(p.T1);
      kv.push_back(p.T2);
      kv.push_back(p.taux);
      kv.push_back(p.mu);
      kv.insert(kv.end(), p.L.begin(), p.L.end());
      kv.insert(kv.end(), p.R.begin(), p.R.end());
      kv.push_back(p.a);
      kv.push_back(p.b);
      kv.push_back(p.t);
    }

    void append_proof_keys(keyV& kv, const BulletproofPlus& p)
    {
      kv.push_back(p.A);
      kv.push_back(p.A1);
      kv.push_back(p.B);
      kv.push_back(p.r1);
      kv.push_back(p.s1);
      kv.push_back(p.d1);
      kv.insert(kv.end(), p.L.begin(), p.L.end());
      kv.insert(kv.end(), p.R.begin(), p.R.end());
    }

    // 64 + 64 + 1 + 64 = 193 keys per output, the figure reserved in collect.
    void append_proof_keys(keyV& kv, const rangeSig& r)
    {
      kv.insert(kv.end(), r.asig.s0.begin(), r.asig.s0.end());
      kv.insert(kv.end(), r.asig.s1.begin(), r.asig.s1.end());
      kv.push_back(r.asig.ee);
      kv.insert(kv.end(), r.Ci.begin(), r.Ci.end());
    }

    prehash_parts collect(const rctSig& rv)
    {
      if (rv.mixRing.empty())
        MERROR_THROW("Empty mixRing");

      prehash_parts parts;
      parts.hashes.reserve(3);
      // The order is fixed: message, base part, range proofs.
      parts.hashes.push_back(rv.message);
      // The full type's ring is a list of columns, each one member of every
      // input's ring.
      parts.inputs = is_rct_simple(rv.type) ? rv.mixRing.size() : rv.mixRing[0].size();
      parts.outputs = rv.ecdhInfo.size();

      std::ostringstream stream;
      serialization::binary_archive<true> ar(stream);
      if (!serialization::write_rctSigBase(rv, ar, parts.inputs, parts.outputs) || !stream.good())
        MERROR_THROW("Failed to serialize rctSigBase");
      parts.base_blob = stream.str();
      key h;
      qs_fast_hash(h, parts.base_blob.data(), parts.base_blob.size());
      parts.hashes.push_back(h);

      keyV kv;
      if (is_rct_bulletproof(rv.type))
      {
        // 9 single keys plus 6 L and 6 R make 21, the size for one amount. Proofs over more
        // amounts have longer L and R, and the vector simply grows.
        kv.reserve(rv.p.bulletproofs.size() * 21);
        for (const Bulletproof& p : rv.p.bulletproofs)
          append_proof_keys(kv, p);
      }
      else if (is_rct_bulletproof_plus(rv.type))
      {
        // 6 single keys plus 6 L and 6 R make 18, again for a single amount.
        kv.reserve(rv.p.bulletproofs_plus.size() * 18);
        for (const BulletproofPlus& p : rv.p.bulletproofs_plus)
          append_proof_keys(kv, p);
      }
      else
      {
        kv.reserve(rv.p.rangeSigs.size() * 193);
        for (const rangeSig& r : rv.p.rangeSigs)
          append_proof_keys(kv, r);
      }
      // Pushed even when there are no proofs, as the hash of an empty list, so the result always
      // holds three hashes.
      parts.hashes.push_back(qs_fast_hash(kv));
      return parts;
    }
  }

  key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev)
  {
    const prehash_parts parts = collect(rv);
    key prehash;
    // The output keys and commitments go along as well, separately from the serialized base part.
    if (!hwdev.mlsag_prehash(parts.base_blob, parts.inputs, parts.outputs, parts.hashes, rv.outPk, prehash))
      MERROR_THROW("Device failed to hash the RingCT message");
    return prehash;
  }

  key get_pre_mlsag_hash(const rctSig& rv) { return qs_fast_hash(collect(rv).hashes); }
}
