// What the miner reads of the machine it runs on: the processor times in
// "proc/stat", the power-supply folder "sys/class/power_supply" (both below
// a root folder, "/" on a real machine), the process's own processor time,
// and the clocks; and how its workers prepare RandomX hashing. Tests hand in
// a fixture folder, fake times and clocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillstone
{
  struct miner_platform
  {
    // Folder below which "proc/stat" and "sys/class/power_supply" are read.
    std::string root = "/";
    // The process's user plus system time in clock ticks, as times()
    // reports it; false when it cannot be read.
    std::function<bool(std::uint64_t& ticks)> process_time;
    // Monotonic clock in nanoseconds (hash rate, thread-count autodetection).
    std::function<std::uint64_t()> monotonic_ns;
    // Wall clock in microseconds since the epoch (the periodic timers).
    std::function<std::uint64_t()> wall_us;
    // How long one second of the background monitor's sleeps lasts.
    std::chrono::milliseconds monitor_second{1000};
    // Run by each worker before it first hashes a RandomX block, with its
    // index and the threads it may use: the platform's own builds the
    // RandomX dataset that fast hashing reads (about 2 GiB, shared by the
    // process). A host whose proof-of-work function reads none (a test's
    // cheap hash) hands in one that does nothing.
    std::function<void(std::uint32_t worker_index, std::size_t init_threads)> prepare_randomx;
  };

  // The platform's own services: "/", times(), the steady and system clocks.
  miner_platform default_miner_platform();

  // `p` with every empty service replaced by the platform's own.
  miner_platform complete_miner_platform(miner_platform p);
}
