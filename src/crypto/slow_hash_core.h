// The scratchpad work of the slow hash (fill, main loop, fold), written once
// over an AES policy so that the software path and each processor's AES path
// run the same code. Included by slow_hash.cpp and slow_hash_hw.cpp only;
// everything is in an unnamed namespace because the hardware unit compiles it
// with extra instruction sets.
//
// A policy provides:
//   fill(key, text, scratchpad)  ten rounds under the key's round keys 0-9 on
//                                each text block, 16,384 times, each result
//                                chunk copied to the next 128 scratchpad bytes
//   fold(key, text, scratchpad)  for each scratchpad chunk in order: text ^=
//                                chunk, then ten rounds on each block
//   round(c, k)                  c = one AES round of c with round key k
// with blocks as two little-endian 64-bit words.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "crypto/slow_hash_program.h"
#include "memwipe.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the slow hash reads its state and scratchpad as little-endian words"
#endif

namespace crypto
{
  // What a variant adds to the base algorithm, set up from the Keccak state.
  struct slow_hash_variant_state
  {
    int variant = 0;  // 0, 1, 2 or 4
    uint64_t tweak = 0;
    uint64_t prev_b[2] = {0, 0};
    uint64_t division_result = 0;
    uint64_t sqrt_result = 0;
    uint32_t r[9] = {};
    const program_instruction* program = nullptr;
  };
}

namespace
{
namespace core
{
  using variant_state = crypto::slow_hash_variant_state;

  constexpr size_t scratchpad_size = size_t(1) << 21;
  constexpr size_t fill_chunks = scratchpad_size / 128;  // 16,384
  constexpr size_t iterations = size_t(1) << 19;          // 524,288
  constexpr uint64_t offset_mask = 0x1FFFF0;

  inline uint64_t load64(const uint8_t* p)
  {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
  }

  inline void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

  // floor(sqrt(2^64 + v) * 2 - 2^33) through double precision, then the
  // integer correction of the rounding error.
  inline uint64_t integer_sqrt_step(uint64_t v)
  {
    const double x = double(v) + 18446744073709551616.0;
    uint64_t r = uint64_t(sqrt(x) * 2.0 - 8589934592.0);
    const uint64_t s = r >> 1;
    const uint64_t e = r & 1;
    const uint64_t r2 = s * (s + e) + (r << 32);
    const bool up = r2 + (uint64_t(1) << 32) < v - s;
    const bool down = r2 + e > v;
    r += uint64_t(up) - uint64_t(down);
    return r;
  }

  // Reads the three neighbours of `offset` in its 64-byte line and writes
  // each back plus one of the running values.
  template <int V>
  inline void shuffle(uint8_t* hp, uint64_t offset, uint64_t* c, const uint64_t* a, const uint64_t* b,
                      const uint64_t* prev_b)
  {
    uint8_t* p1 = hp + (offset ^ 0x10);
    uint8_t* p2 = hp + (offset ^ 0x20);
    uint8_t* p3 = hp + (offset ^ 0x30);
    const uint64_t c1[2] = {load64(p1), load64(p1 + 8)};
    const uint64_t c2[2] = {load64(p2), load64(p2 + 8)};
    const uint64_t c3[2] = {load64(p3), load64(p3 + 8)};
    store64(p1, c3[0] + prev_b[0]);
    store64(p1 + 8, c3[1] + prev_b[1]);
    store64(p2, c1[0] + b[0]);
    store64(p2 + 8, c1[1] + b[1]);
    store64(p3, c2[0] + a[0]);
    store64(p3 + 8, c2[1] + a[1]);
    if (V >= 4)
    {
      c[0] ^= c1[0] ^ c2[0] ^ c3[0];
      c[1] ^= c1[1] ^ c2[1] ^ c3[1];
    }
  }

  template <class Aes, int V>
  void main_loop(Aes& aes, uint8_t* hp, uint64_t* a, uint64_t* b, variant_state& vs)
  {
    uint64_t* prev_b = vs.prev_b;
    for (size_t i = 0; i < iterations; ++i)
    {
      const uint64_t j = a[0] & offset_mask;
      uint8_t* pj = hp + j;
      uint64_t c[2] = {load64(pj), load64(pj + 8)};
      aes.round(c, a);
      const uint64_t a1[2] = {a[0], a[1]};

      if (V >= 2)
        shuffle<V>(hp, j, c, a1, b, prev_b);

      store64(pj, b[0] ^ c[0]);
      store64(pj + 8, b[1] ^ c[1]);
      if (V == 1)
      {
        const uint8_t t = pj[11];
        const int index = ((t >> 3) & 6) | (t & 1);
        pj[11] = uint8_t(t ^ ((0x75310 >> (2 * index)) & 0x30));
      }

      const uint64_t k = c[0] & offset_mask;
      uint8_t* pk = hp + k;
      uint64_t d[2] = {load64(pk), load64(pk + 8)};

      if (V == 2)
      {
        d[0] ^= vs.division_result ^ (vs.sqrt_result << 32);
        const uint32_t divisor = uint32_t(uint32_t(c[0]) + uint32_t(vs.sqrt_result << 1)) | 0x80000001u;
        vs.division_result = (c[1] / divisor) % (uint64_t(1) << 32) + ((c[1] % divisor) << 32);
        vs.sqrt_result = integer_sqrt_step(c[0] + vs.division_result);
      }
      if (V >= 4)
      {
        uint32_t* r = vs.r;
        r[4] = uint32_t(a[0]);
        r[5] = uint32_t(a[1]);
        r[6] = uint32_t(b[0]);
        r[7] = uint32_t(prev_b[0]);
        r[8] = uint32_t(prev_b[1]);
        d[0] ^= uint64_t(uint32_t(r[0] + r[1])) | (uint64_t(uint32_t(r[2] + r[3])) << 32);
        crypto::run_random_program(vs.program, r);
        a[0] ^= uint64_t(r[2]) | (uint64_t(r[3]) << 32);
        a[1] ^= uint64_t(r[0]) | (uint64_t(r[1]) << 32);
      }

      const unsigned __int128 product = (unsigned __int128)c[0] * d[0];
      uint64_t hi = uint64_t(product >> 64);
      uint64_t lo = uint64_t(product);

      if (V == 2)
      {
        uint8_t* q1 = hp + (k ^ 0x10);
        const uint8_t* q2 = hp + (k ^ 0x20);
        store64(q1, load64(q1) ^ hi);
        store64(q1 + 8, load64(q1 + 8) ^ lo);
        hi ^= load64(q2);
        lo ^= load64(q2 + 8);
      }
      if (V >= 2)
        shuffle<V>(hp, k, c, a1, b, prev_b);

      a[0] += hi;
      a[1] += lo;
      store64(pk, a[0]);
      store64(pk + 8, a[1]);
      a[0] ^= d[0];
      a[1] ^= d[1];
      if (V == 1)
        store64(pk + 8, load64(pk + 8) ^ vs.tweak);

      prev_b[0] = b[0];
      prev_b[1] = b[1];
      b[0] = c[0];
      b[1] = c[1];
    }
  }

  // Fill, walk and fold the scratchpad; `state` is the 200-byte Keccak state,
  // whose bytes 64-191 receive the folded text.
  template <class Aes>
  void run(Aes& aes, uint8_t* state, uint8_t* hp, variant_state& vs)
  {
    uint8_t text[128];
    memcpy(text, state + 64, sizeof(text));
    aes.fill(state, text, hp);

    uint64_t a[2] = {load64(state) ^ load64(state + 32), load64(state + 8) ^ load64(state + 40)};
    uint64_t b[2] = {load64(state + 16) ^ load64(state + 48), load64(state + 24) ^ load64(state + 56)};
    switch (vs.variant)
    {
    case 1: main_loop<Aes, 1>(aes, hp, a, b, vs); break;
    case 2: main_loop<Aes, 2>(aes, hp, a, b, vs); break;
    case 4: main_loop<Aes, 4>(aes, hp, a, b, vs); break;
    default: main_loop<Aes, 0>(aes, hp, a, b, vs); break;
    }

    memcpy(text, state + 64, sizeof(text));
    aes.fold(state + 32, text, hp);
    memcpy(state + 64, text, sizeof(text));

    memwipe(text, sizeof(text));
    memwipe(a, sizeof(a));
    memwipe(b, sizeof(b));
  }
}
}
