#include "ringct/bulletproofs_plus.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "common/varint_text.h"
#include "log.h"
#include "ringct/bulletproofs.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "bulletproof_plus"

namespace rct
{
  namespace
  {
    using namespace bulletproof_plus_detail;

    // log2 of generator_count: the L and R size of a proof of 16 amounts.
    constexpr std::size_t max_rounds_per_proof = 10;
    static_assert(std::size_t(1) << max_rounds_per_proof == generator_count, "one round per halving");

    // The module's one-time state: written under exponents_init_mutex
    // before exponents_initialized is set, read without a lock afterwards
    // (every reader passes through init_exponents first).
    ge_p3 Gi_table[generator_count];
    ge_p3 Hi_table[generator_count];
    std::shared_ptr<straus_cached_data> straus_generator_cache;
    std::shared_ptr<pippenger_cached_data> pippenger_generator_cache;
    key initial_transcript_value;
    key two_pow_64_minus_one_value;
    std::mutex exponents_init_mutex;
    bool exponents_initialized = false;

    bool refuse(const char* message)
    {
      MERROR(message);
      return false;
    }

    key sc_mul_(const key& a, const key& b)
    {
      key r;
      sc_mul(r.bytes, a.bytes, b.bytes);
      return r;
    }

    key sc_add_(const key& a, const key& b)
    {
      key r;
      sc_add(r.bytes, a.bytes, b.bytes);
      return r;
    }

    key sc_sub_(const key& a, const key& b)
    {
      key r;
      sc_sub(r.bytes, a.bytes, b.bytes);
      return r;
    }

    std::size_t padded_log(std::size_t m)
    {
      std::size_t logM = 0;
      while (logM < 5 && (std::size_t(1) << logM) < m)
        ++logM;
      return logM;
    }

    // The halves of one folding round combined in place, v[i] = x * lo[i] +
    // y * hi[i] kept as v[i] = lo[i] + (y / x) * hi[i] with the common
    // factor x carried apart by the caller (a product per entry saved); the
    // upper half is wiped before v shrinks to the lower.
    void fold_scalars(keyV& v, std::size_t half, const key& y_over_x)
    {
      for (std::size_t i = 0; i < half; ++i)
        sc_muladd(v[i].bytes, v[half + i].bytes, y_over_x.bytes, v[i].bytes);
      memwipe(v.data() + half, (v.size() - half) * sizeof(key));
      v.resize(half);
    }
  }

  key invert(const key& x)
  {
    if (x == zero)
      MERROR_THROW("Cannot invert zero!");
    return invert_scalar(x);
  }

  keyV invert(keyV x)
  {
    keyV prefix(x.size());
    key acc = identity;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      if (x[i] == zero)
        MERROR_THROW("Cannot invert zero!");
      prefix[i] = acc;
      sc_mul(acc.bytes, acc.bytes, x[i].bytes);
    }
    acc = invert(acc);
    for (std::size_t i = x.size(); i-- > 0;)
    {
      const key old = x[i];
      sc_mul(x[i].bytes, acc.bytes, prefix[i].bytes);
      sc_mul(acc.bytes, acc.bytes, old.bytes);
    }
    return x;
  }

  key weighted_inner_product(const quex::span<const key>& a, const quex::span<const key>& b, const key& y)
  {
    if (a.size() != b.size())
      MERROR_THROW("Incompatible sizes of a and b");
    if (a.size() == 0)
      return zero;
    // Horner's rule from the top entry down: two products per entry rather
    // than three.
    key res, product;
    sc_mul(res.bytes, a[a.size() - 1].bytes, b[a.size() - 1].bytes);
    for (std::size_t i = a.size() - 1; i-- > 0;)
    {
      sc_mul(product.bytes, a[i].bytes, b[i].bytes);
      sc_muladd(res.bytes, res.bytes, y.bytes, product.bytes);
    }
    sc_mul(res.bytes, res.bytes, y.bytes);
    return res;
  }

  key weighted_inner_product(const keyV& a, const quex::span<const key>& b, const key& y)
  {
    if (a.size() != b.size())
      MERROR_THROW("Incompatible sizes of a and b");
    return weighted_inner_product(quex::span<const key>(a.data(), a.size()), b, y);
  }

  key compute_LR(std::size_t size, const key& y, const std::vector<ge_p3>& G_, std::size_t G0,
                 const std::vector<ge_p3>& H_, std::size_t H0, const keyV& a, std::size_t a0, const keyV& b,
                 std::size_t b0, const key& c, const key& d)
  {
    // Sums rather than differences, so that huge offsets cannot wrap.
    if (G0 + size > G_.size() || G0 + size < size)
      MERROR_THROW("Incompatible size for G");
    if (H0 + size > H_.size() || H0 + size < size)
      MERROR_THROW("Incompatible size for H");
    if (a0 + size > a.size() || a0 + size < size)
      MERROR_THROW("Incompatible size for a");
    if (b0 + size > b.size() || b0 + size < size)
      MERROR_THROW("Incompatible size for b");
    if (size > generator_count)
      MERROR_THROW("size is too large");

    std::vector<MultiexpData> data;
    data.reserve(2 * size + 2);
    tools::wipe_contents_on_exit wipe_data(data);
    const key y_inv_eight = sc_mul_(y, inv_eight);
    for (std::size_t i = 0; i < size; ++i)
    {
      data.emplace_back(sc_mul_(a[a0 + i], y_inv_eight), G_[G0 + i]);
      data.emplace_back(sc_mul_(b[b0 + i], inv_eight), H_[H0 + i]);
    }
    data.emplace_back(sc_mul_(c, inv_eight), rct::H);
    data.emplace_back(sc_mul_(d, inv_eight), rct::G);
    return bulletproof_plus_multiexp(data, 0);
  }

  void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b)
  {
    if (v.size() & 1)
      MERROR_THROW("Vector size should be even");
    const std::size_t half = v.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
    {
      ge_dsmp p0, p1;
      ge_dsm_precomp(p0, &v[i]);
      ge_dsm_precomp(p1, &v[half + i]);
      ge_double_scalarmult_precomp_vartime2_p3(&v[i], a.bytes, p0, b.bytes, p1);
    }
    v.resize(half);
  }

  key sum_of_even_powers(const key& x, std::size_t n)
  {
    if (n == 0 || (n & (n - 1)) != 0)
      MERROR_THROW("Need n to be a power of 2");
    key x1 = sc_mul_(x, x);
    key res = x1;
    while (n > 2)
    {
      sc_muladd(res.bytes, x1.bytes, res.bytes, res.bytes);
      sc_mul(x1.bytes, x1.bytes, x1.bytes);
      n /= 2;
    }
    return res;
  }

  namespace bulletproof_plus_detail
  {
    ge_p3 get_exponent(const key& base, std::size_t index)
    {
      static const std::string domain = "bulletproof_plus";
      std::string bytes(reinterpret_cast<const char*>(base.bytes), sizeof(base.bytes));
      bytes += domain;
      bytes += tools::varint_to_string(index);
      key k;
      qs_fast_hash(k, bytes.data(), bytes.size());
      ge_p3 p;
      hash_to_p3(p, k);
      key e;
      ge_p3_tobytes(e.bytes, &p);
      if (e == identity)
        MERROR_THROW("Exponent is point at infinity");
      return p;
    }

    void init_exponents()
    {
      std::lock_guard<std::mutex> lock(exponents_init_mutex);
      if (exponents_initialized)
        return;

      std::vector<MultiexpData> data;
      data.reserve(2 * generator_count);
      for (std::size_t i = 0; i < generator_count; ++i)
      {
        Hi_table[i] = get_exponent(H, 2 * i);
        Gi_table[i] = get_exponent(H, 2 * i + 1);
        data.emplace_back(zero, Gi_table[i]);
        data.emplace_back(zero, Hi_table[i]);
      }
      straus_generator_cache = straus_init_cache(data, straus_generator_terms);
      pippenger_generator_cache = pippenger_init_cache(data, 0, 0);

      key power = two;
      for (int i = 0; i < 6; ++i)
        sc_mul(power.bytes, power.bytes, power.bytes);
      sc_sub(two_pow_64_minus_one_value.bytes, power.bytes, identity.bytes);

      static const char transcript_domain[] = "bulletproof_plus_transcript";
      key domain_hash;
      qs_fast_hash(domain_hash, transcript_domain, sizeof(transcript_domain) - 1);
      ge_p3 start;
      hash_to_p3(start, domain_hash);
      ge_p3_tobytes(initial_transcript_value.bytes, &start);

      exponents_initialized = true;
    }

    const ge_p3& Gi_p3(std::size_t i) { return Gi_table[i]; }
    const ge_p3& Hi_p3(std::size_t i) { return Hi_table[i]; }
    const std::shared_ptr<straus_cached_data>& straus_cache() { return straus_generator_cache; }
    const std::shared_ptr<pippenger_cached_data>& pippenger_cache() { return pippenger_generator_cache; }
    const key& initial_transcript() { return initial_transcript_value; }
    const key& two_pow_64_minus_one() { return two_pow_64_minus_one_value; }

    void update_transcript(key& transcript, const key& x)
    {
      key buffer[2] = {transcript, x};
      hash_to_scalar(transcript, buffer, sizeof(buffer));
    }

    void update_transcript(key& transcript, const key& x, const key& x2)
    {
      key buffer[3] = {transcript, x, x2};
      hash_to_scalar(transcript, buffer, sizeof(buffer));
    }

    key vector_exponent(const keyV& a, const keyV& b)
    {
      if (a.size() != b.size())
        MERROR_THROW("Incompatible sizes of a and b");
      if (a.size() > generator_count)
        MERROR_THROW("Incompatible sizes of a and maxN");
      std::vector<MultiexpData> data;
      data.reserve(2 * a.size());
      tools::wipe_contents_on_exit wipe_data(data);
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        data.emplace_back(a[i], Gi_table[i]);
        data.emplace_back(b[i], Hi_table[i]);
      }
      return bulletproof_plus_multiexp(data, 2 * a.size());
    }

    key bulletproof_plus_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms)
    {
      return generator_multiexp(data, generator_terms, straus_generator_cache, pippenger_generator_cache);
    }
  }

  namespace
  {
    // The generator vectors of the inner-product rounds are not folded
    // point by point (a double multiplication per point and round, with
    // fresh tables each time). Each is kept as weights over points held with
    // their tables of odd multiples: entry i of the current vector, of
    // length n, is the sum over t of weights[t] * points[i + t * n]. A fold
    // only doubles the weights, and the L and R of a round are one sum each
    // over the held points. As those sums grow with the weights, the entries
    // are computed as points every three rounds (n sums of eight terms;
    // measured quicker than every two or four rounds). Folding and weighting
    // give the same points, so the same proofs.
    constexpr std::size_t rounds_between_points = 3;

    // Where the odd multiples of one point are.
    struct multiples_ref
    {
      const ge_cached* multiples;
      std::size_t stride;
      const ge_precomp* affine = nullptr;
      // The odd multiples of 2^128 times the point, affine, where held.
      const ge_precomp* shifted = nullptr;
    };

    // Asks for the 8 affine multiples of a point ahead of their use.
    void prefetch_multiples(const ge_precomp* table)
    {
      if (table)
        for (std::size_t byte = 0; byte < 8 * sizeof(ge_precomp); byte += 64)
          __builtin_prefetch(reinterpret_cast<const char*>(table) + byte);
    }

    struct weighted_points
    {
      // 8 odd multiples per point computed here, each written before it is
      // read (so never zero-filled first).
      std::unique_ptr<ge_cached[]> built;
      // The same multiples made affine, for the sums that read them.
      std::unique_ptr<ge_precomp[]> affine;
      std::vector<multiples_ref> points;
      keyV weights;

      odd_multiples_term term(const key& scalar, std::size_t i) const
      {
        return {scalar, points[i].multiples, points[i].stride, points[i].affine};
      }
    };

    // The generators in cached form: Gi[k] at 2k, Hi[k] at 2k + 1.
    const ge_cached& cached_generator(std::size_t k, bool hi)
    {
      return pippenger_generator_cache->points[2 * k + (hi ? 1 : 0)];
    }

    // out = in when bit is 1, unchanged when it is 0, in constant time.
    void cmov_cached(ge_cached& out, const ge_cached& in, unsigned int bit)
    {
      fe_cmov(out.YplusX, in.YplusX, bit);
      fe_cmov(out.YminusX, in.YminusX, bit);
      fe_cmov(out.Z, in.Z, bit);
      fe_cmov(out.T2d, in.T2d, bit);
    }

    struct fe_wrap
    {
      fe v;
    };

    void make_affine(const ge_cached* in, ge_precomp* out, std::size_t count)
    {
      std::vector<fe_wrap> prefix(count);
      fe acc;
      fe_1(acc);
      for (std::size_t k = 0; k < count; ++k)
      {
        fe_copy(prefix[k].v, acc);
        fe_mul(acc, acc, in[k].Z);
      }
      fe inverse;
      fe_invert(inverse, acc);
      for (std::size_t k = count; k-- > 0;)
      {
        fe z_inverse;
        fe_mul(z_inverse, inverse, prefix[k].v);
        fe_mul(inverse, inverse, in[k].Z);
        fe_mul(out[k].yplusx, in[k].YplusX, z_inverse);
        fe_mul(out[k].yminusx, in[k].YminusX, z_inverse);
        fe_mul(out[k].xy2d, in[k].T2d, z_inverse);
      }
    }

    // Every Gi and Hi with its 8 odd multiples made affine (about 2 MB),
    // and the bare generators made affine, made once by the first proof.
    struct affine_generators
    {
      std::vector<ge_precomp> multiples[2];
      std::vector<ge_precomp> bare[2];
    };

    const affine_generators& generators_affine()
    {
      static std::once_flag made;
      static affine_generators held;
      std::call_once(made, [] {
        for (const bool hi : {false, true})
        {
          std::vector<ge_cached> cached(8 * generator_count);
          for (std::size_t i = 0; i < generator_count; ++i)
            ge_dsm_precomp(&cached[8 * i], hi ? &Hi_table[i] : &Gi_table[i]);
          held.multiples[hi ? 1 : 0].resize(cached.size());
          make_affine(cached.data(), held.multiples[hi ? 1 : 0].data(), cached.size());
          std::vector<ge_cached> bare(generator_count);
          for (std::size_t i = 0; i < generator_count; ++i)
            bare[i] = cached_generator(i, hi);
          held.bare[hi ? 1 : 0].resize(generator_count);
          make_affine(bare.data(), held.bare[hi ? 1 : 0].data(), generator_count);
        }
      });
      return held;
    }

    // 2^128 times each Gi and Hi, with its 8 odd multiples made affine. A
    // sum of generators under full-size scalars then takes each scalar as
    // two halves, s*P = lo*P + hi*(2^128*P), and needs half the doublings.
    // Made for the first MN generators by the first proof of that size, in
    // levels of 64, 64, 128 ... generators, so that a process proving only
    // two amounts makes a quarter of them (each generator costs 128
    // doublings once).
    constexpr std::size_t shifted_levels = max_rounds_per_proof - 5;

    struct shifted_generators
    {
      std::vector<ge_precomp> multiples[2];
      std::once_flag allocated;
      std::once_flag made[shifted_levels];
    };

    const shifted_generators& generators_shifted(std::size_t count)
    {
      static shifted_generators held;
      std::call_once(held.allocated, [] {
        held.multiples[0].resize(8 * generator_count);
        held.multiples[1].resize(8 * generator_count);
      });
      const auto first_of = [](std::size_t level) { return level == 0 ? 0 : maxN << (level - 1); };
      for (std::size_t level = 0; level < shifted_levels && first_of(level) < count; ++level)
        std::call_once(held.made[level], [level, first_of] {
          const std::size_t first = first_of(level), end = maxN << level;
          std::vector<ge_cached> cached(8 * (end - first));
          for (const bool hi : {false, true})
          {
            for (std::size_t i = first; i < end; ++i)
            {
              ge_p2 p2;
              ge_p3_to_p2(&p2, hi ? &Hi_table[i] : &Gi_table[i]);
              ge_p1p1 doubled;
              for (int k = 0; k < 128; ++k)
              {
                ge_p2_dbl(&doubled, &p2);
                if (k < 127)
                  ge_p1p1_to_p2(&p2, &doubled);
              }
              ge_p3 shifted;
              ge_p1p1_to_p3(&shifted, &doubled);
              ge_dsm_precomp(&cached[8 * (i - first)], &shifted);
            }
            make_affine(cached.data(), &held.multiples[hi ? 1 : 0][8 * first], cached.size());
          }
        });
      return held;
    }

    // The first count Gi (or Hi) generators, weight 1, read through their
    // affine tables alone.
    weighted_points generator_points(std::size_t count, bool hi)
    {
      const affine_generators& affine = generators_affine();
      const shifted_generators& shifted = generators_shifted(count);
      weighted_points v;
      v.points.resize(count);
      for (std::size_t i = 0; i < count; ++i)
        v.points[i] = {nullptr, 1, &affine.multiples[hi ? 1 : 0][8 * i], &shifted.multiples[hi ? 1 : 0][8 * i]};
      v.weights = {identity};
      return v;
    }

    // y, the challenges and the weights are public: libsodium's inversion,
    // several times quicker than the fixed chain of invert, serves them.
    key invert_public(const key& x)
    {
      key out;
      if (crypto_core_ed25519_scalar_invert(out.bytes, x.bytes) != 0)
        MERROR_THROW("Cannot invert zero!");
      return out;
    }

    // The fold v[i] = a * v[i] + b * v[n/2 + i] on coefficients over a start
    // vector: the upper half of the vector is the lower half of the start
    // one step further on.
    void fold_coefficients(keyV& w, const key& a, const key& b)
    {
      keyV next(2 * w.size());
      for (std::size_t t = 0; t < w.size(); ++t)
      {
        sc_mul(next[2 * t].bytes, a.bytes, w[t].bytes);
        sc_mul(next[2 * t + 1].bytes, b.bytes, w[t].bytes);
      }
      w = std::move(next);
    }

    // The points are public (generators folded by public challenges).
    // The n entries of the current vector as points of their own. They keep
    // the first weight, so that the first term of each sum has the scalar 1
    // and costs one addition.
    void compute_points(weighted_points& v, std::size_t n)
    {
      const std::size_t span = v.weights.size();
      const key first_inverse = invert_public(v.weights[0]);
      keyV scalars(span, identity);
      for (std::size_t t = 1; t < span; ++t)
        sc_mul(scalars[t].bytes, v.weights[t].bytes, first_inverse.bytes);
      // Over points held with their 2^128 multiples (the generators), each
      // scalar but the first (1) as its low and high 128 bits.
      const bool split = v.points[0].shifted != nullptr;
      keyV high(span, zero);
      if (split)
        for (std::size_t t = 1; t < span; ++t)
        {
          std::copy(scalars[t].bytes + 16, scalars[t].bytes + 32, high[t].bytes);
          std::fill(scalars[t].bytes + 16, scalars[t].bytes + 32, 0);
        }
      weighted_points next;
      next.built.reset(new ge_cached[8 * n]);
      next.points.resize(n);
      std::vector<odd_multiples_term> terms;
      terms.reserve(2 * span);
      for (std::size_t i = 0; i < n; ++i)
      {
        terms.clear();
        for (std::size_t t = 0; t < span; ++t)
        {
          terms.push_back(v.term(scalars[t], i + t * n));
          if (split && t > 0)
            terms.push_back({high[t], nullptr, 1, v.points[i + t * n].shifted});
        }
        // The tables of the next entry's points are far apart in memory:
        // fetched while this entry is summed.
        if (i + 1 < n)
          for (std::size_t t = 0; t < span; ++t)
          {
            prefetch_multiples(v.points[i + 1 + t * n].affine);
            prefetch_multiples(v.points[i + 1 + t * n].shifted);
          }
        const ge_p3 p = sliding_window_multiexp(terms);
        ge_dsm_precomp(&next.built[8 * i], &p);
      }
      next.affine.reset(new ge_precomp[8 * n]);
      make_affine(next.built.get(), next.affine.get(), 8 * n);
      for (std::size_t i = 0; i < n; ++i)
        next.points[i] = {&next.built[8 * i], 1, &next.affine[8 * i]};
      next.weights = {v.weights[0]};
      v = std::move(next);
    }

    // Odd multiples of the two fixed points of every L and R.
    struct fixed_points
    {
      ge_dsmp G_multiples, H_multiples;

      fixed_points()
      {
        ge_p3 p;
        ge_frombytes_vartime(&p, G.bytes);
        ge_dsm_precomp(G_multiples, &p);
        ge_frombytes_vartime(&p, H.bytes);
        ge_dsm_precomp(H_multiples, &p);
      }
    };

    // The terms c*H + d*G of an L or R, each over 8, and the encoded sum.
    key finish_round_point(std::vector<odd_multiples_term>& terms, const key& c, const key& d,
                           const fixed_points& fixed)
    {
      terms.push_back({sc_mul_(c, inv_eight), fixed.H_multiples, 1});
      terms.push_back({sc_mul_(d, inv_eight), fixed.G_multiples, 1});
      const ge_p3 sum = sliding_window_multiexp(terms);
      key out;
      ge_p3_tobytes(out.bytes, &sum);
      return out;
    }

    // (sum over i < half of a_scale*a[a0+i]*y*Gv[G0+i] + b_scale*b[b0+i]*Hv[H0+i], plus c*H + d*G) / 8,
    // Gv and Hv the current vectors of length n: the L or R of a round.
    key round_point(std::size_t half, std::size_t n, const key& y, const weighted_points& Gv, std::size_t G0,
                    const weighted_points& Hv, std::size_t H0, const keyV& a, std::size_t a0, const key& a_scale,
                    const keyV& b, std::size_t b0, const key& b_scale, const key& c, const key& d,
                    const fixed_points& fixed)
    {
      std::vector<odd_multiples_term> terms;
      terms.reserve(half * (Gv.weights.size() + Hv.weights.size()) + 2);
      tools::wipe_contents_on_exit wipe_terms(terms);
      const key y_inv_eight = sc_mul_(sc_mul_(y, a_scale), inv_eight);
      const key b_inv_eight = sc_mul_(b_scale, inv_eight);
      for (std::size_t t = 0; t < Gv.weights.size(); ++t)
      {
        const key factor = sc_mul_(Gv.weights[t], y_inv_eight);
        for (std::size_t i = 0; i < half; ++i)
          terms.push_back(Gv.term(sc_mul_(a[a0 + i], factor), t * n + G0 + i));
      }
      for (std::size_t t = 0; t < Hv.weights.size(); ++t)
      {
        const key factor = sc_mul_(Hv.weights[t], b_inv_eight);
        for (std::size_t i = 0; i < half; ++i)
          terms.push_back(Hv.term(sc_mul_(b[b0 + i], factor), t * n + H0 + i));
      }
      return finish_round_point(terms, c, d, fixed);
    }

    // While the held points are still the generators (the rounds before the
    // first computed points), an L or R needs no term per generator. The
    // vectors start as aprime = aL - z and bprime = aL - 1 + z + D, with
    // D[k] = d[k] * y^(MN-k), and a fold of a vector folds its coefficients
    // over that start (alpha, beta): in a round of current length n
    //   aprime[i] = sum over s of alpha[s] * aL[i + s*n] - z * sum(alpha)
    //   bprime[i] = sum over s of beta[s] * aL[i + s*n] + (z - 1) * sum(beta) + Dn[i]
    // Their parts in L and R are sums of generators picked by the amount
    // bits, one constant-time addition per generator, and sums of ranges of
    // generators, each taken with a public scalar. D, and each fold Dn of
    // it, is a constant K times the product of lambda[p] over the set bits p
    // of the index: its part comes from sums of the Hi over blocks of
    // MN >> rounds_between_points, each weighted by that product over the
    // bits within a block, made once per attempt.
    struct bit_rounds
    {
      const keyV& aL;
      std::size_t log_MN;
      key K;
      keyV alpha{identity}, beta{identity};
      keyV lambda{};                      // per bit of a generator index
      std::vector<ge_cached> block_sums{};  // 8 odd multiples each
    };

    // sum over i < count of aL[b0 + i] * (Gi or Hi)[g0 + i]: each generator
    // costs one addition of itself or of the identity, whatever the bit.
    void bit_sum(ge_p3& out, const keyV& aL, std::size_t b0, bool hi, std::size_t g0, std::size_t count)
    {
      ge_p3_0(&out);
      const std::vector<ge_precomp>& bare = generators_affine().bare[hi ? 1 : 0];
      tools::scrubbed<ge_precomp> pick;
      tools::scrubbed<ge_p1p1> step;
      for (std::size_t i = 0; i < count; ++i)
      {
        // the identity, affine: y+x = y-x = 1, 2dxy = 0
        fe_1(pick.yplusx);
        fe_1(pick.yminusx);
        fe_0(pick.xy2d);
        const unsigned int bit = aL[b0 + i].bytes[0] & 1;
        fe_cmov(pick.yplusx, bare[g0 + i].yplusx, bit);
        fe_cmov(pick.yminusx, bare[g0 + i].yminusx, bit);
        fe_cmov(pick.xy2d, bare[g0 + i].xy2d, bit);
        ge_madd(&step, &out, &pick);
        ge_p1p1_to_p3(&out, &step);
      }
    }

    // sum over i < count of (Gi or Hi)[g0 + i]
    void generator_sum(ge_p3& out, bool hi, std::size_t g0, std::size_t count)
    {
      ge_p3_0(&out);
      const std::vector<ge_precomp>& bare = generators_affine().bare[hi ? 1 : 0];
      ge_p1p1 step;
      for (std::size_t i = 0; i < count; ++i)
      {
        ge_madd(&step, &out, &bare[g0 + i]);
        ge_p1p1_to_p3(&out, &step);
      }
    }

    // product of lambda[p] over the set bits of u, from bit `from` of an index
    key lambda_product(const keyV& lambda, std::size_t from, std::size_t u)
    {
      key out = identity;
      for (std::size_t r = 0; u >> r; ++r)
        if ((u >> r) & 1)
          sc_mul(out.bytes, out.bytes, lambda[from + r].bytes);
      return out;
    }

    // lambda[p] for the index bits: (2/y)^(2^p) for the bits below 64, the
    // position within an amount's block, (z^2 / y^64)^(2^(p-6)) above; then
    // the block sums of the Hi.
    void start_bit_rounds(bit_rounds& b, const key& yinv, const key& z2, const weighted_points& Hv)
    {
      b.lambda.resize(b.log_MN);
      for (std::size_t p = 0; p < b.log_MN; ++p)
      {
        if (p == 0)
          b.lambda[p] = sc_mul_(two, yinv);
        else if (p == 6)
        {
          key y_64_inv = yinv;
          for (int i = 0; i < 6; ++i)
            sc_mul(y_64_inv.bytes, y_64_inv.bytes, y_64_inv.bytes);
          b.lambda[p] = sc_mul_(z2, y_64_inv);
        }
        else
          b.lambda[p] = sc_mul_(b.lambda[p - 1], b.lambda[p - 1]);
      }

      const std::size_t blocks = std::size_t(1) << rounds_between_points;
      const std::size_t block = (std::size_t(1) << b.log_MN) / blocks;
      std::vector<odd_multiples_term> terms(block);
      for (std::size_t i = 0; i < block; ++i)
        terms[i].scalar = lambda_product(b.lambda, 0, i);
      b.block_sums.resize(8 * blocks);
      for (std::size_t q = 0; q < blocks; ++q)
      {
        for (std::size_t i = 0; i < block; ++i)
          terms[i] = Hv.term(terms[i].scalar, q * block + i);
        // The next block's tables fetched while this one is summed.
        if (q + 1 < blocks)
          for (std::size_t i = 0; i < block; ++i)
            prefetch_multiples(Hv.points[(q + 1) * block + i].affine);
        const ge_p3 sum = sliding_window_multiexp(terms);
        ge_dsm_precomp(&b.block_sums[8 * q], &sum);
      }
    }

    // The L (left) or R of round j, n the current length, Gv and Hv still
    // weights over the generators: (y*<aprime part, Gprime part> + <bprime
    // part, Hprime part> + c*H + d*G) / 8 as in round_point.
    key bit_round_point(bool left, std::size_t j, std::size_t n, const key& y, const bit_rounds& b,
                        const weighted_points& Gv, const weighted_points& Hv, const key& z, const key& c,
                        const key& d, const fixed_points& fixed)
    {
      const std::size_t half = n / 2, span = b.alpha.size();
      // The generator sums depend on the amount bits.
      std::vector<ge_cached> multiples(8 * 2 * (span * span + span));
      tools::wipe_contents_on_exit wipe_multiples(multiples);
      std::size_t next = 0;
      const auto table = [&](const ge_p3& p) {
        ge_dsm_precomp(&multiples[8 * next], &p);
        return &multiples[8 * next++];
      };
      std::vector<odd_multiples_term> terms;
      terms.reserve(2 * (span * span + span) + (std::size_t(1) << rounds_between_points) / 2 + 2);
      tools::wipe_contents_on_exit wipe_terms(terms);
      tools::scrubbed<ge_p3> sum;

      key sum_alpha = zero, sum_beta = zero;
      for (std::size_t s = 0; s < span; ++s)
      {
        sc_add(sum_alpha.bytes, sum_alpha.bytes, b.alpha[s].bytes);
        sc_add(sum_beta.bytes, sum_beta.bytes, b.beta[s].bytes);
      }
      // aprime pairs with the upper Gprime in L, its upper half with the lower
      // in R; bprime the other way round with Hprime.
      const std::size_t a0 = left ? 0 : half, G0 = left ? half : 0;
      const std::size_t b0 = left ? half : 0, H0 = left ? 0 : half;
      const key y8 = sc_mul_(y, inv_eight);
      const key minus_z_sum_alpha = sc_sub_(zero, sc_mul_(z, sum_alpha));
      const key z_minus_1_sum_beta = sc_mul_(sc_sub_(z, identity), sum_beta);
      for (std::size_t t = 0; t < span; ++t)
      {
        const key wG = sc_mul_(Gv.weights[t], y8), wH = sc_mul_(Hv.weights[t], inv_eight);
        for (std::size_t s = 0; s < span; ++s)
        {
          bit_sum(sum, b.aL, a0 + s * n, false, G0 + t * n, half);
          terms.push_back({sc_mul_(b.alpha[s], wG), table(sum), 1});
          bit_sum(sum, b.aL, b0 + s * n, true, H0 + t * n, half);
          terms.push_back({sc_mul_(b.beta[s], wH), table(sum), 1});
        }
        generator_sum(sum, false, G0 + t * n, half);
        terms.push_back({sc_mul_(minus_z_sum_alpha, wG), table(sum), 1});
        generator_sum(sum, true, H0 + t * n, half);
        terms.push_back({sc_mul_(z_minus_1_sum_beta, wH), table(sum), 1});
      }

      // Dn's part: sum over i < half of Dn[b0 + i] * Hprime[H0 + i], where
      // Dn[b0 + i] is K times the product of lambda over the bits of i, and
      // over the bit of half too in L (b0 = half). In Hprime's weights each
      // range of half generators is a run of blocks; block u of a run is
      // weighted by the product over the bits of u above a block's own.
      const std::size_t block_bits = b.log_MN - rounds_between_points;
      const std::size_t blocks_per_half = (std::size_t(1) << rounds_between_points) / span / 2;
      const std::size_t block = (n << j) >> rounds_between_points;
      const key K8 = sc_mul_(left ? sc_mul_(b.K, b.lambda[b.log_MN - j - 1]) : b.K, inv_eight);
      for (std::size_t t = 0; t < span; ++t)
      {
        const key wH = sc_mul_(Hv.weights[t], K8);
        for (std::size_t u = 0; u < blocks_per_half; ++u)
        {
          const std::size_t q = (t * n + H0) / block + u;
          terms.push_back({sc_mul_(wH, lambda_product(b.lambda, block_bits, u)), &b.block_sums[8 * q], 1});
        }
      }
      return finish_round_point(terms, c, d, fixed);
    }

    // (sum of Gi[k] over the set bits k of aL, minus Hi[k] over the clear
    // ones, plus alpha*G) / 8: the commitment to aL and aR = aL - 1. Every
    // bit costs the same constant-time addition, whatever its value.
    key commit_bits(const keyV& aL, const key& alpha)
    {
      tools::scrubbed<ge_p3> sum;
      ge_scalarmult_base(&sum, alpha.bytes);
      tools::scrubbed<ge_cached> pick;
      tools::scrubbed<ge_p1p1> step;
      for (std::size_t k = 0; k < aL.size(); ++k)
      {
        const ge_cached& h = cached_generator(k, true);
        // -Hi[k]: x negated swaps Y+X with Y-X and negates 2dT.
        fe_copy(pick.YplusX, h.YminusX);
        fe_copy(pick.YminusX, h.YplusX);
        fe_copy(pick.Z, h.Z);
        fe_neg(pick.T2d, h.T2d);
        cmov_cached(pick, cached_generator(k, false), aL[k].bytes[0] & 1);
        ge_add(&step, &sum, &pick);
        ge_p1p1_to_p3(&sum, &step);
      }
      tools::scrubbed<ge_p3> scaled;
      ge_scalarmult_p3(&scaled, inv_eight.bytes, &sum);
      key out;
      ge_p3_tobytes(out.bytes, &scaled);
      return out;
    }
  }

  BulletproofPlus bulletproof_plus_PROVE(const keyV& sv, const keyV& gamma)
  {
    return prove(sv, gamma, [] { return skGen(); });
  }

  BulletproofPlus bulletproof_plus_detail::prove(const keyV& sv, const keyV& gamma, const std::function<key()>& draw)
  {
    if (sv.size() != gamma.size())
      MERROR_THROW("Incompatible sizes of sv and gamma");
    if (sv.empty())
      MERROR_THROW("sv is empty");
    for (const key& s : sv)
      if (sc_check(s.bytes) != 0)
        MERROR_THROW("Invalid sv input");
    for (const key& g : gamma)
      if (sc_check(g.bytes) != 0)
        MERROR_THROW("Invalid gamma input");

    init_exponents();

    const std::size_t n = sv.size();
    if (n > maxOutputs)
      MERROR_THROW("sv/gamma are too large");
    const std::size_t logM = padded_log(n);
    const std::size_t M = std::size_t(1) << logM;
    const std::size_t MN = maxN * M;
    const std::size_t logMN = logM + 6;

    keyV V(n);
    for (std::size_t j = 0; j < n; ++j)
      addKeys2(V[j], sc_mul_(gamma[j], inv_eight), sc_mul_(sv[j], inv_eight), H);

    keyV aL(MN), aR(MN);
    // The amount bits are as secret as the amounts.
    tools::wipe_contents_on_exit wipe_aL(aL);
    tools::wipe_contents_on_exit wipe_aR(aR);
    for (std::size_t j = 0; j < M; ++j)
    {
      for (std::size_t i = 0; i < maxN; ++i)
      {
        const std::size_t k = maxN * j + i;
        const bool bit = j < n && ((sv[j].bytes[i / 8] >> (i % 8)) & 1);
        aL[k] = bit ? identity : zero;
        aR[k] = bit ? zero : minus_one;
      }
    }
    const key V_hash = hash_to_scalar(V);
    const fixed_points fixed;

    for (;;)
    {
      keyV aprime(MN), bprime(MN);
      // The nonces and blinding vectors of one attempt, wiped however it ends.
      tools::scrubbed<key> alpha, alpha1, dL, dR, r, s, d_, eta;
      tools::wipe_contents_on_exit wipe_aprime(aprime);
      tools::wipe_contents_on_exit wipe_bprime(bprime);

      key transcript = initial_transcript_value;
      update_transcript(transcript, V_hash);

      alpha = draw();
      const key A = commit_bits(aL, alpha);

      update_transcript(transcript, A);
      const key y = transcript;
      if (y == zero)
      {
        MINFO("y is 0, trying again");
        continue;
      }
      const key z = hash_to_scalar(y);
      transcript = z;
      if (z == zero)
      {
        MINFO("z is 0, trying again");
        continue;
      }
      const key z2 = sc_mul_(z, z);

      const key yinv = invert_public(y);
      // y^(2^j) and y^-(2^j): the rounds need no other powers of y.
      keyV y_pow2(logMN + 1, y), yinv_pow2(logMN + 1, yinv);
      for (std::size_t j = 1; j <= logMN; ++j)
      {
        sc_mul(y_pow2[j].bytes, y_pow2[j - 1].bytes, y_pow2[j - 1].bytes);
        sc_mul(yinv_pow2[j].bytes, yinv_pow2[j - 1].bytes, yinv_pow2[j - 1].bytes);
      }
      const key& y_MN = y_pow2[logMN];

      // aprime starts as aL - z, bprime as aR + z + D, D[64j + i] = z^(2(j+1)) * 2^i * y^(MN-64j-i):
      // each entry of D is the one before times 2/y, and the first of an
      // amount's block the first of the block before times z^2 / y^64.
      {
        const key two_over_y = sc_mul_(two, yinv), block_step = sc_mul_(z2, yinv_pow2[6]);
        key block_first = sc_mul_(z2, y_MN), D_k;
        for (std::size_t j = 0; j < M; ++j)
        {
          if (j > 0)
            sc_mul(block_first.bytes, block_first.bytes, block_step.bytes);
          D_k = block_first;
          for (std::size_t i = 0; i < maxN; ++i)
          {
            const std::size_t k = maxN * j + i;
            if (i > 0)
              sc_mul(D_k.bytes, D_k.bytes, two_over_y.bytes);
            sc_sub(aprime[k].bytes, aL[k].bytes, z.bytes);
            sc_add(bprime[k].bytes, aR[k].bytes, z.bytes);
            sc_add(bprime[k].bytes, bprime[k].bytes, D_k.bytes);
          }
        }
      }

      alpha1 = alpha;
      {
        const key y_MN_1 = sc_mul_(y_MN, y);
        key p = identity;
        for (std::size_t j = 0; j < n; ++j)
        {
          sc_mul(p.bytes, p.bytes, z2.bytes);
          sc_muladd(alpha1.bytes, sc_mul_(y_MN_1, p).bytes, gamma[j].bytes, alpha1.bytes);
        }
      }

      weighted_points Gprime = generator_points(MN, false), Hprime = generator_points(MN, true);
      // aprime and bprime are held as these factors times their entries.
      key a_scale = identity, b_scale = identity;
      bit_rounds early{aL, logMN, sc_mul_(z2, y_MN)};
      start_bit_rounds(early, yinv, z2, Hprime);
      keyV L(logMN), R(logMN);
      std::size_t nprime = MN;
      std::size_t round = 0;
      bool zero_challenge = false;
      while (nprime > 1)
      {
        nprime /= 2;
        const key& yinv_n = yinv_pow2[logMN - 1 - round];
        const key& y_n = y_pow2[logMN - 1 - round];
        const key ab_scale = sc_mul_(a_scale, b_scale);
        const key cL = sc_mul_(
            weighted_inner_product(slice(aprime, 0, nprime), slice(bprime, nprime, bprime.size()), y), ab_scale);
        // The factor y^nprime of every upper entry of aprime, taken out of
        // the sum.
        const key cR = sc_mul_(
            weighted_inner_product(slice(aprime, nprime, aprime.size()), slice(bprime, 0, nprime), y),
            sc_mul_(y_n, ab_scale));

        dL = draw();
        dR = draw();
        if (round < rounds_between_points)
        {
          L[round] = bit_round_point(true, round, 2 * nprime, yinv_n, early, Gprime, Hprime, z, cL, dL, fixed);
          R[round] = bit_round_point(false, round, 2 * nprime, y_n, early, Gprime, Hprime, z, cR, dR, fixed);
        }
        else
        {
          L[round] = round_point(nprime, 2 * nprime, yinv_n, Gprime, nprime, Hprime, 0, aprime, 0, a_scale, bprime,
                                 nprime, b_scale, cL, dL, fixed);
          R[round] = round_point(nprime, 2 * nprime, y_n, Gprime, 0, Hprime, nprime, aprime, nprime, a_scale,
                                 bprime, 0, b_scale, cR, dR, fixed);
        }

        update_transcript(transcript, L[round], R[round]);
        const key challenge = transcript;
        if (challenge == zero)
        {
          MINFO("challenge is 0, trying again");
          zero_challenge = true;
          break;
        }
        const key cinv = invert_public(challenge);
        const key challenge2 = sc_mul_(challenge, challenge), cinv2 = sc_mul_(cinv, cinv);

        fold_coefficients(Gprime.weights, cinv, sc_mul_(yinv_n, challenge));
        fold_coefficients(Hprime.weights, challenge, cinv);
        // aprime folds by (challenge, cinv * y^nprime), bprime by (cinv,
        // challenge).
        fold_scalars(aprime, nprime, sc_mul_(cinv2, y_n));
        sc_mul(a_scale.bytes, a_scale.bytes, challenge.bytes);
        fold_scalars(bprime, nprime, challenge2);
        sc_mul(b_scale.bytes, b_scale.bytes, cinv.bytes);
        if (round < rounds_between_points)
        {
          fold_coefficients(early.alpha, challenge, sc_mul_(cinv, y_n));
          fold_coefficients(early.beta, cinv, challenge);
          // D folds as cinv * D[i] + challenge * D[nprime + i] = D[i] * (cinv + challenge * lambda[p]),
          // p the bit of nprime.
          sc_mul(early.K.bytes, early.K.bytes,
                 sc_add_(cinv, sc_mul_(challenge, early.lambda[logMN - 1 - round])).bytes);
        }

        sc_muladd(alpha1.bytes, dL.bytes, challenge2.bytes, alpha1.bytes);
        sc_muladd(alpha1.bytes, dR.bytes, cinv2.bytes, alpha1.bytes);
        ++round;
        if (nprime > 1 && round % rounds_between_points == 0)
        {
          compute_points(Gprime, nprime);
          compute_points(Hprime, nprime);
        }
      }
      if (zero_challenge)
        continue;
      sc_mul(aprime[0].bytes, aprime[0].bytes, a_scale.bytes);
      sc_mul(bprime[0].bytes, bprime[0].bytes, b_scale.bytes);

      r = draw();
      s = draw();
      d_ = draw();
      eta = draw();

      // (r*Gprime[0] + s*Hprime[0] + d*G + (r*y*bprime[0] + s*y*aprime[0])*H) / 8, with the
      // one-entry vectors as their weights.
      tools::scrubbed<key> r_y_b{sc_mul_(sc_mul_(r, y), bprime[0])};
      sc_muladd(r_y_b.bytes, sc_mul_(s, y).bytes, aprime[0].bytes, r_y_b.bytes);
      keyV r_vector{r}, s_vector{s};
      tools::wipe_contents_on_exit wipe_r_vector(r_vector);
      tools::wipe_contents_on_exit wipe_s_vector(s_vector);
      const key A1 = round_point(1, 1, identity, Gprime, 0, Hprime, 0, r_vector, 0, identity, s_vector, 0, identity,
                                 r_y_b, d_, fixed);

      key B;
      addKeys2(B, sc_mul_(eta, inv_eight), sc_mul_(sc_mul_(sc_mul_(r, y), s), inv_eight), H);

      update_transcript(transcript, A1, B);
      const key e = transcript;
      if (e == zero)
      {
        MINFO("e is 0, trying again");
        continue;
      }

      key r1, s1, d1;
      sc_muladd(r1.bytes, aprime[0].bytes, e.bytes, r.bytes);
      sc_muladd(s1.bytes, bprime[0].bytes, e.bytes, s.bytes);
      sc_muladd(d1.bytes, d_.bytes, e.bytes, eta.bytes);
      sc_muladd(d1.bytes, alpha1.bytes, sc_mul_(e, e).bytes, d1.bytes);
      return BulletproofPlus(V, A, A1, B, r1, s1, d1, L, R);
    }
  }

  BulletproofPlus bulletproof_plus_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma)
  {
    if (v.size() != gamma.size())
      MERROR_THROW("Incompatible sizes of v and gamma");
    keyV sv(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      sv[i] = d2h(v[i]);
    return bulletproof_plus_PROVE(sv, gamma);
  }

  BulletproofPlus bulletproof_plus_PROVE(const key& sv, const key& gamma)
  {
    return bulletproof_plus_PROVE(keyV{sv}, keyV{gamma});
  }

  BulletproofPlus bulletproof_plus_PROVE(std::uint64_t v, const key& gamma)
  {
    return bulletproof_plus_PROVE(std::vector<std::uint64_t>{v}, keyV{gamma});
  }

  namespace
  {
    struct bp_plus_proof_data
    {
      key y, z, e;
      keyV challenges;
      std::size_t logM, inv_offset;
    };

    // What the batch has gathered so far: the points with their weights,
    // the per-index weights of the generator tables, and the weights of G
    // and H. common_by_logM holds, per log2 of the padded commitment count,
    // the sum of e^2*z*w of the proofs of that size, added to every
    // generator index that they use once all proofs are in.
    struct bp_plus_batch
    {
      std::vector<MultiexpData> terms;
      keyV gi_scalars, hi_scalars;
      key G_scalar = zero, H_scalar = zero;
      keyV common_by_logM;
    };

    // One proof's random weight w and the powers of its challenges that
    // its terms share.
    struct bp_plus_weights
    {
      key w, minus_w, e2, z2, y_MN, y_MN_1;
    };

    // A proof's shape and scalars checked, its transcript replayed into its
    // challenges, and the challenges and y queued for the batch inversion.
    bool bp_plus_read_challenges(const BulletproofPlus& proof, bp_plus_proof_data& pd, keyV& inverse_list)
    {
      if (sc_check(proof.r1.bytes) != 0 || sc_check(proof.s1.bytes) != 0 || sc_check(proof.d1.bytes) != 0)
        return refuse("Input scalar not in range");
      if (proof.V.empty())
        return refuse("V does not have at least one element");
      if (proof.L.size() != proof.R.size())
        return refuse("Mismatched L and R sizes");
      if (proof.L.empty())
        return refuse("Empty proof");
      // The generator tables hold the 1024 generator pairs of 16 commitments
      // (10 rounds). The size rule below would let 17 to 32 commitments
      // through with 11 rounds, so refuse anything larger before the
      // generator count is derived from it.
      if (proof.V.size() > maxOutputs || proof.L.size() > max_rounds_per_proof)
        return refuse("Proof is not the expected size");

      key transcript = initial_transcript_value;
      update_transcript(transcript, hash_to_scalar(proof.V));
      update_transcript(transcript, proof.A);
      pd.y = transcript;
      if (pd.y == zero)
        return refuse("y == 0");
      pd.z = transcript = hash_to_scalar(pd.y);
      if (pd.z == zero)
        return refuse("z == 0");

      pd.logM = padded_log(proof.V.size());
      const std::size_t rounds = pd.logM + 6;
      if (proof.L.size() != rounds)
        return refuse("Proof is not the expected size");
      if (rounds == 0)
        return refuse("Zero rounds");

      pd.challenges.resize(rounds);
      for (std::size_t j = 0; j < rounds; ++j)
      {
        update_transcript(transcript, proof.L[j], proof.R[j]);
        pd.challenges[j] = transcript;
        if (pd.challenges[j] == zero)
          return refuse("challenges[j] == 0");
      }
      update_transcript(transcript, proof.A1, proof.B);
      pd.e = transcript;
      if (pd.e == zero)
        return refuse("e == 0");

      pd.inv_offset = inverse_list.size();
      for (const key& c : pd.challenges)
        inverse_list.push_back(c);
      inverse_list.push_back(pd.y);
      return true;
    }

    bp_plus_weights bp_plus_draw_weights(const bp_plus_proof_data& pd, std::size_t MN)
    {
      bp_plus_weights k;
      do
        k.w = skGen();
      while (k.w == zero);
      k.minus_w = sc_sub_(zero, k.w);
      k.y_MN = pd.y;
      for (std::size_t m = MN; m > 1; m /= 2)
        sc_mul(k.y_MN.bytes, k.y_MN.bytes, k.y_MN.bytes);
      k.y_MN_1 = sc_mul_(k.y_MN, pd.y);
      k.e2 = sc_mul_(pd.e, pd.e);
      k.z2 = sc_mul_(pd.z, pd.z);
      return k;
    }

    // The commitments, B, A1 and A, each taken times 8 so that no torsion
    // part passes.
    void bp_plus_add_commitment_terms(bp_plus_batch& batch, const BulletproofPlus& proof, const bp_plus_proof_data& pd,
                                      const bp_plus_weights& k)
    {
      std::vector<ge_p3> V8(proof.V.size());
      for (std::size_t j = 0; j < proof.V.size(); ++j)
        scalarmult8(V8[j], proof.V[j]);
      ge_p3 A1_8, B8, A8;
      scalarmult8(A1_8, proof.A1);
      scalarmult8(B8, proof.B);
      scalarmult8(A8, proof.A);

      // V[j] carries -w * e^2 * y^(MN+1) * z^(2(j+1)).
      key s = sc_mul_(sc_mul_(sc_sub_(zero, k.e2), k.y_MN_1), k.w);
      for (std::size_t j = 0; j < proof.V.size(); ++j)
      {
        sc_mul(s.bytes, s.bytes, k.z2.bytes);
        batch.terms.emplace_back(s, V8[j]);
      }
      batch.terms.emplace_back(k.minus_w, B8);
      batch.terms.emplace_back(sc_mul_(k.minus_w, pd.e), A1_8);
      batch.terms.emplace_back(sc_mul_(k.minus_w, k.e2), A8);
    }

    // The weights of G and H: w*d1, and
    // w * (r1*y*s1 + e^2 * (y^(MN+1)*z*sum_d + (z^2 - z)*sum_y)).
    void bp_plus_add_base_scalars(bp_plus_batch& batch, const BulletproofPlus& proof, const bp_plus_proof_data& pd,
                                  const bp_plus_weights& k, std::size_t M, std::size_t MN)
    {
      sc_muladd(batch.G_scalar.bytes, k.w.bytes, proof.d1.bytes, batch.G_scalar.bytes);

      const key sum_d = sc_mul_(two_pow_64_minus_one_value, sum_of_even_powers(pd.z, 2 * M));
      // y + y^2 + ... + y^MN = y * (1 + y + ... + y^(MN-1)), the latter by
      // doubling the number of terms with each squaring: MN is a power of
      // two.
      key sum_y = sc_add_(identity, pd.y);
      {
        key y_power = pd.y;
        for (std::size_t left = MN; left > 2; left /= 2)
        {
          sc_mul(y_power.bytes, y_power.bytes, y_power.bytes);
          sc_muladd(sum_y.bytes, y_power.bytes, sum_y.bytes, sum_y.bytes);
        }
        sc_mul(sum_y.bytes, sum_y.bytes, pd.y.bytes);
      }

      key inner = sc_mul_(sc_mul_(k.y_MN_1, pd.z), sum_d);
      sc_muladd(inner.bytes, sc_sub_(k.z2, pd.z).bytes, sum_y.bytes, inner.bytes);
      key total = sc_mul_(sc_mul_(proof.r1, pd.y), proof.s1);
      sc_muladd(total.bytes, k.e2.bytes, inner.bytes, total.bytes);
      sc_muladd(batch.H_scalar.bytes, k.w.bytes, total.bytes, batch.H_scalar.bytes);
    }

    // gi_scalars[i] += a * challenge_products[i] + e^2*z*w and
    // hi_scalars[i] += e*s1*w * challenge_products[MN-1-i] - e^2*z*w + b * d[i]:
    // the term e^2*z*w, the same for every index below MN, is summed per
    // proof size and added once per index after the last proof.
    void bp_plus_add_generator_scalars(bp_plus_batch& batch, const BulletproofPlus& proof,
                                       const bp_plus_proof_data& pd, const bp_plus_weights& k, const key* cinv,
                                       const key& yinv, std::size_t M, std::size_t MN)
    {
      const std::size_t rounds = pd.logM + 6;
      keyV d(MN);
      d[0] = k.z2;
      for (std::size_t i = 1; i < maxN; ++i)
        sc_add(d[i].bytes, d[i - 1].bytes, d[i - 1].bytes);
      for (std::size_t j = 1; j < M; ++j)
        for (std::size_t i = 0; i < maxN; ++i)
          sc_mul(d[j * maxN + i].bytes, d[(j - 1) * maxN + i].bytes, k.z2.bytes);

      keyV challenge_products(MN);
      challenge_products[0] = cinv[0];
      challenge_products[1] = pd.challenges[0];
      for (std::size_t j = 1; j < rounds; ++j)
      {
        const std::size_t slots = std::size_t(1) << (j + 1);
        for (std::size_t t = slots; t > 0; t -= 2)
        {
          const std::size_t half = (t - 2) / 2;
          sc_mul(challenge_products[t - 1].bytes, challenge_products[half].bytes, pd.challenges[j].bytes);
          sc_mul(challenge_products[t - 2].bytes, challenge_products[half].bytes, cinv[j].bytes);
        }
      }

      const key e_s1_w = sc_mul_(sc_mul_(pd.e, proof.s1), k.w);
      key& common = batch.common_by_logM[pd.logM];
      sc_muladd(common.bytes, sc_mul_(k.e2, pd.z).bytes, k.w.bytes, common.bytes);
      key a = sc_mul_(sc_mul_(pd.e, proof.r1), k.w);
      key b = sc_mul_(sc_mul_(sc_sub_(zero, k.e2), k.w), k.y_MN);
      keyV& gi = batch.gi_scalars;
      keyV& hi = batch.hi_scalars;
      for (std::size_t i = 0; i < MN; ++i)
      {
        sc_muladd(gi[i].bytes, a.bytes, challenge_products[i].bytes, gi[i].bytes);
        sc_muladd(hi[i].bytes, e_s1_w.bytes, challenge_products[MN - 1 - i].bytes, hi[i].bytes);
        sc_muladd(hi[i].bytes, b.bytes, d[i].bytes, hi[i].bytes);
        sc_mul(a.bytes, a.bytes, yinv.bytes);
        sc_mul(b.bytes, b.bytes, yinv.bytes);
      }
    }

    // The L and R of each round, times 8, weighted by the squared challenge
    // and its inverse.
    void bp_plus_add_round_terms(bp_plus_batch& batch, const BulletproofPlus& proof, const bp_plus_proof_data& pd,
                                 const bp_plus_weights& k, const key* cinv)
    {
      const std::size_t rounds = pd.logM + 6;
      std::vector<ge_p3> L8(rounds), R8(rounds);
      for (std::size_t j = 0; j < rounds; ++j)
        scalarmult8(L8[j], proof.L[j]);
      for (std::size_t j = 0; j < rounds; ++j)
        scalarmult8(R8[j], proof.R[j]);
      const key minus_w_e2 = sc_mul_(k.minus_w, k.e2);
      for (std::size_t j = 0; j < rounds; ++j)
      {
        batch.terms.emplace_back(sc_mul_(minus_w_e2, sc_mul_(pd.challenges[j], pd.challenges[j])), L8[j]);
        batch.terms.emplace_back(sc_mul_(minus_w_e2, sc_mul_(cinv[j], cinv[j])), R8[j]);
      }
    }

    // One proof's share of the batch, under a fresh random weight so that
    // no proof can cancel another's error.
    bool bp_plus_add_proof(bp_plus_batch& batch, const BulletproofPlus& proof, const bp_plus_proof_data& pd,
                           const keyV& inverse_list)
    {
      const std::size_t M = std::size_t(1) << pd.logM;
      const std::size_t MN = maxN * M;
      const std::size_t rounds = pd.logM + 6;
      if (proof.L.size() != rounds)
        return refuse("Proof is not the expected size");

      const bp_plus_weights k = bp_plus_draw_weights(pd, MN);
      const key& yinv = inverse_list[pd.inv_offset + rounds];
      const key* cinv = &inverse_list[pd.inv_offset];
      bp_plus_add_commitment_terms(batch, proof, pd, k);
      bp_plus_add_base_scalars(batch, proof, pd, k, M, MN);
      bp_plus_add_generator_scalars(batch, proof, pd, k, cinv, yinv, M, MN);
      bp_plus_add_round_terms(batch, proof, pd, k, cinv);
      return true;
    }

    // Generator index i is used by every proof whose MN is above i. Walking
    // the sizes down, the running sum holds the proofs of this size and
    // larger: those that use the indices from MN/2 to MN - 1 of this size
    // (from 0 for the smallest).
    void bp_plus_spread_common_scalars(bp_plus_batch& batch, std::size_t max_logM, std::size_t generator_terms_count)
    {
      key common = zero;
      for (std::size_t logM = max_logM + 1; logM-- > 0;)
      {
        sc_add(common.bytes, common.bytes, batch.common_by_logM[logM].bytes);
        const std::size_t band_start = logM == 0 ? 0 : maxN << (logM - 1);
        const std::size_t band_end = std::min(maxN << logM, generator_terms_count);
        for (std::size_t i = band_start; i < band_end; ++i)
        {
          sc_add(batch.gi_scalars[i].bytes, batch.gi_scalars[i].bytes, common.bytes);
          sc_sub(batch.hi_scalars[i].bytes, batch.hi_scalars[i].bytes, common.bytes);
        }
      }
    }

    // The whole batch holds when its weighted sum is the identity. The
    // generator terms go in the slots kept for them at the front.
    bool bp_plus_batch_sums_to_identity(bp_plus_batch& batch, std::size_t generator_terms_count)
    {
      batch.terms.emplace_back(batch.G_scalar, G);
      batch.terms.emplace_back(batch.H_scalar, H);
      for (std::size_t i = 0; i < generator_terms_count; ++i)
      {
        batch.terms[2 * i] = MultiexpData(batch.gi_scalars[i], Gi_table[i]);
        batch.terms[2 * i + 1] = MultiexpData(batch.hi_scalars[i], Hi_table[i]);
      }
      if (bulletproof_plus_multiexp(batch.terms, 2 * generator_terms_count) != identity)
        return refuse("Verification failure");
      return true;
    }
  }

  bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs)
  {
    init_exponents();

    std::vector<bp_plus_proof_data> proof_data;
    proof_data.reserve(proofs.size());
    keyV inverse_list;
    inverse_list.reserve(11 * proofs.size());
    std::size_t max_rounds = 0, max_logM = 0, total_V = 0;
    for (const BulletproofPlus* p : proofs)
    {
      proof_data.emplace_back();
      if (!bp_plus_read_challenges(*p, proof_data.back(), inverse_list))
        return false;
      max_rounds = std::max(max_rounds, p->L.size());
      max_logM = std::max(max_logM, proof_data.back().logM);
      total_V += p->V.size();
    }

    if (max_rounds >= 32)
      return refuse("At least one proof is too large");
    const std::size_t generator_terms_count = std::size_t(1) << max_rounds;
    bp_plus_batch batch;
    batch.terms.reserve(total_V + 2 * generator_terms_count + proofs.size() * (2 * max_logM + 16));
    batch.terms.resize(2 * generator_terms_count);
    batch.gi_scalars.assign(generator_terms_count, zero);
    batch.hi_scalars.assign(generator_terms_count, zero);
    batch.common_by_logM.assign(max_logM + 1, zero);

    inverse_list = invert(std::move(inverse_list));
    for (std::size_t p = 0; p < proofs.size(); ++p)
      if (!bp_plus_add_proof(batch, *proofs[p], proof_data[p], inverse_list))
        return false;
    bp_plus_spread_common_scalars(batch, max_logM, generator_terms_count);
    return bp_plus_batch_sums_to_identity(batch, generator_terms_count);
  }

  bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs)
  {
    std::vector<const BulletproofPlus*> pointers;
    pointers.reserve(proofs.size());
    for (const BulletproofPlus& proof : proofs)
      pointers.push_back(&proof);
    return bulletproof_plus_VERIFY(pointers);
  }

  bool bulletproof_plus_VERIFY(const BulletproofPlus& proof)
  {
    return bulletproof_plus_VERIFY(std::vector<const BulletproofPlus*>{&proof});
  }
}
