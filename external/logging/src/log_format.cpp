/*
 * Parses log line formats and turns times and durations into text. A LogFormat does its parsing
 * once, at construction: it records which specifiers occur, splits off the date format and fills
 * in what stays the same for each record. DefaultLogBuilder::build later uses the flags and the
 * date format for the parts that change. The Clock functions expand the date format, always in
 * UTC, with a FractionWidth setting the digits after the second.
 */
#include "el/log_format.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <ostream>

#include "el/levels.h"
#include "el/utils.h"

namespace el
{
  namespace base
  {
    namespace Text = utils::Text;

    namespace
    {
      // The letters differ from strftime: "%M" is the month and "%m" the minute. The result looks
      // like "2001-03-05 14:07:09,123".
      const char kDefaultDateTimeFormat[] = "%Y-%M-%d %H:%m:%s,%g";
      const std::size_t kDateTimeLength = 9;  // "%datetime"

      // "%datetime" is not in the table below, because it can carry a format in braces and
      // parseFormatText handles it separately.
      struct SpecifierName
      {
        const char* text;
        SpecifierBits bit;
      };

      // The order in which a format's specifiers are looked for.
      const SpecifierName kSpecifiers[] = {
        {"%app", SpecifierBits::AppName},        {"%level", SpecifierBits::Level},
        {"%levshort", SpecifierBits::LevelShort}, {"%logger", SpecifierBits::LoggerId},
        {"%thread", SpecifierBits::ThreadId},    {"%file", SpecifierBits::File},
        {"%fbase", SpecifierBits::FileBase},     {"%line", SpecifierBits::Line},
        {"%loc", SpecifierBits::Location},       {"%func", SpecifierBits::Function},
        {"%user", SpecifierBits::User},          {"%host", SpecifierBits::Host},
        {"%msg", SpecifierBits::LogMessage},     {"%vlevel", SpecifierBits::VerboseLevel},
      };

      const char* const kDaysAbbrev[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
      const char* const kMonthsAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

      // Finds the first specifier with no "%" right before it, or npos. In "%%datetime %datetime"
      // the match at 1 is skipped and 11 is returned.
      std::size_t firstUnescaped(const std::string& text, const char* specifier, std::size_t from = 0)
      {
        std::size_t pos = from;
        while ((pos = text.find(specifier, pos)) != std::string::npos)
        {
          if (pos == 0 || text[pos - 1] != '%')
            return pos;
          ++pos;
        }
        return std::string::npos;
      }
    }

    // Widths outside 1 to 6 become 3. m_offset is the divisor that cuts microseconds to that many
    // digits: width 3 gives 1000, so 123456 becomes 123, and width 6 gives 1.
    FractionWidth::FractionWidth(long long width)
    {
      m_width = (width < 1 || width > 6) ? 3 : static_cast<int>(width);
      m_offset = 1;
      for (int i = m_width; i < 6; ++i)
        m_offset *= 10;
    }

    LogFormat::LogFormat()
      : m_level(Level::Unknown), m_flags(0), m_currentUser(utils::Platform::userName()),
        m_currentHost(utils::Platform::hostName())
    {
    }

    LogFormat::LogFormat(Level level, const std::string& format)
      : m_level(level), m_userFormat(format), m_flags(0), m_currentUser(utils::Platform::userName()),
        m_currentHost(utils::Platform::hostName())
    {
      parseFormatText(m_userFormat);
    }

    // User and host are left out of the comparison.
    bool LogFormat::operator==(const LogFormat& other) const
    {
      return m_level == other.m_level && m_userFormat == other.m_userFormat && m_format == other.m_format &&
             m_dateTimeFormat == other.m_dateTimeFormat && m_flags == other.m_flags;
    }

    void LogFormat::log(std::ostream& os) const { os << m_format; }

    // Works on a copy, so m_userFormat keeps the text as given while m_format receives the
    // processed one. Flags and date format are cleared first, so nothing carries over from an
    // earlier parse.
    void LogFormat::parseFormatText(const std::string& text)
    {
      std::string work = text;
      m_flags = 0;
      m_dateTimeFormat.clear();
      for (const SpecifierName& spec : kSpecifiers)
      {
        const std::size_t length = std::char_traits<char>::length(spec.text);
        std::size_t pos = 0;
        while ((pos = work.find(spec.text, pos)) != std::string::npos)
        {
          if (pos > 0 && work[pos - 1] == '%')
          {
            // Escaped: once the specifier is in use its escaping "%" goes
            // now; before that it stays for the resolver to remove.
            if (hasFlag(spec.bit))
            {
              // In "%msg %%msg" the first match sets the flag, so the second loses its extra "%"
              // and the text becomes "%msg %msg". The builder replaces only the first, and the
              // second stays as literal text. Moving pos back by one keeps it on the specifier
              // after the erase.
              work.erase(pos - 1, 1);
              --pos;
            }
          }
          else
          {
            addFlag(spec.bit);
          }
          pos += length;
        }
      }
      std::size_t dateTime = firstUnescaped(work, "%datetime");
      if (dateTime != std::string::npos)
      {
        // The flag has to be set before the call, since takeDateTimeFormat returns at once without
        // it.
        addFlag(SpecifierBits::DateTime);
        takeDateTimeFormat(dateTime, work);
      }
      m_format = work;
      // Has to follow the assignment above, because it edits m_format and not the working copy.
      fillLevelSpecifiers();
    }

    // Moves a format in braces out of the text: "%datetime{%H:%m} %msg" leaves "%datetime %msg"
    // and stores "%H:%m". Without a brace directly after the specifier the default format applies.
    // Empty braces store an empty format, which prints no time.
    void LogFormat::takeDateTimeFormat(std::size_t position, std::string& text)
    {
      if (!hasFlag(SpecifierBits::DateTime))
        return;
      position += kDateTimeLength;
      if (position < text.size() && text[position] == '{')
      {
        std::size_t close = text.find('}', position);
        // With no closing brace, everything up to the end of the text becomes the date format and
        // leaves the line.
        if (close == std::string::npos)
        {
          m_dateTimeFormat = text.substr(position + 1);
          text.erase(position);
        }
        else
        {
          m_dateTimeFormat = text.substr(position + 1, close - position - 1);
          text.erase(position, close - position + 1);
        }
      }
      else
      {
        m_dateTimeFormat = kDefaultDateTimeFormat;
      }
    }

    // Fills in values that are fixed for this format, so the builder need not look them up for
    // each record. A level outside the valid range, or with value 1, leaves "%level" and
    // "%levshort" in place.
    void LogFormat::fillLevelSpecifiers()
    {
      const unsigned int value = LevelHelper::castToInt(m_level);
      if (value >= LevelHelper::kMinValid && value <= LevelHelper::kMaxValid && value != 1)
      {
        Text::replaceFirstUnescaped(m_format, "%level", LevelHelper::convertToString(m_level));
        Text::replaceFirstUnescaped(m_format, "%levshort", LevelHelper::shortName(m_level));
      }
      if (hasFlag(SpecifierBits::User))
        Text::replaceFirstUnescaped(m_format, "%user", m_currentUser);
      if (hasFlag(SpecifierBits::Host))
        Text::replaceFirstUnescaped(m_format, "%host", m_currentHost);
    }

    namespace utils
    {
      namespace Clock
      {
        void gettimeofday(struct timeval* tv)
        {
          using namespace std::chrono;
          // Splits one microsecond count, so seconds and fraction come from the same instant:
          // 1500000 gives 1 second and 500000 microseconds.
          auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
          tv->tv_sec = static_cast<time_t>(now / 1000000);
          tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
        }

        std::string nowFormatted(const char* format, const FractionWidth* width)
        {
          struct timeval now;
          gettimeofday(&now);
          return formatTimeValue(now, format, width);
        }

        // Uses gmtime_r with a local struct, so concurrent calls share no buffer. A null width
        // selects the default FractionWidth.
        std::string formatTimeValue(const struct timeval& tval, const char* format, const FractionWidth* width)
        {
          struct tm fields = {};
          time_t seconds = tval.tv_sec;
          ::gmtime_r(&seconds, &fields);
          FractionWidth fallback;
          const FractionWidth* w = width != nullptr ? width : &fallback;
          return expandDateFormat(format, &fields, static_cast<std::uint64_t>(tval.tv_usec) / w->m_offset, w);
        }

        // Copies plain characters and expands "%" tokens into a fixed buffer. Output that does not
        // fit is cut off without an error. The fraction must already be scaled to width's number
        // of digits, as formatTimeValue does.
        std::string expandDateFormat(const char* format, const struct tm* tInfo, std::uint64_t fraction,
                                     const FractionWidth* width)
        {
          char buffer[kDateTimeBufferSize + 1] = {};
          char* out = buffer;
          const char* end = buffer + kDateTimeBufferSize;
          auto text = [&](const char* t) {
            while (*t != '\0' && out < end)
              *out++ = *t++;
          };
          auto number = [&](std::uint64_t n, int digits) { out = Text::appendPaddedNumber(n, digits, out, end); };
          for (const char* f = format; *f != '\0' && out < end; ++f)
          {
            if (*f != '%')
            {
              *out++ = *f;
              continue;
            }
            // A single "%" at the end is printed as it is; reading a token after it would step
            // past the terminator.
            if (f[1] == '\0')
            {
              *out++ = '%';
              break;
            }
            switch (*++f)
            {
              case 'd': number(static_cast<std::uint64_t>(tInfo->tm_mday), 2); break;
              case 'a': text(kDaysAbbrev[tInfo->tm_wday % 7]); break;
              case 'A': text(kDays[tInfo->tm_wday % 7]); break;
              case 'M': number(static_cast<std::uint64_t>(tInfo->tm_mon + 1), 2); break;
              case 'b': text(kMonthsAbbrev[tInfo->tm_mon % 12]); break;
              case 'B': text(kMonths[tInfo->tm_mon % 12]); break;
              case 'Y': number(static_cast<std::uint64_t>(tInfo->tm_year + 1900), 4); break;
              case 'y': number(static_cast<std::uint64_t>(tInfo->tm_year + 1900) % 100, 2); break;
              case 'H': number(static_cast<std::uint64_t>(tInfo->tm_hour), 2); break;
              case 'h': number(static_cast<std::uint64_t>(tInfo->tm_hour % 12), 2); break;
              case 'm': number(static_cast<std::uint64_t>(tInfo->tm_min), 2); break;
              case 's': number(static_cast<std::uint64_t>(tInfo->tm_sec), 2); break;
              case 'g':
              case 'z': number(fraction, width->m_width); break;
              case 'F': text(tInfo->tm_hour < 12 ? "AM" : "PM"); break;
              case '%': *out++ = '%'; break;
              default: break;  // unknown token: both characters vanish
            }
          }
          return std::string(buffer, static_cast<std::size_t>(out - buffer));
        }

        // Moves to larger units while the value exceeds the current unit's factor, dropping the
        // remainder each time. 90000000 microseconds pass through 90000 ms and 90 seconds to "1
        // minutes". Exactly 60 seconds stays "60 seconds".
        std::string formatDuration(std::uint64_t amount, TimestampUnit unit)
        {
          static const char* const kNames[] = {"us", "ms", "seconds", "minutes", "hours", "days"};
          static const std::uint64_t kFactors[] = {1000, 1000, 60, 60, 24};
          unsigned int u = static_cast<unsigned int>(unit);
          double value = static_cast<double>(amount);
          while (u < 5)
          {
            if (value <= static_cast<double>(kFactors[u]))
              break;
            // Below 1.9 of the next unit the finer one is kept, so 1500 stays "1500 us" instead of
            // shrinking to "1 ms", while 2000 becomes "2 ms".
            if (u <= 1 && value / 1000.0 < 1.9)
              break;
            value = static_cast<double>(static_cast<std::uint64_t>(value) / kFactors[u]);
            ++u;
          }
          return std::to_string(static_cast<std::uint64_t>(value)) + " " + kNames[u > 5 ? 5 : u];
        }

        // The end time comes first and must not be earlier than the start, because the signed
        // difference is cast to an unsigned type. Any unit other than Microsecond gives
        // milliseconds.
        std::uint64_t elapsedBetween(const struct timeval& endTime, const struct timeval& startTime,
                                     TimestampUnit unit)
        {
          if (unit == TimestampUnit::Microsecond)
          {
            return static_cast<std::uint64_t>((endTime.tv_sec * 1000000 + endTime.tv_usec) -
                                              (startTime.tv_sec * 1000000 + startTime.tv_usec));
          }
          // Each time is cut to whole milliseconds before subtracting, so 900 and 1000
          // microseconds in the same second count as 1 ms apart.
          return static_cast<std::uint64_t>((endTime.tv_sec * 1000 + endTime.tv_usec / 1000) -
                                            (startTime.tv_sec * 1000 + startTime.tv_usec / 1000));
        }
      }
    }
  }
}
