/*
 * Turns times, durations and byte counts into short display text, wraps UTF-8 text to a column
 * width and rewrites wildcard patterns as regular expressions. Wrapping is layered: text is cut at
 * newlines, each piece at spaces, and words are measured by get_string_prefix_by_width, which
 * decodes the bytes and adds up what wcwidth reports. No state is kept between calls, but wcwidth
 * follows the process's LC_CTYPE locale, so widths and line breaks depend on it.
 */
#include "common/formatting.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <wchar.h>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "util"

namespace tools
{
  std::string get_human_readable_timestamp(uint64_t ts)
  {
    // Times before 2009-02-13 23:31:30 predate the chain and mean "unset".
    if (ts < 1234567890)
      return "<unknown>";
    const time_t tt = static_cast<time_t>(ts);
    struct tm tm;
    // The result is in UTC. gmtime_r gives null when the year does not fit in tm_year, which a
    // very large ts can cause.
    if (!gmtime_r(&tt, &tm))
      return "<unknown>";
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buffer, n);
  }

  std::string get_human_readable_timespan(uint64_t seconds)
  {
    if (seconds < 60)
      return std::to_string(seconds) + " seconds";

    // Single precision throughout, as the thresholds below are stated.
    const float s = static_cast<float>(seconds);
    float value;
    const char* unit;
    if (seconds < 3600)
    {
      value = s / 60.f;
      unit = " minutes";
    }
    else if (seconds < 86400)
    {
      value = s / 3600.f;
      unit = " hours";
    }
    else if (seconds < 2635200)
    {
      value = s / 86400.f;
      unit = " days";
    }
    else if (s < 31557600.f)
    {
      value = s / 2635200.f;
      unit = " months";
    }
    else if (s < 3155760128.f)
    {
      value = s / 31557600.f;
      unit = " years";
    }
    else
    {
      // The limit above is 100 times 31557600 rounded to a float: 3155760000 becomes 3155760128,
      // so a span of exactly 3155760000 seconds already ends up here.
      return "a long time";
    }
    std::ostringstream ss;
    // The classic locale keeps the decimal point a dot whatever the global locale is: 5400 seconds
    // give "1.5 hours".
    ss.imbue(std::locale::classic());
    ss << std::fixed << std::setprecision(1) << value << unit;
    return ss.str();
  }

  std::string format_byte_size(uint64_t bytes)
  {
    struct row
    {
      const char* format;
      uint64_t threshold;
    };
    static constexpr row rows[] = {
      {"%.0f B", 1024ull},
      {"%.2f kB", 1048576ull},
      {"%.2f MB", 1073741824ull},
      {"%.2f GB", 1099511627776ull},
      {"%.2f TB", 1125899906842624ull},
    };
    // The last row also takes every count beyond its threshold.
    const row* r = &rows[4];
    for (size_t i = 0; i < 4; ++i)
    {
      if (bytes < rows[i].threshold)
      {
        r = &rows[i];
        break;
      }
    }
    char buffer[64];
    // A row's unit is its threshold divided by 1024: 1536 bytes pick the kB row, are divided by
    // 1048576 / 1024 = 1024 and print as "1.50 kB". For the first row the divisor is 1.
    std::snprintf(buffer, sizeof(buffer), r->format, static_cast<double>(bytes) / static_cast<double>(r->threshold / 1024));
    return buffer;
  }

  namespace
  {
    void append_utf8(std::string& out, uint32_t cp, int bytes)
    {
      // Re-encoded with the byte count of the input, so an overlong form
      // stays as long as it was.
      switch (bytes)
      {
      case 1:
        out += static_cast<char>(cp);
        break;
      case 2:
        out += static_cast<char>(0xC0 | ((cp >> 6) & 0x1F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        break;
      case 3:
        out += static_cast<char>(0xE0 | ((cp >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        break;
      default:
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        break;
      }
    }
  }

  std::pair<std::string, size_t> get_string_prefix_by_width(const std::string& s, size_t columns)
  {
    std::string prefix;
    size_t width = 0;
    // Signed, to compare with wcwidth's int; columns therefore has to fit in an int32_t.
    int32_t available = static_cast<int32_t>(columns);
    size_t i = 0;
    while (i < s.size())
    {
      const unsigned char lead = static_cast<unsigned char>(s[i]);
      int bytes;
      uint32_t cp;
      if (lead < 0x80)
      {
        bytes = 1;
        cp = lead;
      }
      else if ((lead & 0xE0) == 0xC0)
      {
        bytes = 2;
        cp = lead & 0x1F;
      }
      else if ((lead & 0xF0) == 0xE0)
      {
        bytes = 3;
        cp = lead & 0x0F;
      }
      else if ((lead & 0xF8) == 0xF0)
      {
        bytes = 4;
        cp = lead & 0x07;
      }
      else
      {
        bytes = 0;
        cp = 0;
      }
      if (bytes == 0 || s.size() - i < static_cast<size_t>(bytes))
      {
        // Reached on a byte that cannot start a sequence, or a sequence cut off by the end of the
        // string. The whole input comes back with its byte count as width, so callers see it as
        // uncut.
        MERROR("Invalid UTF-8");
        return {s, s.size()};
      }
      for (int k = 1; k < bytes; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += bytes;

      append_utf8(prefix, cp, bytes);
      const int w = ::wcwidth(static_cast<wchar_t>(cp));
      // Combining marks (0) and unprintable characters (-1) stay in the prefix but take no
      // columns.
      if (w <= 0)
        continue;
      // The character is already in the prefix but not in the width: "abcdef" at 3 columns returns
      // "abcd" with width 3. Callers detect a cut by comparing the prefix with their input, not by
      // the width.
      if (w > available)
        break;
      available -= w;
      width += w;
    }
    return {prefix, width};
  }

  size_t get_string_width(const std::string& s)
  {
    return get_string_prefix_by_width(s, 999999999).second;
  }

  std::vector<std::pair<std::string, size_t>> split_string_by_width(const std::string& s, size_t columns)
  {
    std::vector<std::string> words;
    boost::split(words, s, boost::is_any_of(" "), boost::token_compress_on);

    // Break words wider than the line; each piece carries the one character
    // that did not fit, so every pass makes progress.
    for (size_t i = 0; i < words.size();)
    {
      std::string prefix = get_string_prefix_by_width(words[i], columns).first;
      if (prefix == words[i])
      {
        ++i;
        continue;
      }
      // The cut piece stays at i and is measured again before the rest gets its turn: "abcdef" at
      // 3 columns becomes "abcd", which now comes back whole, then "ef".
      std::string rest = words[i].substr(prefix.size());
      words[i] = std::move(prefix);
      words.insert(words.begin() + i + 1, std::move(rest));
    }

    std::vector<std::pair<std::string, size_t>> lines{{std::string(), 0}};
    for (const std::string& word : words)
    {
      const size_t w = get_string_width(word);
      const size_t h = lines.back().second;
      // The 1 is the joining space: at 10 columns, widths 4 and 5 share a line (4 + 5 + 1 = 10),
      // while 5 and 5 do not. A line of width 0 takes its word unconditionally, so no empty line
      // precedes a wide word, and the empty token from leading spaces adds no space.
      if (h != 0 && w + h + 1 > columns)
      {
        lines.emplace_back(std::string(), 0);
      }
      else if (h != 0)
      {
        lines.back().first += ' ';
        lines.back().second += 1;
      }
      lines.back().first += word;
      lines.back().second += w;
    }
    return lines;
  }

  std::vector<std::pair<std::string, size_t>> split_text_by_width(const std::string& s, size_t columns)
  {
    std::vector<std::string> pieces;
    // Runs of newlines count as one separator, so blank lines between paragraphs are not kept.
    // Empty text still yields one empty line.
    boost::split(pieces, s, boost::is_any_of("\n"), boost::token_compress_on);
    std::vector<std::pair<std::string, size_t>> lines;
    for (const std::string& piece : pieces)
    {
      auto wrapped = split_string_by_width(piece, columns);
      lines.insert(lines.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
    }
    return lines;
  }

  std::string wildcard_to_regex(const std::string& pattern)
  {
    std::string regex;
    bool escaped = false;
    for (const char c : pattern)
    {
      if (c == '\\')
      {
        // The backslash is copied and flips the flag, so a pair cancels out: a star after one
        // backslash stays literal, after two it is a wildcard again.
        regex += '\\';
        escaped = !escaped;
        continue;
      }
      // Unescaped, "a?b*" becomes "a.b.*". Characters other than these two and the backslash are
      // copied unchanged, so regex syntax in the pattern keeps its meaning.
      if (c == '?')
        regex += escaped ? "?" : ".";
      else if (c == '*')
        regex += escaped ? "*" : ".*";
      else
        regex += c;
      escaped = false;
    }
    return regex;
  }
}
