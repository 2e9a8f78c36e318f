// Keeps a readline prompt and the line being edited on screen while other
// code writes to standard output: while running, the buffer stands in for
// std::cout's stream buffer, and each flush erases the prompt line, writes
// the collected text and draws the prompt and the edited line again below.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace rdln
{
  enum line_state
  {
    closed = 0,   // end of input
    partial = 1,  // no complete line yet
    complete = 2  // a line is ready
  };

  class readline_buffer : public std::stringbuf
  {
  public:
    readline_buffer();
    ~readline_buffer() override;
    readline_buffer(const readline_buffer&) = delete;
    readline_buffer& operator=(const readline_buffer&) = delete;

    void start();
    void stop();
    bool is_running() const { return m_saved_cout_buf != nullptr; }
    void set_prompt(const std::string& prompt);
    // Reads what the terminal has; `line` is set only for `complete`. A
    // stopped buffer gives `complete` and an empty line.
    line_state get_line(std::string& line) const;

    // The command words offered by completion ("exit" at first).
    static void add_completion(const std::string& command);
    static const std::vector<std::string>& get_completions();

  protected:
    int sync() override;

  private:
    std::streambuf* m_saved_cout_buf;
    std::size_t m_prompt_len;
  };

  // Stops the current buffer, if it runs, for the life of the scope, so that
  // a message can be printed without the prompt.
  class suspend_readline
  {
  public:
    suspend_readline();
    ~suspend_readline();
    suspend_readline(const suspend_readline&) = delete;
    suspend_readline& operator=(const suspend_readline&) = delete;

  private:
    readline_buffer* m_suspended_buffer;
    bool m_was_running;
  };

  // Clears the terminal screen and redraws the prompt line.
  void clear_screen();
}
