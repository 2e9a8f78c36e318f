/*
 * Worker threads share one queue under m_lock: submit() appends and wakes one thread, and run()
 * takes from the front and works outside the lock. stop() clears m_running, wakes the threads and
 * joins them once the queue is drained.
 */
#include "wallet/rpc_server/wallet_rpc_workers.h"

#include <exception>

#include "el/storage.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  void wallet_rpc_workers::start(std::size_t count, const std::string& name)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running || !m_threads.empty())
      return;
    m_running = true;
    for (std::size_t i = 0; i < count; ++i)
      m_threads.emplace_back([this, name, i] {
        el::base::getStorage()->setThreadName(el::base::currentThreadIdText(), "[" + name + std::to_string(i) + "]");
        run();
      });
  }

  bool wallet_rpc_workers::submit(std::function<void()> task)
  {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_running)
        return false;
      m_tasks.push_back(std::move(task));
    }
    m_queued.notify_one();
    return true;
  }

  void wallet_rpc_workers::stop()
  {
    // The threads are joined without m_lock, because each must take it to leave run(); a second
    // stop() finds the list empty.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_running = false;
      threads.swap(m_threads);
    }
    m_queued.notify_all();
    for (std::thread& t : threads)
      t.join();
  }

  void wallet_rpc_workers::run()
  {
    for (;;)
    {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        // Stopping alone does not end a thread: while tasks remain, it keeps taking them, and only
        // an empty queue makes it return.
        m_queued.wait(lock, [this] { return !m_running || !m_tasks.empty(); });
        if (m_tasks.empty())
          return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      try
      {
        // An exception leaving a thread's function would end the whole process.
        task();
      }
      catch (const std::exception& e)
      {
        MERROR("A server task failed: " << e.what());
      }
      catch (...)
      {
        MERROR("A server task failed");
      }
    }
  }
}
