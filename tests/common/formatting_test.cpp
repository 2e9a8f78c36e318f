/*
 * Pins the exact text and widths the formatting functions give, mostly through tables with rows on
 * both sides of a limit. Column widths depend on the process-wide character locale, so the tests
 * that need them run in a fixture that switches to C.UTF-8 and puts the old locale back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "common/formatting.h"
#include "log_capture.h"

namespace
{
  using lines = std::vector<std::pair<std::string, size_t>>;

  // Character widths come from the platform's tables for the locale's
  // character set.
  class utf8_locale : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // The string setlocale returns may be overwritten by the next call, so it is copied first.
      // TearDown runs after a skip too and needs it.
      const char* old = std::setlocale(LC_CTYPE, nullptr);
      m_saved = old ? old : "C";
      if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override { std::setlocale(LC_CTYPE, m_saved.c_str()); }

  private:
    std::string m_saved;
  };

  TEST(formatting, timestamps_in_utc)
  {
    struct
    {
      uint64_t ts;
      const char* expected;
    } cases[] = {
      {0, "<unknown>"},
      {1234567889, "<unknown>"},
      {1234567890, "2009-02-13 23:31:30"},
      {2000000000, "2033-05-18 03:33:20"},
      {1709251199, "2024-02-29 23:59:59"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::get_human_readable_timestamp(c.ts), c.expected) << c.ts;
  }

  TEST(formatting, timespans_pick_a_unit_with_one_decimal)
  {
    // The unit is chosen before rounding: 3599 seconds stay in minutes, 3599 / 60 = 59.98, and
    // print as 60.0. A month is 2635200 seconds (30.5 days), a year 31557600 (365.25 days).
    struct
    {
      uint64_t seconds;
      const char* expected;
    } cases[] = {
      {0, "0 seconds"},         {1, "1 seconds"},         {59, "59 seconds"},        {60, "1.0 minutes"},
      {90, "1.5 minutes"},      {3599, "60.0 minutes"},   {3600, "1.0 hours"},       {86400, "1.0 days"},
      {2635199, "30.5 days"},   {2635200, "1.0 months"},  {31557590, "12.0 months"}, {31557600, "1.0 years"},
      {3155759000ull, "100.0 years"}, {3155760128ull, "a long time"}, {UINT64_MAX, "a long time"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::get_human_readable_timespan(c.seconds), c.expected) << c.seconds;
  }

  TEST(formatting, byte_sizes_in_binary_units)
  {
    // TB is the largest unit, so big numbers just grow: 2^64 / 2^40 = 16777216.
    struct
    {
      uint64_t bytes;
      const char* expected;
    } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 kB"},
      {1536, "1.50 kB"},
      {1048575, "1024.00 kB"},
      {1048576, "1.00 MB"},
      {1099511627776ull, "1.00 TB"},
      {1125899906842624ull, "1024.00 TB"},
      {UINT64_MAX, "16777216.00 TB"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::format_byte_size(c.bytes), c.expected) << c.bytes;
  }

  TEST_F(utf8_locale, prefix_by_width_keeps_the_character_that_did_not_fit)
  {
    const std::string wide = "\xE4\xB8\xAD";  // U+4E2D, two columns
    const std::string combining = "e\xCC\x81";  // e and a zero-width accent
    // The width counts only what fits, while the prefix has one character more if the text goes
    // on. With 3 columns the first wide character takes 2 and the second would make 4, so both are
    // returned with width 2.
    struct
    {
      std::string text;
      size_t columns;
      std::string prefix;
      size_t width;
    } cases[] = {
      {"abcdefghij", 4, "abcde", 4},
      {"abcdefghij", 10, "abcdefghij", 10},
      {"abc", 100, "abc", 3},
      {"", 3, "", 0},
      {wide, 1, wide, 0},
      {wide + wide + "x", 4, wide + wide + "x", 4},
      {wide + wide + "x", 5, wide + wide + "x", 5},
      {wide + wide + "x", 3, wide + wide, 2},
      {combining + "z", 1, combining + "z", 1},
      // A continuation byte's top bits are not checked: re-encoded as 10xxxxxx.
      {std::string("\xC3\x29", 2), 5, "\xC3\xA9", 1},
    };
    for (const auto& c : cases)
    {
      const auto r = tools::get_string_prefix_by_width(c.text, c.columns);
      EXPECT_EQ(r.first, c.prefix) << c.text << " in " << c.columns;
      EXPECT_EQ(r.second, c.width) << c.text << " in " << c.columns;
    }
    EXPECT_EQ(tools::get_string_width(wide + "ab"), 4u);
  }

  TEST(formatting, invalid_utf8_is_measured_in_bytes_and_logged)
  {
    kavrel_test::log_capture logs;
    // In order: a sequence cut short after its first byte, a continuation byte with no start, a
    // five-byte form, and a three-byte form lacking its last byte.
    const std::string cases[] = {"abc\xC3", "\x80xyz", "ab\xF8\x80\x80\x80\x80", "\xE4\xB8"};
    for (const std::string& text : cases)
    {
      const auto r = tools::get_string_prefix_by_width(text, 100);
      EXPECT_EQ(r.first, text);
      EXPECT_EQ(r.second, text.size());
    }
    EXPECT_EQ(logs.count("Invalid UTF-8"), 4u);
  }

  TEST_F(utf8_locale, wraps_lines_by_width)
  {
    // Words move whole to the next line, but one wider than the line is cut by the prefix rule, so
    // abcdefghij in 4 columns gives pieces of 5. A leading space goes, a trailing one stays.
    struct
    {
      std::string text;
      size_t columns;
      lines expected;
    } cases[] = {
      {"abc def", 7, {{"abc def", 7}}},
      {"abc def", 6, {{"abc", 3}, {"def", 3}}},
      {"abcdefghij", 4, {{"abcde", 5}, {"fghij", 5}}},
      {"a   b", 10, {{"a b", 3}}},
      {" a", 10, {{"a", 1}}},
      {"a ", 10, {{"a ", 2}}},
      {"", 10, {{"", 0}}},
      {"one two three four", 9, {{"one two", 7}, {"three", 5}, {"four", 4}}},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::split_string_by_width(c.text, c.columns), c.expected) << c.text << " in " << c.columns;

    // The empty line yields no entry, unlike an empty string given to split_string_by_width.
    EXPECT_EQ(tools::split_text_by_width("abc def\n\nxy", 6), (lines{{"abc", 3}, {"def", 3}, {"xy", 2}}));
  }

  TEST(formatting, wildcards_become_regular_expressions)
  {
    // A backslash protects the character after it: in \\* the first covers the second, so the star
    // is converted again. A plain dot is not escaped.
    struct
    {
      const char* pattern;
      const char* expected;
    } cases[] = {
      {"*", ".*"},        {"?", "."},          {"a*b?c", "a.*b.c"}, {"\\*", "\\*"},
      {"\\\\*", "\\\\.*"}, {"\\?x", "\\?x"},    {"a.b", "a.b"},      {"\\a*", "\\a.*"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::wildcard_to_regex(c.pattern), c.expected) << c.pattern;
  }
}
