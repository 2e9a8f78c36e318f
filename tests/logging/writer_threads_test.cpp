#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "el/storage.h"
#include "test_support.h"

using el::ConfigurationType;
using el::Level;

namespace
{
  void configure(const std::string& file, const std::string& format, std::size_t maxSize)
  {
    el::Configurations c;
    c.setGlobally(ConfigurationType::Filename, file);
    c.setGlobally(ConfigurationType::ToFile, "true");
    c.setGlobally(ConfigurationType::Format, format);
    c.setGlobally(ConfigurationType::ToStandardOutput, "false");
    c.setGlobally(ConfigurationType::MaxLogFileSize, std::to_string(maxSize));
    el::Loggers::setDefaultSettings(c, true);
    el::Loggers::addFlag(el::LoggingFlag::CategoryRulesDecideLevel);
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    el::Loggers::addFlag(el::LoggingFlag::CheckFileSizeBeforeDispatch);
  }
}

TEST(logging_threads, writers_and_reconfiguration_keep_every_line_whole)
{
  kavrel_test::temp_dir dir;
  const std::string file = dir.file("threads.log");
  std::atomic<int> rolls{0};
  configure(file, "%logger %msg", 4000);
  el::Loggers::setCategoryRules("*:TRACE", true);
  // The roll-out keeps every full file and logs about it, as the set-up's
  // callback does.
  el::base::getStorage()->setPreRollOutCallback([&](const char* name, std::uint64_t) {
    const int n = ++rolls;
    std::rename(name, (std::string(name) + "." + std::to_string(n)).c_str());
    if (el::Loggers::allowed(Level::Error, "test.roll"))
      el::base::Writer(Level::Error, el::ConsoleColor::Default, __FILE__, __LINE__, "roll").construct("test.roll")
        << "rolled";
  });

  std::atomic<bool> stop{false};
  const int kWriters = 4;
  const int kRecords = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
  {
    writers.emplace_back([t] {
      const std::string category = "test.w" + std::to_string(t % 2);
      for (int i = 0; i < kRecords; ++i)
      {
        if (el::Loggers::allowed(Level::Info, category.c_str()))
          el::base::Writer(Level::Info, el::ConsoleColor::Default, __FILE__, __LINE__, "w")
              .construct(category.c_str())
            << ("t" + std::to_string(t) + " r" + std::to_string(i) + " " + std::string(40, 'x'));
      }
    });
  }
  std::thread reconfigurer([&] {
    int round = 0;
    while (!stop.load())
    {
      configure(file, round % 2 ? "%logger %msg" : "%logger  %msg", 4000);
      el::Loggers::setCategoryRules(round % 3 ? "*:TRACE" : "*:INFO,test.w1:DEBUG", true);
      el::Loggers::flushAll();
      ++round;
      std::this_thread::yield();
    }
  });
  for (std::thread& w : writers)
    w.join();
  stop = true;
  reconfigurer.join();
  el::Loggers::flushAll();
  el::base::getStorage()->unsetPreRollOutCallback();

  // Every line in every file, current or rolled, is one whole record.
  std::vector<std::string> files{file};
  for (int n = 1; n <= rolls.load(); ++n)
    files.push_back(file + "." + std::to_string(n));
  std::size_t records = 0;
  for (const std::string& f : files)
  {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line))
    {
      if (line.rfind("test.roll ", 0) == 0)
        continue;
      const bool whole = line.size() > 40 && line.compare(line.size() - 40, 40, std::string(40, 'x')) == 0 &&
                         (line.rfind("test.w0 ", 0) == 0 || line.rfind("test.w1 ", 0) == 0);
      EXPECT_TRUE(whole) << f << ": " << line;
      ++records;
    }
  }
  EXPECT_EQ(records, static_cast<std::size_t>(kWriters * kRecords));
  EXPECT_GT(rolls.load(), 0);
}
