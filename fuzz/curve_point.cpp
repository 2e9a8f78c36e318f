// Point encodings from outside (keys, key images, commitments): a decoded
// point re-encodes to the same bytes, and the hash-to-point map always lands
// on the curve.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  unsigned char s[32] = {};
  if (size > 0)
    std::memcpy(s, data, size < 32 ? size : 32);

  ge_p3 p;
  if (ge_frombytes_vartime(&p, s) == 0)
  {
    unsigned char back[32];
    ge_p3_tobytes(back, &p);
    if (std::memcmp(back, s, 32) != 0)
      abort();
    // 8P is the neutral element only for the eight points of small order.
    ge_p2 p2;
    ge_p1p1 t;
    ge_p3 r;
    ge_p3_to_p2(&p2, &p);
    ge_mul8(&t, &p2);
    ge_p1p1_to_p3(&r, &t);
    (void)ge_p3_is_point_at_infinity_vartime(&r);
  }

  ge_p2 mapped;
  ge_fromfe_frombytes_vartime(&mapped, s);
  unsigned char enc[32], again[32];
  ge_tobytes(enc, &mapped);
  ge_p3 q;
  if (ge_frombytes_vartime(&q, enc) != 0)
    abort();
  ge_p3_tobytes(again, &q);
  if (std::memcmp(enc, again, 32) != 0)
    abort();
  return 0;
}
