// Field elements in paired form, for the products of field.c and the
// doubling runs of group.c (not part of the interface).
//
// Where the compiler has 128-bit integers, f[2i] + f[2i+1] * 2^26 is the
// radix-2^51 digit of weight 2^(51i) of the ten-limb element, so a product
// takes 25 multiplications of 64 bits instead of 100 of 32. Results are
// carried back to digits within 2^50, which are themselves valid inputs of
// the next product, and split into the same ten balanced limbs at the end.
#pragma once

#include <stdint.h>

#include "crypto/crypto_ops.h"

#ifdef __cplusplus
extern "C" {
#endif
// The products on ten 32-bit limbs: the only ones where the compiler lacks
// 128-bit integers, and a cross-check of the paired form elsewhere.
void fe_mul_ref(fe h, const fe f, const fe g);
void fe_sq_ref(fe h, const fe f);
void fe_sq2_ref(fe h, const fe f);
#ifdef __cplusplus
}
#endif

#if defined(__SIZEOF_INT128__) && !defined(KAVREL_FE_PORTABLE)
#define FE_WIDE 1

typedef __int128 fe_wide;
typedef int64_t fe_digits[5];

static inline void fe_pairs(fe_digits F, const fe f)
{
  for (int i = 0; i < 5; ++i)
    F[i] = (int64_t)f[2 * i] + (int64_t)f[2 * i + 1] * ((int64_t)1 << 26);
}

static inline void fe_split(int32_t* lo, int32_t* hi, int64_t v)
{
  const int64_t c = (v + (1 << 25)) >> 26;
  *lo = (int32_t)(v - c * ((int64_t)1 << 26));
  *hi = (int32_t)c;
}

// Each digit splits into a 26-bit limb within 2^25 and a 25-bit limb within
// 2^24 (more for the sums of digits the doubling leaves).
static inline void fe_unpairs(fe h, const fe_digits l)
{
  for (int i = 0; i < 5; ++i)
    fe_split(&h[2 * i], &h[2 * i + 1], l[i]);
}

// Low 51 bits of v, rounded to within 2^50, with the rest returned as carry.
// Product digits of inputs whose digits are below 2^53 stay below 2^113, so
// the carries fit 64 bits with room for the factor 19.
static inline int64_t fe_wide_carry(int64_t* low, fe_wide v)
{
  const int64_t c = (int64_t)((v + ((fe_wide)1 << 50)) >> 51);
  *low = (int64_t)((uint64_t)v - ((uint64_t)c << 51));
  return c;
}

static inline void fe_wide_reduce(fe_digits l, fe_wide h0, fe_wide h1, fe_wide h2, fe_wide h3, fe_wide h4)
{
  h1 += fe_wide_carry(&l[0], h0);
  h2 += fe_wide_carry(&l[1], h1);
  h3 += fe_wide_carry(&l[2], h2);
  h4 += fe_wide_carry(&l[3], h3);
  l[0] += 19 * fe_wide_carry(&l[4], h4);
  const int64_t c = (l[0] + ((int64_t)1 << 50)) >> 51;
  l[0] -= c * ((int64_t)1 << 51);
  l[1] += c;
}

// out may be F or G.
static inline void fe_mul_digits(fe_digits out, const fe_digits F, const fe_digits G)
{
  const int64_t G1_19 = 19 * G[1], G2_19 = 19 * G[2], G3_19 = 19 * G[3], G4_19 = 19 * G[4];
  const fe_wide h0 = (fe_wide)F[0] * G[0] + (fe_wide)F[1] * G4_19 + (fe_wide)F[2] * G3_19 +
                     (fe_wide)F[3] * G2_19 + (fe_wide)F[4] * G1_19;
  const fe_wide h1 = (fe_wide)F[0] * G[1] + (fe_wide)F[1] * G[0] + (fe_wide)F[2] * G4_19 +
                     (fe_wide)F[3] * G3_19 + (fe_wide)F[4] * G2_19;
  const fe_wide h2 = (fe_wide)F[0] * G[2] + (fe_wide)F[1] * G[1] + (fe_wide)F[2] * G[0] +
                     (fe_wide)F[3] * G4_19 + (fe_wide)F[4] * G3_19;
  const fe_wide h3 = (fe_wide)F[0] * G[3] + (fe_wide)F[1] * G[2] + (fe_wide)F[2] * G[1] +
                     (fe_wide)F[3] * G[0] + (fe_wide)F[4] * G4_19;
  const fe_wide h4 = (fe_wide)F[0] * G[4] + (fe_wide)F[1] * G[3] + (fe_wide)F[2] * G[2] +
                     (fe_wide)F[3] * G[1] + (fe_wide)F[4] * G[0];
  fe_wide_reduce(out, h0, h1, h2, h3, h4);
}

// out = times * F^2 (times 1 or 2); out may be F.
static inline void fe_sq_digits(fe_digits out, const fe_digits F, int times)
{
  const int64_t F0_2 = 2 * F[0], F1_2 = 2 * F[1];
  const int64_t F3_19 = 19 * F[3], F4_19 = 19 * F[4], F3_38 = 38 * F[3], F4_38 = 38 * F[4];
  fe_wide h0 = (fe_wide)F[0] * F[0] + (fe_wide)F[1] * F4_38 + (fe_wide)F[2] * F3_38;
  fe_wide h1 = (fe_wide)F0_2 * F[1] + (fe_wide)F[2] * F4_38 + (fe_wide)F[3] * F3_19;
  fe_wide h2 = (fe_wide)F0_2 * F[2] + (fe_wide)F[1] * F[1] + (fe_wide)F[3] * F4_38;
  fe_wide h3 = (fe_wide)F0_2 * F[3] + (fe_wide)F1_2 * F[2] + (fe_wide)F[4] * F4_19;
  fe_wide h4 = (fe_wide)F0_2 * F[4] + (fe_wide)F1_2 * F[3] + (fe_wide)F[2] * F[2];
  if (times == 2)
  {
    h0 += h0;
    h1 += h1;
    h2 += h2;
    h3 += h3;
    h4 += h4;
  }
  fe_wide_reduce(out, h0, h1, h2, h3, h4);
}

static inline void fe_digits_add(fe_digits h, const fe_digits f, const fe_digits g)
{
  for (int i = 0; i < 5; ++i)
    h[i] = f[i] + g[i];
}

static inline void fe_digits_sub(fe_digits h, const fe_digits f, const fe_digits g)
{
  for (int i = 0; i < 5; ++i)
    h[i] = f[i] - g[i];
}
#else
#define FE_WIDE 0
#endif
