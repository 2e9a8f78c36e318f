/*
 * Holds open /dev/null descriptors under one mutex; a lending closes them all when built and
 * reopens up to the wanted count when destroyed.
 */
#include "common/descriptor_reserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace tools
{
  bool out_of_descriptors(const std::error_code& e)
  {
    return e == std::errc::too_many_files_open || e == std::errc::too_many_files_open_in_system;
  }

  descriptor_reserve::~descriptor_reserve()
  {
    std::lock_guard<std::mutex> guard(m_lock);
    give_back();
  }

  std::size_t descriptor_reserve::keep(std::size_t count)
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The wish is kept even when fill() falls short: keep(8) with room for 5 returns 5, and the
    // next lending's end tries for 8 again.
    m_wanted = count;
    while (m_descriptors.size() > m_wanted)
    {
      ::close(m_descriptors.back());
      m_descriptors.pop_back();
    }
    fill();
    return m_descriptors.size();
  }

  std::size_t descriptor_reserve::held() const
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_descriptors.size();
  }

  void descriptor_reserve::fill() noexcept
  {
    while (m_descriptors.size() < m_wanted)
    {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return;
      // A descriptor that the vector could not record would never be closed, so it is closed here
      // and filling stops.
      try
      {
        m_descriptors.push_back(fd);
      }
      catch (...)
      {
        ::close(fd);
        return;
      }
    }
  }

  std::size_t descriptor_reserve::give_back() noexcept
  {
    const std::size_t count = m_descriptors.size();
    for (const int fd : m_descriptors)
      ::close(fd);
    // m_wanted stays as it was, which tells a later fill() how many to reopen.
    m_descriptors.clear();
    return count;
  }

  descriptor_reserve::lending::lending(descriptor_reserve& reserve) : m_reserve(reserve)
  {
    std::lock_guard<std::mutex> guard(m_reserve.m_lock);
    m_count = m_reserve.give_back();
  }

  descriptor_reserve::lending::~lending()
  {
    std::lock_guard<std::mutex> guard(m_reserve.m_lock);
    m_reserve.fill();
  }
}
