/*
 * Checks the logging configuration from the bottom up: names converted to levels and types,
 * settings stored per level, defaults filled in, and configuration read from text and files. The
 * recurring theme is how a Global setting spreads to the real levels and what it overwrites on the
 * way. Parse problems are reported on stderr, so those tests capture that stream around the call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "el/configurations.h"
#include "el/levels.h"
#include "test_support.h"

using el::ConfigurationType;
using el::Level;

namespace
{
  // get() returns null for a setting that is absent. The marker text lets a comparison fail with a
  // readable value and keeps "absent" apart from "empty".
  std::string value(el::Configurations& c, Level level, ConfigurationType type)
  {
    el::Configuration* conf = c.get(level, type);
    return conf == nullptr ? "<missing>" : conf->value();
  }
}

TEST(logging_levels, convert_names_both_ways)
{
  struct Case
  {
    const char* text;
    Level whole;
    Level prefix;
  };
  // The whole-text form ignores case but wants nothing after the name. The prefix form allows a
  // tail, so "DEBUG,net:INFO" gives Debug, but takes only all-upper or all-lower names, so
  // "Warning" gives Unknown.
  const std::vector<Case> cases = {
    {"Warning", Level::Warning, Level::Unknown}, {"WARNING", Level::Warning, Level::Warning},
    {"debug", Level::Debug, Level::Debug},       {"DEBUG,net:INFO", Level::Unknown, Level::Debug},
    {"global", Level::Global, Level::Global},    {"verbose", Level::Verbose, Level::Verbose},
    {"", Level::Unknown, Level::Unknown},        {"INF", Level::Unknown, Level::Unknown},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(el::LevelHelper::convertFromString(c.text), c.whole) << c.text;
    EXPECT_EQ(el::LevelHelper::convertFromStringPrefix(c.text), c.prefix) << c.text;
  }
  EXPECT_EQ(el::LevelHelper::convertFromString(nullptr), Level::Unknown);
  EXPECT_STREQ(el::LevelHelper::convertToString(Level::Info), "INFO");
  EXPECT_STREQ(el::LevelHelper::convertToString(static_cast<Level>(3)), "UNKNOWN");
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("milliseconds_width"), ConfigurationType::SubsecondPrecision);
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("Max_Log_File_Size"), ConfigurationType::MaxLogFileSize);
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("size"), ConfigurationType::Unknown);
  EXPECT_STREQ(el::ConfigurationTypeHelper::convertToString(ConfigurationType::ToStandardOutput), "TO_STANDARD_OUTPUT");
}

TEST(logging_levels, walk_visits_the_seven_real_levels_in_value_order)
{
  std::vector<Level> seen;
  // Returning false keeps the walk going. Global is not among the visited levels.
  el::LevelHelper::walkLevels(Level::Trace, [&](Level l) {
    seen.push_back(l);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<Level>{Level::Trace, Level::Debug, Level::Fatal, Level::Error, Level::Warning,
                                      Level::Verbose, Level::Info}));
}

TEST(logging_configurations, set_globally_without_global_fills_only_real_levels)
{
  el::Configurations c;
  // The last argument, false, leaves Global itself unset, while a query without a level is still
  // true because a real level has the setting.
  c.setGlobally(ConfigurationType::Format, "%msg", false);
  EXPECT_TRUE(c.hasConfiguration(Level::Trace, ConfigurationType::Format));
  EXPECT_TRUE(c.hasConfiguration(ConfigurationType::Format));
  EXPECT_FALSE(c.hasConfiguration(Level::Global, ConfigurationType::Format));

  el::Configurations onlyGlobal;
  onlyGlobal.set(Level::Debug, ConfigurationType::Format, "debug");
  // Setting Global writes to the real levels too, so it replaces the Debug value set just before.
  // The order of the two calls decides the outcome.
  onlyGlobal.set(Level::Global, ConfigurationType::Format, "global");
  EXPECT_EQ(value(onlyGlobal, Level::Debug, ConfigurationType::Format), "global");
  std::ostringstream os;
  os << *onlyGlobal.get(Level::Trace, ConfigurationType::Format);
  EXPECT_EQ(os.str(), "TRACE FORMAT = global");
}

TEST(logging_configurations, fill_missing_defaults_copies_global_format_over_levels)
{
  el::Configurations c;
  c.set(Level::Debug, ConfigurationType::Format, "mine");
  c.fillMissingDefaults();
  // "mine" is lost: the default Global format is spread over all levels, including those already
  // set. Custom formats must therefore be set after the defaults are filled.
  EXPECT_EQ(value(c, Level::Debug, ConfigurationType::Format), "%datetime %level [%logger] %msg");
  EXPECT_FALSE(c.hasConfiguration(Level::Global, ConfigurationType::ToFile));
  EXPECT_FALSE(c.hasConfiguration(Level::Global, ConfigurationType::LogFlushThreshold));

  el::Configurations defaults;
  defaults.writeDefaults();
  EXPECT_EQ(value(defaults, Level::Trace, ConfigurationType::Format), "%datetime %level [%logger] [%func] [%loc] %msg");
  EXPECT_EQ(value(defaults, Level::Verbose, ConfigurationType::Format), "%datetime %level-%vlevel [%logger] %msg");
  EXPECT_EQ(value(defaults, Level::Info, ConfigurationType::SubsecondPrecision), "3");
}

TEST(logging_configurations, reads_configuration_text_lines)
{
  struct Case
  {
    std::string text;
    bool accepted;
    Level level;
    ConfigurationType type;
    std::string expected;
    std::vector<std::string> reports;
  };
  // A "##" inside quotes belongs to the value, while one outside starts a comment. A setting
  // before any level header is refused. Escaped quotes lose their backslash, and an empty quoted
  // value is accepted with a report, keeping its two quote characters as the value.
  const std::vector<Case> cases = {
    {"* GLOBAL:\n FORMAT = \"%level ## %msg\" ## trailing", true, Level::Info, ConfigurationType::Format,
     "%level ## %msg", {}},
    {"FORMAT = %msg", false, Level::Info, ConfigurationType::Format, "<missing>",
     {"Unrecognized severity level []"}},
    {"*INFO:\nFORMAT = \"a\\\"b\\\"\"", true, Level::Info, ConfigurationType::Format, "a\"b\"", {}},
    {"*INFO:\nFORMAT = \"\"", true, Level::Info, ConfigurationType::Format, "\"\"",
     {"Empty configuration value for [FORMAT]"}},
    {"*INFO:\n*:\nTO_FILE = false", true, Level::Info, ConfigurationType::ToFile, "false", {}},
    {"*DEBUG:\nCOLOUR = red", false, Level::Debug, ConfigurationType::Unknown, "<missing>",
     {"Unrecognized configuration [COLOUR]"}},
    {"## only a comment", true, Level::Info, ConfigurationType::Format, "<missing>", {}},
  };
  for (const Case& c : cases)
  {
    el::Configurations conf;
    testing::internal::CaptureStderr();
    const bool accepted = conf.readFromText(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted) << c.text;
    // The row with an unknown configuration name has no type to look up, so just its result and
    // report are checked.
    if (c.type != ConfigurationType::Unknown)
      EXPECT_EQ(value(conf, c.level, c.type), c.expected) << c.text;
    for (const std::string& r : c.reports)
      EXPECT_NE(err.find(r), std::string::npos) << c.text << " -> " << err;
    // Accepted text with no expected report must also be silent.
    if (c.reports.empty() && c.accepted)
      EXPECT_EQ(err, "") << c.text;
  }
}

TEST(logging_configurations, global_header_reaches_every_level)
{
  el::Configurations conf;
  ASSERT_TRUE(conf.readFromText("*GLOBAL:\n  MAX_LOG_FILE_SIZE = 2048\n"));
  EXPECT_EQ(value(conf, Level::Global, ConfigurationType::MaxLogFileSize), "2048");
  EXPECT_EQ(value(conf, Level::Warning, ConfigurationType::MaxLogFileSize), "2048");
}

TEST(logging_configurations, reads_files_and_refuses_missing_ones)
{
  kavrel_test::temp_dir dir;
  el::Configurations base;
  base.set(Level::Info, ConfigurationType::ToFile, "false");

  el::Configurations missing;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.readFromFile(dir.file("none.conf"), &base));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not exist!"), std::string::npos);
  // A missing file leaves the object empty: the settings in `base` are not taken over either.
  EXPECT_TRUE(missing.empty());

  {
    // The enclosing block closes the stream, so the text is on disk before it is read back.
    std::ofstream f(dir.file("a.conf"));
    f << "* INFO:\n  FORMAT = %msg\n";
  }
  el::Configurations read;
  EXPECT_TRUE(read.readFromFile(dir.file("a.conf"), &base));
  EXPECT_TRUE(read.isFromFile());
  EXPECT_EQ(value(read, Level::Info, ConfigurationType::Format), "%msg");
  // The file does not mention TO_FILE, so the value comes from `base`.
  EXPECT_EQ(value(read, Level::Info, ConfigurationType::ToFile), "false");

  // Constructing from a path also fills in defaults: the file sets no subsecond precision, yet
  // Global has "3".
  el::Configurations withDefaults(dir.file("a.conf"));
  EXPECT_EQ(value(withDefaults, Level::Global, ConfigurationType::SubsecondPrecision), "3");
}
