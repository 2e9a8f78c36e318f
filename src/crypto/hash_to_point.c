// The map from 32 bytes (normally a hash) to a point of edwards25519 used for
// key images: an Elligator-style map through the Montgomery form of the
// curve, computed with a single exponentiation.
#include "crypto/crypto_ops.h"

// All 256 bits of s as a field element: bit 255, unlike in point encodings,
// counts (as 2^255 = 19).
static void fe_frombytes_full(fe h, const unsigned char* s)
{
  int64_t t[10];
  t[0] = load_4(s);
  t[1] = load_3(s + 4) << 6;
  t[2] = load_3(s + 7) << 5;
  t[3] = load_3(s + 10) << 3;
  t[4] = load_3(s + 13) << 2;
  t[5] = load_4(s + 16);
  t[6] = load_3(s + 20) << 7;
  t[7] = load_3(s + 23) << 5;
  t[8] = load_3(s + 26) << 4;
  t[9] = load_3(s + 29) << 2;
  for (int i = 0; i < 10; ++i)
  {
    const int width = (i & 1) ? 25 : 26;
    const int64_t c = (t[i] + ((int64_t)1 << (width - 1))) >> width;
    t[i] -= c * ((int64_t)1 << width);
    if (i == 9)
      t[0] += 19 * c;
    else
      t[i + 1] += c;
  }
  for (int i = 0; i < 10; ++i)
    h[i] = (int32_t)t[i];
}

void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s)
{
  fe u, v, w, x, y, z;
  int sign;

  fe_frombytes_full(u, s);

  fe_sq2(v, u);             // 2 u^2
  fe_1(w);
  fe_add(w, v, w);          // w = 2 u^2 + 1
  fe_sq(x, w);
  fe_mul(y, fe_ma2, v);
  fe_add(x, x, y);          // x = w^2 - 2 A^2 u^2
  fe_divpowm1(r->X, w, x);  // a square root candidate of w / x
  fe_sq(y, r->X);
  fe_mul(x, y, x);
  fe_copy(z, fe_ma);

  fe_sub(y, w, x);
  if (!fe_isnonzero(y))
  {
    fe_mul(r->X, r->X, fe_fffb2);
    fe_mul(r->X, r->X, u);
    fe_mul(z, z, v);
    sign = 0;
  }
  else
  {
    fe_add(y, w, x);
    if (!fe_isnonzero(y))
    {
      fe_mul(r->X, r->X, fe_fffb1);
      fe_mul(r->X, r->X, u);
      fe_mul(z, z, v);
      sign = 0;
    }
    else
    {
      // w / x is not a square: the point comes from the other branch of
      // the map, with z = -A.
      fe_mul(x, x, fe_sqrtm1);
      fe_sub(y, w, x);
      fe_mul(r->X, r->X, fe_isnonzero(y) ? fe_fffb3 : fe_fffb4);
      sign = 1;
    }
  }

  if (fe_isnegative(r->X) != sign)
    fe_neg(r->X, r->X);

  fe_add(r->Z, z, w);
  fe_sub(r->Y, z, w);
  fe_mul(r->X, r->X, r->Z);
}
