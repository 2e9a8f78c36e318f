// A property a fuzz target holds for every input: when it fails, the target
// aborts, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdlib>

namespace fuzz_support
{
  inline void check(bool ok)
  {
    if (!ok)
      std::abort();
  }
}
