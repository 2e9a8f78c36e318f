/*
 * Exercises the thread pool and its waiters: queue order, inline runs, leaf jobs, failures and
 * restart. Several tests use a pool of size 1, which has no worker thread, so queued jobs run
 * inside the wait call on the test's own thread and their order is fixed. Jobs leave traces in a
 * journal, in atomics or in captured log lines, and the test compares these once the wait has
 * returned. Where the state of a busy pool matters, a gate holds the jobs until the test has
 * looked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/process_settings.h"
#include "common/threadpool.h"
#include "log_capture.h"

namespace
{
  using kavrel_test::log_capture;

  // Jobs append their names here; the order is what the tests check.
  class journal
  {
  public:
    void add(const std::string& what)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_entries.push_back(what);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> entries()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_entries;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
  };

  // A one-shot gate that jobs block on until the test opens it.
  class gate
  {
  public:
    // The flag is set under the mutex, so a job between its check and its sleep can't miss the
    // notification. All sleepers are woken because several jobs may block on one gate.
    void open()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
      m_cv.notify_all();
    }
    // The predicate covers spurious wakeups and lets a job that comes after the opening through at
    // once.
    void pass()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
  };

  TEST(threadpool, without_workers_the_waiter_runs_the_queue_in_order)
  {
    // The size counts the waiting caller as a slot, so 1 leaves no room for a worker.
    tools::threadpool pool(1);
    EXPECT_EQ(pool.get_max_concurrency(), 1u);
    journal j;
    tools::threadpool::waiter w(pool);
    const auto caller = std::this_thread::get_id();
    // The name is captured by value because the loop variable is gone by the time the job runs. A
    // job on a foreign thread would add "!" to its entry, so one comparison checks both order and
    // thread.
    for (const char* name : {"a", "b", "c", "d"})
      pool.submit(&w, [&j, name, caller] {
        j.add(std::string(name) + (std::this_thread::get_id() == caller ? "" : "!"));
      });
    // Nothing runs at submit time: the pool has no worker, and the test thread is not inside a
    // job.
    EXPECT_TRUE(j.entries().empty());
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(j.entries(), (std::vector<std::string>{"a", "b", "c", "d"}));
  }

  TEST(threadpool, leaf_jobs_go_first_in_reverse_order)
  {
    tools::threadpool pool(1);
    journal j;
    tools::threadpool::waiter w(pool);
    // Leaf jobs go ahead of everything queued, the latest first, while plain jobs keep their order
    // behind them.
    pool.submit(&w, [&] { j.add("plain 1"); });
    pool.submit(&w, [&] { j.add("leaf 1"); }, true);
    pool.submit(&w, [&] { j.add("leaf 2"); }, true);
    pool.submit(&w, [&] { j.add("plain 2"); });
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(j.entries(), (std::vector<std::string>{"leaf 2", "leaf 1", "plain 1", "plain 2"}));
  }

  TEST(threadpool, nested_submits_run_inline_and_nested_leaves_are_queued)
  {
    tools::threadpool pool(1);
    tools::threadpool& io = tools::threadpool::getInstanceForIO();
    journal j;
    tools::threadpool::waiter w(pool);
    pool.submit(&w, [&] {
      j.add("outer start");
      // The inner jobs get waiters of their own: waiting on w from inside one of its own jobs
      // would wait for that job itself.
      tools::threadpool::waiter inner(pool);
      pool.submit(&inner, [&] { j.add("nested"); });
      // Either pool: the nesting depth is per thread.
      tools::threadpool::waiter other(io);
      io.submit(&other, [&] { j.add("nested in the other pool"); });
      // This leaf belongs to the waiter that is already being waited on, so the outer wait must
      // pick up work added after it began. The leaf runs only once the outer job has returned,
      // hence its place after "outer end".
      pool.submit(&w, [&] { j.add("nested leaf"); }, true);
      j.add("outer end");
      EXPECT_TRUE(inner.wait());
      EXPECT_TRUE(other.wait());
    });
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(j.entries(), (std::vector<std::string>{"outer start", "nested", "nested in the other pool", "outer end",
                                                      "nested leaf"}));
  }

  TEST(threadpool, a_saturated_pool_runs_new_jobs_on_the_submitter)
  {
    tools::threadpool pool(2);  // one worker, plus one waiting caller
    gate release;
    std::atomic<int> started{0};
    const auto blocker = [&] {
      ++started;
      release.pass();
    };
    tools::threadpool::waiter w(pool);
    pool.submit(&w, blocker);
    // Until the worker holds the first blocker, the state of the pool is open. Afterwards the
    // second blocker can only be taken by the helper's wait.
    while (started < 1)
      std::this_thread::yield();
    pool.submit(&w, blocker);
    std::thread helper([&] { w.wait(); });  // takes the second blocker
    // From here on the worker and the helper both stand at the gate and the queue is empty, so the
    // checks below don't depend on timing.
    while (started < 2)
      std::this_thread::yield();

    // Every slot busy, queue empty: still queued.
    std::atomic<bool> queued_ran{false};
    tools::threadpool::waiter w2(pool);
    pool.submit(&w2, [&] { queued_ran = true; });
    EXPECT_FALSE(queued_ran);
    // Every slot busy and a job waiting: run here, now.
    std::thread::id ran_on;
    pool.submit(&w2, [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // A leaf job is never run inline.
    std::atomic<bool> leaf_ran{false};
    pool.submit(&w2, [&] { leaf_ran = true; }, true);
    EXPECT_FALSE(leaf_ran);

    // The gate must open before the join, or the helper would stay blocked in its job and the test
    // would hang.
    release.open();
    helper.join();
    EXPECT_TRUE(w2.wait());
    EXPECT_TRUE(queued_ran);
    EXPECT_TRUE(leaf_ran);
  }

  TEST(threadpool, a_leaf_job_may_not_submit)
  {
    log_capture logs;
    tools::threadpool pool(1);
    std::string refused_here, refused_io;
    tools::threadpool::waiter w(pool);
    pool.submit(
      &w,
      [&] {
        // The exceptions are caught inside the leaf job; if they escaped, the batch would fail and
        // the wait below would return false.
        try
        {
          pool.submit(nullptr, [] {});
        }
        catch (const std::runtime_error& e)
        {
          refused_here = e.what();
        }
        try
        {
          // The refusal goes with the running thread and not with one pool, so the IO pool refuses
          // as well.
          tools::threadpool::getInstanceForIO().submit(nullptr, [] {});
        }
        catch (const std::runtime_error& e)
        {
          refused_io = e.what();
        }
      },
      true);
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(refused_here, "A leaf routine is using a thread pool");
    EXPECT_EQ(refused_io, "A leaf routine is using a thread pool");
    EXPECT_EQ(logs.count("A leaf routine is using a thread pool"), 2u);

    // The flag ends with the leaf job.
    tools::threadpool::waiter w2(pool);
    bool ran = false;
    pool.submit(&w2, [&] { ran = true; });
    EXPECT_TRUE(w2.wait());
    EXPECT_TRUE(ran);
  }

  TEST(threadpool, a_failed_job_fails_its_batch_only)
  {
    log_capture logs;
    tools::threadpool pool(4);
    std::atomic<int> done{0};
    {
      tools::threadpool::waiter w(pool);
      for (int i = 0; i < 20; ++i)
        pool.submit(&w, [&, i] {
          // Job 7 throws before it counts, so 19 of the 20 jobs add to the counter: one failure
          // doesn't stop the others.
          if (i == 7)
            throw std::runtime_error("job seven broke");
          ++done;
        });
      pool.submit(&w, std::function<void()>());  // an empty job fails too
      EXPECT_FALSE(w.wait());
      EXPECT_FALSE(w.wait());  // and keeps saying so
      EXPECT_EQ(done, 19);
    }
    EXPECT_EQ(logs.count("Exception in threadpool job: job seven broke"), 1u);
    // The count goes by a part of the message: the shorter text matches both the line of job seven
    // and that of the empty job.
    EXPECT_EQ(logs.count("Exception in threadpool job: "), 2u);

    // Failure is kept in the waiter, not in the pool, so a new waiter on the same pool starts
    // clean.
    tools::threadpool::waiter fresh(pool);
    pool.submit(&fresh, [&] { ++done; });
    EXPECT_TRUE(fresh.wait());
  }

  TEST(threadpool, an_inline_job_throws_to_the_submitter_and_leaves_the_waiter_clean)
  {
    tools::threadpool pool(1);
    tools::threadpool::waiter w(pool);
    bool caught = false;
    pool.submit(&w, [&] {
      try
      {
        // Submitted from inside a job, this one runs inline, and its exception comes out of submit
        // itself. The outer job catches it, so neither job counts as failed, and the wait still
        // finds nothing outstanding.
        pool.submit(&w, [] { throw std::runtime_error("inline"); });
      }
      catch (const std::runtime_error&)
      {
        caught = true;
      }
    });
    EXPECT_TRUE(w.wait());
    EXPECT_TRUE(caught);
  }

  TEST(threadpool, a_forgotten_wait_is_logged_and_done_by_the_destructor)
  {
    log_capture logs;
    tools::threadpool pool(3);
    std::atomic<int> done{0};
    {
      // The waiter goes out of scope with jobs still pending. Its destructor has to finish them,
      // since they use variables of the enclosing test.
      tools::threadpool::waiter w(pool);
      for (int i = 0; i < 8; ++i)
        pool.submit(&w, [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ++done;
        });
    }
    EXPECT_EQ(done, 8);
    EXPECT_EQ(logs.count("wait should have been called before waiter dtor - waiting now"), 1u);

    // A batch whose jobs all ran inline: nothing outstanding, nothing logged.
    logs.clear();
    {
      tools::threadpool::waiter w(pool);
      tools::threadpool::waiter outer(pool);
      // Wrapping the submits in an outer job makes them nested, so the four jobs of w run before
      // their submit returns.
      pool.submit(&outer, [&] {
        for (int i = 0; i < 4; ++i)
          pool.submit(&w, [&] { ++done; });
      });
      EXPECT_TRUE(outer.wait());
      EXPECT_TRUE(w.wait());
    }
    EXPECT_EQ(done, 12);
    EXPECT_EQ(logs.count("wait should have been called"), 0u);
  }

  TEST(threadpool, many_nested_batches_from_many_threads_all_complete)
  {
    tools::threadpool pool(4);
    std::atomic<uint64_t> sum{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t)
      submitters.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round)
        {
          tools::threadpool::waiter w(pool);
          for (int i = 0; i < 50; ++i)
            pool.submit(&w, [&, i] {
              // Each job waits for a batch of its own. The three plain jobs run inline, but the
              // leaf is queued, so a waiting thread has to help with the queue; if it only slept,
              // every slot could end up waiting for leaves that no thread is left to run.
              tools::threadpool::waiter inner(pool);
              for (int k = 0; k < 3; ++k)
                pool.submit(&inner, [&, k] { sum += k + 1; });
              pool.submit(&inner, [&] { sum += 1; }, true);
              inner.wait();
              sum += static_cast<uint64_t>(i % 2);
            });
          EXPECT_TRUE(w.wait());
        }
        (void)t;
      });
    for (auto& s : submitters)
      s.join();
    // Per job: 1 + 2 + 3 + 1, plus i % 2 (25 of 50 jobs add 1).
    EXPECT_EQ(sum, 3u * 20 * (50 * 7 + 25));
  }

  TEST(threadpool, restart_keeps_the_size_and_the_process_pools_have_theirs)
  {
    tools::threadpool pool(3);
    // Jobs are submitted after the restart to show that the pool still works, not only that it
    // reports its size.
    pool.restart();
    EXPECT_EQ(pool.get_max_concurrency(), 3u);
    std::atomic<int> done{0};
    tools::threadpool::waiter w(pool);
    for (int i = 0; i < 10; ++i)
      pool.submit(&w, [&] { ++done; });
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(done, 10);

    EXPECT_EQ(tools::threadpool::getInstanceForIO().get_max_concurrency(), 8u);
    EXPECT_EQ(tools::threadpool::getInstanceForCompute().get_max_concurrency(), tools::get_max_concurrency());
    // A size of 0 stands for the concurrency set for the process.
    tools::threadpool zero(0);
    EXPECT_EQ(zero.get_max_concurrency(), tools::get_max_concurrency());
  }
}
