// Batches of independent jobs spread over worker threads; the submitting
// thread joins each batch through a waiter and helps run queued jobs while
// it waits.
//
// Three rules keep nested and bursty use from deadlocking or piling up:
// - a non-leaf job submitted from inside any pool job runs at once, inline;
// - a non-leaf job submitted while every slot is busy and jobs are already
//   queued also runs at once on the submitting thread;
// - leaf jobs may submit nothing and go to the front of the queue (so queued
//   leaf jobs run in reverse submission order, before any non-leaf job).
//
// A job that throws does not reach the waiter as an exception: the waiter's
// wait() returns false and the caller raises its own error. A job writes its
// results into storage prepared by the caller before submitting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace tools
{
  class threadpool
  {
  public:
    // CPU-bound batches; sized by the process's maximum concurrency, read
    // the first time the pool is used.
    static threadpool& getInstanceForCompute();
    // DNS lookups and other blocking I/O: eight-way.
    static threadpool& getInstanceForIO();

    class waiter
    {
    public:
      explicit waiter(threadpool& pool) : m_pool(pool), m_num(0), m_error(false) {}
      // Waits for the batch when wait() was not called; never throws.
      ~waiter();
      waiter(const waiter&) = delete;
      waiter& operator=(const waiter&) = delete;

      // Runs queued jobs (of any batch) until the queue is empty, then blocks
      // until every job of this batch has finished. False when one of them
      // ended with an exception.
      bool wait();

      void increment();
      void decrement();

    private:
      friend class threadpool;
      void set_error() noexcept { m_error.store(true, std::memory_order_relaxed); }

      std::mutex m_mutex;
      std::condition_variable m_cv;
      threadpool& m_pool;
      int m_num;
      std::atomic<bool> m_error;
    };

    // `max_threads` slots: max_threads - 1 workers plus the waiting caller.
    // 0 means the process's maximum concurrency. Throws std::system_error
    // when a worker cannot be started.
    explicit threadpool(unsigned int max_threads);
    ~threadpool();
    threadpool(const threadpool&) = delete;
    threadpool& operator=(const threadpool&) = delete;

    // Queues `job` for the batch of `w` (may be null) or runs it at once on
    // the calling thread (see the rules above); an exception of a job run at
    // once reaches the caller. Throws std::runtime_error when called from a
    // leaf job.
    void submit(waiter* w, std::function<void()> job, bool leaf = false);

    unsigned int get_max_concurrency() const;

    // Stops the workers (jobs still queued stay queued) and starts them anew.
    void restart();

    // The job loop: workers run it until the pool stops; with `flush` it
    // returns as soon as the queue is empty.
    void run(bool flush = false);

  private:
    struct entry
    {
      waiter* wo;
      std::function<void()> f;
      bool leaf;
    };

    void start_workers(unsigned int max_threads);
    void stop_workers();

    std::deque<entry> m_queue;
    std::condition_variable m_has_work;
    mutable std::mutex m_mutex;
    std::vector<pthread_t> m_threads;
    unsigned int m_active;
    unsigned int m_max;
    bool m_running;
  };
}
