/*
 * Works on curve points and scalars that are handed round as 32-byte keys. Most point functions
 * decode their inputs into coordinates, do the group operation there and encode the result; a key
 * that is not a point makes decode throw. Hashing runs Keccak over raw bytes and, for scalars,
 * reduces the digest modulo l. The rest converts amounts between integers, keys and bit arrays,
 * generates random keys, and prints values for debugging.
 */
#include "ringct/rct_ops.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto/keccak.h"
#include "crypto/random.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  const key zero = {{0}};
  // Serves twice: as the scalar 1 and as the encoding of the neutral point, whose y is 1 and x is
  // 0.
  const key identity = {{1}};
  const key two = {{2}};
  const key eight = {{8}};
  const key inv_eight = {{0x79, 0x2f, 0xdc, 0xe2, 0x29, 0xe5, 0x06, 0x61, 0xd0, 0xda, 0x1c, 0x7d, 0xb3, 0x9d, 0xd3, 0x07,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06}};
  const key minus_one = {{0xec, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}};
  const key group_order = {{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde,
                            0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}};
  const key G = {{0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                  0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
  const key H = {{0x8b, 0x65, 0x59, 0x70, 0x15, 0x37, 0x99, 0xaf, 0x2a, 0xea, 0xdc, 0x9f, 0xf1, 0xad, 0xd0, 0xea,
                  0x6c, 0x72, 0x51, 0xd5, 0x41, 0x54, 0xcf, 0xa9, 0x2c, 0x17, 0x3a, 0x0d, 0xd3, 0x9c, 0x1f, 0x94}};

  namespace
  {
    // Checks only that k encodes a curve point, not that it lies in the prime-order subgroup.
    // check differs at each call in this file, so the message tells which input failed.
    void decode(ge_p3& out, const key& k, int check)
    {
      if (ge_frombytes_vartime(&out, k.bytes) != 0)
        MWARNING_THROW("ge_frombytes_vartime failed at " + std::to_string(check));
    }

    void encode(key& out, const ge_p1p1& p)
    {
      ge_p2 r;
      ge_p1p1_to_p2(&r, &p);
      ge_tobytes(out.bytes, &r);
    }
  }

  void skGen(key& sk) { crypto::random32_unbiased(sk.bytes); }

  key skGen()
  {
    key sk;
    skGen(sk);
    return sk;
  }

  keyV skvGen(std::size_t rows)
  {
    CHECK_AND_ASSERT_THROW_MES(rows > 0, "0 keys requested");
    keyV rv(rows);
    for (auto& k : rv)
      skGen(k);
    return rv;
  }

  key pointGen()
  {
    const tools::scrubbed<key> sk{skGen()};
    key point;
    scalarmultBase(point, sk);
    return point;
  }

  void keyPairGen(key& sk, key& pk)
  {
    skGen(sk);
    scalarmultBase(pk, sk);
  }

  std::tuple<key, key> keyPairGen()
  {
    key sk, pk;
    keyPairGen(sk, pk);
    return std::make_tuple(sk, pk);
  }

  // bH is the amount part, amount*H, already encoded; the public mask becomes the commitment
  // sk.mask*G + bH.
  std::tuple<ctkey, ctkey> ctKeyPairGen(const key& bH)
  {
    ctkey sk, pk;
    skGen(sk.dest);
    scalarmultBase(pk.dest, sk.dest);
    skGen(sk.mask);
    addKeysG(pk.mask, sk.mask, bH);
    return std::make_tuple(sk, pk);
  }

  std::tuple<ctkey, ctkey> ctKeyPairGen(kvr_amount amount) { return ctKeyPairGen(scalarmultH(d2h(amount))); }

  kvr_amount randomAmount(kvr_amount upper)
  {
    const kvr_amount v = h2d(skGen());
    // upper is exclusive, and 0 asks for the full 64-bit range, which also avoids a division by
    // zero.
    return upper == 0 ? v : v % upper;
  }

  // Column first: 2 rows and 3 columns give 3 vectors of 2 keys, addressed as m[col][row].
  keyM makeKeyM(std::size_t rows, std::size_t cols) { return keyM(cols, keyV(rows, zero)); }

  // a and aG may be the same key, since a is not read again after the reduction.
  void scalarmultBase(key& aG, const key& a)
  {
    ge_p3 point;
    // The output doubles as the scratch of the reduced scalar.
    sc_reduce32_to(aG.bytes, a.bytes);
    ge_scalarmult_base(&point, aG.bytes);
    ge_p3_tobytes(aG.bytes, &point);
  }

  key scalarmultBase(const key& a)
  {
    key aG;
    scalarmultBase(aG, a);
    return aG;
  }

  // a is passed on unreduced, unlike in scalarmultBase, and has to be below 2^255. Writing aP last
  // allows it to be the same key as P or a.
  void scalarmultKey(key& aP, const key& P, const key& a)
  {
    ge_p3 A;
    decode(A, P, 371);
    ge_p2 R;
    ge_scalarmult(&R, a.bytes, &A);
    ge_tobytes(aP.bytes, &R);
  }

  key scalarmultKey(const key& P, const key& a)
  {
    ge_p3 A;
    decode(A, P, 380);
    ge_p2 R;
    ge_scalarmult(&R, a.bytes, &A);
    key aP;
    ge_tobytes(aP.bytes, &R);
    return aP;
  }

  key scalarmultH(const key& a)
  {
    ge_p3 R;
    ge_scalarmult_H(&R, a.bytes, sizeof(a));
    key aH;
    ge_p3_tobytes(aH.bytes, &R);
    return aH;
  }

  // Multiplying by the cofactor 8 removes any small-order part, so the result lies in the
  // prime-order subgroup.
  key scalarmult8(const key& P)
  {
    ge_p3 p3;
    decode(p3, P, 400);
    ge_p2 p2;
    ge_p3_to_p2(&p2, &p3);
    ge_p1p1 p1;
    ge_mul8(&p1, &p2);
    key res;
    encode(res, p1);
    return res;
  }

  void scalarmult8(ge_p3& res, const key& P)
  {
    ge_p3 p3;
    decode(p3, P, 415);
    ge_p2 p2;
    ge_p3_to_p2(&p2, &p3);
    ge_p1p1 p1;
    ge_mul8(&p1, &p2);
    ge_p1p1_to_p3(&res, &p1);
  }

  // A decoding failure returns false here instead of throwing. out holds the decoded point even if
  // the subgroup test fails, so only the return value tells whether P passed.
  bool isInMainSubgroup(ge_p3& out, const key& P)
  {
    if (ge_frombytes_vartime(&out, P.bytes) != 0)
      return false;
    ge_p2 R;
    // l*P is the neutral point exactly when P lies in the prime-order subgroup. The scalar goes in
    // as l itself; reduced it would be zero and every point would pass.
    ge_scalarmult(&R, group_order.bytes, &out);
    key lP;
    ge_tobytes(lP.bytes, &R);
    return equalKeys(lP, identity);
  }

  bool isInMainSubgroup(const key& P)
  {
    ge_p3 p3;
    return isInMainSubgroup(p3, P);
  }

  bool isInMainSubgroup(const ge_dsmp table)
  {
    ge_p2 R;
    ge_double_scalarmult_precomp_vartime2(&R, group_order.bytes, table, zero.bytes, table);
    key lP;
    ge_tobytes(lP.bytes, &R);
    return equalKeys(lP, identity);
  }

  // Both inputs are decoded before AB is written, so AB may be the same key as A or B; the vector
  // form that writes to out relies on this.
  void addKeys(key& AB, const key& A, const key& B)
  {
    ge_p3 B2, A2;
    decode(B2, B, 434);
    decode(A2, A, 435);
    ge_cached tmp;
    ge_p3_to_cached(&tmp, &B2);
    ge_p1p1 sum;
    ge_add(&sum, &A2, &tmp);
    encode(AB, sum);
  }

  key addKeys(const key& A, const key& B)
  {
    key k;
    addKeys(k, A, B);
    return k;
  }

  // Keeps the running sum in coordinates and encodes once at the end, where the two-argument form
  // below decodes and encodes at every step.
  key addKeys(const keyV& A)
  {
    if (A.empty())
      return identity;
    ge_p3 p3;
    decode(p3, A[0], 454);
    for (std::size_t i = 1; i < A.size(); ++i)
    {
      ge_p3 next;
      decode(next, A[i], 457);
      ge_cached cached;
      ge_p3_to_cached(&cached, &next);
      ge_p1p1 sum;
      ge_add(&sum, &p3, &cached);
      ge_p1p1_to_p3(&p3, &sum);
    }
    key res;
    ge_p3_tobytes(res.bytes, &p3);
    return res;
  }

  void addKeys(key& out, const keyV& A)
  {
    // Reset before A is read, so out must not be an element of A.
    out = identity;
    for (const auto& k : A)
      addKeys(out, out, k);
  }

  void subKeys(key& AB, const key& A, const key& B)
  {
    ge_p3 B2, A2;
    decode(B2, B, 536);
    decode(A2, A, 537);
    ge_cached tmp;
    ge_p3_to_cached(&tmp, &B2);
    ge_p1p1 diff;
    ge_sub(&diff, &A2, &tmp);
    encode(AB, diff);
  }

  void addKeysG(key& aGB, const key& a, const key& B)
  {
    key aG;
    scalarmultBase(aG, a);
    addKeys(aGB, aG, B);
  }

  void addKeys2(key& aGbB, const key& a, const key& b, const key& B)
  {
    ge_p3 B2;
    decode(B2, B, 481);
    ge_p2 rv;
    // The call wants the scalar of B2 first and that of G last, the reverse of this function's
    // order.
    ge_double_scalarmult_base_vartime(&rv, b.bytes, &B2, a.bytes);
    ge_tobytes(aGbB.bytes, &rv);
  }

  // Builds the table of B once, so that addKeys3 and the three-term sums can use it repeatedly
  // without decoding B again.
  void precomp(ge_dsmp rv, const key& B)
  {
    ge_p3 B2;
    decode(B2, B, 490);
    ge_dsm_precomp(rv, &B2);
  }

  void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B)
  {
    ge_p3 A2;
    decode(A2, A, 500);
    ge_p2 rv;
    ge_double_scalarmult_precomp_vartime(&rv, a.bytes, &A2, b.bytes, B);
    ge_tobytes(aAbB.bytes, &rv);
  }

  void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B)
  {
    ge_p2 rv;
    ge_double_scalarmult_precomp_vartime2(&rv, a.bytes, A, b.bytes, B);
    ge_tobytes(aAbB.bytes, &rv);
  }

  void addKeysGBC(key& out, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp Q)
  {
    ge_p2 rv;
    ge_triple_scalarmult_base_vartime(&rv, a.bytes, b.bytes, B, c.bytes, Q);
    ge_tobytes(out.bytes, &rv);
  }

  void addKeysABC(key& out, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                  const ge_dsmp Q)
  {
    ge_p2 rv;
    ge_triple_scalarmult_precomp_vartime(&rv, a.bytes, A, b.bytes, B, c.bytes, Q);
    ge_tobytes(out.bytes, &rv);
  }

  bool equalKeys(const key& a, const key& b) { return a == b; }

  void qs_fast_hash(key& h, const void* data, std::size_t length)
  {
    keccak(static_cast<const std::uint8_t*>(data), length, h.bytes, 32);
  }

  void hash_to_scalar(key& h, const void* data, std::size_t length)
  {
    qs_fast_hash(h, data, length);
    sc_reduce32(h.bytes);
  }

  void qs_fast_hash(key& h, const key& in) { qs_fast_hash(h, in.bytes, sizeof(in)); }

  key qs_fast_hash(const key& in)
  {
    key h;
    qs_fast_hash(h, in);
    return h;
  }

  void hash_to_scalar(key& h, const key& in) { hash_to_scalar(h, in.bytes, sizeof(in)); }

  key hash_to_scalar(const key& in)
  {
    key h;
    hash_to_scalar(h, in);
    return h;
  }

  // Reads exactly 128 bytes from in, the length of four keys, so all of them must be readable.
  key qs_fast_hash4(const void* in)
  {
    key h;
    qs_fast_hash(h, in, 128);
    return h;
  }

  key hash_to_scalar4(const void* in)
  {
    key h;
    hash_to_scalar(h, in, 128);
    return h;
  }

  key qs_fast_hash(const keyV& keys)
  {
    key h;
    // The keys are hashed as one contiguous run of bytes with no count in front; an empty vector
    // hashes zero bytes.
    qs_fast_hash(h, keys.data(), keys.size() * sizeof(key));
    return h;
  }

  key hash_to_scalar(const keyV& keys)
  {
    key h;
    hash_to_scalar(h, keys.data(), keys.size() * sizeof(key));
    return h;
  }

  key qs_fast_hash(const keyArray64& keys)
  {
    key h;
    qs_fast_hash(h, keys.data(), sizeof(keys));
    return h;
  }

  key hash_to_scalar(const keyArray64& keys)
  {
    key h;
    hash_to_scalar(h, keys.data(), sizeof(keys));
    return h;
  }

  void hash_to_p3(ge_p3& out, const key& k)
  {
    key digest;
    qs_fast_hash(digest, k);
    ge_p2 point;
    ge_fromfe_frombytes_vartime(&point, digest.bytes);
    ge_p1p1 point2;
    // The mapped point may lie outside the prime-order subgroup; multiplying by 8 brings it in.
    ge_mul8(&point2, &point);
    ge_p1p1_to_p3(&out, &point2);
  }

  void d2h(key& out, kvr_amount v)
  {
    out = zero;
    // Lowest byte first: 258 gives bytes 2 and 1, then zeros.
    for (int i = 0; i < 8; ++i)
      out.bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  }

  key d2h(kvr_amount v)
  {
    key k;
    d2h(k, v);
    return k;
  }

  // Reads only the first 8 bytes and ignores the other 24, so it undoes d2h but cuts larger
  // scalars to their low 64 bits.
  kvr_amount h2d(const key& k)
  {
    kvr_amount v = 0;
    for (int i = 7; i >= 0; --i)
      v = (v << 8) | k.bytes[i];
    return v;
  }

  void amountToBits(bits64& out, kvr_amount v)
  {
    for (int i = 0; i < 64; ++i)
      out[i] = static_cast<std::int32_t>((v >> i) & 1);
  }

  void keyToBits(bits64& out, const key& k)
  {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        out[8 * i + j] = (k.bytes[i] >> j) & 1;
  }

  void bitsToKey(key& out, const bits64& b)
  {
    out = zero;
    for (int i = 0; i < 8; ++i)
    {
      int byte = 0;
      for (int j = 0; j < 8; ++j)
        byte += b[8 * i + j] << j;
      out.bytes[i] = static_cast<unsigned char>(byte);
    }
  }

  kvr_amount bitsToAmount(const bits64& b)
  {
    kvr_amount v = 0;
    // From the top bit down, each step doubles what has been read: with bits 0 and 2 set v ends in
    // 1, 2, 5.
    for (int i = 63; i >= 0; --i)
      v = v * 2 + static_cast<kvr_amount>(b[i]);
    return v;
  }

  void sc_reduce32_to(unsigned char* out, const unsigned char* in)
  {
    if (out != in)
      std::memmove(out, in, 32);
    sc_reduce32(out);
  }

  keyV vector_powers(const key& x, std::size_t n)
  {
    keyV res(n);
    if (n == 0)
      return res;
    res[0] = identity;
    // n = 4 gives 1, x, x^2, x^3, each product reduced modulo l.
    for (std::size_t i = 1; i < n; ++i)
      sc_mul(res[i].bytes, res[i - 1].bytes, x.bytes);
    return res;
  }

  void debugPrint(const key& k) { debugPrint(reinterpret_cast<const char*>(k.bytes), sizeof(k.bytes)); }

  void debugPrint(bool b) { std::printf(" ... %s ... \n", b ? "true" : "false"); }

  void debugPrint(const char* data, int length)
  {
    std::printf("\"");
    // The cast keeps bytes above 127 from being sign-extended where char is signed: 0xff prints as
    // ff, not ffffffff.
    for (int i = 0; i < length; ++i)
      std::printf("%02x", static_cast<unsigned char>(data[i]));
    std::printf("\"\n");
  }

  void debugPrint(const keyV& v)
  {
    std::printf("[");
    for (std::size_t i = 0; i < v.size(); ++i)
    {
      debugPrint(v[i]);
      if (i + 1 < v.size())
        std::printf(",");
    }
    std::printf("]\n");
  }

  void debugPrint(const keyM& m)
  {
    std::printf("[");
    for (std::size_t i = 0; i < m.size(); ++i)
    {
      debugPrint(m[i]);
      if (i + 1 < m.size())
        std::printf(",");
    }
    std::printf("]\n");
  }

  void debugPrint(kvr_amount v) { std::printf("x: %llu\n\n", static_cast<unsigned long long>(v)); }

  void debugPrint(int v) { std::printf("x: %d\n\n", v); }

  void debugPrint(const bits64& b)
  {
    for (int i = 0; i < 64; ++i)
      std::printf("%d", b[i]);
    std::printf("\n");
  }

  // Without this overload a string literal would convert to bool and print as true.
  void debugPrint(const char* text) { std::printf("%s\n", text); }
}
