/*
 * Routes std::cout through a string buffer while readline owns the terminal, so that program
 * output and the line being typed do not overwrite each other. start() swaps the buffer into
 * std::cout and installs the line handler. Each get_line() call lets readline read input, and
 * handle_line() leaves its result in the file-level state for that call to pick up. Flushing
 * std::cout reaches sync(), which takes the input line off the screen, writes the text and
 * redraws. suspend_readline stops a running buffer for a scope and starts it again afterwards.
 */
#include "readline_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include <boost/thread/mutex.hpp>
#include <readline/history.h>
#include <readline/readline.h>

namespace
{
  rdln::readline_buffer* current = nullptr;
  // Held by every operation for its whole run, readline's callbacks
  // included, so output flushed by other threads never lands inside prompt
  // handling. Not recursive: a callback must not flush std::cout.
  boost::mutex module_lock;
  rdln::line_state state = rdln::partial;
  // Allocated by readline; owned here from handle_line() until get_line() copies and frees it.
  char* completed_line = nullptr;

  std::vector<std::string>& command_words()
  {
    static std::vector<std::string> words{"exit"};
    return words;
  }

  bool is_c_space(char c)
  {
    return c == ' ' || (c >= '\t' && c <= '\r');
  }

  // Readline calls this repeatedly for one completion, with state_number 0 on the first call,
  // until it returns null. The static index carries the position between calls: for the text ex,
  // one call yields exit and the next goes on from the word after it. Matches are strdup copies
  // because readline frees what it gets.
  char* completion_generator(const char* text, int state_number)
  {
    static std::size_t index = 0;
    static std::size_t text_length = 0;
    if (state_number == 0)
    {
      index = 0;
      text_length = std::strlen(text);
    }
    const std::vector<std::string>& words = command_words();
    while (index < words.size())
    {
      const std::string& word = words[index++];
      if (word.size() >= text_length && word.compare(0, text_length, text) == 0)
        return strdup(word.c_str());
    }
    return nullptr;
  }

  char** attempted_completion(const char* text, int, int)
  {
    rl_attempted_completion_over = 1;  // never fall back to file names
    return rl_completion_matches(text, completion_generator);
  }

  void handle_line(char* line)
  {
    // Readline passes null at end of input; get_line() then reports closed.
    if (!line)
    {
      state = rdln::closed;
      rl_done = 1;
      rl_set_prompt("");
      return;
    }
    state = rdln::complete;
    completed_line = line;

    std::string test_line = line;
    // Trailing blanks are trimmed only for the history and the exit test; get_line() hands out the
    // line as typed.
    while (!test_line.empty() && is_c_space(test_line.back()))
      test_line.pop_back();
    if (!test_line.empty())
    {
      HISTORY_STATE* hs = history_get_history_state();
      const bool repeated = hs->length > 0 && test_line == hs->entries[hs->length - 1]->line;
      // Only the state struct is a fresh allocation; the entries it points to still belong to the
      // history list.
      std::free(hs);
      if (!repeated)
      {
        add_history(test_line.c_str());
        history_set_pos(history_length);
      }
      if (test_line == "q" || test_line == "exit")
      {
        rl_done = 1;
        rl_set_prompt("");
        return;
      }
    }
    rl_done = 1;
  }
}

namespace rdln
{
  readline_buffer::readline_buffer()
    : std::stringbuf(std::ios_base::in | std::ios_base::out), m_saved_cout_buf(nullptr), m_prompt_len(0)
  {
    current = this;
  }

  readline_buffer::~readline_buffer()
  {
    // A later suspension must not find a buffer that is gone.
    if (current == this)
      current = nullptr;
  }

  void readline_buffer::start()
  {
    std::lock_guard<boost::mutex> guard(module_lock);
    // A saved buffer means running. Without this test a second start() would save this buffer as
    // the original one.
    if (m_saved_cout_buf)
      return;
    m_saved_cout_buf = std::cout.rdbuf();
    std::cout.rdbuf(this);
    rl_attempted_completion_function = attempted_completion;
    rl_callback_handler_install("", handle_line);
    stifle_history(500);
  }

  void readline_buffer::stop()
  {
    std::lock_guard<boost::mutex> guard(module_lock);
    if (!m_saved_cout_buf)
      return;
    std::cout.rdbuf(m_saved_cout_buf);
    m_saved_cout_buf = nullptr;
    rl_replace_line("", 0);
    rl_set_prompt("");
    rl_redisplay();
    rl_callback_handler_remove();
  }

  void readline_buffer::set_prompt(const std::string& prompt)
  {
    std::lock_guard<boost::mutex> guard(module_lock);
    if (!m_saved_cout_buf)
      return;
    // Spaces as long as the old prompt blank it out before the new one is drawn.
    rl_set_prompt(std::string(m_prompt_len, ' ').c_str());
    rl_redisplay();
    rl_set_prompt(prompt.c_str());
    rl_redisplay();
    m_prompt_len = prompt.size();
  }

  line_state readline_buffer::get_line(std::string& line) const
  {
    std::lock_guard<boost::mutex> guard(module_lock);
    // Reset first: the handler changes it only when the input read below ends a line or the
    // stream.
    state = partial;
    if (!m_saved_cout_buf)
    {
      line = "";
      return complete;
    }
    // Waits if no input is ready, with the lock held, so flushes from other threads wait too.
    rl_callback_read_char();
    if (state == complete)
    {
      line = completed_line;
      std::free(completed_line);
      completed_line = nullptr;
    }
    return state;
  }

  void readline_buffer::add_completion(const std::string& command)
  {
    std::vector<std::string>& words = command_words();
    for (const std::string& word : words)
      if (word == command)
        return;
    words.push_back(command);
  }

  const std::vector<std::string>& readline_buffer::get_completions()
  {
    return command_words();
  }

  int readline_buffer::sync()
  {
    std::lock_guard<boost::mutex> guard(module_lock);
    if (!m_saved_cout_buf)
      return -1;
    // Nothing needs erasing when there is neither typed text nor a prompt.
    if (rl_end || (rl_prompt && *rl_prompt))
      rl_clear_visible_line();
    for (int_type c = sbumpc(); !traits_type::eq_int_type(c, traits_type::eof()); c = sbumpc())
      m_saved_cout_buf->sputc(traits_type::to_char_type(c));
    // Everything collected has gone out; start the next batch afresh so the
    // string does not keep every line ever written.
    str(std::string());
    m_saved_cout_buf->pubsync();
    rl_on_new_line();
    rl_redisplay();
    return 0;
  }

  suspend_readline::suspend_readline() : m_suspended_buffer(current), m_was_running(false)
  {
    // A buffer that was already stopped on entry stays stopped on exit.
    if (m_suspended_buffer && m_suspended_buffer->is_running())
    {
      m_was_running = true;
      m_suspended_buffer->stop();
    }
  }

  suspend_readline::~suspend_readline()
  {
    if (m_suspended_buffer && m_was_running)
      m_suspended_buffer->start();
  }

  void clear_screen()
  {
    rl_clear_screen(0, 0);
  }
}
