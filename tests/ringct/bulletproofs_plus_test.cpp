#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "rangeproof_fixtures.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"

using namespace rangeproof_test;
namespace bpp = rct::bulletproof_plus_detail;

namespace
{
  rct::BulletproofPlus prove(const std::vector<std::uint64_t>& amounts)
  {
    return rct::bulletproof_plus_PROVE(amounts, random_masks(amounts.size()));
  }

  const proven<rct::BulletproofPlus>& shared(std::size_t n)
  {
    return shared_proof<rct::BulletproofPlus>(n, [](const std::vector<std::uint64_t>& a, const rct::keyV& m) {
      return rct::bulletproof_plus_PROVE(a, m);
    });
  }

  bool verify_quietly(const rct::BulletproofPlus& proof)
  {
    kavrel_test::log_capture quiet("*:FATAL");
    return rct::bulletproof_plus_VERIFY(proof);
  }
}

TEST(bulletproof_plus, proofs_verify_and_commit_to_their_amounts)
{
  for (const std::size_t n : {1, 2, 3, 16})
  {
    const auto& p = shared(n);
    ASSERT_EQ(p.proof.V.size(), n);
    EXPECT_EQ(p.proof.L.size(), rounds_for(n));
    EXPECT_EQ(p.proof.R.size(), rounds_for(n));
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_EQ(hex(p.proof.V[j]), hex(sodium_div8(sodium_commitment(p.masks[j], p.amounts[j])))) << n << " " << j;
    // The capacity rules read the proof back: n amounts, padded to M.
    EXPECT_EQ(rct::n_bulletproof_plus_amounts(p.proof), n);
    EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(p.proof), std::size_t(1) << (rounds_for(n) - 6));
    EXPECT_TRUE(rct::bulletproof_plus_VERIFY(p.proof)) << n;
  }
}

TEST(bulletproof_plus, single_value_forms_and_fresh_randomness)
{
  const rct::key mask = random_scalar();
  const rct::BulletproofPlus a = rct::bulletproof_plus_PROVE(std::uint64_t(42), mask);
  const rct::BulletproofPlus b = rct::bulletproof_plus_PROVE(rct::d2h(42), mask);
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(a));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(b));
  EXPECT_EQ(a.V, b.V);
  EXPECT_NE(a.A, b.A);
  EXPECT_NE(a.A1, b.A1);
  EXPECT_NE(a.B, b.B);
  EXPECT_NE(a.L, b.L);
  EXPECT_NE(a.r1, b.r1);
  EXPECT_NE(a.d1, b.d1);
}

TEST(bulletproof_plus, every_tampered_field_is_refused)
{
  const rct::BulletproofPlus& good = shared(2).proof;
  ASSERT_TRUE(rct::bulletproof_plus_VERIFY(good));

  const auto bump = [](rct::key& scalar) { sc_add(scalar.bytes, scalar.bytes, rct::identity.bytes); };
  const auto move = [](rct::key& point) { point = rct::addKeys(point, rct::G); };
  std::vector<std::pair<std::string, std::function<void(rct::BulletproofPlus&)>>> edits = {
      {"V[0]", [&](auto& p) { move(p.V[0]); }},
      {"V[1]", [&](auto& p) { move(p.V[1]); }},
      {"V order", [](auto& p) { std::swap(p.V[0], p.V[1]); }},
      {"A", [&](auto& p) { move(p.A); }},
      {"A1", [&](auto& p) { move(p.A1); }},
      {"B", [&](auto& p) { move(p.B); }},
      {"r1", [&](auto& p) { bump(p.r1); }},
      {"s1", [&](auto& p) { bump(p.s1); }},
      {"d1", [&](auto& p) { bump(p.d1); }},
      {"L and R swapped", [](auto& p) { std::swap(p.L[2], p.R[2]); }},
  };
  for (std::size_t j = 0; j < good.L.size(); ++j)
  {
    edits.push_back({"L[" + std::to_string(j) + "]", [&, j](auto& p) { move(p.L[j]); }});
    edits.push_back({"R[" + std::to_string(j) + "]", [&, j](auto& p) { move(p.R[j]); }});
  }
  for (const auto& edit : edits)
  {
    rct::BulletproofPlus bad = good;
    edit.second(bad);
    EXPECT_FALSE(verify_quietly(bad)) << edit.first;
  }
}

TEST(bulletproof_plus, a_batch_fails_exactly_when_one_proof_is_bad)
{
  // Mixed sizes; a proof may appear twice.
  std::vector<rct::BulletproofPlus> batch;
  for (const std::size_t n : {1, 16, 2, 3, 1, 2})
    batch.push_back(shared(n).proof);
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(batch));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(batch));  // fresh weights, same answer

  for (const std::size_t bad_at : {0, 1, 5})
  {
    std::vector<rct::BulletproofPlus> with_bad = batch;
    rct::BulletproofPlus& p = with_bad[bad_at];
    sc_add(p.s1.bytes, p.s1.bytes, rct::identity.bytes);
    kavrel_test::log_capture logs("bulletproof_plus:ERROR");
    EXPECT_FALSE(rct::bulletproof_plus_VERIFY(with_bad)) << bad_at;
    EXPECT_TRUE(logs.has("Verification failure")) << logs.all_text();
  }
  // A commitment proven under another mask is refused as well.
  std::vector<rct::BulletproofPlus> swapped = batch;
  swapped[3].V[0] = batch[0].V[0];
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(swapped));

  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(std::vector<rct::BulletproofPlus>{}));
}

TEST(bulletproof_plus, malformed_proofs_are_refused_without_reading_past_tables)
{
  const rct::BulletproofPlus& one = shared(1).proof;
  const rct::key l = rct::group_order;
  struct case_t
  {
    const char* what;
    std::function<void(rct::BulletproofPlus&)> edit;
    const char* message;
  };
  const case_t cases[] = {
      {"r1 = l", [&](auto& p) { p.r1 = l; }, "Input scalar not in range"},
      {"s1 = l", [&](auto& p) { p.s1 = l; }, "Input scalar not in range"},
      {"d1 = l", [&](auto& p) { p.d1 = l; }, "Input scalar not in range"},
      {"no V", [](auto& p) { p.V.clear(); }, "V does not have at least one element"},
      {"R shorter", [](auto& p) { p.R.pop_back(); }, "Mismatched L and R sizes"},
      {"no L, R", [](auto& p) { p.L.clear(), p.R.clear(); }, "Empty proof"},
      {"L, R one short", [](auto& p) { p.L.pop_back(), p.R.pop_back(); }, "Proof is not the expected size"},
      {"L, R one long", [](auto& p) { p.L.push_back(p.L[0]), p.R.push_back(p.R[0]); },
       "Proof is not the expected size"},
      {"31 rounds", [](auto& p) { p.L.resize(31, p.L[0]), p.R.resize(31, p.R[0]); },
       "Proof is not the expected size"},
  };
  for (const case_t& c : cases)
  {
    rct::BulletproofPlus bad = one;
    c.edit(bad);
    kavrel_test::log_capture logs("bulletproof_plus:ERROR");
    EXPECT_FALSE(rct::bulletproof_plus_VERIFY(bad)) << c.what;
    EXPECT_TRUE(logs.has(c.message)) << c.what << ": " << logs.all_text();
  }

  // Each count of commitments has exactly one accepted size.
  for (std::size_t m = 1; m <= 16; ++m)
  {
    for (const std::size_t rounds : {rounds_for(m) - 1, rounds_for(m) + 1})
    {
      rct::BulletproofPlus bad = one;
      bad.V.assign(m, one.V[0]);
      bad.L.assign(rounds, one.L[0]);
      bad.R.assign(rounds, one.R[0]);
      EXPECT_FALSE(verify_quietly(bad)) << m << " " << rounds;
    }
  }

  // An undecodable point throws once the structure has passed; behind a
  // structurally bad proof the batch answers false first.
  rct::BulletproofPlus undecodable = one;
  undecodable.A1 = undecodable_point();
  EXPECT_EQ(what_of<std::runtime_error>([&] { verify_quietly(undecodable); }).rfind("ge_frombytes_vartime failed", 0),
            0u);
  rct::BulletproofPlus empty = one;
  empty.L.clear();
  empty.R.clear();
  kavrel_test::log_capture quiet("*:FATAL");
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(std::vector<rct::BulletproofPlus>{undecodable, empty}));
}

TEST(bulletproof_plus, forged_sizes_are_refused_before_the_tables_are_read)
{
  expect_forged_sizes_refused(shared(1).proof, [](const std::vector<const rct::BulletproofPlus*>& batch) {
    return rct::bulletproof_plus_VERIFY(batch);
  }, "bulletproof_plus");
}

TEST(bulletproof_plus, prover_refuses_bad_arguments)
{
  const rct::key l = rct::group_order;
  struct case_t
  {
    std::function<void()> call;
    const char* message;
  };
  const case_t cases[] = {
      {[] { rct::bulletproof_plus_PROVE(std::vector<std::uint64_t>{1, 2}, random_masks(3)); },
       "Incompatible sizes of v and gamma"},
      {[] { rct::bulletproof_plus_PROVE(rct::keyV{}, random_masks(1)); }, "Incompatible sizes of sv and gamma"},
      {[] { rct::bulletproof_plus_PROVE(rct::keyV{}, rct::keyV{}); }, "sv is empty"},
      {[&] { rct::bulletproof_plus_PROVE(rct::keyV{rct::d2h(1), l}, random_masks(2)); }, "Invalid sv input"},
      {[&] { rct::bulletproof_plus_PROVE(rct::keyV{rct::d2h(1)}, rct::keyV{l}); }, "Invalid gamma input"},
      {[] { prove(std::vector<std::uint64_t>(17, 1)); }, "sv/gamma are too large"},
  };
  kavrel_test::log_capture logs("bulletproof_plus:ERROR");
  for (const case_t& c : cases)
  {
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);
    EXPECT_TRUE(logs.has(c.message)) << logs.all_text();
  }
}

TEST(bulletproof_plus, a_value_above_64_bits_gives_a_proof_that_fails)
{
  // Only the low 64 bits enter the bits; V commits to the whole value.
  rct::key value = rct::d2h(5);
  value.bytes[8] = 1;
  const rct::BulletproofPlus proof = rct::bulletproof_plus_PROVE(rct::keyV{value}, random_masks(1));
  EXPECT_FALSE(verify_quietly(proof));
}

TEST(bulletproof_plus, generators_and_transcript_match_the_python_model)
{
  bpp::init_exponents();
  const std::size_t indices[] = {0, 1, 63, 64, 127, 500, 1023};
  std::string body = "for i in [";
  for (const std::size_t i : indices)
    body += std::to_string(i) + ",";
  body += "]:\n  print(m.generator('bulletproof_plus', 2 * i + 1).hex())\n"
          "  print(m.generator('bulletproof_plus', 2 * i).hex())\n"
          "print(m.transcript_start().hex())\n";
  const auto lines = model_lines(body);
  ASSERT_EQ(lines.size(), 2 * std::size(indices) + 1);
  for (std::size_t k = 0; k < std::size(indices); ++k)
  {
    rct::key g, h;
    ge_p3_tobytes(g.bytes, &bpp::Gi_p3(indices[k]));
    ge_p3_tobytes(h.bytes, &bpp::Hi_p3(indices[k]));
    EXPECT_EQ(hex(g), lines[2 * k]) << "Gi " << indices[k];
    EXPECT_EQ(hex(h), lines[2 * k + 1]) << "Hi " << indices[k];
  }
  EXPECT_EQ(hex(bpp::initial_transcript()), lines.back());
  EXPECT_EQ(hex(bpp::two_pow_64_minus_one()), "ffffffffffffffff000000000000000000000000000000000000000000000000");
}

TEST(bulletproof_plus, scalar_inversion_and_power_sums)
{
  const std::string l_plus_one_half = "f7e97a2e8d31092c6bce7b51ef7c6f0a00000000000000000000000000000008";
  EXPECT_EQ(rct::invert(rct::identity), rct::identity);
  EXPECT_EQ(hex(rct::invert(rct::two)), l_plus_one_half);
  EXPECT_EQ(rct::invert(rct::inv_eight), rct::eight);
  EXPECT_EQ(what_of<std::runtime_error>([] { rct::invert(rct::zero); }), "Cannot invert zero!");
  EXPECT_EQ(what_of<std::runtime_error>([] { rct::invert(rct::keyV{rct::two, rct::zero}); }), "Cannot invert zero!");

  rct::keyV xs(9);
  for (auto& x : xs)
    x = random_scalar();
  const rct::keyV inverses = rct::invert(xs);
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    rct::key product;
    sc_mul(product.bytes, xs[i].bytes, inverses[i].bytes);
    EXPECT_EQ(product, rct::identity) << i;
  }
  EXPECT_TRUE(rct::invert(rct::keyV{}).empty());

  // x^2 + x^4 + ... + x^n against Python's integers.
  const rct::key x = random_scalar();
  const auto r = kavrel_test::run_python(
      "import sys\nL = 2**252 + 27742317777372353535851937790883648493\n"
      "x = int.from_bytes(bytes.fromhex(sys.stdin.read().strip()), 'little')\n"
      "for n in (2, 4, 32):\n"
      "  print((sum(pow(x, k, L) for k in range(2, n + 1, 2)) % L).to_bytes(32, 'little').hex())\n",
      hex(x));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(hex(rct::sum_of_even_powers(x, 2)) + "\n" + hex(rct::sum_of_even_powers(x, 4)) + "\n" +
                hex(rct::sum_of_even_powers(x, 32)) + "\n",
            r.out);
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::sum_of_even_powers(x, 6); }), "Need n to be a power of 2");
}

TEST(bulletproof_plus, scalar_inversion_matches_python)
{
  // Both modules' inversions (one checked, one batched, the bare chain)
  // against Python's pow(x, l - 2, l).
  rct::keyV xs = {rct::identity, rct::two, rct::eight, rct::inv_eight, rct::minus_one};
  for (int i = 0; i < 6; ++i)
    xs.push_back(random_scalar());
  std::string input;
  for (const rct::key& x : xs)
    input += hex(x) + "\n";
  const auto r = kavrel_test::run_python(
      "import sys\nL = 2**252 + 27742317777372353535851937790883648493\n"
      "for line in sys.stdin.read().split():\n"
      "  x = int.from_bytes(bytes.fromhex(line), 'little')\n"
      "  print(pow(x, L - 2, L).to_bytes(32, 'little').hex())\n",
      input);
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  const rct::keyV batch = rct::invert(xs);
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << i;
    EXPECT_EQ(hex(rct::invert(xs[i])), expected) << i;
    EXPECT_EQ(hex(rct::invert_scalar(xs[i])), expected) << i;
    EXPECT_EQ(hex(batch[i]), expected) << i;
  }
}

TEST(bulletproof_plus, vector_operations)
{
  const rct::key y = rct::two;
  const rct::keyV one = {rct::identity}, ones = {rct::identity, rct::identity};
  const quex::span<const rct::key> one_s(one.data(), 1), ones_s(ones.data(), 2);
  EXPECT_EQ(rct::weighted_inner_product(one_s, one_s, y), rct::two);
  EXPECT_EQ(rct::weighted_inner_product(ones, ones_s, y), rct::d2h(6));  // y + y^2
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::weighted_inner_product(one, ones_s, y); }),
            "Incompatible sizes of a and b");
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::weighted_inner_product(one_s, ones_s, y); }),
            "Incompatible sizes of a and b");

  // Folding (P, Q) with a = b = 1 gives P + Q.
  const rct::key P = random_point(), Q = random_point();
  std::vector<ge_p3> v(2);
  ge_frombytes_vartime(&v[0], P.bytes);
  ge_frombytes_vartime(&v[1], Q.bytes);
  rct::hadamard_fold(v, rct::identity, rct::identity);
  ASSERT_EQ(v.size(), 1u);
  rct::key folded;
  ge_p3_tobytes(folded.bytes, &v[0]);
  EXPECT_EQ(hex(folded), hex(sodium_sum({{rct::identity, P}, {rct::identity, Q}})));
  std::vector<ge_p3> odd(3, v[0]);
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::hadamard_fold(odd, rct::identity, rct::identity); }),
            "Vector size should be even");

  // compute_LR of size 0 is (c*H + d*G) / 8.
  bpp::init_exponents();
  const rct::key c = random_scalar(), d = random_scalar();
  const std::vector<ge_p3> none;
  const rct::keyV empty;
  EXPECT_EQ(hex(rct::compute_LR(0, y, none, 0, none, 0, empty, 0, empty, 0, c, d)),
            hex(sodium_div8(sodium_sum({{c, rct::H}, {d, rct::G}}))));
  const std::vector<ge_p3> many(1025, v[0]);
  const rct::keyV scalars(1025, rct::identity);
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(1025, y, many, 0, many, 0, scalars, 0, scalars, 0, c, d); }),
            "size is too large");
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(2, y, many, 1024, many, 0, scalars, 0, scalars, 0, c, d); }),
            "Incompatible size for G");
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(2, y, many, 0, many, 0, scalars, 0, scalars, 1024, c, d); }),
            "Incompatible size for b");

  EXPECT_EQ(what_of<std::runtime_error>([] { bpp::vector_exponent(rct::keyV(3), rct::keyV(4)); }),
            "Incompatible sizes of a and b");
  EXPECT_EQ(what_of<std::runtime_error>([] { bpp::vector_exponent(rct::keyV(1025), rct::keyV(1025)); }),
            "Incompatible sizes of a and maxN");

  // vector_exponent against libsodium over the model-checked generators.
  rct::keyV a(3), b(3);
  std::vector<std::pair<rct::key, rct::key>> expected;
  for (std::size_t i = 0; i < 3; ++i)
  {
    a[i] = random_scalar();
    b[i] = random_scalar();
    rct::key gi, hi;
    ge_p3_tobytes(gi.bytes, &bpp::Gi_p3(i));
    ge_p3_tobytes(hi.bytes, &bpp::Hi_p3(i));
    expected.emplace_back(a[i], gi);
    expected.emplace_back(b[i], hi);
  }
  EXPECT_EQ(hex(bpp::vector_exponent(a, b)), hex(sodium_sum(expected)));
}

TEST(bulletproof_plus, transcript_updates_hash_the_concatenation)
{
  const rct::key t0 = random_scalar(), x = random_point(), x2 = random_point();
  rct::key t = t0;
  bpp::update_transcript(t, x);
  rct::key buffer[2] = {t0, x};
  rct::key expected;
  rct::hash_to_scalar(expected, buffer, sizeof(buffer));
  EXPECT_EQ(t, expected);

  rct::key u = t0;
  bpp::update_transcript(u, x, x2);
  rct::key buffer3[3] = {t0, x, x2};
  rct::hash_to_scalar(expected, buffer3, sizeof(buffer3));
  EXPECT_EQ(u, expected);
}

TEST(bulletproof_plus, random_shapes_answer_without_crashing)
{
  // Proofs of any shape, as a peer could send them: the verifier answers
  // false, or throws only for a point that does not decode.
  const rct::BulletproofPlus& model = shared(1).proof;
  kavrel_test::log_capture quiet("*:FATAL");
  for (int round = 0; round < 150; ++round)
  {
    const std::size_t m = randombytes_uniform(20);
    // Mostly the size the count asks for, so that the deep checks run.
    const std::size_t rounds = randombytes_uniform(4) ? rounds_for(m == 0 ? 1 : m) : randombytes_uniform(14);
    rct::BulletproofPlus p = model;
    p.V.resize(m);
    p.L.resize(rounds);
    p.R.resize(rounds + (randombytes_uniform(8) == 0 ? 1 : 0));
    for (auto* v : {&p.V, &p.L, &p.R})
      for (auto& k : *v)
        k = randombytes_uniform(50) == 0 ? undecodable_point() : random_point();
    for (auto* s : {&p.r1, &p.s1, &p.d1})
    {
      *s = random_scalar();
      if (randombytes_uniform(8) == 0)
        randombytes_buf(s->bytes, 32);  // mostly not reduced
    }
    const std::string message = what_of<std::runtime_error>([&] { EXPECT_FALSE(rct::bulletproof_plus_VERIFY(p)); });
    EXPECT_TRUE(message.empty() || message.rfind("ge_frombytes_vartime failed", 0) == 0) << message;
  }
}
