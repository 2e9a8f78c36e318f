/*
 * Keeps the memory pages under registered objects from being swapped out, with a use count per
 * page. The system locks whole pages and does not count repeated locks, so a page shared by
 * several objects must stay locked until the last is unregistered. Construction locks a range and
 * destruction unlocks it with the same pointer and length; one mutex guards the counts and the
 * page size.
 */
#include "mlocker.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

#include <boost/thread/mutex.hpp>
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "mlocker"

namespace
{
  // Both live on the heap and are never destroyed: static secrets are
  // unregistered while static objects are being destroyed at exit.
  boost::mutex& mlocker_mutex()
  {
    static boost::mutex* mutex = new boost::mutex;
    return *mutex;
  }

  // Maps a page number to the number of registered ranges touching that page; an entry is erased
  // when its count reaches zero.
  std::map<size_t, int>& page_map()
  {
    static std::map<size_t, int>* map = new std::map<size_t, int>;
    return *map;
  }

  // Set by the first failed mlock; from then on lock and unlock failures are
  // not reported again (one report says the system refuses to lock pages).
  std::atomic<bool> silence_errors{false};

  std::string error_text(int err)
  {
    return std::error_code(err, std::generic_category()).message();
  }

  void do_lock(void* ptr, size_t len)
  {
    if (mlock(ptr, len) != 0)
    {
      // Saved at once, since logging may change errno.
      const int err = errno;
      if (!silence_errors.exchange(true))
        MERROR("Error locking page at " << ptr << ": " << error_text(err)
               << ", subsequent mlock errors will be silenced");
    }
  }

  void do_unlock(void* ptr, size_t len)
  {
    if (munlock(ptr, len) != 0)
    {
      const int err = errno;
      if (!silence_errors.load())
        MERROR("Error unlocking page at " << ptr << ": " << error_text(err));
    }
  }
}

namespace quex
{
  size_t mlocker::page_size = 0;
  size_t mlocker::num_locked_objects = 0;

  namespace
  {
    // The caller must hold the mutex, because the size is stored on the first success and reused
    // afterwards.
    size_t query_page_size_locked(size_t& page_size)
    {
      if (page_size != 0)
        return page_size;
      const long result = sysconf(_SC_PAGESIZE);
      if (result < 1)
      {
        MERROR("Failed to determine page size");
        return 0;  // left at 0, so the next call asks again
      }
      page_size = static_cast<size_t>(result);
      return page_size;
    }
  }

  mlocker::mlocker(void* ptr, size_t len) : m_ptr(ptr), m_len(len)
  {
    lock(m_ptr, m_len);
  }

  mlocker::~mlocker()
  {
    // An exception leaving a destructor would end the program.
    try
    {
      unlock(m_ptr, m_len);
    }
    catch (...)
    {
    }
  }

  void mlocker::lock(void* ptr, size_t len)
  {
    QUEX_TRY_ENTRY();
    size_t psize;
    {
      // This guard ends with its block because the mutex is not recursive and is taken again
      // below.
      std::lock_guard<boost::mutex> guard(mlocker_mutex());
      psize = query_page_size_locked(page_size);
    }
    if (psize == 0)
      return;
    std::lock_guard<boost::mutex> guard(mlocker_mutex());
    if (len != 0)
    {
      const uintptr_t start = reinterpret_cast<uintptr_t>(ptr);
      // Last page touched, inclusive: with 4096-byte pages, 200 bytes at address 4000 end at 4199
      // and cover pages 0 and 1. A zero length is kept out, as it would name the byte before
      // `ptr`.
      const size_t last = (start + len - 1) / psize;
      for (size_t page = start / psize; page <= last; ++page)
        lock_page(page);
    }
    // Empty ranges count as objects too, and unlock takes them off again.
    ++num_locked_objects;
    QUEX_CATCH_ENTRY("mlocker::lock", );
  }

  void mlocker::unlock(void* ptr, size_t len)
  {
    QUEX_TRY_ENTRY();
    size_t psize;
    {
      std::lock_guard<boost::mutex> guard(mlocker_mutex());
      psize = query_page_size_locked(page_size);
    }
    if (psize == 0)
      return;
    std::lock_guard<boost::mutex> guard(mlocker_mutex());
    if (len != 0)
    {
      const uintptr_t start = reinterpret_cast<uintptr_t>(ptr);
      const size_t last = (start + len - 1) / psize;
      for (size_t page = start / psize; page <= last; ++page)
        unlock_page(page);
    }
    --num_locked_objects;
    QUEX_CATCH_ENTRY("mlocker::unlock", );
  }

  // Called with the mutex held and the page size known. A failed mlock keeps its count, so the
  // matching unlock still finds the page.
  void mlocker::lock_page(size_t page)
  {
    auto& map = page_map();
    auto it = map.find(page);
    if (it != map.end())
    {
      ++it->second;
      return;
    }
    map.emplace(page, 1);
    do_lock(reinterpret_cast<void*>(page * page_size), page_size);
  }

  void mlocker::unlock_page(size_t page)
  {
    auto& map = page_map();
    auto it = map.find(page);
    if (it == map.end())
    {
      MERROR("Attempt to unlock unlocked page at " << reinterpret_cast<void*>(page * page_size));
      return;
    }
    // Of two objects on one page, the first to go lowers the count to 1 and the page stays locked.
    if (--it->second != 0)
      return;
    map.erase(it);
    do_unlock(reinterpret_cast<void*>(page * page_size), page_size);
  }

  size_t mlocker::locked_page_count()
  {
    std::lock_guard<boost::mutex> guard(mlocker_mutex());
    return page_map().size();
  }

  size_t mlocker::locked_object_count()
  {
    std::lock_guard<boost::mutex> guard(mlocker_mutex());
    return num_locked_objects;
  }
}
