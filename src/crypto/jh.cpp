#include "crypto/jh.h"

#include <array>
#include <string.h>

#include "memwipe.h"

// E8 works on 256 four-bit elements. Element 2i takes its four bits from bit
// i of the first half of each 256-bit quarter of the state, element 2i + 1
// from bit i of the second half. So the state's eight 128-bit words, as they
// lie in memory, are the bit planes of the even elements (words 0, 2, 4, 6)
// and of the odd ones (1, 3, 5, 7), and a round runs on whole words: the
// S-boxes and the linear layer bit-sliced, and the element permutation
// replaced by swapping bits of the odd words at a granularity of 1, 2, 4, ...
// 64 bits in rounds 0 to 6 mod 7. That swap keeps each pair the linear layer
// joins at one bit position, though not every element at its own index; the
// round constants below are permuted to match, and after 42 rounds every
// element is back in place.
namespace
{
  // A 128-bit word: bit position q is bit 7 - q % 8 of byte q / 8, bytes 0-7
  // little-endian in lo, bytes 8-15 in hi.
  struct w128
  {
    uint64_t lo, hi;
  };

  typedef std::array<uint8_t, 32> constant;

  // C0: the first 256 fractional bits of the square root of 2.
  constexpr constant c0 = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xb2, 0xfb, 0x13,
                           0x66, 0xea, 0x95, 0x7d, 0x3e, 0x3a, 0xde, 0xc1, 0x75, 0x12, 0x77,
                           0x50, 0x99, 0xda, 0x2f, 0x59, 0x0b, 0x06, 0x67, 0x32, 0x2a};

  constexpr uint8_t S0[16] = {9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14};

  // The element permutation P_d of 2^d elements: where index a goes.
  constexpr int permuted_index(int a, int n)
  {
    if (a % 4 == 2)
      a += 1;
    else if (a % 4 == 3)
      a -= 1;
    a = (a % 2 == 0) ? a / 2 : a / 2 + n / 2;
    if (a >= n / 2)
      a ^= 1;
    return a;
  }

  // The linear layer on elements a (high) and b, bits most significant first.
  constexpr void linear(uint8_t& a, uint8_t& b)
  {
    const int a0 = (a >> 3) & 1, a1 = (a >> 2) & 1, a2 = (a >> 1) & 1, a3 = a & 1;
    const int b0 = (b >> 3) & 1, b1 = (b >> 2) & 1, b2 = (b >> 1) & 1, b3 = b & 1;
    const int d0 = b0 ^ a1, d1 = b1 ^ a2, d2 = b2 ^ a3 ^ a0, d3 = b3 ^ a0;
    const int e0 = a0 ^ d1, e1 = a1 ^ d2, e2 = a2 ^ d3 ^ d0, e3 = a3 ^ d0;
    a = uint8_t((e0 << 3) | (e1 << 2) | (e2 << 1) | e3);
    b = uint8_t((d0 << 3) | (d1 << 2) | (d2 << 1) | d3);
  }

  // C_{r+1} = R6(C_r) with all-zero round constant: 64 nibbles, most
  // significant nibble of byte 0 first.
  constexpr constant next_constant(const constant& c)
  {
    uint8_t e[64] = {};
    for (int i = 0; i < 64; ++i)
      e[i] = S0[(i % 2 == 0) ? (c[i / 2] >> 4) : (c[i / 2] & 15)];
    for (int i = 0; i < 32; ++i)
      linear(e[2 * i], e[2 * i + 1]);
    uint8_t p[64] = {};
    for (int i = 0; i < 64; ++i)
      p[permuted_index(i, 64)] = e[i];
    constant out{};
    for (int i = 0; i < 32; ++i)
      out[i] = uint8_t((p[2 * i] << 4) | p[2 * i + 1]);
    return out;
  }

  constexpr int bit_of(const uint8_t* bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

  // Round r's constant laid out like the state words: bytes 0-15 for the
  // even words, 16-31 for the odd ones.
  constexpr std::array<constant, 42> make_bitslice_constants()
  {
    std::array<constant, 42> out{};
    int even[128] = {}, odd[128] = {};
    for (int q = 0; q < 128; ++q)
    {
      even[q] = 2 * q;
      odd[q] = 2 * q + 1;
    }
    constant c = c0;
    for (int r = 0; r < 42; ++r)
    {
      for (int q = 0; q < 128; ++q)
      {
        out[r][q / 8] |= uint8_t(bit_of(c.data(), even[q]) << (7 - q % 8));
        out[r][16 + q / 8] |= uint8_t(bit_of(c.data(), odd[q]) << (7 - q % 8));
      }
      const int k = 1 << (r % 7);
      int next_even[128] = {}, next_odd[128] = {};
      for (int q = 0; q < 128; ++q)
      {
        next_even[q] = permuted_index(even[q], 256);
        next_odd[q] = permuted_index(odd[q ^ k], 256);
      }
      for (int q = 0; q < 128; ++q)
      {
        even[q] = next_even[q];
        odd[q] = next_odd[q];
      }
      c = next_constant(c);
    }
    return out;
  }

  constexpr std::array<constant, 42> E8_bitslice_roundconstant = make_bitslice_constants();

  constexpr uint64_t load_le64(const uint8_t* p)
  {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
      v = (v << 8) | p[i];
    return v;
  }

  constexpr void store_le64(uint8_t* p, uint64_t v)
  {
    for (int i = 0; i < 8; ++i)
      p[i] = uint8_t(v >> (8 * i));
  }

  // The two S-boxes, bit-sliced: c selects S1 where set and S0 elsewhere.
  constexpr void sbox(uint64_t& m0, uint64_t& m1, uint64_t& m2, uint64_t& m3, uint64_t c)
  {
    m3 = ~m3;
    m0 ^= ~m2 & c;
    const uint64_t t = c ^ (m0 & m1);
    m0 ^= m2 & m3;
    m3 ^= ~m1 & m2;
    m1 ^= m0 & m2;
    m2 ^= m0 & ~m3;
    m0 ^= m1 | m3;
    m3 ^= m1 & m2;
    m1 ^= t & m0;
    m2 ^= t;
  }

  // The linear layer on the even element planes m0-m3 and the odd m4-m7.
  constexpr void linear_planes(uint64_t& m0, uint64_t& m1, uint64_t& m2, uint64_t& m3,
                               uint64_t& m4, uint64_t& m5, uint64_t& m6, uint64_t& m7)
  {
    m4 ^= m1;
    m5 ^= m2;
    m6 ^= m0 ^ m3;
    m7 ^= m0;
    m0 ^= m5;
    m1 ^= m6;
    m2 ^= m4 ^ m7;
    m3 ^= m4;
  }

  constexpr uint64_t swap_bits(uint64_t x, uint64_t mask, int n)
  {
    return ((x & mask) << n) | ((x >> n) & mask);
  }

  constexpr void swap_positions(w128& w, int k)
  {
    switch (k)
    {
    case 0: w.lo = swap_bits(w.lo, 0x5555555555555555ULL, 1); w.hi = swap_bits(w.hi, 0x5555555555555555ULL, 1); break;
    case 1: w.lo = swap_bits(w.lo, 0x3333333333333333ULL, 2); w.hi = swap_bits(w.hi, 0x3333333333333333ULL, 2); break;
    case 2: w.lo = swap_bits(w.lo, 0x0F0F0F0F0F0F0F0FULL, 4); w.hi = swap_bits(w.hi, 0x0F0F0F0F0F0F0F0FULL, 4); break;
    case 3: w.lo = swap_bits(w.lo, 0x00FF00FF00FF00FFULL, 8); w.hi = swap_bits(w.hi, 0x00FF00FF00FF00FFULL, 8); break;
    case 4: w.lo = swap_bits(w.lo, 0x0000FFFF0000FFFFULL, 16); w.hi = swap_bits(w.hi, 0x0000FFFF0000FFFFULL, 16); break;
    case 5: w.lo = swap_bits(w.lo, 0x00000000FFFFFFFFULL, 32); w.hi = swap_bits(w.hi, 0x00000000FFFFFFFFULL, 32); break;
    default: { const uint64_t t = w.lo; w.lo = w.hi; w.hi = t; } break;
    }
  }

  struct jh_state
  {
    w128 x[8];
  };

  constexpr void e8(jh_state& s)
  {
    for (int r = 0; r < 42; ++r)
    {
      const uint8_t* c = E8_bitslice_roundconstant[r].data();
      const uint64_t ce_lo = load_le64(c), ce_hi = load_le64(c + 8);
      const uint64_t co_lo = load_le64(c + 16), co_hi = load_le64(c + 24);
      sbox(s.x[0].lo, s.x[2].lo, s.x[4].lo, s.x[6].lo, ce_lo);
      sbox(s.x[0].hi, s.x[2].hi, s.x[4].hi, s.x[6].hi, ce_hi);
      sbox(s.x[1].lo, s.x[3].lo, s.x[5].lo, s.x[7].lo, co_lo);
      sbox(s.x[1].hi, s.x[3].hi, s.x[5].hi, s.x[7].hi, co_hi);
      linear_planes(s.x[0].lo, s.x[2].lo, s.x[4].lo, s.x[6].lo, s.x[1].lo, s.x[3].lo, s.x[5].lo, s.x[7].lo);
      linear_planes(s.x[0].hi, s.x[2].hi, s.x[4].hi, s.x[6].hi, s.x[1].hi, s.x[3].hi, s.x[5].hi, s.x[7].hi);
      for (int w = 1; w < 8; w += 2)
        swap_positions(s.x[w], r % 7);
    }
  }

  // F8: the block goes into the first half of the state before E8 and into
  // the second half after it.
  constexpr void compress(jh_state& s, const uint8_t* block)
  {
    uint64_t m[8] = {};
    for (int i = 0; i < 8; ++i)
      m[i] = load_le64(block + 8 * i);
    for (int i = 0; i < 4; ++i)
    {
      s.x[i].lo ^= m[2 * i];
      s.x[i].hi ^= m[2 * i + 1];
    }
    e8(s);
    for (int i = 0; i < 4; ++i)
    {
      s.x[4 + i].lo ^= m[2 * i];
      s.x[4 + i].hi ^= m[2 * i + 1];
    }
  }

  // The initial state for a digest size: F8 of the size in the first two
  // bytes of an otherwise zero state, with a zero block.
  constexpr jh_state make_h0(int hashbitlen)
  {
    jh_state s{};
    s.x[0].lo = uint64_t(hashbitlen >> 8) | (uint64_t(hashbitlen & 0xFF) << 8);
    const uint8_t zero[64] = {};
    compress(s, zero);
    return s;
  }

  constexpr jh_state JH224_H0 = make_h0(224);
  constexpr jh_state JH256_H0 = make_h0(256);
  constexpr jh_state JH384_H0 = make_h0(384);
  constexpr jh_state JH512_H0 = make_h0(512);
}

int jh_digest(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval)
{
  jh_state s;
  switch (hashbitlen)
  {
  case 224: s = JH224_H0; break;
  case 256: s = JH256_H0; break;
  case 384: s = JH384_H0; break;
  case 512: s = JH512_H0; break;
  default: return JH_BAD_HASHLEN;
  }

  const uint64_t full = databitlen / 512;
  for (uint64_t i = 0; i < full; ++i)
    compress(s, data + 64 * i);

  // A 1 bit, zeros, and the 128-bit big-endian length at the end of the last
  // block: one block when the length is a multiple of 512, else two.
  uint8_t buf[128] = {0};
  const uint64_t rest_bits = databitlen % 512;
  if (rest_bits)
    memcpy(buf, data + 64 * full, size_t((rest_bits + 7) / 8));
  const size_t pad_byte = size_t(rest_bits / 8);
  const int pad_bit = int(rest_bits % 8);
  buf[pad_byte] = uint8_t((buf[pad_byte] & (0xFF00 >> pad_bit)) | (0x80 >> pad_bit));
  const size_t tail = rest_bits == 0 ? 64 : 128;
  for (int i = 0; i < 8; ++i)
    buf[tail - 1 - i] = uint8_t(databitlen >> (8 * i));
  for (size_t off = 0; off < tail; off += 64)
    compress(s, buf + off);

  uint8_t out[128];
  for (int w = 0; w < 8; ++w)
  {
    store_le64(out + 16 * w, s.x[w].lo);
    store_le64(out + 16 * w + 8, s.x[w].hi);
  }
  memcpy(hashval, out + 128 - hashbitlen / 8, size_t(hashbitlen / 8));
  memwipe(out, sizeof(out));
  memwipe(buf, sizeof(buf));
  memwipe(&s, sizeof(s));
  return JH_SUCCESS;
}
