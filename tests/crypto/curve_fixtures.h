// Shared helpers of the curve tests: byte strings, libsodium as the reference
// for the group operations, and the curve constants for Python checks.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/crypto_ops.h"
#include "test_support.h"

namespace curve_test
{
  using bytes32 = std::array<unsigned char, 32>;

  // Runs libsodium's initialisation while globals are being set up, before main starts the tests;
  // being inline, the variable is shared by the sources that include this header.
  inline const int sodium_ready = sodium_init();

  // The text must decode to at least 32 bytes, that is 64 hex digits, since the copy length is
  // fixed; further bytes are ignored.
  inline bytes32 hex32(const std::string& h)
  {
    const auto v = kavrel_test::from_hex(h);
    bytes32 b{};
    std::memcpy(b.data(), v.data(), 32);
    return b;
  }
  inline std::string hex(const bytes32& b) { return kavrel_test::to_hex(b.data(), b.size()); }

  // l - 1, l, l + 1 and the like, as little-endian bytes.
  inline bytes32 l_plus(int delta)
  {
    // The group order l, lowest byte first. The loop adds delta to the lowest byte and passes the
    // rest on: for delta 19, 0xed + 19 = 256 stores 0 and carries 1, turning the next byte 0xd3
    // into 0xd4.
    bytes32 l = hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    int carry = delta;
    for (auto& byte : l)
    {
      const int v = byte + carry;
      byte = static_cast<unsigned char>(v & 0xff);
      carry = v >> 8;  // arithmetic: -1 borrows
    }
    return l;
  }
  // Keeps the low 16 bits of v only: 300 becomes the bytes 2c 01 followed by zeros.
  inline bytes32 small_scalar(unsigned v)
  {
    bytes32 s{};
    s[0] = static_cast<unsigned char>(v);
    s[1] = static_cast<unsigned char>(v >> 8);
    return s;
  }

  // An encoding is the y coordinate with the sign of x in the top bit, so the neutral element (0,
  // 1) is a plain 1.
  inline const bytes32 identity = hex32("0100000000000000000000000000000000000000000000000000000000000000");
  inline const bytes32 base_point = hex32("5866666666666666666666666666666666666666666666666666666666666666");

  inline bytes32 random_scalar()
  {
    bytes32 s;
    crypto_core_ed25519_scalar_random(s.data());
    return s;
  }
  // A multiple of the base point by a non-zero scalar below l, so it lies in the prime-order
  // subgroup and is never the neutral element, which libsodium would refuse to return.
  inline bytes32 random_point()
  {
    bytes32 p;
    const bytes32 s = random_scalar();
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(p.data(), s.data()), 0);
    return p;
  }

  inline bytes32 encode(const ge_p3& p)
  {
    bytes32 b;
    ge_p3_tobytes(b.data(), &p);
    return b;
  }
  inline bytes32 encode(const ge_p2& p)
  {
    bytes32 b;
    ge_tobytes(b.data(), &p);
    return b;
  }
  // Bytes that are no valid point fail the calling test but do not stop it, as EXPECT is not
  // fatal.
  inline ge_p3 decode(const bytes32& b)
  {
    ge_p3 p;
    EXPECT_EQ(ge_frombytes_vartime(&p, b.data()), 0) << hex(b);
    return p;
  }

  // libsodium refuses to return the neutral element (and a zero scalar);
  // where it refuses, the neutral element is the expected answer.
  inline bytes32 sodium_base(const bytes32& s)
  {
    bytes32 r;
    if (crypto_scalarmult_ed25519_base_noclamp(r.data(), s.data()) != 0)
      return identity;
    return r;
  }
  // P must be in the prime-order subgroup: libsodium also refuses points outside it, and that
  // refusal would be returned as the neutral element too.
  inline bytes32 sodium_mult(const bytes32& s, const bytes32& P)
  {
    bytes32 r;
    if (crypto_scalarmult_ed25519_noclamp(r.data(), s.data(), P.data()) != 0)
      return identity;
    return r;
  }
  inline bytes32 sodium_add(const bytes32& a, const bytes32& b)
  {
    bytes32 r;
    EXPECT_EQ(crypto_core_ed25519_add(r.data(), a.data(), b.data()), 0);
    return r;
  }
  inline bytes32 sodium_reduce32(const bytes32& s)
  {
    // libsodium reduces 64-byte values; zeros in the high half leave the little-endian number
    // unchanged, so l + 1 gives 1.
    unsigned char wide[64] = {};
    std::memcpy(wide, s.data(), 32);
    bytes32 r;
    crypto_core_ed25519_scalar_reduce(r.data(), wide);
    return r;
  }

  // Python definitions of the field and the curve, from RFC 8032.
  inline const char* curve_py = R"PY(
P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P
SQRTM1 = pow(2, (P - 1) // 4, P)
def le(h): return int.from_bytes(bytes.fromhex(h), "little")
def out(v): return (v % P).to_bytes(32, "little").hex()
def decode(h):
    b = bytes.fromhex(h)
    v = int.from_bytes(b, "little")
    y, sign = v & (2**255 - 1), v >> 255
    if y >= P: return None
    u, w = (y * y - 1) % P, (D * y * y + 1) % P
    x2 = u * pow(w, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P: x = x * SQRTM1 % P
    if (x * x - x2) % P: return None
    if x == 0 and sign: return None
    if (x & 1) != sign: x = P - x
    return (x, y)
def on_curve(x, y): return (-x * x + y * y - 1 - D * x * x * y * y) % P == 0
)PY";
}
