/*
 * Delivers a log record to its log file and to the console. DefaultLogDispatchCallback::handle
 * splits the message at newlines, lays out each piece for both targets and passes it to dispatch,
 * which does the writing. The record reaches dispatch through m_data, which handle sets first and
 * clears last, so dispatch works only while handle is running. LogDispatchCallback separately
 * keeps one mutex for each log file name, in a map guarded by m_fileLocksMapLock.
 */
#include "el/dispatch.h"

#include <iostream>

#include "el/levels.h"
#include "el/log_builder.h"
#include "el/storage.h"

namespace el
{
  using base::threading::ScopedLock;

  // Registers a mutex for the file that the logger uses at this record's level. An entry that
  // exists is kept, because replacing it would destroy a mutex that another thread may hold.
  void LogDispatchCallback::handle(const LogDispatchData* data)
  {
    ScopedLock scopedLock(m_fileLocksMapLock);
    Logger* logger = data->logRecord()->logger();
    std::string filename;
    try
    {
      filename = logger->typedConfigurations()->filename(data->logRecord()->level());
    }
    catch (const std::out_of_range&)
    {
      return;  // no file for this level
    }
    if (m_fileLocks.find(filename) == m_fileLocks.end())
      m_fileLocks.insert(std::make_pair(filename, std::unique_ptr<std::recursive_mutex>(new std::recursive_mutex())));
  }

  // Makes the mutex on demand, so no earlier handle call is needed. The map owns it through a
  // pointer, so the returned reference survives later insertions. The mutex is returned unlocked,
  // and an out_of_range from filename() passes to the caller here, unlike in handle.
  std::recursive_mutex& LogDispatchCallback::fileHandle(const LogDispatchData* data)
  {
    ScopedLock scopedLock(m_fileLocksMapLock);
    const std::string& filename = data->logRecord()->logger()->typedConfigurations()->filename(data->logRecord()->level());
    auto& slot = m_fileLocks[filename];
    if (!slot)
      slot.reset(new std::recursive_mutex());
    return *slot;
  }

  namespace base
  {
    namespace
    {
      // Shown for console text that is not UTF-8: ASCII text stays, every
      // other or control byte becomes "?". The file line is untouched.
      void replaceUnprintable(std::string& text)
      {
        for (char& c : text)
        {
          const unsigned char b = static_cast<unsigned char>(c);
          if ((b < 32 && b != 9 && b != 10 && b != 13) || b >= 127)
            c = '?';
        }
      }
    }

    void DefaultLogDispatchCallback::handle(const LogDispatchData* data)
    {
      m_data = data;
      const LogRecord* record = data->logRecord();
      Logger* logger = record->logger();
      TypedConfigurations* typed = logger->typedConfigurations();
      std::string dateTimeFormat;
      FractionWidth precision;
      {
        // Both settings are copied under one lock, so they belong together and the formatting
        // below needs no lock.
        ScopedLock scopedLock(typed->getMutex());
        dateTimeFormat = typed->logFormat(record->level()).dateTimeFormat();
        precision = typed->subsecondPrecision(record->level());
      }
      const bool newLine =
        data->dispatchKind() == DispatchKind::ConsoleAndFile || data->dispatchKind() == DispatchKind::FileOnly;
      // The console prefix is only worth its time formatting when the line
      // goes to the console.
      const bool toConsole =
        data->dispatchKind() == DispatchKind::ConsoleAndFile && typed->toStandardOutput(record->level());
      // Runs once for each line of the message, so every line of a multi-line message gets its own
      // time, level letter and full file layout.
      auto handleLine = [&](const LogRecord* lineRecord) {
        std::string prefix;
        std::string consoleText;
        if (toConsole)
        {
          prefix = utils::Clock::nowFormatted(dateTimeFormat.c_str(), &precision);
          prefix += '\t';
          prefix += LevelHelper::letter(lineRecord->level());
          prefix += ' ';
          consoleText = lineRecord->message() + "\n";
        }
        std::string fileLine = logger->logBuilder()->build(lineRecord, newLine);
        dispatch(prefix, std::move(consoleText), fileLine);
      };

      const std::string message = record->message();
      if (message.find('\n') == std::string::npos)
      {
        handleLine(record);
      }
      else
      {
        // "a\n\nb\n" yields "a", an empty line and "b". The final newline ends "b" and adds no
        // further empty line.
        std::size_t start = 0;
        std::size_t newline;
        while (true)
        {
          newline = message.find('\n', start);
          if (newline == std::string::npos)
          {
            if (start < message.size())
            {
              std::string piece = message.substr(start);
              // The record copies the piece, and the other fields are carried over so that each
              // line shows the same source location.
              LogRecord lineRecord(record->level(), record->color(), record->file(), record->line(), record->func(),
                                   record->verboseLevel(), logger, &piece);
              handleLine(&lineRecord);
            }
            break;
          }
          std::string piece = message.substr(start, newline - start);
          LogRecord lineRecord(record->level(), record->color(), record->file(), record->line(), record->func(),
                               record->verboseLevel(), logger, &piece);
          handleLine(&lineRecord);
          start = newline + 1;
        }
      }
      m_data = nullptr;
    }

    void DefaultLogDispatchCallback::dispatch(const std::string& consolePrefix, std::string&& consoleText,
                                              const std::string& fileLine)
    {
      const DispatchKind kind = m_data->dispatchKind();
      if (kind != DispatchKind::ConsoleAndFile && kind != DispatchKind::FileOnly)
        return;
      const LogRecord* record = m_data->logRecord();
      const Level level = record->level();
      Logger* logger = record->logger();
      TypedConfigurations* typed = logger->typedConfigurations();
      Storage* storage = getStorage();

      if (typed->toFile(level))
      {
        std::ofstream* fs = typed->fileStream(level);
        if (fs != nullptr)
        {
          fs->write(fileLine.data(), static_cast<std::streamsize>(fileLine.size()));
          // After a failed write the line is neither counted nor flushed.
          if (fs->good())
          {
            if (storage->hasFlag(LoggingFlag::FlushAfterEveryRecord))
            {
              logger->flush(level, fs);
            }
            else
            {
              // A reference into the logger's own counters, so the count carries over between
              // calls. From zero, a threshold of 3 asks for a flush on the third line; a threshold
              // of 0 asks for one on each line.
              unsigned int& count = logger->unflushedCount()[level];
              ++count;
              if (count >= typed->logFlushThreshold(level))
                logger->flush(level, fs);
            }
          }
        }
      }
      if (kind == DispatchKind::FileOnly)
        return;
      if (typed->toStandardOutput(level))
      {
        const LogBuilder* builder = logger->logBuilder();
        const ConsoleColor levelColor = LogBuilder::levelColour(level);
        if (builder != nullptr)
          builder->writeColourEscape(levelColor, false);
        std::cout << consolePrefix;
        if (builder != nullptr)
        {
          // The prefix has the level's colour. A colour set on the record itself applies to the
          // message only, in its bright form.
          if (record->color() != ConsoleColor::Default)
            builder->writeColourEscape(record->color(), true);
          else
            builder->writeColourEscape(levelColor, false);
        }
        // Sanitizing rewrites the text in place and can throw halfway, so the fallback has to
        // start from an untouched copy.
        std::string original = consoleText;
        try
        {
          utils::sanitizeUtf8InPlace(consoleText);
        }
        catch (const std::exception&)
        {
          consoleText = original;
          replaceUnprintable(consoleText);
        }
        std::cout << consoleText;
        // Goes back to the default colour so that this line's colour does not run into later
        // output.
        if (builder != nullptr)
          builder->writeColourEscape(ConsoleColor::Default, false);
        std::cout.flush();
      }
    }
  }
}
