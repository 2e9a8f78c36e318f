// A logger's settings turned into per-level ready values: flags, sizes,
// parsed formats and open file streams. Loggers naming the same file share
// one stream through the storage's map of log streams.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "el/configurations.h"
#include "el/log_format.h"
#include "el/threading.h"

namespace el
{
  // Called with a full log file, closed, and the size it reached; the engine
  // then starts a new, empty file under the same name.
  using PreRollOutCallback = std::function<void(const char* fileName, std::uint64_t size)>;

  namespace base
  {
    using FileStreamPtr = std::shared_ptr<std::ofstream>;
    using LogStreamsReference = std::unordered_map<std::string, FileStreamPtr>;

    class TypedConfigurations : public threading::ThreadSafe
    {
    public:
      TypedConfigurations(Configurations* configurations, LogStreamsReference* logStreamsReference);
      TypedConfigurations(const TypedConfigurations& other);
      TypedConfigurations& operator=(const TypedConfigurations&) = delete;
      ~TypedConfigurations() override = default;

      bool enabled(Level level);
      bool toFile(Level level);
      const std::string& filename(Level level);
      bool toStandardOutput(Level level);
      const LogFormat& logFormat(Level level);
      const FractionWidth& subsecondPrecision(Level level);
      const FractionWidth& millisecondsWidth(Level level) { return subsecondPrecision(level); }
      bool performanceTracking(Level level);
      std::ofstream* fileStream(Level level);
      std::size_t maxLogFileSize(Level level);
      std::size_t logFlushThreshold(Level level);

      // Rolls the level's file out when it has reached its maximum size;
      // answers whether it did.
      bool rollIfOversized(Level level, const PreRollOutCallback& preRollOutCallback);
      bool unsafeRollIfOversized(Level level, const PreRollOutCallback& preRollOutCallback);

      static bool readBool(std::string text);
      static std::uint64_t readUnsigned(std::string text);
      // The name with its first unescaped "%datetime{...}" expanded; "/" in
      // the time stamp becomes "-".
      static std::string expandFileName(const std::string& filename);

      // Per-level read with the Global entry as fallback; a by-value read
      // of a missing setting answers the type's zero value.
      template <typename Conf_T>
      static Conf_T unsafeGetConfigByVal(Level level, const std::unordered_map<Level, Conf_T>& confMap)
      {
        auto it = confMap.find(level);
        if (it == confMap.end())
        {
          it = confMap.find(Level::Global);
          if (it == confMap.end())
            return Conf_T();
        }
        return it->second;
      }

      // The same by reference; a missing setting escapes as out_of_range.
      template <typename Conf_T>
      static Conf_T& unsafeGetConfigByRef(Level level, std::unordered_map<Level, Conf_T>& confMap)
      {
        auto it = confMap.find(level);
        if (it == confMap.end())
          return confMap.at(Level::Global);
        return it->second;
      }

      template <typename Conf_T>
      static void setValue(Level level, const Conf_T& value, std::unordered_map<Level, Conf_T>& confMap,
                           bool includeGlobalLevel = true)
      {
        if (confMap.empty() && includeGlobalLevel)
        {
          confMap.insert(std::make_pair(Level::Global, value));
          return;
        }
        auto it = confMap.find(Level::Global);
        if (it != confMap.end() && it->second == value)
          return;
        confMap[level] = value;
      }

      // Log formats are rewritten by their logger once it knows its id.
      std::unordered_map<Level, LogFormat>& logFormats() { return m_logFormatMap; }
      const Configurations* configurations() const { return m_configurations; }

    private:
      void build(Configurations* configurations);
      void attachFileStream(Level level, const std::string& configuredName);

      Configurations* m_configurations;
      std::unordered_map<Level, bool> m_enabledMap;
      std::unordered_map<Level, bool> m_toFileMap;
      std::unordered_map<Level, std::string> m_filenameMap;
      std::unordered_map<Level, bool> m_toStandardOutputMap;
      std::unordered_map<Level, LogFormat> m_logFormatMap;
      std::unordered_map<Level, FractionWidth> m_subsecondPrecisionMap;
      std::unordered_map<Level, bool> m_performanceTrackingMap;
      std::unordered_map<Level, FileStreamPtr> m_fileStreamMap;
      std::unordered_map<Level, std::size_t> m_maxLogFileSizeMap;
      std::unordered_map<Level, std::size_t> m_logFlushThresholdMap;
      LogStreamsReference* m_logStreamsReference;
    };
  }
}
