#include "sleep_no_w.h"

#include <chrono>
#include <thread>

namespace quex
{
  namespace misc_utils
  {
    bool sleep_no_w(std::int64_t ms)
    {
      if (ms < 0)
        ms = 0;
      std::this_thread::sleep_until(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
      return true;
    }
  }
}
