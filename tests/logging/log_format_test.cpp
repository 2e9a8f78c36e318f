/*
 * Checks how a log pattern becomes a rewritten format, a date-time format and a flag mask, and how
 * times and durations become text. LogFormat parses the pattern for one fixed level;
 * formatTimeValue expands a date-time format, with FractionWidth setting how many digits of the
 * microseconds appear. The date tokens differ from those of strftime, so the tests map one set to
 * the other and take strftime's UTC output as reference.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include "el/log_format.h"

using el::Level;
using el::base::LogFormat;
using el::base::SpecifierBits;
namespace Clock = el::base::utils::Clock;

namespace
{
  unsigned int bits(std::initializer_list<SpecifierBits> list)
  {
    unsigned int out = 0;
    for (SpecifierBits b : list)
      out |= static_cast<unsigned int>(b);
    return out;
  }

  // strftime returns the number of characters written, or 0 when the text does not fit the buffer,
  // so an over-long result would come back as an empty string.
  std::string strftimeUtc(const char* format, std::time_t t)
  {
    std::tm fields;
    ::gmtime_r(&t, &fields);
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof(buffer), format, &fields);
    return std::string(buffer, n);
  }
}

TEST(logging_format, parses_specifiers_and_date_time_format)
{
  struct Case
  {
    Level level;
    std::string text;
    std::string format;
    std::string dateTime;
    unsigned int flags;
  };
  // For a level other than Global the first %level becomes the level's name, so the Warning case
  // keeps its second %level; Global leaves both specifiers in place. Braces after %datetime supply
  // the time format: empty ones give an empty format instead of the default, and an unclosed one
  // takes the rest of the text.
  const std::vector<Case> cases = {
    {Level::Info, "%datetime{%H:%m} %level %msg", "%datetime INFO %msg", "%H:%m",
     bits({SpecifierBits::DateTime, SpecifierBits::Level, SpecifierBits::LogMessage})},
    {Level::Info, "%msg", "%msg", "", bits({SpecifierBits::LogMessage})},
    {Level::Info, "%datetime %msg", "%datetime %msg", "%Y-%M-%d %H:%m:%s,%g",
     bits({SpecifierBits::DateTime, SpecifierBits::LogMessage})},
    {Level::Info, "%msg %datetime{%H", "%msg %datetime", "%H", bits({SpecifierBits::DateTime, SpecifierBits::LogMessage})},
    {Level::Info, "%datetime{} x", "%datetime x", "", bits({SpecifierBits::DateTime})},
    {Level::Global, "%level %levshort", "%level %levshort", "", bits({SpecifierBits::Level, SpecifierBits::LevelShort})},
    {Level::Warning, "%level %level %levshort", "WARNING %level W", "",
     bits({SpecifierBits::Level, SpecifierBits::LevelShort})},
    {Level::Debug, "%%msg %msg", "%%msg %msg", "", bits({SpecifierBits::LogMessage})},
    {Level::Debug, "%msg %%msg", "%msg %msg", "", bits({SpecifierBits::LogMessage})},
    {Level::Debug, "%%datetime %datetime", "%%datetime %datetime", "%Y-%M-%d %H:%m:%s,%g",
     bits({SpecifierBits::DateTime})},
    {Level::Trace, "[%user@%host] %loc", "[android@] %loc", "",
     bits({SpecifierBits::User, SpecifierBits::Host, SpecifierBits::Location})},
  };
  for (const Case& c : cases)
  {
    LogFormat f(c.level, c.text);
    EXPECT_EQ(f.format(), c.format) << c.text;
    EXPECT_EQ(f.dateTimeFormat(), c.dateTime) << c.text;
    EXPECT_EQ(f.flags(), c.flags) << c.text;
    EXPECT_EQ(f.configuredFormat(), c.text);
  }
  EXPECT_EQ(LogFormat(Level::Info, "%msg"), LogFormat(Level::Info, "%msg"));
  // The text names no level, so this inequality shows that the level itself takes part in the
  // comparison.
  EXPECT_NE(LogFormat(Level::Info, "%msg"), LogFormat(Level::Debug, "%msg"));
}

TEST(logging_format, fraction_width_outside_one_to_six_is_three)
{
  struct Case
  {
    long long width;
    int expectedWidth;
    unsigned int divisor;
  };
  // The divisor is 10 to the power of 6 minus the width: width 4 gives 100, which turns 127456
  // microseconds into 1274.
  const std::vector<Case> cases = {{0, 3, 1000}, {7, 3, 1000}, {-1, 3, 1000}, {1, 1, 100000}, {6, 6, 1}, {4, 4, 100}};
  for (const Case& c : cases)
  {
    el::base::FractionWidth w(c.width);
    EXPECT_EQ(w.m_width, c.expectedWidth) << c.width;
    EXPECT_EQ(w.m_offset, c.divisor) << c.width;
  }
}

TEST(logging_format, date_time_expansion_matches_strftime)
{
  // Engine tokens and the strftime conversion that gives the same text.
  const std::vector<std::pair<const char*, const char*>> tokens = {
    {"%d", "%d"}, {"%a", "%a"}, {"%A", "%A"}, {"%M", "%m"}, {"%b", "%b"}, {"%B", "%B"},
    {"%Y", "%Y"}, {"%y", "%y"}, {"%H", "%H"}, {"%m", "%M"}, {"%s", "%S"}, {"%F", "%p"}, {"%%", "%%"},
  };
  const std::vector<std::time_t> times = {0, 951782400 /* 2000-02-29 */, 1709658249, 1735689599, 4102444800};
  el::base::FractionWidth width(3);
  for (std::time_t t : times)
  {
    struct timeval tv = {t, 127000};
    for (const auto& token : tokens)
      EXPECT_EQ(Clock::formatTimeValue(tv, token.first, &width), strftimeUtc(token.second, t))
        << token.first << " at " << t;
    std::tm fields;
    ::gmtime_r(&t, &fields);
    // %h is the hour modulo 12, so noon prints 00 where strftime's 12-hour conversion gives 12;
    // the reference is therefore built by hand.
    char hour12[3];
    std::snprintf(hour12, sizeof(hour12), "%02d", fields.tm_hour % 12);
    EXPECT_EQ(Clock::formatTimeValue(tv, "%h", &width), hour12);
    EXPECT_EQ(Clock::formatTimeValue(tv, "%Y-%M-%d %H:%m:%s.%g", &width), strftimeUtc("%Y-%m-%d %H:%M:%S", t) + ".127");
  }
}

TEST(logging_format, date_time_expansion_edges)
{
  struct timeval tv = {1709658249, 127456};  // 2024-03-05 17:04:09 UTC
  struct Case
  {
    const char* format;
    int width;
    std::string expected;
  };
  // Width 1 divides 127456 by 100000 and leaves 1. The unknown %q disappears, while a lone percent
  // sign at the end stays. The five names would need 39 characters, but the result stops at 30.
  const std::vector<Case> cases = {
    {"%Y-%M-%d %H:%m:%s.%g", 3, "2024-03-05 17:04:09.127"},
    {"%s.%g", 1, "09.1"},
    {"%s.%z", 6, "09.127456"},
    {"%q|%", 3, "|%"},
    {"%A %A %A %A %A", 3, "Tuesday Tuesday Tuesday Tuesda"},
  };
  for (const Case& c : cases)
  {
    el::base::FractionWidth w(c.width);
    EXPECT_EQ(Clock::formatTimeValue(tv, c.format, &w), c.expected) << c.format;
  }
  struct timeval noon = {1709640000, 0};  // 12:00:00 UTC
  el::base::FractionWidth w;
  EXPECT_EQ(Clock::formatTimeValue(noon, "%h %F", &w), "00 PM");
}

TEST(logging_format, durations_step_up_units)
{
  // Stepping up truncates, so 2500 ms print as 2 seconds. 1500 us keep their unit, so passing one
  // millisecond is not enough for a step.
  EXPECT_EQ(Clock::formatDuration(500, Clock::TimestampUnit::Microsecond), "500 us");
  EXPECT_EQ(Clock::formatDuration(1500, Clock::TimestampUnit::Microsecond), "1500 us");
  EXPECT_EQ(Clock::formatDuration(2500, Clock::TimestampUnit::Millisecond), "2 seconds");
  EXPECT_EQ(Clock::formatDuration(7200, Clock::TimestampUnit::Second), "2 hours");
  // The end has fewer microseconds than the start, so the difference must borrow: 2 s less 250000
  // us is 1750000 us.
  struct timeval start = {10, 500000}, end = {12, 250000};
  EXPECT_EQ(Clock::elapsedBetween(end, start, Clock::TimestampUnit::Microsecond), 1750000u);
  EXPECT_EQ(Clock::elapsedBetween(end, start, Clock::TimestampUnit::Millisecond), 1750u);
}
