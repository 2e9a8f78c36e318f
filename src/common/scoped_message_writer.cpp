/*
 * Holds the message back until destruction, with m_flush marking the one object that still owes
 * the output after moves.
 */
#include "common/scoped_message_writer.h"

#include <iostream>

#include "log.h"
#include "readline_buffer.h"

namespace tools
{
  scoped_message_writer::scoped_message_writer(int color, bool bright, std::string prefix, el::Level log_level)
    : m_flush(true), m_color(color), m_bright(bright), m_log_level(log_level)
  {
    m_text << prefix;
  }

  scoped_message_writer::scoped_message_writer(scoped_message_writer&& other) noexcept
    : m_flush(other.m_flush), m_text(std::move(other.m_text)), m_color(other.m_color), m_bright(other.m_bright),
      m_log_level(other.m_log_level)
  {
    // Without this the moved-from writer would also reach the output code in its destructor and
    // print a stray line break.
    other.m_flush = false;
  }

  scoped_message_writer::~scoped_message_writer()
  {
    if (!m_flush)
      return;
    m_flush = false;
    const std::string text = m_text.str();
    MCLOG_FILE(m_log_level, "msgwriter", text);
    // A console prompt in progress is redrawn after the message, not torn.
    rdln::suspend_readline pause_prompt;
    // With the default colour no console attribute is touched, so m_bright has no effect.
    if (m_color != quex::console_color_default)
    {
      quex::set_console_color(m_color, m_bright);
      std::cout << text;
      quex::reset_console_color();
    }
    else
    {
      std::cout << text;
    }
    std::cout << std::endl;
  }
}
