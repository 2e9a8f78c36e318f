// Dispatch callbacks: what receives every dispatched record. The engine
// installs one, the default callback, which writes the file line and the
// coloured console line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "el/log_record.h"
#include "el/threading.h"

namespace el
{
  template <typename T>
  class Callback : public base::threading::ThreadSafe
  {
  public:
    Callback() = default;
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

  protected:
    virtual void handle(const T* handlePtr) = 0;

  private:
    bool m_enabled = true;
  };

  class LogDispatchCallback : public Callback<LogDispatchData>
  {
  public:
    ~LogDispatchCallback() override = default;
    // Makes sure a lock exists for the file of the record's level.
    void handle(const LogDispatchData* data) override;

  protected:
    std::recursive_mutex& fileHandle(const LogDispatchData* data);

  private:
    std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> m_fileLocks;
    std::recursive_mutex m_fileLocksMapLock;
  };

  namespace base
  {
    class DefaultLogDispatchCallback : public LogDispatchCallback
    {
    public:
      void handle(const LogDispatchData* data) override;

    private:
      void dispatch(const std::string& consolePrefix, std::string&& consoleText, const std::string& fileLine);
      const LogDispatchData* m_data = nullptr;
    };

    // Hands one record to every enabled dispatch callback, after the log
    // file size check.
    class RecordDispatcher
    {
    public:
      RecordDispatcher(bool proceed, LogRecord* record, DispatchKind dispatchKind)
        : m_proceed(proceed), m_record(record), m_dispatchKind(dispatchKind) {}
      void dispatch();

    private:
      bool m_proceed;
      LogRecord* m_record;
      DispatchKind m_dispatchKind;
    };
  }
}
