// The threads on which the server does the work of calls that need the
// wallet, and the automatic refresh: off the threads that accept
// connections, answer logins and read requests, so that those never wait
// for the wallet or the daemon. Tasks start in the order they come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools
{
  class wallet_rpc_workers
  {
  public:
    wallet_rpc_workers() = default;
    ~wallet_rpc_workers() { stop(); }
    wallet_rpc_workers(const wallet_rpc_workers&) = delete;
    wallet_rpc_workers& operator=(const wallet_rpc_workers&) = delete;

    // Starts `count` threads named after `name`; again only after stop().
    void start(std::size_t count, const std::string& name);
    // False (the task dropped) once stopping began or before the start.
    bool submit(std::function<void()> task);
    // Runs what is queued, then ends the threads; tasks submitted meanwhile
    // are dropped.
    void stop();

  private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_running = false;
  };
}
