// RingCT key arithmetic: random scalars and points, scalar multiplications,
// sums of points, the subgroup test, hashing to scalars and to points, and
// conversions between 64-bit amounts and keys.
//
// An operation that takes an encoded point decodes it first; a point that
// does not decode is logged (category "ringct") and thrown as
// std::runtime_error "ge_frombytes_vartime failed at <n>", n naming the
// check, before any output is written. Multiplications of secrets run in
// constant time; sums serve public values and do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "crypto/crypto_ops.h"
#include "ringct/rct_types.h"

namespace rct
{
  extern const key zero;
  extern const key identity;  // the neutral point; the same bytes are the scalar 1
  extern const key two;
  extern const key eight;
  extern const key inv_eight;  // 8^-1 mod l: stored points carry this factor
  extern const key minus_one;
  extern const key group_order;  // l
  extern const key G;
  // 8 times the point whose encoding is the Keccak digest of G: the amount
  // generator of commitments.
  extern const key H;

  // Fresh uniformly random non-zero reduced scalars.
  void skGen(key& sk);
  key skGen();
  keyV skvGen(std::size_t rows);
  key pointGen();
  void keyPairGen(key& sk, key& pk);
  std::tuple<key, key> keyPairGen();
  // (secret, public): public.mask = secret.mask * G + amount * H, or + bH.
  std::tuple<ctkey, ctkey> ctKeyPairGen(kvr_amount amount);
  std::tuple<ctkey, ctkey> ctKeyPairGen(const key& bH);
  // Modulo `upper`; an upper limit of 0 returns the whole 64-bit value.
  kvr_amount randomAmount(kvr_amount upper);
  keyM makeKeyM(std::size_t rows, std::size_t cols);
  // The names the ring-signature code uses for two of the above.
  inline void skpkGen(key& sk, key& pk) { keyPairGen(sk, pk); }
  inline std::tuple<key, key> skpkGen() { return keyPairGen(); }
  inline key pkGen() { return pointGen(); }

  // a reduced first.
  void scalarmultBase(key& aG, const key& a);
  key scalarmultBase(const key& a);
  void scalarmultKey(key& aP, const key& P, const key& a);
  key scalarmultKey(const key& P, const key& a);
  // From H's own table, in constant time; any 32 bytes, taken mod l.
  key scalarmultH(const key& a);
  key scalarmult8(const key& P);
  void scalarmult8(ge_p3& res, const key& P);
  // P decodes and l * P is the identity. Never logs or throws.
  bool isInMainSubgroup(const key& P);
  bool isInMainSubgroup(ge_p3& out, const key& P);
  // The same test on a point already expanded by precomp, in variable time:
  // for public points such as key images.
  bool isInMainSubgroup(const ge_dsmp table);

  void addKeys(key& AB, const key& A, const key& B);
  key addKeys(const key& A, const key& B);
  // The sum of all; the identity for none.
  key addKeys(const keyV& A);
  void addKeys(key& out, const keyV& A);
  void subKeys(key& AB, const key& A, const key& B);
  // a*G + B
  void addKeysG(key& aGB, const key& a, const key& B);
  inline void addKeys1(key& aGB, const key& a, const key& B) { addKeysG(aGB, a, B); }
  // a*G + b*B
  void addKeys2(key& aGbB, const key& a, const key& b, const key& B);
  // Odd multiples of B for the multi-scalar forms below.
  void precomp(ge_dsmp rv, const key& B);
  // a*A + b*B
  void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B);
  void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B);
  // a*G + b*B + c*Q
  void addKeysGBC(key& out, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp Q);
  inline void addKeys_aGbBcC(key& out, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp Q)
  {
    addKeysGBC(out, a, b, B, c, Q);
  }
  // a*A + b*B + c*Q
  void addKeysABC(key& out, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                  const ge_dsmp Q);
  inline void addKeys_aAbBcC(key& out, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                             const ge_dsmp Q)
  {
    addKeysABC(out, a, A, b, B, c, Q);
  }

  // Examines all 32 bytes whatever they hold.
  bool equalKeys(const key& a, const key& b);

  // Keccak-256 (original padding), and that digest reduced mod l.
  void qs_fast_hash(key& h, const void* data, std::size_t length);
  void hash_to_scalar(key& h, const void* data, std::size_t length);
  void qs_fast_hash(key& h, const key& in);
  key qs_fast_hash(const key& in);
  void hash_to_scalar(key& h, const key& in);
  key hash_to_scalar(const key& in);
  // Four keys, 128 bytes.
  key qs_fast_hash4(const void* in);
  key hash_to_scalar4(const void* in);
  // The keys concatenated; an empty vector hashes zero bytes.
  key qs_fast_hash(const keyV& keys);
  key hash_to_scalar(const keyV& keys);
  key qs_fast_hash(const keyArray64& keys);
  key hash_to_scalar(const keyArray64& keys);
  // 8 times the curve map of the key's digest: a point of the prime-order
  // subgroup. Never fails.
  void hash_to_p3(ge_p3& out, const key& k);

  void d2h(key& out, kvr_amount v);
  key d2h(kvr_amount v);
  // Bytes 8 to 31 are ignored.
  kvr_amount h2d(const key& k);
  void amountToBits(bits64& out, kvr_amount v);
  inline void d2b(bits64& out, kvr_amount v) { amountToBits(out, v); }
  void keyToBits(bits64& out, const key& k);
  void bitsToKey(key& out, const bits64& b);
  kvr_amount bitsToAmount(const bits64& b);

  // `in` reduced mod l into `out`; `in` is left alone.
  void sc_reduce32_to(unsigned char* out, const unsigned char* in);
  // [1, x, x^2, ..., x^(n-1)]
  keyV vector_powers(const key& x, std::size_t n);

  // Debugging aids; they write to standard output.
  void debugPrint(const key& k);
  void debugPrint(bool b);
  void debugPrint(const char* data, int length);
  void debugPrint(const keyV& v);
  void debugPrint(const keyM& m);
  void debugPrint(kvr_amount v);
  void debugPrint(int v);
  void debugPrint(const bits64& b);
  void debugPrint(const char* text);
}
