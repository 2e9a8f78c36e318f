/*
 * Checks the original-style range proof and the vector helpers beneath it, using a Python model
 * for the generators and libsodium for point sums. Points move between two forms, 32-byte keys for
 * the model and libsodium and ge_p3 for the library calls, with decode and encode as the bridge.
 * Failing calls are listed in tables of a callable and its expected message, which one loop runs.
 * The last test feeds the verifier proofs of random shape, built by altering a copy of a shared
 * valid proof.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "rangeproof_fixtures.h"
#include "ringct/bulletproofs.h"

using namespace rangeproof_test;
namespace bp = rct::bulletproof_detail;

namespace
{
  const proven<rct::Bulletproof>& shared(std::size_t n)
  {
    return shared_proof<rct::Bulletproof>(
        n, [](const std::vector<std::uint64_t>& a, const rct::keyV& m) { return rct::bulletproof_PROVE(a, m); });
  }

  bool verify_quietly(const rct::Bulletproof& proof)
  {
    kavrel_test::log_capture quiet("*:FATAL");
    return rct::bulletproof_VERIFY(proof);
  }

  // The span is only a view and owns nothing, so the vector passed in must outlive every use of
  // the result.
  quex::span<const rct::key> whole(const rct::keyV& v) { return {v.data(), v.size()}; }

  ge_p3 decode(const rct::key& k)
  {
    ge_p3 p;
    // A gtest ASSERT can only be used in a function returning void, so this is an EXPECT: a bad
    // point is reported as a failure, but the test carries on with an unusable p.
    EXPECT_EQ(ge_frombytes_vartime(&p, k.bytes), 0);
    return p;
  }

  rct::key encode(const ge_p3& p)
  {
    rct::key k;
    ge_p3_tobytes(k.bytes, &p);
    return k;
  }
}

TEST(bulletproof, a_value_above_64_bits_gives_a_proof_that_fails)
{
  rct::key value = rct::d2h(5);
  // Byte 8 has weight 2^64, so the value is 2^64 + 5, outside the range that a proof covers.
  value.bytes[8] = 1;
  EXPECT_FALSE(verify_quietly(rct::bulletproof_PROVE(rct::keyV{value}, random_masks(1))));
}

TEST(bulletproof, generators_and_constants_match_the_python_model)
{
  bp::init_exponents();
  const std::size_t indices[] = {0, 1, 63, 64, 127, 500, 1023};
  std::string body = "for i in [";
  for (const std::size_t i : indices)
    body += std::to_string(i) + ",";
  // Odd places in the model's sequence belong to Gi and even ones to Hi, with Gi printed first.
  // There is no transcript line here, so seven indices give 14 lines.
  body += "]:\n  print(m.generator('bulletproof', 2 * i + 1).hex())\n"
          "  print(m.generator('bulletproof', 2 * i).hex())\n";
  const auto lines = model_lines(body);
  ASSERT_EQ(lines.size(), 2 * std::size(indices));
  for (std::size_t k = 0; k < std::size(indices); ++k)
  {
    EXPECT_EQ(hex(encode(bp::Gi_p3(indices[k]))), lines[2 * k]) << "Gi " << indices[k];
    EXPECT_EQ(hex(encode(bp::Hi_p3(indices[k]))), lines[2 * k + 1]) << "Hi " << indices[k];
    // Deriving the generator afresh from H with the odd index must give the same point as the
    // table: entry 63 of Gi is number 127.
    EXPECT_EQ(hex(bp::get_exponent(rct::H, 2 * indices[k] + 1)), lines[2 * k]);
  }
  // The sum of 2^0 to 2^63, which is 2^64 - 1. The last of the 64 powers, 2^63, is the top bit of
  // byte 7, hence the 80 after seven zero bytes.
  EXPECT_EQ(hex(bp::sum_twoN()), "ffffffffffffffff000000000000000000000000000000000000000000000000");
  ASSERT_EQ(bp::twoN().size(), 64u);
  EXPECT_EQ(hex(bp::twoN()[63]), "0000000000000080000000000000000000000000000000000000000000000000");

  // The module caches: 232 Straus points of 2400 bytes, 2048 Pippenger
  // points of 160.
  EXPECT_EQ(rct::straus_cache_size_bytes(bp::straus_cache()), 556800u);
  EXPECT_EQ(rct::pippenger_cache_size_bytes(bp::pippenger_cache()), 327680u);

  // A second initialisation leaves the tables as they are and logs nothing.
  const auto* before = bp::straus_cache().get();
  // The capture opens only after the first init_exponents call, so whatever that call logged while
  // building the tables is not counted.
  kavrel_test::log_capture logs("bulletproofs:TRACE");
  bp::init_exponents();
  EXPECT_EQ(bp::straus_cache().get(), before);
  EXPECT_TRUE(logs.empty()) << logs.all_text();
}

TEST(bulletproof, scalar_vector_operations)
{
  const rct::key l_plus_one_half = key_from_hex("f7e97a2e8d31092c6bce7b51ef7c6f0a00000000000000000000000000000008");
  EXPECT_EQ(rct::invert_scalar(rct::identity), rct::identity);
  EXPECT_EQ(rct::invert_scalar(rct::two), l_plus_one_half);
  // Unlike rct::invert, which throws, invert_scalar maps zero to zero, so a caller that needs a
  // true inverse has to rule out zero itself.
  EXPECT_EQ(rct::invert_scalar(rct::zero), rct::zero);
  for (int i = 0; i < 4; ++i)
  {
    const rct::key x = random_scalar();
    rct::key product;
    sc_mul(product.bytes, x.bytes, rct::invert_scalar(x).bytes);
    EXPECT_EQ(product, rct::identity);
  }

  const rct::keyV four(4, rct::two), two_v(2, rct::two), three_v(3, rct::two);
  struct case_t
  {
    // std::function gives lambdas with different captures one common type, so they can sit in the
    // same array.
    std::function<void()> call;
    const char* message;
  };
  // For slice, start must be below the size, stop may equal the size but not exceed it, and start
  // must be below stop. So start 4 of 4 fails, stop 5 of 4 fails, and 2 to 2 fails because an
  // empty slice is not allowed. An empty vector has no valid start at all.
  const case_t cases[] = {
      {[&] { rct::slice(four, 4, 4); }, "Invalid start index"},
      {[&] { rct::slice(four, 1, 5); }, "Invalid stop index"},
      {[&] { rct::slice(four, 2, 2); }, "Invalid start/stop indices"},
      {[&] { rct::slice(rct::keyV{}, 0, 0); }, "Invalid start index"},
      {[&] { rct::inner_product(whole(two_v), whole(three_v)); }, "Incompatible sizes of a and b"},
      {[&] { rct::hadamard(two_v, three_v); }, "Incompatible sizes of a and b"},
      {[&] { rct::vector_add(two_v, three_v); }, "Incompatible sizes of a and b"},
      {[] { bp::vector_exponent(rct::keyV(1025), rct::keyV(1025)); }, "Incompatible sizes of a and maxN"},
      {[] { bp::vector_exponent(rct::keyV(3), rct::keyV(4)); }, "Incompatible sizes of a and b"},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);

  // The slice is a view into the vector, as the equal data pointers show, and stop is exclusive: 0
  // to 4 covers all four entries.
  const auto all = rct::slice(four, 0, 4);
  EXPECT_EQ(all.data(), four.data());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(rct::inner_product({}, {}), rct::zero);
  // Three pairs of twos give 3 * 2 * 2 = 12.
  EXPECT_EQ(rct::inner_product(whole(three_v), whole(three_v)), rct::d2h(12));
  EXPECT_EQ(rct::hadamard(two_v, two_v), rct::keyV(2, rct::d2h(4)));
  EXPECT_EQ(rct::vector_add(two_v, two_v), rct::keyV(2, rct::d2h(4)));
  EXPECT_EQ(rct::vector_scale(two_v, rct::eight), rct::keyV(2, rct::d2h(16)));
}

TEST(bulletproof, point_vector_operations)
{
  bp::init_exponents();
  const rct::key P = random_point(), Q = random_point(), a = random_scalar(), b = random_scalar();

  std::vector<ge_p3> pair = {decode(P), decode(Q)};
  // A null scale leaves the points unscaled, so the two fold into a * P + b * Q.
  rct::hadamard_fold(pair, nullptr, a, b);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(hex(encode(pair[0])), hex(sodium_sum({{a, P}, {b, Q}})));

  const rct::keyV scale = {random_scalar(), random_scalar()};
  std::vector<ge_p3> scaled = {decode(P), decode(Q)};
  rct::hadamard_fold(scaled, &scale, a, b);
  rct::key a0, b1;
  // With a scale, each point has its own factor on top of a or b: the result is (a * scale[0]) * P
  // + (b * scale[1]) * Q.
  sc_mul(a0.bytes, a.bytes, scale[0].bytes);
  sc_mul(b1.bytes, b.bytes, scale[1].bytes);
  EXPECT_EQ(hex(encode(scaled[0])), hex(sodium_sum({{a0, P}, {b1, Q}})));

  std::vector<ge_p3> odd(3, decode(P));
  EXPECT_EQ(what_of<std::runtime_error>([&] { rct::hadamard_fold(odd, nullptr, a, b); }), "Vector size should be even");

  // cross_vector_exponent8 with n = 1, a scale and the extra point:
  // (a*A[0] + b*scale[0]*B[0] + e*H) / 8.
  const std::vector<ge_p3> A = {decode(P)}, B = {decode(Q)};
  // The scale is longer than n = 1 needs, which is allowed; only its first entry takes part. It
  // multiplies the b term alone, so bs is b * scale[0] while a stays as it is.
  const rct::keyV av = {a}, bv = {b}, sc1 = {scale[0], scale[1], random_scalar()};
  const rct::key e = random_scalar();
  rct::key bs;
  sc_mul(bs.bytes, b.bytes, scale[0].bytes);
  EXPECT_EQ(hex(rct::cross_vector_exponent8(1, A, 0, B, 0, av, 0, bv, 0, &sc1, &ge_p3_H, &e)),
            hex(sodium_div8(sodium_sum({{a, P}, {bs, Q}, {e, rct::H}}))));

  const std::vector<ge_p3> many(1025, decode(P));
  const rct::keyV scalars(1025, rct::identity), short_scale(0);
  struct case_t
  {
    std::function<void()> call;
    const char* message;
  };
  // In the size cases for A, B, a and b, n is 1 and one offset is moved to 1, just past a vector
  // of one entry. The other arguments stay valid, so the message must name the one that is wrong.
  // The extra point and its scalar must be given together or not at all.
  const case_t cases[] = {
      {[&] { rct::cross_vector_exponent8(1025, many, 0, many, 0, scalars, 0, scalars, 0, nullptr, nullptr, nullptr); },
       "size is too large"},
      {[&] { rct::cross_vector_exponent8(1, A, 1, B, 0, av, 0, bv, 0, nullptr, nullptr, nullptr); },
       "Incompatible size for A"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 1, av, 0, bv, 0, nullptr, nullptr, nullptr); },
       "Incompatible size for B"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 0, av, 1, bv, 0, nullptr, nullptr, nullptr); },
       "Incompatible size for a"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 0, av, 0, bv, 1, nullptr, nullptr, nullptr); },
       "Incompatible size for b"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 0, av, 0, bv, 0, &short_scale, nullptr, nullptr); },
       "Incompatible size for scale"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 0, av, 0, bv, 0, nullptr, &ge_p3_H, nullptr); },
       "only one of extra point/scalar present"},
      {[&] { rct::cross_vector_exponent8(1, A, 0, B, 0, av, 0, bv, 0, nullptr, nullptr, &e); },
       "only one of extra point/scalar present"},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);
}

TEST(bulletproof, random_shapes_answer_without_crashing)
{
  const rct::Bulletproof& model = shared(1).proof;
  kavrel_test::log_capture quiet("*:FATAL");
  for (int round = 0; round < 150; ++round)
  {
    // Zero commitments and counts above 16 are both possible. For m = 0 the round count is taken
    // as if there were one, so that rounds_for gets a usable number.
    const std::size_t m = randombytes_uniform(20);
    const std::size_t rounds = randombytes_uniform(4) ? rounds_for(m == 0 ? 1 : m) : randombytes_uniform(14);
    rct::Bulletproof p = model;
    p.V.resize(m);
    p.L.resize(rounds);
    p.R.resize(rounds + (randombytes_uniform(8) == 0 ? 1 : 0));
    for (auto* v : {&p.V, &p.L, &p.R})
      for (auto& k : *v)
        k = randombytes_uniform(50) == 0 ? undecodable_point() : random_point();
    // All five scalars are replaced, and each has a 1 in 8 chance of becoming 32 raw random bytes
    // that need not be below the group order.
    for (auto* s : {&p.taux, &p.mu, &p.a, &p.b, &p.t})
    {
      *s = random_scalar();
      if (randombytes_uniform(8) == 0)
        randombytes_buf(s->bytes, 32);  // mostly not reduced
    }
    // A return value is checked for false inside the lambda; an exception is turned into text,
    // which may only be the decoding error.
    const std::string message = what_of<std::runtime_error>([&] { EXPECT_FALSE(rct::bulletproof_VERIFY(p)); });
    EXPECT_TRUE(message.empty() || message.rfind("ge_frombytes_vartime failed", 0) == 0) << message;
  }
}
