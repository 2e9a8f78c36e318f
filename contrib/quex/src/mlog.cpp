/*
 * Sets up the el logging library and feeds it. Configuration installs the roll-out callback, then
 * the file settings and flags, and last the category rules, taken from the environment or from
 * preset 0. Numeric levels, presets and rule lists end in mlog_set_categories, which hands the
 * rule text to the library. When a log file is full, the callback renames it and deletes the
 * oldest archives beyond the limit. The printf-style functions format their message first and then
 * pass it on if its category is allowed.
 */
#include "mlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include <boost/filesystem.hpp>

#include "el/configurations.h"
#include "el/storage.h"
#include "log.h"
#include "string_tools.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "logging"

// The build passes the source tree's absolute path, cut from the file names
// that log lines show.
#ifndef KAVREL_SOURCE_ROOT
#define KAVREL_SOURCE_ROOT ""
#endif

namespace
{
  const char kDefaultLogFormat[] = "%datetime{%Y-%M-%d %H:%m:%s.%g}\t%thread\t%level\t%logger\t%loc\t%msg";

  // Indexed by numeric level, from 0 as the quietest to 4, which traces everything. The bound 4 is
  // repeated in preset_rules and mlog_set_log, so a further preset has to change both.
  const char* const kPresets[] = {
    ("*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.qs:FATAL,daemon.rpc:FATAL,global:INFO,"
     "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO"),
    "*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG",
    "*:DEBUG",
    "*:TRACE,*.dump:DEBUG",
    "*:TRACE",
  };

  // A level outside the table yields an empty rule text, not an error.
  const char* preset_rules(long level)
  {
    return (level >= 0 && level <= 4) ? kPresets[level] : "";
  }

  // Numbers in log settings are read the same whatever locale the program
  // has set: C white space, an optional sign, decimal digits, saturating at
  // the range of long like strtol.
  long parse_long_c_locale(const char* text, const char** end)
  {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
      ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
      negative = *p++ == '-';
    // Without a digit `end` goes back to the very start, before skipped space or sign, so that
    // mlog_set_log can tell a rule such as "+net:DEBUG" from a number.
    if (*p < '0' || *p > '9')
    {
      *end = text;
      return 0;
    }
    unsigned long magnitude = 0;
    // The negative range reaches one further than the positive one.
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1ul : static_cast<unsigned long>(LONG_MAX);
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
      const unsigned long digit = static_cast<unsigned long>(*p - '0');
      // Rearranged so that the test itself cannot overflow. With a limit of 2147483647 and
      // 214748364 read so far, a 7 still fits while an 8 does not. After an overflow the remaining
      // digits are still consumed, so `end` lands behind the number.
      if (overflow || magnitude > (limit - digit) / 10)
        overflow = true;
      else
        magnitude = magnitude * 10 + digit;
    }
    *end = p;
    if (overflow)
      return negative ? LONG_MIN : LONG_MAX;
    // The magnitude of LONG_MIN does not fit in a long, so it cannot be cast and negated.
    if (negative)
      return magnitude == static_cast<unsigned long>(LONG_MAX) + 1ul ? LONG_MIN : -static_cast<long>(magnitude);
    return static_cast<long>(magnitude);
  }

  // Paths in the roll-out's messages: in double quotes, '"' and '&' escaped
  // with '&'.
  std::string quoted(const std::string& path)
  {
    // The path a"b&c comes out as "a&"b&&c".
    std::string out = "\"";
    for (char c : path)
    {
      if (c == '"' || c == '&')
        out.push_back('&');
      out.push_back(c);
    }
    out.push_back('"');
    return out;
  }

  std::string error_text(const boost::system::error_code& ec)
  {
    return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
  }

  bool all_digits(const std::string& text, std::size_t from, std::size_t count)
  {
    if (from + count > text.size())
      return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (text[i] < '0' || text[i] > '9')
        return false;
    return true;
  }

  // "-<n>" with at least one digit, up to the end.
  bool is_counter_suffix(const std::string& text, std::size_t from)
  {
    return from + 1 < text.size() && text[from] == '-' && all_digits(text, from + 1, text.size() - from - 1);
  }

  // Whether `name` is one the roll-out gives to a full log file named
  // `base`: base-YYYY-MM-DD-HH-MM-SS or base-part-N, each optionally with
  // "-N" when the name was taken. Nothing else near the log is touched.
  bool is_rotated_name(const std::string& name, const std::string& base)
  {
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '-')
      return false;
    const std::size_t start = base.size() + 1;
    static const char kStampShape[] = "DDDD-DD-DD-DD-DD-DD";
    const std::size_t stamp_length = sizeof(kStampShape) - 1;
    bool stamp = name.size() >= start + stamp_length;
    for (std::size_t i = 0; stamp && i < stamp_length; ++i)
    {
      const char c = name[start + i];
      stamp = kStampShape[i] == 'D' ? (c >= '0' && c <= '9') : c == '-';
    }
    if (stamp)
      return name.size() == start + stamp_length || is_counter_suffix(name, start + stamp_length);
    // With the base "app.log", "app.log-part-3-2" is accepted as part 3 with counter 2, while
    // "app.log-part-" and "app.log-part-3x" are refused.
    if (name.compare(start, 5, "part-") != 0)
      return false;
    std::size_t digits_end = start + 5;
    while (digits_end < name.size() && name[digits_end] >= '0' && name[digits_end] <= '9')
      ++digits_end;
    if (digits_end == start + 5)
      return false;
    return digits_end == name.size() || is_counter_suffix(name, digits_end);
  }

  // Anything at the path, even a dangling link, or a path that cannot be
  // checked, counts as taken.
  bool name_taken(const std::string& path)
  {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
  }

  std::atomic<std::uint32_t> g_fallback_counter{0};

  class rollout_callback
  {
  public:
    rollout_callback(const std::string& filename_base, std::size_t max_log_files)
      : m_filename_base(filename_base), m_max_log_files(max_log_files)
    {
    }

    // Moves the full file aside under a UTC time stamp, or a running number if the time cannot be
    // converted, and then prunes. A failed rename ends the call with the older archives untouched.
    void operator()(const char* name, std::uint64_t) const
    {
      std::string rname = m_filename_base + "-";
      std::time_t now = std::time(nullptr);
      std::tm tm_buf;
      if (gmtime_r(&now, &tm_buf) == nullptr)
      {
        rname += "part-" + std::to_string(++g_fallback_counter);
      }
      else
      {
        char stamp[200];
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S", &tm_buf);
        stamp[sizeof(stamp) - 1] = '\0';
        rname += stamp;
      }
      // rename() replaces silently: a second roll-out within the same second
      // takes the next free "-N" instead of destroying the first file.
      std::string target = rname;
      for (unsigned int n = 1; name_taken(target); ++n)
      {
        // A directory that cannot be checked makes names look taken, so the search needs an end.
        if (n > 100000)
          return;
        target = rname + "-" + std::to_string(n);
      }
      if (std::rename(name, target.c_str()) != 0)
        return;
      if (m_max_log_files == 0)
        return;
      prune();
    }

  private:
    void prune() const
    {
      namespace fs = boost::filesystem;
      const fs::path base_path(m_filename_base);
      fs::path parent = base_path.parent_path();
      if (parent.empty())
        parent = ".";
      const std::string base_name = base_path.filename().string();

      struct rotated
      {
        fs::path path;
        std::time_t time;
      };
      std::vector<rotated> found;
      boost::system::error_code ec;
      fs::directory_iterator it(parent, ec), end;
      for (; !ec && it != end; it.increment(ec))
      {
        const fs::path& p = it->path();
        if (!is_rotated_name(p.filename().string(), base_name))
          continue;
        boost::system::error_code time_ec;
        std::time_t t = fs::last_write_time(p, time_ec);
        if (time_ec)
        {
          MERROR("Failed to get timestamp from " << quoted(p.string()) << ": " << error_text(time_ec));
          // A file of unknown age is treated as new, which puts it among the last to be deleted.
          t = std::time(nullptr);
        }
        found.push_back({p, t});
      }
      // After a partial listing the oldest files are not known, so nothing is deleted.
      if (ec)
      {
        MERROR("Failed to list " << quoted(parent.string()) << ": " << error_text(ec));
        return;
      }
      // Also keeps the unsigned subtraction below from wrapping.
      if (found.size() < m_max_log_files)
        return;
      std::sort(found.begin(), found.end(), [](const rotated& a, const rotated& b) {
        return a.time != b.time ? a.time < b.time : a.path.filename().string() < b.path.filename().string();
      });
      // One place is kept for the live log. With a limit of 5 and 7 archives found, 3 go and 4
      // stay, which makes 5 files with the new one; a limit of 1 removes them all, the one just
      // renamed included.
      const std::size_t remove_count = found.size() - m_max_log_files + 1;
      for (std::size_t i = 0; i < remove_count; ++i)
      {
        try
        {
          boost::system::error_code remove_ec;
          fs::remove(found[i].path, remove_ec);
          if (remove_ec)
            MERROR("Failed to remove " << quoted(found[i].path.string()) << ": " << error_text(remove_ec));
        }
        catch (const std::exception& e)
        {
          MERROR("Failed to remove " << quoted(found[i].path.string()) << ": " << e.what());
        }
      }
    }

    std::string m_filename_base;
    std::size_t m_max_log_files;
  };

  bool stdout_is_tty()
  {
    static const bool tty = ::isatty(::fileno(stdout)) != 0;
    return tty;
  }

  bool colours_disabled()
  {
    // Read once: an empty NO_COLOR leaves colours on, and later changes of the environment have no
    // effect.
    static const bool disabled = [] {
      const char* value = std::getenv("NO_COLOR");
      return value != nullptr && value[0] != '\0';
    }();
    return disabled;
  }
}

// Puts the log beside the program, with the last extension replaced: "node.exe" in the folder
// "/opt/x" gives "/opt/x/node.log".
std::string mlog_get_default_log_path(const char* default_filename)
{
  const std::string& process_name = quex::string_tools::get_current_module_name();
  const std::string& folder = quex::string_tools::get_current_module_folder();
  std::string name = process_name;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos)
    name.erase(dot);
  // A name whose last dot comes first, such as ".node", is erased completely and falls back to
  // default_filename.
  if (!name.empty())
    name += ".log";
  else
    name = default_filename;
  if (folder.empty())
    return name;
  if (folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

void mlog_configure(const std::string& filename_base, bool console, std::size_t max_log_file_size,
                    std::size_t max_log_files)
{
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Filename, filename_base);
  c.setGlobally(el::ConfigurationType::ToFile, "true");
  const char* log_format = std::getenv("KAVREL_LOG_FORMAT");
  c.setGlobally(el::ConfigurationType::Format, log_format != nullptr ? log_format : kDefaultLogFormat);
  c.setGlobally(el::ConfigurationType::ToStandardOutput, console ? "true" : "false");
  c.setGlobally(el::ConfigurationType::MaxLogFileSize, std::to_string(max_log_file_size));
  // The roll-out is in place before the loggers open the file, so that a
  // file left full by an earlier run is archived rather than emptied.
  el::base::getStorage()->setPreRollOutCallback(rollout_callback(filename_base, max_log_files));
  el::Loggers::setDefaultSettings(c, true);

  el::Loggers::addFlag(el::LoggingFlag::CategoryRulesDecideLevel);
  el::Loggers::addFlag(el::LoggingFlag::CreateLoggerOnFirstUse);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::addFlag(el::LoggingFlag::ColoredConsoleOutput);
  el::Loggers::addFlag(el::LoggingFlag::CheckFileSizeBeforeDispatch);

  el::Loggers::setSourcePathPrefix(KAVREL_SOURCE_ROOT);

  // A KAVREL_LOGS that is set but empty clears the rules; it does not select preset 0.
  const char* logs = std::getenv("KAVREL_LOGS");
  mlog_set_log(logs != nullptr ? logs : preset_rules(0));
}

// A leading '+' appends to the current rules, a leading '-' takes pieces out, and other text
// replaces them; null or empty text clears them. "+net:DEBUG" turns "*:INFO" into
// "*:INFO,net:DEBUG".
void mlog_set_categories(const char* categories)
{
  std::string new_categories;
  if (categories != nullptr && *categories != '\0')
  {
    if (*categories == '+')
    {
      ++categories;
      new_categories = mlog_get_categories();
      if (*categories != '\0')
      {
        if (!new_categories.empty())
          new_categories += ",";
        new_categories += categories;
      }
    }
    else if (*categories == '-')
    {
      ++categories;
      new_categories = mlog_get_categories();
      const std::string pieces(categories);
      std::size_t start = 0;
      while (start <= pieces.size())
      {
        std::size_t comma = pieces.find(',', start);
        if (comma == std::string::npos)
          comma = pieces.size();
        const std::string piece = pieces.substr(start, comma - start);
        if (!piece.empty())
        {
          // Pieces are matched as plain text and the first occurrence goes; the commas around it
          // stay.
          const std::size_t pos = new_categories.find(piece);
          if (pos != std::string::npos)
            new_categories.erase(pos, piece.size());
        }
        start = comma + 1;
      }
    }
    else
    {
      new_categories = categories;
    }
  }
  el::Loggers::setCategoryRules(new_categories.c_str(), true);
  // Records the text the library reports back, not the argument, and in the file but not on the
  // console.
  el::base::Writer(el::Level::Info, el::ConsoleColor::Default, __FILE__, __LINE__, __func__,
                   el::base::DispatchKind::FileOnly)
      .construct(1, "logging")
    << ("New log categories: " + el::Loggers::categoryRuleText());
}

std::string mlog_get_categories() { return el::Loggers::categoryRuleText(); }

// An out-of-range level clears the rules here, whereas mlog_set_log answers a bare one with an
// error and keeps them.
void mlog_set_log_level(int level) { mlog_set_categories(preset_rules(level)); }

// Accepts a bare level ("2"), a level followed by more rules ("1,net:DEBUG") or a rule list. In
// the second form `end` still points at the comma, which becomes the separator after the preset's
// text.
void mlog_set_log(const char* log)
{
  if (log == nullptr || *log == '\0')
  {
    mlog_set_categories("");
    return;
  }
  const char* end = log;
  const long level = parse_long_c_locale(log, &end);
  if (end != log && *end == ',')
  {
    // Narrowed to 32 bits like the preset index it is.
    const std::string rules = std::string(preset_rules(static_cast<std::int32_t>(static_cast<std::uint32_t>(level)))) + end;
    mlog_set_categories(rules.c_str());
  }
  else if (end != log && *end == '\0')
  {
    if (level >= 0 && level <= 4)
      mlog_set_categories(preset_rules(level));
    else
      MERROR("Invalid numerical log level: " << log);
  }
  else
  {
    mlog_set_categories(log);
  }
}

bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept
{
  // vsnprintf uses up its argument list, so the measuring pass works on a copy and the real one on
  // `ap`, which the caller must not read again.
  va_list measure;
  va_copy(measure, ap);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0)
    return false;
  // The measured length leaves out the terminator.
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (text == nullptr)
    return false;
  bool ok = std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, ap) >= 0;
  if (ok)
  {
    // The function is noexcept, so an exception escaping from the library would end the program;
    // catching it also lets the text be freed.
    try
    {
      // A message whose category is filtered out still counts as success.
      if (el::Loggers::allowed(level, category))
        el::base::Writer(level, el::ConsoleColor::Default, __FILE__, __LINE__, __func__,
                         el::base::DispatchKind::ConsoleAndFile)
            .construct(category)
          << text;
    }
    catch (...)
    {
      ok = false;
    }
  }
  std::free(text);
  return ok;
}

// Each wrapper owns its argument list and ends it after mlog returns. File and line in the record
// are those inside mlog, not the caller's.
#define QUEX_MLOG_WRAPPER(name, level)                               \
  bool name(const char* category, const char* format, ...) noexcept \
  {                                                                  \
    va_list ap;                                                      \
    va_start(ap, format);                                            \
    const bool ok = mlog(level, category, format, ap);               \
    va_end(ap);                                                      \
    return ok;                                                       \
  }

QUEX_MLOG_WRAPPER(mlog_error, el::Level::Error)
QUEX_MLOG_WRAPPER(mlog_warning, el::Level::Warning)
QUEX_MLOG_WRAPPER(mlog_info, el::Level::Info)
QUEX_MLOG_WRAPPER(mlog_debug, el::Level::Debug)
QUEX_MLOG_WRAPPER(mlog_trace, el::Level::Trace)

namespace quex
{
  void set_console_color(int color, bool bright)
  {
    if (!stdout_is_tty() || colours_disabled())
      return;
    // Both tables follow the same order: default, white, red, green, blue, cyan, magenta, yellow.
    // In the bright table entry 0 is bright white like entry 1, while in the normal one it resets
    // the terminal.
    static const char* const kBright[] = {"\033[1;37m", "\033[1;37m", "\033[1;31m", "\033[1;32m",
                                          "\033[1;34m", "\033[1;36m", "\033[1;35m", "\033[1;33m"};
    static const char* const kNormal[] = {"\033[0m",    "\033[0;37m", "\033[0;31m", "\033[0;32m",
                                          "\033[0;34m", "\033[0;36m", "\033[0;35m", "\033[0;33m"};
    if (color < 0 || color > 7)
      return;
    std::cout << (bright ? kBright[color] : kNormal[color]);
  }

  void reset_console_color()
  {
    if (!stdout_is_tty() || colours_disabled())
      return;
    std::cout << "\033[0m";
    // Flushed so that the terminal is back to normal even if nothing more is printed.
    std::cout.flush();
  }

  bool is_stdout_a_tty() { return stdout_is_tty(); }
}
