// What both range proofs must do, written once and run for each: proofs
// commit to their amounts and verify, each proof is fresh, any tampered
// field or malformed shape is refused (alone and in a batch), forged sizes
// are refused before the generator tables are read, and the prover refuses
// bad arguments. Each proof's own arithmetic is tested in its own file.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "rangeproof_fixtures.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"

using namespace rangeproof_test;

namespace
{
  // The calls and fields in which the two proofs differ.
  struct bulletproof_kind
  {
    using proof = rct::Bulletproof;
    // Also feeds errors(), the typed suite's name and the forged-size test, so it must equal the
    // category the verifier and prover log under, or the message checks find nothing.
    static constexpr const char* log_category = "bulletproofs";

    // The argument type alone picks among the four prove forms, which is why the tests spell out
    // std::uint64_t, rct::d2h or rct::keyV instead of passing a bare number or empty braces.
    static proof prove(const std::vector<std::uint64_t>& v, const rct::keyV& gamma)
    {
      return rct::bulletproof_PROVE(v, gamma);
    }
    static proof prove(std::uint64_t v, const rct::key& gamma) { return rct::bulletproof_PROVE(v, gamma); }
    static proof prove(const rct::key& v, const rct::key& gamma) { return rct::bulletproof_PROVE(v, gamma); }
    static proof prove(const rct::keyV& sv, const rct::keyV& gamma) { return rct::bulletproof_PROVE(sv, gamma); }
    static bool verify(const proof& p) { return rct::bulletproof_VERIFY(p); }
    static bool verify(const std::vector<proof>& batch) { return rct::bulletproof_VERIFY(batch); }
    static bool verify(const std::vector<const proof*>& batch) { return rct::bulletproof_VERIFY(batch); }
    static std::size_t amounts(const proof& p) { return rct::n_bulletproof_amounts(p); }
    static std::size_t max_amounts(const proof& p) { return rct::n_bulletproof_max_amounts(p); }

    // The points besides V, L and R, and the scalars.
    static std::vector<std::pair<const char*, rct::key proof::*>> points()
    {
      // Pointers to members, so that one edit can be applied as p.*m to whichever copy of a proof
      // a test is about to spoil.
      return {{"A", &proof::A}, {"S", &proof::S}, {"T1", &proof::T1}, {"T2", &proof::T2}};
    }
    static std::vector<std::pair<const char*, rct::key proof::*>> scalars()
    {
      return {{"taux", &proof::taux}, {"mu", &proof::mu}, {"a", &proof::a}, {"b", &proof::b}, {"t", &proof::t}};
    }
    // Two proofs of one value under one mask differ in these.
    static void expect_fresh(const proof& a, const proof& b)
    {
      // V is not compared here: it depends only on the value and the mask, so it has to be equal
      // in both proofs.
      EXPECT_NE(a.A, b.A);
      EXPECT_NE(a.S, b.S);
      EXPECT_NE(a.T1, b.T1);
      EXPECT_NE(a.taux, b.taux);
      EXPECT_NE(a.L, b.L);
    }
    // The scalar a batch test spoils, the point made undecodable, and a
    // proof that fails its structure checks.
    static rct::key& spoiled_scalar(proof& p) { return p.t; }
    static rct::key& undecodable_point_of(proof& p) { return p.T2; }
    static void break_structure(proof& p) { p.V.clear(); }
  };

  struct bulletproof_plus_kind
  {
    using proof = rct::BulletproofPlus;
    // Singular, unlike the plural category of the other kind.
    static constexpr const char* log_category = "bulletproof_plus";

    static proof prove(const std::vector<std::uint64_t>& v, const rct::keyV& gamma)
    {
      return rct::bulletproof_plus_PROVE(v, gamma);
    }
    static proof prove(std::uint64_t v, const rct::key& gamma) { return rct::bulletproof_plus_PROVE(v, gamma); }
    static proof prove(const rct::key& v, const rct::key& gamma) { return rct::bulletproof_plus_PROVE(v, gamma); }
    static proof prove(const rct::keyV& sv, const rct::keyV& gamma) { return rct::bulletproof_plus_PROVE(sv, gamma); }
    static bool verify(const proof& p) { return rct::bulletproof_plus_VERIFY(p); }
    static bool verify(const std::vector<proof>& batch) { return rct::bulletproof_plus_VERIFY(batch); }
    static bool verify(const std::vector<const proof*>& batch) { return rct::bulletproof_plus_VERIFY(batch); }
    static std::size_t amounts(const proof& p) { return rct::n_bulletproof_plus_amounts(p); }
    static std::size_t max_amounts(const proof& p) { return rct::n_bulletproof_plus_max_amounts(p); }

    static std::vector<std::pair<const char*, rct::key proof::*>> points()
    {
      return {{"A", &proof::A}, {"A1", &proof::A1}, {"B", &proof::B}};
    }
    static std::vector<std::pair<const char*, rct::key proof::*>> scalars()
    {
      return {{"r1", &proof::r1}, {"s1", &proof::s1}, {"d1", &proof::d1}};
    }
    static void expect_fresh(const proof& a, const proof& b)
    {
      EXPECT_NE(a.A, b.A);
      EXPECT_NE(a.A1, b.A1);
      EXPECT_NE(a.B, b.B);
      EXPECT_NE(a.L, b.L);
      EXPECT_NE(a.r1, b.r1);
      EXPECT_NE(a.d1, b.d1);
    }
    static rct::key& spoiled_scalar(proof& p) { return p.s1; }
    static rct::key& undecodable_point_of(proof& p) { return p.A1; }
    static void break_structure(proof& p)
    {
      // Both lists go, so their sizes still agree and the proof is refused as empty, not as
      // mismatched.
      p.L.clear();
      p.R.clear();
    }
  };

  template <class Kind>
  struct range_proof : ::testing::Test
  {
    using proof = typename Kind::proof;

    // The reference stays valid while later counts are added, because std::map does not move its
    // elements. The proof behind it is shared by the tests of this kind, so a test copies it
    // before editing.
    static const proven<proof>& shared(std::size_t n)
    {
      // Kind::prove is an overload set and cannot be passed as a template argument by itself; the
      // lambda's parameter types select the vector form.
      return shared_proof<proof>(n, [](const std::vector<std::uint64_t>& a, const rct::keyV& m) {
        return Kind::prove(a, m);
      });
    }

    // The capture is a local, so it covers the whole call and also ends when verify throws.
    static bool verify_quietly(const proof& p)
    {
      kavrel_test::log_capture quiet("*:FATAL");
      return Kind::verify(p);
    }

    // Returned by value: a caller's c_str() points into a temporary that lasts only until the end
    // of the statement constructing the capture.
    static std::string errors() { return std::string(Kind::log_category) + ":ERROR"; }

    // Adds one: the identity's encoding is a 1 byte followed by zeros, which read as a scalar is
    // 1. The sum is reduced modulo l (l - 1 becomes 0), so the range check still passes and the
    // refusal has to come from the proof equation.
    static void bump(rct::key& scalar) { sc_add(scalar.bytes, scalar.bytes, rct::identity.bytes); }
    // Adding G gives a different point that still decodes, so a refusal is not owed to a failed
    // decoding.
    static void move(rct::key& point) { point = rct::addKeys(point, rct::G); }
  };

  // Cases named after the proof's log category: range_proof/bulletproofs.*.
  struct kind_name
  {
    // gtest passes the index of the type; it can be ignored because the categories differ and so
    // keep the names distinct.
    template <class Kind>
    static std::string GetName(int)
    {
      return Kind::log_category;
    }
  };
  using range_proof_kinds = ::testing::Types<bulletproof_kind, bulletproof_plus_kind>;
  // Each TYPED_TEST below runs once per kind. The fixture is a dependent base there, so its static
  // members are reached through TestFixture::.
  TYPED_TEST_SUITE(range_proof, range_proof_kinds, kind_name);
}

TYPED_TEST(range_proof, proofs_verify_and_commit_to_their_amounts)
{
  using kind = TypeParam;
  // 3 is the count that is not a power of two: it pads to 4 and takes 2 + 6 = 8 rounds, while 1, 2
  // and 16 take 6, 7 and 10.
  for (const std::size_t n : {1, 2, 3, 16})
  {
    const auto& p = TestFixture::shared(n);
    // Has to stop the test on failure, since the loop below indexes V up to n.
    ASSERT_EQ(p.proof.V.size(), n);
    EXPECT_EQ(p.proof.L.size(), rounds_for(n));
    EXPECT_EQ(p.proof.R.size(), rounds_for(n));
    // V holds the commitment multiplied by 1/8, so the expected value is (mask * G + amount * H) /
    // 8.
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_EQ(hex(p.proof.V[j]), hex(sodium_div8(sodium_commitment(p.masks[j], p.amounts[j])))) << n << " " << j;
    // The capacity rules read the proof back: n amounts, padded to M.
    EXPECT_EQ(kind::amounts(p.proof), n);
    // For n = 3, L has 8 entries and the capacity is 1 << (8 - 6) = 4, although the amount count
    // stays 3.
    EXPECT_EQ(kind::max_amounts(p.proof), std::size_t(1) << (rounds_for(n) - 6));
    EXPECT_TRUE(kind::verify(p.proof)) << n;
  }
}

TYPED_TEST(range_proof, single_value_forms_and_fresh_randomness)
{
  using kind = TypeParam;
  const rct::key mask = random_scalar();
  const auto a = kind::prove(std::uint64_t(42), mask);
  const auto b = kind::prove(rct::d2h(42), mask);
  EXPECT_TRUE(kind::verify(a));
  EXPECT_TRUE(kind::verify(b));
  EXPECT_EQ(a.V, b.V);
  kind::expect_fresh(a, b);
}

TYPED_TEST(range_proof, every_tampered_field_is_refused)
{
  using kind = TypeParam;
  using proof = typename kind::proof;
  const proof& good = TestFixture::shared(2).proof;
  // If the untouched proof did not verify, every refusal below would pass for the wrong reason.
  ASSERT_TRUE(kind::verify(good));

  // The two amounts are 2^64 - 1 and 0 under separate random masks, so swapping their commitments
  // really changes the proof.
  std::vector<std::pair<std::string, std::function<void(proof&)>>> edits = {
      {"V[0]", [](proof& p) { TestFixture::move(p.V[0]); }},
      {"V[1]", [](proof& p) { TestFixture::move(p.V[1]); }},
      {"V order", [](proof& p) { std::swap(p.V[0], p.V[1]); }},
  };
  // The member pointer is copied into the lambda because the edits run after the vector returned
  // by points() is gone; a captured reference would dangle.
  for (const auto& point : kind::points())
    edits.push_back({point.first, [m = point.second](proof& p) { TestFixture::move(p.*m); }});
  for (const auto& scalar : kind::scalars())
    edits.push_back({scalar.first, [m = scalar.second](proof& p) { TestFixture::bump(p.*m); }});
  // A proof of two amounts has 7 rounds, so index 2 exists. Both points stay valid and only their
  // roles change.
  edits.push_back({"L and R swapped", [](proof& p) { std::swap(p.L[2], p.R[2]); }});
  for (std::size_t j = 0; j < good.L.size(); ++j)
  {
    edits.push_back({"L[" + std::to_string(j) + "]", [j](proof& p) { TestFixture::move(p.L[j]); }});
    edits.push_back({"R[" + std::to_string(j) + "]", [j](proof& p) { TestFixture::move(p.R[j]); }});
  }
  for (const auto& edit : edits)
  {
    // A new copy for each edit keeps the shared proof intact and ties a failure to a single field.
    proof bad = good;
    edit.second(bad);
    EXPECT_FALSE(TestFixture::verify_quietly(bad)) << edit.first;
  }
}

TYPED_TEST(range_proof, a_batch_fails_exactly_when_one_proof_is_bad)
{
  using kind = TypeParam;
  using proof = typename kind::proof;
  // Mixed sizes; a proof may appear twice.
  std::vector<proof> batch;
  // The shared proofs are cached by count, so entries 0 and 4 are the same proof, as are entries 2
  // and 5.
  for (const std::size_t n : {1, 16, 2, 3, 1, 2})
    batch.push_back(TestFixture::shared(n).proof);
  EXPECT_TRUE(kind::verify(batch));
  EXPECT_TRUE(kind::verify(batch));  // fresh weights, same answer

  // The first entry, the 16-amount proof and the last entry. With 5 spoiled, its untouched twin at
  // 2 is still in the batch and must not hide it.
  for (const std::size_t bad_at : {0, 1, 5})
  {
    std::vector<proof> with_bad = batch;
    TestFixture::bump(kind::spoiled_scalar(with_bad[bad_at]));
    kavrel_test::log_capture logs(TestFixture::errors().c_str());
    EXPECT_FALSE(kind::verify(with_bad)) << bad_at;
    EXPECT_TRUE(logs.has("Verification failure")) << logs.all_text();
  }
  // A commitment proven under another mask is refused as well.
  std::vector<proof> swapped = batch;
  // Entry 3 proves three amounts, and its first is 2^64 - 1, just like the only amount of entry 0.
  // The replaced commitment therefore differs in its mask alone.
  swapped[3].V[0] = batch[0].V[0];
  EXPECT_FALSE(kind::verify(swapped));

  // An empty batch has nothing to refute and counts as verified.
  EXPECT_TRUE(kind::verify(std::vector<proof>{}));
}

TYPED_TEST(range_proof, malformed_proofs_are_refused_without_reading_past_tables)
{
  using kind = TypeParam;
  using proof = typename kind::proof;
  const proof& one = TestFixture::shared(1).proof;
  struct case_t
  {
    std::string what;
    std::function<void(proof&)> edit;
    const char* message;
  };
  std::vector<case_t> cases;
  // l is the smallest value out of range. It equals 0 modulo l, so it must be refused as it stands
  // and not quietly reduced.
  for (const auto& scalar : kind::scalars())
    cases.push_back({std::string(scalar.first) + " = l", [m = scalar.second](proof& p) { p.*m = rct::group_order; },
                     "Input scalar not in range"});
  // The base proof has one commitment and 6 rounds. Each message shows which check answered: 7
  // rounds would suit two commitments, but V has one, so the size check refuses it. Dropping both
  // lists keeps their sizes equal and reaches the empty check instead.
  const case_t shapes[] = {
      {"no V", [](proof& p) { p.V.clear(); }, "V does not have at least one element"},
      {"R shorter", [](proof& p) { p.R.pop_back(); }, "Mismatched L and R sizes"},
      {"no L, R", [](proof& p) { p.L.clear(), p.R.clear(); }, "Empty proof"},
      {"L, R one short", [](proof& p) { p.L.pop_back(), p.R.pop_back(); }, "Proof is not the expected size"},
      {"L, R one long", [](proof& p) { p.L.push_back(p.L[0]), p.R.push_back(p.R[0]); },
       "Proof is not the expected size"},
      {"31 rounds", [](proof& p) { p.L.resize(31, p.L[0]), p.R.resize(31, p.R[0]); },
       "Proof is not the expected size"},
  };
  cases.insert(cases.end(), std::begin(shapes), std::end(shapes));
  for (const case_t& c : cases)
  {
    proof bad = one;
    c.edit(bad);
    kavrel_test::log_capture logs(TestFixture::errors().c_str());
    EXPECT_FALSE(kind::verify(bad)) << c.what;
    EXPECT_TRUE(logs.has(c.message)) << c.what << ": " << logs.all_text();
  }

  // Each count of commitments has exactly one accepted size.
  for (std::size_t m = 1; m <= 16; ++m)
  {
    // For m = 5 the padded count is 8 and the accepted size 9, so 8 and 10 are tried.
    for (const std::size_t rounds : {rounds_for(m) - 1, rounds_for(m) + 1})
    {
      proof bad = one;
      bad.V.assign(m, one.V[0]);
      bad.L.assign(rounds, one.L[0]);
      bad.R.assign(rounds, one.R[0]);
      EXPECT_FALSE(TestFixture::verify_quietly(bad)) << m << " " << rounds;
    }
  }

  // An undecodable point throws once the structure has passed; behind a
  // structurally bad proof the batch answers false first.
  proof undecodable = one;
  kind::undecodable_point_of(undecodable) = undecodable_point();
  // rfind with position 0 is a prefix test: it gives 0 only if the message starts with this text,
  // whatever follows it.
  EXPECT_EQ(what_of<std::runtime_error>([&] { TestFixture::verify_quietly(undecodable); })
              .rfind("ge_frombytes_vartime failed", 0),
            0u);
  proof broken = one;
  kind::break_structure(broken);
  kavrel_test::log_capture quiet("*:FATAL");
  // The undecodable proof comes first, so an answer of false instead of an exception shows that
  // the structure of the whole batch is checked before points are decoded.
  EXPECT_FALSE(kind::verify(std::vector<proof>{undecodable, broken}));
}

TYPED_TEST(range_proof, forged_sizes_are_refused_before_the_tables_are_read)
{
  using kind = TypeParam;
  using proof = typename kind::proof;
  // The valid proof also supplies the points that fill the forged V, L and R. The lambda names the
  // pointer-batch form of verify.
  expect_forged_sizes_refused(
    TestFixture::shared(1).proof, [](const std::vector<const proof*>& batch) { return kind::verify(batch); },
    kind::log_category);
}

TYPED_TEST(range_proof, prover_refuses_bad_arguments)
{
  using kind = TypeParam;
  const rct::key l = rct::group_order;
  struct case_t
  {
    std::function<void()> call;
    const char* message;
  };
  // The order of the prover's checks shows here: an empty sv with one mask is a size mismatch, and
  // only when both are empty does the emptiness message appear. The bad sv value sits second, so
  // looking at the first entry is not enough, and 17 is one above the largest count.
  const case_t cases[] = {
      {[] { kind::prove(std::vector<std::uint64_t>{1, 2}, random_masks(3)); }, "Incompatible sizes of v and gamma"},
      {[] { kind::prove(rct::keyV{}, random_masks(1)); }, "Incompatible sizes of sv and gamma"},
      {[] { kind::prove(rct::keyV{}, rct::keyV{}); }, "sv is empty"},
      {[&] { kind::prove(rct::keyV{rct::d2h(1), l}, random_masks(2)); }, "Invalid sv input"},
      {[&] { kind::prove(rct::keyV{rct::d2h(1)}, rct::keyV{l}); }, "Invalid gamma input"},
      {[] { kind::prove(std::vector<std::uint64_t>(17, 1), random_masks(17)); }, "sv/gamma are too large"},
  };
  // One capture collects the logs of all cases. The messages differ from case to case, so an
  // earlier case cannot satisfy a later check; a new case should keep to that.
  kavrel_test::log_capture logs(TestFixture::errors().c_str());
  for (const case_t& c : cases)
  {
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);
    EXPECT_TRUE(logs.has(c.message)) << logs.all_text();
  }
}
