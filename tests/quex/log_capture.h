// Collects the messages of the records dispatched while it lives, for the
// categories and levels given as category rules.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "el/dispatch.h"
#include "el/logging.h"
#include "el/storage.h"

namespace quex_test
{
  // Rules, callback and message list are shared by the process, so only one capture may live at a
  // time: a second would clear the first one's messages, and its destructor would remove the
  // callback for both.
  class log_capture
  {
  public:
    explicit log_capture(const char* rules)
    {
      el::Loggers::setCategoryRules(rules, true);
      // Cleared before the callback is installed, so messages of an earlier capture don't show.
      messages().clear();
      el::base::getStorage()->installLogDispatchCallback<sink>("quex_test_capture");
    }
    ~log_capture()
    {
      el::base::getStorage()->uninstallLogDispatchCallback("quex_test_capture");
      el::Loggers::setCategoryRules("", true);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Returns a copy made under the lock, so a caller can walk it while other threads still log.
    std::vector<std::string> lines() const
    {
      std::lock_guard<std::mutex> guard(lock());
      return messages();
    }

    size_t count_containing(const std::string& part) const
    {
      const auto all = lines();
      return std::count_if(all.begin(), all.end(),
                           [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }

  private:
    // Installed by type, so it has no pointer to the capture and reaches the list through the
    // static functions.
    struct sink : el::LogDispatchCallback
    {
      void handle(const el::LogDispatchData* data) override
      {
        std::lock_guard<std::mutex> guard(lock());
        messages().push_back(data->logRecord()->message());
      }
    };
    static std::vector<std::string>& messages()
    {
      static std::vector<std::string> m;
      return m;
    }
    static std::mutex& lock()
    {
      static std::mutex m;
      return m;
    }
  };
}
