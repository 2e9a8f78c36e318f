/*
 * Checks the Bulletproofs+ prover, the verifier and the arithmetic beneath them against answers
 * worked out elsewhere: a Python model for generators and the starting transcript, Python integers
 * for scalars, libsodium for points, and recorded bytes for whole proofs. Scalars travel to Python
 * as hex on stdin, and the results are compared as text. Tests that read the generator tables
 * directly call init_exponents first, since they make no proof beforehand. Bad input has two
 * outcomes: the helpers throw a runtime_error with a fixed message, while the verifier returns
 * false and throws only for a point that does not decode.
 */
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
  const proven<rct::BulletproofPlus>& shared(std::size_t n)
  {
    // bulletproof_plus_PROVE is overloaded on 64-bit amounts and on whole scalars, so its bare
    // name would be ambiguous; the lambda's parameter types select the overload for amounts.
    return shared_proof<rct::BulletproofPlus>(n, [](const std::vector<std::uint64_t>& a, const rct::keyV& m) {
      return rct::bulletproof_plus_PROVE(a, m);
    });
  }

  bool verify_quietly(const rct::BulletproofPlus& proof)
  {
    // The capture is a local declared before the call, so it spans the whole verification and ends
    // when the function returns.
    kavrel_test::log_capture quiet("*:FATAL");
    return rct::bulletproof_plus_VERIFY(proof);
  }
}

TEST(bulletproof_plus, a_value_above_64_bits_gives_a_proof_that_fails)
{
  // Only the low 64 bits enter the bits; V commits to the whole value.
  rct::key value = rct::d2h(5);
  // Keys are little-endian, so byte 8 has weight 2^64: the value becomes 2^64 + 5, while its low
  // 64 bits still read 5.
  value.bytes[8] = 1;
  const rct::BulletproofPlus proof = rct::bulletproof_plus_PROVE(rct::keyV{value}, random_masks(1));
  // The prover must return normally here; it is the verifier that refuses the proof, and it does
  // so by returning false, not by throwing.
  EXPECT_FALSE(verify_quietly(proof));
}

TEST(bulletproof_plus, generators_and_transcript_match_the_python_model)
{
  bpp::init_exponents();
  // The picks take in both ends of the 1024-entry tables and the step from 63 to 64, where the 64
  // bits of a second amount begin.
  const std::size_t indices[] = {0, 1, 63, 64, 127, 500, 1023};
  std::string body = "for i in [";
  for (const std::size_t i : indices)
    body += std::to_string(i) + ",";
  body += "]:\n  print(m.generator('bulletproof_plus', 2 * i + 1).hex())\n"
          "  print(m.generator('bulletproof_plus', 2 * i).hex())\n"
          "print(m.transcript_start().hex())\n";
  const auto lines = model_lines(body);
  // This has to be an ASSERT because the loop indexes into the output. Seven indices give 2 * 7 +
  // 1 = 15 lines.
  ASSERT_EQ(lines.size(), 2 * std::size(indices) + 1);
  for (std::size_t k = 0; k < std::size(indices); ++k)
  {
    rct::key g, h;
    // The points are compared as encoded bytes because a ge_p3 is projective: the same point can
    // have many different coordinates, but it has one encoding.
    ge_p3_tobytes(g.bytes, &bpp::Gi_p3(indices[k]));
    ge_p3_tobytes(h.bytes, &bpp::Hi_p3(indices[k]));
    EXPECT_EQ(hex(g), lines[2 * k]) << "Gi " << indices[k];
    EXPECT_EQ(hex(h), lines[2 * k + 1]) << "Hi " << indices[k];
  }
  EXPECT_EQ(hex(bpp::initial_transcript()), lines.back());
  // Little-endian hex puts the low bytes first, so 2^64 - 1 is eight ff bytes followed by 24 zero
  // bytes.
  EXPECT_EQ(hex(bpp::two_pow_64_minus_one()), "ffffffffffffffff000000000000000000000000000000000000000000000000");
}

TEST(bulletproof_plus, scalar_inversion_and_power_sums)
{
  // This is (l + 1) / 2 for the group order l. Twice it is l + 1, which is 1 modulo l, so it is
  // the inverse of 2.
  const std::string l_plus_one_half = "f7e97a2e8d31092c6bce7b51ef7c6f0a00000000000000000000000000000008";
  EXPECT_EQ(rct::invert(rct::identity), rct::identity);
  EXPECT_EQ(hex(rct::invert(rct::two)), l_plus_one_half);
  EXPECT_EQ(rct::invert(rct::inv_eight), rct::eight);
  // Zero has no inverse, so both forms throw. In the vector form a single zero fails the whole
  // call, even next to a valid entry.
  EXPECT_EQ(what_of<std::runtime_error>([] { rct::invert(rct::zero); }), "Cannot invert zero!");
  EXPECT_EQ(what_of<std::runtime_error>([] { rct::invert(rct::keyV{rct::two, rct::zero}); }), "Cannot invert zero!");

  rct::keyV xs(9);
  for (auto& x : xs)
    x = random_scalar();
  // The batch result must keep the order of the input: the loop multiplies each scalar by the
  // inverse in the same slot, so swapped results would fail as well.
  const rct::keyV inverses = rct::invert(xs);
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    rct::key product;
    sc_mul(product.bytes, xs[i].bytes, inverses[i].bytes);
    EXPECT_EQ(product, rct::identity) << i;
  }
  // An empty batch is valid input and gives an empty result, not an exception.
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
  // Python's print ends each line with a newline, so the joined text needs one after the last
  // value too if it is to equal the whole output.
  EXPECT_EQ(hex(rct::sum_of_even_powers(x, 2)) + "\n" + hex(rct::sum_of_even_powers(x, 4)) + "\n" +
                hex(rct::sum_of_even_powers(x, 32)) + "\n",
            r.out);
  // 6 is even but not a power of 2, which shows that an even n alone is not enough.
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::sum_of_even_powers(x, 6); }), "Need n to be a power of 2");
}

TEST(bulletproof_plus, scalar_inversion_matches_python)
{
  // Both modules' inversions (one checked, one batched, the bare chain)
  // against Python's pow(x, l - 2, l).
  rct::keyV xs = {rct::identity, rct::two, rct::eight, rct::inv_eight, rct::minus_one};
  // Zero is kept out of the fixed values because the two modules treat it differently: rct::invert
  // throws on it, while rct::invert_scalar returns zero.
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
  // The whole list is inverted in one call, and entry i must then equal what the two single-scalar
  // functions give for xs[i].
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
  // The weights start at y, not at 1: with y = 2, one pair of ones gives 2, and two pairs give 2 +
  // 4 = 6. The first argument is passed both as a span and as a keyV, so that both overloads are
  // covered, also for the size check below.
  EXPECT_EQ(rct::weighted_inner_product(one_s, one_s, y), rct::two);
  EXPECT_EQ(rct::weighted_inner_product(ones, ones_s, y), rct::d2h(6));  // y + y^2
  EXPECT_EQ(rct::weighted_inner_product(rct::keyV{}, quex::span<const rct::key>(), y), rct::zero);
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::weighted_inner_product(one, ones_s, y); }),
            "Incompatible sizes of a and b");
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::weighted_inner_product(one_s, ones_s, y); }),
            "Incompatible sizes of a and b");

  // Random vectors of the lengths a proof uses, against Python's integers.
  {
    const std::size_t lengths[] = {1, 3, 64, 512};
    const rct::key w = random_scalar();
    // The text must follow the order in which the script consumes words: first the weight, then
    // for each length the number n and its n pairs.
    std::string input = hex(w) + "\n", expected_here;
    for (const std::size_t n : lengths)
    {
      rct::keyV a(n), b(n);
      input += std::to_string(n) + "\n";
      for (std::size_t i = 0; i < n; ++i)
      {
        a[i] = random_scalar();
        b[i] = random_scalar();
        input += hex(a[i]) + " " + hex(b[i]) + "\n";
      }
      expected_here += hex(rct::weighted_inner_product(a, quex::span<const rct::key>(b.data(), n), w)) + "\n";
    }
    // The outer loop and num() share one iterator. For a length n the sum takes the next 2n words,
    // so the word the loop sees next is the following length. An extra or missing word in the
    // input would shift everything after it.
    const auto r = kavrel_test::run_python(
        "import sys\nL = 2**252 + 27742317777372353535851937790883648493\n"
        "words = iter(sys.stdin.read().split())\n"
        "num = lambda: int.from_bytes(bytes.fromhex(next(words)), 'little')\n"
        "y = num()\n"
        "for n in words:\n"
        "  s = sum(num() * num() * pow(y, i + 1, L) for i in range(int(n))) % L\n"
        "  print(s.to_bytes(32, 'little').hex())\n",
        input);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(expected_here, r.out);
  }

  // Folding (P, Q) with a = b = 1 gives P + Q.
  const rct::key P = random_point(), Q = random_point();
  std::vector<ge_p3> v(2);
  ge_frombytes_vartime(&v[0], P.bytes);
  ge_frombytes_vartime(&v[1], Q.bytes);
  // The fold works in place: it combines the first half of the vector with the second and leaves
  // half as many points, here one from two.
  rct::hadamard_fold(v, rct::identity, rct::identity);
  ASSERT_EQ(v.size(), 1u);
  rct::key folded;
  ge_p3_tobytes(folded.bytes, &v[0]);
  EXPECT_EQ(hex(folded), hex(sodium_sum({{rct::identity, P}, {rct::identity, Q}})));
  // Three points cannot be split into two equal halves, so the fold refuses them.
  std::vector<ge_p3> odd(3, v[0]);
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::hadamard_fold(odd, rct::identity, rct::identity); }),
            "Vector size should be even");

  // compute_LR of size 0 is (c*H + d*G) / 8.
  bpp::init_exponents();
  const rct::key c = random_scalar(), d = random_scalar();
  const std::vector<ge_p3> none;
  const rct::keyV empty;
  // With size 0 the vectors add nothing and y has no effect, which leaves just the c and d terms.
  // The expected point is divided by 8 as well, because compute_LR returns its sum already
  // divided.
  EXPECT_EQ(hex(rct::compute_LR(0, y, none, 0, none, 0, empty, 0, empty, 0, c, d)),
            hex(sodium_div8(sodium_sum({{c, rct::H}, {d, rct::G}}))));
  // 1025 is one more than the largest size allowed. The vectors really hold that many entries, so
  // it is the limit that stops the call and not a short vector.
  const std::vector<ge_p3> many(1025, v[0]);
  const rct::keyV scalars(1025, rct::identity);
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(1025, y, many, 0, many, 0, scalars, 0, scalars, 0, c, d); }),
            "size is too large");
  // Size 2 from offset 1024 needs entries 1024 and 1025, but the last entry of a 1025-long vector
  // is 1024. Only this one offset is out of range, so the message must name G; the next case does
  // the same for b.
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(2, y, many, 1024, many, 0, scalars, 0, scalars, 0, c, d); }),
            "Incompatible size for G");
  EXPECT_EQ(what_of<std::runtime_error>(
              [&] { rct::compute_LR(2, y, many, 0, many, 0, scalars, 0, scalars, 1024, c, d); }),
            "Incompatible size for b");

  // The first case has unequal lengths. The second has equal lengths, but 1025 scalars exceed the
  // 1024 generators of each kind.
  EXPECT_EQ(what_of<std::runtime_error>([] { bpp::vector_exponent(rct::keyV(3), rct::keyV(4)); }),
            "Incompatible sizes of a and b");
  EXPECT_EQ(what_of<std::runtime_error>([] { bpp::vector_exponent(rct::keyV(1025), rct::keyV(1025)); }),
            "Incompatible sizes of a and maxN");

  // vector_exponent against libsodium over the model-checked generators.
  rct::keyV a(3), b(3);
  // Scalar and point pairs for libsodium, which amount to the sum of a[i] * Gi[i] + b[i] * Hi[i].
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
  // The array is the byte string t0 followed by x. A key is 32 plain bytes, so there is no padding
  // and sizeof gives 64 here and 96 for the three keys below.
  rct::key buffer[2] = {t0, x};
  rct::key expected;
  rct::hash_to_scalar(expected, buffer, sizeof(buffer));
  EXPECT_EQ(t, expected);

  // Starts again from t0, not from t. The two-key update hashes all three keys once; two one-key
  // updates in a row would hash a hash and give another value.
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
    // 0 to 19 reaches past both ends of the useful range: there may be no commitment at all, or
    // more than the 16 amounts of 64 bits that 1024 generators can serve.
    const std::size_t m = randombytes_uniform(20);
    // Mostly the size the count asks for, so that the deep checks run.
    const std::size_t rounds = randombytes_uniform(4) ? rounds_for(m == 0 ? 1 : m) : randombytes_uniform(14);
    // Works on a copy, since the shared proof is const. A, A1 and B stay those of a real proof; V,
    // L, R and the three scalars are replaced.
    rct::BulletproofPlus p = model;
    p.V.resize(m);
    p.L.resize(rounds);
    // One time in eight R is one longer than L, a mismatch the verifier has to notice before it
    // walks the two together.
    p.R.resize(rounds + (randombytes_uniform(8) == 0 ? 1 : 0));
    // The 1 in 50 chance applies to each point. With 16 commitments and 10 rounds there are 36
    // points, so about half of such proofs contain one that does not decode.
    for (auto* v : {&p.V, &p.L, &p.R})
      for (auto& k : *v)
        k = randombytes_uniform(50) == 0 ? undecodable_point() : random_point();
    for (auto* s : {&p.r1, &p.s1, &p.d1})
    {
      *s = random_scalar();
      // The group order is just above 2^252, so about 15 of 16 random 32-byte strings are not
      // below it.
      if (randombytes_uniform(8) == 0)
        randombytes_buf(s->bytes, 32);  // mostly not reduced
    }
    // If the verifier returns, the check inside the lambda demands false and the message stays
    // empty; if it throws, the text is kept and must begin with the decoding error.
    const std::string message = what_of<std::runtime_error>([&] { EXPECT_FALSE(rct::bulletproof_plus_VERIFY(p)); });
    EXPECT_TRUE(message.empty() || message.rfind("ge_frombytes_vartime failed", 0) == 0) << message;
  }
}

namespace
{
  // Every field of a proof in record order, one key per line.
  std::string proof_lines(const rct::BulletproofPlus& p)
  {
    // The line count is the number of commitments, plus 6 for the fixed fields, plus 2 for each
    // round: one amount with 6 rounds gives 1 + 6 + 12 = 19 lines.
    std::string out;
    const auto add = [&](const rct::key& k) { out += hex(k) + "\n"; };
    for (const rct::key& k : p.V)
      add(k);
    for (const rct::key* k : {&p.A, &p.A1, &p.B, &p.r1, &p.s1, &p.d1})
      add(*k);
    // R is indexed by the length of L, so the proof must have as many R as L entries. Each round's
    // L is followed directly by its R.
    for (std::size_t j = 0; j < p.L.size(); ++j)
      add(p.L[j]), add(p.R[j]);
    return out;
  }
}

TEST(bulletproof_plus, fixed_randomness_gives_the_recorded_proofs)
{
  // The random scalars and masks are hashes of a counter, so the proofs are
  // fixed. Any rework of the prover must give these bytes.
  struct case_t
  {
    std::size_t n;
    // The expected proof_lines text: 19 lines for one amount, 22 for two and 42 for sixteen.
    const char* lines;
  };
  const case_t cases[] = {
      {1,
       "cea14d2b4f9780ac5c97852c20b875920a472cfd507354b0aa415fdd5e1ec8f8\n"
       "d245375989eeb3ba358baccced9d331a23fc766bccca3b5c88f1b61b246e9096\n"
       "24c2e4bac0e89f5e8fd32cc0239c3a8608197676e9902f7fc14a09a87b24dad3\n"
       "9cf7167a329ac2bc0b48800e16f7461f41f1d81c894a34c8107d13e7667bab61\n"
       "034e588a339d872e325b608000d95f87ebb711b852f6547ee63ff11a1de09c02\n"
       "b41919560b445c9da65b4d5346b898c3dc388129e04dfb978dd4d9a987a0a10a\n"
       "25d3fee66c115fd5ffe98dd55bcba883a96f78847b209cbcf791afbf2df5890d\n"
       "a80ccdcea74834803c30154a83a928b8e44f06e5525db0299ae0b753e1a469f1\n"
       "d11afaeb5fc1e2730463c1d5134a1282b3246ce747a6d4180ab4887e434fdc81\n"
       "0406acccc2a7474df6260af67db000ed3e4f58e49f98e32010ea53a53139b1ad\n"
       "8d0e10cdb613918db53af46ddd46db37f616ceb9d33cc0cefcb22cce28d592a7\n"
       "bac6997168f6dc6b9bdb9954bcbf8050eb144ed7bac368bee993a2db5913d3a3\n"
       "d31e0f9bd3171788030804f7db7b2fc60d7c164516e9ec36a4dd083a59dafcbd\n"
       "c2287d016ac63a1076ce56811919fdee9e6c93dbf323491b342f48b492f573b6\n"
       "c45ef872cf2af200573c4834d3fb56f64b3d9405e72581a3c4b30bd0d2c914a0\n"
       "5e9660af3c7c72950f591d850a6e57723864c6509c1119fd823e61f25b3e0ccd\n"
       "dd93c0c69c708835b6d95993a3f9806c904dbd12149bbc4fa0ba567080163127\n"
       "983f436f8f5b1308ba5dfa7f52540b00dd6b46555b3afd6077c760d9c6b7931f\n"
       "b59986e6979d6e32d5a19e7036269ea7ba8b4f80f1be43991845ef8c1107a0bf\n"},
      {2,
       "cea14d2b4f9780ac5c97852c20b875920a472cfd507354b0aa415fdd5e1ec8f8\n"
       "7eddfe35d711bed611435d162ccbfa34158ce7bc4af45d2ed8c3e5ccb3928101\n"
       "6c297a12eea9dae5de6df56bb49f73f9837432c8a1adcaf5357ee528d89b9113\n"
       "369f061c84458e7621018104a01026accb7d34a3b682c85b9a64db47586dbee8\n"
       "e076af154dc8690fda120162f1c85baba1b312217f4d9ccab736131f35ef3043\n"
       "fbbc8c230f2f12e296a2745b9c0059f80d7ad8667b840ac773ae49d96e49d80d\n"
       "81735f95074f1cc4e844edf04c5e5c2967ed3904e29947b8ae881401e3917a01\n"
       "f84aa3a6000f79f2e45865c5da9fed5eb87b6697ec82a5e5a0bc137abfa1c500\n"
       "03b89e3ba8536a097e2ec64433219f5408928bd23fafac53155163a37cb40b04\n"
       "0d97bf6062af954aef95f54504cbb64c3c3362a1599e96d4115b1260e2aa4682\n"
       "2788fbdbe6ec51bb3246d33c29d67502d4830b37c416a26bcc7b0922df8551d3\n"
       "9020a93013179f92e96a1125e0b3ce9fa65fc4f8ff8fb30e3e0f5633aaa72a85\n"
       "4d197eea6bf10d7b2fd2dcd48b5dcdae00bd9c95fb6e7e889ecbed86c6044b53\n"
       "2b7302e837f5a91caed84001a9ffeef4723e464fb13f494756685bcbcba1f0a9\n"
       "109f5ed9352978e59707c367ecb7cb3d2936c5df0046fc5d31d8cb9bce2e8c2f\n"
       "22ee1748944ea2a4749e82f779387b026f67a35e2ac580808fc150887f1c1afc\n"
       "be88bfafdc2b11bd6e9aa3d32e441bcaba6d3b0ef95599c7c8a2aa8ebf2c7304\n"
       "11fd2ad9e2134692eb256ea851adcfbdcdafed618f42913948c6ad04703b88ec\n"
       "34ead0341bf2107a3ace0fbb63d918dca76d7f9ee6de08b7a47248d8fda68c25\n"
       "9e18563a8c36d75e9d9fe003e2459dcad54371a8f82033b871f57c448d024ae1\n"
       "80d0568e8ca75193cdea596aa84cc53bf60adb96eab65bebd3ec714df664eaa6\n"
       "67e9ee4633f3bc3a6cae0d6cbb486928e16e063c89cc2bb3305adb8d099e7560\n"},
      {16,
       "cea14d2b4f9780ac5c97852c20b875920a472cfd507354b0aa415fdd5e1ec8f8\n"
       "7eddfe35d711bed611435d162ccbfa34158ce7bc4af45d2ed8c3e5ccb3928101\n"
       "f78d205970e74059aee3f5c6c463503ae4072d8bf48ec8209d8fe957593ace5d\n"
       "861d8d3bf7159f9d12caf501839610abff0c419ed13c9df168298e21f1234ee8\n"
       "995cce958c10f1e71873247e26ae5c7aec9aca85822c52e8c048535d8fbe7bc2\n"
       "4fdab77c3695805a11cdc4f78268a4037fb2cda8b5c143a7b1f4038c4535a95d\n"
       "bea897229dc09273ef49d1a744ff7f64042e072d2f02641c6964ed897774c9af\n"
       "7a4726cf38588d54563c548404343c042ae8eb9d517269ae5acc7c66c229ef47\n"
       "79cc0a2e3f83fc7c60bdedb2d586ed986662b85983ae3d816244974c5ab98ae7\n"
       "5c8f28f452d22921137235bae1feb5882cfe546e82f4dcb37dc83baee22e7108\n"
       "26147f627d6cc9e650cfaca401807d6a20ac0c7e1caf87ede5133a31582c79ae\n"
       "8d0a54568634e3684d018535461ffdb0ec8a0399f16092ebef0ceb5eaa7b545d\n"
       "687e1b18a8d95436e759705adffa09e4662c49daf17bb8c98f85c7474c825af6\n"
       "51de95080dba1418ae2d6c9214cebc81d3921ca74cf346beac45a66b6d0781bd\n"
       "883bb6938cd2b6564dd27d3db3d1b3869b26f2533ef3664122bb5763b8852f90\n"
       "cd666addb8bde9d3b68ccef24fd20d894258b05d645638413b7ab6f76ca6ee0f\n"
       "212e4ef96cb739f68ebbb8f296984304c073155703eadb6749277b05f1e3ba8c\n"
       "112d8efc456a512706d0d11acad8277d4d95bbcd2738634d1c5dd44bdc575ae3\n"
       "6e72df5ba5a3dd913bf1ebc4a6ceb01f14ddd63cab451674e67d524a6c621468\n"
       "0b6e2b4d1e6c5ea82ddafcba38b3237c3293eceff60fd81aa8064c0cdd30270d\n"
       "499396cb6c87a9235359b634974b6ec9256ad771e96c4f67edd9b42e4164e600\n"
       "42826e5af7d65ba22711183cd490163fadb81c75b841ac2d3e8bdbd8aca4980f\n"
       "099e61c752e6d2e461218aa92ec82d8b4927ed8a8c07a0ccb6672882b6f884a5\n"
       "780924a451fb226f14a5c6f5355e9a6c574f4ffd3b0abdacdd7056aff96001e1\n"
       "e49e026d6015b960d3e2533cc2420a0b32b7b561377149477b507e18a8b72133\n"
       "3158710f93f75322aa15cbf156f85c763c3d94b9f689833f87d5d0d5c116497d\n"
       "932fb7a3d6fbe8fcca5d0fecb0c4d037ab9967dc27399986a8f0e707772dd1f7\n"
       "6a2946e6c831819bd17680312c0422982eda47807283a5414bda0f0822467918\n"
       "d3ec3cae57fe1bb89d5dd9897f5bafd776233088fdd56384b5b072ef45541bf0\n"
       "c16db782bf431b19c06229a8ec19fa90ff8a9204f5538099d7cadeae900e1cb3\n"
       "69c4697a92ddeedce6e140afa98a19070e2ca8d566e53d8e8a33d92ab0ccf7dc\n"
       "00be6f5b8fea8e4b85cc87fc2eca51884786e0e8ad8d8301258e9101c31cd5e0\n"
       "843c833f7363862f1313352fc6bd4e55b494448a02d771c8f0d7920f8dacbfb8\n"
       "0245e74490598c3522e5d26f5101199177bc95f1cab1394ea615bcd61b59afbc\n"
       "461d7d5dffd35f8d857e4e419df6103c6eaec6f07968e3f0a364da7115bd2bad\n"
       "9b8d11240b5d9c000930ecf75cfda6cb7e6278c16e4183b8b3ed0195b4ea9ecd\n"
       "f0fb48f708bb31289eba4fd034f4cb39f596c709a9943cb12c93ec0774c92e6c\n"
       "f69d758aace331e89c679fafda0be7c5d38d3e8df78ef2f3f6c4101cb4dbb2da\n"
       "a733e4fed90f1968a252a6276be0607f40f3df96c62ec1db9662b676bf922d6a\n"
       "51815194a4b6a3592c653bb61712c9f928a6fe4e2b1ad2942a3d9608ec9a34a3\n"
       "653ebe9453ac9b24bcf26a8297afa4ea829c9c070fb6a179b63aa2889c4a289f\n"
       "0428a21e7a203111404ea429fabdf1a7b52d548985a843e658d715d0450c64ad\n"},
  };
  for (const case_t& c : cases)
  {
    // The counter restarts for each case, so a recorded proof does not depend on which cases ran
    // before it.
    std::uint64_t counter = 0;
    // The counter is captured by reference so that the number of draws can be checked afterwards.
    // Draws hash 1, 2, 3 and so on, at most 25 here, and so never meet the mask inputs, which
    // start at 1000.
    const auto draw = [&counter] { return rct::hash_to_scalar(rct::d2h(++counter)); };
    rct::keyV masks(c.n);
    for (std::size_t j = 0; j < c.n; ++j)
      masks[j] = rct::hash_to_scalar(rct::d2h(1000 + j));
    rct::keyV values;
    for (const std::uint64_t a : amounts_for(c.n))
      values.push_back(rct::d2h(a));
    const rct::BulletproofPlus proof = bpp::prove(values, masks, draw);
    // With 6, 7 and 10 rounds this is 17, 19 and 25 draws. A rework that draws one scalar more or
    // fewer is reported here as a count, which is easier to read than differing bytes.
    EXPECT_EQ(counter, 1 + 2 * rounds_for(c.n) + 4) << c.n;
    EXPECT_EQ(proof_lines(proof), c.lines) << c.n;
    // Equal bytes show only that nothing changed; this shows that the recorded proofs are also
    // valid ones.
    EXPECT_TRUE(rct::bulletproof_plus_VERIFY(proof)) << c.n;
  }
}
