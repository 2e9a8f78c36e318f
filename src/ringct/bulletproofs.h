// Bulletproof aggregate range proofs: 1 to 16 amounts below 2^64 per proof,
// with the commitments V = (gamma*G + v*H) / 8. Every point of a proof holds
// one eighth of the point the equations use; the verifier multiplies by 8.
//
// The provers throw std::runtime_error after an Error record (category
// "bulletproofs"); the batch verifier answers one bool for the whole batch
// and lets an undecodable point's exception through, so callers that need a
// plain answer catch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/multiexp.h"
#include "ringct/rct_types.h"
#include "span.h"

namespace rct
{
  Bulletproof bulletproof_PROVE(const keyV& sv, const keyV& gamma);
  Bulletproof bulletproof_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma);
  Bulletproof bulletproof_PROVE(const key& sv, const key& gamma);
  Bulletproof bulletproof_PROVE(std::uint64_t v, const key& gamma);

  // Never modifies the proofs.
  bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs);
  bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs);
  bool bulletproof_VERIFY(const Bulletproof& proof);

  // Scalar vector arithmetic modulo l; sizes are checked first
  // ("Incompatible sizes of a and b").
  keyV hadamard(const keyV& a, const keyV& b);
  keyV vector_add(const keyV& a, const keyV& b);
  keyV vector_scale(const keyV& a, const key& x);
  key inner_product(const quex::span<const key>& a, const quex::span<const key>& b);
  // A view of a[start, stop), never empty; valid while a is unchanged.
  quex::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop);
  // x^(l - 2) by a fixed chain: 0 gives 0.
  key invert_scalar(const key& x);
  // 8^-1 * (sum of a[a_start + i] * A[A_start + i]
  //         + b[b_start + i] * scale[B_start + i] * B[B_start + i]
  //         + extra_scalar * extra_point), i < size.
  key cross_vector_exponent8(std::size_t size, const std::vector<ge_p3>& A, std::size_t A_start,
                             const std::vector<ge_p3>& B, std::size_t B_start, const keyV& a, std::size_t a_start,
                             const keyV& b, std::size_t b_start, const keyV* scale, const ge_p3* extra_point,
                             const key* extra_scalar);
  // v[i] = a * scale[i] * v[i] + b * scale[h + i] * v[h + i] for i < h = half
  // of v's length (no scale: the factors alone); v keeps its first half.
  void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b);

  // The module's generators and its multi-exponentiation choice, visible for
  // tests and benchmarks.
  namespace bulletproof_detail
  {
    constexpr std::size_t maxN = 64;
    constexpr std::size_t maxOutputs = 16;
    constexpr std::size_t generator_count = maxN * maxOutputs;

    // The compressed generator number idx for a base: Hs-to-point of
    // base || "bulletproof" || varint(idx).
    key get_exponent(const key& base, std::size_t idx);
    // Builds the tables and caches once; safe from any thread.
    void init_exponents();
    // After init_exponents; i < generator_count.
    const ge_p3& Gi_p3(std::size_t i);
    const ge_p3& Hi_p3(std::size_t i);
    const std::shared_ptr<straus_cached_data>& straus_cache();
    const std::shared_ptr<pippenger_cached_data>& pippenger_cache();
    // 2^0 ... 2^63 and their sum 2^64 - 1.
    const keyV& twoN();
    const key& sum_twoN();
    // sum of a[i] * Gi_p3[i] + b[i] * Hi_p3[i]
    key vector_exponent(const keyV& a, const keyV& b);
    key bulletproof_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms);
  }
}
