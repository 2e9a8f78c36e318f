/*
 * Asks the kernel through madvise to populate a large block's pages for writing, and ignores the
 * result, since ordinary page faults still serve if the call fails.
 */
#include "wallet/files/present_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tools
{
  namespace wallet2_records
  {
    void make_pages_present(void* at, std::size_t size) noexcept
    {
#ifdef MADV_POPULATE_WRITE
      if (size < present_pages_from)
        return;
      const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      // The start rounds up and the end down, so neighbouring memory is not touched: with
      // 4096-byte pages, an address of 5000 starts at 8192.
      const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page;
      const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(at) + size) / page * page;
      if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
      (void)at;
      (void)size;
#endif
    }
  }
}
