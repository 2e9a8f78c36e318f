#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "el/levels.h"
#include "el/log_record.h"
#include "el/storage.h"

namespace el
{
  namespace base
  {
    namespace
    {
      // True while this thread dispatches a record; a record made meanwhile
      // (by code the dispatch calls) is dropped rather than interleaved.
      thread_local bool tl_inDispatch = false;
    }

    Writer::Writer(Level level, ConsoleColor color, const char* file, std::uint64_t line, const char* func,
                   DispatchKind dispatchKind, std::uint16_t verboseLevel)
      : m_level(level), m_color(color), m_file(file), m_line(line), m_func(func), m_verboseLevel(verboseLevel),
        m_dispatchKind(dispatchKind)
    {
      m_heldStorage = getStorage();
      m_heldStorage->lockMutex();
    }

    Writer::Writer(LogRecord* record, DispatchKind dispatchKind)
      : m_record(record), m_level(record->level()), m_color(record->color()), m_file(record->file().c_str()),
        m_line(record->line()), m_func(record->func().c_str()), m_verboseLevel(record->verboseLevel()),
        m_dispatchKind(dispatchKind)
    {
      m_heldStorage = getStorage();
      m_heldStorage->lockMutex();
    }

    Writer::~Writer()
    {
      try
      {
        finishRecord();
      }
      catch (...)
      {
        // A record that cannot be written is lost; the program goes on.
        tl_inDispatch = false;
        releaseLogger();
      }
      m_heldStorage->unlockMutex();
    }

    void Writer::releaseLogger()
    {
      if (m_logger != nullptr && m_loggerLocked)
      {
        m_loggerLocked = false;
        m_logger->unlockMutex();
      }
    }

    void Writer::attachLogger(Logger* logger, bool needLock)
    {
      m_logger = logger;
      m_proceed = logger != nullptr;
      if (logger != nullptr && needLock)
      {
        logger->lockMutex();
        m_loggerLocked = true;
      }
    }

    Writer& Writer::construct(const char* category)
    {
      // A record made while this thread dispatches is dropped anyway; not
      // binding it keeps the dispatching thread from taking more locks.
      if (tl_inDispatch)
        return *this;
      Logger* logger = m_heldStorage->registeredLoggers()->get(
        category == nullptr ? std::string() : std::string(category),
        m_heldStorage->hasFlag(LoggingFlag::CreateLoggerOnFirstUse));
      attachLogger(logger, true);
      m_messageBuilder.logger = m_logger;
      m_messageBuilder.containerSeparator =
        m_heldStorage->hasFlag(LoggingFlag::ContainerItemsOnNewLines) ? "\n    " : ", ";
      return *this;
    }

    Writer& Writer::construct(int count, const char* loggerId, ...)
    {
      if (tl_inDispatch)
        return *this;
      if (m_heldStorage->hasFlag(LoggingFlag::DispatchToListedLoggers))
      {
        va_list ids;
        va_start(ids, loggerId);
        m_loggerIds.push_back(loggerId);
        for (int i = 1; i < count; ++i)
          m_loggerIds.push_back(va_arg(ids, const char*));
        va_end(ids);
        bindLogger(m_loggerIds.front(), true, true);
      }
      else
      {
        bindLogger(loggerId, true, true);
      }
      m_messageBuilder.logger = m_logger;
      m_messageBuilder.containerSeparator =
        m_heldStorage->hasFlag(LoggingFlag::ContainerItemsOnNewLines) ? "\n    " : ", ";
      return *this;
    }

    Writer& Writer::construct(Logger* logger, bool needLock)
    {
      if (tl_inDispatch)
        return *this;
      m_logger = logger;
      if (logger != nullptr)
        bindLogger(logger->id(), false, needLock);
      m_messageBuilder.logger = m_logger;
      m_messageBuilder.containerSeparator =
        m_heldStorage->hasFlag(LoggingFlag::ContainerItemsOnNewLines) ? "\n    " : ", ";
      return *this;
    }

    void Writer::bindLogger(const std::string& loggerId, bool lookup, bool needLock)
    {
      if (lookup)
        m_logger = m_heldStorage->registeredLoggers()->get(loggerId,
                                                           m_heldStorage->hasFlag(LoggingFlag::CreateLoggerOnFirstUse));
      if (m_logger == nullptr)
      {
        RegisteredLoggers* loggers = m_heldStorage->registeredLoggers();
        if (!loggers->has("default"))
          loggers->get("default", true);
        {
          Writer notice(Level::Debug, m_color, m_file, m_line, m_func);
          notice.construct(1, "default") << ("Logger [" + loggerId + "] is not registered yet!");
        }
        m_proceed = false;
        return;
      }
      if (needLock)
      {
        m_logger->lockMutex();
        m_loggerLocked = true;
      }
      if (m_heldStorage->hasFlag(LoggingFlag::CategoryRulesDecideLevel) && m_level != Level::Verbose)
      {
        m_proceed = m_heldStorage->vRegistry()->allowedByPriority(LevelHelper::priority(m_level), loggerId.c_str());
      }
      else
      {
        TypedConfigurations* typed = m_logger->typedConfigurations();
        m_proceed = typed != nullptr && typed->enabled(m_level);
      }
    }

    void Writer::appendRaw(const std::string& text)
    {
      if (!m_proceed || m_logger == nullptr)
        return;
      m_logger->stream() << text;
      if (m_heldStorage->hasFlag(LoggingFlag::SpaceAfterEachValue))
        m_logger->stream() << ' ';
    }

    Writer& Writer::operator<<(const std::string& text)
    {
      appendRaw(text);
      return *this;
    }

    Writer& Writer::operator<<(const char* text)
    {
      appendRaw(text == nullptr ? std::string() : std::string(text));
      return *this;
    }

    Writer& Writer::operator<<(const wchar_t* text)
    {
      if (text == nullptr)
      {
        appendRaw("nullptr");
        return *this;
      }
      char* converted = utils::Text::wideToMultibyte(text);
      std::string copy(converted);
      delete[] converted;
      appendRaw(copy);
      return *this;
    }

    void Writer::finishRecord()
    {
      if (tl_inDispatch)
      {
        if (m_proceed && m_logger != nullptr)
        {
          m_logger->stream().str("");
          releaseLogger();
        }
        return;
      }
      struct DispatchFlag
      {
        DispatchFlag() { tl_inDispatch = true; }
        ~DispatchFlag() { tl_inDispatch = false; }
      } dispatching;

      if (m_heldStorage->hasFlag(LoggingFlag::DispatchToListedLoggers) && !m_loggerIds.empty())
      {
        std::string message;
        if (m_proceed && m_logger != nullptr && m_loggerIds.size() > 1)
          message = m_logger->stream().str();
        deliverRecord();
        for (std::size_t i = 1; i < m_loggerIds.size(); ++i)
        {
          m_logger = nullptr;
          bindLogger(m_loggerIds[i], true, true);
          if (m_proceed)
          {
            m_logger->stream() << message;
            deliverRecord();
          }
          else if (m_logger != nullptr)
          {
            m_logger->stream().str("");
            releaseLogger();
          }
        }
        return;
      }
      if (m_proceed)
      {
        deliverRecord();
      }
      else if (m_logger != nullptr)
      {
        m_logger->stream().str("");
        releaseLogger();
      }
    }

    void Writer::deliverRecord()
    {
      if (m_proceed)
      {
        std::unique_ptr<LogRecord> own;
        LogRecord* record = m_record;
        if (record == nullptr)
        {
          own.reset(new LogRecord(m_level, m_color, m_file == nullptr ? "" : m_file, m_line,
                                  m_func == nullptr ? "" : m_func, m_verboseLevel, m_logger));
          record = own.get();
        }
        RecordDispatcher(m_proceed, record, m_dispatchKind).dispatch();
      }
      if (m_logger != nullptr)
      {
        m_logger->stream().str("");
        releaseLogger();
      }
      if (m_proceed && m_level == Level::Fatal &&
          !m_heldStorage->hasFlag(LoggingFlag::DisableApplicationAbortOnFatalLog))
      {
        std::_Exit(1);
      }
      m_proceed = false;
    }

    PErrorWriter::~PErrorWriter()
    {
      const int error = errno;
      if (m_proceed && m_logger != nullptr)
        m_logger->stream() << ": " << std::strerror(error) << " [" << error << "]";
    }

    void RecordDispatcher::dispatch()
    {
      if (!m_proceed || m_record == nullptr || m_dispatchKind == DispatchKind::NoDispatch)
        return;
      Storage* storage = getStorage();
      threading::ScopedLock storageLock(storage->getMutex());
      Logger* logger = m_record->logger();
      if (storage->hasFlag(LoggingFlag::CheckFileSizeBeforeDispatch) && logger != nullptr &&
          logger->typedConfigurations() != nullptr)
      {
        logger->typedConfigurations()->rollIfOversized(m_record->level(), storage->preRollOutCallback());
      }
      LogDispatchData data(m_record, m_dispatchKind);
      for (auto& entry : storage->logDispatchCallbacks())
      {
        LogDispatchCallback* callback = entry.second.get();
        if (callback != nullptr && callback->enabled())
          callback->handle(&data);
      }
    }
  }
}
