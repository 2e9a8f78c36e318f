// Independent arithmetic for the key tests: libsodium's Ed25519 scalar and
// point operations on plain 32-byte values, and conversions to and from the
// key types of the code under test.
#pragma once

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "crypto/crypto.h"
#include "ringct/rct_types.h"
#include "log_capture.h"
#include "test_support.h"

namespace device_test
{
  using kavrel_test::captured_record;
  using kavrel_test::log_capture;

  using bytes32 = std::array<unsigned char, 32>;

  // Copies the object's bytes as they lie in memory, without reducing or checking the value.
  template <class T>
  bytes32 b32(const T& v)
  {
    static_assert(sizeof(T) == 32, "32-byte value");
    bytes32 b;
    std::memcpy(b.data(), &v, 32);
    return b;
  }

  template <class T>
  T from_b32(const bytes32& b)
  {
    // T must be a trivially copyable type of 32 bytes, since the copy overwrites the whole object.
    T v;
    std::memcpy(static_cast<void*>(&v), b.data(), 32);
    return v;
  }

  inline crypto::secret_key secret_of(const bytes32& b)
  {
    crypto::secret_key s;
    std::memcpy(s.data, b.data(), 32);
    return s;
  }

  inline std::string hex(const bytes32& b) { return kavrel_test::to_hex(b.data(), b.size()); }

  inline bytes32 hex32(const std::string& h)
  {
    const std::vector<unsigned char> v = kavrel_test::from_hex(h);
    // Exactly 64 hex digits are needed; a shorter result would make the copy below read past its
    // end.
    if (v.size() != 32)
      throw std::invalid_argument("not 32 bytes of hex: " + h);
    bytes32 b;
    std::memcpy(b.data(), v.data(), 32);
    return b;
  }

  inline void sodium_ready()
  {
    // sodium_init returns 1 when the library is already running, so repeated calls are fine and
    // only a negative result is an error.
    if (sodium_init() < 0)
      throw std::runtime_error("libsodium failed to start");
  }

  // Little-endian, as Ed25519 scalars are: 258 becomes 02 01 followed by 30 zero bytes. Any 64-bit
  // value is below l (about 2^252), so the result is already reduced.
  inline bytes32 small_scalar(uint64_t v)
  {
    bytes32 b{};
    for (int i = 0; i < 8; ++i)
      b[i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
  }

  inline bytes32 random_scalar()
  {
    sodium_ready();
    bytes32 s;
    crypto_core_ed25519_scalar_random(s.data());
    return s;
  }

  // 32 bytes reduced modulo l.
  inline bytes32 reduce(const bytes32& s)
  {
    // libsodium reduces a 64-byte little-endian number. The zero upper half widens the input
    // without changing its value, so l + 5 comes out as 5.
    unsigned char wide[64] = {};
    std::memcpy(wide, s.data(), 32);
    bytes32 r;
    crypto_core_ed25519_scalar_reduce(r.data(), wide);
    return r;
  }

  // The sum is taken modulo l: l - 1 plus 2 gives 1.
  inline bytes32 sc_add_s(const bytes32& a, const bytes32& b)
  {
    bytes32 r;
    crypto_core_ed25519_scalar_add(r.data(), a.data(), b.data());
    return r;
  }

  // A difference below zero wraps around modulo l: 1 minus 2 gives l - 1.
  inline bytes32 sc_sub_s(const bytes32& a, const bytes32& b)
  {
    bytes32 r;
    crypto_core_ed25519_scalar_sub(r.data(), a.data(), b.data());
    return r;
  }

  inline bytes32 sc_mul_s(const bytes32& a, const bytes32& b)
  {
    bytes32 r;
    crypto_core_ed25519_scalar_mul(r.data(), a.data(), b.data());
    return r;
  }

  inline const bytes32& identity_point()
  {
    // A point is encoded as its y coordinate with the sign of x in the top bit. The identity is
    // (0, 1), so its bytes equal those of the scalar 1.
    static const bytes32 id = small_scalar(1);
    return id;
  }

  // s*G; the identity for s = 0 mod l.
  inline bytes32 base_mult(const bytes32& s)
  {
    sodium_ready();
    bytes32 r;
    // libsodium reports a zero scalar as a failure, which is turned into the identity here.
    // Reducing first makes l, 2l and so on count as zero too.
    if (crypto_scalarmult_ed25519_base_noclamp(r.data(), reduce(s).data()) != 0)
      return identity_point();
    return r;
  }

  // s*P for P in the prime-order subgroup; the identity for s = 0 mod l.
  inline bytes32 point_mult(const bytes32& s, const bytes32& P)
  {
    sodium_ready();
    bytes32 r;
    // libsodium also fails for a P that does not decode or lies outside the prime-order subgroup,
    // and that gives the identity as well, so the result means s*P only when P meets the condition
    // above. For P equal to the identity the answer is still right.
    if (crypto_scalarmult_ed25519_noclamp(r.data(), reduce(s).data(), P.data()) != 0)
      return identity_point();
    return r;
  }

  inline bytes32 point_add(const bytes32& P, const bytes32& Q)
  {
    bytes32 r;
    // Unlike the multiplications, addition takes the identity as an operand or a result without
    // failing, so an error here means an operand is not a curve point.
    if (crypto_core_ed25519_add(r.data(), P.data(), Q.data()) != 0)
      throw std::invalid_argument("point does not decode");
    return r;
  }

  inline bytes32 point_sub(const bytes32& P, const bytes32& Q)
  {
    bytes32 r;
    // P minus itself returns the identity's encoding, not an error.
    if (crypto_core_ed25519_sub(r.data(), P.data(), Q.data()) != 0)
      throw std::invalid_argument("point does not decode");
    return r;
  }

  // 32 bytes that decode to no curve point.
  inline bytes32 not_a_point()
  {
    // y = 2 has no x on the curve.
    return small_scalar(2);
  }

  // These only relabel bytes and do not check that they decode, so the result of not_a_point() can
  // be passed on as a key.
  inline crypto::public_key pk_of(const bytes32& b) { return from_b32<crypto::public_key>(b); }
  inline rct::key rk_of(const bytes32& b) { return from_b32<rct::key>(b); }
}
