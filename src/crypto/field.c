// Arithmetic modulo p = 2^255 - 19 on ten signed limbs of alternating 26 and
// 25 bits. Additions and subtractions do not carry: multiplication, squaring
// and encoding accept the sums and differences of a few reduced elements.
// Products run on pairs of limbs with 128-bit integers where the compiler
// has them (field_wide.h), otherwise on the ten limbs in 64 bits; either way
// every limb of a result is back within half its width.
#include <string.h>

#include "crypto/crypto_ops.h"
#include "crypto/field_wide.h"

uint64_t load_3(const unsigned char* in)
{
  return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16);
}

uint64_t load_4(const unsigned char* in)
{
  return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16) | ((uint64_t)in[3] << 24);
}

// Rounding carries: limb i keeps a value within half its width and passes the
// rest upwards. Multiplying instead of shifting keeps negative carries
// well-defined.
#define CARRY26(a, b)                               \
  do                                                \
  {                                                 \
    const int64_t c_ = (a + (1 << 25)) >> 26;       \
    b += c_;                                        \
    a -= c_ * ((int64_t)1 << 26);                   \
  } while (0)
#define CARRY25(a, b)                               \
  do                                                \
  {                                                 \
    const int64_t c_ = (a + (1 << 24)) >> 25;       \
    b += c_;                                        \
    a -= c_ * ((int64_t)1 << 25);                   \
  } while (0)

// The two carry chains run interleaved (0 and 4, then 1 and 5, ...) so that
// their steps do not wait on each other; the carry out of h9 wraps to h0 with
// the factor 19.
static inline void fe_reduce_store(fe h, int64_t h0, int64_t h1, int64_t h2, int64_t h3, int64_t h4,
                                   int64_t h5, int64_t h6, int64_t h7, int64_t h8, int64_t h9)
{
  CARRY26(h0, h1);
  CARRY26(h4, h5);
  CARRY25(h1, h2);
  CARRY25(h5, h6);
  CARRY26(h2, h3);
  CARRY26(h6, h7);
  CARRY25(h3, h4);
  CARRY25(h7, h8);
  CARRY26(h4, h5);
  CARRY26(h8, h9);
  {
    const int64_t c = (h9 + (1 << 24)) >> 25;
    h0 += c * 19;
    h9 -= c * ((int64_t)1 << 25);
  }
  CARRY26(h0, h1);
  h[0] = (int32_t)h0;
  h[1] = (int32_t)h1;
  h[2] = (int32_t)h2;
  h[3] = (int32_t)h3;
  h[4] = (int32_t)h4;
  h[5] = (int32_t)h5;
  h[6] = (int32_t)h6;
  h[7] = (int32_t)h7;
  h[8] = (int32_t)h8;
  h[9] = (int32_t)h9;
}

void fe_mul_ref(fe h, const fe f, const fe g)
{
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  const int64_t g5 = g[5], g6 = g[6], g7 = g[7], g8 = g[8], g9 = g[9];
  // The product of two odd limbs lands one bit above the boundary of its
  // target limb, hence the doubled odd f; terms at or past 2^255 wrap around
  // with the factor 19.
  const int64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4, g5_19 = 19 * g5;
  const int64_t g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8, g9_19 = 19 * g9;
  const int64_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
  int64_t h0 = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 + f6 * g4_19 + f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
  int64_t h1 = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19 + f7 * g4_19 + f8 * g3_19 + f9 * g2_19;
  int64_t h2 = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19 + f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
  int64_t h3 = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19 + f8 * g5_19 + f9 * g4_19;
  int64_t h4 = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 + f7_2 * g7_19 + f8 * g6_19 + f9_2 * g5_19;
  int64_t h5 = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19 + f8 * g7_19 + f9 * g6_19;
  int64_t h6 = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19 + f8 * g8_19 + f9_2 * g7_19;
  int64_t h7 = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 + f8 * g9_19 + f9 * g8_19;
  int64_t h8 = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1 + f8 * g0 + f9_2 * g9_19;
  int64_t h9 = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1 + f9 * g0;
  fe_reduce_store(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

void fe_sq_ref(fe h, const fe f)
{
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4;
  const int64_t f5_2 = 2 * f5, f7_2 = 2 * f7;
  const int64_t f6_19 = 19 * f6, f8_19 = 19 * f8;
  const int64_t f5_38 = 38 * f5, f6_38 = 38 * f6, f7_38 = 38 * f7, f8_38 = 38 * f8, f9_38 = 38 * f9;
  int64_t h0 = f0 * f0 + f1_2 * f9_38 + f2 * f8_38 + f3_2 * f7_38 + f4 * f6_38 + f5 * f5_38;
  int64_t h1 = f0_2 * f1 + f2 * f9_38 + f3 * f8_38 + f4 * f7_38 + f5 * f6_38;
  int64_t h2 = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4 * f8_38 + f5_2 * f7_38 + f6 * f6_19;
  int64_t h3 = f0_2 * f3 + f1_2 * f2 + f4 * f9_38 + f5 * f8_38 + f6 * f7_38;
  int64_t h4 = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6 * f8_38 + f7 * f7_38;
  int64_t h5 = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6 * f9_38 + f7 * f8_38;
  int64_t h6 = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
  int64_t h7 = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8 * f9_38;
  int64_t h8 = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9 * f9_38;
  int64_t h9 = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
  fe_reduce_store(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

void fe_sq2_ref(fe h, const fe f)
{
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4;
  const int64_t f5_2 = 2 * f5, f7_2 = 2 * f7;
  const int64_t f6_19 = 19 * f6, f8_19 = 19 * f8;
  const int64_t f5_38 = 38 * f5, f6_38 = 38 * f6, f7_38 = 38 * f7, f8_38 = 38 * f8, f9_38 = 38 * f9;
  int64_t h0 = f0 * f0 + f1_2 * f9_38 + f2 * f8_38 + f3_2 * f7_38 + f4 * f6_38 + f5 * f5_38;
  int64_t h1 = f0_2 * f1 + f2 * f9_38 + f3 * f8_38 + f4 * f7_38 + f5 * f6_38;
  int64_t h2 = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4 * f8_38 + f5_2 * f7_38 + f6 * f6_19;
  int64_t h3 = f0_2 * f3 + f1_2 * f2 + f4 * f9_38 + f5 * f8_38 + f6 * f7_38;
  int64_t h4 = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6 * f8_38 + f7 * f7_38;
  int64_t h5 = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6 * f9_38 + f7 * f8_38;
  int64_t h6 = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
  int64_t h7 = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8 * f9_38;
  int64_t h8 = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9 * f9_38;
  int64_t h9 = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
  fe_reduce_store(h, 2 * h0, 2 * h1, 2 * h2, 2 * h3, 2 * h4, 2 * h5, 2 * h6, 2 * h7, 2 * h8, 2 * h9);
}

#if FE_WIDE
void fe_mul(fe h, const fe f, const fe g)
{
  fe_digits F, G;
  fe_pairs(F, f);
  fe_pairs(G, g);
  fe_mul_digits(F, F, G);
  fe_unpairs(h, F);
}

void fe_sq(fe h, const fe f)
{
  fe_digits F;
  fe_pairs(F, f);
  fe_sq_digits(F, F, 1);
  fe_unpairs(h, F);
}

void fe_sq2(fe h, const fe f)
{
  fe_digits F;
  fe_pairs(F, f);
  fe_sq_digits(F, F, 2);
  fe_unpairs(h, F);
}
#else
void fe_mul(fe h, const fe f, const fe g)
{
  fe_mul_ref(h, f, g);
}

void fe_sq(fe h, const fe f)
{
  fe_sq_ref(h, f);
}

void fe_sq2(fe h, const fe f)
{
  fe_sq2_ref(h, f);
}
#endif

// f^(2^n). The long runs of squarings in inversion stay in the paired form
// between steps.
static void fe_sq_n(fe h, const fe f, int n)
{
#if FE_WIDE
  fe_digits F;
  fe_pairs(F, f);
  for (int i = 0; i < n; ++i)
    fe_sq_digits(F, F, 1);
  fe_unpairs(h, F);
#else
  fe_sq(h, f);
  for (int i = 1; i < n; ++i)
    fe_sq(h, h);
#endif
}

// z^(2^250 - 1) and z^11, the common start of inversion and square roots.
static void fe_pow_2_250_1(fe out, fe z11, const fe z)
{
  fe t0, t1, t2;
  fe_sq(t0, z);          // 2
  fe_sq_n(t1, t0, 2);    // 8
  fe_mul(t1, z, t1);     // 9
  fe_mul(z11, t0, t1);   // 11
  fe_sq(t0, z11);        // 22
  fe_mul(t0, t1, t0);    // 2^5 - 1
  fe_sq_n(t1, t0, 5);
  fe_mul(t0, t1, t0);    // 2^10 - 1
  fe_sq_n(t1, t0, 10);
  fe_mul(t1, t1, t0);    // 2^20 - 1
  fe_sq_n(t2, t1, 20);
  fe_mul(t1, t2, t1);    // 2^40 - 1
  fe_sq_n(t1, t1, 10);
  fe_mul(t0, t1, t0);    // 2^50 - 1
  fe_sq_n(t1, t0, 50);
  fe_mul(t1, t1, t0);    // 2^100 - 1
  fe_sq_n(t2, t1, 100);
  fe_mul(t1, t2, t1);    // 2^200 - 1
  fe_sq_n(t1, t1, 50);
  fe_mul(out, t1, t0);   // 2^250 - 1
}

void fe_invert(fe out, const fe z)
{
  fe t, z11;
  fe_pow_2_250_1(t, z11, z);
  fe_sq_n(t, t, 5);       // 2^255 - 2^5
  fe_mul(out, t, z11);    // 2^255 - 21 = p - 2
}

// z^((p - 5) / 8) = z^(2^252 - 3)
static void fe_pow22523(fe out, const fe z)
{
  fe t, z11;
  fe_pow_2_250_1(t, z11, z);
  fe_sq_n(t, t, 2);       // 2^252 - 4
  fe_mul(out, t, z);
}

void fe_divpowm1(fe r, const fe u, const fe v)
{
  fe v3, uv7;
  fe_sq(v3, v);
  fe_mul(v3, v3, v);      // v^3
  fe_sq(uv7, v3);
  fe_mul(uv7, uv7, v);
  fe_mul(uv7, uv7, u);    // u v^7
  fe_pow22523(uv7, uv7);
  fe_mul(uv7, uv7, v3);
  fe_mul(r, uv7, u);      // u v^3 (u v^7)^((p - 5) / 8)
}

void fe_frombytes(fe h, const unsigned char* s)
{
  int64_t h0 = load_4(s);
  int64_t h1 = load_3(s + 4) << 6;
  int64_t h2 = load_3(s + 7) << 5;
  int64_t h3 = load_3(s + 10) << 3;
  int64_t h4 = load_3(s + 13) << 2;
  int64_t h5 = load_4(s + 16);
  int64_t h6 = load_3(s + 20) << 7;
  int64_t h7 = load_3(s + 23) << 5;
  int64_t h8 = load_3(s + 26) << 4;
  int64_t h9 = (load_3(s + 29) & 0x7fffff) << 2;
  {
    const int64_t c = (h9 + (1 << 24)) >> 25;
    h0 += c * 19;
    h9 -= c * ((int64_t)1 << 25);
  }
  CARRY25(h1, h2);
  CARRY25(h3, h4);
  CARRY25(h5, h6);
  CARRY25(h7, h8);
  CARRY26(h0, h1);
  CARRY26(h2, h3);
  CARRY26(h4, h5);
  CARRY26(h6, h7);
  CARRY26(h8, h9);
  h[0] = (int32_t)h0;
  h[1] = (int32_t)h1;
  h[2] = (int32_t)h2;
  h[3] = (int32_t)h3;
  h[4] = (int32_t)h4;
  h[5] = (int32_t)h5;
  h[6] = (int32_t)h6;
  h[7] = (int32_t)h7;
  h[8] = (int32_t)h8;
  h[9] = (int32_t)h9;
}

void fe_tobytes(unsigned char* s, const fe f)
{
  // Bring every limb within half its width first, so that any sum or
  // difference of reduced elements can be encoded.
  fe h;
  fe_reduce_store(h, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
  // Now |h| < p, so q = floor(h / p) is -1, 0 or 1; the chain finds it from
  // h + 19 * 2^-25 * h9 without a division.
  int32_t q = (19 * h[9] + (1 << 24)) >> 25;
  for (int i = 0; i < 10; ++i)
    q = (h[i] + q) >> ((i & 1) ? 25 : 26);
  h[0] += 19 * q;
  // Exact carries; the carry out of h9 is the q*2^255 that drops off.
  uint32_t u[10];
  for (int i = 0; i < 9; ++i)
  {
    const int shift = (i & 1) ? 25 : 26;
    const int32_t c = h[i] >> shift;
    h[i + 1] += c;
    u[i] = (uint32_t)h[i] & ((1u << shift) - 1);
  }
  u[9] = (uint32_t)h[9] & ((1u << 25) - 1);

  s[0] = (unsigned char)(u[0] >> 0);
  s[1] = (unsigned char)(u[0] >> 8);
  s[2] = (unsigned char)(u[0] >> 16);
  s[3] = (unsigned char)((u[0] >> 24) | (u[1] << 2));
  s[4] = (unsigned char)(u[1] >> 6);
  s[5] = (unsigned char)(u[1] >> 14);
  s[6] = (unsigned char)((u[1] >> 22) | (u[2] << 3));
  s[7] = (unsigned char)(u[2] >> 5);
  s[8] = (unsigned char)(u[2] >> 13);
  s[9] = (unsigned char)((u[2] >> 21) | (u[3] << 5));
  s[10] = (unsigned char)(u[3] >> 3);
  s[11] = (unsigned char)(u[3] >> 11);
  s[12] = (unsigned char)((u[3] >> 19) | (u[4] << 6));
  s[13] = (unsigned char)(u[4] >> 2);
  s[14] = (unsigned char)(u[4] >> 10);
  s[15] = (unsigned char)(u[4] >> 18);
  s[16] = (unsigned char)(u[5] >> 0);
  s[17] = (unsigned char)(u[5] >> 8);
  s[18] = (unsigned char)(u[5] >> 16);
  s[19] = (unsigned char)((u[5] >> 24) | (u[6] << 1));
  s[20] = (unsigned char)(u[6] >> 7);
  s[21] = (unsigned char)(u[6] >> 15);
  s[22] = (unsigned char)((u[6] >> 23) | (u[7] << 3));
  s[23] = (unsigned char)(u[7] >> 5);
  s[24] = (unsigned char)(u[7] >> 13);
  s[25] = (unsigned char)((u[7] >> 21) | (u[8] << 4));
  s[26] = (unsigned char)(u[8] >> 4);
  s[27] = (unsigned char)(u[8] >> 12);
  s[28] = (unsigned char)((u[8] >> 20) | (u[9] << 6));
  s[29] = (unsigned char)(u[9] >> 2);
  s[30] = (unsigned char)(u[9] >> 10);
  s[31] = (unsigned char)(u[9] >> 18);
}

int fe_isnonzero(const fe f)
{
  unsigned char s[32];
  fe_tobytes(s, f);
  unsigned int acc = 0;
  for (int i = 0; i < 32; ++i)
    acc |= s[i];
  return (int)((acc + 0xff) >> 8);
}

int fe_isnegative(const fe f)
{
  unsigned char s[32];
  fe_tobytes(s, f);
  return s[0] & 1;
}
