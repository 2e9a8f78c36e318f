#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "rangeproof_fixtures.h"
#include "ringct/multiexp.h"

// Every algorithm is compared with a term-by-term sum computed by libsodium
// on the same encoded points.

using namespace rangeproof_test;

namespace
{
  enum class scalar_kind
  {
    mixed,     // alternately uniform below l and 256 random bits with the top
               // bit set, one zero among them from 3 terms on
    reduced,   // uniform below l
    full,      // 256 random bits with the top bit set
    small,     // below 2^16
    sparse,    // mostly zero, some one
  };

  rct::key make_scalar(scalar_kind kind, std::size_t i, std::size_t n)
  {
    rct::key s = rct::zero;
    switch (kind)
    {
      case scalar_kind::mixed:
        if (n >= 3 && i == n / 2)
          return rct::zero;
        return make_scalar(i % 2 ? scalar_kind::reduced : scalar_kind::full, i, n);
      case scalar_kind::reduced:
        return random_scalar();
      case scalar_kind::full:
        randombytes_buf(s.bytes, 32);
        s.bytes[31] |= 0x80;
        return s;
      case scalar_kind::small:
        randombytes_buf(s.bytes, 2);
        return s;
      case scalar_kind::sparse:
        s.bytes[0] = (i % 3 == 0) ? 1 : 0;
        return s;
    }
    return s;
  }

  struct terms
  {
    std::vector<rct::MultiexpData> data;
    std::vector<std::pair<rct::key, rct::key>> encoded;

    terms(std::size_t n, scalar_kind kind)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        const rct::key s = make_scalar(kind, i, n), p = random_point();
        data.emplace_back(s, p);
        encoded.emplace_back(s, p);
      }
    }
  };

  using algorithm = std::function<rct::key(const std::vector<rct::MultiexpData>&)>;

  rct::key encoded(const ge_p3& p)
  {
    rct::key out;
    ge_p3_tobytes(out.bytes, &p);
    return out;
  }

  // The sliding-window sum over odd multiples built here for each point.
  rct::key sliding_window(const std::vector<rct::MultiexpData>& data)
  {
    std::vector<ge_cached> multiples(8 * data.size());
    std::vector<rct::odd_multiples_term> terms;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
      ge_dsm_precomp(&multiples[8 * i], &data[i].point);
      terms.push_back({data[i].scalar, &multiples[8 * i], 1});
    }
    return encoded(rct::sliding_window_multiexp(terms));
  }

  // The same over the columns of a Straus table, the odd rows of each.
  rct::key sliding_window_on_straus(const std::vector<rct::MultiexpData>& data)
  {
    const auto table = rct::straus_init_cache(data);
    std::vector<rct::odd_multiples_term> terms;
    for (std::size_t i = 0; i < data.size(); ++i)
      terms.push_back({data[i].scalar, table->table + i, 2 * table->size});
    return encoded(rct::sliding_window_multiexp(terms));
  }

  struct named_algorithm
  {
    const char* name;
    algorithm run;
    std::size_t min_terms;
  };

  const std::vector<named_algorithm>& algorithms()
  {
    static const std::vector<named_algorithm> all = {
        {"straus", [](const auto& d) { return rct::straus(d); }, 0},
        {"straus step 7", [](const auto& d) { return rct::straus(d, {}, 7); }, 0},
        {"straus cached", [](const auto& d) { return rct::straus(d, rct::straus_init_cache(d)); }, 0},
        {"pippenger", [](const auto& d) { return rct::pippenger(d); }, 0},
        {"pippenger c=2", [](const auto& d) { return rct::pippenger(d, {}, 0, 2); }, 0},
        {"pippenger c=9", [](const auto& d) { return rct::pippenger(d, {}, 0, 9); }, 0},
        {"pippenger cached", [](const auto& d) { return rct::pippenger(d, rct::pippenger_init_cache(d)); }, 0},
        {"pippenger half cached",
         [](const auto& d) { return rct::pippenger(d, rct::pippenger_init_cache(d, 0, d.size() / 2), d.size() / 2); },
         0},
        {"sliding window", sliding_window, 0},
        {"sliding window on a Straus table", sliding_window_on_straus, 0},
        {"bos-coster", [](const auto& d) { return rct::bos_coster_heap_conv(d); }, 2},
        {"bos-coster robust", [](const auto& d) { return rct::bos_coster_heap_conv_robust(d); }, 1},
    };
    return all;
  }
}

TEST(multiexp, every_algorithm_matches_the_libsodium_sum)
{
  struct case_t
  {
    std::size_t n;
    scalar_kind kind;
  };
  // The counts around the dispatcher's limits (95 / 96 uncached, 232 / 233
  // cached) and the verifier's full generator list (2048).
  const case_t cases[] = {
      {0, scalar_kind::mixed},   {1, scalar_kind::full},    {2, scalar_kind::full},   {95, scalar_kind::mixed},
      {96, scalar_kind::mixed},  {232, scalar_kind::mixed}, {233, scalar_kind::full}, {2048, scalar_kind::mixed},
      {3, scalar_kind::small},   {7, scalar_kind::sparse},  {200, scalar_kind::sparse},
  };
  for (const case_t& c : cases)
  {
    const terms t(c.n, c.kind);
    const rct::key expected = sodium_sum(t.encoded);
    for (const named_algorithm& a : algorithms())
    {
      if (c.n < a.min_terms)
      {
        // Bos-Coster needs two terms (the robust form one).
        kavrel_test::log_capture quiet("*:FATAL");
        EXPECT_EQ(what_of<std::runtime_error>([&] { a.run(t.data); }), "Not enough points") << a.name << " n=" << c.n;
        continue;
      }
      EXPECT_EQ(hex(a.run(t.data)), hex(expected)) << a.name << " n=" << c.n << " kind=" << int(c.kind);
    }
  }
}

TEST(multiexp, bos_coster_forms_match_the_libsodium_sum)
{
  // The plain form subtracts without halving, so it only stays quick while
  // no scalar is far above the next: small ones here.
  for (const std::size_t n : {2, 8, 33, 100})
  {
    const terms t(n, scalar_kind::small);
    EXPECT_EQ(hex(rct::bos_coster_heap_conv(t.data)), hex(sodium_sum(t.encoded))) << n;
  }
  // Zero scalars stay in the plain form's heap; it ends once every scalar
  // but the largest is zero instead of subtracting zero for ever.
  const rct::key P = random_point(), Q = random_point(), R = random_point();
  const std::vector<std::vector<std::pair<rct::key, rct::key>>> with_zeros = {
      {{rct::d2h(5), P}, {rct::zero, Q}},
      {{rct::zero, P}, {rct::d2h(5), Q}, {rct::d2h(3), R}},
      {{random_scalar(), P}, {rct::zero, Q}, {rct::zero, R}},
  };
  for (const auto& list : with_zeros)
  {
    std::vector<rct::MultiexpData> d;
    for (const auto& term : list)
      d.emplace_back(term.first, term.second);
    EXPECT_EQ(hex(rct::bos_coster_heap_conv(d)), hex(sodium_sum(list))) << list.size();
  }
  // The robust form halves a scalar far above the next one (appending a
  // term for each odd step); a pair with the larger exactly twice the other
  // plus one is not halved.
  rct::key big = rct::zero, small = rct::zero, twice_plus_one = rct::zero;
  big.bytes[20] = 0x35;
  big.bytes[0] = 0x07;
  small.bytes[0] = 0x05;
  twice_plus_one.bytes[0] = 0x0b;
  for (const auto& pair : {std::make_pair(big, small), std::make_pair(twice_plus_one, small)})
  {
    const std::vector<rct::MultiexpData> d = {{pair.first, P}, {pair.second, Q}};
    EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust(d)), hex(sodium_sum({{pair.first, P}, {pair.second, Q}})));
  }
}

TEST(multiexp, empty_and_all_zero_lists_give_the_identity)
{
  const std::vector<rct::MultiexpData> empty;
  EXPECT_EQ(rct::straus(empty), rct::identity);
  EXPECT_EQ(rct::pippenger(empty), rct::identity);

  terms zeros(40, scalar_kind::reduced);
  for (auto& term : zeros.data)
    term.scalar = rct::zero;
  for (const named_algorithm& a : algorithms())
    EXPECT_EQ(a.run(zeros.data), rct::identity) << a.name;
  EXPECT_EQ(rct::bos_coster_heap_conv(zeros.data), rct::identity);
  EXPECT_EQ(rct::bos_coster_heap_conv({{rct::zero, random_point()}, {rct::zero, random_point()}}), rct::identity);

  // The robust form leaves out identity points too.
  std::vector<rct::MultiexpData> at_infinity = {{random_scalar(), rct::identity}, {rct::zero, random_point()}};
  EXPECT_EQ(rct::bos_coster_heap_conv_robust(at_infinity), rct::identity);
}

TEST(multiexp, single_terms)
{
  const rct::key P = random_point();
  for (const named_algorithm& a : algorithms())
  {
    if (a.min_terms > 1)
      continue;
    EXPECT_EQ(hex(a.run({{rct::identity, P}})), hex(P)) << a.name;
    EXPECT_EQ(a.run({{rct::zero, P}}), rct::identity) << a.name;
  }
  // A single term above 2^255 stands for its value modulo l.
  rct::key s;
  randombytes_buf(s.bytes, 32);
  s.bytes[31] |= 0x80;
  EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust({{s, P}})), hex(sodium_sum({{s, P}})));
  // All 256 bits set: the sliding window's last carry leaves bit 255.
  rct::key ones;
  std::memset(ones.bytes, 0xff, 32);
  for (const named_algorithm& a : algorithms())
    if (a.min_terms <= 1)
      EXPECT_EQ(hex(a.run({{ones, P}})), hex(sodium_sum({{ones, P}}))) << a.name;
}

TEST(multiexp, refuses_bad_arguments_with_their_messages)
{
  const terms t(4, scalar_kind::reduced);
  const auto small_cache = rct::straus_init_cache(t.data, 3);
  const auto pip_cache = rct::pippenger_init_cache(t.data, 0, 3);
  struct case_t
  {
    const char* message;
    std::function<void()> call;
  };
  const case_t cases[] = {
      {"Not enough points", [] { rct::bos_coster_heap_conv({}); }},
      {"Not enough points", [&] { rct::bos_coster_heap_conv({t.data[0]}); }},
      {"Not enough points", [] { rct::bos_coster_heap_conv_robust({}); }},
      {"Bad cache base data", [&] { rct::straus_init_cache(t.data, 5); }},
      {"Cache is too small", [&] { rct::straus(t.data, small_cache); }},
      {"Bad cache base data", [&] { rct::pippenger_init_cache(t.data, 5, 0); }},
      {"Bad cache base data", [&] { rct::pippenger_init_cache(t.data, 1, 4); }},
      {"Cache is too small", [&] { rct::pippenger(t.data, pip_cache, 4); }},
      {"c is too large", [&] { rct::pippenger(t.data, {}, 0, 10); }},
      {"Invalid pow2 argument", [] { rct::pow2(256); }},
      {"ge_frombytes_vartime failed", [] { rct::MultiexpData(rct::identity, undecodable_point()); }},
  };
  kavrel_test::log_capture logs("*:ERROR");
  for (const case_t& c : cases)
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);
  EXPECT_EQ(logs.count("multiexp", "Cache is too small"), 2u) << logs.all_text();
  EXPECT_EQ(logs.count("default", "ge_frombytes_vartime failed"), 1u) << logs.all_text();
}

TEST(multiexp, caches_of_other_sizes)
{
  const terms t(10, scalar_kind::full);
  const rct::key expected = sodium_sum(t.encoded);

  // A Straus table over more points than the list reads its rows with its
  // own stride.
  terms longer = t;
  for (int i = 0; i < 5; ++i)
    longer.data.emplace_back(random_scalar(), random_point());
  EXPECT_EQ(hex(rct::straus(t.data, rct::straus_init_cache(longer.data))), hex(expected));

  // Pippenger: cache_size 0 takes all the cache covers; a cache_size equal
  // to the list needs no temporary table; a partial one adds one.
  const auto full = rct::pippenger_init_cache(t.data);
  EXPECT_EQ(hex(rct::pippenger(t.data, full, 0)), hex(expected));
  EXPECT_EQ(hex(rct::pippenger(t.data, full, 10)), hex(expected));
  EXPECT_EQ(hex(rct::pippenger(t.data, full, 4)), hex(expected));

  EXPECT_EQ(rct::pippenger_init_cache(t.data, 10, 0)->size, 0u);
  EXPECT_EQ(rct::straus_cache_size_bytes(rct::straus_init_cache(t.data)), 24000u);
  EXPECT_EQ(rct::pippenger_cache_size_bytes(full), 1600u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(full->points) % 4096, 0u);
}

TEST(multiexp, pow2_and_window_widths)
{
  EXPECT_EQ(hex(rct::pow2(0)), "0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(hex(rct::pow2(9)), "0002000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(hex(rct::pow2(255)), "0000000000000000000000000000000000000000000000000000000000000080");

  const std::pair<std::size_t, std::size_t> widths[] = {
      {0, 2},    {13, 2},   {14, 3},   {29, 3},   {30, 4},   {83, 4},    {84, 5},    {185, 5},
      {186, 6},  {465, 6},  {466, 7},  {1180, 7}, {1181, 8}, {2295, 8},  {2296, 9},  {100000, 9},
  };
  for (const auto& w : widths)
    EXPECT_EQ(rct::choose_pippenger_c(w.first), w.second) << w.first;
}

TEST(multiexp, generator_dispatch_follows_the_size_rule)
{
  using m = rct::multiexp_method;
  struct case_t
  {
    std::size_t terms, generator_terms;
    m expected;
  };
  const case_t cases[] = {
      {232, 232, m::straus_cached}, {128, 128, m::straus_cached},  {233, 233, m::pippenger_cached},
      {233, 232, m::pippenger_cached}, {130, 128, m::pippenger_cached}, {2, 2, m::straus_cached},
      {0, 0, m::straus},            {95, 0, m::straus},             {96, 0, m::pippenger},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(c.expected, rct::choose_multiexp(c.terms, c.generator_terms)) << c.terms << "/" << c.generator_terms;

  // Each branch gives the libsodium sum through generator_multiexp, with
  // the tables over a longer generator list in front.
  const terms generators(240, scalar_kind::reduced);
  auto straus_cache = rct::straus_init_cache(generators.data, rct::straus_generator_terms);
  auto pip_cache = rct::pippenger_init_cache(generators.data);
  for (const case_t& c : cases)
  {
    terms t(c.terms, scalar_kind::full);
    for (std::size_t i = 0; i < c.generator_terms; ++i)
    {
      t.data[i].point = generators.data[i].point;
      t.encoded[i].second = generators.encoded[i].second;
    }
    EXPECT_EQ(hex(rct::generator_multiexp(t.data, c.generator_terms, straus_cache, pip_cache)),
              hex(sodium_sum(t.encoded)))
        << c.terms << "/" << c.generator_terms;
  }
}
