#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <randomx.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "crypto/rx_slow_hash.h"
#include "test_support.h"

using kavrel_test::to_hex;
namespace rx = crypto::rx_detail;

// librandomx keeps the small cache record of a failed large-page allocation
// (72 bytes, once per cache slot, as the glue tries large pages first).
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  struct seed
  {
    char bytes[32];
    explicit seed(char fill)
    {
      for (int i = 0; i < 32; ++i)
        bytes[i] = char(fill + i);
    }
  };

  // The hash straight from the library in light mode: its own cache and
  // machine, nothing of the glue.
  std::string direct_hash(const seed& s, const std::string& data)
  {
    const randomx_flags flags = randomx_get_flags();
    randomx_cache* cache = randomx_alloc_cache(flags);
    EXPECT_NE(cache, nullptr);
    randomx_init_cache(cache, s.bytes, sizeof(s.bytes));
    randomx_vm* vm = randomx_create_vm(randomx_flags(flags & ~RANDOMX_FLAG_FULL_MEM), cache, nullptr);
    EXPECT_NE(vm, nullptr);
    char out[32];
    randomx_calculate_hash(vm, data.data(), data.size(), out);
    randomx_destroy_vm(vm);
    randomx_release_cache(cache);
    return to_hex(out, 32);
  }

  std::string glue_hash(const seed& s, const std::string& data)
  {
    char out[32];
    rx_slow_hash(s.bytes, data.data(), data.size(), out);
    return to_hex(out, 32);
  }
}

TEST(rx_slow_hash, seed_heights_follow_the_default_epoch)
{
  if (getenv("SEEDHASH_EPOCH_BLOCKS") || getenv("SEEDHASH_EPOCH_LAG"))
    GTEST_SKIP() << "seed epoch set in the environment";
  struct height_case
  {
    uint64_t height, seed, next;
  };
  const height_case cases[] = {
    {0, 0, 0}, {2112, 0, 2048}, {2113, 2048, 2048}, {4096, 2048, 2048},
    {4097, 2048, 4096}, {4160, 2048, 4096}, {4161, 4096, 4096},
  };
  for (const height_case& c : cases)
  {
    EXPECT_EQ(rx_seedheight(c.height), c.seed) << c.height;
    uint64_t s = 1, n = 1;
    rx_seedheights(c.height, &s, &n);
    EXPECT_EQ(s, c.seed) << c.height;
    EXPECT_EQ(n, c.next) << c.height;
  }
}

TEST(rx_slow_hash, environment_values_outside_their_rules_fall_back)
{
  struct value_case
  {
    const char* text;
    uint64_t blocks, lag;
  };
  const value_case cases[] = {
    {nullptr, 2048, 64}, {"1", 2048, 1}, {"3", 2048, 64}, {"4096", 2048, 64}, {"0", 2048, 64},
    {"65", 2048, 64},    {"48", 2048, 64}, {"256", 256, 64}, {"8", 8, 8},      {"-8", 2048, 64},
    {"junk", 2048, 64},
  };
  for (const value_case& c : cases)
  {
    const char* name = c.text ? c.text : "unset";
    EXPECT_EQ(rx::parse_epoch_blocks(c.text), c.blocks) << name;
    EXPECT_EQ(rx::parse_epoch_lag(c.text), c.lag) << name;
  }
  EXPECT_EQ(rx::seedheight(256 + 8, 256, 8), 0u);
  EXPECT_EQ(rx::seedheight(256 + 9, 256, 8), 256u);
  EXPECT_EQ(rx::seedheight(1000, 256, 8), 768u);

  struct mask_case
  {
    const char* text;
    uint32_t mask;
  };
  const mask_case masks[] = {
    {nullptr, 0}, {"4", 4}, {"0x4", 4}, {"010", 8}, {"12", 12}, {"", 0},
    {"none", 0},  {"-1", 0}, {"0x7FFFFFFF", 0}, {"0x7FFFFFFE", 0x7FFFFFFE},
  };
  for (const mask_case& c : masks)
    EXPECT_EQ(rx::parse_disabled_flags(c.text), c.mask) << (c.text ? c.text : "unset");
}

// Light mode only: without KAVREL_RANDOMX_FULL_MEM no dataset is built, the
// main seed hashes on the main cache and any other seed on the secondary
// cache, which is re-seeded whenever a different seed comes.
TEST(rx_slow_hash, hashes_equal_direct_library_calls_on_every_path)
{
  if (getenv("KAVREL_RANDOMX_FULL_MEM"))
    GTEST_SKIP() << "the full dataset is enabled in the environment";
  const seed main_seed('A'), b('b'), c('c');
  const std::string data = "kavrel block hashing blob";

  EXPECT_EQ(glue_hash(b, data), direct_hash(b, data));
  EXPECT_TRUE(rx::secondary_seed_is(b.bytes));

  rx_set_main_seedhash(main_seed.bytes, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!rx::main_seed_ready(main_seed.bytes) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(rx::main_seed_ready(main_seed.bytes));
  rx_set_main_seedhash(main_seed.bytes, 1);  // already the main seed: nothing to do
  EXPECT_FALSE(rx::dataset_exists());

  const std::string on_main = glue_hash(main_seed, data);
  EXPECT_EQ(on_main, direct_hash(main_seed, data));
  EXPECT_TRUE(rx::secondary_seed_is(b.bytes));  // the main seed left it alone

  for (const seed* s : {&c, &b, &c})
  {
    EXPECT_EQ(glue_hash(*s, data), direct_hash(*s, data));
    EXPECT_TRUE(rx::secondary_seed_is(s->bytes));
  }

  rx_release_thread_machines();
  EXPECT_EQ(glue_hash(main_seed, data), on_main);
  std::string from_thread;
  std::thread([&] {
    from_thread = glue_hash(main_seed, data);
    rx_release_thread_machines();
  }).join();
  EXPECT_EQ(from_thread, on_main);
  EXPECT_EQ(rx_miner_thread_index(), 0u);
}

// A miner thread may ask for the dataset before any main seed is known: the
// dataset is allocated but left for the seed thread to fill, instead of
// being filled from a cache that does not exist yet.
TEST(rx_slow_hash, miner_thread_before_any_seed_leaves_the_dataset_unfilled)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rx_set_miner_thread(1, 1);
        const bool index_kept = rx_miner_thread_index() == 1;
        _exit(index_kept ? 0 : 2);  // no leak scan over the 2 GiB dataset
      },
      testing::ExitedWithCode(0), "");
}

// Requests for new main seeds in quick succession: the last one asked for
// becomes the main seed and stays so, whatever order their threads take
// the cache in; the older requests' threads leave it alone.
TEST(rx_slow_hash, the_latest_main_seed_request_wins)
{
  if (getenv("KAVREL_RANDOMX_FULL_MEM"))
    GTEST_SKIP() << "the full dataset is enabled in the environment";
  const seed d('d'), e('e'), f('f');
  for (int round = 0; round < 3; ++round)
    for (const seed* s : {&d, &e, &f})
      rx_set_main_seedhash(s->bytes, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!rx::main_seed_ready(f.bytes) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(rx::main_seed_ready(f.bytes));
  // Time for a superseded request's thread to take the cache, were it to.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(rx::main_seed_ready(f.bytes));
  rx_set_main_seedhash(f.bytes, 1);
  EXPECT_TRUE(rx::main_seed_ready(f.bytes));
}

// A process of its own whose address space is held to what it maps and
// 1 MiB more: a hash cannot get its cache and machine, and throws; a main
// seed asked for cannot be taken up (its thread gets no stack) and is
// forgotten. The process lives; with the limit lifted the same hash is the
// library's (as this process made it), and the seed asked for again
// becomes the main seed.
TEST(rx_slow_hash, a_process_out_of_address_space_gets_an_exception_from_the_hash_and_lives)
{
  if (kavrel_test::sanitizer_allocator())
    GTEST_SKIP() << "the sanitizer's allocator ends a process that runs out of memory";
  if (getenv("KAVREL_RANDOMX_FULL_MEM"))
    GTEST_SKIP() << "the full dataset is enabled in the environment";
  const seed g('g'), h('h');
  const std::string data = "kavrel block hashing blob";
  const char* const expected = getenv("KAVREL_HASH_SHORT_OF_MEMORY");
  if (!expected)
  {
    const auto r = kavrel_test::run_case_alone(
        "rx_slow_hash.a_process_out_of_address_space_gets_an_exception_from_the_hash_and_lives",
        "KAVREL_HASH_SHORT_OF_MEMORY", direct_hash(g, data));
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
      rx_slow_hash(g.bytes, data.data(), data.size(), out);
    }
    catch (const std::bad_alloc&)
    {
      threw = true;
    }
    rx_set_main_seedhash(h.bytes, 1);
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(glue_hash(g, data), expected);
  // Asked until taken up: a seed thread started under the limit may still
  // be on its way to forgetting its request.
  EXPECT_TRUE(kavrel_test::poll_until(
      [&] {
        rx_set_main_seedhash(h.bytes, 1);
        return rx::main_seed_ready(h.bytes);
      },
      std::chrono::seconds(120)));
}
