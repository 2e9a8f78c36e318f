// Logging set-up: turns the program's log settings into the engine's
// configuration, changes the category rules at run time (a level 0 to 4 or
// "category:LEVEL" lists, with "+" to extend and "-" to remove), offers a
// printf-style entry through the category gate, and writes console colours.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "el/logging.h"

// The program's own name with ".log" in its own directory, or
// `default_filename` there when the name has nothing before its extension.
std::string mlog_get_default_log_path(const char* default_filename);

// Logs to `filename_base` (no file when empty), rolled out at
// `max_log_file_size` bytes (0: never) keeping `max_log_files` rotated files
// (0: all); then applies KAVREL_LOGS, or level 0.
void mlog_configure(const std::string& filename_base, bool console, std::size_t max_log_file_size = 104850000,
                    std::size_t max_log_files = 50);

// A rule list, "+rules" to extend, "-pieces" to remove, "" for no rules.
void mlog_set_categories(const char* categories);
std::string mlog_get_categories();
// Preset 0 to 4; any other level sets the empty rules.
void mlog_set_log_level(int level);
// A level 0 to 4, a level followed by "," and more rules, or a rule text.
void mlog_set_log(const char* log);

bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept;
bool mlog_error(const char* category, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
bool mlog_warning(const char* category, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
bool mlog_info(const char* category, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
bool mlog_debug(const char* category, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
bool mlog_trace(const char* category, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

namespace quex
{
  enum console_colors
  {
    console_color_default = 0,
    console_color_white = 1,
    console_color_red = 2,
    console_color_green = 3,
    console_color_blue = 4,
    console_color_cyan = 5,
    console_color_magenta = 6,
    console_color_yellow = 7
  };

  // Write nothing unless standard output is a terminal and NO_COLOR is
  // unset or empty.
  void set_console_color(int color, bool bright);
  void reset_console_color();
  bool is_stdout_a_tty();
}
