// The category gate is asked by every log statement; a refused record must
// cost next to nothing. Measured beside the plain form of the same lookup
// (copy of the name, a lock, an ordered map), and a written record beside a
// bare formatted write-and-flush of the same line that does the same
// essential work: it reads the wall clock and formats the time stamp with
// milliseconds, names the thread, and asks the file's size before the write
// and after the flush, as the record path does for its roll-out check (the
// program sets a maximum size, as here).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "el/storage.h"

namespace
{
  void configure(const std::string& file)
  {
    el::Configurations c;
    c.setGlobally(el::ConfigurationType::Filename, file);
    c.setGlobally(el::ConfigurationType::ToFile, "true");
    c.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    c.setGlobally(el::ConfigurationType::MaxLogFileSize, "104850000");
    c.setGlobally(el::ConfigurationType::Format,
                  "%datetime{%Y-%M-%d %H:%m:%s.%g}\t%thread\t%level\t%logger\t%loc\t%msg");
    el::Loggers::setDefaultSettings(c, true);
    el::Loggers::addFlag(el::LoggingFlag::CategoryRulesDecideLevel);
    el::Loggers::addFlag(el::LoggingFlag::CheckFileSizeBeforeDispatch);
    el::Loggers::setCategoryRules("*:WARNING,net:FATAL,wallet.wallet2:INFO", true);
  }

  std::string temp_file(const char* name)
  {
    char dir[] = "/tmp/kavrel-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
      std::abort();
    return std::string(dir) + "/" + name;
  }

  // The same decision made the plain way, as a reference.
  struct locked_gate
  {
    std::mutex lock;
    std::map<std::string, int> cache{{"net", 0}, {"wallet.wallet2", 3}};
    bool allowed(int priority, const char* category)
    {
      std::string name(category);
      std::lock_guard<std::mutex> guard(lock);
      auto it = cache.find(name);
      return it != cache.end() && it->second >= priority;
    }
  };

  void gate_refused_by_bound(benchmark::State& state)
  {
    configure(temp_file("bound.log"));
    for (auto _ : state)
      benchmark::DoNotOptimize(el::Loggers::allowed(el::Level::Trace, "wallet.wallet2"));
    state.SetItemsProcessed(state.iterations());
  }

  void gate_refused_cached(benchmark::State& state)
  {
    configure(temp_file("cached.log"));
    for (auto _ : state)
      benchmark::DoNotOptimize(el::Loggers::allowed(el::Level::Warning, "net"));
    state.SetItemsProcessed(state.iterations());
  }

  void gate_allowed_cached(benchmark::State& state)
  {
    configure(temp_file("allowed.log"));
    for (auto _ : state)
      benchmark::DoNotOptimize(el::Loggers::allowed(el::Level::Info, "wallet.wallet2"));
    state.SetItemsProcessed(state.iterations());
  }

  void reference_locked_gate(benchmark::State& state)
  {
    static locked_gate gate;
    for (auto _ : state)
      benchmark::DoNotOptimize(gate.allowed(2, "net"));
    state.SetItemsProcessed(state.iterations());
  }

  void record_written(benchmark::State& state)
  {
    const std::string file = temp_file("written.log");
    configure(file);
    const std::string message = "Refreshed 120 blocks, height 3141592";
    for (auto _ : state)
    {
      if (el::Loggers::allowed(el::Level::Info, "wallet.wallet2"))
        el::base::Writer(el::Level::Info, el::ConsoleColor::Default, __FILE__, __LINE__, __func__)
            .construct("wallet.wallet2")
          << message;
    }
    state.SetItemsProcessed(state.iterations());
    std::remove(file.c_str());
  }

  void reference_fprintf_flush(benchmark::State& state)
  {
    const std::string file = temp_file("reference.log");
    FILE* f = std::fopen(file.c_str(), "a");
    for (auto _ : state)
    {
      benchmark::DoNotOptimize(std::ftell(f) >= 104850000);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
      const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
      std::tm fields;
      ::gmtime_r(&seconds, &fields);
      char stamp[32];
      std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900,
                    fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                    static_cast<int>(us % 1000000 / 1000));
      std::fprintf(f, "%s\t%16lx\t%s\t%s\t%s:%d\t%s\n", stamp, static_cast<unsigned long>(::pthread_self()), "INFO",
                   "wallet.wallet2", "src/wallet/wallet2.cpp", 1234, "Refreshed 120 blocks, height 3141592");
      std::fflush(f);
      benchmark::DoNotOptimize(std::ftell(f) >= 104850000);
    }
    std::fclose(f);
    std::remove(file.c_str());
    state.SetItemsProcessed(state.iterations());
  }
}

BENCHMARK(gate_refused_by_bound);
BENCHMARK(gate_refused_cached);
BENCHMARK(gate_refused_cached)->Threads(4);
BENCHMARK(gate_allowed_cached);
BENCHMARK(reference_locked_gate);
BENCHMARK(reference_locked_gate)->Threads(4);
BENCHMARK(record_written);
BENCHMARK(reference_fprintf_flush);
