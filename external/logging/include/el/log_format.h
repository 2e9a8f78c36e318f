// A logger's line format for one level, parsed once: the specifiers present,
// the date-time format taken out, and the fixed specifiers (level, letter,
// user, host) resolved. Also the date-time expansion used for lines and log
// file names.
#pragma once

#include <cstdint>
#include <string>

#include "el/loggable.h"
#include "el/logging.h"

struct tm;
struct timeval;

namespace el
{
  namespace base
  {
    enum class SpecifierBits : unsigned int
    {
      DateTime = 2,
      LoggerId = 4,
      File = 8,
      Line = 16,
      Location = 32,
      Function = 64,
      User = 128,
      Host = 256,
      LogMessage = 512,
      VerboseLevel = 1024,
      AppName = 2048,
      ThreadId = 4096,
      Level = 8192,
      FileBase = 16384,
      LevelShort = 32768
    };

    // Digits of the fraction of a second: 1 to 6, anything else 3.
    struct FractionWidth
    {
      explicit FractionWidth(long long width = 3);
      bool operator==(const FractionWidth& other) const { return m_width == other.m_width; }
      bool operator!=(const FractionWidth& other) const { return !(*this == other); }
      int m_width;
      unsigned int m_offset;
    };

    class LogFormat : public Loggable
    {
    public:
      LogFormat();
      LogFormat(Level level, const std::string& format);
      LogFormat(const LogFormat& other) = default;
      LogFormat(LogFormat&& other) = default;
      LogFormat& operator=(const LogFormat& other) = default;
      bool operator==(const LogFormat& other) const;
      bool operator!=(const LogFormat& other) const { return !(*this == other); }

      void parseFormatText(const std::string& text);

      Level level() const { return m_level; }
      const std::string& configuredFormat() const { return m_userFormat; }
      const std::string& format() const { return m_format; }
      std::string& format() { return m_format; }
      const std::string& dateTimeFormat() const { return m_dateTimeFormat; }
      unsigned int flags() const { return m_flags; }
      bool hasFlag(SpecifierBits flag) const { return (m_flags & static_cast<unsigned int>(flag)) != 0; }
      void addFlag(SpecifierBits flag) { m_flags |= static_cast<unsigned int>(flag); }

      void log(std::ostream& os) const override;

    protected:
      virtual void takeDateTimeFormat(std::size_t position, std::string& text);
      virtual void fillLevelSpecifiers();

    private:
      Level m_level;
      std::string m_userFormat;
      std::string m_format;
      std::string m_dateTimeFormat;
      unsigned int m_flags;
      std::string m_currentUser;
      std::string m_currentHost;
    };

    namespace utils
    {
      namespace Clock
      {
        // Size of the date-time expansion; longer expansions are cut.
        constexpr std::size_t kDateTimeBufferSize = 30;

        enum class TimestampUnit : unsigned int
        {
          Microsecond = 0,
          Millisecond = 1,
          Second = 2,
          Minute = 3,
          Hour = 4,
          Day = 5
        };

        void gettimeofday(struct timeval* tv);
        std::string nowFormatted(const char* format, const FractionWidth* width);
        // UTC calendar fields of the seconds; the fraction is microseconds
        // divided by the width's divisor.
        std::string formatTimeValue(const struct timeval& tval, const char* format, const FractionWidth* width);
        std::string expandDateFormat(const char* format, const struct tm* tInfo, std::uint64_t fraction,
                                     const FractionWidth* width);
        std::string formatDuration(std::uint64_t amount, TimestampUnit unit);
        std::uint64_t elapsedBetween(const struct timeval& endTime, const struct timeval& startTime,
                                     TimestampUnit unit);
      }
    }
  }
}
