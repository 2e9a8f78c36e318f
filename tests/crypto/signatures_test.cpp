/*
 * Exercises the three signature schemes of crypto.h: plain signatures, transaction proofs and ring
 * signatures. Most tests make a valid signature, confirm that the verifier accepts it, then change
 * one input at a time and expect a refusal. Where a value must come from elsewhere, it is computed
 * with libsodium through b32 and from_b32, which move bytes between the crypto types and bytes32.
 * The generators are also given bad input, to fix how they report it and what they leave in the
 * output.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "curve_fixtures.h"
#include "crypto/crypto.h"

using namespace curve_test;

namespace
{
  // Copies exactly 32 bytes from the start of the object, so T has to be at least that large and
  // plain bytes.
  template <class T>
  bytes32 b32(const T& v)
  {
    bytes32 b;
    std::memcpy(b.data(), &v, 32);
    return b;
  }
  template <class T>
  T from_b32(const bytes32& b)
  {
    T v;
    std::memcpy(&v, b.data(), 32);
    return v;
  }

  // Every construction draws a fresh pair, so a temporary key_pair() serves below as an unrelated
  // key, and a vector of n elements holds n different pairs.
  struct key_pair
  {
    crypto::public_key pub;
    crypto::secret_key sec;
    key_pair() { crypto::generate_keys(pub, sec); }
  };

  crypto::hash random_hash()
  {
    crypto::hash h;
    randombytes_buf(h.data, sizeof(h.data));
    return h;
  }

  // 32 bytes of 0xff encode, below the sign bit, a y of 2^255 - 1. That exceeds the field prime
  // 2^255 - 19, so it is no canonical point encoding.
  const crypto::public_key bad_key =
    from_b32<crypto::public_key>(hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));
}

TEST(signature, verifies_and_rejects_any_flipped_bit)
{
  const key_pair k;
  const crypto::hash h = random_hash();
  crypto::signature sig;
  crypto::generate_signature(h, k.pub, k.sec, sig);
  ASSERT_TRUE(crypto::check_signature(h, k.pub, sig));

  // A step of 13 shares no factor with 8, so the 20 flips reach every bit position within a byte
  // as well as bytes across the whole value. Bit 13, for example, is mask 0x20 in byte 1.
  for (int bit = 0; bit < 256; bit += 13)
  {
    crypto::hash h2 = h;
    h2.data[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE(crypto::check_signature(h2, k.pub, sig)) << "hash bit " << bit;
    crypto::public_key p2 = k.pub;
    p2.data[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    // A flipped key may stop decoding or may decode to another point; the verifier has to refuse
    // both.
    EXPECT_FALSE(crypto::check_signature(h, p2, sig)) << "key bit " << bit;
  }
  for (int bit = 0; bit < 512; bit += 7)
  {
    crypto::signature s2 = sig;
    // The signature is treated as 64 raw bytes, so the flips run through both of its scalars.
    reinterpret_cast<unsigned char*>(&s2)[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
    EXPECT_FALSE(crypto::check_signature(h, k.pub, s2)) << "signature bit " << bit;
  }
  EXPECT_FALSE(crypto::check_signature(h, key_pair().pub, sig));
}

TEST(signature, challenge_is_the_hash_of_message_key_and_commitment)
{
  // Recompute c from r*G + c*P with libsodium and the hashed layout
  // message || key || commitment.
  const key_pair k;
  const crypto::hash h = random_hash();
  crypto::signature sig;
  crypto::generate_signature(h, k.pub, k.sec, sig);
  // Uses only public values. The signer's nonce is unknown here, but r*G + c*P gives back the
  // commitment it produced.
  const bytes32 comm = sodium_add(sodium_mult(b32(sig.c), b32(k.pub)), sodium_base(b32(sig.r)));
  // The length is passed explicitly because a hash may contain zero bytes, which would cut a C
  // string short.
  std::string buf(h.data, 32);
  buf.append(k.pub.data, 32);
  buf.append(reinterpret_cast<const char*>(comm.data()), 32);
  crypto::ec_scalar c;
  crypto::hash_to_scalar(buf.data(), buf.size(), c);
  EXPECT_EQ(hex(b32(c)), hex(b32(sig.c)));
}

TEST(signature, rejects_malformed_signatures)
{
  const key_pair k;
  const crypto::hash h = random_hash();
  crypto::signature good;
  crypto::generate_signature(h, k.pub, k.sec, good);

  struct bad_case
  {
    const char* what;
    crypto::public_key pub;
    crypto::signature sig;
  };
  std::vector<bad_case> cases;
  cases.push_back({"undecodable key", bad_key, good});
  // Each case starts again from the good signature and replaces one scalar, so an earlier change
  // cannot be the cause of a later refusal.
  crypto::signature s = good;
  std::memcpy(s.c.data, l_plus(0).data(), 32);
  cases.push_back({"c = l", k.pub, s});
  s = good;
  std::memcpy(s.r.data, l_plus(1).data(), 32);
  cases.push_back({"r = l + 1", k.pub, s});
  s = good;
  std::memset(s.c.data, 0, 32);
  cases.push_back({"c = 0", k.pub, s});

  // c*P + r*G = 0 with r = -c*x: the commitment is the neutral element.
  s = good;
  // As P = x*G, choosing r = -c*x cancels the key term. With c = 2 and x = 3, r is -6 and 2*3*G -
  // 6*G = 0. Both scalars are reduced, so a range check alone would let this case through.
  crypto_core_ed25519_scalar_mul(reinterpret_cast<unsigned char*>(s.r.data),
                                 reinterpret_cast<const unsigned char*>(s.c.data),
                                 reinterpret_cast<const unsigned char*>(k.sec.data));
  crypto_core_ed25519_scalar_negate(reinterpret_cast<unsigned char*>(s.r.data),
                                    reinterpret_cast<const unsigned char*>(s.r.data));
  cases.push_back({"neutral commitment", k.pub, s});

  for (const auto& c : cases)
    EXPECT_FALSE(crypto::check_signature(h, c.pub, c.sig)) << c.what;
}

// A proof ties R and D to one secret r: D = r*A, with R = r*G when no spend key is given and R =
// r*B when there is one. The verifier must be told the same version and the same presence of B as
// the generator used.
TEST(tx_proof, versions_and_optional_spend_key_must_match)
{
  const key_pair a, b;
  const bytes32 r = random_scalar();
  crypto::secret_key r_sec;
  std::memcpy(r_sec.data, r.data(), 32);
  const crypto::hash h = random_hash();
  const auto D = from_b32<crypto::public_key>(sodium_mult(r, b32(a.pub)));
  const auto R_G = from_b32<crypto::public_key>(sodium_base(r));
  const auto R_B = from_b32<crypto::public_key>(sodium_mult(r, b32(b.pub)));

  crypto::signature v2, v2_b, v1;
  crypto::generate_tx_proof(h, R_G, a.pub, std::nullopt, D, r_sec, v2);
  crypto::generate_tx_proof(h, R_B, a.pub, b.pub, D, r_sec, v2_b);
  crypto::generate_tx_proof_v1(h, R_G, a.pub, std::nullopt, D, r_sec, v1);

  EXPECT_TRUE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, v2, 2));
  EXPECT_TRUE(crypto::check_tx_proof(h, R_B, a.pub, b.pub, D, v2_b, 2));
  EXPECT_TRUE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, v1, 1));

  // The same statement is proved in both versions, so only the version number differs in these two
  // calls.
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, v2, 1));
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, v1, 2));
  // Unknown versions are refused outright, even with a proof that is valid as version 2.
  for (int version : {0, 3, -1})
    EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, v2, version)) << version;
  // Leaving out B, or adding one that was not signed for, must fail although R, A and D are
  // unchanged.
  EXPECT_FALSE(crypto::check_tx_proof(h, R_B, a.pub, std::nullopt, D, v2_b, 2));
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, b.pub, D, v2, 2));
  EXPECT_FALSE(crypto::check_tx_proof(random_hash(), R_G, a.pub, std::nullopt, D, v2, 2));
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, bad_key, v2, 2));
  crypto::signature wrong = v2;
  wrong.r.data[0] ^= 1;
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, wrong, 2));
  wrong = v2;
  std::memcpy(wrong.c.data, l_plus(0).data(), 32);
  EXPECT_FALSE(crypto::check_tx_proof(h, R_G, a.pub, std::nullopt, D, wrong, 2));
}

TEST(tx_proof, generator_names_the_first_undecodable_key)
{
  const key_pair a;
  const crypto::hash h = random_hash();
  struct throw_case
  {
    crypto::public_key R, A;
    std::optional<crypto::public_key> B;
    crypto::public_key D;
    const char* message;
  };
  // Keys are checked in the order R, A, B, D, and the message names the first bad one. The first
  // row has four bad keys yet reports R. The fourth has no B, so checking goes straight on to D.
  const throw_case cases[] = {
    {bad_key, bad_key, bad_key, bad_key, "tx pubkey is invalid"},
    {a.pub, bad_key, bad_key, bad_key, "recipient view pubkey is invalid"},
    {a.pub, a.pub, bad_key, bad_key, "recipient spend pubkey is invalid"},
    {a.pub, a.pub, std::nullopt, bad_key, "key derivation is invalid"},
    {a.pub, a.pub, a.pub, bad_key, "key derivation is invalid"},
  };
  for (const auto& c : cases)
  {
    crypto::signature sig;
    // A recognisable fill, so that the comparison after the throw shows any byte written to the
    // signature.
    std::memset(&sig, 0x77, sizeof(sig));
    const crypto::signature before = sig;
    // Both proof versions must give the same message for the same keys.
    for (bool v1 : {false, true})
    {
      try
      {
        if (v1)
          crypto::generate_tx_proof_v1(h, c.R, c.A, c.B, c.D, a.sec, sig);
        else
          crypto::generate_tx_proof(h, c.R, c.A, c.B, c.D, a.sec, sig);
        ADD_FAILURE() << "no exception for " << c.message;
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(sig, before);
    }
  }
}

namespace
{
  // pubs holds pointers into members, the form the ring functions take. They stay valid because
  // members gets its full size before the body runs and is not resized later. A copied ring would
  // still point into the ring it was copied from.
  struct ring
  {
    std::vector<key_pair> members;
    std::vector<const crypto::public_key*> pubs;
    explicit ring(std::size_t n) : members(n)
    {
      for (const auto& m : members)
        pubs.push_back(&m.pub);
    }
  };
}

TEST(ring_signature, signs_and_verifies_for_every_ring_size_and_position)
{
  const crypto::hash h = random_hash();
  // A ring of one has no decoys. Trying each position gives 1 + 2 + 5 = 8 signers, including the
  // first and last places.
  for (std::size_t n : {1, 2, 5})
  {
    ring r(n);
    for (std::size_t s = 0; s < n; ++s)
    {
      crypto::key_image image;
      crypto::generate_key_image(r.members[s].pub, r.members[s].sec, image);
      // One signature element per member, with the element at index i belonging to the key at
      // index i.
      std::vector<crypto::signature> sig(n);
      ASSERT_TRUE(crypto::generate_ring_signature(h, image, r.pubs.data(), n, r.members[s].sec, s, sig.data()));
      EXPECT_TRUE(crypto::check_ring_signature(h, image, r.pubs.data(), n, sig.data())) << n << "/" << s;

      // Any other image, message, member or scalar breaks it.
      crypto::key_image other;
      // Made from the signer's public key but a foreign secret key, so the image decodes and only
      // its link to the signer is wrong.
      crypto::generate_key_image(r.members[s].pub, key_pair().sec, other);
      EXPECT_FALSE(crypto::check_ring_signature(h, other, r.pubs.data(), n, sig.data()));
      EXPECT_FALSE(crypto::check_ring_signature(random_hash(), image, r.pubs.data(), n, sig.data()));
      // Changes are tried in every member's element, not just the signer's, as the verifier must
      // depend on the decoys' scalars too.
      for (std::size_t i = 0; i < n; ++i)
      {
        auto tampered = sig;
        tampered[i].r.data[5] ^= 0x10;
        EXPECT_FALSE(crypto::check_ring_signature(h, image, r.pubs.data(), n, tampered.data()));
        tampered = sig;
        tampered[i].c.data[0] ^= 0x01;
        EXPECT_FALSE(crypto::check_ring_signature(h, image, r.pubs.data(), n, tampered.data()));
      }
    }
  }
}

TEST(ring_signature, verifier_rejects_bad_members_unreduced_scalars_and_empty_rings)
{
  const crypto::hash h = random_hash();
  ring r(3);
  crypto::key_image image;
  crypto::generate_key_image(r.members[1].pub, r.members[1].sec, image);
  std::vector<crypto::signature> sig(3);
  ASSERT_TRUE(crypto::generate_ring_signature(h, image, r.pubs.data(), 3, r.members[1].sec, 1, sig.data()));

  // Copies the pointers, not the keys: redirecting one entry leaves r itself intact for the later
  // checks.
  auto pubs = r.pubs;
  pubs[2] = &bad_key;
  EXPECT_FALSE(crypto::check_ring_signature(h, image, pubs.data(), 3, sig.data()));
  EXPECT_FALSE(crypto::check_ring_signature(h, from_b32<crypto::key_image>(b32(bad_key)), r.pubs.data(), 3,
                                            sig.data()));
  auto unreduced = sig;
  std::memcpy(unreduced[0].c.data, l_plus(0).data(), 32);
  EXPECT_FALSE(crypto::check_ring_signature(h, image, r.pubs.data(), 3, unreduced.data()));
  // A count of zero is refused even though the pointers and signatures passed are usable.
  EXPECT_FALSE(crypto::check_ring_signature(h, image, r.pubs.data(), 0, sig.data()));
}

TEST(ring_signature, generator_reports_bad_input_instead_of_ending_the_process)
{
  const crypto::hash h = random_hash();
  ring r(3);
  crypto::key_image image;
  crypto::generate_key_image(r.members[0].pub, r.members[0].sec, image);

  auto pubs = r.pubs;
  pubs[2] = &bad_key;  // a decoy from an untrusted daemon
  std::vector<crypto::signature> sig(3);
  EXPECT_FALSE(crypto::generate_ring_signature(h, image, pubs.data(), 3, r.members[0].sec, 0, sig.data()));
  // After the failure all three elements read as zero: c and r are 32 bytes, or 64 hex digits,
  // each, which makes the 128 zeros.
  for (const auto& s : sig)
    EXPECT_EQ(hex(b32(s.c)) + hex(b32(s.r)), std::string(128, '0'));

  EXPECT_FALSE(crypto::generate_ring_signature(h, from_b32<crypto::key_image>(b32(bad_key)), r.pubs.data(), 3,
                                               r.members[0].sec, 0, sig.data()));
  // Valid signer positions in a ring of 3 are 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(crypto::generate_ring_signature(h, image, r.pubs.data(), 3, r.members[0].sec, 3, sig.data()));
  EXPECT_FALSE(crypto::generate_ring_signature(h, image, r.pubs.data(), 0, r.members[0].sec, 0, sig.data()));

  // The signer's own key is never decoded: only the decoys must be valid.
  pubs = r.pubs;
  // The bad key now sits at position 0, the signer's own, whereas the refused call above had it at
  // position 2.
  pubs[0] = &bad_key;
  crypto::key_image junk_image;
  // The image has to come from the same key bytes that stand in the signer's place, so it is
  // rebuilt from bad_key.
  crypto::generate_key_image(bad_key, r.members[0].sec, junk_image);
  EXPECT_TRUE(crypto::generate_ring_signature(h, junk_image, pubs.data(), 3, r.members[0].sec, 0, sig.data()));
}
