// The lockable base of the engine's long-lived objects: each owns one
// recursive mutex, so a thread that holds it may call further operations
// that take it again.
#pragma once

#include <mutex>

namespace el
{
  namespace base
  {
    namespace threading
    {
      using ScopedLock = std::lock_guard<std::recursive_mutex>;

      class ThreadSafe
      {
      public:
        virtual void lockMutex() { m_mutex.lock(); }
        virtual void unlockMutex() { m_mutex.unlock(); }
        virtual std::recursive_mutex& getMutex() { return m_mutex; }
        virtual ~ThreadSafe() = default;

      protected:
        ThreadSafe() = default;
        // A copy is a new object with a lock of its own.
        ThreadSafe(const ThreadSafe&) {}
        ThreadSafe& operator=(const ThreadSafe&) { return *this; }

      private:
        std::recursive_mutex m_mutex;
      };
    }
  }
}
