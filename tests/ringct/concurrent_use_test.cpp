// First use from several threads at once: each range-proof module builds its
// tables exactly once, and proofs are made and verified on several threads
// over the shared tables.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rct_ops.h"

namespace
{
  template <typename F>
  void race(int threads, F&& body)
  {
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        ++ready;
        while (ready < threads)
          std::this_thread::yield();
        body(t);
      });
    for (auto& th : pool)
      th.join();
  }
}

TEST(concurrent_use, first_initialisations_race_and_build_once)
{
  constexpr int threads = 4;
  std::vector<rct::key> transcripts(threads);
  std::vector<const void*> caches(threads), bp_caches(threads);
  race(threads, [&](int t) {
    rct::bulletproof_plus_detail::init_exponents();
    transcripts[t] = rct::bulletproof_plus_detail::initial_transcript();
    caches[t] = rct::bulletproof_plus_detail::pippenger_cache().get();
    rct::bulletproof_detail::init_exponents();
    bp_caches[t] = rct::bulletproof_detail::straus_cache().get();
  });
  for (int t = 0; t < threads; ++t)
  {
    EXPECT_EQ(transcripts[t], transcripts[0]);
    EXPECT_NE(caches[t], nullptr);
    EXPECT_EQ(caches[t], caches[0]);
    EXPECT_EQ(bp_caches[t], bp_caches[0]);
  }
}

TEST(concurrent_use, proofs_are_made_and_verified_on_several_threads)
{
  constexpr int threads = 3;
  std::vector<int> plus_ok(threads, 0), bp_ok(threads, 0);
  race(threads, [&](int t) {
    // Two amounts: the first such proofs race to make the generator
    // tables they share.
    const rct::BulletproofPlus plus =
      rct::bulletproof_plus_PROVE(std::vector<std::uint64_t>{std::uint64_t(1000 + t), std::uint64_t(t)},
                                  rct::keyV{rct::skGen(), rct::skGen()});
    plus_ok[t] = rct::bulletproof_plus_VERIFY(plus);
    const rct::Bulletproof bp = rct::bulletproof_PROVE(std::uint64_t(t), rct::skGen());
    bp_ok[t] = rct::bulletproof_VERIFY(bp);
  });
  for (int t = 0; t < threads; ++t)
  {
    EXPECT_EQ(plus_ok[t], 1) << t;
    EXPECT_EQ(bp_ok[t], 1) << t;
  }
}
