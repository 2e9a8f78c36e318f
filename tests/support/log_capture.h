// Collects the log records that the code under test writes while the capture
// lives, under the category rules it is given; the previous rules come back
// when it dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "el/logging.h"

namespace kavrel_test
{
  struct captured_record
  {
    el::Level level;
    std::string category;
    std::string message;
    // Where the record was written from.
    std::string file;
    std::uint64_t line = 0;
    std::string func;
  };

  class log_capture
  {
  public:
    explicit log_capture(const char* rules = "*:TRACE");
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<captured_record> records() const;
    std::vector<std::string> messages() const;
    // Records whose message contains `text` (and, in the second form, whose
    // category is `category`).
    std::size_t count(const std::string& text) const;
    std::size_t count(const std::string& category, const std::string& text) const;
    // Whether some record has exactly this message.
    bool has(const std::string& message) const;
    bool empty() const;
    // Every record as "category: message" lines, for failure output.
    std::string all_text() const;
    void clear();

  private:
    std::string m_saved_rules;
  };
}
