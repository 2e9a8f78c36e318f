// The LMDB chain database on many threads (ThreadSanitizer runs this
// program): each thread's read transaction kept apart from the others and
// reused, eight readers with nested scopes going on while the map grows
// under them, a nested scope and two adopters of a grown map meeting a
// resize (under a watchdog: their failure is a deadlock), a batch owned by
// one thread, close beside another thread's reads and writes, and the
// transaction look-up timer under concurrent readers.
#include "db_lmdb_fixtures.h"

#include "chain_records.h"
#include "log_capture.h"

#include <atomic>
#include <chrono>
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
    // A job runs outside the lock: it may keep a lock of its own (LMDB's
    // writer lock, with a write transaction) until a later job.
    void loop()
    {
      for (;;)
      {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(m_lock);
          m_cv.wait(lock, [this] { return m_has_job; });
          job = std::move(m_job);
        }
        const bool stop = !job;
        if (job)
          job();
        {
          std::lock_guard<std::mutex> lock(m_lock);
          m_has_job = false;
        }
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

  // The byte count that makes a one-block batch's estimate exceed the map's
  // free room, so that batch_start grows the map before it begins.
  std::uint64_t bytes_that_grow_the_map(const BlockchainLMDB& db)
  {
    MDB_envinfo mei;
    MDB_stat st;
    ::mdb_env_info(access::env(db), &mei);
    ::mdb_env_stat(access::env(db), &st);
    const std::uint64_t remaining = mei.me_mapsize - std::uint64_t(st.ms_psize) * mei.me_last_pgno;
    return remaining / (5000 * 9 / 2) + 4096;  // the estimate: 5000 x 4.5 x the average
  }

  // Mend: each reader opens nested scopes inside an outer one, as the
  // chain's lock-free readers do; before, a nested scope that met the gate
  // closed waited there while the resize waited for its outer scope.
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
    constexpr int resizes = 3;
    within_deadline("readers beside resizes", [&] {
      std::vector<std::thread> readers;
      for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
          while (!stop.load())
          {
            try
            {
              // Half the readers read in one scope, half in an outer scope
              // with nested ones.
              const bool outer = t % 2 && db.block_rtxn_start();
              failures += db.height() != 0;
              failures += db.top_block_hash() != crypto::hash{};
              if (outer)
                db.block_rtxn_stop();
              failures += mdb_txn_safe::held_by_this_thread() != 0;
            }
            catch (const std::exception&)
            {
              ++failures;
            }
            ++reads;
          }
        });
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
    });
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(before + resizes * (1ull << 20), map_size(db));
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }

  // Mend: the interleaving of a lock-free read of the chain's tail with the
  // syncing thread's batch_start growing the map, forced: the reader holds
  // its outer scope while the resize closes the gate and waits for it, then
  // opens its nested scopes. Before, the nested scope waited at the gate and
  // both threads spun for good.
  TEST(db_lmdb_threads, a_nested_read_scope_goes_on_while_a_batch_start_grows_the_map)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    ASSERT_TRUE(db.is_open());
    const std::uint64_t before = map_size(db);
    const std::uint64_t batch_bytes = bytes_that_grow_the_map(db);
    std::uint64_t height = 99;
    crypto::hash top = crypto::qs_fast_hash("x", 1);
    bool began = false;
    within_deadline("nested scope beside batch_start", [&] {
      std::atomic<int> step{0};
      std::thread reader([&] {
        const bool outer = db.block_rtxn_start();
        step = 1;
        // The resize now holds the gate and waits for this scope.
        while (!mdb_txn_safe::gate_closed.load())
          std::this_thread::yield();
        height = db.height();
        top = db.top_block_hash();
        if (outer)
          db.block_rtxn_stop();
      });
      while (step.load() != 1)
        std::this_thread::yield();
      began = db.batch_start(1, batch_bytes);
      if (began)
        db.batch_abort();
      reader.join();
    });
    EXPECT_TRUE(began);
    EXPECT_EQ(0u, height);
    EXPECT_EQ(crypto::hash{}, top);
    EXPECT_GT(map_size(db), before);
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }

#ifdef KAVREL_DB_FAULTS
  // The first two begins of the process wait for each other here, both
  // holding their counted scope, before LMDB is asked.
  std::atomic<int> g_begins{0};
  void two_begins_meet() noexcept
  {
    if (++g_begins <= 2)
      while (g_begins.load() < 2)
        std::this_thread::yield();
  }
#endif

  // Mend: two threads meet MDB_MAP_RESIZED (the map grown by another
  // process) at once, each inside the scope whose begin LMDB refused. Before,
  // the first adopter waited for the second one's count while the second
  // waited for the first to let go of the gate.
  TEST(db_lmdb_threads, two_threads_adopting_a_grown_map_at_once_both_go_on)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    fault_scope faults;
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    ASSERT_TRUE(db.is_open());
    EXPECT_EQ(0u, db.height());  // this thread's transaction is not begun again below
    const std::uint64_t size = map_size(db);
    std::uint64_t heights[2] = {99, 99};
    kavrel_test::log_capture capture("global:INFO");
    g_begins = 0;
    lmdb_calls::watch_call(lmdb_calls::call::txn_begin, two_begins_meet);
    lmdb_calls::fail_call(lmdb_calls::call::txn_begin, MDB_MAP_RESIZED, 0, 2);
    within_deadline("two adopters", [&] {
      std::thread first([&] { heights[0] = db.height(); });
      std::thread second([&] { heights[1] = db.height(); });
      first.join();
      second.join();
    });
    lmdb_calls::clear_faults();
    EXPECT_EQ(0u, heights[0]);
    EXPECT_EQ(0u, heights[1]);
    EXPECT_EQ(2u, capture.count("LMDB map resize detected."));
    EXPECT_EQ(size, map_size(db));
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
    EXPECT_FALSE(mdb_txn_safe::gate_closed.load());
#endif
  }

  // Heights [from, from + n) of one chain whose blocks link, as a reopened
  // database must hold them.
  void write_blocks(MDB_txn* txn, std::uint64_t from, std::uint64_t n)
  {
    kavrel_test::chain_records::chain_writer w(txn);
    crypto::hash prev{};
    for (std::uint64_t h = 0; h < from + n; ++h)
    {
      const auto b = kavrel_test::chain_records::make_block(h, 1000 + h, prev);
      if (h >= from)
        w.add_block(h, b);
      prev = b.hash;
    }
  }

  TEST(db_lmdb_threads, a_batch_belongs_to_its_thread_and_others_read_the_committed_state)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    worker other;
    ASSERT_TRUE(db.batch_start());
    write_blocks(access::batch_txn(db), 0, 3);
    EXPECT_EQ(3u, db.height()) << "the owner reads its own writes";

    std::uint64_t seen = 99;
    bool second = true;
    std::string stop, abort, wtxn;
    other.run([&] {
      seen = db.height();
      second = db.batch_start();
      stop = kavrel_test::what_of<DB_ERROR>([&] { db.batch_stop(); });
      abort = kavrel_test::what_of<DB_ERROR>([&] { db.batch_abort(); });
      wtxn = kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_start(); });
    });
    EXPECT_EQ(0u, seen) << "another thread does not see the batch before it commits";
    EXPECT_FALSE(second);
    EXPECT_EQ("batch transaction owned by other thread", stop);
    EXPECT_EQ("batch transaction owned by other thread", abort);
    EXPECT_FALSE(wtxn.empty());
    EXPECT_TRUE(access::batch_active(db)) << "the refusals left the batch as it was";

    db.batch_stop();
    other.run([&] { seen = db.height(); });
    EXPECT_EQ(3u, seen);
  }

  // Mend: close ends the idle read records of other threads and refuses
  // while another thread is inside a read scope; before, it ended that
  // thread's transaction under it and closed the environment it was
  // reading.
  TEST(db_lmdb_threads, close_beside_another_threads_reads)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    worker reader;
    std::uint64_t h = 99;
    reader.run([&] { h = db.height(); });
    EXPECT_EQ(0u, h);

    // A live scope on the reader: close is refused, the database stays.
    reader.run([&] { db.block_rtxn_start(); });
    EXPECT_EQ("Cannot close the database while another thread is reading it",
              kavrel_test::what_of<DB_ERROR>([&] { db.close(); }));
    EXPECT_TRUE(db.is_open());
    reader.run([&] {
      h = db.height();
      db.block_rtxn_stop();
    });
    EXPECT_EQ(0u, h);
    EXPECT_EQ(0u, db.height());

    // Idle: close goes through and the reader's next read is refused.
    db.close();
    std::string refused;
    reader.run([&] { refused = kavrel_test::what_of<DB_ERROR>([&] { db.height(); }); });
    EXPECT_EQ("DB operation attempted on a not-open DB instance", refused);
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }

  // Mend: close refuses while another thread holds a block write
  // transaction, whose block is then committed; before, close closed the
  // environment under the writer, its block was lost and its wrapper
  // leaked. The closing thread's own write transaction is aborted, as its
  // batch is, and its count given back.
  TEST(db_lmdb_threads, close_beside_another_threads_write_transaction)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    const std::uint64_t base = mdb_txn_safe::active_txn_count();
    worker writer;
    writer.run([&] {
      db.block_wtxn_start();
      write_blocks(access::batch_txn(db), 0, 2);
    });
    const std::string refused = kavrel_test::what_of<DB_ERROR>([&] { db.close(); });
    EXPECT_EQ("Cannot close the database while another thread is writing to it", refused);
    ASSERT_TRUE(db.is_open()) << "the writer is left alone: its transaction went with the environment";
    writer.run([&] { db.block_wtxn_stop(); });
    EXPECT_EQ(2u, db.height());

    db.block_wtxn_start();
    write_blocks(access::batch_txn(db), 2, 1);
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(access::has_write_txn(db));
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());
    db.open(tmp.sub("lmdb"), 0);
    EXPECT_EQ(2u, db.height()) << "the closing thread's own block was discarded";
  }

  // Closes `db` in a moment when no other thread is inside a transaction
  // (close refuses while one is), trying for up to 60 s: each of the other
  // thread's synced commits may take long beside a busy disk, and the moments
  // between them are short. False when no moment came.
  bool close_between_transactions(BlockchainLMDB& db)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do
    {
      try
      {
        db.close();
        return true;
      }
      catch (const DB_ERROR&)
      {
        std::this_thread::yield();
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // A writer that never stops while close runs: each write transaction
  // either commits on the open database or is refused as not open; every
  // commit is there after the close.
  TEST(db_lmdb_threads, a_writer_racing_a_close_either_commits_or_is_refused)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> commits{0}, refusals{0}, wrong{0};
    std::thread writer([&] {
      while (!stop.load())
      {
        try
        {
          db.block_wtxn_start();
          write_blocks(access::batch_txn(db), commits.load(), 1);
          db.block_wtxn_stop();
          ++commits;
        }
        catch (const DB_ERROR& e)
        {
          wrong += std::string(e.what()) != "DB operation attempted on a not-open DB instance";
          ++refusals;
        }
      }
    });
    while (commits.load() < 20)
      std::this_thread::yield();
    const bool closed = close_between_transactions(db);
    while (closed && refusals.load() < 10)
      std::this_thread::yield();
    stop = true;
    writer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(0u, wrong.load());
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
    db.open(tmp.sub("lmdb"), 0);
    EXPECT_EQ(commits.load(), db.height());
  }

  // Readers that never stop while close runs: each read either completes
  // on the open database or is refused as not open; none reads a closed
  // environment.
  TEST(db_lmdb_threads, readers_racing_a_close_either_finish_or_are_refused)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0}, refusals{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        while (!stop.load())
        {
          try
          {
            wrong += db.height() != 0;
            ++reads;
          }
          catch (const DB_ERROR& e)
          {
            wrong += std::string(e.what()) != "DB operation attempted on a not-open DB instance";
            ++refusals;
          }
        }
      });
    while (reads.load() < 200)
      std::this_thread::yield();
    const bool closed = close_between_transactions(db);
    const std::uint64_t later = refusals.load() + 100;
    while (closed && refusals.load() < later)
      std::this_thread::yield();
    stop = true;
    for (std::thread& th : readers)
      th.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(0u, wrong.load());
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }

  // Mend: the look-up timer is added to by concurrent readers; a plain
  // counter was a data race (ThreadSanitizer reports it).
  TEST(db_lmdb_threads, eight_threads_look_up_transactions_at_once)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    std::filesystem::create_directories(dir);
    std::vector<crypto::hash> hashes;
    {
      kavrel_test::chain_records::chain_env env(dir);
      for (std::uint64_t id = 0; id < 64; ++id)
      {
        kavrel_test::chain_records::tx_record t;
        t.hash = crypto::qs_fast_hash(&id, sizeof(id));
        t.pruned = "p";
        env.writer().add_tx(id, t);
        hashes.push_back(t.hash);
      }
      env.writer().write_version();
      env.commit();
    }
    BlockchainLMDB db;
    db.open(dir, 0);
    ASSERT_TRUE(db.is_open());
    std::atomic<int> missing{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i)
        {
          std::uint64_t id = 0;
          const std::size_t k = (i * 8 + t) % hashes.size();
          missing += !db.tx_exists(hashes[k]) + !db.tx_exists(hashes[k], id) + (id != k);
        }
      });
    for (std::thread& th : pool)
      th.join();
    EXPECT_EQ(0, missing.load());
    EXPECT_GE(db.time_tx_exists.load(), 0u);
  }
}
