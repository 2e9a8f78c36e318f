// The process-wide state of the logging engine: registered loggers, category
// rules, flags, dispatch callbacks and the pre-roll-out callback. Its lock
// serialises every dispatched record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "el/configurations.h"
#include "el/dispatch.h"
#include "el/log_builder.h"
#include "el/logger.h"
#include "el/logging.h"
#include "el/registry.h"
#include "el/typed_configurations.h"
#include "el/utils.h"
#include "el/vregistry.h"

namespace el
{
  namespace base
  {
    // Gathers the engine's shared state in one Storage object, from which callers reach the logger
    // and hit counter registries, the flags and the callbacks. The flags are atomic and need no
    // lock, the dispatch callback table is guarded by the storage's own mutex, and the
    // pre-roll-out callback, thread names and custom specifiers have separate lock members.
    // RegisteredLoggers also holds the default settings, the default builder and the stream table
    // for its loggers. Code that may need both the storage lock and a logger's lock must take the
    // storage lock first, or two threads can deadlock.
    class HitCounter
    {
    public:
      HitCounter(const char* filename, std::uint64_t lineNumber) : m_filename(filename), m_lineNumber(lineNumber) {}
      virtual ~HitCounter() = default;
      HitCounter(const HitCounter&) = default;
      HitCounter& operator=(const HitCounter&) = default;

      // Past 100000 hits the count restarts from its remainder modulo n.
      void validateHitCounts(std::uint64_t n);
      const char* filename() const { return m_filename; }
      std::uint64_t lineNumber() const { return m_lineNumber; }
      std::uint64_t hitCounts() const { return m_hitCounts; }
      void increment() { ++m_hitCounts; }

      // findIf builds this from the same filename and line that identify a counter, one object per
      // search.
      class Predicate
      {
      public:
        Predicate(const char* filename, std::uint64_t lineNumber) : m_filename(filename), m_lineNumber(lineNumber) {}
        bool operator()(const HitCounter* counter) const;

      private:
        const char* m_filename;
        std::uint64_t m_lineNumber;
      };

    private:
      // Only the pointer is kept, so the text must live as long as the counter, as a string
      // literal does.
      const char* m_filename;
      std::uint64_t m_lineNumber;
      std::uint64_t m_hitCounts = 0;
    };

    class RegisteredHitCounters : public utils::RegistryWithPred<HitCounter, HitCounter::Predicate>
    {
    public:
      bool everyNth(const char* filename, std::uint64_t lineNumber, std::uint64_t n);
      bool afterFirstN(const char* filename, std::uint64_t lineNumber, std::uint64_t n);
      bool firstNOnly(const char* filename, std::uint64_t lineNumber, std::uint64_t n);
      // The lock covers the search alone; the result, null when there is no such counter, is read
      // after it is released.
      const HitCounter* getCounter(const char* filename, std::uint64_t lineNumber)
      {
        threading::ScopedLock scopedLock(getMutex());
        return findIf(filename, lineNumber);
      }

    private:
      HitCounter* counterFor(const char* filename, std::uint64_t lineNumber);
    };

    class RegisteredLoggers : public utils::Registry<Logger, std::string>
    {
    public:
      explicit RegisteredLoggers(const std::shared_ptr<LogBuilder>& defaultLogBuilder);
      // The base destructor runs only after this class's members are gone, so loggers whose
      // destruction needs m_logStreamsReference have to be removed within this destructor's own
      // body.
      ~RegisteredLoggers() override;

      Logger* get(const std::string& id, bool forceCreation = true);
      bool remove(const std::string& id);
      // Passes false for forceCreation, since the default of true asks get to create a missing
      // logger and the question would then change its own answer.
      bool has(const std::string& id) { return get(id, false) != nullptr; }
      void flushAll();
      void mergeDefaults(const Configurations& configurations);

      Configurations* defaultConfigurations() { return &m_defaultConfigurations; }
      LogStreamsReference* logStreamsReference() { return &m_logStreamsReference; }
      const std::shared_ptr<LogBuilder>& defaultLogBuilder() const { return m_defaultLogBuilder; }
      // Replaces only the registry's pointer. A logger already holding the earlier builder keeps
      // it alive through its own shared_ptr and goes on using it.
      void setDefaultLogBuilder(const std::shared_ptr<LogBuilder>& builder) { m_defaultLogBuilder = builder; }

    private:
      std::shared_ptr<LogBuilder> m_defaultLogBuilder;
      Configurations m_defaultConfigurations;
      LogStreamsReference m_logStreamsReference;
      std::unordered_map<std::string, std::shared_ptr<std::function<void(Logger*)>>> m_loggerRegistrationCallbacks;
    };

    struct CustomFormatSpecifier
    {
      std::string specifier;
      // Must hold a callable target: invoking an empty std::function throws
      // std::bad_function_call.
      std::function<std::string(const LogRecord*)> resolver;
    };

    class Storage : NoCopy, public threading::ThreadSafe
    {
    public:
      explicit Storage(const std::shared_ptr<LogBuilder>& defaultLogBuilder);
      ~Storage() override;

      RegisteredHitCounters* hitCounters() const { return m_registeredHitCounters; }
      RegisteredLoggers* registeredLoggers() const { return m_registeredLoggers; }
      VRegistry* vRegistry() const { return m_vRegistry; }
      const utils::CommandLineArgs* commandLineArgs() const { return &m_commandLineArgs; }

      // The atomic read-modify-write keeps two threads that set different bits from losing either
      // one. Adding ColoredConsoleOutput (64) and CreateLoggerOnFirstUse (4096) to an empty word
      // gives 4160; removing the first then leaves 4096.
      void addFlag(LoggingFlag flag) { m_flags.fetch_or(static_cast<unsigned int>(flag), std::memory_order_relaxed); }
      void removeFlag(LoggingFlag flag)
      {
        m_flags.fetch_and(~static_cast<unsigned int>(flag), std::memory_order_relaxed);
      }
      bool hasFlag(LoggingFlag flag) const
      {
        // Relaxed order makes the flag word itself consistent but publishes nothing else, so a
        // flag must not be used to signal that other data is ready.
        return (m_flags.load(std::memory_order_relaxed) & static_cast<unsigned int>(flag)) != 0;
      }
      unsigned int flags() const { return m_flags.load(std::memory_order_relaxed); }

      // Copies of the callback are handed out, so that replacing it never
      // pulls it from under a roll-out in progress.
      PreRollOutCallback preRollOutCallback();
      void setPreRollOutCallback(const PreRollOutCallback& callback);
      void unsetPreRollOutCallback();

      // Install-if-absent: answers false, keeping the first, when the id is
      // taken.
      template <typename T>
      bool installLogDispatchCallback(const std::string& id)
      {
        // Held across both the search and the insertion, so two threads offering the same id
        // cannot both find it free.
        threading::ScopedLock scopedLock(getMutex());
        if (m_logDispatchCallbacks.find(id) != m_logDispatchCallbacks.end())
          return false;
        // T is constructed only when the id is free; it must derive from LogDispatchCallback and
        // have a default constructor.
        m_logDispatchCallbacks.insert(std::make_pair(id, std::shared_ptr<LogDispatchCallback>(new T())));
        return true;
      }
      template <typename T>
      T* logDispatchCallback(const std::string& id)
      {
        threading::ScopedLock scopedLock(getMutex());
        auto it = m_logDispatchCallbacks.find(id);
        // Null means either that the id is not installed or that its callback is of another type.
        // The raw pointer does not extend the callback's life, so it may dangle once the id is
        // uninstalled.
        return it == m_logDispatchCallbacks.end() ? nullptr : dynamic_cast<T*>(it->second.get());
      }
      void uninstallLogDispatchCallback(const std::string& id);
      std::unordered_map<std::string, std::shared_ptr<LogDispatchCallback>>& logDispatchCallbacks()
      {
        // Returned without locking: the caller holds getMutex() for the whole walk, because an
        // insertion by another thread may rehash the map and invalidate its iterators.
        return m_logDispatchCallbacks;
      }

      void setThreadName(const std::string& threadIdText, const std::string& name);
      std::string threadLabel(const std::string& threadIdText);

      bool hasCustomSpecifier(const std::string& specifier);
      void addCustomSpecifier(const CustomFormatSpecifier& entry);
      bool removeCustomSpecifier(const std::string& specifier);
      // Applies every installed specifier to a line, under its lock.
      void applyCustomSpecifiers(std::string& line, const LogRecord* record);

      void storeProgramArguments(int argc, const char** argv);

    private:
      RegisteredHitCounters* m_registeredHitCounters;
      RegisteredLoggers* m_registeredLoggers;
      // Starts with no flag set; being atomic, it can be tested by hasFlag without the storage
      // lock.
      std::atomic<unsigned int> m_flags{0};
      VRegistry* m_vRegistry;
      utils::CommandLineArgs m_commandLineArgs;
      PreRollOutCallback m_preRollOutCallback;
      std::mutex m_preRollOutCallbackLock;
      std::unordered_map<std::string, std::shared_ptr<LogDispatchCallback>> m_logDispatchCallbacks;
      std::unordered_map<std::string, std::shared_ptr<std::function<void()>>> m_performanceTrackingCallbacks;
      std::unordered_map<std::string, std::string> m_threadNames;
      std::vector<CustomFormatSpecifier> m_customFormatSpecifiers;
      std::recursive_mutex m_customFormatSpecifierLock;
      std::recursive_mutex m_threadNamesLock;
    };

    extern Storage* elStorage;
    Storage* getStorage();

    // Takes the storage lock when the storage exists. Every path that may
    // end up holding a logger's lock and then want the storage lock (the
    // roll-out callback logs) takes the storage lock first, the order in
    // which a writer takes them.
    class StorageLock
    {
    public:
      StorageLock();
      ~StorageLock();
      // A copied guard would release, on its own destruction, a lock that was taken only once.
      StorageLock(const StorageLock&) = delete;
      StorageLock& operator=(const StorageLock&) = delete;

    private:
      Storage* m_storage;
    };

    // The thread-id text of "%thread": lower-case hex in 16 blank-padded
    // characters.
    std::string currentThreadIdText();
  }
}
