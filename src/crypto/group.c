// Point arithmetic on edwards25519 (-x^2 + y^2 = 1 + d x^2 y^2): encoding,
// decoding, the addition and doubling formulas in extended coordinates, and
// the scalar multiplications.
#include <string.h>

#include "crypto/crypto_ops.h"
#include "crypto/field_wide.h"
#include "memwipe.h"

// ---- conversions and the basic formulas ------------------------------------

void ge_p3_0(ge_p3* h)
{
  fe_0(h->X);
  fe_1(h->Y);
  fe_1(h->Z);
  fe_0(h->T);
}

void ge_p3_to_p2(ge_p2* r, const ge_p3* p)
{
  fe_copy(r->X, p->X);
  fe_copy(r->Y, p->Y);
  fe_copy(r->Z, p->Z);
}

void ge_p3_to_cached(ge_cached* r, const ge_p3* p)
{
  fe_add(r->YplusX, p->Y, p->X);
  fe_sub(r->YminusX, p->Y, p->X);
  fe_copy(r->Z, p->Z);
  fe_mul(r->T2d, p->T, fe_d2);
}

void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p)
{
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
}

void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p)
{
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
  fe_mul(r->T, p->X, p->Y);
}

// Doubling for a = -1: with A = X^2, B = Y^2, C = 2Z^2 the result is
// x = ((X + Y)^2 - A - B) / (B - A), y = (B + A) / (C - B + A).
void ge_p2_dbl(ge_p1p1* r, const ge_p2* p)
{
  fe t0;
  fe_sq(r->X, p->X);
  fe_sq(r->Z, p->Y);
  fe_sq2(r->T, p->Z);
  fe_add(r->Y, p->X, p->Y);
  fe_sq(t0, r->Y);
  fe_add(r->Y, r->Z, r->X);
  fe_sub(r->Z, r->Z, r->X);
  fe_sub(r->X, t0, r->Y);
  fe_sub(r->T, r->T, r->Z);
}

void ge_p3_dbl(ge_p1p1* r, const ge_p3* p)
{
  ge_p2 q;
  ge_p3_to_p2(&q, p);
  ge_p2_dbl(r, &q);
}

// Unified addition with k = 2d: A = (Y1 - X1)(Y2 - X2), B = (Y1 + X1)(Y2 + X2),
// C = k T1 T2, D = 2 Z1 Z2; x = (B - A) / (D + C), y = (B + A) / (D - C).
void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->YplusX);
  fe_mul(r->Y, r->Y, q->YminusX);
  fe_mul(r->T, q->T2d, p->T);
  fe_mul(r->X, p->Z, q->Z);
  fe_add(t0, r->X, r->X);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_add(r->Z, t0, r->T);
  fe_sub(r->T, t0, r->T);
}

// The same with -q: y + x and y - x trade places and T changes sign.
void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->YminusX);
  fe_mul(r->Y, r->Y, q->YplusX);
  fe_mul(r->T, q->T2d, p->T);
  fe_mul(r->X, p->Z, q->Z);
  fe_add(t0, r->X, r->X);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_sub(r->Z, t0, r->T);
  fe_add(r->T, t0, r->T);
}

// Mixed addition with an affine point (Z2 = 1), one multiplication fewer.
void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->yplusx);
  fe_mul(r->Y, r->Y, q->yminusx);
  fe_mul(r->T, q->xy2d, p->T);
  fe_add(t0, p->Z, p->Z);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_add(r->Z, t0, r->T);
  fe_sub(r->T, t0, r->T);
}

void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->yminusx);
  fe_mul(r->Y, r->Y, q->yplusx);
  fe_mul(r->T, q->xy2d, p->T);
  fe_add(t0, p->Z, p->Z);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_sub(r->Z, t0, r->T);
  fe_add(r->T, t0, r->T);
}

// 2^n * p (n >= 1) in completed form: n doublings with the conversion to
// projective form between them. Runs of doublings are most of the work of
// every multiplication; in the paired field form they skip the conversion of
// the coordinates to and from limbs at every step. Constant time in p.
static void ge_p2_dbl_n(ge_p1p1* r, const ge_p2* p, int n)
{
#if FE_WIDE
  fe_digits X, Y, Z, XX, YY, T, S;
  fe_pairs(X, p->X);
  fe_pairs(Y, p->Y);
  fe_pairs(Z, p->Z);
  for (int i = 0;; ++i)
  {
    fe_sq_digits(XX, X, 1);
    fe_sq_digits(YY, Y, 1);
    fe_sq_digits(T, Z, 2);
    fe_digits_add(S, X, Y);
    fe_sq_digits(S, S, 1);
    // completed point (S - YY - XX, YY + XX, YY - XX, 2Z^2 - YY + XX)
    fe_digits_add(Y, YY, XX);
    fe_digits_sub(Z, YY, XX);
    fe_digits_sub(X, S, Y);
    fe_digits_sub(T, T, Z);
    if (i == n - 1)
      break;
    fe_digits Xn;
    fe_mul_digits(Xn, X, T);
    fe_mul_digits(Y, Y, Z);
    fe_mul_digits(Z, Z, T);
    X[0] = Xn[0], X[1] = Xn[1], X[2] = Xn[2], X[3] = Xn[3], X[4] = Xn[4];
  }
  fe_unpairs(r->X, X);
  fe_unpairs(r->Y, Y);
  fe_unpairs(r->Z, Z);
  fe_unpairs(r->T, T);
#else
  ge_p2 u;
  ge_p2_dbl(r, p);
  for (int i = 1; i < n; ++i)
  {
    ge_p1p1_to_p2(&u, r);
    ge_p2_dbl(r, &u);
  }
#endif
}

void ge_mul8(ge_p1p1* r, const ge_p2* t)
{
  ge_p2_dbl_n(r, t, 3);
}

// ---- encoding ---------------------------------------------------------------

static void encode_xyz(unsigned char* s, const fe X, const fe Y, const fe Z)
{
  fe recip, x, y;
  fe_invert(recip, Z);
  fe_mul(x, X, recip);
  fe_mul(y, Y, recip);
  fe_tobytes(s, y);
  s[31] ^= (unsigned char)(fe_isnegative(x) << 7);
}

void ge_tobytes(unsigned char* s, const ge_p2* h)
{
  encode_xyz(s, h->X, h->Y, h->Z);
}

void ge_p3_tobytes(unsigned char* s, const ge_p3* h)
{
  encode_xyz(s, h->X, h->Y, h->Z);
}

// y = p - 1 is the largest valid value: 0xec, thirty 0xff, then 0x7f.
static int y_is_canonical(const unsigned char* s)
{
  if ((s[31] & 0x7f) != 0x7f)
    return 1;
  for (int i = 30; i > 0; --i)
    if (s[i] != 0xff)
      return 1;
  return s[0] < 0xed;
}

int ge_frombytes_vartime(ge_p3* h, const unsigned char* s)
{
  fe u, v, vxx, check;
  if (!y_is_canonical(s))
    return -1;

  fe_frombytes(h->Y, s);
  fe_1(h->Z);
  fe_sq(u, h->Y);
  fe_mul(v, u, fe_d);
  fe_sub(u, u, h->Z);  // y^2 - 1
  fe_add(v, v, h->Z);  // d y^2 + 1

  fe_divpowm1(h->X, u, v);

  fe_sq(vxx, h->X);
  fe_mul(vxx, vxx, v);
  fe_sub(check, vxx, u);
  if (fe_isnonzero(check))
  {
    fe_add(check, vxx, u);
    if (fe_isnonzero(check))
      return -1;
    fe_mul(h->X, h->X, fe_sqrtm1);
  }

  if (fe_isnegative(h->X) != (s[31] >> 7))
  {
    // x = 0 has no negative form.
    if (!fe_isnonzero(h->X))
      return -1;
    fe_neg(h->X, h->X);
  }

  fe_mul(h->T, h->X, h->Y);
  return 0;
}

int ge_p3_is_point_at_infinity_vartime(const ge_p3* p)
{
  // T is tested too: the caller's point need not satisfy X*Y = Z*T.
  unsigned char x[32], y[32], z[32], t[32];
  fe_tobytes(x, p->X);
  fe_tobytes(t, p->T);
  for (int i = 0; i < 32; ++i)
    if (x[i] | t[i])
      return 0;
  fe_tobytes(y, p->Y);
  fe_tobytes(z, p->Z);
  if (memcmp(y, z, 32) != 0)
    return 0;
  for (int i = 0; i < 32; ++i)
    if (y[i])
      return 1;
  return 0;
}

// ---- the accumulator of the multiplication loops -----------------------------

// The loops below keep their running sum in completed form. Where the field
// has its paired form, the sum stays in it from the first addition to the
// last, and table entries are converted once when they are loaded; otherwise
// it is an ordinary ge_p1p1.
#if FE_WIDE
typedef struct { fe_digits X, Y, Z, T; } acc_point;
typedef struct { fe_digits YplusX, YminusX, Z, T2d; } acc_cached;
typedef struct { fe_digits yplusx, yminusx, xy2d; } acc_precomp;

static void acc_identity(acc_point* r)
{
  memset(r, 0, sizeof(*r));
  r->Y[0] = r->Z[0] = r->T[0] = 1;
}

static void acc_to_p1p1(ge_p1p1* r, const acc_point* p)
{
  fe_unpairs(r->X, p->X);
  fe_unpairs(r->Y, p->Y);
  fe_unpairs(r->Z, p->Z);
  fe_unpairs(r->T, p->T);
}

static void acc_load_cached(acc_cached* r, const ge_cached* q)
{
  fe_pairs(r->YplusX, q->YplusX);
  fe_pairs(r->YminusX, q->YminusX);
  fe_pairs(r->Z, q->Z);
  fe_pairs(r->T2d, q->T2d);
}

static void acc_load_precomp(acc_precomp* r, const ge_precomp* q)
{
  fe_pairs(r->yplusx, q->yplusx);
  fe_pairs(r->yminusx, q->yminusx);
  fe_pairs(r->xy2d, q->xy2d);
}

// r = 2^n * r
static void acc_dbl(acc_point* r, int n)
{
  for (int i = 0; i < n; ++i)
  {
    fe_digits X, Y, Z, XX, YY, ZZ2, S;
    fe_mul_digits(X, r->X, r->T);
    fe_mul_digits(Y, r->Y, r->Z);
    fe_mul_digits(Z, r->Z, r->T);
    fe_sq_digits(XX, X, 1);
    fe_sq_digits(YY, Y, 1);
    fe_sq_digits(ZZ2, Z, 2);
    fe_digits_add(S, X, Y);
    fe_sq_digits(S, S, 1);
    fe_digits_add(r->Y, YY, XX);
    fe_digits_sub(r->Z, YY, XX);
    fe_digits_sub(r->X, S, r->Y);
    fe_digits_sub(r->T, ZZ2, r->Z);
  }
}

// The extended coordinates of r, and the sums and products every addition
// starts from.
static void acc_add_start(fe_digits A, fe_digits B, fe_digits T, fe_digits Z, const acc_point* r,
                          const fe_digits plus, const fe_digits minus)
{
  fe_digits X, Y, a, b;
  fe_mul_digits(X, r->X, r->T);
  fe_mul_digits(Y, r->Y, r->Z);
  fe_mul_digits(Z, r->Z, r->T);
  fe_mul_digits(T, r->X, r->Y);
  fe_digits_add(a, Y, X);
  fe_digits_sub(b, Y, X);
  fe_mul_digits(A, a, plus);
  fe_mul_digits(B, b, minus);
}

static void acc_add_finish(acc_point* r, const fe_digits A, const fe_digits B, const fe_digits C,
                           const fe_digits D, int negate)
{
  fe_digits_sub(r->X, A, B);
  fe_digits_add(r->Y, A, B);
  if (negate)
  {
    fe_digits_sub(r->Z, D, C);
    fe_digits_add(r->T, D, C);
  }
  else
  {
    fe_digits_add(r->Z, D, C);
    fe_digits_sub(r->T, D, C);
  }
}

// r = r + q, or r - q when negate is 1.
static void acc_add_cached(acc_point* r, const acc_cached* q, int negate)
{
  fe_digits A, B, C, D, T, Z;
  acc_add_start(A, B, T, Z, r, negate ? q->YminusX : q->YplusX, negate ? q->YplusX : q->YminusX);
  fe_mul_digits(C, q->T2d, T);
  fe_mul_digits(D, Z, q->Z);
  fe_digits_add(D, D, D);
  acc_add_finish(r, A, B, C, D, negate);
}

static void acc_add_precomp(acc_point* r, const acc_precomp* q, int negate)
{
  fe_digits A, B, C, D, T, Z;
  acc_add_start(A, B, T, Z, r, negate ? q->yminusx : q->yplusx, negate ? q->yplusx : q->yminusx);
  fe_mul_digits(C, q->xy2d, T);
  fe_digits_add(D, Z, Z);
  acc_add_finish(r, A, B, C, D, negate);
}
#else
typedef ge_p1p1 acc_point;
typedef ge_cached acc_cached;
typedef ge_precomp acc_precomp;

static void acc_identity(acc_point* r)
{
  fe_0(r->X);
  fe_1(r->Y);
  fe_1(r->Z);
  fe_1(r->T);
}

static void acc_to_p1p1(ge_p1p1* r, const acc_point* p)
{
  *r = *p;
}

static void acc_load_cached(acc_cached* r, const ge_cached* q)
{
  *r = *q;
}

static void acc_load_precomp(acc_precomp* r, const ge_precomp* q)
{
  *r = *q;
}

static void acc_dbl(acc_point* r, int n)
{
  ge_p2 s;
  ge_p1p1_to_p2(&s, r);
  ge_p2_dbl_n(r, &s, n);
}

static void acc_add_cached(acc_point* r, const acc_cached* q, int negate)
{
  ge_p3 u;
  ge_p1p1_to_p3(&u, r);
  if (negate)
    ge_sub(r, &u, q);
  else
    ge_add(r, &u, q);
}

static void acc_add_precomp(acc_point* r, const acc_precomp* q, int negate)
{
  ge_p3 u;
  ge_p1p1_to_p3(&u, r);
  if (negate)
    ge_msub(r, &u, q);
  else
    ge_madd(r, &u, q);
}
#endif

// ---- constant-time multiplications ----------------------------------------

// 64 signed radix-16 digits in -8 .. 8, the last one carrying the top nibble.
static void scalar_to_radix16(signed char e[64], const unsigned char* a)
{
  for (int i = 0; i < 32; ++i)
  {
    e[2 * i + 0] = (signed char)(a[i] & 15);
    e[2 * i + 1] = (signed char)((a[i] >> 4) & 15);
  }
  signed char carry = 0;
  for (int i = 0; i < 63; ++i)
  {
    e[i] = (signed char)(e[i] + carry);
    carry = (signed char)((e[i] + 8) >> 4);
    e[i] = (signed char)(e[i] - carry * 16);
  }
  e[63] = (signed char)(e[63] + carry);
}

// 1 when b == c, for values 0 .. 255; no branch.
static unsigned int ct_equal(unsigned int b, unsigned int c)
{
  return ((b ^ c) - 1u) >> 31;
}

static unsigned int ct_negative(signed char b)
{
  return (unsigned int)((uint8_t)b >> 7);
}

static unsigned int ct_abs(signed char b)
{
  const unsigned int neg = ct_negative(b);
  return (unsigned int)(b - (((-(int)neg) & b) * 2));
}

// Constant-time table lookups. Every entry of the table is read and masked;
// the one whose index matches is ORed into the result. The point types are
// plain arrays of 32-bit limbs without padding, so they are handled as flat
// word arrays, which the compiler turns into vector operations.
#define PRECOMP_WORDS (sizeof(ge_precomp) / sizeof(int32_t))
#define CACHED_WORDS (sizeof(ge_cached) / sizeof(int32_t))

static void select_words(void* out, const void* table, size_t words, const void* neutral, signed char b)
{
  const unsigned int babs = ct_abs(b);
  const int32_t none = -(int32_t)ct_equal(babs, 0);
  int32_t acc[CACHED_WORDS];
  for (size_t k = 0; k < words; ++k)
  {
    int32_t w;
    memcpy(&w, (const unsigned char*)neutral + 4 * k, 4);
    acc[k] = w & none;
  }
  for (unsigned int i = 0; i < 8; ++i)
  {
    const int32_t mask = -(int32_t)ct_equal(babs, i + 1);
    const unsigned char* entry = (const unsigned char*)table + 4 * i * words;
    for (size_t k = 0; k < words; ++k)
    {
      int32_t w;
      memcpy(&w, entry + 4 * k, 4);
      acc[k] |= w & mask;
    }
  }
  memcpy(out, acc, 4 * words);
}

// t = b * (row's base point), reading every entry of the row whatever b is.
static void select_precomp(ge_precomp* t, const ge_precomp row[8], signed char b)
{
  static const ge_precomp neutral = {{1}, {1}, {0}};
  select_words(t, row, PRECOMP_WORDS, &neutral, b);
  // -P: y + x and y - x trade places and xy2d changes sign.
  ge_precomp minus;
  fe_copy(minus.yplusx, t->yminusx);
  fe_copy(minus.yminusx, t->yplusx);
  fe_neg(minus.xy2d, t->xy2d);
  const unsigned int neg = ct_negative(b);
  fe_cmov(t->yplusx, minus.yplusx, neg);
  fe_cmov(t->yminusx, minus.yminusx, neg);
  fe_cmov(t->xy2d, minus.xy2d, neg);
}

static void select_cached(ge_cached* t, const ge_cached table[8], signed char b)
{
  static const ge_cached neutral = {{1}, {1}, {1}, {0}};
  select_words(t, table, CACHED_WORDS, &neutral, b);
  ge_cached minus;
  fe_copy(minus.YplusX, t->YminusX);
  fe_copy(minus.YminusX, t->YplusX);
  fe_neg(minus.T2d, t->T2d);
  const unsigned int neg = ct_negative(b);
  fe_cmov(t->YplusX, minus.YplusX, neg);
  fe_cmov(t->YminusX, minus.YminusX, neg);
  fe_cmov(t->T2d, minus.T2d, neg);
}

// sum over i of e[i] * 16^i * P for the first n digits of e, where row i/2
// of `table` holds the multiples of 256^(i/2) * P: the odd digits first,
// then one shift by 16.
static void fixed_base_comb(ge_p3* h, const signed char* e, int n, const ge_precomp table[32][8])
{
  ge_precomp t;
  acc_precomp tw;
  acc_point r;
  ge_p1p1 out;

  acc_identity(&r);
  for (int i = 1; i < n; i += 2)
  {
    select_precomp(&t, table[i / 2], e[i]);
    acc_load_precomp(&tw, &t);
    acc_add_precomp(&r, &tw, 0);
  }
  acc_dbl(&r, 4);
  for (int i = 0; i < n; i += 2)
  {
    select_precomp(&t, table[i / 2], e[i]);
    acc_load_precomp(&tw, &t);
    acc_add_precomp(&r, &tw, 0);
  }
  acc_to_p1p1(&out, &r);
  ge_p1p1_to_p3(h, &out);

  // The last selected multiple and the partial sums reveal the scalar.
  memwipe(&t, sizeof(t));
  memwipe(&tw, sizeof(tw));
  memwipe(&r, sizeof(r));
  memwipe(&out, sizeof(out));
}

void ge_scalarmult_base(ge_p3* h, const unsigned char* a)
{
  signed char e[64];
  scalar_to_radix16(e, a);
  fixed_base_comb(h, e, 64, ge_base);
  memwipe(e, sizeof(e));
}

// Constant time, as the multiplication by G is. Its hot caller, the chain
// database's zero commitment of a public amount, would not need that; but
// reading a whole row of 8 entries costs little beside the addition it
// feeds, and so the secret amount of one's own commitment may use this too.
// The length is the caller's to make public: an amount's 8 bytes take 17
// table additions instead of 64. A full scalar may reach 2^255, past what
// the recoding's top digit can hold; H has order l, so reducing it first
// leaves the product as it is.
void ge_scalarmult_H(ge_p3* h, const unsigned char* a, unsigned int len)
{
  unsigned char s[32] = {0};
  signed char e[64];
  if (len > 32)
    len = 32;
  memcpy(s, a, len);
  if (len == 32)
    sc_reduce32(s);
  scalar_to_radix16(e, s);
  // Below 32 bytes, the recoding's last carry lands in digit 2 * len; every
  // digit above it is zero.
  fixed_base_comb(h, e, len == 32 ? 64 : (int)(2 * len + 1), ge_base_H);
  memwipe(s, sizeof(s));
  memwipe(e, sizeof(e));
}

// Leaves a*A in completed form; both public forms convert from it.
static void scalarmult_p1p1(ge_p1p1* r, const unsigned char* a, const ge_p3* A)
{
  signed char e[64];
  ge_cached table[8], t;
  acc_cached tw;
  acc_point sum;
  ge_p3 u;

  scalar_to_radix16(e, a);

  ge_p3_to_cached(&table[0], A);
  for (int i = 1; i < 8; ++i)
  {
    ge_add(r, A, &table[i - 1]);
    ge_p1p1_to_p3(&u, r);
    ge_p3_to_cached(&table[i], &u);
  }

  // The top digit needs no doublings in front of it.
  acc_identity(&sum);
  select_cached(&t, table, e[63]);
  acc_load_cached(&tw, &t);
  acc_add_cached(&sum, &tw, 0);
  for (int i = 62; i >= 0; --i)
  {
    acc_dbl(&sum, 4);
    select_cached(&t, table, e[i]);
    acc_load_cached(&tw, &t);
    acc_add_cached(&sum, &tw, 0);
  }
  acc_to_p1p1(r, &sum);

  memwipe(e, sizeof(e));
  memwipe(&t, sizeof(t));
  memwipe(&tw, sizeof(tw));
  memwipe(&sum, sizeof(sum));
}

void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A)
{
  ge_p1p1 t;
  scalarmult_p1p1(&t, a, A);
  ge_p1p1_to_p2(r, &t);
}

void ge_scalarmult_p3(ge_p3* r, const unsigned char* a, const ge_p3* A)
{
  ge_p1p1 t;
  scalarmult_p1p1(&t, a, A);
  ge_p1p1_to_p3(r, &t);
}

// ---- variable-time multiplications -----------------------------------------

void ge_dsm_precomp(ge_dsmp r, const ge_p3* s)
{
  ge_p1p1 t;
  ge_p3 s2, u;
  ge_p3_to_cached(&r[0], s);
  ge_p3_dbl(&t, s);
  ge_p1p1_to_p3(&s2, &t);
  for (int i = 1; i < 8; ++i)
  {
    ge_add(&t, &s2, &r[i - 1]);
    ge_p1p1_to_p3(&u, &t);
    ge_p3_to_cached(&r[i], &u);
  }
}

// Signed digits of a sliding window of width 5: every nonzero digit is odd
// and within -15 .. 15, and nonzero digits are at least 5 places apart.
static void slide(signed char r[256], const unsigned char* a)
{
  for (int i = 0; i < 256; ++i)
    r[i] = (signed char)(1 & (a[i >> 3] >> (i & 7)));

  for (int i = 0; i < 256; ++i)
  {
    if (!r[i])
      continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b)
    {
      if (!r[i + b])
        continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= 15)
      {
        r[i] = (signed char)(r[i] + shifted);
        r[i + b] = 0;
      }
      else if (r[i] - shifted >= -15)
      {
        r[i] = (signed char)(r[i] - shifted);
        for (int k = i + b; k < 256; ++k)
        {
          if (!r[k])
          {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      }
      else
        break;
    }
  }
}

// One term of a multi-scalar product: digits, and the odd multiples of the
// point either as cached points or (for G) as the affine table.
typedef struct
{
  signed char digits[256];
  const ge_cached* cached;
  const ge_precomp* precomp;
} vartime_term;

// sum of the terms, returned in completed form.
static void multi_scalarmult_vartime(ge_p1p1* out, vartime_term* terms, int n)
{
  int i;
  for (i = 255; i >= 0; --i)
  {
    int any = 0;
    for (int k = 0; k < n; ++k)
      any |= terms[k].digits[i];
    if (any)
      break;
  }

  acc_point sum;
  acc_identity(&sum);
  if (i < 0)
  {
    acc_to_p1p1(out, &sum);
    return;
  }

  // The tables in the accumulator's form, converted once (at most one term,
  // the one of G, has the affine table).
  acc_cached cached[3][8];
  acc_precomp precomp[8];
  for (int k = 0; k < n; ++k)
  {
    for (int j = 0; j < 8; ++j)
    {
      if (terms[k].cached)
        acc_load_cached(&cached[k][j], &terms[k].cached[j]);
      else
        acc_load_precomp(&precomp[j], &terms[k].precomp[j]);
    }
  }

  // Doublings are deferred until the next position with a digit, so that a
  // run of them between additions goes in one go.
  int pending = 0;
  for (; i >= 0; --i)
  {
    ++pending;
    int any = 0;
    for (int k = 0; k < n; ++k)
      any |= terms[k].digits[i];
    if (!any)
      continue;
    acc_dbl(&sum, pending);
    pending = 0;
    for (int k = 0; k < n; ++k)
    {
      const int d = terms[k].digits[i];
      if (!d)
        continue;
      const int index = (d > 0 ? d : -d) / 2;
      if (terms[k].cached)
        acc_add_cached(&sum, &cached[k][index], d < 0);
      else
        acc_add_precomp(&sum, &precomp[index], d < 0);
    }
  }
  if (pending)
    acc_dbl(&sum, pending);
  acc_to_p1p1(out, &sum);
}

static void term_cached(vartime_term* t, const unsigned char* s, const ge_cached* table)
{
  slide(t->digits, s);
  t->cached = table;
  t->precomp = NULL;
}

static void term_base(vartime_term* t, const unsigned char* s)
{
  slide(t->digits, s);
  t->cached = NULL;
  t->precomp = ge_Bi;
}

void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                       const unsigned char* b)
{
  ge_dsmp Ai;
  vartime_term terms[2];
  ge_p1p1 t;
  ge_dsm_precomp(Ai, A);
  term_cached(&terms[0], a, Ai);
  term_base(&terms[1], b);
  multi_scalarmult_vartime(&t, terms, 2);
  ge_p1p1_to_p2(r, &t);
}

void ge_double_scalarmult_base_vartime_p3(ge_p3* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b)
{
  ge_dsmp Ai;
  vartime_term terms[2];
  ge_p1p1 t;
  ge_dsm_precomp(Ai, A);
  term_cached(&terms[0], a, Ai);
  term_base(&terms[1], b);
  multi_scalarmult_vartime(&t, terms, 2);
  ge_p1p1_to_p3(r, &t);
}

void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b, const ge_dsmp Bi)
{
  ge_dsmp Ai;
  ge_dsm_precomp(Ai, A);
  ge_double_scalarmult_precomp_vartime2(r, a, Ai, b, Bi);
}

void ge_double_scalarmult_precomp_vartime2(ge_p2* r, const unsigned char* a, const ge_dsmp Ai,
                                           const unsigned char* b, const ge_dsmp Bi)
{
  vartime_term terms[2];
  ge_p1p1 t;
  term_cached(&terms[0], a, Ai);
  term_cached(&terms[1], b, Bi);
  multi_scalarmult_vartime(&t, terms, 2);
  ge_p1p1_to_p2(r, &t);
}

void ge_double_scalarmult_precomp_vartime2_p3(ge_p3* r, const unsigned char* a, const ge_dsmp Ai,
                                              const unsigned char* b, const ge_dsmp Bi)
{
  vartime_term terms[2];
  ge_p1p1 t;
  term_cached(&terms[0], a, Ai);
  term_cached(&terms[1], b, Bi);
  multi_scalarmult_vartime(&t, terms, 2);
  ge_p1p1_to_p3(r, &t);
}

void ge_triple_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const unsigned char* b,
                                       const ge_dsmp Bi, const unsigned char* c, const ge_dsmp Qi)
{
  vartime_term terms[3];
  ge_p1p1 t;
  term_base(&terms[0], a);
  term_cached(&terms[1], b, Bi);
  term_cached(&terms[2], c, Qi);
  multi_scalarmult_vartime(&t, terms, 3);
  ge_p1p1_to_p2(r, &t);
}

void ge_triple_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_dsmp Ai,
                                          const unsigned char* b, const ge_dsmp Bi,
                                          const unsigned char* c, const ge_dsmp Qi)
{
  vartime_term terms[3];
  ge_p1p1 t;
  term_cached(&terms[0], a, Ai);
  term_cached(&terms[1], b, Bi);
  term_cached(&terms[2], c, Qi);
  multi_scalarmult_vartime(&t, terms, 3);
  ge_p1p1_to_p2(r, &t);
}
