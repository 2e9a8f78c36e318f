// Key pairs, key derivations, per-output keys, view tags and key images.
#include <array>

#include <sodium/crypto_verify_32.h>

#include "crypto/crypto.h"
#include "crypto/varint.h"

namespace crypto
{
  namespace
  {
    const unsigned char* bytes(const ec_point& p) { return reinterpret_cast<const unsigned char*>(p.data); }
    const unsigned char* bytes(const ec_scalar& s) { return reinterpret_cast<const unsigned char*>(s.data); }
    unsigned char* bytes(ec_point& p) { return reinterpret_cast<unsigned char*>(p.data); }
    unsigned char* bytes(ec_scalar& s) { return reinterpret_cast<unsigned char*>(s.data); }
  }

  const public_key null_pkey{};
  const secret_key null_skey;

  // libsodium's crypto_verify_32 takes the same time wherever the keys differ, and returns 0 only
  // when they are equal.
  bool operator==(const secret_key& a, const secret_key& b)
  {
    return crypto_verify_32(bytes(a), bytes(b)) == 0;
  }

  void hash_to_scalar(const void* data, std::size_t length, ec_scalar& res)
  {
    ::qs_fast_hash(data, length, res.data);
    // The digest is written straight into res and reduced in place modulo the group order l.
    sc_reduce32(bytes(res));
  }

  // Returns the seed as it was before reduction. When recovering, that is recovery_key unchanged,
  // while sec holds its reduced form; for a fresh key the two are equal, as random32_unbiased
  // already returns a reduced value.
  secret_key generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key, bool recover)
  {
    secret_key seed;
    if (recover)
      seed = recovery_key;
    else
      random32_unbiased(bytes(seed));

    sec = seed;
    sc_reduce32(bytes(sec));

    ge_p3 point;
    ge_scalarmult_base(&point, bytes(sec));
    ge_p3_tobytes(bytes(pub), &point);
    return seed;
  }

  // Tests only that the bytes decode to a curve point, not which subgroup the point is in.
  bool check_key(const public_key& key)
  {
    ge_p3 point;
    return ge_frombytes_vartime(&point, bytes(key)) == 0;
  }

  bool secret_key_to_public_key(const secret_key& sec, public_key& pub)
  {
    // A scalar that is not fully reduced is refused rather than reduced, and pub is left
    // untouched.
    if (sc_check(bytes(sec)) != 0)
      return false;
    ge_p3 point;
    ge_scalarmult_base(&point, bytes(sec));
    ge_p3_tobytes(bytes(pub), &point);
    return true;
  }

  // Computes 8 * key2 * key1. Two parties who each combine their own secret with the other's
  // public key get the same value, since 8 * a * (b * G) = 8 * b * (a * G).
  bool generate_key_derivation(const public_key& key1, const secret_key& key2, key_derivation& derivation)
  {
    ge_p3 point;
    if (ge_frombytes_vartime(&point, bytes(key1)) != 0)
      return false;
    // The shared secret in every intermediate form is wiped on the way out.
    tools::scrubbed<ge_p2> product;
    tools::scrubbed<ge_p1p1> times8;
    ge_scalarmult(&product, bytes(key2), &point);
    // Multiplying by the cofactor 8 removes any small-order component that key1 carried.
    ge_mul8(&times8, &product);
    ge_p1p1_to_p2(&product, &times8);
    ge_tobytes(bytes(derivation), &product);
    return true;
  }

  void derivation_to_scalar(const key_derivation& derivation, std::uint64_t output_index, ec_scalar& res)
  {
    tools::scrubbed<std::array<char, sizeof(key_derivation) + tools::max_varint_size>> buf;
    std::memcpy(buf.data(), derivation.data, sizeof(derivation));
    char* end = tools::write_varint(buf.data() + sizeof(derivation), output_index);
    // Only the bytes up to end are hashed, so the unused tail of the buffer never affects the
    // scalar.
    hash_to_scalar(buf.data(), static_cast<std::size_t>(end - buf.data()), res);
  }

  // Computes base + s * G, with s from derivation_to_scalar. If base is b * G, the secret key of
  // the result is b + s, which is what derive_secret_key returns for the same derivation and
  // index. A base that does not decode fails before derived_key is written.
  bool derive_public_key(const key_derivation& derivation, std::uint64_t output_index, const public_key& base,
                         public_key& derived_key)
  {
    ge_p3 point1, point2;
    if (ge_frombytes_vartime(&point1, bytes(base)) != 0)
      return false;
    tools::scrubbed<ec_scalar> scalar;
    derivation_to_scalar(derivation, output_index, scalar);
    ge_scalarmult_base(&point2, bytes(scalar));
    ge_cached cached;
    ge_p3_to_cached(&cached, &point2);
    ge_p1p1 sum;
    ge_add(&sum, &point1, &cached);
    ge_p2 result;
    ge_p1p1_to_p2(&result, &sum);
    ge_tobytes(bytes(derived_key), &result);
    return true;
  }

  void derive_secret_key(const key_derivation& derivation, std::uint64_t output_index, const secret_key& base,
                         secret_key& derived_key)
  {
    tools::scrubbed<ec_scalar> scalar;
    derivation_to_scalar(derivation, output_index, scalar);
    sc_add(bytes(derived_key), bytes(base), bytes(scalar));
  }

  // Undoes derive_public_key: it computes out_key - s * G, so a key made from base B with the same
  // derivation and index gives back B.
  bool derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                    std::uint64_t output_index, public_key& derived_key)
  {
    ge_p3 point1, point2;
    if (ge_frombytes_vartime(&point1, bytes(out_key)) != 0)
      return false;
    tools::scrubbed<ec_scalar> scalar;
    derivation_to_scalar(derivation, output_index, scalar);
    ge_scalarmult_base(&point2, bytes(scalar));
    ge_cached cached;
    ge_p3_to_cached(&cached, &point2);
    ge_p1p1 difference;
    ge_sub(&difference, &point1, &cached);
    ge_p2 result;
    ge_p1p1_to_p2(&result, &difference);
    ge_tobytes(bytes(derived_key), &result);
    return true;
  }

  // The prefix keeps this hash input distinct from the one derivation_to_scalar uses for the same
  // derivation and index, so the published byte is not a byte of that scalar's hash.
  void derive_view_tag(const key_derivation& derivation, std::uint64_t output_index, view_tag& tag)
  {
    // "view_tag" (no terminator) || derivation || varint(output_index)
    static const char salt[8] = {'v', 'i', 'e', 'w', '_', 't', 'a', 'g'};
    tools::scrubbed<std::array<char, sizeof(salt) + sizeof(key_derivation) + tools::max_varint_size>> buf;
    std::memcpy(buf.data(), salt, sizeof(salt));
    std::memcpy(buf.data() + sizeof(salt), derivation.data, sizeof(derivation));
    char* end = tools::write_varint(buf.data() + sizeof(salt) + sizeof(derivation), output_index);
    hash h;
    ::qs_fast_hash(buf.data(), static_cast<std::size_t>(end - buf.data()), h.data);
    // One byte lets about 1 in 256 unrelated outputs match by chance, so a match still needs the
    // full key check, while a mismatch rules the output out.
    tag.data = static_cast<std::uint8_t>(h.data[0]);
  }

  void hash_to_ec(const public_key& key, ge_p3& res)
  {
    hash h;
    ::qs_fast_hash(key.data, sizeof(key), h.data);
    ge_p2 point;
    ge_p1p1 point2;
    ge_fromfe_frombytes_vartime(&point, reinterpret_cast<const unsigned char*>(h.data));
    // The map can land anywhere on the curve; multiplying by 8 brings the point into the
    // prime-order subgroup.
    ge_mul8(&point2, &point);
    ge_p1p1_to_p3(&res, &point2);
  }

  // Computes sec * hash_to_ec(pub). Nothing random enters, so a key pair has exactly one image.
  // That pub belongs to sec is the caller's duty.
  void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image)
  {
    ge_p3 point;
    tools::scrubbed<ge_p2> point2;
    hash_to_ec(pub, point);
    ge_scalarmult(&point2, bytes(sec), &point);
    ge_tobytes(bytes(image), &point2);
  }
}
