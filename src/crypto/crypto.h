// Keys, key derivations, subaddress keys, view tags, key images, signatures,
// transaction proofs and the ring signatures of the first transaction
// version.
//
// The boolean operations report an input that does not decode (or, for
// secret_key_to_public_key, a scalar that is not reduced) by returning false
// without writing their output; nothing here throws except the transaction
// proof generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "memwipe.h"
#include "mlocker.h"

namespace crypto
{
  struct ec_point
  {
    char data[32];
  };

  struct ec_scalar
  {
    char data[32];
  };

  struct public_key : ec_point {};
  struct key_derivation : ec_point {};
  struct key_image : ec_point {};

  // Page-locked while it lives and zeroed when it dies.
  using secret_key = quex::mlocked<tools::scrubbed<ec_scalar>>;

  struct signature
  {
    ec_scalar c, r;
  };

  struct view_tag
  {
    std::uint8_t data;
  };

  static_assert(sizeof(ec_point) == 32 && sizeof(ec_scalar) == 32 && sizeof(public_key) == 32 &&
                  sizeof(key_derivation) == 32 && sizeof(key_image) == 32 && sizeof(secret_key) == 32 &&
                  sizeof(signature) == 64 && sizeof(view_tag) == 1,
                "key types must be plain bytes");

  // 32 zero bytes: "no key". Still a decodable point (of order 4).
  extern const public_key null_pkey;
  extern const secret_key null_skey;

  // res = the hash reduced mod l
  void hash_to_scalar(const void* data, std::size_t length, ec_scalar& res);

  // A fresh key pair, or the pair of the recovery key when recover is true.
  // Returns the seed scalar before reduction (the recovery key itself).
  secret_key generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key = secret_key(),
                           bool recover = false);
  bool check_key(const public_key& key);
  bool secret_key_to_public_key(const secret_key& sec, public_key& pub);

  // 8 * key2 * key1: the secret shared by a transaction key and a view key.
  bool generate_key_derivation(const public_key& key1, const secret_key& key2, key_derivation& derivation);
  // Hs(derivation || varint(output_index))
  void derivation_to_scalar(const key_derivation& derivation, std::uint64_t output_index, ec_scalar& res);
  bool derive_public_key(const key_derivation& derivation, std::uint64_t output_index, const public_key& base,
                         public_key& derived_key);
  void derive_secret_key(const key_derivation& derivation, std::uint64_t output_index, const secret_key& base,
                         secret_key& derived_key);
  // The spend key an output was sent to: out_key - Hs * G.
  bool derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                    std::uint64_t output_index, public_key& derived_key);
  void derive_view_tag(const key_derivation& derivation, std::uint64_t output_index, view_tag& tag);

  // 8 * (the map of the key's hash to the curve): always in the prime-order
  // subgroup.
  void hash_to_ec(const public_key& key, ge_p3& res);
  void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image);

  void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec, signature& sig);
  bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig);

  // Proves knowledge of r with R = r*G (or r*B) and D = r*A. Throws
  // std::runtime_error when R, A, B or D does not decode.
  void generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                         const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                         signature& sig);
  void generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                            const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                            signature& sig);
  bool check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                      const std::optional<public_key>& B, const public_key& D, const signature& sig, int version);

  // sig is an array of pubs_count signatures. Returns false, with sig zeroed,
  // when the key image or a ring member does not decode or sec_index is not
  // in the ring.
  bool generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                               std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                               signature* sig);
  bool check_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                            std::size_t pubs_count, const signature* sig);

  // Public values compare byte for byte; secrets in constant time.
  template <class T>
  inline bool bytes_equal(const T& a, const T& b)
  {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
  inline bool operator==(const public_key& a, const public_key& b) { return bytes_equal(a, b); }
  inline bool operator!=(const public_key& a, const public_key& b) { return !(a == b); }
  inline bool operator==(const key_derivation& a, const key_derivation& b) { return bytes_equal(a, b); }
  inline bool operator!=(const key_derivation& a, const key_derivation& b) { return !(a == b); }
  inline bool operator==(const key_image& a, const key_image& b) { return bytes_equal(a, b); }
  inline bool operator!=(const key_image& a, const key_image& b) { return !(a == b); }
  inline bool operator==(const ec_scalar& a, const ec_scalar& b) { return bytes_equal(a, b); }
  inline bool operator!=(const ec_scalar& a, const ec_scalar& b) { return !(a == b); }
  inline bool operator==(const signature& a, const signature& b) { return bytes_equal(a, b); }
  inline bool operator!=(const signature& a, const signature& b) { return !(a == b); }
  inline bool operator==(const view_tag& a, const view_tag& b) { return a.data == b.data; }
  inline bool operator!=(const view_tag& a, const view_tag& b) { return a.data != b.data; }
  bool operator==(const secret_key& a, const secret_key& b);
  inline bool operator!=(const secret_key& a, const secret_key& b) { return !(a == b); }
}

namespace std
{
  // Keys are uniformly distributed: their first eight bytes make the key of
  // an unordered container.
  template <>
  struct hash<crypto::public_key>
  {
    size_t operator()(const crypto::public_key& k) const noexcept
    {
      size_t v;
      std::memcpy(&v, k.data, sizeof(v));
      return v;
    }
  };
  template <>
  struct hash<crypto::key_image>
  {
    size_t operator()(const crypto::key_image& k) const noexcept
    {
      size_t v;
      std::memcpy(&v, k.data, sizeof(v));
      return v;
    }
  };
}
