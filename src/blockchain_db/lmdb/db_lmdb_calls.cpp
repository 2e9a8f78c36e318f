/*
 * Keeps the planted failures, the watcher and the planted answers that the forwarders consult, and
 * answers the free-space query. A forwarder enters planted_status only while g_faults_armed is
 * set; the functions that change faults, watcher or free space do so under g_faults_lock and
 * recompute the flag before they release it. The first map size and the file system's facts are
 * separate atomics that neither the flag nor clear_faults touches. Without KAVREL_DB_FAULTS only
 * the Boost query is built.
 */
#include "blockchain_db/lmdb/db_lmdb_calls.h"

#include <boost/filesystem/operations.hpp>

#ifdef KAVREL_DB_FAULTS
#include <array>
#include <mutex>
#include <optional>

namespace quillstone
{
  namespace lmdb_calls
  {
    std::atomic<bool> g_faults_armed{false};

    namespace
    {
      struct planted_fault
      {
        int status = 0;
        unsigned skip = 0;
        // 0 means that nothing is planted, whatever the other fields hold.
        unsigned times = 0;
      };

      std::mutex g_faults_lock;
      // One slot for each call, so planting again replaces what was left of the earlier fault.
      std::array<planted_fault, static_cast<std::size_t>(call::count)> g_faults;
      // call::count equals no real call and so stands for "none watched".
      call g_watched = call::count;
      void (*g_watcher)() noexcept = nullptr;
      std::optional<std::uint64_t> g_available;
      std::atomic<std::uint64_t> g_first_map{0};
      std::atomic<const tools::file_system_facts*> g_file_system{nullptr};

      // The caller holds g_faults_lock, which is not recursive.
      void rearm_locked()
      {
        bool any = g_watcher != nullptr || g_available.has_value();
        for (const planted_fault& f : g_faults)
          any = any || f.times > 0;
        // Relaxed is enough: the flag only sends a call to the lock, under which the real state is
        // read.
        g_faults_armed.store(any, std::memory_order_relaxed);
      }
    }

    int planted_status(call c) noexcept
    {
      void (*watcher)() noexcept = nullptr;
      {
        std::lock_guard<std::mutex> lock(g_faults_lock);
        if (c == g_watched)
          watcher = g_watcher;
      }
      // Outside the lock: a watcher may stop its thread for good.
      if (watcher)
        watcher();
      std::lock_guard<std::mutex> lock(g_faults_lock);
      planted_fault& f = g_faults[static_cast<std::size_t>(c)];
      if (f.times == 0)
        return 0;
      // With skip 2 and times 1, two calls go through, the third gets the status and the fourth
      // goes through again.
      if (f.skip > 0)
      {
        --f.skip;
        return 0;
      }
      --f.times;
      const int status = f.status;
      rearm_locked();
      return status;
    }

    void fail_call(call c, int status, unsigned skip, unsigned times)
    {
      std::lock_guard<std::mutex> lock(g_faults_lock);
      g_faults[static_cast<std::size_t>(c)] = planted_fault{status, skip, times};
      rearm_locked();
    }

    void watch_call(call c, void (*watcher)() noexcept)
    {
      std::lock_guard<std::mutex> lock(g_faults_lock);
      g_watched = c;
      g_watcher = watcher;
      rearm_locked();
    }

    void clear_faults()
    {
      std::lock_guard<std::mutex> lock(g_faults_lock);
      g_faults.fill(planted_fault{});
      g_watched = call::count;
      g_watcher = nullptr;
      g_available.reset();
      rearm_locked();
    }

    void plant_available_space(std::uint64_t bytes)
    {
      std::lock_guard<std::mutex> lock(g_faults_lock);
      g_available = bytes;
      rearm_locked();
    }

    void plant_first_map_size(std::uint64_t bytes) { g_first_map.store(bytes, std::memory_order_relaxed); }

    std::uint64_t first_map_size()
    {
      const std::uint64_t planted = g_first_map.load(std::memory_order_relaxed);
      return planted ? planted : lmdb_detail::min_map_size;
    }

    const tools::file_system_facts& file_system()
    {
      // Pairs with the release store in plant_file_system, so a double filled in before it was
      // planted is seen complete.
      const tools::file_system_facts* planted = g_file_system.load(std::memory_order_acquire);
      return planted ? *planted : tools::file_system_facts::system();
    }

    void plant_file_system(const tools::file_system_facts* facts) { g_file_system.store(facts, std::memory_order_release); }

    unsigned pending_faults(call c)
    {
      std::lock_guard<std::mutex> lock(g_faults_lock);
      return g_faults[static_cast<std::size_t>(c)].times;
    }
  }
}
#endif

namespace quillstone
{
  namespace lmdb_calls
  {
    std::uint64_t available_space(const std::string& path)
    {
#ifdef KAVREL_DB_FAULTS
      if (g_faults_armed.load(std::memory_order_relaxed))
      {
        std::lock_guard<std::mutex> lock(g_faults_lock);
        // The flag may be set for a fault or a watcher alone, so the value is checked by itself.
        if (g_available)
          return *g_available;
      }
#endif
      return boost::filesystem::space(path).available;
    }
  }
}
