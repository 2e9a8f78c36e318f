/*
 * Acts as the front door to the shared storage: it finds loggers, changes their settings singly or
 * together, reads settings from a file and passes on verbosity, category and flag requests. A
 * single setting is edited in the raw configurations first and takes effect through reconfigure,
 * because the typed settings do not follow raw edits by themselves. Locks are nested in one order:
 * storage, registry, logger, then the logger's configurations.
 */
#include <fstream>

#include "el/levels.h"
#include "el/storage.h"

namespace el
{
  using base::threading::ScopedLock;

  bool Loggers::allowed(Level level, const char* category)
  {
    const int priority = LevelHelper::priority(level);
    // A priority above this shared bound is refused at the cost of one atomic read. With a bound
    // of 4, priority 5 ends here and the registry is not asked.
    if (priority > base::maxCategoryPriority.load(std::memory_order_acquire))
      return false;
    return base::getStorage()->vRegistry()->allowedByPriority(priority, category);
  }

  Logger* Loggers::getLogger(const std::string& identifier, bool registerIfNotAvailable)
  {
    // The result is null for an unknown id when registration is not requested, and for a new id
    // that isAllowedId refuses.
    return base::getStorage()->registeredLoggers()->get(identifier, registerIfNotAvailable);
  }

  void Loggers::replaceDefaultBuilder(LogBuilder* builder)
  {
    base::RegisteredLoggers* loggers = base::getStorage()->registeredLoggers();
    ScopedLock scopedLock(loggers->getMutex());
    // The shared_ptr takes ownership, so the caller must not delete the builder or hand in the
    // same raw pointer twice.
    loggers->setDefaultLogBuilder(std::shared_ptr<LogBuilder>(builder));
  }

  bool Loggers::removeLogger(const std::string& identifier)
  {
    return base::getStorage()->registeredLoggers()->remove(identifier);
  }

  bool Loggers::hasLogger(const std::string& identifier)
  {
    return base::getStorage()->registeredLoggers()->has(identifier);
  }

  Logger* Loggers::applyToLogger(Logger* logger, const Configurations& configurations)
  {
    if (logger == nullptr)
      return nullptr;
    logger->configure(configurations);
    return logger;
  }

  Logger* Loggers::applyToLogger(const std::string& identifier, const Configurations& configurations)
  {
    return applyToLogger(getLogger(identifier), configurations);
  }

  Logger* Loggers::applyToLogger(const std::string& identifier, ConfigurationType type, const std::string& value)
  {
    base::StorageLock storageLock;
    Logger* logger = getLogger(identifier);
    if (logger == nullptr)
      return nullptr;
    // Held across both the edit and the rebuild, so that no other thread configures this logger in
    // between. configure takes the same lock again on this thread, so the mutex must allow
    // re-entry.
    ScopedLock loggerLock(logger->getMutex());
    {
      ScopedLock confLock(logger->configurations()->getMutex());
      logger->configurations()->unsafeSet(Level::Global, type, value);
    }
    logger->reconfigure();
    return logger;
  }

  void Loggers::applyToAllLoggers(const Configurations& configurations)
  {
    base::StorageLock storageLock;
    base::RegisteredLoggers* loggers = base::getStorage()->registeredLoggers();
    // Holding the registry lock keeps other threads from adding or removing loggers while the loop
    // walks the items.
    ScopedLock scopedLock(loggers->getMutex());
    for (auto& entry : loggers->items())
      applyToLogger(entry.second, configurations);
  }

  void Loggers::applyToAllLoggers(Level level, ConfigurationType type, const std::string& value)
  {
    base::StorageLock storageLock;
    base::RegisteredLoggers* loggers = base::getStorage()->registeredLoggers();
    ScopedLock scopedLock(loggers->getMutex());
    for (auto& entry : loggers->items())
    {
      Logger* logger = entry.second;
      ScopedLock loggerLock(logger->getMutex());
      {
        ScopedLock confLock(logger->configurations()->getMutex());
        logger->configurations()->unsafeSet(level, type, value);
      }
      logger->reconfigure();
    }
  }

  void Loggers::setDefaultSettings(const Configurations& configurations, bool reconfigureExisting)
  {
    base::StorageLock storageLock;
    // The merged defaults serve loggers registered from now on. Existing loggers are changed by
    // the optional second step.
    base::getStorage()->registeredLoggers()->mergeDefaults(configurations);
    if (reconfigureExisting)
      applyToAllLoggers(configurations);
  }

  const Configurations* Loggers::defaultSettings()
  {
    return base::getStorage()->registeredLoggers()->defaultConfigurations();
  }

  base::TypedConfigurations Loggers::defaultTypedSettings()
  {
    base::RegisteredLoggers* loggers = base::getStorage()->registeredLoggers();
    // This is more than a lookup: constructing the typed settings parses the defaults and may open
    // the log file they name through the registry's stream table.
    return base::TypedConfigurations(loggers->defaultConfigurations(), loggers->logStreamsReference());
  }

  std::vector<std::string>* Loggers::listLoggerIds(std::vector<std::string>* targetList)
  {
    targetList->clear();
    base::RegisteredLoggers* loggers = base::getStorage()->registeredLoggers();
    ScopedLock scopedLock(loggers->getMutex());
    for (const auto& entry : loggers->items())
      targetList->push_back(entry.first);
    return targetList;
  }

  void Loggers::applyGlobalFile(const std::string& path)
  {
    std::ifstream gcfStream(path.c_str(), std::ifstream::in);
    if (!gcfStream.is_open())
    {
      base::utils::reportCheck(__LINE__, "gcfStream.is_open()",
                               "Unable to open global configuration file [" + path + "] for parsing.");
      return;
    }
    std::string line;
    std::string collected;
    Logger* selected = nullptr;
    // Hands the text gathered so far to the logger of the last header. Text before the first
    // header, or under an id that getLogger refused, has no logger and is dropped. Clearing
    // outside the test keeps such text out of the next section.
    auto apply = [&]() {
      if (!collected.empty() && selected != nullptr)
      {
        Configurations c;
        c.readFromText(collected);
        selected->configure(c);
      }
      collected.clear();
    };
    while (gcfStream.good())
    {
      std::getline(gcfStream, line);
      base::utils::Text::trim(line);
      if (line.size() >= 2 && base::utils::Text::startsWith(line, "##"))
        continue;
      Configurations::Parser::ignoreComments(&line);
      base::utils::Text::trim(line);
      // A header closes the section before it, so apply must run before selected changes. For "--
      // network", substr leaves " network" and trimming gives "network". A bare "--" is too short
      // for a header and is kept as text.
      if (line.size() >= 3 && base::utils::Text::startsWith(line, "--"))
      {
        apply();
        std::string id = line.substr(2);
        base::utils::Text::trim(id);
        if (id.size() >= 2)
          selected = getLogger(id);
      }
      else
      {
        collected += line + "\n";
      }
    }
    // The last section has no header after it to trigger its application.
    apply();
  }

  bool Loggers::applyGlobalFileFromArgument(const char* argumentName)
  {
    const base::utils::CommandLineArgs* args = base::getStorage()->commandLineArgs();
    if (!args->hasNamedValue(argumentName))
      return false;
    applyGlobalFile(args->namedValue(argumentName));
    return true;
  }

  // Streams are flushed directly, so unlike Logger::flush this neither resets the unflushed counts
  // nor checks file sizes.
  void Loggers::flushAll() { base::getStorage()->registeredLoggers()->flushAll(); }

  void Loggers::setVerboseLevel(unsigned int level)
  {
    // The clamp comes before the narrowing cast: 12 becomes 9, and so does 65536, which the cast
    // alone would turn into 0.
    base::getStorage()->vRegistry()->setLevel(static_cast<std::uint16_t>(level > 9 ? 9 : level));
  }

  unsigned int Loggers::verboseLevel() { return base::getStorage()->vRegistry()->level(); }

  void Loggers::setVerboseModules(const char* modules)
  {
    // With the flag set the call does nothing, and modules set earlier stay as they are.
    if (!hasFlag(LoggingFlag::DisableVerboseModules))
      base::getStorage()->vRegistry()->setVerboseModules(modules);
  }

  void Loggers::clearVerboseModules() { base::getStorage()->vRegistry()->clearVerboseModules(); }

  void Loggers::setCategoryRules(const char* rules, bool clear)
  {
    base::getStorage()->vRegistry()->setCategoryRules(rules, clear);
  }

  std::string Loggers::categoryRuleText() { return base::getStorage()->vRegistry()->categoryRuleText(); }
  void Loggers::clearCategoryRules() { base::getStorage()->vRegistry()->clearCategoryRules(); }

  void Loggers::setSourcePathPrefix(const std::string& prefix)
  {
    base::getStorage()->vRegistry()->setFilenameCommonPrefix(prefix);
  }

  std::string Loggers::sourcePathPrefix() { return base::getStorage()->vRegistry()->filenameCommonPrefix(); }
  void Loggers::addFlag(LoggingFlag flag) { base::getStorage()->addFlag(flag); }
  void Loggers::removeFlag(LoggingFlag flag) { base::getStorage()->removeFlag(flag); }
  bool Loggers::hasFlag(LoggingFlag flag) { return base::getStorage()->hasFlag(flag); }
  std::string Loggers::version() { return "1.0.0"; }
  std::string Loggers::releaseDate() { return "2024-12-14"; }
}
