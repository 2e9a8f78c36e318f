#include "common/threadpool.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "common/process_settings.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace
{
  // Shared by every pool: a job of either pool that submits to either pool
  // runs the nested job inline, and a leaf job may submit to neither.
  thread_local int depth = 0;
  thread_local bool is_leaf = false;

  constexpr size_t worker_stack_size = 5 * 1024 * 1024;

  // Restores the thread's nesting state however the job ends.
  struct job_scope
  {
    explicit job_scope(bool leaf)
    {
      ++depth;
      is_leaf = leaf;
    }
    ~job_scope()
    {
      --depth;
      is_leaf = false;
    }
  };

  void* worker_main(void* arg)
  {
    static_cast<tools::threadpool*>(arg)->run(false);
    return nullptr;
  }
}

namespace tools
{
  threadpool& threadpool::getInstanceForCompute()
  {
    static threadpool instance(0);
    return instance;
  }

  threadpool& threadpool::getInstanceForIO()
  {
    static threadpool instance(8);
    return instance;
  }

  threadpool::threadpool(unsigned int max_threads) : m_active(0), m_max(0), m_running(true)
  {
    start_workers(max_threads);
  }

  threadpool::~threadpool()
  {
    stop_workers();
  }

  void threadpool::start_workers(unsigned int max_threads)
  {
    std::unique_lock<std::mutex> lock(m_mutex);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const long page = ::sysconf(_SC_PAGESIZE);
    size_t stack = worker_stack_size;
    if (page > 0)
      stack = (stack + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, stack);

    m_max = max_threads ? max_threads : tools::get_max_concurrency();
    m_running = true;
    for (unsigned int i = 1; i < m_max; ++i)
    {
      pthread_t thread;
      const int err = pthread_create(&thread, &attr, worker_main, this);
      if (err != 0)
      {
        pthread_attr_destroy(&attr);
        lock.unlock();
        // Leave no worker behind that would outlive a pool whose construction
        // failed.
        stop_workers();
        throw std::system_error(err, std::generic_category(), "threadpool: cannot start a worker thread");
      }
      m_threads.push_back(thread);
    }
    pthread_attr_destroy(&attr);
  }

  void threadpool::stop_workers()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_running = false;
      m_has_work.notify_all();
    }
    for (pthread_t thread : m_threads)
      pthread_join(thread, nullptr);
    m_threads.clear();
  }

  void threadpool::restart()
  {
    stop_workers();
    unsigned int max_threads;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      max_threads = m_max;
    }
    start_workers(max_threads);
  }

  unsigned int threadpool::get_max_concurrency() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_max;
  }

  void threadpool::submit(waiter* wo, std::function<void()> job, bool leaf)
  {
    CHECK_AND_ASSERT_THROW_MES(!is_leaf, "A leaf routine is using a thread pool");

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!leaf && ((m_active == m_max && !m_queue.empty()) || depth > 0))
    {
      lock.unlock();
      job_scope scope(leaf);
      job();
      return;
    }

    if (wo)
      wo->increment();
    if (leaf)
      m_queue.push_front({wo, std::move(job), leaf});
    else
      m_queue.push_back({wo, std::move(job), leaf});
    m_has_work.notify_one();
  }

  void threadpool::run(bool flush)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running)
    {
      while (m_queue.empty() && m_running)
      {
        if (flush)
          return;
        m_has_work.wait(lock);
      }
      if (!m_running)
        break;

      ++m_active;
      entry e = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();

      {
        job_scope scope(e.leaf);
        try
        {
          e.f();
        }
        catch (const std::exception& ex)
        {
          if (e.wo)
            e.wo->set_error();
          try
          {
            MERROR("Exception in threadpool job: " << ex.what());
          }
          catch (...)
          {
          }
        }
        catch (...)
        {
          // Not a standard exception: still a failed job, never a lost one
          // (letting it escape would leave the waiter blocked for ever).
          if (e.wo)
            e.wo->set_error();
          try
          {
            MERROR("Exception in threadpool job: unknown exception");
          }
          catch (...)
          {
          }
        }
      }
      // The job's captures die before the batch is reported finished, so
      // none of them outlives the caller's wait().
      e.f = nullptr;
      if (e.wo)
        e.wo->decrement();

      lock.lock();
      --m_active;
    }
  }

  void threadpool::waiter::increment()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_num;
  }

  void threadpool::waiter::decrement()
  {
    // Notified under the lock: the waiter lives on its caller's stack and
    // may be gone as soon as the caller sees the count reach zero.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_num == 0)
      m_cv.notify_all();
  }

  bool threadpool::waiter::wait()
  {
    m_pool.run(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_num == 0; });
    return !m_error.load(std::memory_order_relaxed);
  }

  threadpool::waiter::~waiter()
  {
    try
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_num)
        MERROR("wait should have been called before waiter dtor - waiting now");
    }
    catch (...)
    {
    }
    try
    {
      wait();
    }
    catch (...)
    {
    }
  }
}
