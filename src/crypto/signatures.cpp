// Schnorr signatures, transaction proofs and the ring signatures of the first
// transaction version. The verifiers decide on data from other parties, so
// the order of their checks and the layouts of the hashed buffers are fixed.
#include <new>
#include <stdexcept>
#include <vector>

#include "crypto/crypto.h"

namespace crypto
{
  namespace
  {
    // These overloads hand a point's or scalar's own storage to the C-style curve and scalar
    // routines. Nothing is copied, so a write through a non-const overload changes the argument in
    // place.
    const unsigned char* bytes(const ec_point& p) { return reinterpret_cast<const unsigned char*>(p.data); }
    const unsigned char* bytes(const ec_scalar& s) { return reinterpret_cast<const unsigned char*>(s.data); }
    unsigned char* bytes(ec_point& p) { return reinterpret_cast<unsigned char*>(p.data); }
    unsigned char* bytes(ec_scalar& s) { return reinterpret_cast<unsigned char*>(s.data); }

    // The neutral element (0, 1) encodes as y = 1 in little-endian order: one byte of 1, then 31
    // zeros filled in by the initialiser.
    const unsigned char identity_encoding[32] = {1};

    // Hashed by the plain signature.
    struct s_comm
    {
      hash h;
      ec_point key;
      ec_point comm;
    };
    // The struct is hashed as raw memory, so padding or a reordered field would change every
    // challenge: 3 fields of 32 bytes make 96.
    static_assert(sizeof(s_comm) == 96, "s_comm is hashed as 96 bytes");

    // Hashed by the transaction proofs: version 1 takes the first 128 bytes.
    struct s_comm_2
    {
      // The first four fields, 4 * 32 = 128 bytes, are the whole version 1 input. A new field
      // among them would alter both versions, and the order must stay the same for prover and
      // verifier.
      hash msg;
      ec_point D;
      ec_point X;
      ec_point Y;
      hash sep;
      ec_point R;
      ec_point A;
      ec_point B;
    };
    static_assert(sizeof(s_comm_2) == 256, "s_comm_2 is hashed as 256 bytes");

    const hash& tx_proof_separator()
    {
      // Computed on the first call and shared afterwards; initialisation of a local static is
      // thread-safe. The length 10 leaves out the string's terminating zero.
      static const hash sep = qs_fast_hash("TXPROOF_V2", 10);
      return sep;
    }

    // a*P encoded and decoded again, as the proof checks require of each
    // product.
    bool scalarmult_roundtrip(ge_p3& out, const ec_scalar& a, const ge_p3& P)
    {
      // The product comes out in a form that encode_sum cannot take. Decoding its encoding gives
      // the ge_p3 needed there, and a failed decode is reported as false.
      ge_p2 product;
      unsigned char encoded[32];
      ge_scalarmult(&product, bytes(a), &P);
      ge_tobytes(encoded, &product);
      return ge_frombytes_vartime(&out, encoded) == 0;
    }

    void encode_sum(ec_point& out, const ge_p3& a, const ge_p3& b)
    {
      // The addition takes one operand in cached form and yields a p1p1 result, which has to be
      // converted before it can be encoded.
      ge_cached cached;
      ge_p1p1 sum;
      ge_p2 result;
      ge_p3_to_cached(&cached, &b);
      ge_add(&sum, &a, &cached);
      ge_p1p1_to_p2(&result, &sum);
      ge_tobytes(bytes(out), &result);
    }

    // Proves that one secret r links R to B (or to the base point G when B is absent) and D to A.
    // The commitments are X = k*B or k*G, and Y = k*A; the response is k - c*r. check_tx_proof
    // gets the same X back because c*R + (k - c*r)*B = k*B when R = r*B, and Y likewise from D =
    // r*A.
    void tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                  const std::optional<public_key>& B, const public_key& D, const secret_key& r, signature& sig,
                  std::size_t hashed_bytes)
    {
      ge_p3 R_p3, A_p3, B_p3, D_p3;
      // All points are decoded before a nonce is drawn or sig is written, so a throw leaves sig
      // untouched. R_p3 and D_p3 serve only as validity checks; the arithmetic below uses A_p3 and
      // B_p3.
      if (ge_frombytes_vartime(&R_p3, bytes(R)) != 0)
        throw std::runtime_error("tx pubkey is invalid");
      if (ge_frombytes_vartime(&A_p3, bytes(A)) != 0)
        throw std::runtime_error("recipient view pubkey is invalid");
      if (B && ge_frombytes_vartime(&B_p3, bytes(*B)) != 0)
        throw std::runtime_error("recipient spend pubkey is invalid");
      if (ge_frombytes_vartime(&D_p3, bytes(D)) != 0)
        throw std::runtime_error("key derivation is invalid");

      // Each proof needs its own k: two responses with the same k and different challenges differ
      // by a known multiple of r, which gives r away.
      tools::scrubbed<ec_scalar> k;  // the nonce
      random32_unbiased(bytes(k));

      s_comm_2 buf;
      buf.msg = prefix_hash;
      buf.D = D;
      if (B)
      {
        ge_p2 X_p2;
        ge_scalarmult(&X_p2, bytes(k), &B_p3);
        ge_tobytes(bytes(buf.X), &X_p2);
      }
      else
      {
        ge_p3 X_p3;
        ge_scalarmult_base(&X_p3, bytes(k));
        ge_p3_tobytes(bytes(buf.X), &X_p3);
      }
      ge_p2 Y_p2;
      ge_scalarmult(&Y_p2, bytes(k), &A_p3);
      ge_tobytes(bytes(buf.Y), &Y_p2);
      buf.sep = tx_proof_separator();
      buf.R = R;
      buf.A = A;
      // buf starts uninitialised, so an absent B must be written as zeros. check_tx_proof fills
      // the field the same way, and the version 2 hashes would differ otherwise.
      if (B)
        buf.B = *B;
      else
        std::memset(&buf.B, 0, sizeof(buf.B));

      // With hashed_bytes at 128 the hash stops after Y, and the separator, R, A and B filled in
      // above have no effect on the challenge.
      hash_to_scalar(&buf, hashed_bytes, sig.c);
      sc_mulsub(bytes(sig.r), bytes(sig.c), bytes(r), bytes(k));
    }

    // The ring signature's hashed buffer: the message hash, then a_i and b_i
    // of every member. Allocation failure is reported, never thrown.
    bool allocate_rs_comm(std::vector<unsigned char>& buf, std::size_t pubs_count)
    {
      // Keeps 32 + 64 * pubs_count from wrapping. With a 64-bit size_t, 2^58 members would give
      // 2^64 + 32, which wraps to 32 bytes, while the callers' loops would still write 64 bytes
      // per member.
      if (pubs_count > (SIZE_MAX - 32) / 64)
        return false;
      try
      {
        // Member i has a_i at offset 32 + 64 * i and b_i 32 bytes later; three members take 224
        // bytes.
        buf.resize(32 + 64 * pubs_count);
      }
      catch (const std::bad_alloc&)
      {
        return false;
      }
      return true;
    }
  }

  // The commitment is k*G, the challenge c hashes it with the message and key, and the response is
  // k - c*sec. pub is hashed as given and not compared with sec; if they don't belong together,
  // the result fails check_signature.
  void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec, signature& sig)
  {
    s_comm buf;
    buf.h = prefix_hash;
    buf.key = pub;
    tools::scrubbed<ec_scalar> k;  // the nonce
    for (;;)
    {
      random32_unbiased(bytes(k));
      ge_p3 comm;
      ge_scalarmult_base(&comm, bytes(k));
      ge_p3_tobytes(bytes(buf.comm), &comm);
      hash_to_scalar(&buf, sizeof(buf), sig.c);
      // check_signature refuses a zero challenge, so a fresh nonce is drawn. A zero response below
      // restarts the loop in the same way.
      if (!sc_isnonzero(bytes(sig.c)))
        continue;
      sc_mulsub(bytes(sig.r), bytes(sig.c), bytes(sec), bytes(k));
      if (!sc_isnonzero(bytes(sig.r)))
        continue;
      return;
    }
  }

  bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig)
  {
    ge_p3 pub_p3;
    if (ge_frombytes_vartime(&pub_p3, bytes(pub)) != 0)
      return false;
    // Both scalars must be below l. Otherwise r and r + l, which also fits in 32 bytes, would be
    // two encodings of one signature. With c = 0 the key would drop out of the commitment.
    if (sc_check(bytes(sig.c)) != 0 || sc_check(bytes(sig.r)) != 0 || !sc_isnonzero(bytes(sig.c)))
      return false;

    s_comm buf;
    buf.h = prefix_hash;
    buf.key = pub;
    ge_p2 comm;
    // Computes c*P + r*G, which equals k*G for a genuine signature since r = k - c*sec.
    ge_double_scalarmult_base_vartime(&comm, bytes(sig.c), &pub_p3, bytes(sig.r));
    ge_tobytes(bytes(buf.comm), &comm);
    // generate_signature draws k from 1 .. l - 1, so its commitment is never the neutral element.
    if (std::memcmp(buf.comm.data, identity_encoding, 32) == 0)
      return false;

    ec_scalar c;
    hash_to_scalar(&buf, sizeof(buf), c);
    // The difference mod l is zero exactly when the challenges agree, because sig.c is already
    // known to be below l.
    sc_sub(bytes(c), bytes(c), bytes(sig.c));
    return !sc_isnonzero(bytes(c));
  }

  void generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                         const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                         signature& sig)
  {
    tx_proof(prefix_hash, R, A, B, D, r, sig, sizeof(s_comm_2));
  }

  void generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                            const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                            signature& sig)
  {
    tx_proof(prefix_hash, R, A, B, D, r, sig, 128);
  }

  // Rebuilds X and Y from the signature and accepts when their hash gives sig.c again. The buffer
  // must be filled exactly as in tx_proof, and B must be present or absent just as it was for the
  // prover.
  bool check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                      const std::optional<public_key>& B, const public_key& D, const signature& sig, int version)
  {
    ge_p3 R_p3, A_p3, B_p3, D_p3;
    if (ge_frombytes_vartime(&R_p3, bytes(R)) != 0 || ge_frombytes_vartime(&A_p3, bytes(A)) != 0)
      return false;
    if (B && ge_frombytes_vartime(&B_p3, bytes(*B)) != 0)
      return false;
    if (ge_frombytes_vartime(&D_p3, bytes(D)) != 0)
      return false;
    if (sc_check(bytes(sig.c)) != 0 || sc_check(bytes(sig.r)) != 0)
      return false;

    s_comm_2 buf;
    // X = c*R + r*B (or r*G)
    ge_p3 cR;
    if (!scalarmult_roundtrip(cR, sig.c, R_p3))
      return false;
    if (B)
    {
      ge_p3 rB;
      if (!scalarmult_roundtrip(rB, sig.r, B_p3))
        return false;
      encode_sum(buf.X, cR, rB);
    }
    else
    {
      ge_p3 rG;
      // The base point multiplication yields a ge_p3 directly, so this product needs no round
      // trip.
      ge_scalarmult_base(&rG, bytes(sig.r));
      encode_sum(buf.X, cR, rG);
    }
    // Y = c*D + r*A
    ge_p3 cD, rA;
    if (!scalarmult_roundtrip(cD, sig.c, D_p3) || !scalarmult_roundtrip(rA, sig.r, A_p3))
      return false;
    encode_sum(buf.Y, cD, rA);

    buf.msg = prefix_hash;
    buf.D = D;
    buf.sep = tx_proof_separator();
    buf.R = R;
    buf.A = A;
    if (B)
      buf.B = *B;
    else
      std::memset(&buf.B, 0, sizeof(buf.B));

    ec_scalar c;
    // The version picks how much of the buffer is hashed, so a proof made for one version does not
    // pass as the other. Any other number is refused.
    if (version == 1)
      hash_to_scalar(&buf, 128, c);
    else if (version == 2)
      hash_to_scalar(&buf, sizeof(buf), c);
    else
      return false;
    sc_sub(bytes(c), bytes(c), bytes(sig.c));
    return !sc_isnonzero(bytes(c));
  }

  // Every member but the signer gets random c and r, from which a_i = c*P_i + r*G and b_i = r*H_i
  // + c*image follow, H_i being hash_to_ec of the key. The signer commits to k*G and k*H_i
  // instead, and its c and r are worked out last, once the hash over all commitments is known.
  bool generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                               std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                               signature* sig)
  {
    // Ring members and key images can come from a daemon: a bad one is a
    // failed signature, not a reason to end the process.
    auto fail = [&]() {
      // Clears the whole array, since members handled before the failure already have values in
      // it. An empty ring has nothing to wipe.
      if (sig && pubs_count)
        memwipe(sig, pubs_count * sizeof(signature));
      return false;
    };
    // Also catches an empty ring, as any index is >= 0, so sig[sec_index] below always lies within
    // the ring.
    if (sec_index >= pubs_count)
      return fail();

    std::vector<unsigned char> buf;
    if (!allocate_rs_comm(buf, pubs_count))
      return fail();

    ge_p3 image_p3;
    if (ge_frombytes_vartime(&image_p3, bytes(image)) != 0)
      return fail();
    ge_dsmp image_pre;
    ge_dsm_precomp(image_pre, &image_p3);

    std::memcpy(buf.data(), prefix_hash.data, 32);
    ec_scalar sum;
    sc_0(bytes(sum));
    tools::scrubbed<ec_scalar> k;  // the nonce
    for (std::size_t i = 0; i < pubs_count; ++i)
    {
      unsigned char* a = buf.data() + 32 + 64 * i;
      unsigned char* b = a + 32;
      ge_p3 tmp3;
      ge_p2 tmp2;
      if (i == sec_index)
      {
        random32_unbiased(bytes(k));
        ge_scalarmult_base(&tmp3, bytes(k));
        ge_p3_tobytes(a, &tmp3);
        // tmp3 is reused for the hashed point, so a must be encoded before this call.
        hash_to_ec(*pubs[i], tmp3);
        ge_scalarmult(&tmp2, bytes(k), &tmp3);
        ge_tobytes(b, &tmp2);
      }
      else
      {
        random32_unbiased(bytes(sig[i].c));
        random32_unbiased(bytes(sig[i].r));
        if (ge_frombytes_vartime(&tmp3, bytes(*pubs[i])) != 0)
          return fail();
        ge_double_scalarmult_base_vartime(&tmp2, bytes(sig[i].c), &tmp3, bytes(sig[i].r));
        ge_tobytes(a, &tmp2);
        hash_to_ec(*pubs[i], tmp3);
        // The scalars swap places compared with the call above: r multiplies the hashed key and c
        // the key image.
        ge_double_scalarmult_precomp_vartime(&tmp2, bytes(sig[i].r), &tmp3, bytes(sig[i].c), image_pre);
        ge_tobytes(b, &tmp2);
        sc_add(bytes(sum), bytes(sum), bytes(sig[i].c));
      }
    }

    ec_scalar h;
    hash_to_scalar(buf.data(), buf.size(), h);
    // Makes all challenges add up to h mod l. With three members, the signer at index 1, c0 = 5,
    // c2 = 7 and h = 20, sum is 12 and c1 becomes 8. The response on the next line depends on this
    // c, so the order matters.
    sc_sub(bytes(sig[sec_index].c), bytes(h), bytes(sum));
    sc_mulsub(bytes(sig[sec_index].r), bytes(sig[sec_index].c), bytes(sec), bytes(k));
    return true;
  }

  // Recomputes a_i and b_i with the same formula for every member, so nothing here tells which one
  // signed. The signature holds when the challenges sum to the hash of the buffer mod l.
  bool check_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                            std::size_t pubs_count, const signature* sig)
  {
    std::vector<unsigned char> buf;
    if (!allocate_rs_comm(buf, pubs_count))
      return false;

    ge_p3 image_p3;
    if (ge_frombytes_vartime(&image_p3, bytes(image)) != 0)
      return false;
    ge_dsmp image_pre;
    ge_dsm_precomp(image_pre, &image_p3);

    std::memcpy(buf.data(), prefix_hash.data, 32);
    ec_scalar sum;
    sc_0(bytes(sum));
    for (std::size_t i = 0; i < pubs_count; ++i)
    {
      // Scalars of l or more are refused for each member, which leaves one accepted encoding per
      // value.
      if (sc_check(bytes(sig[i].c)) != 0 || sc_check(bytes(sig[i].r)) != 0)
        return false;
      ge_p3 tmp3;
      ge_p2 tmp2;
      if (ge_frombytes_vartime(&tmp3, bytes(*pubs[i])) != 0)
        return false;
      unsigned char* a = buf.data() + 32 + 64 * i;
      unsigned char* b = a + 32;
      ge_double_scalarmult_base_vartime(&tmp2, bytes(sig[i].c), &tmp3, bytes(sig[i].r));
      ge_tobytes(a, &tmp2);
      hash_to_ec(*pubs[i], tmp3);
      ge_double_scalarmult_precomp_vartime(&tmp2, bytes(sig[i].r), &tmp3, bytes(sig[i].c), image_pre);
      ge_tobytes(b, &tmp2);
      sc_add(bytes(sum), bytes(sum), bytes(sig[i].c));
    }

    ec_scalar h;
    hash_to_scalar(buf.data(), buf.size(), h);
    sc_sub(bytes(h), bytes(h), bytes(sum));
    return !sc_isnonzero(bytes(h));
  }
}
