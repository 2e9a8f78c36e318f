/*
 * Builds and checks aggregated range proofs that show each committed amount fits in 64 bits, in a
 * proof whose size grows with the logarithm of the amount count. The prover splits amounts into
 * bits, blinds them, derives challenges from a running hash, then halves two vectors round by
 * round until one scalar of each is left. The verifier replays the same hashes, so the order of
 * hashed items has to match on both sides. It folds the proofs of a batch into one weighted
 * multi-exponentiation that must come out as the identity. Both sides share generator tables and
 * caches that init_exponents fills once, and it has to run before anything reads them.
 */
#include "ringct/bulletproofs.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/perf_timer.h"
#include "common/varint_text.h"
#include "log.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "bulletproofs"

namespace rct
{
  namespace
  {
    using namespace bulletproof_detail;

    // log2 of generator_count: the L and R size of a proof of 16 amounts.
    constexpr std::size_t max_rounds_per_proof = 10;
    static_assert(std::size_t(1) << max_rounds_per_proof == generator_count, "one round per halving");

    // -(8^-1) mod l
    const key minus_inv_eight = {{0x74, 0xa4, 0x19, 0x7a, 0xf0, 0x7d, 0x0b, 0xf7, 0x05, 0xc2, 0xda, 0x25, 0x2b, 0x5c, 0x0b,
                                  0x0d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a}};

    // The module's one-time state: written under exponents_init_mutex
    // before exponents_initialized is set, read without a lock afterwards
    // (every reader passes through init_exponents first).
    ge_p3 Gi_table[generator_count];
    ge_p3 Hi_table[generator_count];
    // Both caches are built from the tables in the order Gi[0], Hi[0], Gi[1], Hi[1] and so on, and
    // a multiexp that names leading generator terms must list them in that order.
    std::shared_ptr<straus_cached_data> straus_generator_cache;
    std::shared_ptr<pippenger_cached_data> pippenger_generator_cache;
    std::mutex exponents_init_mutex;
    bool exponents_initialized = false;

    // Hs of up to six 32-byte values concatenated.
    key hash_keys(std::initializer_list<key> keys)
    {
      // The fixed buffer has no bounds test, so the limit of six is the caller's duty. The longest
      // list hashed below has five keys.
      key buffer[6];
      std::size_t n = 0;
      for (const key& k : keys)
        buffer[n++] = k;
      key h;
      hash_to_scalar(h, buffer, n * sizeof(key));
      return h;
    }

    // Returning by value lets products be nested as arguments, while the in-place sc_ calls remain
    // for accumulating loops.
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

    ge_p3 decode_generator(const key& k)
    {
      ge_p3 p;
      if (ge_frombytes_vartime(&p, k.bytes) != 0)
        MERROR_THROW("ge_frombytes_vartime failed");
      return p;
    }

    // Smallest logM with 2^logM >= m, at most 5.
    std::size_t padded_log(std::size_t m)
    {
      // One amount gives 0, three give 2 (padded to 4) and sixteen give 4. Seventeen would give 5,
      // so callers enforce maxOutputs themselves.
      std::size_t logM = 0;
      while (logM < 5 && (std::size_t(1) << logM) < m)
        ++logM;
      return logM;
    }

    quex::span<const key> whole(const keyV& v) { return {v.data(), v.size()}; }

    const keyV& make_twoN()
    {
      // A function-local static is built on first use, even under concurrent calls, so this table
      // does not depend on init_exponents.
      static const keyV powers = vector_powers(two, maxN);
      return powers;
    }

    // The halves of one folding round combined in place, v[i] = lo[i] * x +
    // hi[i] * y; the upper half is wiped before v shrinks to the lower.
    void fold_scalars(keyV& v, std::size_t half, const key& x, const key& y)
    {
      for (std::size_t i = 0; i < half; ++i)
      {
        sc_mul(v[i].bytes, v[i].bytes, x.bytes);
        sc_muladd(v[i].bytes, v[half + i].bytes, y.bytes, v[i].bytes);
      }
      // After the resize these scalars lie outside the vector's range while their memory is still
      // allocated, so they are cleared while v still covers them.
      memwipe(v.data() + half, (v.size() - half) * sizeof(key));
      v.resize(half);
    }
  }

  keyV hadamard(const keyV& a, const keyV& b)
  {
    if (a.size() != b.size())
      MERROR_THROW("Incompatible sizes of a and b");
    keyV res(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      sc_mul(res[i].bytes, a[i].bytes, b[i].bytes);
    return res;
  }

  keyV vector_add(const keyV& a, const keyV& b)
  {
    if (a.size() != b.size())
      MERROR_THROW("Incompatible sizes of a and b");
    keyV res(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      sc_add(res[i].bytes, a[i].bytes, b[i].bytes);
    return res;
  }

  keyV vector_scale(const keyV& a, const key& x)
  {
    keyV res(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      sc_mul(res[i].bytes, a[i].bytes, x.bytes);
    return res;
  }

  key inner_product(const quex::span<const key>& a, const quex::span<const key>& b)
  {
    if (a.size() != b.size())
      MERROR_THROW("Incompatible sizes of a and b");
    // Starting from zero means two empty spans give zero rather than an error.
    key res = zero;
    for (std::size_t i = 0; i < a.size(); ++i)
      sc_muladd(res.bytes, a[i].bytes, b[i].bytes, res.bytes);
    return res;
  }

  quex::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop)
  {
    if (start >= a.size())
      MERROR_THROW("Invalid start index");
    if (stop > a.size())
      MERROR_THROW("Invalid stop index");
    // The range is half open and may not be empty: slice(a, 0, 32) views the first 32 entries,
    // slice(a, 0, 0) throws. The result points into a and must not outlive it or a reallocation of
    // it.
    if (start >= stop)
      MERROR_THROW("Invalid start/stop indices");
    return {a.data() + start, stop - start};
  }

  // Zero has no inverse and comes back as zero without an error, so callers rule out zero
  // challenges first.
  key invert_scalar(const key& x)
  {
    // x^(l - 2) by a fixed addition chain: the same squarings and products
    // whatever x is.
    key _1 = x, _10, _100, _11, _101, _111, _1001, _1011, _1111;
    sc_mul(_10.bytes, _1.bytes, _1.bytes);
    sc_mul(_100.bytes, _10.bytes, _10.bytes);
    sc_mul(_11.bytes, _10.bytes, _1.bytes);
    sc_mul(_101.bytes, _10.bytes, _11.bytes);
    sc_mul(_111.bytes, _10.bytes, _101.bytes);
    sc_mul(_1001.bytes, _10.bytes, _111.bytes);
    sc_mul(_1011.bytes, _10.bytes, _1001.bytes);
    sc_mul(_1111.bytes, _100.bytes, _1011.bytes);

    struct step
    {
      int squarings;
      const key* factor;
    };
    const step chain[] = {
        {126, &_101}, {4, &_11},   {5, &_1111}, {5, &_1111}, {4, &_1001}, {2, &_11},   {5, &_1111},
        {4, &_101},   {6, &_101},  {3, &_111},  {5, &_1111}, {5, &_111},  {4, &_11},   {5, &_1011},
        {6, &_1011},  {10, &_1001}, {4, &_11},  {5, &_11},   {5, &_11},   {5, &_1001}, {4, &_111},
        {6, &_1111},  {5, &_1011}, {3, &_101},  {6, &_1111}, {3, &_101},  {3, &_11}};

    key r;
    // x^15 * x is x^16, the leading 1 of the exponent followed by four zero bits. The chain's
    // squarings add up to 248, which carries that bit to 2^252, the top bit of l - 2.
    sc_mul(r.bytes, _1111.bytes, _1.bytes);
    for (const step& s : chain)
    {
      for (int i = 0; i < s.squarings; ++i)
        sc_mul(r.bytes, r.bytes, r.bytes);
      sc_mul(r.bytes, r.bytes, s.factor->bytes);
    }
    return r;
  }

  // Computes one L or R term: the sum of a[i]*A[i] and b[i]*B[i] over the chosen ranges, plus the
  // optional extra point, all times 8^-1. The factor goes into the scalars, so no separate point
  // multiplication is needed, and the verifier cancels it by multiplying by 8.
  key cross_vector_exponent8(std::size_t size, const std::vector<ge_p3>& A, std::size_t A_start,
                             const std::vector<ge_p3>& B, std::size_t B_start, const keyV& a, std::size_t a_start,
                             const keyV& b, std::size_t b_start, const keyV* scale, const ge_p3* extra_point,
                             const key* extra_scalar)
  {
    // Sums rather than differences, so that huge indices cannot wrap.
    if (size + A_start > A.size() || size + A_start < size)
      MERROR_THROW("Incompatible size for A");
    if (size + B_start > B.size() || size + B_start < size)
      MERROR_THROW("Incompatible size for B");
    if (size + a_start > a.size() || size + a_start < size)
      MERROR_THROW("Incompatible size for a");
    if (size + b_start > b.size() || size + b_start < size)
      MERROR_THROW("Incompatible size for b");
    if (size > generator_count)
      MERROR_THROW("size is too large");
    // scale covers both halves of B, of which this call uses one, hence twice size. It is indexed
    // from B_start to stay in step with the points.
    if (scale && scale->size() / 2 != size)
      MERROR_THROW("Incompatible size for scale");
    if (!extra_point != !extra_scalar)
      MERROR_THROW("only one of extra point/scalar present");

    std::vector<MultiexpData> data;
    // Reserving the exact count keeps the vector from growing, which would release an old block
    // still holding secret scalars that the wipe guard no longer reaches.
    data.reserve(2 * size + (extra_point ? 1 : 0));
    tools::wipe_contents_on_exit wipe_data(data);
    for (std::size_t i = 0; i < size; ++i)
    {
      data.emplace_back(sc_mul_(a[a_start + i], inv_eight), A[A_start + i]);
      key bs = sc_mul_(b[b_start + i], inv_eight);
      if (scale)
        sc_mul(bs.bytes, bs.bytes, (*scale)[B_start + i].bytes);
      data.emplace_back(bs, B[B_start + i]);
    }
    if (extra_point)
      data.emplace_back(sc_mul_(*extra_scalar, inv_eight), *extra_point);
    // Zero generator terms are claimed because the points are either folded or taken from
    // differing halves of the tables, so they do not line up with the cache order.
    return bulletproof_multiexp(data, 0);
  }

  // Replaces v by half as many points, v[i] = a*v[i] + b*v[half + i], with each input point first
  // multiplied by its scale entry if there is one. Folding the scale in here means the points
  // carry it afterwards, so it must not be applied again in later rounds.
  void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b)
  {
    if (v.size() & 1)
      MERROR_THROW("Vector size should be even");
    const std::size_t half = v.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
    {
      key c0 = a, c1 = b;
      if (scale)
      {
        sc_mul(c0.bytes, a.bytes, (*scale)[i].bytes);
        sc_mul(c1.bytes, b.bytes, (*scale)[half + i].bytes);
      }
      // Both tables are computed before v[i] is overwritten. Writes stay in the lower half at
      // indices already consumed, which is what makes the in-place fold possible.
      ge_dsmp p0, p1;
      ge_dsm_precomp(p0, &v[i]);
      ge_dsm_precomp(p1, &v[half + i]);
      ge_double_scalarmult_precomp_vartime2_p3(&v[i], c0.bytes, p0, c1.bytes, p1);
    }
    v.resize(half);
  }

  namespace bulletproof_detail
  {
    // Derives a generator by hashing base, the domain string and the index text, then mapping the
    // hash to a point, so no discrete logarithm between generators is known. Any change to these
    // bytes changes the generators, and existing proofs stop verifying.
    key get_exponent(const key& base, std::size_t idx)
    {
      static const std::string domain = "bulletproof";
      std::string bytes(reinterpret_cast<const char*>(base.bytes), sizeof(base.bytes));
      bytes += domain;
      bytes += tools::varint_to_string(idx);
      key k;
      qs_fast_hash(k, bytes.data(), bytes.size());
      ge_p3 p;
      hash_to_p3(p, k);
      key e;
      ge_p3_tobytes(e.bytes, &p);
      if (e == identity)
        MERROR_THROW("Exponent is point at infinity");
      return e;
    }

    // Later calls return right after taking the lock. If a step throws, the flag stays false and
    // the next call starts over from the first generator.
    void init_exponents()
    {
      std::lock_guard<std::mutex> lock(exponents_init_mutex);
      if (exponents_initialized)
        return;

      std::vector<MultiexpData> data;
      data.reserve(2 * generator_count);
      for (std::size_t i = 0; i < generator_count; ++i)
      {
        // Even indices go to Hi and odd ones to Gi: pair 0 uses 0 and 1, pair 3 uses 6 and 7.
        // Swapping them would produce different proofs.
        Hi_table[i] = decode_generator(get_exponent(H, 2 * i));
        Gi_table[i] = decode_generator(get_exponent(H, 2 * i + 1));
        // The scalars are placeholders, since the caches are built for the points. The Gi-then-Hi
        // order here is the one vector_exponent and the batch verifier reproduce.
        data.emplace_back(zero, Gi_table[i]);
        data.emplace_back(zero, Hi_table[i]);
      }
      straus_generator_cache = straus_init_cache(data, straus_generator_terms);
      pippenger_generator_cache = pippenger_init_cache(data, 0, 0);

      const std::size_t straus_bytes = straus_cache_size_bytes(straus_generator_cache);
      const std::size_t pippenger_bytes = pippenger_cache_size_bytes(pippenger_generator_cache);
      MINFO("Hi_p3/Gi_p3 cache size: " << 2 * generator_count * sizeof(ge_cached) / 1024 << " kB");
      MINFO("Straus cache size: " << straus_bytes / 1024 << " kB");
      MINFO("Pippenger cache size: " << pippenger_bytes / 1024 << " kB");
      MINFO("Total cache size: " << (straus_bytes + pippenger_bytes) / 1024 << "kB");
      exponents_initialized = true;
    }

    // These accessors neither initialise nor lock, and the index is not checked: the caller must
    // have been through init_exponents and keep i below generator_count.
    const ge_p3& Gi_p3(std::size_t i) { return Gi_table[i]; }
    const ge_p3& Hi_p3(std::size_t i) { return Hi_table[i]; }
    const std::shared_ptr<straus_cached_data>& straus_cache() { return straus_generator_cache; }
    const std::shared_ptr<pippenger_cached_data>& pippenger_cache() { return pippenger_generator_cache; }
    const keyV& twoN() { return make_twoN(); }

    // The sum 1 + 2 + ... + 2^63 = 2^64 - 1, taken as an inner product with a vector of ones and
    // kept, because the verifier needs it for each proof.
    const key& sum_twoN()
    {
      static const key sum = [] {
        const keyV ones(maxN, identity);
        return inner_product(whole(ones), whole(make_twoN()));
      }();
      return sum;
    }

    // Sum of a[i]*Gi[i] + b[i]*Hi[i] over the leading table entries. It reads the tables directly,
    // so init_exponents must have run.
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
      // The terms are table generators in cache order throughout, so the full count is passed as
      // cacheable.
      return bulletproof_multiexp(data, 2 * a.size());
    }

    key bulletproof_multiexp(const std::vector<MultiexpData>& data, std::size_t generator_terms)
    {
      return generator_multiexp(data, generator_terms, straus_generator_cache, pippenger_generator_cache);
    }
  }

  // Proves that each sv[j], blinded by gamma[j], fits in 64 bits. The inputs are validated and the
  // bit vectors built once; the loop then runs the protocol and starts over with fresh randomness
  // whenever a challenge comes out zero.
  Bulletproof bulletproof_PROVE(const keyV& sv, const keyV& gamma)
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
    tools::LoggingPerformanceTimer timer("PROVE", "perf.bulletproofs", 1000000, tools::performance_timer_log_level);

    const std::size_t n = sv.size();
    if (n > maxOutputs)
      MERROR_THROW("sv/gamma are too large");
    // The amount count is padded to a power of two so that the vectors can be halved down to one
    // entry. Three amounts give M = 4, MN = 256 and 8 rounds.
    const std::size_t logM = padded_log(n);
    const std::size_t M = std::size_t(1) << logM;
    const std::size_t MN = maxN * M;
    const keyV& two_n = make_twoN();

    keyV V(n);
    // The proof stores V[j] as (gamma[j]*G + sv[j]*H) / 8. The verifier multiplies by 8, which
    // restores the commitment and removes any small-order component from a supplied point.
    for (std::size_t j = 0; j < n; ++j)
      addKeys2(V[j], sc_mul_(gamma[j], inv_eight), sc_mul_(sv[j], inv_eight), H);

    // aL holds the bits and aR = aL - 1, so each pair has product zero exactly when the entry is 0
    // or 1. The two 8-suffixed vectors hold the same values times 8^-1 for computing A.
    keyV aL(MN), aR(MN), aL8(MN), aR8(MN);
    // The amount bits are as secret as the amounts.
    tools::wipe_contents_on_exit wipe_aL(aL);
    tools::wipe_contents_on_exit wipe_aR(aR);
    tools::wipe_contents_on_exit wipe_aL8(aL8);
    tools::wipe_contents_on_exit wipe_aR8(aR8);
    for (std::size_t j = 0; j < M; ++j)
    {
      for (std::size_t i = 0; i < maxN; ++i)
      {
        const std::size_t k = maxN * j + i;
        // Padding amounts past n count as zero, so their bits are all clear. Only the low eight
        // bytes of sv[j] are read: i = 10 is bit 2 of byte 1.
        const bool bit = j < n && ((sv[j].bytes[i / 8] >> (i % 8)) & 1);
        aL[k] = bit ? identity : zero;
        aR[k] = bit ? zero : minus_one;
        aL8[k] = bit ? inv_eight : zero;
        aR8[k] = bit ? zero : minus_inv_eight;
      }
    }

    for (;;)
    {
      // The guards are declared after the vectors they watch, so C++ destroys them first, while
      // the memory is still owned. That holds for a continue as well as for a return or an
      // exception.
      keyV sL, sR, l0(MN), r0(MN), r1(MN), l(MN), r(MN), aprime, bprime;
      // The nonces and blinding vectors of one attempt, wiped however it ends.
      tools::scrubbed<key> alpha, rho, tau1, tau2, t1, t2;
      tools::wipe_contents_on_exit wipe_sL(sL);
      tools::wipe_contents_on_exit wipe_sR(sR);
      tools::wipe_contents_on_exit wipe_l0(l0);
      tools::wipe_contents_on_exit wipe_r0(r0);
      tools::wipe_contents_on_exit wipe_r1(r1);
      tools::wipe_contents_on_exit wipe_l(l);
      tools::wipe_contents_on_exit wipe_r(r);
      tools::wipe_contents_on_exit wipe_aprime(aprime);
      tools::wipe_contents_on_exit wipe_bprime(bprime);

      // c is the running transcript value. It starts over from V in each attempt, and each
      // challenge replaces it, so a later challenge depends on everything committed before it.
      key c = hash_to_scalar(V);

      alpha = skGen();
      const key A = addKeys(vector_exponent(aL8, aR8), scalarmultBase(sc_mul_(alpha, inv_eight)));

      sL = skvGen(MN);
      sR = skvGen(MN);
      rho = skGen();
      // sL and sR are not pre-divided as aL8 and aR8 are, so the whole point is multiplied by 8^-1
      // at the end.
      const key S = scalarmultKey(addKeys(vector_exponent(sL, sR), scalarmultBase(rho)), inv_eight);

      const key y = hash_keys({c, A, S});
      c = y;
      if (y == zero)
      {
        MINFO("y is 0, trying again");
        continue;
      }
      const key z = hash_to_scalar(y);
      c = z;
      if (z == zero)
      {
        MINFO("z is 0, trying again");
        continue;
      }

      // l0 = aL - z; r0 = (aR + z) o y^k + z^(j+2) * 2^i; r1 = y^k o sR
      const keyV zpow = vector_powers(z, M + 2);
      const keyV yMN = vector_powers(y, MN);
      for (std::size_t j = 0; j < M; ++j)
      {
        if (j + 2 >= zpow.size())
          MERROR_THROW("invalid zpow index");
        for (std::size_t i = 0; i < maxN; ++i)
        {
          if (i >= two_n.size())
            MERROR_THROW("invalid twoN index");
          const std::size_t k = j * maxN + i;
          sc_sub(l0[k].bytes, aL[k].bytes, z.bytes);
          sc_add(r0[k].bytes, aR[k].bytes, z.bytes);
          sc_mul(r0[k].bytes, r0[k].bytes, yMN[k].bytes);
          sc_muladd(r0[k].bytes, zpow[j + 2].bytes, two_n[i].bytes, r0[k].bytes);
          sc_mul(r1[k].bytes, yMN[k].bytes, sR[k].bytes);
        }
      }

      // With l(X) = l0 + sL*X and r(X) = r0 + r1*X, t1 and t2 are the coefficients of X and X^2 in
      // their inner product. They are committed in T1 and T2 before x is known, so they cannot be
      // fitted to it.
      t1 = sc_add_(inner_product(whole(l0), whole(r1)), inner_product(whole(sL), whole(r0)));
      t2 = inner_product(whole(sL), whole(r1));

      tau1 = skGen();
      tau2 = skGen();
      key T1, T2;
      addKeys2(T1, sc_mul_(tau1, inv_eight), sc_mul_(t1, inv_eight), H);
      addKeys2(T2, sc_mul_(tau2, inv_eight), sc_mul_(t2, inv_eight), H);

      const key x = hash_keys({c, z, T1, T2});
      c = x;
      if (x == zero)
      {
        MINFO("x is 0, trying again");
        continue;
      }

      // taux is the blinding of t: tau1*x + tau2*x^2 plus z^(j+2)*gamma[j] for each real amount.
      // Padding amounts have no blinding and are left out.
      key taux;
      sc_mul(taux.bytes, tau1.bytes, x.bytes);
      const key xsq = sc_mul_(x, x);
      sc_muladd(taux.bytes, tau2.bytes, xsq.bytes, taux.bytes);
      for (std::size_t j = 0; j < n; ++j)
      {
        if (j + 2 >= zpow.size())
          MERROR_THROW("invalid zpow index");
        sc_muladd(taux.bytes, zpow[j + 2].bytes, gamma[j].bytes, taux.bytes);
      }
      // mu gathers the blinding of A + x*S, which the verifier takes off again through its G term.
      key mu;
      sc_muladd(mu.bytes, x.bytes, rho.bytes, alpha.bytes);

      for (std::size_t k = 0; k < MN; ++k)
      {
        sc_muladd(l[k].bytes, sL[k].bytes, x.bytes, l0[k].bytes);
        sc_muladd(r[k].bytes, r1[k].bytes, x.bytes, r0[k].bytes);
      }
      const key t = inner_product(whole(l), whole(r));

      // x_ip is drawn after t is fixed and multiplies H in the rounds below, which binds the
      // claimed t to the folded vectors.
      const key x_ip = hash_keys({c, x, taux, mu, t});
      c = x_ip;
      if (x_ip == zero)
      {
        MINFO("x_ip is 0, trying again");
        continue;
      }

      // Inner-product argument. The first round applies y^-i to the H side
      // through `scale` instead of rescaling MN points up front.
      std::vector<ge_p3> Gprime(Gi_table, Gi_table + MN), Hprime(Hi_table, Hi_table + MN);
      aprime = l;
      bprime = r;
      const keyV yinvpow = vector_powers(invert_scalar(y), MN);
      const keyV* scale = &yinvpow;
      // Six rounds halve the 64 bits of one amount and logM more cover the padded count, which
      // matches the number of halvings from MN to 1.
      keyV L(logM + 6), R(logM + 6);
      std::size_t nprime = MN;
      std::size_t round = 0;
      bool zero_challenge = false;
      while (nprime > 1)
      {
        nprime /= 2;
        // The cross terms use the lower half of one vector with the upper half of the other. They
        // must be taken, with L and R, before the folds below overwrite those halves.
        const key cL = inner_product(slice(aprime, 0, nprime), slice(bprime, nprime, bprime.size()));
        const key cR = inner_product(slice(aprime, nprime, aprime.size()), slice(bprime, 0, nprime));
        const key cL_x = sc_mul_(cL, x_ip), cR_x = sc_mul_(cR, x_ip);
        L[round] = cross_vector_exponent8(nprime, Gprime, nprime, Hprime, 0, aprime, 0, bprime, nprime, scale,
                                          &ge_p3_H, &cL_x);
        R[round] = cross_vector_exponent8(nprime, Gprime, 0, Hprime, nprime, aprime, nprime, bprime, 0, scale,
                                          &ge_p3_H, &cR_x);
        const key w = hash_keys({c, L[round], R[round]});
        c = w;
        if (w == zero)
        {
          MINFO("w[round] is 0, trying again");
          zero_challenge = true;
          // This break leaves only the halving loop. The flag makes the outer loop discard the
          // attempt, whose vectors are already partly folded.
          break;
        }
        const key winv = invert_scalar(w);
        // After the last round only aprime[0] and bprime[0] go into the proof, so the final point
        // fold is skipped.
        if (nprime > 1)
        {
          // Points and scalars fold with opposite factors, winv/w against w/winv, so the matching
          // halves keep weight 1 and just the cross terms pick up w^2 and w^-2, which L and R
          // account for.
          hadamard_fold(Gprime, nullptr, winv, w);
          hadamard_fold(Hprime, scale, w, winv);
        }
        fold_scalars(aprime, nprime, w, winv);
        fold_scalars(bprime, nprime, winv, w);
        // The first fold has put the powers of y^-1 into Hprime; a second application would square
        // them.
        scale = nullptr;
        ++round;
      }
      if (zero_challenge)
        continue;

      return Bulletproof(V, A, S, T1, T2, taux, mu, L, R, aprime[0], bprime[0], t);
    }
  }

  Bulletproof bulletproof_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma)
  {
    if (v.size() != gamma.size())
      MERROR_THROW("Incompatible sizes of v and gamma");
    keyV sv(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      sv[i] = d2h(v[i]);
    return bulletproof_PROVE(sv, gamma);
  }

  Bulletproof bulletproof_PROVE(const key& sv, const key& gamma) { return bulletproof_PROVE(keyV{sv}, keyV{gamma}); }

  Bulletproof bulletproof_PROVE(std::uint64_t v, const key& gamma)
  {
    // The braces make a vector with the one element v; parentheses would make v zero elements.
    return bulletproof_PROVE(std::vector<std::uint64_t>{v}, keyV{gamma});
  }

  namespace
  {
    struct bp_proof_data
    {
      key x, y, z, x_ip;
      keyV w;
      // inv_offset is where this proof's entries begin in the shared inverse list: its round
      // challenges in order, then y.
      std::size_t logM, inv_offset;
    };

    // Refusals answer false after their message; nothing is thrown for them.
    bool refuse(const char* message)
    {
      MERROR(message);
      return false;
    }

    // What the batch has gathered so far: the points with their weights,
    // the per-index weights of the generator tables, and the weights of G
    // and H.
    struct bp_batch
    {
      // The front holds two slots per generator index, filled last; the proofs append their own
      // points behind them.
      std::vector<MultiexpData> terms;
      // Proofs in a batch use the same generators, so their weights add up per index and each
      // generator enters the final sum once.
      keyV gi_scalars, hi_scalars;
      key G_scalar = zero, H_scalar = zero;
    };

    // A proof's shape and scalars checked, its challenges derived, and the
    // round challenges and y queued for the batch inversion.
    bool bp_read_challenges(const Bulletproof& proof, bp_proof_data& pd, keyV& inverse_list)
    {
      // Scalars must be reduced, otherwise s and s + l would be two encodings of the same valid
      // proof.
      if (sc_check(proof.taux.bytes) != 0 || sc_check(proof.mu.bytes) != 0 || sc_check(proof.a.bytes) != 0 ||
          sc_check(proof.b.bytes) != 0 || sc_check(proof.t.bytes) != 0)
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

      const key h = hash_to_scalar(proof.V);
      pd.y = hash_keys({h, proof.A, proof.S});
      if (pd.y == zero)
        return refuse("y == 0");
      pd.z = hash_to_scalar(pd.y);
      if (pd.z == zero)
        return refuse("z == 0");
      // z is given twice on purpose: the prover's running value equals z at this point and z is
      // also hashed as an item. The same holds for x in the next hash.
      pd.x = hash_keys({pd.z, pd.z, proof.T1, proof.T2});
      if (pd.x == zero)
        return refuse("x == 0");
      pd.x_ip = hash_keys({pd.x, pd.x, proof.taux, proof.mu, proof.t});
      if (pd.x_ip == zero)
        return refuse("x_ip == 0");

      pd.logM = padded_log(proof.V.size());
      // The commitment count fixes the number of rounds: three commitments pad to four, so exactly
      // 2 + 6 = 8 entries of L are accepted.
      const std::size_t rounds = pd.logM + 6;
      if (proof.L.size() != rounds)
        return refuse("Proof is not the expected size");
      if (rounds == 0)
        return refuse("Zero rounds");

      pd.w.resize(rounds);
      for (std::size_t j = 0; j < rounds; ++j)
      {
        pd.w[j] = hash_keys({j == 0 ? pd.x_ip : pd.w[j - 1], proof.L[j], proof.R[j]});
        // A zero here would turn the batch's shared product to zero and spoil the inverses of the
        // other proofs too.
        if (pd.w[j] == zero)
          return refuse("w[i] == 0");
      }

      // For proofs of one and two amounts, the first pushes 6 + 1 entries at offset 0 and the
      // second 7 + 1 at offset 7, so the second y sits at index 14.
      pd.inv_offset = inverse_list.size();
      for (std::size_t j = 0; j < rounds; ++j)
        inverse_list.push_back(pd.w[j]);
      inverse_list.push_back(pd.y);
      return true;
    }

    // One inversion for the whole batch: prefix products forward, then the
    // single inverse walked back.
    void bp_invert_all(keyV& inverse_list)
    {
      // For {2, 4} the prefixes are {1, 2} and the product is 8. Walking back, 1/8 * 2 gives 1/4,
      // then 1/8 * 4 = 1/2 is left for the first entry.
      keyV prefix(inverse_list.size());
      key acc = identity;
      for (std::size_t i = 0; i < inverse_list.size(); ++i)
      {
        prefix[i] = acc;
        sc_mul(acc.bytes, acc.bytes, inverse_list[i].bytes);
      }
      acc = invert_scalar(acc);
      for (std::size_t i = inverse_list.size(); i-- > 0;)
      {
        // The original value is needed to strip this factor from acc after its slot has been
        // overwritten.
        const key old = inverse_list[i];
        sc_mul(inverse_list[i].bytes, acc.bytes, prefix[i].bytes);
        sc_mul(acc.bytes, acc.bytes, old.bytes);
      }
    }

    // The polynomial check, t*H + taux*G against the commitments, T1 and
    // T2, under poly_weight.
    bool bp_add_polynomial_check(bp_batch& batch, const Bulletproof& proof, const bp_proof_data& pd,
                                 const key& poly_weight, const keyV& zpow, std::size_t M, std::size_t MN)
    {
      std::vector<ge_p3> V8(proof.V.size());
      for (std::size_t j = 0; j < proof.V.size(); ++j)
        scalarmult8(V8[j], proof.V[j]);
      ge_p3 T1_8, T2_8;
      scalarmult8(T1_8, proof.T1);
      scalarmult8(T2_8, proof.T2);

      // sc_mulsub(r, a, b, c) sets r = c - a*b, so the weights of G and H are subtracted while the
      // proof's points are added. A valid proof then cancels to the identity.
      sc_mulsub(batch.G_scalar.bytes, proof.taux.bytes, poly_weight.bytes, batch.G_scalar.bytes);

      // 1 + y + ... + y^(MN-1) by repeated squaring: MN is a power of two.
      key y_sum = sc_add_(identity, pd.y);
      {
        // Each squaring doubles the number of terms: (1 + y)(1 + y^2) covers y^0 to y^3. For MN =
        // 64 the loop runs five times and takes 2 terms to 64.
        key y_pow = pd.y;
        for (std::size_t left = MN; left > 2; left /= 2)
        {
          sc_mul(y_pow.bytes, y_pow.bytes, y_pow.bytes);
          sc_muladd(y_sum.bytes, y_pow.bytes, y_sum.bytes, y_sum.bytes);
        }
      }

      // delta = (z - z^2) * y_sum - (2^64 - 1) * (z^3 + ... + z^(M+2))
      const key& sum_two_n = sum_twoN();
      key k = zero;
      sc_mulsub(k.bytes, zpow[2].bytes, y_sum.bytes, k.bytes);
      for (std::size_t j = 1; j <= M; ++j)
      {
        if (j + 2 >= zpow.size())
          return refuse("invalid zpow index");
        sc_mulsub(k.bytes, zpow[j + 2].bytes, sum_two_n.bytes, k.bytes);
      }
      key delta;
      sc_muladd(delta.bytes, pd.z.bytes, y_sum.bytes, k.bytes);
      sc_mulsub(batch.H_scalar.bytes, sc_sub_(proof.t, delta).bytes, poly_weight.bytes, batch.H_scalar.bytes);

      // Only real commitments are added, since a padded one would be the identity. delta above
      // still runs over all M, because the padding takes part in the bit constraints.
      for (std::size_t j = 0; j < proof.V.size(); ++j)
        batch.terms.emplace_back(sc_mul_(zpow[j + 2], poly_weight), V8[j]);
      batch.terms.emplace_back(sc_mul_(pd.x, poly_weight), T1_8);
      batch.terms.emplace_back(sc_mul_(sc_mul_(pd.x, pd.x), poly_weight), T2_8);
      return true;
    }

    // The inner-product argument: A and S, the generator tables weighted by
    // the folded challenges, the L and R of each round, and a*b against t,
    // under ip_weight.
    bool bp_add_inner_product_check(bp_batch& batch, const Bulletproof& proof, const bp_proof_data& pd,
                                    const key& ip_weight, const keyV& zpow, const key* winv, const key& yinv,
                                    std::size_t MN)
    {
      const std::size_t rounds = pd.logM + 6;
      std::vector<ge_p3> L8(rounds), R8(rounds);
      for (std::size_t j = 0; j < rounds; ++j)
        scalarmult8(L8[j], proof.L[j]);
      for (std::size_t j = 0; j < rounds; ++j)
        scalarmult8(R8[j], proof.R[j]);
      ge_p3 S8, A8;
      scalarmult8(S8, proof.S);
      scalarmult8(A8, proof.A);

      batch.terms.emplace_back(ip_weight, A8);
      batch.terms.emplace_back(sc_mul_(pd.x, ip_weight), S8);

      // Entry i: the product over rounds j of w_j where bit (rounds-1-j) of
      // i is set and of w_j^-1 where it is clear; filled from the top so
      // each entry k is read before it is overwritten.
      keyV challenge_products(MN);
      // Round 0 decides the top bit of the index, as the prover's first fold splits the vectors in
      // the middle.
      challenge_products[0] = winv[0];
      challenge_products[1] = pd.w[0];
      for (std::size_t j = 1; j < rounds; ++j)
      {
        const std::size_t slots = std::size_t(1) << (j + 1);
        // For j = 1 the entries {1/w0, w0} become {1/(w0*w1), w1/w0, w0/w1, w0*w1}, written from
        // index 3 down to 0.
        for (std::size_t s = slots; s > 0; s -= 2)
        {
          const std::size_t half = (s - 2) / 2;
          // The odd slot goes first: when s is 2, half is 0 and the next line overwrites the entry
          // both products read.
          sc_mul(challenge_products[s - 1].bytes, challenge_products[half].bytes, pd.w[j].bytes);
          sc_mul(challenge_products[s - 2].bytes, challenge_products[half].bytes, winv[j].bytes);
        }
      }

      const keyV& two_n = make_twoN();
      key y_i = identity, yinv_i = identity;
      for (std::size_t i = 0; i < MN; ++i)
      {
        key g;
        sc_muladd(g.bytes, proof.a.bytes, challenge_products[i].bytes, pd.z.bytes);

        // Picks the power of z for the amount that owns index i: i = 130 lies in the third block
        // of 64 and gets z^4, as z^(j+2) does for j = 2 in the prover.
        const std::size_t zi = 2 + i / maxN;
        if (zi >= zpow.size())
          return refuse("invalid zpow index");
        if (i % maxN >= two_n.size())
          return refuse("invalid twoN index");
        key inner;
        sc_mul(inner.bytes, pd.z.bytes, y_i.bytes);
        sc_muladd(inner.bytes, zpow[zi].bytes, two_n[i % maxN].bytes, inner.bytes);
        key h;
        sc_mul(h.bytes, proof.b.bytes, yinv_i.bytes);
        // MN - 1 - i flips each index bit, which swaps w_j and w_j^-1 and so gives the inverse
        // product without inverting. With MN = 64, index 5 reads entry 58. Hi needs it because the
        // prover folds it with the factors exchanged.
        sc_mul(h.bytes, h.bytes, challenge_products[MN - 1 - i].bytes);
        // y^-i undoes the y^i weighting that the prover put into r, so that the unscaled table
        // point Hi[i] can be used.
        sc_mulsub(h.bytes, inner.bytes, yinv_i.bytes, h.bytes);

        sc_mulsub(batch.gi_scalars[i].bytes, g.bytes, ip_weight.bytes, batch.gi_scalars[i].bytes);
        sc_mulsub(batch.hi_scalars[i].bytes, h.bytes, ip_weight.bytes, batch.hi_scalars[i].bytes);

        sc_mul(y_i.bytes, y_i.bytes, pd.y.bytes);
        sc_mul(yinv_i.bytes, yinv_i.bytes, yinv.bytes);
      }

      sc_mulsub(batch.G_scalar.bytes, proof.mu.bytes, ip_weight.bytes, batch.G_scalar.bytes);

      for (std::size_t j = 0; j < rounds; ++j)
      {
        batch.terms.emplace_back(sc_mul_(sc_mul_(pd.w[j], pd.w[j]), ip_weight), L8[j]);
        batch.terms.emplace_back(sc_mul_(sc_mul_(winv[j], winv[j]), ip_weight), R8[j]);
      }

      // (t - a*b) * x_ip is zero on its own only if the final scalars multiply to t; otherwise it
      // balances the H parts carried by L and R.
      key ab;
      sc_mulsub(ab.bytes, proof.a.bytes, proof.b.bytes, proof.t.bytes);
      sc_mul(ab.bytes, ab.bytes, pd.x_ip.bytes);
      sc_muladd(batch.H_scalar.bytes, ab.bytes, ip_weight.bytes, batch.H_scalar.bytes);
      return true;
    }

    // One proof's share of the batch: each of its two checks under a fresh
    // random weight, so that no check can cancel another's error.
    bool bp_add_proof(bp_batch& batch, const Bulletproof& proof, const bp_proof_data& pd, const keyV& inverse_list)
    {
      const std::size_t M = std::size_t(1) << pd.logM;
      const std::size_t MN = maxN * M;
      const std::size_t rounds = pd.logM + 6;
      if (proof.L.size() != rounds)
        return refuse("Proof is not the expected size");

      const key poly_weight = skGen();
      const key ip_weight = skGen();
      // One more power than in the prover, because delta reaches z^(M+2).
      const keyV zpow = vector_powers(pd.z, M + 3);
      if (!bp_add_polynomial_check(batch, proof, pd, poly_weight, zpow, M, MN))
        return false;
      // The rounds inverses come first and y^-1 follows them, in the order bp_read_challenges
      // queued them. The list must already have been through bp_invert_all.
      const key& yinv = inverse_list[pd.inv_offset + rounds];
      const key* winv = &inverse_list[pd.inv_offset];
      return bp_add_inner_product_check(batch, proof, pd, ip_weight, zpow, winv, yinv, MN);
    }

    // The whole batch holds when its weighted sum is the identity. The
    // generator terms go in the slots kept for them at the front.
    bool bp_batch_sums_to_identity(bp_batch& batch, std::size_t generator_terms_count)
    {
      batch.terms.emplace_back(batch.G_scalar, G);
      batch.terms.emplace_back(batch.H_scalar, H);
      for (std::size_t i = 0; i < generator_terms_count; ++i)
      {
        // Gi before Hi, in cache order from index 0, since these leading terms are declared as
        // cacheable in the call below.
        batch.terms[2 * i] = MultiexpData(batch.gi_scalars[i], Gi_table[i]);
        batch.terms[2 * i + 1] = MultiexpData(batch.hi_scalars[i], Hi_table[i]);
      }
      if (bulletproof_multiexp(batch.terms, 2 * generator_terms_count) != identity)
        return refuse("Verification failure");
      return true;
    }
  }

  // Takes two passes: the first derives the challenges of all proofs, so that one inversion can
  // serve them and the largest generator count is known; the second adds their weighted terms. One
  // bad proof fails the batch without telling which. The pointers are dereferenced unchecked and
  // must not be null.
  bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs)
  {
    init_exponents();

    std::vector<bp_proof_data> proof_data;
    proof_data.reserve(proofs.size());
    keyV inverse_list;
    // At most ten round challenges and one y per proof.
    inverse_list.reserve(11 * proofs.size());
    std::size_t max_rounds = 0, max_logM = 0, total_V = 0;
    for (const Bulletproof* p : proofs)
    {
      proof_data.emplace_back();
      if (!bp_read_challenges(*p, proof_data.back(), inverse_list))
        return false;
      max_rounds = std::max(max_rounds, p->L.size());
      max_logM = std::max(max_logM, proof_data.back().logM);
      total_V += p->V.size();
    }

    if (max_rounds >= 32)
      return refuse("At least one proof is too large");
    // Sized for the largest proof: with 6 and 10 rounds in a batch, 1024 pairs are used and the
    // smaller proof adds weight only to the first 64.
    const std::size_t generator_terms_count = std::size_t(1) << max_rounds;
    bp_batch batch;
    // Per proof, 2 * (logM + 6) terms for L and R plus four for A, S, T1 and T2 make 2 * logM +
    // 16; its commitments are counted in total_V.
    batch.terms.reserve(total_V + 2 * generator_terms_count + proofs.size() * (2 * max_logM + 16));
    // The front slots must exist before any proof appends its terms, or the generators would not
    // come first.
    batch.terms.resize(2 * generator_terms_count);

    bp_invert_all(inverse_list);
    batch.gi_scalars.assign(generator_terms_count, zero);
    batch.hi_scalars.assign(generator_terms_count, zero);
    for (std::size_t p = 0; p < proofs.size(); ++p)
      if (!bp_add_proof(batch, *proofs[p], proof_data[p], inverse_list))
        return false;
    return bp_batch_sums_to_identity(batch, generator_terms_count);
  }

  bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs)
  {
    std::vector<const Bulletproof*> pointers;
    pointers.reserve(proofs.size());
    for (const Bulletproof& proof : proofs)
      pointers.push_back(&proof);
    return bulletproof_VERIFY(pointers);
  }

  bool bulletproof_VERIFY(const Bulletproof& proof) { return bulletproof_VERIFY(std::vector<const Bulletproof*>{&proof}); }
}
