// The recursive lock that long-lived objects embed as a member. It works
// with std::lock_guard and boost::lock_guard.
#pragma once

#include <boost/thread/recursive_mutex.hpp>

namespace quex
{
  class critical_section
  {
  public:
    critical_section() = default;
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

    void lock() { m_section.lock(); }
    void unlock() { m_section.unlock(); }
    bool try_lock() { return m_section.try_lock(); }

  private:
    boost::recursive_mutex m_section;
  };
}
