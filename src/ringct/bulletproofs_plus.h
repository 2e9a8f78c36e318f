// Bulletproof+ aggregate range proofs: 1 to 16 amounts below 2^64 per proof,
// with the commitments V = (gamma*G + v*H) / 8. As in the older Bulletproof
// every published point is stored times 8^-1. The module keeps generators,
// caches and a transcript start of its own, derived with its own domain.
//
// The provers throw std::runtime_error after an Error record (category
// "bulletproof_plus"); the batch verifier answers one bool for the whole
// batch and lets an undecodable point's exception through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/multiexp.h"
#include "ringct/rct_types.h"
#include "span.h"

namespace rct
{
  BulletproofPlus bulletproof_plus_PROVE(const keyV& sv, const keyV& gamma);
  BulletproofPlus bulletproof_plus_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma);
  BulletproofPlus bulletproof_plus_PROVE(const key& sv, const key& gamma);
  BulletproofPlus bulletproof_plus_PROVE(std::uint64_t v, const key& gamma);

  // Never modifies the proofs.
  bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs);
  bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs);
  bool bulletproof_plus_VERIFY(const BulletproofPlus& proof);

  // x^-1 mod l; throws "Cannot invert zero!" for zero.
  key invert(const key& x);
  // Every entry inverted with one inversion; throws for a zero entry.
  keyV invert(keyV x);
  // sum of a[i] * b[i] * y^(i+1)
  key weighted_inner_product(const quex::span<const key>& a, const quex::span<const key>& b, const key& y);
  key weighted_inner_product(const keyV& a, const quex::span<const key>& b, const key& y);
  // (sum of a[a0+i]*y*G[G0+i] + b[b0+i]*H[H0+i], i < size, + c*H + d*G) / 8
  key compute_LR(std::size_t size, const key& y, const std::vector<ge_p3>& G, std::size_t G0,
                 const std::vector<ge_p3>& H, std::size_t H0, const keyV& a, std::size_t a0, const keyV& b,
                 std::size_t b0, const key& c, const key& d);
  // v[i] = a * v[i] + b * v[h + i] for i < h = half of v's length; v keeps
  // its first half.
  void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b);
  // x^2 + x^4 + ... + x^n; n a power of two.
  key sum_of_even_powers(const key& x, std::size_t n);

  // The module's generators, transcript and multi-exponentiation choice,
  // visible for tests and benchmarks.
  namespace bulletproof_plus_detail
  {
    constexpr std::size_t maxN = 64;
    constexpr std::size_t maxOutputs = 16;
    constexpr std::size_t generator_count = maxN * maxOutputs;

    // Hs-to-point of base || "bulletproof_plus" || varint(index).
    ge_p3 get_exponent(const key& base, std::size_t index);
    // Builds the tables, caches and constants once; safe from any thread.
    void init_exponents();
    // After init_exponents; i < generator_count.
    const ge_p3& Gi_p3(std::size_t i);
    const ge_p3& Hi_p3(std::size_t i);
    const std::shared_ptr<straus_cached_data>& straus_cache();
    const std::shared_ptr<pippenger_cached_data>& pippenger_cache();
    const key& initial_transcript();
    const key& two_pow_64_minus_one();
    // t = Hs(t || x), and t = Hs(t || x || x')
    void update_transcript(key& transcript, const key& x);
    void update_transcript(key& transcript, const key& x, const key& x2);
    key vector_exponent(const keyV& a, const keyV& b);
    key bulletproof_plus_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms);

    // The prover with its random scalars (alpha, then dL and dR of each
    // round, then r, s, d and eta) taken from `draw` instead of skGen, so
    // that a test can fix them and compare proofs byte for byte.
    BulletproofPlus prove(const keyV& sv, const keyV& gamma, const std::function<key()>& draw);
  }
}
