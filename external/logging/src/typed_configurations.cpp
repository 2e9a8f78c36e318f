/*
 * Turns textual settings into typed maps by level and manages the log files they name.
 * Construction parses the plain settings, then attaches file streams, then rolls out files that
 * are already too large. Streams are kept in a table shared by pointer, so objects that resolve to
 * the same file name write through one stream. A roll-out closes the file, runs the callback and
 * reopens the file empty; it has one form for callers outside the object's lock and one for use
 * during construction.
 */
#include "el/typed_configurations.h"

#include <sys/time.h>

#include <iostream>
#include <vector>

#include "el/storage.h"
#include "el/utils.h"

namespace el
{
  namespace base
  {
    namespace Text = utils::Text;
    using threading::ScopedLock;

    namespace
    {
      // A roll-out's callback may log; a record whose size check would start
      // a second roll-out of the same thread meanwhile must not, or the two
      // would fight over the closed file.
      thread_local bool tl_rollingOut = false;
    }

    // Both pointers are kept, so the configurations and the stream table must outlive this object.
    TypedConfigurations::TypedConfigurations(Configurations* configurations, LogStreamsReference* logStreamsReference)
      : m_configurations(configurations), m_logStreamsReference(logStreamsReference)
    {
      build(m_configurations);
    }

    TypedConfigurations::TypedConfigurations(const TypedConfigurations& other)
      : ThreadSafe(), m_configurations(other.m_configurations), m_logStreamsReference(other.m_logStreamsReference)
    {
      // The maps are built afresh instead of copied, but from the source's configurations, so the
      // copy stays tied to that object and its lifetime.
      build(m_configurations);
    }

    bool TypedConfigurations::enabled(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_enabledMap);
    }

    bool TypedConfigurations::toFile(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_toFileMap);
    }

    const std::string& TypedConfigurations::filename(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByRef(level, m_filenameMap);
    }

    bool TypedConfigurations::toStandardOutput(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_toStandardOutputMap);
    }

    const LogFormat& TypedConfigurations::logFormat(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByRef(level, m_logFormatMap);
    }

    const FractionWidth& TypedConfigurations::subsecondPrecision(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByRef(level, m_subsecondPrecisionMap);
    }

    bool TypedConfigurations::performanceTracking(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_performanceTrackingMap);
    }

    std::ofstream* TypedConfigurations::fileStream(Level level)
    {
      ScopedLock scopedLock(getMutex());
      // The raw pointer does not keep the stream alive, and it is null where no file is attached.
      return unsafeGetConfigByRef(level, m_fileStreamMap).get();
    }

    std::size_t TypedConfigurations::maxLogFileSize(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_maxLogFileSizeMap);
    }

    std::size_t TypedConfigurations::logFlushThreshold(Level level)
    {
      ScopedLock scopedLock(getMutex());
      return unsafeGetConfigByVal(level, m_logFlushThresholdMap);
    }

    bool TypedConfigurations::readBool(std::string text)
    {
      Text::trim(text);
      // Just these three spellings mean true: "True", "yes" and "on" are read as false.
      return text == "TRUE" || text == "true" || text == "1";
    }

    std::uint64_t TypedConfigurations::readUnsigned(std::string text)
    {
      Text::trim(text);
      bool valid = !text.empty();
      std::uint64_t value = 0;
      for (char c : text)
      {
        if (c < '0' || c > '9')
        {
          // One wrong character spoils the whole text: "12x" and "-5" are reported and give 0, as
          // does an empty value.
          valid = false;
          break;
        }
        // Saturates like the signed 64-bit conversion it stands for.
        const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The bound is tested before multiplying, so the value cannot wrap. After
        // 922337203685477580 a digit 7 still fits and gives exactly 9223372036854775807, while a
        // digit 8 lowers the bound by one and the result is held at the limit.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
      }
      if (!valid)
      {
        utils::reportCheck(__LINE__, "valid", "Configuration value not a valid integer [" + text + "]");
        return 0;
      }
      return value;
    }

    std::string TypedConfigurations::expandFileName(const std::string& filename)
    {
      std::string result = filename;
      std::size_t pos = 0;
      // Looks for the first %datetime without a % before it. In "%%datetime" the match at position
      // 1 is escaped, so the search moves on by 9, the length of the specifier.
      while ((pos = result.find("%datetime", pos)) != std::string::npos)
      {
        if (pos == 0 || result[pos - 1] != '%')
          break;
        pos += 9;
      }
      if (pos == std::string::npos)
      {
        Text::replaceFirstUnescaped(result, "%datetime", "");
        return result;
      }
      std::string dateTimeFormat = "%Y-%M-%d_%H-%m";
      // For "app_%datetime{%Y%M%d}.log", pos is 4, brace 13 and close 20. The format becomes the
      // six characters "%Y%M%d", and erasing eight characters leaves "app_%datetime.log" for the
      // replacement below.
      std::size_t brace = pos + 9;
      if (brace < result.size() && result[brace] == '{')
      {
        std::size_t close = result.find('}', brace);
        if (close == std::string::npos)
        {
          // Without a closing brace the rest of the name is taken as the format and cut from the
          // name.
          dateTimeFormat = result.substr(brace + 1);
          result.erase(brace);
        }
        else
        {
          dateTimeFormat = result.substr(brace + 1, close - brace - 1);
          result.erase(brace, close - brace + 1);
        }
      }
      struct timeval now;
      utils::Clock::gettimeofday(&now);
      FractionWidth width(3);
      std::string stamp = utils::Clock::formatTimeValue(now, dateTimeFormat.c_str(), &width);
      // A slash in the stamp would split the file name into directories, so "24/12" becomes
      // "24-12". Slashes in the configured name itself are kept.
      Text::replaceAll(stamp, '/', '-');
      Text::replaceFirstUnescaped(result, "%datetime", stamp);
      return result;
    }

    void TypedConfigurations::build(Configurations* configurations)
    {
      ScopedLock scopedLock(getMutex());
      ScopedLock confLock(configurations->getMutex());
      // Gives Global an entry with an empty pointer, so that a level without a file of its own has
      // something to fall back on even when no file is configured.
      m_fileStreamMap.insert(std::make_pair(Level::Global, FileStreamPtr()));
      std::vector<Level> withFileSizeLimit;
      for (const Configuration* conf : configurations->items())
      {
        const Level level = conf->level();
        switch (conf->configurationType())
        {
          case ConfigurationType::Enabled: setValue(level, readBool(conf->value()), m_enabledMap); break;
          case ConfigurationType::ToFile: setValue(level, readBool(conf->value()), m_toFileMap); break;
          case ConfigurationType::ToStandardOutput:
            setValue(level, readBool(conf->value()), m_toStandardOutputMap);
            break;
          case ConfigurationType::Format: setValue(level, LogFormat(level, conf->value()), m_logFormatMap); break;
          // This setting and performance tracking are stored under Global, whatever level the
          // entry names.
          case ConfigurationType::SubsecondPrecision:
            setValue(Level::Global, FractionWidth(static_cast<long long>(readUnsigned(conf->value()))),
                     m_subsecondPrecisionMap);
            break;
          case ConfigurationType::PerformanceTracking:
            setValue(Level::Global, readBool(conf->value()), m_performanceTrackingMap);
            break;
          case ConfigurationType::MaxLogFileSize:
          {
            std::size_t size = static_cast<std::size_t>(readUnsigned(conf->value()));
            setValue(level, size, m_maxLogFileSizeMap);
            if (size != 0)
              withFileSizeLimit.push_back(level);
            break;
          }
          case ConfigurationType::LogFlushThreshold:
            setValue(level, static_cast<std::size_t>(readUnsigned(conf->value())), m_logFlushThresholdMap);
            break;
          default: break;
        }
      }
      // File names need a second pass: attachFileStream may turn file output off for a level, and
      // a ToFile entry parsed afterwards could turn it on again.
      for (const Configuration* conf : configurations->items())
        if (conf->configurationType() == ConfigurationType::Filename)
          attachFileStream(conf->level(), conf->value());
      // A file that is already full when the logger is configured (the log
      // of an earlier run) is rolled out like one that fills up later, so
      // that the archive step keeps it.
      const PreRollOutCallback rollOut =
        elStorage != nullptr ? elStorage->preRollOutCallback() : PreRollOutCallback();
      // While the storage is being constructed rollOut is empty, and a full file is then emptied
      // without a callback. The unsafe form is used because this method already holds the object's
      // lock.
      for (Level level : withFileSizeLimit)
        unsafeRollIfOversized(level, rollOut);
    }

    void TypedConfigurations::attachFileStream(Level level, const std::string& configuredName)
    {
      if (configuredName.empty())
        return;
      std::string resolved = expandFileName(configuredName);
      if (resolved.empty())
        std::cerr << "Could not load empty file for logging, please re-check your configurations for level ["
                  << LevelHelper::convertToString(level) << "]";
      std::string directory = utils::File::directoryOf(resolved, "/");
      if (directory.size() < resolved.size())
        utils::File::createPath(directory);
      // The table is keyed by the expanded name. A name with a date can expand differently at a
      // later build and then gets another stream.
      auto found = m_logStreamsReference->find(resolved);
      FileStreamPtr stream;
      std::string name = resolved;
      if (found != m_logStreamsReference->end())
      {
        name = found->first;
        stream = found->second;
      }
      else
      {
        stream = FileStreamPtr(utils::File::openAppendStream(resolved));
        m_logStreamsReference->insert(std::make_pair(resolved, stream));
      }
      if (level == Level::Global)
      {
        // A file named for Global serves every level without a file of its
        // own.
        m_filenameMap[Level::Global] = name;
        // Assigned, not inserted, because build has already put an empty pointer under Global and
        // insert would leave it there. For other levels insert keeps the first file if the level
        // is named twice.
        m_fileStreamMap[Level::Global] = stream;
      }
      else
      {
        m_filenameMap.insert(std::make_pair(level, name));
        m_fileStreamMap.insert(std::make_pair(level, stream));
      }
      // With file output off, Logger::flush returns for this level before asking for its stream.
      if (!stream)
        setValue(level, false, m_toFileMap);
    }

    bool TypedConfigurations::rollIfOversized(Level level, const PreRollOutCallback& preRollOutCallback)
    {
      // The callback may log, which takes registry and logger locks: it runs
      // outside this object's lock, and the storage lock keeps every writer
      // away from the closed file meanwhile.
      StorageLock storageLock;
      // This copy shares ownership, so the stream survives until it is reopened even if the
      // callback causes the maps to be changed.
      std::shared_ptr<std::ofstream> stream;
      std::string name;
      std::size_t currentSize = 0;
      {
        ScopedLock scopedLock(getMutex());
        if (tl_rollingOut)
          return false;
        auto streamIt = m_fileStreamMap.find(level);
        if (streamIt == m_fileStreamMap.end())
          streamIt = m_fileStreamMap.find(Level::Global);
        if (streamIt == m_fileStreamMap.end() || !streamIt->second)
          return false;
        stream = streamIt->second;
        const std::size_t maxSize = unsafeGetConfigByVal(level, m_maxLogFileSizeMap);
        currentSize = utils::File::streamSize(stream.get());
        // The limit itself triggers a roll-out: with a maxSize of 1000, a file of 999 bytes stays
        // and one of 1000 is rolled. Zero means no limit.
        if (maxSize == 0 || currentSize < maxSize)
          return false;
        name = unsafeGetConfigByRef(level, m_filenameMap);
        // Closing writes out buffered data, so the callback finds a complete file that it can move
        // or copy.
        stream->close();
      }
      tl_rollingOut = true;
      try
      {
        if (preRollOutCallback)
          preRollOutCallback(name.c_str(), currentSize);
      }
      catch (...)
      {
        // The new file must be started whatever the callback did.
      }
      tl_rollingOut = false;
      ScopedLock scopedLock(getMutex());
      // Truncation empties whatever the callback left under this name, so contents worth keeping
      // must have been moved or copied by then.
      stream->open(name.c_str(), std::ios::out | std::ios::trunc);
      return true;
    }

    // The caller must hold this object's mutex, as build does. Unlike in rollIfOversized, the
    // callback here runs with that lock held.
    bool TypedConfigurations::unsafeRollIfOversized(Level level, const PreRollOutCallback& preRollOutCallback)
    {
      if (tl_rollingOut)
        return false;
      auto streamIt = m_fileStreamMap.find(level);
      if (streamIt == m_fileStreamMap.end())
        streamIt = m_fileStreamMap.find(Level::Global);
      if (streamIt == m_fileStreamMap.end() || !streamIt->second)
        return false;
      std::ofstream* stream = streamIt->second.get();
      const std::size_t maxSize = unsafeGetConfigByVal(level, m_maxLogFileSizeMap);
      const std::size_t currentSize = utils::File::streamSize(stream);
      if (maxSize == 0 || currentSize < maxSize)
        return false;
      const std::string name = unsafeGetConfigByRef(level, m_filenameMap);
      stream->close();
      tl_rollingOut = true;
      try
      {
        if (preRollOutCallback)
          preRollOutCallback(name.c_str(), currentSize);
      }
      catch (...)
      {
        // The new file must be started whatever the callback did.
      }
      // Also reached after the callback throws; a flag left set would block later roll-outs on
      // this thread.
      tl_rollingOut = false;
      stream->open(name.c_str(), std::ios::out | std::ios::trunc);
      return true;
    }
  }
}
