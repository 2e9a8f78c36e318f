// The AES S-box, its inverse and the GF(2^8) arithmetic they come from,
// computed at compile time so that no hand-copied table can hold a typo.
// Shared by the AES module, the slow hash's round tables and Groestl.
#pragma once

#include <array>
#include <stdint.h>

namespace crypto
{
namespace aes_gf
{
  // Multiplication by x modulo the AES polynomial x^8 + x^4 + x^3 + x + 1.
  constexpr uint8_t xtime(uint8_t a)
  {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
  }

  constexpr uint8_t mul(uint8_t a, uint8_t b)
  {
    uint8_t r = 0;
    while (b)
    {
      if (b & 1)
        r ^= a;
      a = xtime(a);
      b >>= 1;
    }
    return r;
  }

  // a^254, the multiplicative inverse (0 maps to 0).
  constexpr uint8_t inverse(uint8_t a)
  {
    uint8_t r = 1;
    uint8_t p = a;
    for (int e = 254; e; e >>= 1)
    {
      if (e & 1)
        r = mul(r, p);
      p = mul(p, p);
    }
    return a ? r : 0;
  }

  constexpr uint8_t rotl8(uint8_t v, int n)
  {
    return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
  }

  constexpr std::array<uint8_t, 256> make_sbox()
  {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i)
    {
      const uint8_t b = inverse(static_cast<uint8_t>(i));
      s[i] = static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return s;
  }

  constexpr std::array<uint8_t, 256> make_inv_sbox()
  {
    std::array<uint8_t, 256> s = make_sbox();
    std::array<uint8_t, 256> inv{};
    for (int i = 0; i < 256; ++i)
      inv[s[i]] = static_cast<uint8_t>(i);
    return inv;
  }
}

  inline constexpr std::array<uint8_t, 256> aes_sbox = aes_gf::make_sbox();
  inline constexpr std::array<uint8_t, 256> aes_inv_sbox = aes_gf::make_inv_sbox();
}
