#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "el/storage.h"
#include "test_support.h"

using el::ConfigurationType;
using el::Level;
using el::LoggingFlag;

namespace
{
  std::string slurp(const std::string& path)
  {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> out;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos)
    {
      out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

  void log(Level level, const char* category, const std::string& message,
           el::ConsoleColor color = el::ConsoleColor::Default,
           el::base::DispatchKind kind = el::base::DispatchKind::ConsoleAndFile, const char* file = __FILE__)
  {
    if (el::Loggers::allowed(level, category))
      el::base::Writer(level, color, file, 42, "void f()", kind).construct(category) << message;
  }

  // The engine as the set-up leaves it, writing to `file` with a short
  // format, no colours, all categories at Trace.
  void configure(const std::string& file, const std::string& format = "%level\t%logger\t%msg",
                 std::size_t maxSize = 0, bool console = true)
  {
    el::Configurations c;
    c.setGlobally(ConfigurationType::Filename, file);
    c.setGlobally(ConfigurationType::ToFile, "true");
    c.setGlobally(ConfigurationType::Format, format);
    c.setGlobally(ConfigurationType::ToStandardOutput, console ? "true" : "false");
    c.setGlobally(ConfigurationType::MaxLogFileSize, std::to_string(maxSize));
    el::Loggers::setDefaultSettings(c, true);
    for (LoggingFlag f : {LoggingFlag::CategoryRulesDecideLevel, LoggingFlag::CreateLoggerOnFirstUse,
                          LoggingFlag::DisableApplicationAbortOnFatalLog, LoggingFlag::CheckFileSizeBeforeDispatch})
      el::Loggers::addFlag(f);
    el::Loggers::removeFlag(LoggingFlag::ColoredConsoleOutput);
    el::base::getStorage()->registeredLoggers()->defaultLogBuilder()->setColourCapable(false);
    el::base::getStorage()->unsetPreRollOutCallback();
    el::Loggers::setSourcePathPrefix("");
    el::Loggers::setCategoryRules("*:TRACE", true);
  }

  class logging_writer : public testing::Test
  {
  protected:
    kavrel_test::temp_dir m_dir;
    std::string m_file = m_dir.file("test.log");
  };
}

TEST(logging_storage, starts_with_default_logger_and_flags)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process shows the state right after start-up.
  EXPECT_EXIT(
    {
      std::vector<std::string> ids;
      el::Loggers::listLoggerIds(&ids);
      const bool ok = el::base::getStorage()->flags() == 4098 && ids == std::vector<std::string>{"default"} &&
                      !el::Loggers::allowed(Level::Fatal, "anything");
      std::_Exit(ok ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST_F(logging_writer, writes_file_and_console_lines)
{
  configure(m_file);
  testing::internal::CaptureStdout();
  log(Level::Info, "test.cat", "hello");
  log(Level::Warning, "test.cat", "a\n\nb\n");
  log(Level::Error, "test.cat", "file only", el::ConsoleColor::Default, el::base::DispatchKind::FileOnly);
  log(Level::Error, "test.cat", "dropped", el::ConsoleColor::Default, el::base::DispatchKind::NoDispatch);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines(slurp(m_file)), (std::vector<std::string>{"INFO\ttest.cat\thello", "WARNING\ttest.cat\ta",
                                                             "WARNING\ttest.cat\t", "WARNING\ttest.cat\tb",
                                                             "ERROR\ttest.cat\tfile only"}));
  // No date-time in the format: the console prefix is the tab and letter.
  EXPECT_EQ(console, "\tI hello\n\tW a\n\tW \n\tW b\n");
}

TEST_F(logging_writer, console_prefix_carries_time_and_sanitized_text)
{
  configure(m_file, "%datetime{%Y} %msg");
  testing::internal::CaptureStdout();
  log(Level::Debug, "test.cat", std::string("x\x01y\x7f\tz", 6));
  log(Level::Debug, "test.cat", "bad\xc3");
  const std::string console = testing::internal::GetCapturedStdout();
  std::time_t now = std::time(nullptr);
  std::tm fields;
  ::gmtime_r(&now, &fields);
  const std::string year = std::to_string(fields.tm_year + 1900);
  EXPECT_EQ(console, year + "\tD x?y?\tz\n" + year + "\tD bad?\n");
  // The file keeps the bytes as they were.
  EXPECT_EQ(slurp(m_file), year + " " + std::string("x\x01y\x7f\tz", 6) + "\n" + year + " bad\xc3\n");
}

TEST_F(logging_writer, colours_follow_level_and_site)
{
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0')
    GTEST_SKIP() << "NO_COLOR is set for this run";
  configure(m_file);
  el::base::getStorage()->registeredLoggers()->defaultLogBuilder()->setColourCapable(true);
  el::Loggers::addFlag(LoggingFlag::ColoredConsoleOutput);
  testing::internal::CaptureStdout();
  log(Level::Info, "test.cat", "m", el::ConsoleColor::Yellow);
  log(Level::Error, "test.cat", "e");
  log(Level::Verbose, "test.cat", "v");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "\33[0;36m\tI \33[1;33mm\n\33[0m"
                     "\33[0;31m\tE \33[0;31me\n\33[0m"
                     "\33[0m\tV \33[0mv\n\33[0m");
}

TEST_F(logging_writer, no_color_or_plain_terminal_writes_no_escapes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = m_file;
  EXPECT_EXIT(
    {
      ::setenv("NO_COLOR", "1", 1);
      configure(file);
      el::base::getStorage()->registeredLoggers()->defaultLogBuilder()->setColourCapable(true);
      el::Loggers::addFlag(LoggingFlag::ColoredConsoleOutput);
      testing::internal::CaptureStdout();
      log(Level::Info, "test.cat", "m");
      const std::string console = testing::internal::GetCapturedStdout();
      std::_Exit(console == "\tI m\n" ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
    {
      ::setenv("NO_COLOR", "", 1);
      configure(file);
      el::base::getStorage()->registeredLoggers()->defaultLogBuilder()->setColourCapable(true);
      el::Loggers::addFlag(LoggingFlag::ColoredConsoleOutput);
      testing::internal::CaptureStdout();
      log(Level::Info, "test.cat", "m");
      const std::string console = testing::internal::GetCapturedStdout();
      std::_Exit(console.find("\33[") != std::string::npos ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST_F(logging_writer, source_locations_lose_the_common_prefix)
{
  configure(m_file, "%file|%loc|%fbase|%line|%func|%thread|%msg");
  el::Loggers::setSourcePathPrefix("/root/tree/");
  el::base::getStorage()->setThreadName(el::base::currentThreadIdText(), "main");
  const std::string longPath = "/" + std::string(149, 'p');
  log(Level::Info, "test.cat", "m", el::ConsoleColor::Default, el::base::DispatchKind::FileOnly,
      "/root/tree/src/wallet/wallet2.cpp");
  log(Level::Info, "test.cat", "n", el::ConsoleColor::Default, el::base::DispatchKind::FileOnly, longPath.c_str());
  const std::string cut = ".." + std::string(97, 'p');
  EXPECT_EQ(lines(slurp(m_file)),
            (std::vector<std::string>{"src/wallet/wallet2.cpp|src/wallet/wallet2.cpp:42|wallet2.cpp|42|void f()|main|m",
                                      cut + "|" + cut + ":42|" + cut + "|42|void f()|main|n"}));
}

TEST_F(logging_writer, thread_ids_are_hex_in_sixteen_columns)
{
  const std::string id = el::base::currentThreadIdText();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of(" 0123456789abcdef"), std::string::npos);
  EXPECT_NE(id.back(), ' ');
}

TEST_F(logging_writer, records_made_while_dispatching_are_dropped)
{
  struct Nested : el::LogDispatchCallback
  {
    void handle(const el::LogDispatchData*) override { log(Level::Error, "test.nested", "inner"); }
  };
  configure(m_file);
  ASSERT_TRUE(el::base::getStorage()->installLogDispatchCallback<Nested>("test.nested"));
  log(Level::Info, "test.cat", "outer", el::ConsoleColor::Default, el::base::DispatchKind::FileOnly);
  el::base::getStorage()->uninstallLogDispatchCallback("test.nested");
  EXPECT_EQ(slurp(m_file), "INFO\ttest.cat\touter\n");
}

TEST_F(logging_writer, fatal_ends_the_process_only_before_set_up)
{
  GTEST_FLAG_SET(death_test_style, "fast");
  configure(m_file);
  log(Level::Fatal, "test.cat", "survived");
  EXPECT_EQ(slurp(m_file), "FATAL\ttest.cat\tsurvived\n");
  const std::string file = m_file;
  EXPECT_EXIT(
    {
      el::Loggers::removeFlag(LoggingFlag::DisableApplicationAbortOnFatalLog);
      log(Level::Fatal, "test.cat", "last words");
      std::_Exit(0);
    },
    testing::ExitedWithCode(1), "");
  EXPECT_EQ(slurp(m_file), "FATAL\ttest.cat\tsurvived\nFATAL\ttest.cat\tlast words\n");
}

TEST_F(logging_writer, full_file_rolls_after_the_record_that_fills_it)
{
  configure(m_file, "%msg", 1000, false);
  std::vector<std::string> rolled;
  el::base::getStorage()->setPreRollOutCallback([&](const char* name, std::uint64_t size) {
    rolled.push_back(slurp(name));
    EXPECT_GE(size, 1000u);
  });
  const std::string line(99, 'a');  // 100 bytes with its newline
  for (int i = 0; i < 9; ++i)
    log(Level::Info, "test.roll", line);
  log(Level::Info, "test.roll", line + "b");  // brings the file past 1000 bytes
  ASSERT_EQ(rolled.size(), 1u);
  EXPECT_EQ(rolled[0].size(), 1001u);
  EXPECT_EQ(rolled[0].substr(900), line + "b\n");
  EXPECT_EQ(slurp(m_file), "");
  log(Level::Info, "test.roll", "next");
  EXPECT_EQ(slurp(m_file), "next\n");
  el::base::getStorage()->unsetPreRollOutCallback();
}

TEST_F(logging_writer, loggers_are_made_once_and_only_for_valid_ids)
{
  configure(m_file);
  log(Level::Info, "test.once", "1");
  el::Logger* first = el::Loggers::getLogger("test.once", false);
  log(Level::Info, "test.once", "2");
  EXPECT_EQ(el::Loggers::getLogger("test.once", false), first);
  ASSERT_NE(first, nullptr);

  for (const char* bad : {"bad id", "bad:id", "bad*"})
  {
    testing::internal::CaptureStderr();
    el::base::Writer(Level::Error, el::ConsoleColor::Default, __FILE__, 1, "f").construct(bad) << "x";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Invalid logger ID [") + bad + "]. Not registering this logger."), std::string::npos);
    EXPECT_FALSE(el::Loggers::hasLogger(bad));
  }
  EXPECT_EQ(lines(slurp(m_file)).size(), 2u);
  EXPECT_FALSE(el::Loggers::removeLogger("default"));
  EXPECT_TRUE(el::Loggers::hasLogger("default"));
}

TEST_F(logging_writer, counted_form_reports_unknown_loggers_on_default)
{
  configure(m_file);
  el::Loggers::removeFlag(LoggingFlag::CreateLoggerOnFirstUse);
  el::base::Writer(Level::Info, el::ConsoleColor::Default, __FILE__, 1, "f", el::base::DispatchKind::FileOnly)
      .construct(1, "test.unknown")
    << "lost";
  el::Loggers::addFlag(LoggingFlag::CreateLoggerOnFirstUse);
  EXPECT_EQ(slurp(m_file), "DEBUG\tdefault\tLogger [test.unknown] is not registered yet!\n");
  // The counted form asks the rules itself.
  el::Loggers::setCategoryRules("test.known:WARNING", true);
  el::base::Writer(Level::Info, el::ConsoleColor::Default, __FILE__, 1, "f", el::base::DispatchKind::FileOnly)
      .construct(1, "test.known")
    << "refused";
  el::base::Writer(Level::Warning, el::ConsoleColor::Default, __FILE__, 1, "f", el::base::DispatchKind::FileOnly)
      .construct(1, "test.known")
    << "kept";
  EXPECT_EQ(lines(slurp(m_file)).back(), "WARNING\ttest.known\tkept");
}

TEST_F(logging_writer, global_file_configures_listed_loggers)
{
  configure(m_file);
  {
    std::ofstream f(m_dir.file("global.conf"));
    f << "-- x\n* GLOBAL:\n FORMAT = ignored\n"
         "-- test.gcf ## section\n* GLOBAL:\n  FORMAT = \"gcf %msg\"\n";
  }
  el::Loggers::applyGlobalFile(m_dir.file("global.conf"));
  log(Level::Info, "test.gcf", "m", el::ConsoleColor::Default, el::base::DispatchKind::FileOnly);
  EXPECT_EQ(slurp(m_file), "gcf m\n");
  EXPECT_FALSE(el::Loggers::hasLogger("x"));
  testing::internal::CaptureStderr();
  el::Loggers::applyGlobalFile(m_dir.file("missing.conf"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open global configuration file ["),
            std::string::npos);
}
