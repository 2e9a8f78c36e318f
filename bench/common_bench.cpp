// The shared thread pool: the cost of one job handed to a worker and waited
// for, and a batch of 10,000 small jobs on 1, 2 and all worker threads,
// beside Boost.Asio's thread pool doing the same work. In each pair the
// submitting thread only waits: the jobs run on the pool's other threads on
// both sides (our pool gets one slot more than its workers, the slot the
// caller would take), and both sides signal completion the same way. How
// the program uses the pool, the caller helping through a waiter, is
// measured alone ("..._caller_helps"); Asio has no counterpart to it.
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

  // Completion of a batch run by other threads, signalled the same way on
  // both sides.
  class batch_done
  {
  public:
    void expect(int jobs) { m_left.store(jobs, std::memory_order_relaxed); }
    void finished()
    {
      if (m_left.fetch_sub(1, std::memory_order_acq_rel) == 1)
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_one();
      }
    }
    void wait()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return m_left.load(std::memory_order_acquire) == 0; });
    }

  private:
    std::atomic<int> m_left{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
  };

  // `workers` threads besides the caller: max - 1 workers in our pool.
  unsigned slots_for_workers(unsigned workers) { return workers + 1; }

  void BM_threadpool_handoff_and_wait(benchmark::State& state)
  {
    tools::threadpool pool(slots_for_workers(cores_for(state.range(0))));
    uint64_t slot = 0;
    batch_done done;
    for (auto _ : state)
    {
      done.expect(1);
      pool.submit(nullptr, [&] {
        small_job(&slot, 1);
        done.finished();
      });
      done.wait();
    }
    benchmark::DoNotOptimize(slot);
  }

  void BM_asio_handoff_and_wait(benchmark::State& state)
  {
    boost::asio::thread_pool pool(cores_for(state.range(0)));
    uint64_t slot = 0;
    batch_done done;
    for (auto _ : state)
    {
      done.expect(1);
      boost::asio::post(pool, [&] {
        small_job(&slot, 1);
        done.finished();
      });
      done.wait();
    }
    pool.join();
    benchmark::DoNotOptimize(slot);
  }

  void BM_threadpool_batch(benchmark::State& state)
  {
    tools::threadpool pool(slots_for_workers(cores_for(state.range(0))));
    std::vector<uint64_t> results(batch_jobs);
    batch_done done;
    for (auto _ : state)
    {
      done.expect(batch_jobs);
      for (int i = 0; i < batch_jobs; ++i)
        pool.submit(nullptr, [&, i] {
          small_job(&results[i], static_cast<uint64_t>(i));
          done.finished();
        });
      done.wait();
    }
    benchmark::DoNotOptimize(results.data());
    state.SetItemsProcessed(state.iterations() * batch_jobs);
  }

  void BM_asio_batch(benchmark::State& state)
  {
    boost::asio::thread_pool pool(cores_for(state.range(0)));
    std::vector<uint64_t> results(batch_jobs);
    batch_done done;
    for (auto _ : state)
    {
      done.expect(batch_jobs);
      for (int i = 0; i < batch_jobs; ++i)
        boost::asio::post(pool, [&, i] {
          small_job(&results[i], static_cast<uint64_t>(i));
          done.finished();
        });
      done.wait();
    }
    pool.join();
    benchmark::DoNotOptimize(results.data());
    state.SetItemsProcessed(state.iterations() * batch_jobs);
  }

  // As the program uses the pool: `cores` slots, the caller waiting
  // through a waiter and running queued jobs itself meanwhile.
  void BM_threadpool_batch_caller_helps(benchmark::State& state)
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

  // Worker threads; 0 stands for one per core.
  void cores(benchmark::internal::Benchmark* b)
  {
    b->ArgName("workers")->Arg(1)->Arg(2)->Arg(0)->UseRealTime();
  }
}

BENCHMARK(BM_threadpool_handoff_and_wait)->Apply(cores);
BENCHMARK(BM_asio_handoff_and_wait)->Apply(cores);
BENCHMARK(BM_threadpool_batch)->Apply(cores);
BENCHMARK(BM_asio_batch)->Apply(cores);
BENCHMARK(BM_threadpool_batch_caller_helps)->Apply(cores);
