/*
 * Checks which bytes of a ringct signature enter its pre-MLSAG hash and how. Random signatures
 * come from make_sig, and reference_line flattens each into one text line from which a short
 * Python script rebuilds the hash independently, so both sides must agree on field order and
 * widths. Further tests alter one field at a time, feed in signatures that cannot be serialized,
 * and put a recording device in the call to see the blob and counts it receives. The proofs are
 * random values that would not verify, which is enough because hashing only reads them.
 */
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "rct_fixtures.h"
#include "rct_sigs/pre_mlsag_hash.h"

using namespace rct_test;

namespace
{
  rct::keyV random_keys(std::size_t n)
  {
    // Sized up front, then each slot gets its own point, so n = 0 yields an empty list.
    rct::keyV v(n);
    for (auto& k : v)
      k = random_point();
    return v;
  }

  rct::BulletproofPlus random_bp_plus(std::size_t lr)
  {
    // Argument order is V, A, A1, B, r1, s1, d1, L, R. V has two entries whatever lr is, which
    // does no harm here because V is not hashed.
    return rct::BulletproofPlus(random_keys(2), random_point(), random_point(), random_point(), random_scalar(),
                                random_scalar(), random_scalar(), random_keys(lr), random_keys(lr));
  }

  rct::Bulletproof random_bp(std::size_t lr)
  {
    // Argument order is V, A, S, T1, T2, taux, mu, L, R, a, b, t; the last three scalars follow L
    // and R in the hash as well.
    return rct::Bulletproof(random_keys(2), random_point(), random_point(), random_point(), random_point(),
                            random_scalar(), random_scalar(), random_keys(lr), random_keys(lr), random_scalar(),
                            random_scalar(), random_scalar());
  }

  rct::rangeSig random_range_sig()
  {
    rct::rangeSig r;
    // One entry per bit of a 64-bit amount. With ee that gives 3 * 64 + 1 = 193 keys per range
    // signature, so a type 1 or 2 signature with 3 outputs contributes 579 proof keys.
    for (int i = 0; i < 64; ++i)
    {
      r.asig.s0[i] = random_scalar();
      r.asig.s1[i] = random_scalar();
      r.Ci[i] = random_point();
    }
    r.asig.ee = random_scalar();
    return r;
  }

  // A signature with `inputs` rings of 3 members and `outputs` outputs; its
  // ring signatures are irrelevant to the message.
  rct::rctSig make_sig(std::uint8_t type, std::size_t inputs, std::size_t outputs)
  {
    rct::rctSig rv;
    rv.type = type;
    rv.message = random_message();
    // Between 1234567 and 1235566, so the fee always needs a three-byte varint and the
    // continuation bit is exercised: 1234567 becomes 87 ad 4b.
    rv.txnFee = 1234567 + randombytes_uniform(1000);
    // One random pair is drawn and copied into all the members of all the rings. Repeated members
    // do not matter, since only the dimensions of mixRing reach the message.
    rv.mixRing.assign(inputs, rct::ctkeyV(3, rct::ctkey{random_point(), random_point()}));
    for (std::size_t i = 0; i < outputs; ++i)
    {
      rct::ecdhTuple t{random_scalar(), random_scalar()};
      if (type >= rct::rct_type_bulletproof2)
      {
        // the short form: only 8 amount bytes exist
        t.mask = rct::zero;
        // Clearing bytes 8 to 31 keeps the tuple in the shape the type can carry; types below 4
        // keep a full mask and a full amount, 64 bytes per output.
        std::memset(t.amount.bytes + 8, 0, 24);
      }
      rv.ecdhInfo.push_back(t);
      rv.outPk.push_back({random_point(), random_point()});
    }
    // Type 2 keeps its pseudo-outputs in the base, where they are hashed. The other types get them
    // in the prunable part, which the hash leaves out.
    if (type == rct::rct_type_simple)
      rv.pseudoOuts = random_keys(inputs);
    else
      rv.p.pseudoOuts = random_keys(inputs);
    if (type == rct::rct_type_simple || type == rct::rct_type_full)
      for (std::size_t i = 0; i < outputs; ++i)
        rv.p.rangeSigs.push_back(random_range_sig());
    // L and R of 7 and 6 keys fit proofs of 2 and 1 amounts. Two proofs of unequal length would
    // expose a hash that stops after the first one or assumes a fixed length.
    if (rct::is_rct_bulletproof(type))
      rv.p.bulletproofs = {random_bp(7), random_bp(6)};
    if (rct::is_rct_bulletproof_plus(type))
      rv.p.bulletproofs_plus = {random_bp_plus(7), random_bp_plus(6)};
    return rv;
  }

  // The fields a Python reference needs to rebuild the message from the
  // byte layout alone: "type fee message pseudo|ecdh|outpk|proofkeys".
  std::string reference_line(const rct::rctSig& rv)
  {
    std::ostringstream o;
    // Each list is preceded by its length, so the reader can split the line without knowing the
    // type. An empty list is written as a lone 0.
    auto list = [&o](const rct::keyV& v) {
      o << ' ' << v.size();
      for (const auto& k : v)
        o << ' ' << hex(k);
    };
    // The cast makes the type print as a number; a std::uint8_t would go to the stream as a
    // character.
    o << int(rv.type) << ' ' << rv.txnFee << ' ' << hex(rv.message);
    // The five lists must follow in the order in which the script calls lst(): pseudo-outputs,
    // masks, amounts, commitments, proof keys.
    list(rv.pseudoOuts);
    rct::keyV masks, amounts, commitments, proof;
    for (const auto& e : rv.ecdhInfo)
    {
      masks.push_back(e.mask);
      amounts.push_back(e.amount);
    }
    for (const auto& o2 : rv.outPk)
      commitments.push_back(o2.mask);
    list(masks);
    list(amounts);
    list(commitments);
    for (const auto& p : rv.p.bulletproofs_plus)
    {
      // Proofs stored under a type that does not use them are not part of the message. For type 6
      // with lists of 7 and 6, this loop yields (6 + 14) + (6 + 12) = 38 keys.
      if (rv.type != rct::rct_type_bulletproof_plus)
        break;
      // V is left out: the commitments already enter the message through outPk.
      for (const auto& k : {p.A, p.A1, p.B, p.r1, p.s1, p.d1})
        proof.push_back(k);
      proof.insert(proof.end(), p.L.begin(), p.L.end());
      proof.insert(proof.end(), p.R.begin(), p.R.end());
    }
    if (rct::is_rct_bulletproof(rv.type))
      for (const auto& p : rv.p.bulletproofs)
      {
        for (const auto& k : {p.A, p.S, p.T1, p.T2, p.taux, p.mu})
          proof.push_back(k);
        proof.insert(proof.end(), p.L.begin(), p.L.end());
        proof.insert(proof.end(), p.R.begin(), p.R.end());
        // These come after L and R, unlike the scalars taux and mu, so they cannot be merged into
        // the first loop. Proofs with lists of 7 and 6 give 23 + 21 = 44 keys.
        for (const auto& k : {p.a, p.b, p.t})
          proof.push_back(k);
      }
    if (rv.type <= rct::rct_type_simple)
      for (const auto& r : rv.p.rangeSigs)
      {
        // Hash order is s0, s1, ee, Ci, each array whole, although random_range_sig fills the
        // arrays side by side.
        proof.insert(proof.end(), r.asig.s0.begin(), r.asig.s0.end());
        proof.insert(proof.end(), r.asig.s1.begin(), r.asig.s1.end());
        proof.push_back(r.asig.ee);
        proof.insert(proof.end(), r.Ci.begin(), r.Ci.end());
      }
    list(proof);
    return o.str() + "\n";
  }

  // Records what the device is handed.
  class recording_device : public hw::core::device_default
  {
  public:
    std::size_t inputs = 0, outputs = 0;
    std::string blob;
    bool mlsag_prehash(const std::string& b, std::size_t inputs_size, std::size_t outputs_size,
                       const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override
    {
      blob = b;
      inputs = inputs_size;
      outputs = outputs_size;
      // Forwarding to the real implementation keeps the returned hash correct, so it can be
      // compared with the one computed without this device.
      return device_default::mlsag_prehash(b, inputs_size, outputs_size, hashes, outPk, prehash);
    }
  };

  // Reads one signature per line and prints Keccak-256(message + Keccak(base) + Keccak(proof
  // keys)). Keccak here uses the padding from before SHA-3, so hashlib's sha3_256 would give other
  // digests. From type 4 on, an output adds 8 amount bytes to the base; below that it adds mask
  // and amount in full.
  const char* const python_reference = R"PY(
import sys
from Cryptodome.Hash import keccak
def k(b):
    h = keccak.new(digest_bits=256); h.update(b); return h.digest()
def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return out + bytes([v])
for line in sys.stdin:
    f = line.split(); pos = 3
    def lst():
        global pos
        n = int(f[pos]); items = [bytes.fromhex(x) for x in f[pos + 1:pos + 1 + n]]; pos += 1 + n
        return items
    t, fee, msg = int(f[0]), int(f[1]), bytes.fromhex(f[2])
    pseudo, masks, amounts, commitments, proof = lst(), lst(), lst(), lst(), lst()
    base = bytes([t]) + varint(fee) + b"".join(pseudo)
    for m, a in zip(masks, amounts):
        base += a[:8] if t >= 4 else m + a
    base += b"".join(commitments)
    print(k(msg + k(base) + k(b"".join(proof))).hex())
)PY";
}

TEST(pre_mlsag_hash, matches_a_reference_built_from_the_byte_layout)
{
  std::vector<rct::rctSig> sigs;
  // Covers each type from 1 to 6, hence both pseudo-output places, both amount widths and all
  // three kinds of range proof.
  for (const std::uint8_t type : {1, 2, 3, 4, 5, 6})
    sigs.push_back(make_sig(type, 2, 3));
  sigs.push_back(make_sig(6, 1, 2));
  sigs.back().p.bulletproofs_plus.clear();  // no proofs: the third hash is Keccak("")
  std::string input, expected;
  for (const auto& rv : sigs)
  {
    // Input lines and expected lines grow in the same order, so the script's whole output can be
    // compared as a single string.
    input += reference_line(rv);
    expected += hex(rct::get_pre_mlsag_hash(rv, software_device())) + "\n";
  }
  const auto r = kavrel_test::run_python(python_reference, input);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(pre_mlsag_hash, covers_what_the_ring_signatures_must_bind_and_nothing_prunable)
{
  const struct
  {
    const char* what;
    std::uint8_t type;
    std::function<void(rct::rctSig&)> alter;
    // True when the edit must give another hash, false when the hash must stay the same.
    bool changes;
  } cases[] = {
    {"fee", 6, [](rct::rctSig& rv) { rv.txnFee += 1; }, true},
    {"hidden amount", 6, [](rct::rctSig& rv) { rv.ecdhInfo[1].amount.bytes[3] ^= 1; }, true},
    {"output commitment", 6, [](rct::rctSig& rv) { rv.outPk[0].mask = random_point(); }, true},
    {"message", 5, [](rct::rctSig& rv) { rv.message.bytes[0] ^= 1; }, true},
    {"proof key", 5, [](rct::rctSig& rv) { rv.p.bulletproofs[1].L[2] = random_point(); }, true},
    {"proof+ key", 6, [](rct::rctSig& rv) { rv.p.bulletproofs_plus[0].d1 = random_scalar(); }, true},
    {"Borromean key", 2, [](rct::rctSig& rv) { rv.p.rangeSigs[2].asig.ee = random_scalar(); }, true},
    {"type 2 pseudo-output", 2, [](rct::rctSig& rv) { rv.pseudoOuts[0] = random_point(); }, true},
    {"proofs moved to the other list", 5,
     [](rct::rctSig& rv) {
       // A type 5 signature hashes only its bulletproofs list, so after this edit no proof keys
       // are left in the message and the new proof+ is ignored.
       rv.p.bulletproofs_plus = {random_bp_plus(6)};
       rv.p.bulletproofs.clear();
     },
     true},
    {"commitments inside a proof", 6, [](rct::rctSig& rv) { rv.p.bulletproofs_plus[0].V[0] = random_point(); },
     false},
    {"commitments inside an old proof", 3, [](rct::rctSig& rv) { rv.p.bulletproofs[0].V[1] = random_point(); },
     false},
    {"prunable pseudo-outputs", 6, [](rct::rctSig& rv) { rv.p.pseudoOuts[1] = random_point(); }, false},
    {"ring signatures", 6,
     [](rct::rctSig& rv) {
       rv.p.CLSAGs.resize(2);
       rv.p.MGs.resize(1);
     },
     false},
    {"output keys", 6, [](rct::rctSig& rv) { rv.outPk[0].dest = random_point(); }, false},
    {"the other kind of proof", 6, [](rct::rctSig& rv) { rv.p.bulletproofs = {random_bp(6)}; }, false},
    {"Borromean proofs of a Bulletproof type", 3, [](rct::rctSig& rv) { rv.p.rangeSigs = {random_range_sig()}; },
     false},
    {"ring members", 6, [](rct::rctSig& rv) { rv.mixRing[0][1].dest = random_point(); }, false},
  };
  for (const auto& c : cases)
  {
    const rct::rctSig base = make_sig(c.type, 2, 3);
    // Altering a copy leaves the edit as the only difference; two calls of make_sig would differ
    // in every random field.
    rct::rctSig altered = base;
    c.alter(altered);
    const bool changed = !(rct::get_pre_mlsag_hash(base) == rct::get_pre_mlsag_hash(altered));
    EXPECT_EQ(changed, c.changes) << c.what;
  }
}

TEST(pre_mlsag_hash, refuses_signatures_it_cannot_serialize)
{
  const struct
  {
    const char* what;
    std::uint8_t type;
    std::function<void(rct::rctSig&)> alter;
    const char* text;
  } cases[] = {
    {"empty ring, any type", 9, [](rct::rctSig& rv) { rv.mixRing.clear(); }, "Empty mixRing"},
    {"empty ring", 6, [](rct::rctSig& rv) { rv.mixRing.clear(); }, "Empty mixRing"},
    {"type 2 pseudo-output missing", 2, [](rct::rctSig& rv) { rv.pseudoOuts.pop_back(); },
     "Failed to serialize rctSigBase"},
    {"commitment missing", 6, [](rct::rctSig& rv) { rv.outPk.pop_back(); }, "Failed to serialize rctSigBase"},
    {"unknown type", 7, [](rct::rctSig&) {}, "Failed to serialize rctSigBase"},
  };
  for (const auto& c : cases)
  {
    // Types 7 and 9 have no layout of their own, so a type 6 signature is built and relabelled.
    // The type 9 case still reports the empty ring, which shows that this check comes before the
    // one on the type.
    rct::rctSig rv = make_sig(c.type == 9 || c.type == 7 ? 6 : c.type, 2, 3);
    rv.type = c.type;
    c.alter(rv);
    log_capture logs("ringct:ERROR");
    EXPECT_EQ(what_of([&] { rct::get_pre_mlsag_hash(rv, software_device()); }), c.text) << c.what;
    // The reason must be logged as an error as well as thrown.
    EXPECT_TRUE(logs.has(c.text)) << c.what;
  }
}

TEST(pre_mlsag_hash, hands_the_device_the_base_and_the_counts)
{
  const struct
  {
    std::uint8_t type;
    std::size_t rings, members, outputs, inputs;
  } cases[] = {
    {6, 2, 11, 3, 2},  // simple types: one ring per input
    {2, 3, 4, 2, 3},
    {1, 4, 1, 2, 1},   // full type: columns of one member per input
  };
  for (const auto& c : cases)
  {
    rct::rctSig rv = make_sig(c.type, c.rings, c.outputs);
    // Ring length is set apart from the ring count so the two differ in each case; a mix-up would
    // hand over 11 inputs instead of 2 in the first.
    for (auto& ring : rv.mixRing)
      ring.assign(c.members, rct::ctkey{random_point(), random_point()});
    recording_device dev;
    const rct::key with_device = rct::get_pre_mlsag_hash(rv, dev);
    EXPECT_EQ(dev.inputs, c.inputs) << int(c.type);
    EXPECT_EQ(dev.outputs, c.outputs);
    EXPECT_EQ(dev.blob[0], char(c.type));
    EXPECT_EQ(hex(with_device), hex(rct::get_pre_mlsag_hash(rv)));
  }

  // A device failure in this step must reach the caller as an exception with a text rather than
  // end in a usable-looking hash.
  failing_device broken(failing_device::step::mlsag_prehash);
  EXPECT_NE(what_of([&] { rct::get_pre_mlsag_hash(make_sig(6, 1, 2), broken); }), "");
}
