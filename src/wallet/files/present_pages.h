// Fresh memory that a reader is about to fill whole (the records of a large
// wallet's cache), made present in one call: taken one 4 KiB fault at a time
// as the reader first touches them, the pages of tens of megabytes cost
// more than the parse (on a virtual machine each fault leaves the guest).
// Only a hint: the memory's content is unchanged, and a kernel without the
// call faults the pages in as before.
#pragma once

#include <cstddef>

namespace tools
{
  namespace wallet2_records
  {
    // From this size on a block is worth the call.
    constexpr std::size_t present_pages_from = 1 << 20;

    // The whole pages within [at, at + size), when size is at least
    // present_pages_from.
    void make_pages_present(void* at, std::size_t size) noexcept;
  }
}
