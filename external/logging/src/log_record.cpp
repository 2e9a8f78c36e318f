/*
 * Captures one log event, copying the message from the given text, or from the logger's stream if
 * that is null; with neither, the message stays empty.
 */
#include "el/log_record.h"

#include "el/logger.h"

namespace el
{
  LogRecord::LogRecord(Level level, ConsoleColor color, const std::string& file, std::uint64_t line,
                       const std::string& func, std::uint16_t verboseLevel, Logger* logger,
                       const std::string* message)
    : m_level(level), m_color(color), m_file(file), m_line(line), m_func(func), m_verboseLevel(verboseLevel),
      m_logger(logger)
  {
    if (message != nullptr)
      m_message = *message;
    else if (logger != nullptr)
      m_message = logger->stream().str();
  }
}
