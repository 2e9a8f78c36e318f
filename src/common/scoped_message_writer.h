// A console message: text collected by stream insertion and written, when
// the writer goes out of scope, to the log file (category "msgwriter") and to
// standard output in an optional colour, followed by a line break.
#pragma once

#include <sstream>
#include <string>

#include "el/logging.h"
#include "mlog.h"

namespace tools
{
  class scoped_message_writer
  {
  public:
    explicit scoped_message_writer(int color = quex::console_color_default, bool bright = false,
                                   std::string prefix = {}, el::Level log_level = el::Level::Info);
    scoped_message_writer(scoped_message_writer&& other) noexcept;
    scoped_message_writer(const scoped_message_writer&) = delete;
    scoped_message_writer& operator=(const scoped_message_writer&) = delete;
    scoped_message_writer& operator=(scoped_message_writer&&) = delete;
    ~scoped_message_writer();

    template<typename T>
    scoped_message_writer& operator<<(const T& value)
    {
      m_text << value;
      return *this;
    }

  private:
    bool m_flush;
    std::ostringstream m_text;
    int m_color;
    bool m_bright;
    el::Level m_log_level;
  };

  inline scoped_message_writer success_msg_writer(bool color = true)
  {
    return scoped_message_writer(color ? quex::console_color_green : quex::console_color_default, false, {},
                                 el::Level::Info);
  }
}
