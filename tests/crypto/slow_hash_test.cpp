#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keccak.h"
#include "crypto/slow_hash.h"
#include "test_support.h"

using kavrel_test::patterned_bytes;
using kavrel_test::to_hex;

namespace
{
  std::string slow_hash(const std::vector<uint8_t>& data, int variant, uint64_t height = 0, int prehashed = 0)
  {
    char out[32];
    qs_slow_hash(data.data(), data.size(), out, variant, prehashed, height);
    return to_hex(out, 32);
  }

  std::string slow_hash_on(bool hardware, const std::vector<uint8_t>& data, int variant, uint64_t height)
  {
    char out[32];
    crypto::slow_hash_detail::hash_with(hardware, data.data(), data.size(), out, variant, 0, height);
    return to_hex(out, 32);
  }
}

TEST(slow_hash, hardware_and_software_aes_agree_for_every_variant)
{
  if (!crypto::slow_hash_detail::hardware_aes_available())
    GTEST_SKIP() << "no AES instructions on this processor";
  const std::vector<uint8_t> data = patterned_bytes(76);
  for (int variant : {-1, 0, 1, 2, 3, 4, 5})
    EXPECT_EQ(slow_hash_on(true, data, variant, 1806260), slow_hash_on(false, data, variant, 1806260)) << variant;
}

TEST(slow_hash, software_aes_is_forced_by_anything_but_0_and_no)
{
  struct env_case
  {
    const char* value;
    bool forced;
  };
  const env_case cases[] = {{nullptr, false}, {"0", false}, {"no", false}, {"1", true},
                            {"yes", true},    {"", true},    {"NO", true}, {"00", true}};
  for (const env_case& c : cases)
    EXPECT_EQ(crypto::slow_hash_detail::software_aes_requested(c.value), c.forced) << (c.value ? c.value : "unset");
}

TEST(slow_hash, equivalent_variant_numbers_give_equal_hashes)
{
  const std::vector<uint8_t> data = patterned_bytes(64);
  EXPECT_EQ(slow_hash(data, -1), slow_hash(data, 0));
  EXPECT_EQ(slow_hash(data, 3), slow_hash(data, 2));
  EXPECT_EQ(slow_hash(data, 5, 1000), slow_hash(data, 4, 1000));
  EXPECT_NE(slow_hash(data, 0), slow_hash(data, 2));
  EXPECT_NE(slow_hash(data, 1), slow_hash(data, 0));
  EXPECT_NE(slow_hash(data, 4), slow_hash(data, 2));
}

TEST(slow_hash, height_changes_only_variant_4_and_above)
{
  const std::vector<uint8_t> data = patterned_bytes(50);
  for (int variant : {0, 1, 2})
    EXPECT_EQ(slow_hash(data, variant, 0), slow_hash(data, variant, 123456)) << variant;
  EXPECT_NE(slow_hash(data, 4, 0), slow_hash(data, 4, 123456));
  EXPECT_NE(slow_hash(data, 4, 123456), slow_hash(data, 4, 123457));
}

TEST(slow_hash, prehashed_state_gives_the_plain_hash)
{
  const std::vector<uint8_t> data = patterned_bytes(90);
  std::vector<uint8_t> state(200);
  keccak_full_state(data.data(), data.size(), state.data());
  for (int variant : {0, 2, 4})
    EXPECT_EQ(slow_hash(state, variant, 77, 1), slow_hash(data, variant, 77, 0)) << variant;
}

TEST(slow_hash, variant_1_ends_the_process_below_43_bytes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(slow_hash(patterned_bytes(43), 1).size(), 64u);
  EXPECT_EXIT(slow_hash(patterned_bytes(42), 1), testing::ExitedWithCode(1),
              "^Halvane variant 1 needs at least 43 bytes of data$");
}

// The thread keeps one scratchpad from hash to hash and leaves nothing of the
// last evaluation in it; after slow_hash_free_state it has none until the
// next hash, which still gives the same result.
TEST(slow_hash, scratchpad_is_reused_wiped_and_released)
{
  const std::vector<uint8_t> data = patterned_bytes(32);
  const std::string first = slow_hash(data, 0);
  const uint8_t* pad = crypto::slow_hash_detail::thread_scratchpad();
  ASSERT_NE(pad, nullptr);
  for (size_t i = 0; i < SLOW_HASH_SCRATCHPAD_SIZE; i += 8)
  {
    uint64_t word;
    memcpy(&word, pad + i, 8);
    ASSERT_EQ(word, 0u) << "scratchpad byte " << i;
  }
  EXPECT_EQ(slow_hash(data, 0), first);
  EXPECT_EQ(crypto::slow_hash_detail::thread_scratchpad(), pad);

  slow_hash_free_state();
  EXPECT_EQ(crypto::slow_hash_detail::thread_scratchpad(), nullptr);
  EXPECT_EQ(slow_hash(data, 0), first);

  slow_hash_free_state();
  slow_hash_allocate_state();
  EXPECT_NE(crypto::slow_hash_detail::thread_scratchpad(), nullptr);
  EXPECT_EQ(slow_hash(data, 0), first);
}

TEST(slow_hash, threads_hash_at_once_with_their_own_scratchpads)
{
  const int threads = 4;
  std::vector<std::string> expected(threads), got(threads);
  for (int t = 0; t < threads; ++t)
    expected[t] = slow_hash(patterned_bytes(45, unsigned(t)), t % 2 ? 2 : 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, &got] { got[t] = slow_hash(patterned_bytes(45, unsigned(t)), t % 2 ? 2 : 0); });
  for (std::thread& w : workers)
    w.join();
  EXPECT_EQ(got, expected);
}
