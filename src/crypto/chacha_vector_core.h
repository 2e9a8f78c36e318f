// ChaCha on several blocks at once, written with the compilers' generic
// vector types so that one source becomes SSE2 or AVX2 on x86-64 and NEON on
// 64-bit ARM. Included by chacha.cpp and chacha_avx2.cpp only; everything is
// in an unnamed namespace because the AVX2 unit compiles it with extra
// instruction sets.
//
// Each vector holds one state word of `lanes` consecutive blocks, so the
// rounds are plain lane-wise arithmetic; the results are transposed back
// into blocks before they meet the data. Vectors of 32-bit words are loaded
// from and stored to memory as bytes, so this needs a little-endian
// processor.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "memwipe.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && (defined(__clang__) || __GNUC__ >= 12)
#define KAVREL_CHACHA_VECTOR 1
#endif

#if defined(KAVREL_CHACHA_VECTOR)

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define KAVREL_CHACHA_NEON 1
#endif

#define KAVREL_CHACHA_INLINE inline __attribute__((always_inline))

namespace
{
namespace chacha_vector
{
  typedef uint32_t u32x4 __attribute__((vector_size(16)));
  typedef uint16_t u16x8 __attribute__((vector_size(16)));
  typedef uint8_t u8x16 __attribute__((vector_size(16)));

  template <typename V>
  KAVREL_CHACHA_INLINE V load(const uint8_t* p)
  {
    V v;
    memcpy(&v, p, sizeof(v));
    return v;
  }

  template <typename V>
  KAVREL_CHACHA_INLINE void store(uint8_t* p, V v)
  {
    memcpy(p, &v, sizeof(v));
  }

  // 128-bit vectors. `ByteShuffles`: rotate by 8 through a byte shuffle
  // (one instruction with SSSE3, AVX or NEON) rather than two shifts and an
  // or (what plain SSE2 has to do).
  template <bool ByteShuffles>
  struct v128
  {
    typedef u32x4 v;
    static constexpr int lanes = 4;

    static KAVREL_CHACHA_INLINE v lane_index() { return v{0, 1, 2, 3}; }

    static KAVREL_CHACHA_INLINE v rotl16(v x)
    {
      return (v)__builtin_shufflevector((u16x8)x, (u16x8)x, 1, 0, 3, 2, 5, 4, 7, 6);
    }

    static KAVREL_CHACHA_INLINE v rotl8(v x)
    {
      if (ByteShuffles)
        return (v)__builtin_shufflevector((u8x16)x, (u8x16)x, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
      return (x << 8) | (x >> 24);
    }

    // NEON shifts and inserts in one instruction where the generic form
    // takes two shifts and an or.
    template <int N>
    static KAVREL_CHACHA_INLINE v rotl(v x)
    {
#if defined(KAVREL_CHACHA_NEON)
      return (v)vsriq_n_u32(vshlq_n_u32((uint32x4_t)x, N), (uint32x4_t)x, 32 - N);
#else
      return (x << N) | (x >> (32 - N));
#endif
    }

    // Words 4g..4g+3 of the four blocks (a, b, c, d hold one word each,
    // lane k for block k) regrouped by block: r[k] for block k.
    static KAVREL_CHACHA_INLINE void transpose_group(v a, v b, v c, v d, v r[4])
    {
      const v t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const v t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      const v t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
      const v t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
      r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }

    // The sixteen words of the four blocks XORed into 256 bytes, each block
    // of input read before its output is written.
    static KAVREL_CHACHA_INLINE void xor_blocks(const v x[16], const uint8_t* in, uint8_t* out)
    {
      v r[4][4];  // [group of four words][block]
      transpose_group(x[0], x[1], x[2], x[3], r[0]);
      transpose_group(x[4], x[5], x[6], x[7], r[1]);
      transpose_group(x[8], x[9], x[10], x[11], r[2]);
      transpose_group(x[12], x[13], x[14], x[15], r[3]);
      for (int k = 0; k < 4; ++k)
      {
        const v i0 = load<v>(in + 64 * k), i1 = load<v>(in + 64 * k + 16);
        const v i2 = load<v>(in + 64 * k + 32), i3 = load<v>(in + 64 * k + 48);
        store(out + 64 * k, i0 ^ r[0][k]);
        store(out + 64 * k + 16, i1 ^ r[1][k]);
        store(out + 64 * k + 32, i2 ^ r[2][k]);
        store(out + 64 * k + 48, i3 ^ r[3][k]);
      }
    }
  };

  template <typename P>
  KAVREL_CHACHA_INLINE void quarter_round(typename P::v& a, typename P::v& b, typename P::v& c, typename P::v& d)
  {
    a += b; d ^= a; d = P::rotl16(d);
    c += d; b ^= c; b = P::template rotl<12>(b);
    a += b; d ^= a; d = P::rotl8(d);
    c += d; b ^= c; b = P::template rotl<7>(b);
  }

  // XORs `batches` * P::lanes full blocks of key stream into `in`, writing to
  // `out`, and advances the 64-bit counter in state[12], state[13]. Blocks go
  // in order, each read completely before its output is written, as in the
  // one-block code: `out` may be `in`, or lie before it.
  template <typename P>
  KAVREL_CHACHA_INLINE void wide_blocks(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out,
                                        size_t batches)
  {
    typedef typename P::v v;
    for (; batches > 0; --batches)
    {
      v s[16], x[16];
      for (int i = 0; i < 16; ++i)
        s[i] = v{} + state[i];
      // Block k of the batch has counter + k, carried into the high word
      // where the low word wraps (a lane comparison is all ones when true).
      s[12] += P::lane_index();
      s[13] -= (v)(s[12] < (v{} + state[12]));
      for (int i = 0; i < 16; ++i)
        x[i] = s[i];
      for (int r = 0; r < rounds; r += 2)
      {
        quarter_round<P>(x[0], x[4], x[8], x[12]);
        quarter_round<P>(x[1], x[5], x[9], x[13]);
        quarter_round<P>(x[2], x[6], x[10], x[14]);
        quarter_round<P>(x[3], x[7], x[11], x[15]);
        quarter_round<P>(x[0], x[5], x[10], x[15]);
        quarter_round<P>(x[1], x[6], x[11], x[12]);
        quarter_round<P>(x[2], x[7], x[8], x[13]);
        quarter_round<P>(x[3], x[4], x[9], x[14]);
      }
      for (int i = 0; i < 16; ++i)
        x[i] += s[i];
      P::xor_blocks(x, in, out);
      in += 64 * P::lanes;
      out += 64 * P::lanes;

      const uint64_t counter = ((uint64_t(state[13]) << 32) | state[12]) + P::lanes;
      state[12] = uint32_t(counter);
      state[13] = uint32_t(counter >> 32);
    }
  }

  // XORs key stream into `in`, writing to `out` (which may be `in`): whole
  // batches of the wide shape `P`, then of the narrower `Q` (or `P` again),
  // then, when more than one block is left, one more batch of `Q` through a
  // scratch buffer, wiped afterwards. Returns the bytes done; the at most 64
  // left are for the caller's one-block code, which is faster there than
  // vectors: one block in vectors is a chain of dependent steps, while the
  // plain code keeps four quarter rounds in flight.
  template <typename P, typename Q>
  KAVREL_CHACHA_INLINE size_t xor_stream(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out,
                                         size_t length)
  {
    static_assert(Q::lanes <= P::lanes, "the second shape is the narrower");
    const size_t wide = length / (64 * P::lanes);
    wide_blocks<P>(rounds, state, in, out, wide);
    size_t done = wide * 64 * P::lanes;
    const size_t narrow = (length - done) / (64 * Q::lanes);
    wide_blocks<Q>(rounds, state, in + done, out + done, narrow);
    done += narrow * 64 * Q::lanes;

    const size_t left = length - done;
    if (left > 64)
    {
      uint8_t buffer[64 * Q::lanes];
      memcpy(buffer, in + done, left);
      memset(buffer + left, 0, sizeof(buffer) - left);
      wide_blocks<Q>(rounds, state, buffer, buffer, 1);
      memcpy(out + done, buffer, left);
      memwipe(buffer, sizeof(buffer));
      done = length;
    }
    return done;
  }
}
}

#endif
