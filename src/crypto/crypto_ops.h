// Field, group and scalar arithmetic of edwards25519, the curve of Ed25519.
//
// Field elements are ten signed 32-bit limbs in radix 2^25.5; points come in
// the projective (p2), extended (p3), completed (p1p1), affine precomputed
// (precomp) and cached forms of the Ed25519 reference arithmetic. The ringct,
// range-proof and multisig code use these types and tables directly, so their
// layout is part of the interface.
//
// Every operation writes its result through its first argument and may be
// given the same object as input and output. Operations whose name ends in
// _vartime branch on their inputs and must only see public data; all others
// take the same time whatever the values.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// h0 + h1*2^26 + h2*2^51 + h3*2^77 + ... + h9*2^230 (mod 2^255 - 19).
typedef int32_t fe[10];

typedef struct { fe X; fe Y; fe Z; } ge_p2;
typedef struct { fe X; fe Y; fe Z; fe T; } ge_p3;
// x = X/Z, y = Y/T: the result of an addition or doubling.
typedef struct { fe X; fe Y; fe Z; fe T; } ge_p1p1;
typedef struct { fe yplusx; fe yminusx; fe xy2d; } ge_precomp;
typedef struct { fe YplusX; fe YminusX; fe Z; fe T2d; } ge_cached;
// P, 3P, 5P, ..., 15P of one point.
typedef ge_cached ge_dsmp[8];

extern const fe fe_d;
extern const fe fe_d2;
extern const fe fe_sqrtm1;
extern const fe fe_ma;
extern const fe fe_ma2;
extern const fe fe_fffb1;
extern const fe fe_fffb2;
extern const fe fe_fffb3;
extern const fe fe_fffb4;
extern const ge_precomp ge_base[32][8];
// Row i, entry j is (j + 1) * 256^i * H, the layout of ge_base.
extern const ge_precomp ge_base_H[32][8];
extern const ge_precomp ge_Bi[8];
extern const ge_p3 ge_p3_identity;
extern const ge_p3 ge_p3_H;

uint64_t load_3(const unsigned char* in);
uint64_t load_4(const unsigned char* in);

// The limb-wise operations are defined here so that they inline into the
// point formulas: they are most of the remaining work between products.
static inline void fe_0(fe h)
{
  for (int i = 0; i < 10; ++i)
    h[i] = 0;
}
static inline void fe_1(fe h)
{
  h[0] = 1;
  for (int i = 1; i < 10; ++i)
    h[i] = 0;
}
static inline void fe_copy(fe h, const fe f)
{
  for (int i = 0; i < 10; ++i)
    h[i] = f[i];
}
// No carries: the sum of a few reduced elements is a valid input of every
// operation below.
static inline void fe_add(fe h, const fe f, const fe g)
{
  for (int i = 0; i < 10; ++i)
    h[i] = f[i] + g[i];
}
static inline void fe_sub(fe h, const fe f, const fe g)
{
  for (int i = 0; i < 10; ++i)
    h[i] = f[i] - g[i];
}
static inline void fe_neg(fe h, const fe f)
{
  for (int i = 0; i < 10; ++i)
    h[i] = -f[i];
}
// f = g when b is 1, unchanged when b is 0 (b must be 0 or 1), in constant
// time.
static inline void fe_cmov(fe f, const fe g, unsigned int b)
{
  const int32_t mask = -(int32_t)b;
  for (int i = 0; i < 10; ++i)
    f[i] ^= (f[i] ^ g[i]) & mask;
}

void fe_mul(fe h, const fe f, const fe g);
void fe_sq(fe h, const fe f);
void fe_sq2(fe h, const fe f);
void fe_invert(fe out, const fe z);
void fe_divpowm1(fe r, const fe u, const fe v);
void fe_frombytes(fe h, const unsigned char* s);
void fe_tobytes(unsigned char* s, const fe h);
int fe_isnonzero(const fe f);
int fe_isnegative(const fe f);

int ge_frombytes_vartime(ge_p3* h, const unsigned char* s);
void ge_tobytes(unsigned char* s, const ge_p2* h);
void ge_p3_tobytes(unsigned char* s, const ge_p3* h);

void ge_p3_0(ge_p3* h);
void ge_p3_to_p2(ge_p2* r, const ge_p3* p);
void ge_p3_to_cached(ge_cached* r, const ge_p3* p);
void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p);
void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p);
void ge_p2_dbl(ge_p1p1* r, const ge_p2* p);
void ge_p3_dbl(ge_p1p1* r, const ge_p3* p);
void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);
void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);
void ge_mul8(ge_p1p1* r, const ge_p2* t);

// The scalars of every multiplication below but ge_scalarmult_H are 32 bytes
// little-endian and must be below 2^255: from there on the answer is a wrong
// point. A caller that may see a larger one (a key read from a file, a value
// from a peer) reduces it mod l first, which changes no multiple of G or of
// another point of order l.
void ge_scalarmult_base(ge_p3* h, const unsigned char* a);
// a*H, where a is the scalar of a's first len bytes (up to 32; a 64-bit
// amount is 8), little-endian. Any value is taken: a full 32-byte scalar is
// reduced mod l here. The time depends on len, not on the bytes.
void ge_scalarmult_H(ge_p3* h, const unsigned char* a, unsigned int len);
// Not reduced here: A may lie outside the subgroup of order l, where the
// reduction would change the answer.
void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A);
void ge_scalarmult_p3(ge_p3* r, const unsigned char* a, const ge_p3* A);
void ge_dsm_precomp(ge_dsmp r, const ge_p3* s);
// a*A + b*G
void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                       const unsigned char* b);
void ge_double_scalarmult_base_vartime_p3(ge_p3* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b);
// a*A + b*B
void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b, const ge_dsmp Bi);
void ge_double_scalarmult_precomp_vartime2(ge_p2* r, const unsigned char* a, const ge_dsmp Ai,
                                           const unsigned char* b, const ge_dsmp Bi);
void ge_double_scalarmult_precomp_vartime2_p3(ge_p3* r, const unsigned char* a, const ge_dsmp Ai,
                                              const unsigned char* b, const ge_dsmp Bi);
// a*G + b*B + c*Q
void ge_triple_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const unsigned char* b,
                                       const ge_dsmp Bi, const unsigned char* c, const ge_dsmp Qi);
// a*A + b*B + c*Q
void ge_triple_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_dsmp Ai,
                                          const unsigned char* b, const ge_dsmp Bi,
                                          const unsigned char* c, const ge_dsmp Qi);
// The map from 32 bytes to a curve point used for key images; the result
// still has to be multiplied by the cofactor.
void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s);
int ge_p3_is_point_at_infinity_vartime(const ge_p3* p);

// Scalars modulo l = 2^252 + 27742317777372353535851937790883648493.
void sc_0(unsigned char* s);
void sc_reduce32(unsigned char* s);
// Reduces 64 bytes in place; the result is in the first 32.
void sc_reduce(unsigned char* s);
void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b);
void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b);
void sc_mul(unsigned char* s, const unsigned char* a, const unsigned char* b);
// s = a*b + c
void sc_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c);
// s = c - a*b
void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c);
// 0 when s < l, -1 otherwise.
int sc_check(const unsigned char* s);
int sc_isnonzero(const unsigned char* s);

#ifdef __cplusplus
}
#endif
