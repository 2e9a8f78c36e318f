// The ordering between a reader marking its record live and close looking
// at the records (a store on each side, then a load of the other's flag).
// Readers are many and frequent, close is rare: where the kernel offers a
// process-wide barrier (membarrier), the reader needs only a compiler fence
// and close pays for the barrier on every thread; elsewhere both sides use
// a full fence.
#pragma once

#include <atomic>

namespace quillstone
{
  namespace lmdb_detail
  {
    // True once the process is registered for the process-wide barrier.
    bool process_barrier_ready() noexcept;

    // The reader's side, between its store and its load.
    inline void reader_fence() noexcept
    {
      if (process_barrier_ready())
        std::atomic_signal_fence(std::memory_order_seq_cst);
      else
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    // Close's side, between its store and its loads.
    void closer_fence() noexcept;
  }
}
