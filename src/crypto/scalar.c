// Arithmetic modulo the group order l = 2^252 + 27742317777372353535851937790883648493.
//
// Values are handled as signed 21-bit limbs in 64-bit integers. Limbs at or
// above 2^252 are folded down with 2^252 = -(l - 2^252) (mod l), whose six
// signed 21-bit coefficients are below; rounding carries keep every limb
// small enough that the folds never overflow. Nothing branches on a value.
#include <string.h>

#include "memwipe.h"
#include "crypto/crypto_ops.h"

// -(l - 2^252) = sum of FOLD[k] * 2^(21k), k = 0 .. 5
static const int64_t FOLD[6] = {666643, 470296, 654183, -997805, 136657, -683901};
// l in 21-bit limbs
static const int64_t L_LIMBS[12] = {
  0x15d3ed, 0x18d2e7, 0x160498, 0x0f39ac, 0x1dea2f, 0x0a6f7c,
  0, 0, 0, 0, 0, 0x200000};

#define MASK21 (((int64_t)1 << 21) - 1)

// Rounding carry: s[i] ends within -2^20 .. 2^20.
static inline void carry_round(int64_t* s, int i)
{
  const int64_t c = (s[i] + ((int64_t)1 << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * ((int64_t)1 << 21);
}

// Exact carry: s[i] ends within 0 .. 2^21 - 1.
static inline void carry_floor(int64_t* s, int i)
{
  const int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * ((int64_t)1 << 21);
}

static inline void fold(int64_t* s, int i)
{
  for (int k = 0; k < 6; ++k)
    s[i - 12 + k] += s[i] * FOLD[k];
  s[i] = 0;
}

static void load_limbs(int64_t* s, const unsigned char* b, int bytes)
{
  // Limb i starts at bit 21i; 24 limbs cover 504 bits, the last takes the rest.
  const int n = bytes == 64 ? 24 : 12;
  for (int i = 0; i < n; ++i)
  {
    const int bit = 21 * i;
    const int byte = bit >> 3;
    uint64_t v = 0;
    for (int k = 0; k < 4 && byte + k < bytes; ++k)
      v |= (uint64_t)b[byte + k] << (8 * k);
    v >>= bit & 7;
    s[i] = (int64_t)(i == n - 1 ? v : (v & MASK21));
  }
}

// Reduces 24 limbs of magnitude below 2^54 to the canonical 32 bytes of
// their value mod l, and wipes the limbs.
static void reduce_limbs(unsigned char* out, int64_t* s)
{
  for (int i = 0; i < 23; ++i)
    carry_round(s, i);
  // Only s[23] may still be large (below 2^30 for a 64-byte input).

  for (int i = 23; i >= 18; --i)
    fold(s, i);
  for (int i = 6; i <= 16; ++i)
    carry_round(s, i);

  for (int i = 17; i >= 12; --i)
    fold(s, i);
  for (int i = 0; i <= 11; ++i)
    carry_round(s, i);

  // s[12] is now a small carry; fold it and carry twice more to settle.
  fold(s, 12);
  for (int i = 0; i <= 11; ++i)
    carry_round(s, i);
  fold(s, 12);
  for (int i = 0; i < 11; ++i)
    carry_floor(s, i);

  // The value is now within (-l, l) and its sign is that of s[11]; add l
  // when it is negative.
  const int64_t neg = s[11] >> 63;  // 0 or -1
  for (int i = 0; i < 12; ++i)
    s[i] += L_LIMBS[i] & neg;
  for (int i = 0; i < 11; ++i)
    carry_floor(s, i);

  uint64_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
  {
    const int bit = 21 * i;
    const uint64_t v = (uint64_t)s[i];
    w[bit >> 6] |= v << (bit & 63);
    if ((bit & 63) > 64 - 21 && (bit >> 6) < 3)
      w[(bit >> 6) + 1] |= v >> (64 - (bit & 63));
  }
  for (int i = 0; i < 32; ++i)
    out[i] = (unsigned char)(w[i >> 3] >> (8 * (i & 7)));
  memwipe(w, sizeof(w));
  memwipe(s, 24 * sizeof(int64_t));
}

void sc_0(unsigned char* s)
{
  memset(s, 0, 32);
}

void sc_reduce32(unsigned char* s)
{
  int64_t t[24] = {0};
  load_limbs(t, s, 32);
  reduce_limbs(s, t);
}

void sc_reduce(unsigned char* s)
{
  int64_t t[24];
  load_limbs(t, s, 64);
  reduce_limbs(s, t);
}

void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b)
{
  int64_t x[24] = {0}, y[12];
  load_limbs(x, a, 32);
  load_limbs(y, b, 32);
  for (int i = 0; i < 12; ++i)
    x[i] += y[i];
  memwipe(y, sizeof(y));
  reduce_limbs(s, x);
}

void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b)
{
  int64_t x[24] = {0}, y[12];
  load_limbs(x, a, 32);
  load_limbs(y, b, 32);
  for (int i = 0; i < 12; ++i)
    x[i] -= y[i];
  memwipe(y, sizeof(y));
  reduce_limbs(s, x);
}

// s = sign * a*b + c
static void mul_add(unsigned char* s, const unsigned char* a, const unsigned char* b,
                    const unsigned char* c, int64_t sign)
{
  int64_t x[12], y[12], r[24] = {0};
  load_limbs(x, a, 32);
  load_limbs(y, b, 32);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      r[i + j] += x[i] * y[j];
  if (sign < 0)
    for (int i = 0; i < 23; ++i)
      r[i] = -r[i];
  if (c)
  {
    load_limbs(x, c, 32);
    for (int i = 0; i < 12; ++i)
      r[i] += x[i];
  }
  memwipe(x, sizeof(x));
  memwipe(y, sizeof(y));
  reduce_limbs(s, r);
}

void sc_mul(unsigned char* s, const unsigned char* a, const unsigned char* b)
{
  mul_add(s, a, b, NULL, 1);
}

void sc_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c)
{
  mul_add(s, a, b, c, 1);
}

void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c)
{
  mul_add(s, a, b, c, -1);
}

int sc_check(const unsigned char* s)
{
  // The words of l - 1, compared from the least significant: word i weighs
  // 2^i, so the highest differing word decides the sign of the sum.
  static const int64_t lm1[8] = {1559614444, 1477600026, 2734136534, 350157278, 0, 0, 0, 268435456};
  int64_t sum = 0;
  for (int i = 0; i < 8; ++i)
  {
    const int64_t w = (int64_t)load_4(s + 4 * i);
    const int64_t diff = lm1[i] - w;
    // sign(diff) without a branch: -1, 0 or 1
    const int64_t sign = (diff >> 63) | (int64_t)((uint64_t)(-diff) >> 63);
    sum += sign * ((int64_t)1 << i);
  }
  return (int)(sum >> 8);
}

int sc_isnonzero(const unsigned char* s)
{
  unsigned int acc = 0;
  for (int i = 0; i < 32; ++i)
    acc |= s[i];
  return (int)((acc + 0xff) >> 8);
}
