/*
 * Checks the timers of common/perf_timer.h from outside, by busy-waiting for known times and
 * reading back either the timer's value or the lines it logged. A log_capture has to exist before
 * the logging timers it observes, and those timers sit in inner blocks because their line appears
 * when they are destroyed. messages_in then picks out one category in logging order, and
 * is_perf_line checks the layout of a line without fixing its measured value. The logging timers
 * share a stack of running timers, which decides both the header and the indentation, so the
 * nesting of the blocks is part of what is tested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/perf_timer.h"
#include "log_capture.h"

namespace
{
  using kavrel_test::log_capture;

  // Busy-waits instead of sleeping, so the wait ends soon after `ns` has passed on the tick
  // counter. Subtracting the start first keeps the unsigned comparison right even if the counter
  // wraps.
  void spin_for(uint64_t ns)
  {
    const uint64_t start = tools::get_tick_count();
    while (tools::get_tick_count() - start < ns)
    {
    }
  }

  // Whether `line` is "PERF ", a value right-aligned in eight columns with
  // `min_digits` to `max_digits` digits, two blanks, `indent` blanks, two
  // blanks and `name`.
  bool is_perf_line(const std::string& line, const std::string& name, size_t indent, size_t min_digits = 1,
                    size_t max_digits = 8)
  {
    // The total length is compared first, so the later offsets are known to lie inside the line.
    // For "inner" at indent 2 that is 5 + 8 + (2 + 2 + 2 + 5) = 24 characters.
    const std::string head = "PERF ";
    const std::string tail = std::string(2 + indent + 2, ' ') + name;
    if (line.size() != head.size() + 8 + tail.size() || line.compare(0, head.size(), head) != 0
        || line.compare(head.size() + 8, std::string::npos, tail) != 0)
      return false;
    const std::string field = line.substr(head.size(), 8);
    const size_t first_digit = field.find_first_not_of(' ');
    if (first_digit == std::string::npos)
      return false;
    // The value is right-aligned, so it runs from its first digit to the end of the field: "
    // 50" has first_digit 6 and 2 digits. The search below also rejects a blank or sign after that
    // point.
    const size_t digits = 8 - first_digit;
    return digits >= min_digits && digits <= max_digits
           && field.find_first_not_of("0123456789", first_digit) == std::string::npos;
  }

  // Keeps the logging order, which the callers rely on when they index the header and the timer
  // lines.
  std::vector<std::string> messages_in(const log_capture& logs, const std::string& category)
  {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
      if (r.category == category)
        out.push_back(r.message);
    return out;
  }

  TEST(performance_timer, pauses_resumes_and_resets)
  {
    // Constructed with true, the timer starts paused, so its value is exactly 0 until resume.
    tools::PerformanceTimer paused(true);
    EXPECT_EQ(paused.value(), 0u);
    paused.resume();
    spin_for(2000000);
    paused.pause();
    const uint64_t frozen = paused.value();
    EXPECT_GE(frozen, 2000000u);
    spin_for(1000000);
    EXPECT_EQ(paused.value(), frozen);
    paused.pause();  // no effect when paused
    EXPECT_EQ(paused.value(), frozen);
    paused.resume();
    spin_for(1000000);
    // Resuming adds to the time already collected: at least the frozen value plus the second wait.
    EXPECT_GE(paused.value(), frozen + 1000000);
    // A reset while running drops the collected time but the timer goes on counting, so only an
    // upper bound can be checked here. Once it is paused, a reset gives exactly 0.
    paused.reset();
    EXPECT_LT(paused.value(), frozen);
    paused.pause();
    paused.reset();
    EXPECT_EQ(paused.value(), 0u);
  }

  TEST(logging_performance_timer, nested_timers_indent_under_running_outer_ones)
  {
    log_capture logs("perf.test:INFO");
    {
      tools::LoggingPerformanceTimer outer("outer", "perf.test", 1000000, el::Level::Info);
      {
        tools::LoggingPerformanceTimer inner("inner", "perf.test", 1000000, el::Level::Info);
        spin_for(50000);
      }
    }
    // The inner timer ends first, so the order is header, inner, outer. One running timer around a
    // timer indents it by two blanks.
    const auto lines = messages_in(logs, "perf.test");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "PERF             ----------");
    // "PERF ", the value right-aligned in 8 columns and two blanks, the
    // indentation, two blanks, the name.
    EXPECT_TRUE(is_perf_line(lines[1], "inner", 2)) << lines[1];
    EXPECT_TRUE(is_perf_line(lines[2], "outer", 0)) << lines[2];

    // A new burst starts with the header again.
    logs.clear();
    {
      tools::LoggingPerformanceTimer again("again", "perf.test", 1000000, el::Level::Info);
    }
    // Two messages mean a header and the timer's own line: the stack was emptied when the outer
    // timer above ended.
    EXPECT_EQ(messages_in(logs, "perf.test").size(), 2u);
  }

  TEST(logging_performance_timer, values_in_the_unit_with_out_of_range_units_giving_zero)
  {
    log_capture logs("perf.test:INFO");
    struct
    {
      uint64_t unit;
      const char* name;
      // The digit limits leave room for a slow machine. In nanoseconds the 20000 waited already
      // has 5 digits, and 8 digits allow for anything below 100 ms.
      size_t min_digits, max_digits;
    } cases[] = {
      {0, "zero_unit", 1, 1},         // value 0
      {2000000000, "too_fine", 1, 1}, // value 0
      {1, "seconds", 1, 1},           // 0 whole seconds
      {1000000000, "nanoseconds", 5, 8},
    };
    for (const auto& c : cases)
    {
      // Without this, the lines of the previous case would be counted in the size check below.
      logs.clear();
      {
        tools::LoggingPerformanceTimer t(c.name, "perf.test", c.unit, el::Level::Info);
        spin_for(20000);
      }
      const auto lines = messages_in(logs, "perf.test");
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(is_perf_line(lines[1], c.name, 0, c.min_digits, c.max_digits)) << lines[1];
      // A limit of one digit marks the cases whose value must be 0, which is_perf_line alone would
      // not prove, as it accepts any digit. Seven blanks and the 0 fill the eight columns; the
      // four blanks after it are the two separators around an empty indent.
      if (c.max_digits == 1)
      {
        EXPECT_EQ(lines[1], "PERF " + std::string(7, ' ') + "0    " + c.name);
      }
    }
  }

  TEST(logging_performance_timer, a_ten_digit_value_is_cut_to_eleven_characters)
  {
    log_capture logs("perf.test:INFO");
    {
      tools::LoggingPerformanceTimer t("long", "perf.test", 1000000000, el::Level::Info);
      // 1010 ms is at least 1010000000 ns, which is ten digits starting with 1 as long as the
      // sleep ends before two seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    }
    const auto lines = messages_in(logs, "perf.test");
    ASSERT_EQ(lines.size(), 2u);
    // "%8llu  " of ten digits is twelve characters, cut to eleven.
    ASSERT_EQ(lines[1].size(), std::string("PERF ").size() + 11 + 2 + 4);
    EXPECT_EQ(lines[1].substr(0, 6), "PERF 1");
    // The ten digits occupy positions 5 to 14. Of the two blanks after the value one is cut off,
    // so three remain before the name: one from the value and two from the separator.
    EXPECT_EQ(lines[1].find_first_not_of("0123456789", 5), 15u);
    EXPECT_EQ(lines[1].substr(15), "   long");
  }

  // The category filter lets perf.test through but not perf.off, so the outer timer prints nothing
  // and yet counts as a running timer for the one inside it.
  TEST(logging_performance_timer, a_silent_category_still_keeps_the_stack)
  {
    log_capture logs("perf.test:INFO");
    {
      tools::LoggingPerformanceTimer silent("silent", "perf.off", 1000000, el::Level::Info);
      {
        // The stack exists already: no header, and one running timer below.
        tools::LoggingPerformanceTimer loud("loud", "perf.test", 1000000, el::Level::Info);
      }
    }
    auto lines = messages_in(logs, "perf.test");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_perf_line(lines[0], "loud", 2)) << lines[0];
    EXPECT_TRUE(messages_in(logs, "perf.off").empty());

    // The silent outer timer released the stack when it ended.
    logs.clear();
    {
      tools::LoggingPerformanceTimer loud("loud", "perf.test", 1000000, el::Level::Info);
    }
    lines = messages_in(logs, "perf.test");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "PERF             ----------");
  }

  TEST(logging_performance_timer, paused_outer_timers_do_not_indent)
  {
    log_capture logs("perf.test:INFO");
    {
      tools::LoggingPerformanceTimer outer("outer", "perf.test", 1000000, el::Level::Info);
      // Only running timers count towards the indent, so the inner line stands at 0. The paused
      // outer timer still reports when it ends, which makes three lines with the header.
      outer.pause();
      {
        tools::LoggingPerformanceTimer inner("inner", "perf.test", 1000000, el::Level::Info);
      }
    }
    const auto lines = messages_in(logs, "perf.test");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(is_perf_line(lines[1], "inner", 0)) << lines[1];
  }

  TEST(performance_timer_log_level, keeps_ordinary_levels_and_replaces_others_by_info)
  {
    log_capture logs;
    struct
    {
      el::Level given;
      el::Level stored;
      const char* logged;  // null: nothing
    } cases[] = {
      {el::Level::Trace, el::Level::Trace, nullptr},     {el::Level::Debug, el::Level::Debug, nullptr},
      {el::Level::Warning, el::Level::Warning, nullptr}, {el::Level::Error, el::Level::Error, nullptr},
      {el::Level::Fatal, el::Level::Fatal, nullptr},     {el::Level::Info, el::Level::Info, nullptr},
      {el::Level::Verbose, el::Level::Info, "Wrong log level: VERBOSE, using Info"},
      {el::Level::Global, el::Level::Info, "Wrong log level: GLOBAL, using Info"},
      {el::Level::Unknown, el::Level::Info, "Wrong log level: UNKNOWN, using Info"},
    };
    for (const auto& c : cases)
    {
      // Each case must account for its own messages: exactly one error for a replaced level, none
      // for an accepted one.
      logs.clear();
      tools::set_performance_timer_log_level(c.given);
      EXPECT_EQ(tools::performance_timer_log_level, c.stored);
      if (c.logged)
      {
        ASSERT_EQ(logs.records().size(), 1u);
        EXPECT_EQ(logs.records()[0].message, c.logged);
        EXPECT_EQ(logs.records()[0].category, "perf");
        EXPECT_EQ(logs.records()[0].level, el::Level::Error);
      }
      else
      {
        EXPECT_TRUE(logs.records().empty());
      }
    }
    // The level is shared by the whole process, so it is put back to Info for whatever runs next.
    tools::set_performance_timer_log_level(el::Level::Info);
  }
}
