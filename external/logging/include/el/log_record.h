// One record as the dispatch callbacks see it.
#pragma once

#include <cstdint>
#include <string>

#include "el/logging.h"

namespace el
{
  // Carries one record through dispatch. LogRecord holds its file, function and message as strings
  // of its own, while LogDispatchData pairs a pointer to the record with the kind of output
  // wanted. There are no setters, so a callback reads the record's fields but cannot change them
  // through this interface.
  class LogRecord
  {
  public:
    // Without a message text the record takes the logger stream's content.
    LogRecord(Level level, ConsoleColor color, const std::string& file, std::uint64_t line,
              const std::string& func, std::uint16_t verboseLevel, Logger* logger,
              const std::string* message = nullptr);

    Level level() const { return m_level; }
    ConsoleColor color() const { return m_color; }
    const std::string& file() const { return m_file; }
    std::uint64_t line() const { return m_line; }
    const std::string& func() const { return m_func; }
    std::uint16_t verboseLevel() const { return m_verboseLevel; }
    Logger* logger() const { return m_logger; }
    const std::string& message() const { return m_message; }

  private:
    Level m_level;
    ConsoleColor m_color;
    std::string m_file;
    std::uint64_t m_line;
    std::string m_func;
    std::uint16_t m_verboseLevel;
    // Not owned: deleting the logger while the record is in use would leave this pointer dangling.
    Logger* m_logger;
    std::string m_message;
  };

  class LogDispatchData
  {
  public:
    LogDispatchData(const LogRecord* record, base::DispatchKind dispatchKind)
      : m_logRecord(record), m_dispatchKind(dispatchKind) {}
    const LogRecord* logRecord() const { return m_logRecord; }
    base::DispatchKind dispatchKind() const { return m_dispatchKind; }

  private:
    // Borrowed: the record must outlive this object, which neither copies nor deletes it.
    const LogRecord* m_logRecord;
    base::DispatchKind m_dispatchKind;
  };
}
