/*
 * Holds the state that loggers share: the registry with its stream table, hit counters, callbacks,
 * thread names and custom specifiers. getStorage creates the storage on first use, and a
 * namespace-level initialiser triggers that during start-up. While the constructor runs, elStorage
 * is still null, so the logger code it reaches tests that pointer or uses StorageLock instead of
 * calling getStorage, which would begin a second storage. Work that may configure loggers takes
 * the storage lock first and the registry lock second.
 */
#include "el/storage.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "el/levels.h"

namespace el
{
  namespace base
  {
    using threading::ScopedLock;

    Storage* elStorage = nullptr;

    namespace
    {
      Storage* createStorage()
      {
        std::shared_ptr<LogBuilder> builder(new DefaultLogBuilder());
        // Colour codes belong on a terminal only: a log sent through
        // standard output to a file or a pipe stays plain text whatever TERM
        // says.
        builder->setColourCapable(utils::Platform::terminalHasColours() &&
                                  utils::Platform::standardOutputIsTerminal());
        Storage* storage = new Storage(builder);
        return storage;
      }

      // The storage exists before main, so that getStorage() never races.
      const Storage* const s_storageAtStartup = getStorage();
    }

    Storage* getStorage()
    {
      if (elStorage == nullptr)
        elStorage = createStorage();
      return elStorage;
    }

    // The pointer is remembered so that the destructor unlocks just what was locked here. A lock
    // made while elStorage was null stays idle even if the storage appears before the lock ends.
    StorageLock::StorageLock() : m_storage(elStorage)
    {
      if (m_storage != nullptr)
        m_storage->lockMutex();
    }

    StorageLock::~StorageLock()
    {
      if (m_storage != nullptr)
        m_storage->unlockMutex();
    }

    std::string currentThreadIdText()
    {
      // pthread_t is an integer on some systems and a pointer on others.
      const pthread_t self = pthread_self();
      // Zeroed first because a pthread_t smaller than value leaves the remaining bytes untouched
      // by the copy.
      unsigned long long value = 0;
      std::memcpy(&value, &self, sizeof(self) < sizeof(value) ? sizeof(self) : sizeof(value));
      char buffer[32];
      // The text is padded to 16 columns: 255 gives fourteen spaces and "ff". Thread names are
      // looked up by exact text, so the padding counts there.
      std::snprintf(buffer, sizeof(buffer), "%16llx", value);
      return buffer;
    }

    void HitCounter::validateHitCounts(std::uint64_t n)
    {
      // Restarts the count without losing its place in the cycle: for n = 7, 100000 % 7 is 5 and
      // the next hit makes 6, just as 100001 % 7 is 6. A zero n has its own branch, since a
      // remainder by zero is undefined.
      if (m_hitCounts >= 100000)
        m_hitCounts = n == 0 ? 0 : 100000 % n;
    }

    bool HitCounter::Predicate::operator()(const HitCounter* counter) const
    {
      return counter != nullptr && utils::Text::textsEqual(counter->filename(), m_filename) &&
             counter->lineNumber() == m_lineNumber;
    }

    // Finding and adding are separate steps, so the caller must hold this registry's mutex.
    // Otherwise two threads could both add a counter for the same source line.
    HitCounter* RegisteredHitCounters::counterFor(const char* filename, std::uint64_t lineNumber)
    {
      HitCounter* counter = findIf(filename, lineNumber);
      if (counter == nullptr)
      {
        counter = new HitCounter(filename, lineNumber);
        addItem(counter);
      }
      return counter;
    }

    bool RegisteredHitCounters::everyNth(const char* filename, std::uint64_t lineNumber, std::uint64_t n)
    {
      ScopedLock scopedLock(getMutex());
      HitCounter* counter = counterFor(filename, lineNumber);
      counter->validateHitCounts(n);
      counter->increment();
      // With n = 3 the third and sixth hits return true. A zero n returns false before the
      // remainder is computed.
      return n != 0 && counter->hitCounts() % n == 0;
    }

    bool RegisteredHitCounters::afterFirstN(const char* filename, std::uint64_t lineNumber, std::uint64_t n)
    {
      ScopedLock scopedLock(getMutex());
      HitCounter* counter = counterFor(filename, lineNumber);
      // With n = 3 the first three calls return false and the fourth returns true. The count stops
      // at n, so it cannot overflow however long the program runs.
      if (counter->hitCounts() < n)
      {
        counter->increment();
        return false;
      }
      return true;
    }

    bool RegisteredHitCounters::firstNOnly(const char* filename, std::uint64_t lineNumber, std::uint64_t n)
    {
      ScopedLock scopedLock(getMutex());
      HitCounter* counter = counterFor(filename, lineNumber);
      // The hit is counted before the comparison, so with n = 3 the first three calls return true
      // and the fourth returns false.
      counter->increment();
      return counter->hitCounts() <= n;
    }

    RegisteredLoggers::RegisteredLoggers(const std::shared_ptr<LogBuilder>& defaultLogBuilder)
      : m_defaultLogBuilder(defaultLogBuilder)
    {
      m_list.max_load_factor(1.0f);
      m_logStreamsReference.max_load_factor(1.0f);
      m_loggerRegistrationCallbacks.max_load_factor(1.0f);
      // The defaults must be written before the first logger is registered, because get configures
      // new loggers from them.
      m_defaultConfigurations.writeDefaults();
    }

    RegisteredLoggers::~RegisteredLoggers()
    {
      // Loggers hold a pointer to m_logStreamsReference, so they are removed here, while that
      // member still exists.
      removeAll();
    }

    Logger* RegisteredLoggers::get(const std::string& id, bool forceCreation)
    {
      // A new logger is configured, which may flush and roll files: the
      // storage lock comes first, as for a writer.
      StorageLock storageLock;
      ScopedLock scopedLock(getMutex());
      Logger* logger = findItem(id);
      if (logger != nullptr || !forceCreation)
        return logger;
      const bool validId = Logger::isAllowedId(id);
      if (!validId)
      {
        utils::reportCheck(__LINE__, "validId", "Invalid logger ID [" + id + "]. Not registering this logger.");
        return nullptr;
      }
      logger = new Logger(id, m_defaultConfigurations, &m_logStreamsReference);
      logger->setLogBuilder(m_defaultLogBuilder);
      // The logger is registered before the callbacks run, so a callback that looks up this id
      // finds it and does not create another. The registry lock is still held during the
      // callbacks.
      addItem(id, logger);
      for (auto& callback : m_loggerRegistrationCallbacks)
        if (callback.second)
          (*callback.second)(logger);
      return logger;
    }

    bool RegisteredLoggers::remove(const std::string& id)
    {
      if (id == "default")
        return false;
      StorageLock storageLock;
      ScopedLock scopedLock(getMutex());
      removeItem(id);
      return true;
    }

    void RegisteredLoggers::flushAll()
    {
      StorageLock storageLock;
      ScopedLock scopedLock(getMutex());
      // An entry may hold a null stream where no file could be attached, so the pointer is tested
      // before the stream.
      for (auto& entry : m_logStreamsReference)
        if (entry.second && entry.second->is_open())
          entry.second->flush();
    }

    void RegisteredLoggers::mergeDefaults(const Configurations& configurations)
    {
      Configurations* given = const_cast<Configurations*>(&configurations);
      // Merging the defaults into themselves would mean setting entries in the very list the loop
      // is walking.
      if (given == &m_defaultConfigurations)
        return;
      ScopedLock scopedLock(getMutex());
      ScopedLock givenLock(given->getMutex());
      for (Configuration* conf : given->items())
        m_defaultConfigurations.set(conf);
    }

    Storage::Storage(const std::shared_ptr<LogBuilder>& defaultLogBuilder)
      : m_registeredHitCounters(new RegisteredHitCounters()),
        m_registeredLoggers(new RegisteredLoggers(defaultLogBuilder)),
        m_vRegistry(new VRegistry(0, &m_flags)),
        m_preRollOutCallback([](const char*, std::uint64_t) {})
    {
      m_logDispatchCallbacks.max_load_factor(1.0f);
      m_performanceTrackingCallbacks.max_load_factor(1.0f);
      m_threadNames.max_load_factor(1.0f);
      m_registeredLoggers->get("default");
      m_registeredLoggers->get("default");
      addFlag(LoggingFlag::AllowVerboseForUnlistedModules);
      addFlag(LoggingFlag::CreateLoggerOnFirstUse);
      installLogDispatchCallback<DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
    }

    Storage::~Storage()
    {
      delete m_registeredHitCounters;
      delete m_registeredLoggers;
      delete m_vRegistry;
    }

    PreRollOutCallback Storage::preRollOutCallback()
    {
      // The lock covers just the copy. The caller runs the callback after it is released, so the
      // callback may itself install another one without blocking on this mutex.
      std::lock_guard<std::mutex> lock(m_preRollOutCallbackLock);
      return m_preRollOutCallback;
    }

    void Storage::setPreRollOutCallback(const PreRollOutCallback& callback)
    {
      std::lock_guard<std::mutex> lock(m_preRollOutCallbackLock);
      m_preRollOutCallback = callback;
    }

    void Storage::unsetPreRollOutCallback()
    {
      // A callback that does nothing is installed, the same state as after construction.
      setPreRollOutCallback([](const char*, std::uint64_t) {});
    }

    void Storage::uninstallLogDispatchCallback(const std::string& id)
    {
      ScopedLock scopedLock(getMutex());
      m_logDispatchCallbacks.erase(id);
    }

    void Storage::setThreadName(const std::string& threadIdText, const std::string& name)
    {
      ScopedLock scopedLock(m_threadNamesLock);
      m_threadNames[threadIdText] = name;
    }

    std::string Storage::threadLabel(const std::string& threadIdText)
    {
      ScopedLock scopedLock(m_threadNamesLock);
      auto it = m_threadNames.find(threadIdText);
      return it == m_threadNames.end() ? threadIdText : it->second;
    }

    bool Storage::hasCustomSpecifier(const std::string& specifier)
    {
      ScopedLock scopedLock(m_customFormatSpecifierLock);
      for (const CustomFormatSpecifier& entry : m_customFormatSpecifiers)
        if (entry.specifier == specifier)
          return true;
      return false;
    }

    void Storage::addCustomSpecifier(const CustomFormatSpecifier& entry)
    {
      ScopedLock scopedLock(m_customFormatSpecifierLock);
      // The first registration of a specifier wins. hasCustomSpecifier takes the same lock again,
      // so the mutex must allow re-entry; holding it here keeps another thread from adding the
      // same specifier between test and insertion.
      if (hasCustomSpecifier(entry.specifier))
        return;
      m_customFormatSpecifiers.push_back(entry);
    }

    bool Storage::removeCustomSpecifier(const std::string& specifier)
    {
      ScopedLock scopedLock(m_customFormatSpecifierLock);
      for (auto it = m_customFormatSpecifiers.begin(); it != m_customFormatSpecifiers.end(); ++it)
      {
        if (it->specifier == specifier)
        {
          m_customFormatSpecifiers.erase(it);
          return true;
        }
      }
      return false;
    }

    void Storage::applyCustomSpecifiers(std::string& line, const LogRecord* record)
    {
      ScopedLock scopedLock(m_customFormatSpecifierLock);
      // Entries work on the same line in registration order, so a later specifier can match text
      // that an earlier resolver put in. A resolver runs even when its specifier does not occur in
      // the line, as its result is computed before the call, and it runs with this lock held.
      for (const CustomFormatSpecifier& entry : m_customFormatSpecifiers)
        if (entry.resolver)
          utils::Text::replaceFirstUnescaped(line, entry.specifier, entry.resolver(record));
    }

    void Storage::storeProgramArguments(int argc, const char** argv)
    {
      // Must come first, since the verbose settings and the file name below are read from the
      // stored arguments.
      m_commandLineArgs.storeArguments(argc, argv);
      m_vRegistry->readVerboseArguments(&m_commandLineArgs);
      if (m_commandLineArgs.hasNamedValue("--default-log-file"))
      {
        Configurations c;
        c.setGlobally(ConfigurationType::Filename, m_commandLineArgs.namedValue("--default-log-file"), false);
        StorageLock storageLock;
        // Merging the file name into the defaults covers loggers registered later, and the loop
        // covers those that already exist. The storage lock is taken before the registry lock, as
        // in get.
        m_registeredLoggers->mergeDefaults(c);
        ScopedLock scopedLock(m_registeredLoggers->getMutex());
        for (auto& entry : m_registeredLoggers->items())
          entry.second->configure(c);
      }
    }
  }
}
