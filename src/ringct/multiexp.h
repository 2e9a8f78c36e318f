// Multi-exponentiation: sums s_0*P_0 + ... + s_(n-1)*P_(n-1) over the curve,
// the heavy operation of both range proofs. Straus (4-bit windows) and
// Pippenger (buckets of c bits) can reuse a precomputed table over the
// leading points of a term list; Bos-Coster is kept for completeness.
//
// Scalars are read as unsigned 256-bit little-endian integers, all 256 bits
// used by Straus and Pippenger. Everything here is variable-time and must
// only see public values. Failures are logged (category "multiexp") and
// thrown as std::runtime_error; the term lists passed by reference are never
// changed.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/rct_types.h"

namespace rct
{
  struct MultiexpData
  {
    key scalar;
    ge_p3 point;

    MultiexpData() = default;
    MultiexpData(const key& s, const ge_p3& p) : scalar(s), point(p) {}
    // Throws "ge_frombytes_vartime failed" when the point does not decode.
    MultiexpData(const key& s, const key& p);
  };

  // Entry (j - 1) * size + i holds j * P_i for j = 1 ... 15: grouped by
  // multiple, so one window digit reads a contiguous row.
  struct straus_cached_data
  {
    std::size_t size = 0;
    ge_cached* table = nullptr;

    straus_cached_data() = default;
    ~straus_cached_data();
    straus_cached_data(const straus_cached_data&) = delete;
    straus_cached_data& operator=(const straus_cached_data&) = delete;
  };

  // Entry i holds P_(start + i) of the list it was built from.
  struct pippenger_cached_data
  {
    std::size_t size = 0;
    ge_cached* points = nullptr;

    pippenger_cached_data() = default;
    ~pippenger_cached_data();
    pippenger_cached_data(const pippenger_cached_data&) = delete;
    pippenger_cached_data& operator=(const pippenger_cached_data&) = delete;
  };

  // At least 2 terms. The scalars are subtracted modulo l, so the result is
  // the true sum only for points of the prime-order subgroup.
  key bos_coster_heap_conv(std::vector<MultiexpData> data);
  // At least 1 term; zero scalars and identity points are left out, and a
  // scalar far above the next one is halved first.
  key bos_coster_heap_conv_robust(std::vector<MultiexpData> data);

  // Over the first N terms (0: all).
  std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, std::size_t N = 0);
  std::size_t straus_cache_size_bytes(const std::shared_ptr<straus_cached_data>& cache);
  // An empty cache builds a temporary one over all terms; step 0 means 192.
  key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache = {},
             std::size_t step = 0);

  // Over terms start ... start + N - 1 (N 0: all from start on).
  std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data,
                                                              std::size_t start = 0, std::size_t N = 0);
  std::size_t pippenger_cache_size_bytes(const std::shared_ptr<pippenger_cached_data>& cache);
  // Window width 2 ... 9 for a term count.
  std::size_t choose_pippenger_c(std::size_t N);
  // Terms below cache_size (0: all the cache covers) take their points from
  // the cache, the rest from a temporary table; c 0 means choose_pippenger_c.
  key pippenger(const std::vector<MultiexpData>& data, const std::shared_ptr<pippenger_cached_data>& cache = {},
                std::size_t cache_size = 0, std::size_t c = 0);

  // One term of a sum over precomputed odd multiples: multiples[k * stride]
  // holds (2k + 1) * P for k = 0 ... 7, so that a ge_dsmp (stride 1) or a
  // column of a Straus table (stride twice its size) serves as it is.
  struct odd_multiples_term
  {
    key scalar;
    const ge_cached* multiples;
    std::size_t stride;
    // The same multiples made affine (Z = 1), the 8 of them side by side,
    // when the caller has them: each addition saves a field multiplication.
    const ge_precomp* affine = nullptr;
  };
  // Sum of the terms by interleaved sliding windows of width 5 (odd digits
  // -15 ... 15): one chain of doublings for the whole sum and about one
  // addition per six bits of each scalar. The caller builds the tables, so a
  // point that takes part in several sums pays for its table once.
  ge_p3 sliding_window_multiexp(const std::vector<odd_multiples_term>& terms);

  // The integer 2^n, n < 256.
  key pow2(std::size_t n);

  // The rule by which each range-proof module picks an algorithm for a list
  // whose first `generator_terms` terms are its generators in cache order
  // (0: none). The module Straus table covers 232 generator terms; below 96
  // uncached terms Straus beats Pippenger.
  enum class multiexp_method
  {
    straus,
    straus_cached,
    pippenger,
    pippenger_cached,
  };
  multiexp_method choose_multiexp(std::size_t terms, std::size_t generator_terms);
  constexpr std::size_t straus_generator_terms = 232;

  // Runs the method choose_multiexp names, with a module's two generator
  // tables.
  key generator_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms,
                         const std::shared_ptr<straus_cached_data>& straus_cache,
                         const std::shared_ptr<pippenger_cached_data>& pippenger_cache);
}
