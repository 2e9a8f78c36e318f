// The ring database's objects of one process opened on one directory: one
// environment, whose locks stay while any of them is open (asked from a
// child process, as the next opener of another program asks), the records
// written through each of them and through a second program all kept; and
// the same with the objects on several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lmdb_dir.h"
#include "ringdb_fixtures.h"
#include "test_support.h"
#include "wallet/ringdb/ringdb.h"

using namespace ringdb_test;
using kavrel_test::lmdb_first_opener_lock_granted;
using kavrel_test::temp_dir;
using ring = std::vector<std::uint64_t>;

namespace
{
  // Another network's genesis text, whose tables share the directory.
  const std::string other_genesis = "8f0e1d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221100";

  std::uint64_t entries(const std::string& dir, const std::string& table)
  {
    return kavrel_test::lmdb_tables(dir)[table];
  }
}

// Mend: a second object of the process on the directory opened a second
// environment, and the close of either (LMDB closing its descriptor of the
// lock file) dropped every lock the process held on the store: another
// program then took the first opener's lock and set the lock file up anew
// under this process's writer. Now the objects share one environment, closed
// with the last of them.
TEST(ringdb_store, users_of_one_directory_in_a_process_keep_its_locks_until_the_last_one_closes)
{
  enum class spelling
  {
    same_path,
    through_a_link,
    a_file_in_it,
  };
  struct row
  {
    const char* what;
    spelling second_path;
    bool first_closes;
    bool other_network;
  };
  const row rows[] = {
    {"the same path, the first closes", spelling::same_path, true, false},
    {"the same path, the second closes", spelling::same_path, false, false},
    {"through a symbolic link, the first closes", spelling::through_a_link, true, false},
    {"a file in the directory, the second closes", spelling::a_file_in_it, false, false},
    {"another network's tables, the first closes", spelling::same_path, true, true},
    {"another network's tables, the second closes", spelling::same_path, false, true},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.what);
    temp_dir dir;
    const std::string store = dir.file("rings");
    ASSERT_TRUE(std::filesystem::create_directory(store));
    std::string second_path = store;
    if (r.second_path == spelling::through_a_link)
    {
      second_path = dir.file("link");
      ASSERT_EQ(0, ::symlink(store.c_str(), second_path.c_str()));
    }
    else if (r.second_path == spelling::a_file_in_it)
    {
      second_path = store + "/wallet.keys";
      std::ofstream(second_path) << "keys";
    }
    const std::string& second_genesis = r.other_network ? other_genesis : genesis;
    crypto::chacha_key key_a, key_b;
    fill_key(key_a, 21);
    fill_key(key_b, 22);

    auto first = std::make_unique<tools::ringdb>(store, genesis);
    auto second = std::make_unique<tools::ringdb>(second_path, second_genesis);
    for (std::uint32_t i = 0; i < 10; ++i)
    {
      ASSERT_TRUE(first->set_ring(key_a, key_image(i), {i + 1, i + 5}, false));
      ASSERT_TRUE(second->set_ring(key_b, key_image(100 + i), {i + 2, i + 9}, false));
      ASSERT_TRUE(first->blackball({0, i}));
      ASSERT_TRUE(second->blackball({0, 100 + i}));
    }
    EXPECT_EQ(0, lmdb_first_opener_lock_granted(store)) << "both are open";

    (r.first_closes ? first : second).reset();
    EXPECT_EQ(0, lmdb_first_opener_lock_granted(store)) << "one is still open";
    tools::ringdb& left = r.first_closes ? *second : *first;
    const crypto::chacha_key& left_key = r.first_closes ? key_b : key_a;
    const std::string& left_genesis = r.first_closes ? second_genesis : genesis;
    ASSERT_TRUE(left.set_ring(left_key, key_image(200), {3, 4}, false));
    // Another program writes beside the one left, as another wallet of the
    // user does.
    ASSERT_EQ(0, kavrel_test::run_in_child([&] {
      tools::ringdb other(store, left_genesis);
      other.set_ring(left_key, key_image(300), {6, 7}, false);
      other.blackball({0, 300});
      return 0;
    }));
    ring got;
    ASSERT_TRUE(left.get_ring(left_key, key_image(300), got));
    EXPECT_EQ(got, (ring{6, 7}));
    EXPECT_TRUE(left.is_blackballed({0, 300}));

    (r.first_closes ? second : first).reset();
    EXPECT_EQ(1, lmdb_first_opener_lock_granted(store)) << "none is open: the next opener gets the lock";

    // Every record written through either object or by the other program.
    tools::ringdb a(store, genesis), b(store, second_genesis);
    for (std::uint32_t i = 0; i < 10; ++i)
    {
      ASSERT_TRUE(a.get_ring(key_a, key_image(i), got)) << i;
      EXPECT_EQ(got, (ring{i + 1, i + 5}));
      ASSERT_TRUE(b.get_ring(key_b, key_image(100 + i), got)) << i;
      EXPECT_EQ(got, (ring{i + 2, i + 9}));
      EXPECT_TRUE(a.is_blackballed({0, i})) << i;
      EXPECT_TRUE(b.is_blackballed({0, 100 + i})) << i;
    }
    const std::uint64_t one_network = r.other_network ? 0 : 1;
    EXPECT_EQ(entries(store, rings_table), 10 + one_network * 10 + (r.first_closes ? one_network * 2 : 2));
    EXPECT_EQ(entries(store, blackballs_table), 10 + one_network * 10 + (r.first_closes ? one_network : 1));
  }
}

// The objects of several threads open and close their stores on one
// directory at once, so that the environment is opened by one while another
// closes the last: each finds the environment open or opens it anew, and no
// record any of them wrote is lost.
TEST(ringdb_store_threads, users_opening_and_closing_on_several_threads_lose_no_record)
{
  temp_dir dir;
  const std::string store = dir.file("rings");
  ASSERT_TRUE(std::filesystem::create_directory(store));
  constexpr std::uint32_t threads = 4, rounds = 6, per_round = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (std::uint32_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      crypto::chacha_key key;
      fill_key(key, static_cast<std::uint8_t>(40 + t));
      for (std::uint32_t round = 0; round < rounds; ++round)
        try
        {
          tools::ringdb db(store, t % 2 ? genesis : other_genesis);
          for (std::uint32_t i = 0; i < per_round; ++i)
            db.set_ring(key, key_image(1000 * t + per_round * round + i), {i + 1, i + 2}, false);
          db.blackball({t, round});
        }
        catch (const std::exception&)
        {
          ++failures;
        }
    });
  for (std::thread& w : workers)
    w.join();
  EXPECT_EQ(0, failures.load());

  tools::ringdb ours(store, genesis), theirs(store, other_genesis);
  for (std::uint32_t t = 0; t < threads; ++t)
  {
    crypto::chacha_key key;
    fill_key(key, static_cast<std::uint8_t>(40 + t));
    tools::ringdb& db = t % 2 ? ours : theirs;
    for (std::uint32_t n = 0; n < rounds * per_round; ++n)
    {
      ring got;
      ASSERT_TRUE(db.get_ring(key, key_image(1000 * t + n), got)) << t << " " << n;
      EXPECT_EQ(got, (ring{n % per_round + 1, n % per_round + 2}));
    }
    for (std::uint32_t round = 0; round < rounds; ++round)
      EXPECT_TRUE(db.is_blackballed({t, round})) << t << " " << round;
  }
}
