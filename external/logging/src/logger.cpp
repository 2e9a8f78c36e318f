/*
 * Keeps a logger's raw settings and the typed object built from them in step, flushes its files
 * and fills its id into its log formats. The typed object points back at the raw settings it was
 * built from, so configuring, copying and assigning build a new one against the logger's own
 * member and then resolve the formats again. Where both are needed, the storage lock is taken
 * before the logger's own lock.
 */
#include "el/logger.h"

#include <unordered_set>

#include "el/levels.h"
#include "el/log_builder.h"
#include "el/storage.h"
#include "el/utils.h"

namespace el
{
  using base::threading::ScopedLock;

  namespace
  {
    // Entries are compared pairwise in list order, so equal settings in another order count as
    // different and configure copies them. The size check keeps ia from running past the end of
    // a's items.
    bool sameEntries(Configurations& a, Configurations& b)
    {
      if (a.size() != b.size())
        return false;
      auto ia = a.items().begin();
      for (const Configuration* cb : b.items())
      {
        const Configuration* ca = *ia++;
        if (ca->level() != cb->level() || ca->configurationType() != cb->configurationType() ||
            ca->value() != cb->value())
          return false;
      }
      return true;
    }
  }

  Logger::Logger(const std::string& id, base::LogStreamsReference* logStreamsReference)
    : m_id(id), m_logStreamsReference(logStreamsReference)
  {
    initUnflushedCount();
  }

  Logger::Logger(const std::string& id, const Configurations& configurations,
                 base::LogStreamsReference* logStreamsReference)
    : m_id(id), m_logStreamsReference(logStreamsReference)
  {
    initUnflushedCount();
    configure(configurations);
  }

  Logger::Logger(const Logger& logger)
    : ThreadSafe(), Loggable(), m_id(logger.m_id),
      m_typedConfigurations(logger.m_typedConfigurations == nullptr
                              ? nullptr
                              : new base::TypedConfigurations(*logger.m_typedConfigurations)),
      m_parentApplicationName(logger.m_parentApplicationName), m_isConfigured(logger.m_isConfigured),
      m_configurations(logger.m_configurations), m_unflushedCount(logger.m_unflushedCount),
      m_logStreamsReference(logger.m_logStreamsReference)
  {
    // The copied typed settings point at the source's settings; they are
    // rebuilt from this logger's own.
    if (m_typedConfigurations != nullptr)
    {
      delete m_typedConfigurations;
      m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
      resolveLoggerFormatSpec();
    }
  }

  Logger& Logger::operator=(const Logger& logger)
  {
    // Without this test a self-assignment would delete the typed settings and then find no source
    // to rebuild them from.
    if (&logger == this)
      return *this;
    delete m_typedConfigurations;
    m_typedConfigurations = nullptr;
    m_id = logger.m_id;
    m_parentApplicationName = logger.m_parentApplicationName;
    m_isConfigured = logger.m_isConfigured;
    // The raw settings must be in place before the typed object is built below, as its constructor
    // reads them at once.
    m_configurations = logger.m_configurations;
    m_unflushedCount = logger.m_unflushedCount;
    m_logStreamsReference = logger.m_logStreamsReference;
    if (logger.m_typedConfigurations != nullptr)
    {
      m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
      resolveLoggerFormatSpec();
    }
    return *this;
  }

  Logger::~Logger() { delete m_typedConfigurations; }

  void Logger::configure(const Configurations& configurations)
  {
    base::StorageLock storageLock;
    m_isConfigured = false;
    initUnflushedCount();
    // This runs before the settings change, so pending output still goes to the old files. On a
    // first configuration there is nothing to flush.
    if (m_typedConfigurations != nullptr && m_configurations.hasConfiguration(Level::Global, ConfigurationType::Filename))
      flush();
    ScopedLock scopedLock(getMutex());
    Configurations* given = const_cast<Configurations*>(&configurations);
    // reconfigure passes m_configurations itself, and the address test avoids copying the list
    // onto itself. The typed settings are rebuilt whether or not a copy was made.
    if (given != &m_configurations && !sameEntries(*given, m_configurations))
      m_configurations.copyEntriesFrom(given);
    // The new object is built while the old one still exists, so a throwing constructor does not
    // leave the member pointing at a deleted object.
    base::TypedConfigurations* previous = m_typedConfigurations;
    m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
    delete previous;
    resolveLoggerFormatSpec();
    m_isConfigured = true;
  }

  void Logger::reconfigure() { configure(m_configurations); }

  void Logger::flush()
  {
    // The storage lock keeps writers out; this logger's own lock is not
    // taken, since a roll-out's callback may log through other loggers.
    base::StorageLock storageLock;
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      flush(level, nullptr);
      return false;
    });
  }

  void Logger::flush(Level level, std::ofstream* fs)
  {
    if (m_typedConfigurations == nullptr)
      return;
    base::StorageLock storageLock;
    // Without a given stream the level's settings decide, and a level with file output off or no
    // stream is skipped. A caller that passes fs bypasses both tests.
    if (fs == nullptr)
    {
      if (!m_typedConfigurations->toFile(level))
        return;
      fs = m_typedConfigurations->fileStream(level);
      if (fs == nullptr)
        return;
    }
    fs->flush();
    auto it = m_unflushedCount.find(level);
    if (it != m_unflushedCount.end())
      it->second = 0;
    // The pointer is still null while the storage is being constructed, when there is no callback
    // to fetch.
    if (base::elStorage != nullptr)
      m_typedConfigurations->rollIfOversized(level, base::elStorage->preRollOutCallback());
  }

  bool Logger::isAllowedId(const std::string& id)
  {
    // An empty id passes, since it has no character to refuse. "net.http-1" passes too, while "a
    // b" fails at the space.
    for (char c : id)
    {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
      if (!ok)
        return false;
    }
    return true;
  }

  void Logger::initUnflushedCount()
  {
    m_unflushedCount.clear();
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      m_unflushedCount.insert(std::make_pair(level, 0u));
      return false;
    });
  }

  void Logger::resolveLoggerFormatSpec()
  {
    ScopedLock scopedLock(m_typedConfigurations->getMutex());
    auto& formats = m_typedConfigurations->logFormats();
    // Levels without a format of their own share the Global one, which must
    // be resolved only once.
    std::unordered_set<base::LogFormat*> resolved;
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      auto it = formats.find(level);
      if (it == formats.end())
        it = formats.find(Level::Global);
      // The set holds addresses: the first level to reach the Global format resolves it, and the
      // next level finds the address taken. A second pass would go on to replace another %logger
      // in the same text.
      if (it != formats.end() && resolved.insert(&it->second).second)
        base::utils::Text::replaceFirstUnescaped(it->second.format(), "%logger", m_id);
      return false;
    });
  }
}
