// Collects the records that the code under test logs, with every category
// switched on (or the given rules) for the capture's life.
#pragma once

#include <string>
#include <vector>

#include "el/logging.h"

namespace device_test
{
  struct captured_record
  {
    el::Level level;
    std::string category;
    std::string message;
  };

  class log_capture
  {
  public:
    explicit log_capture(const char* rules = "*:TRACE");
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<captured_record> records() const;
    // Records whose message contains `text`.
    size_t count(const std::string& text) const;
    // Whether some record has exactly this message.
    bool has(const std::string& message) const;
    void clear();

  private:
    std::string m_saved_rules;
  };
}
