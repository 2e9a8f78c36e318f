/*
 * Translates levels and configuration types to and from text, and ranks and walks levels. Input
 * goes through the two name tables, while output uses switches, so a new level or type has to be
 * added in both places. Unrecognised text becomes Unknown and unrecognised values get a fixed
 * fallback string, so no lookup here reports an error by throwing.
 */
#include "el/levels.h"

#include <cstring>

#include "el/loggable.h"
#include "el/utils.h"

#include <ostream>

namespace el
{
  namespace
  {
    // Both spellings are stored because prefix matching compares bytes exactly; matching a whole
    // name ignores case and needs only the upper one.
    struct LevelName
    {
      Level level;
      const char* upper;
      const char* lower;
    };

    // The order in which names are tried on input.
    const LevelName kLevelNames[] = {
      {Level::Global, "GLOBAL", "global"},    {Level::Debug, "DEBUG", "debug"},
      {Level::Info, "INFO", "info"},          {Level::Warning, "WARNING", "warning"},
      {Level::Error, "ERROR", "error"},       {Level::Fatal, "FATAL", "fatal"},
      {Level::Verbose, "VERBOSE", "verbose"}, {Level::Trace, "TRACE", "trace"},
    };

    struct TypeName
    {
      ConfigurationType type;
      const char* name;
    };

    // Two names lead to SubsecondPrecision. Converting back gives only SUBSECOND_PRECISION, so
    // "milliseconds_width" does not survive a round trip.
    const TypeName kTypeNames[] = {
      {ConfigurationType::Enabled, "enabled"},
      {ConfigurationType::ToFile, "to_file"},
      {ConfigurationType::ToStandardOutput, "to_standard_output"},
      {ConfigurationType::Format, "format"},
      {ConfigurationType::Filename, "filename"},
      {ConfigurationType::SubsecondPrecision, "subsecond_precision"},
      {ConfigurationType::SubsecondPrecision, "milliseconds_width"},
      {ConfigurationType::PerformanceTracking, "performance_tracking"},
      {ConfigurationType::MaxLogFileSize, "max_log_file_size"},
      {ConfigurationType::LogFlushThreshold, "log_flush_threshold"},
    };
  }

  std::ostream& operator<<(std::ostream& os, const Loggable& loggable)
  {
    loggable.log(os);
    return os;
  }

  namespace LevelHelper
  {
    // Returns string literals, which the caller may keep and must not free. LogFormat puts this
    // text in place of "%level".
    const char* convertToString(Level level)
    {
      switch (level)
      {
        case Level::Global: return "GLOBAL";
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Fatal: return "FATAL";
        case Level::Error: return "ERROR";
        case Level::Warning: return "WARNING";
        case Level::Verbose: return "VERBOSE";
        case Level::Info: return "INFO";
        default: return "UNKNOWN";
      }
    }

    Level convertFromString(const char* text)
    {
      if (text == nullptr)
        return Level::Unknown;
      for (const LevelName& name : kLevelNames)
        if (base::utils::Text::textsEqualIgnoringCase(text, name.upper))
          return name.level;
      // Unknown has no table entry, so the text "UNKNOWN" also ends up here.
      return Level::Unknown;
    }

    // Reads a level name at the start of a longer text and reports how many characters it took.
    // "INFO: x" gives Info and 4, and so does "INFORMATION", since nothing checks what follows the
    // name. Only all upper or all lower case matches; "Info" gives Unknown and 0. A null length is
    // allowed.
    Level convertFromStringPrefix(const char* text, std::size_t* length)
    {
      if (text != nullptr)
      {
        for (const LevelName& name : kLevelNames)
        {
          const std::size_t n = std::strlen(name.upper);
          if (std::strncmp(text, name.upper, n) == 0 || std::strncmp(text, name.lower, n) == 0)
          {
            if (length != nullptr)
              *length = n;
            return name.level;
          }
        }
      }
      if (length != nullptr)
        *length = 0;
      return Level::Unknown;
    }

    // Calls the action for the given level and then for each higher bit up to kMaxValid, until the
    // action returns true. Starting at 4 it visits 4, 8, 16 and so on. The action runs at least
    // once, even for a start above kMaxValid. Zero stays zero when shifted, so from there only the
    // action can end the walk.
    void walkLevels(Level level, const std::function<bool(Level)>& action)
    {
      unsigned int value = castToInt(level);
      do
      {
        if (action(castFromInt(value)))
          break;
        value <<= 1;
      } while (value <= kMaxValid);
    }

    // A smaller number means a more severe level. Global and Unknown share 7, behind all real
    // levels.
    int priority(Level level)
    {
      switch (level)
      {
        case Level::Fatal: return 0;
        case Level::Error: return 1;
        case Level::Warning: return 2;
        case Level::Info: return 3;
        case Level::Debug: return 4;
        case Level::Verbose: return 5;
        case Level::Trace: return 6;
        default: return 7;
      }
    }

    const char* letter(Level level)
    {
      switch (level)
      {
        case Level::Global: return "G";
        case Level::Trace: return "T";
        case Level::Debug: return "D";
        case Level::Fatal: return "F";
        case Level::Error: return "E";
        case Level::Warning: return "W";
        case Level::Verbose: return "V";
        case Level::Info: return "I";
        default: return "?";
      }
    }

    // Fills "%levshort". Unlike letter, it gives an empty string for Global and Unknown, so
    // neither "G" nor "?" appears for them.
    const char* shortName(Level level)
    {
      switch (level)
      {
        case Level::Global:
        case Level::Unknown: return "";
        default: return letter(level);
      }
    }
  }

  namespace ConfigurationTypeHelper
  {
    const char* convertToString(ConfigurationType type)
    {
      switch (type)
      {
        case ConfigurationType::Enabled: return "ENABLED";
        case ConfigurationType::ToFile: return "TO_FILE";
        case ConfigurationType::ToStandardOutput: return "TO_STANDARD_OUTPUT";
        case ConfigurationType::Format: return "FORMAT";
        case ConfigurationType::Filename: return "FILENAME";
        case ConfigurationType::SubsecondPrecision: return "SUBSECOND_PRECISION";
        case ConfigurationType::PerformanceTracking: return "PERFORMANCE_TRACKING";
        case ConfigurationType::MaxLogFileSize: return "MAX_LOG_FILE_SIZE";
        case ConfigurationType::LogFlushThreshold: return "LOG_FLUSH_THRESHOLD";
        default: return "UNKNOWN";
      }
    }

    // Ignores case, so the upper-case names from convertToString are accepted as well as the
    // table's lower-case ones.
    ConfigurationType convertFromString(const char* text)
    {
      if (text == nullptr)
        return ConfigurationType::Unknown;
      for (const TypeName& name : kTypeNames)
        if (base::utils::Text::textsEqualIgnoringCase(text, name.name))
          return name.type;
      return ConfigurationType::Unknown;
    }
  }
}
