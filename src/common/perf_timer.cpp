#include "common/perf_timer.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "el/levels.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "perf"

namespace
{
  // The thread's live logging timers, innermost last. Created for the first
  // timer of a burst with room for typical nesting, released with the last.
  thread_local std::vector<tools::LoggingPerformanceTimer*>* performance_timers = nullptr;
}

namespace tools
{
  el::Level performance_timer_log_level = el::Level::Info;

  void set_performance_timer_log_level(el::Level level)
  {
    switch (level)
    {
    case el::Level::Trace:
    case el::Level::Debug:
    case el::Level::Info:
    case el::Level::Warning:
    case el::Level::Error:
    case el::Level::Fatal:
      performance_timer_log_level = level;
      return;
    default:
      MERROR("Wrong log level: " << el::LevelHelper::convertToString(level) << ", using Info");
      performance_timer_log_level = el::Level::Info;
      return;
    }
  }

  uint64_t get_tick_count()
  {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }

  PerformanceTimer::PerformanceTimer(bool paused_) : ticks(paused_ ? 0 : get_tick_count()), started(true), paused(paused_)
  {}

  PerformanceTimer::~PerformanceTimer()
  {
    if (!paused)
      ticks = get_tick_count() - ticks;
  }

  void PerformanceTimer::pause()
  {
    if (paused)
      return;
    ticks = get_tick_count() - ticks;
    paused = true;
  }

  void PerformanceTimer::resume()
  {
    if (!paused)
      return;
    ticks = get_tick_count() - ticks;
    paused = false;
  }

  void PerformanceTimer::reset()
  {
    ticks = paused ? 0 : get_tick_count();
  }

  uint64_t PerformanceTimer::value() const
  {
    return paused ? ticks : get_tick_count() - ticks;
  }

  LoggingPerformanceTimer::LoggingPerformanceTimer(const std::string& name_, const std::string& cat_, uint64_t unit_,
                                                   el::Level level_)
    : PerformanceTimer(false), name(name_), cat(cat_), unit(unit_), level(level_)
  {
    if (!performance_timers)
    {
      MCLOG(level, cat.c_str(), "PERF             ----------");
      performance_timers = new std::vector<LoggingPerformanceTimer*>();
      performance_timers->reserve(16);
    }
    performance_timers->push_back(this);
  }

  LoggingPerformanceTimer::~LoggingPerformanceTimer()
  {
    pause();
    performance_timers->pop_back();
    if (el::Loggers::allowed(level, cat.c_str()))
    {
      const uint64_t divisor = (unit == 0 || unit > 1000000000ull) ? 0 : 1000000000ull / unit;
      const uint64_t v = divisor ? ticks / divisor : 0;
      char s[12];
      std::snprintf(s, sizeof(s), "%8llu  ", static_cast<unsigned long long>(v));
      size_t running = 0;
      for (const LoggingPerformanceTimer* t : *performance_timers)
        if (!t->paused)
          ++running;
      MCLOG(level, cat.c_str(), "PERF " << s << std::string(running * 2, ' ') << "  " << name);
    }
    if (performance_timers->empty())
    {
      delete performance_timers;
      performance_timers = nullptr;
    }
  }
}
