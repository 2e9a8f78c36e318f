/*
 * Checks the Keccak-based random generator, first on a fixed state and then through its public
 * calls. The state tests build the expected bytes by hand with known_state and permuted, then
 * compare them with what random_bytes_from and mix_entropy_into leave behind. The other tests
 * cover the 15 * l bound, the scalars drawn, and output requested by several threads at once.
 */
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_ops.h"
#include "crypto/random.h"
#include "test_support.h"

namespace
{
  // The odd factor 7 keeps the 200 bytes distinct modulo 256 (byte 0 is 1, byte 1 is 8, byte 37 is
  // 260 - 256 = 4), so a shifted or swapped byte shows in a comparison.
  union hash_state known_state()
  {
    union hash_state s;
    for (int i = 0; i < 200; ++i)
      s.b[i] = static_cast<uint8_t>(i * 7 + 1);
    return s;
  }

  union hash_state permuted(union hash_state s)
  {
    keccak_permute_state(&s);
    return s;
  }

  std::string hex(const void* p, std::size_t n) { return kavrel_test::to_hex(p, n); }
}

TEST(random_generator, output_takes_one_permutation_per_136_bytes)
{
  const union hash_state s0 = known_state();
  const union hash_state s1 = permuted(s0);
  const union hash_state s2 = permuted(s1);

  union hash_state st = s0;
  unsigned char out[300];
  crypto::detail::random_bytes_from(st, 0, out);
  EXPECT_EQ(hex(st.b, 200), hex(s0.b, 200)) << "0 bytes leave the state alone";

  st = s0;
  crypto::detail::random_bytes_from(st, 136, out);
  EXPECT_EQ(hex(out, 136), hex(s1.b, 136));
  EXPECT_EQ(hex(st.b, 200), hex(s1.b, 200));

  st = s0;
  // 137 = 136 + 1: the last byte alone costs a second permutation, so the state ends at s2.
  crypto::detail::random_bytes_from(st, 137, out);
  EXPECT_EQ(hex(out, 136), hex(s1.b, 136));
  EXPECT_EQ(out[136], s2.b[0]) << "the 137th byte opens the second state";
  EXPECT_EQ(hex(st.b, 200), hex(s2.b, 200));

  st = s0;
  unsigned char a[32], b[32];
  crypto::detail::random_bytes_from(st, 32, a);
  // The 104 bytes of the first block that the 32-byte request left over are dropped, not served
  // here.
  crypto::detail::random_bytes_from(st, 32, b);
  EXPECT_EQ(hex(a, 32), hex(s1.b, 32));
  EXPECT_EQ(hex(b, 32), hex(s2.b, 32)) << "a second request starts a new state";
}

TEST(random_generator, mixing_permutes_before_each_136_byte_chunk)
{
  const union hash_state s0 = known_state();
  unsigned char data[200];
  for (int i = 0; i < 200; ++i)
    data[i] = static_cast<unsigned char>(0xa5 ^ i);

  union hash_state st = s0;
  crypto::detail::mix_entropy_into(st, data, 0);
  EXPECT_EQ(hex(st.b, 200), hex(s0.b, 200));

  // 200 bytes split into 136 + 64, giving permute, xor, permute, xor. No permutation follows the
  // last xor.
  union hash_state expected = permuted(s0);
  for (int i = 0; i < 136; ++i)
    expected.b[i] ^= data[i];
  expected = permuted(expected);
  for (int i = 0; i < 64; ++i)
    expected.b[i] ^= data[136 + i];
  st = s0;
  crypto::detail::mix_entropy_into(st, data, 200);
  EXPECT_EQ(hex(st.b, 200), hex(expected.b, 200));
}

TEST(random_generator, rejection_bound_is_fifteen_times_l)
{
  // 15 * l, one below it, and one above it in the lowest byte.
  unsigned char bound[32] = {0xe3, 0x6a, 0x67, 0x72, 0x8b, 0xce, 0x13, 0x29, 0x8f, 0x30, 0x82,
                             0x8c, 0x0b, 0xa4, 0x10, 0x39, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0};
  EXPECT_FALSE(crypto::detail::below_15l(bound));
  bound[0] = 0xe2;
  EXPECT_TRUE(crypto::detail::below_15l(bound));
  bound[0] = 0xe4;
  EXPECT_FALSE(crypto::detail::below_15l(bound));
  unsigned char top[32];
  std::memset(top, 0xff, sizeof(top));
  EXPECT_FALSE(crypto::detail::below_15l(top));
  // Zero passes the bound, so a nonzero scalar needs a check of its own.
  unsigned char zero[32] = {};
  EXPECT_TRUE(crypto::detail::below_15l(zero));
}

TEST(random_generator, unbiased_scalars_are_reduced_and_nonzero)
{
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i)
  {
    unsigned char s[32];
    crypto::random32_unbiased(s);
    ASSERT_EQ(sc_check(s), 0);
    ASSERT_EQ(sc_isnonzero(s), 1);
    seen.insert(hex(s, 32));
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(random_generator, concurrent_requests_never_share_output)
{
  constexpr int threads = 8, per_thread = 200;
  // Sized before any thread starts: each worker appends only to its own element, so the outer
  // vector never moves and needs no lock.
  std::vector<std::vector<std::string>> results(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
  {
    workers.emplace_back([t, &results] {
      for (int i = 0; i < per_thread; ++i)
      {
        unsigned char buf[40];
        if (i % 10 == 0)
          crypto::add_extra_entropy_thread_safe(&i, sizeof(i));
        crypto::generate_random_bytes_thread_safe(sizeof(buf), buf);
        results[t].push_back(hex(buf, sizeof(buf)));
      }
    });
  }
  for (auto& w : workers)
    w.join();
  std::set<std::string> all;
  for (const auto& r : results)
    all.insert(r.begin(), r.end());
  // 8 * 200 = 1600 buffers; one repeated between or within threads would shrink the set.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}
