// The LMDB chain database on many threads (ThreadSanitizer runs this
// program): each thread's read transaction kept apart from the others and
// reused, and eight readers going on while the map grows under them.
#include "db_lmdb_fixtures.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;

  TEST(db_lmdb_threads, each_thread_keeps_and_renews_its_own_read_transaction)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    ASSERT_TRUE(db.is_open());
    const std::uint64_t base = mdb_txn_safe::active_txn_count();
    constexpr int threads = 4;
    std::vector<mdb_threadinfo*> records(threads, nullptr);
    std::vector<int> failures(threads, 0);
    std::atomic<int> finished{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
        {
          const bool outer = db.block_rtxn_start();
          const bool inner = db.block_rtxn_start();
          failures[t] += !outer + inner + (db.height() != 0);
          mdb_threadinfo* record = access::thread_record(db);
          if (i == 0)
            records[t] = record;
          failures[t] += record != records[t];  // renewed, never replaced
          db.block_rtxn_stop();
        }
        // Every thread keeps its record until all have made theirs.
        ++finished;
        while (finished.load() < threads)
          std::this_thread::yield();
      });
    for (std::thread& th : pool)
      th.join();
    for (int t = 0; t < threads; ++t)
    {
      EXPECT_EQ(0, failures[t]) << "thread " << t;
      for (int u = 0; u < t; ++u)
        EXPECT_NE(records[t], records[u]);
    }
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());

    // Write then read on one thread, then close and open again there.
    db.block_wtxn_start();
    EXPECT_EQ(0u, db.height());
    db.block_wtxn_stop();
    db.close();
    db.open(tmp.sub("lmdb"), 0);
    std::thread([&] { EXPECT_EQ(0u, db.height()); }).join();
    EXPECT_EQ(0u, db.height());
  }

  TEST(db_lmdb_threads, eight_readers_go_on_while_the_map_grows)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    ASSERT_TRUE(db.is_open());
    const std::uint64_t before = map_size(db);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
      readers.emplace_back([&] {
        while (!stop.load())
        {
          try
          {
            failures += db.height() != 0;
          }
          catch (const std::exception&)
          {
            ++failures;
          }
          ++reads;
        }
      });
    constexpr int resizes = 3;
    for (int i = 0; i < resizes; ++i)
    {
      const std::uint64_t target = reads.load() + 200;
      while (reads.load() < target)
        std::this_thread::yield();
      db.do_resize(1ull << 20);
    }
    stop = true;
    for (std::thread& th : readers)
      th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(before + resizes * (1ull << 20), map_size(db));
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }
}
