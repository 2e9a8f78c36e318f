// The shared thread pool: the cost of one submit-and-wait round trip, and a
// batch of 10,000 small jobs on 1, 2 and all cores, beside Boost.Asio's
// thread pool doing the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threadpool.h"

namespace
{
  constexpr int batch_jobs = 10000;

  // A few hundred nanoseconds of arithmetic, writing to its own slot.
  inline void small_job(uint64_t* out, uint64_t seed)
  {
    uint64_t x = seed | 1;
    for (int i = 0; i < 64; ++i)
    {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    *out = x;
  }

  unsigned cores_for(int64_t arg)
  {
    return arg > 0 ? static_cast<unsigned>(arg) : std::max(1u, std::thread::hardware_concurrency());
  }

  void BM_threadpool_submit_and_wait(benchmark::State& state)
  {
    tools::threadpool pool(cores_for(state.range(0)));
    uint64_t slot = 0;
    for (auto _ : state)
    {
      tools::threadpool::waiter w(pool);
      pool.submit(&w, [&slot] { small_job(&slot, 1); });
      benchmark::DoNotOptimize(w.wait());
    }
    benchmark::DoNotOptimize(slot);
  }

  void BM_asio_post_and_wait(benchmark::State& state)
  {
    boost::asio::thread_pool pool(cores_for(state.range(0)));
    uint64_t slot = 0;
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : state)
    {
      bool done = false;
      boost::asio::post(pool, [&] {
        small_job(&slot, 1);
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
      });
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return done; });
    }
    pool.join();
    benchmark::DoNotOptimize(slot);
  }

  void BM_threadpool_batch(benchmark::State& state)
  {
    tools::threadpool pool(cores_for(state.range(0)));
    std::vector<uint64_t> results(batch_jobs);
    for (auto _ : state)
    {
      tools::threadpool::waiter w(pool);
      for (int i = 0; i < batch_jobs; ++i)
        pool.submit(&w, [&results, i] { small_job(&results[i], static_cast<uint64_t>(i)); });
      benchmark::DoNotOptimize(w.wait());
    }
    benchmark::DoNotOptimize(results.data());
    state.SetItemsProcessed(state.iterations() * batch_jobs);
  }

  void BM_asio_batch(benchmark::State& state)
  {
    boost::asio::thread_pool pool(cores_for(state.range(0)));
    std::vector<uint64_t> results(batch_jobs);
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : state)
    {
      std::atomic<int> left{batch_jobs};
      for (int i = 0; i < batch_jobs; ++i)
        boost::asio::post(pool, [&, i] {
          small_job(&results[i], static_cast<uint64_t>(i));
          if (--left == 0)
          {
            std::lock_guard<std::mutex> lock(m);
            cv.notify_one();
          }
        });
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return left == 0; });
    }
    pool.join();
    benchmark::DoNotOptimize(results.data());
    state.SetItemsProcessed(state.iterations() * batch_jobs);
  }

  // 0 stands for every core.
  void cores(benchmark::internal::Benchmark* b)
  {
    b->ArgName("cores")->Arg(1)->Arg(2)->Arg(0)->UseRealTime();
  }
}

BENCHMARK(BM_threadpool_submit_and_wait)->Apply(cores);
BENCHMARK(BM_asio_post_and_wait)->Apply(cores);
BENCHMARK(BM_threadpool_batch)->Apply(cores);
BENCHMARK(BM_asio_batch)->Apply(cores);
