// The LMDB chain database on many threads (ThreadSanitizer runs this
// program): each thread's read transaction kept apart from the others and
// reused, and eight readers going on while the map grows under them.
#include "db_lmdb_fixtures.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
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

  // A thread that runs the jobs it is given, one at a time, and stays alive
  // between them.
  class worker
  {
  public:
    worker() : m_thread([this] { loop(); }) {}
    ~worker()
    {
      run({});
      m_thread.join();
    }
    // Runs `job` on the worker and waits for it; an empty job ends it.
    void run(std::function<void()> job)
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_job = std::move(job);
      m_has_job = true;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return !m_has_job; });
    }

  private:
    void loop()
    {
      for (;;)
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [this] { return m_has_job; });
        std::function<void()> job = std::move(m_job);
        const bool stop = !job;
        if (job)
          job();
        m_has_job = false;
        m_cv.notify_all();
        if (stop)
          return;
      }
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::function<void()> m_job;
    bool m_has_job = false;
    std::thread m_thread;
  };

  // Mend: closing ends the read transactions of every thread, not only the
  // closing one's; before, another thread's record kept a transaction of the
  // closed environment and freed it later into a freed environment.
  TEST(db_lmdb_threads, a_reader_thread_goes_on_after_another_thread_closes_and_opens)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    worker reader;
    std::uint64_t h = 99;
    reader.run([&] { h = db.height(); });
    EXPECT_EQ(0u, h);
    db.close();
    // The reader's record holds nothing of the closed environment.
    MDB_txn* left = nullptr;
    reader.run([&] {
      if (mdb_threadinfo* record = access::thread_record(db))
        left = record->m_read_txn;
    });
    EXPECT_EQ(nullptr, left);
    db.open(tmp.sub("lmdb"), 0);
    h = 99;
    reader.run([&] { h = db.height(); });
    EXPECT_EQ(0u, h);
    db.close();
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
