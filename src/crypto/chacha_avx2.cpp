#include "crypto/chacha_avx2.h"

// Everything the core needs is included before the instruction-set region
// below, so that only this file's own functions are compiled for it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "memwipe.h"

#if defined(__x86_64__) && (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12))
#define KAVREL_CHACHA_AVX2 1
#endif

#if defined(KAVREL_CHACHA_AVX2)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "crypto/chacha_vector_core.h"

namespace
{
namespace chacha_vector
{
  typedef uint32_t u32x8 __attribute__((vector_size(32)));
  typedef uint16_t u16x16 __attribute__((vector_size(32)));
  typedef uint8_t u8x32 __attribute__((vector_size(32)));

  // 256-bit vectors: lanes 0-3 in the low half, 4-7 in the high half, and
  // most shuffles of AVX2 stay within each half.
  struct v256
  {
    typedef u32x8 v;
    static constexpr int lanes = 8;

    static KAVREL_CHACHA_INLINE v lane_index() { return v{0, 1, 2, 3, 4, 5, 6, 7}; }

    static KAVREL_CHACHA_INLINE v rotl16(v x)
    {
      return (v)__builtin_shufflevector((u16x16)x, (u16x16)x, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    }

    static KAVREL_CHACHA_INLINE v rotl8(v x)
    {
      return (v)__builtin_shufflevector((u8x32)x, (u8x32)x, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 19,
                                        16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30);
    }

    template <int N>
    static KAVREL_CHACHA_INLINE v rotl(v x)
    {
      return (x << N) | (x >> (32 - N));
    }

    // Words 4g..4g+3 of the eight blocks regrouped by block within each
    // half: r[k] holds them for block k (low half) and block k + 4 (high).
    static KAVREL_CHACHA_INLINE void transpose_group(v a, v b, v c, v d, v r[4])
    {
      const v t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
      const v t1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
      const v t2 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
      const v t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
      r[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
      r[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
      r[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
      r[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }

    // The sixteen words of the eight blocks XORed into 512 bytes, each
    // block of input read before its output is written.
    static KAVREL_CHACHA_INLINE void xor_blocks(const v x[16], const uint8_t* in, uint8_t* out)
    {
      v r[4][4];  // [group of four words][block k and k + 4]
      transpose_group(x[0], x[1], x[2], x[3], r[0]);
      transpose_group(x[4], x[5], x[6], x[7], r[1]);
      transpose_group(x[8], x[9], x[10], x[11], r[2]);
      transpose_group(x[12], x[13], x[14], x[15], r[3]);
      for (int k = 0; k < 8; ++k)
      {
        // Block k < 4 is in the low halves, block k + 4 in the high ones.
        const int j = k & 3;
        const v first = k < 4 ? __builtin_shufflevector(r[0][j], r[1][j], 0, 1, 2, 3, 8, 9, 10, 11)
                              : __builtin_shufflevector(r[0][j], r[1][j], 4, 5, 6, 7, 12, 13, 14, 15);
        const v second = k < 4 ? __builtin_shufflevector(r[2][j], r[3][j], 0, 1, 2, 3, 8, 9, 10, 11)
                               : __builtin_shufflevector(r[2][j], r[3][j], 4, 5, 6, 7, 12, 13, 14, 15);
        const v i0 = load<v>(in + 64 * k), i1 = load<v>(in + 64 * k + 32);
        store(out + 64 * k, i0 ^ first);
        store(out + 64 * k + 32, i1 ^ second);
      }
    }
  };
}
}

size_t crypto::chacha_avx2::xor_stream(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out,
                                       size_t length)
{
  using namespace chacha_vector;
  return chacha_vector::xor_stream<v256, v128<true>>(rounds, state, in, out, length);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool crypto::chacha_avx2::available()
{
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2;
}

#else  // no AVX2 for this processor family or compiler

bool crypto::chacha_avx2::available() { return false; }

size_t crypto::chacha_avx2::xor_stream(int, uint32_t*, const uint8_t*, uint8_t*, size_t) { return 0; }

#endif
