// A millisecond sleep of the calling thread.
#pragma once

#include <cstdint>

namespace quex
{
  namespace misc_utils
  {
    // Sleeps until the wall clock shows now + ms (a negative count counts as
    // 0), so a clock change during the sleep lengthens or shortens it.
    // Always true.
    bool sleep_no_w(std::int64_t ms);
  }
}
