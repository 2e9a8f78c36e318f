#include "crypto/slow_hash_hw.h"

// Everything the core needs is included before the instruction-set region
// below, so that only this file's own functions are compiled for it.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "crypto/slow_hash_program.h"
#include "memwipe.h"

#if defined(__x86_64__)
#define KAVREL_SLOW_HASH_HW_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && (defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO) || \
                               (defined(__clang__) && __clang_major__ >= 16) ||                 \
                               (!defined(__clang__) && defined(__GNUC__) && __GNUC__ >= 10))
#define KAVREL_SLOW_HASH_HW_ARM 1
#include <arm_neon.h>
#include <sys/auxv.h>
#endif

#if defined(KAVREL_SLOW_HASH_HW_X86)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes,sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("aes,sse2")
#endif
#elif defined(KAVREL_SLOW_HASH_HW_ARM) && !defined(__ARM_FEATURE_AES) && !defined(__ARM_FEATURE_CRYPTO)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("+crypto")
#endif
#define KAVREL_SLOW_HASH_HW_ARM_PRAGMA 1
#endif

#if defined(KAVREL_SLOW_HASH_HW_X86) || defined(KAVREL_SLOW_HASH_HW_ARM)

#include "crypto/slow_hash_core.h"

namespace
{
#if defined(KAVREL_SLOW_HASH_HW_X86)
  typedef __m128i block;

  inline block load_block(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  inline void store_block(uint8_t* p, block v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  inline block xor_block(block a, block b) { return _mm_xor_si128(a, b); }
  inline block aes_round(block x, block k) { return _mm_aesenc_si128(x, k); }

  // AES-256 key expansion, two round keys per step: the even ones through
  // RotWord, SubWord and the round constant, the odd ones through SubWord.
  inline block expand_even(block prev, block assist)
  {
    assist = _mm_shuffle_epi32(assist, 0xFF);
    block t = _mm_slli_si128(prev, 4);
    prev = _mm_xor_si128(prev, t);
    t = _mm_slli_si128(t, 4);
    prev = _mm_xor_si128(prev, t);
    t = _mm_slli_si128(t, 4);
    prev = _mm_xor_si128(prev, t);
    return _mm_xor_si128(prev, assist);
  }

  inline block expand_odd(block even, block prev)
  {
    const block assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0x00), 0xAA);
    block t = _mm_slli_si128(prev, 4);
    prev = _mm_xor_si128(prev, t);
    t = _mm_slli_si128(t, 4);
    prev = _mm_xor_si128(prev, t);
    t = _mm_slli_si128(t, 4);
    prev = _mm_xor_si128(prev, t);
    return _mm_xor_si128(prev, assist);
  }

  void expand_key(const uint8_t* key, block* k)
  {
    k[0] = load_block(key);
    k[1] = load_block(key + 16);
    k[2] = expand_even(k[0], _mm_aeskeygenassist_si128(k[1], 0x01));
    k[3] = expand_odd(k[2], k[1]);
    k[4] = expand_even(k[2], _mm_aeskeygenassist_si128(k[3], 0x02));
    k[5] = expand_odd(k[4], k[3]);
    k[6] = expand_even(k[4], _mm_aeskeygenassist_si128(k[5], 0x04));
    k[7] = expand_odd(k[6], k[5]);
    k[8] = expand_even(k[6], _mm_aeskeygenassist_si128(k[7], 0x08));
    k[9] = expand_odd(k[8], k[7]);
  }

  inline block from_words(const uint64_t* w) { return _mm_set_epi64x(int64_t(w[1]), int64_t(w[0])); }
#else
  typedef uint8x16_t block;

  inline block load_block(const uint8_t* p) { return vld1q_u8(p); }
  inline void store_block(uint8_t* p, block v) { vst1q_u8(p, v); }
  inline block xor_block(block a, block b) { return veorq_u8(a, b); }
  // AESE adds the key before SubBytes and ShiftRows; with a zero key it
  // leaves the round key for after MixColumns, as the x86 round does.
  inline block aes_round(block x, block k) { return veorq_u8(vaesmcq_u8(vaeseq_u8(x, vdupq_n_u8(0))), k); }

  // SubWord of a 32-bit word: with the word in all four columns, ShiftRows
  // changes nothing and AESE gives SubBytes alone.
  inline uint32_t sub_word(uint32_t w)
  {
    const uint8x16_t x = vreinterpretq_u8_u32(vdupq_n_u32(w));
    return vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(x, vdupq_n_u8(0))), 0);
  }

  void expand_key(const uint8_t* key, block* k)
  {
    uint32_t w[40];
    memcpy(w, key, 32);
    uint32_t rcon = 1;
    for (int i = 8; i < 40; ++i)
    {
      uint32_t t = w[i - 1];
      if (i % 8 == 0)
      {
        t = sub_word((t >> 8) | (t << 24)) ^ rcon;
        rcon <<= 1;
      }
      else if (i % 8 == 4)
      {
        t = sub_word(t);
      }
      w[i] = w[i - 8] ^ t;
    }
    for (int r = 0; r < 10; ++r)
      k[r] = vld1q_u8(reinterpret_cast<const uint8_t*>(w + 4 * r));
    memwipe(w, sizeof(w));
  }

  inline block from_words(const uint64_t* w) { return vreinterpretq_u8_u64(vld1q_u64(w)); }
#endif

  struct hw_policy
  {
    void fill(const uint8_t* key, const uint8_t* text, uint8_t* hp)
    {
      block k[10];
      expand_key(key, k);
      block x[8];
      for (int i = 0; i < 8; ++i)
        x[i] = load_block(text + 16 * i);
      for (size_t chunk = 0; chunk < core::fill_chunks; ++chunk)
      {
        for (int r = 0; r < 10; ++r)
          for (int i = 0; i < 8; ++i)
            x[i] = aes_round(x[i], k[r]);
        for (int i = 0; i < 8; ++i)
          store_block(hp + 128 * chunk + 16 * i, x[i]);
      }
      memwipe(k, sizeof(k));
      memwipe(x, sizeof(x));
    }

    void fold(const uint8_t* key, uint8_t* text, const uint8_t* hp)
    {
      block k[10];
      expand_key(key, k);
      block x[8];
      for (int i = 0; i < 8; ++i)
        x[i] = load_block(text + 16 * i);
      for (size_t chunk = 0; chunk < core::fill_chunks; ++chunk)
      {
        for (int i = 0; i < 8; ++i)
          x[i] = xor_block(x[i], load_block(hp + 128 * chunk + 16 * i));
        for (int r = 0; r < 10; ++r)
          for (int i = 0; i < 8; ++i)
            x[i] = aes_round(x[i], k[r]);
      }
      for (int i = 0; i < 8; ++i)
        store_block(text + 16 * i, x[i]);
      memwipe(k, sizeof(k));
      memwipe(x, sizeof(x));
    }

    void round(uint64_t* c, const uint64_t* a)
    {
      uint8_t out[16];
      store_block(out, aes_round(from_words(c), from_words(a)));
      memcpy(c, out, 16);
    }
  };
}

void crypto::slow_hash_hw::run(uint8_t* state, uint8_t* scratchpad, slow_hash_variant_state& vs)
{
  hw_policy aes;
  core::run(aes, state, scratchpad, vs);
}

#endif

#if defined(KAVREL_SLOW_HASH_HW_X86) || defined(KAVREL_SLOW_HASH_HW_ARM_PRAGMA)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if defined(KAVREL_SLOW_HASH_HW_X86) || defined(KAVREL_SLOW_HASH_HW_ARM)

bool crypto::slow_hash_hw::available()
{
  static const bool has_aes = [] {
#if defined(KAVREL_SLOW_HASH_HW_X86)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
      return false;
    return (ecx & (1u << 25)) != 0;  // AES-NI
#else
    return (getauxval(AT_HWCAP) & (1ul << 3)) != 0;  // HWCAP_AES
#endif
  }();
  return has_aes;
}

#else  // no hardware path for this processor family

bool crypto::slow_hash_hw::available() { return false; }

void crypto::slow_hash_hw::run(uint8_t*, uint8_t*, slow_hash_variant_state&) {}

#endif
