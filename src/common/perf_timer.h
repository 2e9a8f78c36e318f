// Scoped timers that log how long a region of code took when the region
// ends. Each thread keeps a stack of its live logging timers so that the
// lines of nested regions are indented under the outer ones; each module
// logs its timings in a category of its own ("perf.ringct", ...), switched on
// through the ordinary category rules.
#pragma once

#include <cstdint>
#include <string>

#include "el/logging.h"

namespace tools
{
  // The level of every timer placed in the program (Info unless changed).
  extern el::Level performance_timer_log_level;

  // Trace, Debug, Info, Warning, Error and Fatal are kept; any other level
  // is logged as wrong and replaced by Info.
  void set_performance_timer_log_level(el::Level level);

  // The monotonic clock, in nanoseconds.
  uint64_t get_tick_count();
  inline uint64_t ticks_to_ns(uint64_t ticks) { return ticks; }

  // A pausable stopwatch.
  class PerformanceTimer
  {
  public:
    explicit PerformanceTimer(bool paused = false);
    ~PerformanceTimer();

    void pause();
    void resume();
    void reset();
    // Elapsed nanoseconds.
    uint64_t value() const;
    bool is_paused() const { return paused; }

  protected:
    // While running: the (virtual) start; while paused: the elapsed time.
    uint64_t ticks;
    bool started;
    bool paused;
  };

  // Logs "PERF <value in unit> <indent> <name>" at `level` in `cat` when it
  // ends; `unit` is units per second of the value (1000000: microseconds).
  class LoggingPerformanceTimer : public PerformanceTimer
  {
  public:
    LoggingPerformanceTimer(const std::string& name, const std::string& cat, uint64_t unit, el::Level level);
    ~LoggingPerformanceTimer();
    LoggingPerformanceTimer(const LoggingPerformanceTimer&) = delete;
    LoggingPerformanceTimer& operator=(const LoggingPerformanceTimer&) = delete;

  private:
    std::string name;
    std::string cat;
    uint64_t unit;
    el::Level level;
  };
}
