// Collects the records dispatched while it lives, for the categories and
// levels given as category rules, with their category and message.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "el/dispatch.h"
#include "el/log_record.h"
#include "el/logger.h"
#include "el/logging.h"
#include "el/storage.h"

namespace storages_test
{
  struct log_line
  {
    el::Level level;
    std::string category;
    std::string message;
  };

  // Instances share one store and one callback name, so keep only one alive at a time: a second
  // would clear the records of the first.
  class log_capture
  {
  public:
    explicit log_capture(const char* rules = "*:ERROR")
    {
      el::Loggers::setCategoryRules(rules, true);
      {
        // The store outlives each capture; without this a test would also see the records of the
        // one before it.
        std::lock_guard<std::mutex> guard(lock());
        lines_store().clear();
      }
      el::base::getStorage()->installLogDispatchCallback<sink>("storages_test_capture");
    }
    ~log_capture()
    {
      el::base::getStorage()->uninstallLogDispatchCallback("storages_test_capture");
      el::Loggers::setCategoryRules("", true);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    std::vector<log_line> lines() const
    {
      std::lock_guard<std::mutex> guard(lock());
      return lines_store();
    }

    std::string all_text() const
    {
      std::string text;
      for (const auto& l : lines())
        text += l.category + ": " + l.message + "\n";
      return text;
    }

    // The category must match in full, the message only in part.
    size_t count(const std::string& category, const std::string& message_part) const
    {
      // Held in a local because begin and end must come from the same copy.
      const auto all = lines();
      return std::count_if(all.begin(), all.end(), [&](const log_line& l) {
        return l.category == category && l.message.find(message_part) != std::string::npos;
      });
    }

    bool empty() const { return lines().empty(); }

  private:
    // The storage is given this type, not an object, so the sink has no link to its log_capture
    // and writes to the static store instead.
    struct sink : el::LogDispatchCallback
    {
      void handle(const el::LogDispatchData* data) override
      {
        std::lock_guard<std::mutex> guard(lock());
        const el::LogRecord* r = data->logRecord();
        // A record without a logger is kept under an empty category.
        lines_store().push_back({r->level(), r->logger() ? r->logger()->id() : std::string(), r->message()});
      }
    };
    static std::vector<log_line>& lines_store()
    {
      static std::vector<log_line> m;
      return m;
    }
    static std::mutex& lock()
    {
      static std::mutex m;
      return m;
    }
  };
}
