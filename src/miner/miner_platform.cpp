#include "miner/miner_platform.h"

#include <sys/times.h>

#include "crypto/rx_slow_hash.h"

namespace quillstone
{
  namespace
  {
    bool process_times(std::uint64_t& ticks)
    {
      struct tms t{};
      if (::times(&t) == static_cast<clock_t>(-1))
        return false;
      ticks = static_cast<std::uint64_t>(t.tms_utime) + static_cast<std::uint64_t>(t.tms_stime);
      return true;
    }

    std::uint64_t steady_ns()
    {
      return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
    }

    std::uint64_t system_us()
    {
      return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
    }
  }

  miner_platform default_miner_platform()
  {
    miner_platform p;
    p.process_time = process_times;
    p.monotonic_ns = steady_ns;
    p.wall_us = system_us;
    p.prepare_randomx = [](std::uint32_t worker_index, std::size_t init_threads) {
      rx_set_miner_thread(worker_index, init_threads);
    };
    return p;
  }

  miner_platform complete_miner_platform(miner_platform p)
  {
    const miner_platform d = default_miner_platform();
    if (p.root.empty())
      p.root = d.root;
    if (!p.process_time)
      p.process_time = d.process_time;
    if (!p.monotonic_ns)
      p.monotonic_ns = d.monotonic_ns;
    if (!p.wall_us)
      p.wall_us = d.wall_us;
    if (p.monitor_second.count() <= 0)
      p.monitor_second = d.monitor_second;
    if (!p.prepare_randomx)
      p.prepare_randomx = d.prepare_randomx;
    return p;
  }
}
