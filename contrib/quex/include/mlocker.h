// Page locking for fixed-size secrets: a process-wide locker that keeps a
// reference count per memory page, so that the many keys sharing a page cost
// one mlock and one munlock, and a wrapper that keeps its value's pages
// registered for the value's whole life.
#pragma once

#include <stddef.h>

#include "memwipe.h"

namespace quex
{
  class mlocker
  {
  public:
    // Registers [ptr, ptr + len) for the life of this object.
    mlocker(void* ptr, size_t len);
    ~mlocker();
    mlocker(const mlocker&) = delete;
    mlocker& operator=(const mlocker&) = delete;

    // Neither throws: failures are logged and the caller goes on, so
    // destructors may call them freely.
    static void lock(void* ptr, size_t len);
    static void unlock(void* ptr, size_t len);

    static size_t locked_page_count();
    static size_t locked_object_count();

  private:
    static size_t page_size;
    static size_t num_locked_objects;

    static void lock_page(size_t page);
    static void unlock_page(size_t page);

    void* m_ptr;
    size_t m_len;
  };

  // T (in practice a tools::scrubbed value) whose bytes stay on locked
  // pages. It adds no data; the locked range is always (this, sizeof(T)).
  template <class T>
  struct mlocked : public T
  {
    mlocked() : T() { mlocker::lock(this, sizeof(T)); }
    mlocked(const T& t) : T(t) { mlocker::lock(this, sizeof(T)); }
    mlocked(const mlocked& other) : T(other) { mlocker::lock(this, sizeof(T)); }
    mlocked& operator=(const mlocked& other)
    {
      T::operator=(other);
      return *this;
    }
    // The bytes are zeroed while their pages are still locked: once the
    // last registration of a page is gone the page may be swapped out, and
    // it must not carry the secret when that happens.
    ~mlocked()
    {
      memwipe(static_cast<T*>(this), sizeof(T));
      mlocker::unlock(this, sizeof(T));
    }
  };
}
