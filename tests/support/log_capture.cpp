/*
 * Gathers log records into one mutex-guarded list for tests to query. A dispatch callback appends
 * to the list while a log_capture object lives, and the queries work on copies of it. The list and
 * the callback id belong to the whole process, not to one object, so captures alive together would
 * share both.
 */
#include "log_capture.h"

#include <mutex>

#include "el/dispatch.h"
#include "el/logger.h"
#include "el/storage.h"

namespace kavrel_test
{
  namespace
  {
    std::mutex records_mutex;
    std::vector<captured_record> captured;

    class capture_callback : public el::LogDispatchCallback
    {
    protected:
      void handle(const el::LogDispatchData* data) override
      {
        const el::LogRecord* r = data->logRecord();
        std::lock_guard<std::mutex> lock(records_mutex);
        // A record without a logger gets an empty category.
        captured.push_back({r->level(), r->logger() ? r->logger()->id() : std::string(), r->message(), r->file(), r->line(),
                            r->func()});
      }
    };

    const char* const callback_id = "kavrel_test.capture";
  }

  log_capture::log_capture(const char* rules) : m_saved_rules(el::Loggers::categoryRuleText())
  {
    // Emptied before the callback goes in, so records left by an earlier capture do not show up in
    // this one.
    clear();
    el::Loggers::setCategoryRules(rules, true);
    el::base::getStorage()->installLogDispatchCallback<capture_callback>(callback_id);
  }

  log_capture::~log_capture()
  {
    el::base::getStorage()->uninstallLogDispatchCallback(callback_id);
    el::Loggers::setCategoryRules(m_saved_rules.c_str(), true);
  }

  std::vector<captured_record> log_capture::records() const
  {
    // The copy is made under the lock, so callers loop over it without holding the mutex that
    // handle() needs.
    std::lock_guard<std::mutex> lock(records_mutex);
    return captured;
  }

  std::vector<std::string> log_capture::messages() const
  {
    std::vector<std::string> out;
    for (const auto& r : records())
      out.push_back(r.message);
    return out;
  }

  std::size_t log_capture::count(const std::string& text) const
  {
    std::size_t n = 0;
    for (const auto& r : records())
      if (r.message.find(text) != std::string::npos)
        ++n;
    return n;
  }

  std::size_t log_capture::count(const std::string& category, const std::string& text) const
  {
    std::size_t n = 0;
    // The category must match whole, the text anywhere in the message.
    for (const auto& r : records())
      if (r.category == category && r.message.find(text) != std::string::npos)
        ++n;
    return n;
  }

  bool log_capture::has(const std::string& message) const
  {
    for (const auto& r : records())
      if (r.message == message)
        return true;
    return false;
  }

  bool log_capture::empty() const { return records().empty(); }

  std::string log_capture::all_text() const
  {
    std::string text;
    for (const auto& r : records())
      text += r.category + ": " + r.message + "\n";
    return text;
  }

  void log_capture::clear()
  {
    std::lock_guard<std::mutex> lock(records_mutex);
    captured.clear();
  }
}
