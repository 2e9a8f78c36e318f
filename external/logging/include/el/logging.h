// The logging engine's log-site interface: levels, the category gate and the
// writer that one log statement builds on the stack. Every source file of the
// system includes this header, so it declares only what a log site needs;
// configurations, loggers and the storage live in the other el/ headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace el
{
  // One bit per level; Unknown (not a bit) is the answer of failed conversions.
  enum class Level : unsigned int
  {
    Global = 1,
    Trace = 2,
    Debug = 4,
    Fatal = 8,
    Error = 16,
    Warning = 32,
    Verbose = 64,
    Info = 128,
    Unknown = 1010
  };

  enum class ConfigurationType : unsigned int
  {
    Enabled = 1,
    ToFile = 2,
    ToStandardOutput = 4,
    Format = 8,
    Filename = 16,
    SubsecondPrecision = 32,
    PerformanceTracking = 64,
    MaxLogFileSize = 128,
    LogFlushThreshold = 256,
    Unknown = 1010
  };

  // Bits of the storage's flag word.
  enum class LoggingFlag : unsigned int
  {
    ContainerItemsOnNewLines = 1,
    AllowVerboseForUnlistedModules = 2,
    DisableApplicationAbortOnFatalLog = 8,
    FlushAfterEveryRecord = 16,
    CheckFileSizeBeforeDispatch = 32,
    ColoredConsoleOutput = 64,
    DispatchToListedLoggers = 128,
    DisableVerboseModules = 512,
    DisableModuleExtensions = 1024,
    CategoryRulesDecideLevel = 2048,
    CreateLoggerOnFirstUse = 4096,
    SpaceAfterEachValue = 8192
  };

  // Colour a log site asks for its message text on the console.
  enum class ConsoleColor : unsigned int
  {
    Default = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6
  };

  class Configurations;
  class Logger;
  class LogBuilder;
  class LogRecord;

  namespace base
  {
    class Storage;
    class TypedConfigurations;

    enum class DispatchKind : unsigned int
    {
      NoDispatch = 1,
      ConsoleAndFile = 2,
      FileOnly = 8
    };

    class NoCopy
    {
    protected:
      NoCopy() = default;
    private:
      NoCopy(const NoCopy&) = delete;
      NoCopy& operator=(const NoCopy&) = delete;
    };

    // Receives the message text of one record and hands it to the bound
    // logger's stream; also remembers the separator of streamed containers.
    class MessageAppender
    {
    public:
      Logger* logger = nullptr;
      std::string containerSeparator;
    };

    class Writer : NoCopy
    {
    public:
      Writer(Level level, ConsoleColor color, const char* file, std::uint64_t line, const char* func,
             DispatchKind dispatchKind = DispatchKind::ConsoleAndFile, std::uint16_t verboseLevel = 0);
      // Dispatches a prepared record instead of one built from the message.
      Writer(LogRecord* record, DispatchKind dispatchKind = DispatchKind::ConsoleAndFile);
      virtual ~Writer();

      // The form every log site uses: binds the category's logger, made on
      // first use; the gate has already decided on the level.
      Writer& construct(const char* category);
      // Binds the first of `count` logger ids, with the writer's own level
      // decision; the further ids take part under DispatchToListedLoggers.
      Writer& construct(int count, const char* loggerId, ...);
      Writer& construct(Logger* logger, bool needLock = true);

      Writer& operator<<(const std::string& text);
      Writer& operator<<(const char* text);
      Writer& operator<<(const wchar_t* text);

    protected:
      void attachLogger(Logger* logger, bool needLock);
      void bindLogger(const std::string& loggerId, bool lookup, bool needLock);
      void finishRecord();
      void deliverRecord();
      void releaseLogger();
      void appendRaw(const std::string& text);

      LogRecord* m_record = nullptr;
      Level m_level;
      ConsoleColor m_color;
      const char* m_file;
      std::uint64_t m_line;
      const char* m_func;
      std::uint16_t m_verboseLevel;
      Logger* m_logger = nullptr;
      bool m_proceed = false;
      bool m_loggerLocked = false;
      MessageAppender m_messageBuilder;
      DispatchKind m_dispatchKind;
      std::vector<std::string> m_loggerIds;
      Storage* m_heldStorage = nullptr;
    };

    // A writer that adds the text of the current error number to its record.
    class PErrorWriter : public Writer
    {
    public:
      using Writer::Writer;
      ~PErrorWriter() override;
    };
  }

  // The engine's static interface.
  class Loggers : base::NoCopy
  {
  public:
    // The category gate: whether a record of this level and category is wanted.
    static bool allowed(Level level, const char* category);

    static Logger* getLogger(const std::string& identifier, bool registerIfNotAvailable = true);
    static void replaceDefaultBuilder(LogBuilder* builder);
    static bool removeLogger(const std::string& identifier);
    static bool hasLogger(const std::string& identifier);
    static Logger* applyToLogger(Logger* logger, const Configurations& configurations);
    static Logger* applyToLogger(const std::string& identifier, const Configurations& configurations);
    static Logger* applyToLogger(const std::string& identifier, ConfigurationType type, const std::string& value);
    static void applyToAllLoggers(const Configurations& configurations);
    static void applyToAllLoggers(Level level, ConfigurationType type, const std::string& value);
    static void setDefaultSettings(const Configurations& configurations, bool reconfigureExisting = false);
    static const Configurations* defaultSettings();
    static base::TypedConfigurations defaultTypedSettings();
    static std::vector<std::string>* listLoggerIds(std::vector<std::string>* targetList);
    static void applyGlobalFile(const std::string& path);
    static bool applyGlobalFileFromArgument(const char* argumentName);
    static void flushAll();
    static void setVerboseLevel(unsigned int level);
    static unsigned int verboseLevel();
    static void setVerboseModules(const char* modules);
    static void clearVerboseModules();
    static void setCategoryRules(const char* rules, bool clear = false);
    static std::string categoryRuleText();
    static void clearCategoryRules();
    static void setSourcePathPrefix(const std::string& prefix);
    static std::string sourcePathPrefix();
    static void addFlag(LoggingFlag flag);
    static void removeFlag(LoggingFlag flag);
    static bool hasFlag(LoggingFlag flag);
    static std::string version();
    static std::string releaseDate();
  };
}
