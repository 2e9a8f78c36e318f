#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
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

// A thread that cannot get its scratchpad (the heap refuses 2 MiB) has its
// hash throw std::bad_alloc, leaving the output as it was, and holds no
// scratchpad after it; slow_hash_allocate_state throws the same. Once
// memory is there again, the same thread's next hash is the hash another
// thread made.
TEST(slow_hash, a_scratchpad_the_heap_refuses_throws_and_the_thread_hashes_once_memory_is_back)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  const std::vector<uint8_t> data = patterned_bytes(32);
  const std::string expected = slow_hash(data, 0);
  bool refused = false, hash_threw = false, allocation_threw = false, pad_after_refusal = true;
  std::string output_after_refusal, again;
  std::thread([&] {
    char out[32];
    memset(out, 0x5a, sizeof(out));
    {
      kavrel_test::allocation_probe probe(1 << 20);
      try
      {
        qs_slow_hash(data.data(), data.size(), out, 0, 0, 0);
      }
      catch (const std::bad_alloc&)
      {
        hash_threw = true;
      }
      try
      {
        slow_hash_allocate_state();
      }
      catch (const std::bad_alloc&)
      {
        allocation_threw = true;
      }
      refused = probe.refused();
      pad_after_refusal = crypto::slow_hash_detail::thread_scratchpad() != nullptr;
    }
    output_after_refusal = to_hex(out, 32);
    again = slow_hash(data, 0);
  }).join();
  if (!hash_threw && kavrel_test::huge_pages_free())
    GTEST_SKIP() << "the scratchpad may have come from huge pages, which the heap's ceiling does not bound";
  EXPECT_TRUE(refused);
  EXPECT_TRUE(hash_threw);
  EXPECT_TRUE(allocation_threw);
  EXPECT_FALSE(pad_after_refusal);
  EXPECT_EQ(output_after_refusal, to_hex(std::string(32, '\x5a').data(), 32));
  EXPECT_EQ(again, expected);
}

// Once a thread holds its scratchpad, its hashes ask the heap for nothing,
// on both AES paths and with the random program of variant 4: with no byte
// to spare they still give the hashes made before.
TEST(slow_hash, a_thread_holding_its_scratchpad_hashes_with_no_memory_to_spare)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  const std::vector<uint8_t> data = patterned_bytes(45);
  std::vector<std::string> expected, got;
  for (const bool hardware : {false, true})
    for (const int variant : {0, 4})
      expected.push_back(slow_hash_on(hardware, data, variant, 1806260));
  std::thread([&] {
    slow_hash_allocate_state();
    char out[2 * 2][32];
    bool refused = false;
    {
      kavrel_test::allocation_probe probe(1);
      size_t i = 0;
      for (const bool hardware : {false, true})
        for (const int variant : {0, 4})
          crypto::slow_hash_detail::hash_with(hardware, data.data(), data.size(), out[i++], variant, 0, 1806260);
      refused = probe.refused();
    }
    EXPECT_FALSE(refused);
    for (const auto& h : out)
      got.push_back(to_hex(h, 32));
  }).join();
  EXPECT_EQ(got, expected);
}

// The same lack of memory from the system itself: a process of its own
// whose address space is held to what it maps and 1 MiB more cannot map a
// scratchpad. Its hash throws and the process goes on; with the limit lifted
// it gives the hash this process made.
TEST(slow_hash, a_process_out_of_address_space_gets_an_exception_from_the_hash_and_lives)
{
  if (kavrel_test::sanitizer_allocator())
    GTEST_SKIP() << "the sanitizer's allocator ends a process that runs out of memory";
  const std::vector<uint8_t> data = patterned_bytes(32);
  const char* const expected = getenv("KAVREL_HASH_SHORT_OF_MEMORY");
  if (!expected)
  {
    const auto r = kavrel_test::run_case_alone(
        "slow_hash.a_process_out_of_address_space_gets_an_exception_from_the_hash_and_lives",
        "KAVREL_HASH_SHORT_OF_MEMORY", slow_hash(data, 0));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  bool threw = false;
  {
    kavrel_test::address_space_limit limit(1 << 20);
    ASSERT_TRUE(limit.held());
    char out[32];
    try
    {
      qs_slow_hash(data.data(), data.size(), out, 0, 0, 0);
    }
    catch (const std::bad_alloc&)
    {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(slow_hash(data, 0), expected);
}
