// A delay taken before a second, nested lock, so that tests of a node can
// widen the window between two locks; the node's test option sets it. At 0,
// the default, taking it costs one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>

#include "sleep_no_w.h"

namespace quex
{
  namespace debug
  {
    // Milliseconds.
    inline std::atomic<std::int64_t> g_test_dbg_lock_sleep{0};

    inline void sleep_before_nested_lock()
    {
      const std::int64_t ms = g_test_dbg_lock_sleep.load(std::memory_order_relaxed);
      if (ms > 0)
        misc_utils::sleep_no_w(ms);
    }
  }
}
