// Texts shown to people: UTC timestamps, rough durations, byte counts, the
// terminal width of UTF-8 text and wrapping it to a column count, and
// shell-style wildcards turned into regular expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools
{
  // "YYYY-MM-DD hh:mm:ss" in UTC; "<unknown>" for times up to 1234567889.
  std::string get_human_readable_timestamp(uint64_t ts);

  // "59 seconds", "1.5 minutes", ... "a long time".
  std::string get_human_readable_timespan(uint64_t seconds);

  // "1023 B", "1.50 kB", ... in binary units up to TB.
  std::string format_byte_size(uint64_t bytes);

  // The longest prefix of `s` that fits in `columns` terminal columns, plus the
  // one character that did not fit; the width counts the fitting part only.
  // Invalid UTF-8 gives the whole text and its length in bytes.
  std::pair<std::string, size_t> get_string_prefix_by_width(const std::string& s, size_t columns);

  size_t get_string_width(const std::string& s);

  // Word-wraps one line; each entry is a line and its width in columns.
  std::vector<std::pair<std::string, size_t>> split_string_by_width(const std::string& s, size_t columns);

  // Word-wraps a text of several lines.
  std::vector<std::pair<std::string, size_t>> split_text_by_width(const std::string& s, size_t columns);

  // "?" and "*" become "." and ".*" unless escaped by a backslash; nothing
  // else is escaped.
  std::string wildcard_to_regex(const std::string& pattern);
}
