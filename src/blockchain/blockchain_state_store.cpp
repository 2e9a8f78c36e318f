// Forcing the database's pending writes to disk, under the database's
// synchronization lock alone.
#include "blockchain/blockchain.h"

#include <chrono>
#include <mutex>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::store_blockchain()
  {
    MTRACE("Blockchain::store_blockchain");
    std::lock_guard<boost::recursive_mutex> lock(m_db->synchronization_lock());
    const auto now_ns = [] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
    };
    const std::uint64_t start = now_ns();
    try
    {
      m_db->sync();
    }
    catch (const std::exception& e)
    {
      MERROR("Error syncing blockchain db: " << e.what() << "-- shutting down now to prevent issues!");
      throw;
    }
    catch (...)
    {
      MERROR("There was an issue storing the blockchain, shutting down now to prevent issues!");
      throw;
    }
    const std::uint64_t end = now_ns();
    if (m_show_time_stats)
      MINFO("Blockchain stored OK, took: " << (end / 1000000 - start / 1000000) << " ms");
    return true;
  }
}
