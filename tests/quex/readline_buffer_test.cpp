/*
 * Tests a line editing buffer, first without a terminal and then on a pseudo-terminal. For the
 * second part forkpty splits the process: the child runs console(), which reads lines through the
 * buffer and echoes them, while the parent types keys and waits for the output they should cause.
 * Output is matched strictly in order, so every step of the parent relies on the one before. The
 * child reports how it ended through its exit status, with 0 for a normal quit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include <poll.h>
#include <pty.h>
#include <readline/history.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "readline_buffer.h"

// Tests that need no terminal come first: the command words are
// process-wide and start fresh here.
TEST(readline_buffer, command_words_start_with_exit_and_never_repeat)
{
  ASSERT_EQ(rdln::readline_buffer::get_completions(), std::vector<std::string>{"exit"});
  rdln::readline_buffer::add_completion("help");
  rdln::readline_buffer::add_completion("help");
  rdln::readline_buffer::add_completion("exit");
  EXPECT_EQ(rdln::readline_buffer::get_completions(), (std::vector<std::string>{"exit", "help"}));
}

TEST(readline_buffer, stopped_buffer_reads_nothing_and_flushes_nothing)
{
  rdln::readline_buffer buf;
  EXPECT_FALSE(buf.is_running());
  // The old content must be cleared, so a caller can't mistake it for a line just read.
  std::string line = "stale";
  EXPECT_EQ(buf.get_line(line), rdln::complete);
  EXPECT_EQ(line, "");
  EXPECT_EQ(buf.pubsync(), -1);
  {
    rdln::suspend_readline none;  // a stopped buffer stays stopped
  }
  EXPECT_FALSE(buf.is_running());
}

namespace
{
  // The console side, run in a child on the pseudo-terminal: echoes each line
  // it reads as GOT<line> and acts on a few commands.
  int console()
  {
    rdln::readline_buffer::add_completion("help");
    rdln::readline_buffer buf;
    buf.start();
    // The second start must change nothing: the single stop() at the end still has to give
    // std::cout its old buffer back.
    buf.start();
    buf.set_prompt("[wallet]: ");
    std::cout << std::flush;
    std::string line;
    for (;;)
    {
      // select overwrites the set, and on Linux the timeout too, so both are built anew in each
      // round.
      fd_set in;
      FD_ZERO(&in);
      FD_SET(0, &in);
      timeval timeout{10, 0};
      // Ten seconds without a key end the child with status 20, so it can't wait forever on a
      // parent that gave up.
      if (select(1, &in, nullptr, nullptr, &timeout) <= 0)
        return 20;
      const rdln::line_state state = buf.get_line(line);
      if (state == rdln::closed)
        return 21;
      if (state == rdln::partial)
        continue;
      std::cout << "GOT<" << line << ">" << std::endl;
      if (line == "later")
      {
        std::cout << "HELD";  // stays in the buffer until the flush below
        static const char mark[] = "DIRECT\n";
        // Goes straight to the descriptor, past std::cout. DIRECT arriving before HELD therefore
        // proves that HELD was still being collected. The size less one drops the closing zero.
        if (write(1, mark, sizeof(mark) - 1) < 0)
          return 22;
        std::cout << std::flush;
      }
      else if (line == "suspend")
      {
        {
          // Lives only to the end of this block, where its destructor must start the buffer again
          // before BACK is printed.
          rdln::suspend_readline suspended;
          std::cout << "PLAIN running=" << buf.is_running() << std::endl;
        }
        std::cout << "BACK running=" << buf.is_running() << std::endl;
      }
      else if (line == "quit")
        break;
    }
    HISTORY_STATE* hs = history_get_history_state();
    std::string entries;
    for (int i = 0; i < hs->length; ++i)
      entries += std::string(hs->entries[i]->line) + "|";
    buf.stop();
    const bool restored = std::cout.rdbuf() != &buf && !buf.is_running();
    std::cout << "HISTORY " << entries << " RESTORED " << restored << std::endl;
    return 0;
  }

  struct terminal
  {
    int master = -1;
    pid_t child = -1;
    std::string seen;
    // Offset in seen just behind the last match. Searches start here, so an earlier GOT<hello>
    // can't satisfy the second wait for it.
    std::size_t checked = 0;

    void send(const std::string& keys)
    {
      ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until `text` shows after everything already matched; true when
    // it does within a few seconds.
    bool expect(const std::string& text)
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (;;)
      {
        const std::size_t at = seen.find(text, checked);
        if (at != std::string::npos)
        {
          checked = at + text.size();
          return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
          return false;
        pollfd p{master, POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked even while the child is
        // silent.
        if (poll(&p, 1, 100) > 0)
        {
          char chunk[512];
          const ssize_t n = read(master, chunk, sizeof(chunk));
          if (n <= 0)
            return seen.find(text, checked) != std::string::npos;
          seen.append(chunk, static_cast<std::size_t>(n));
        }
      }
    }
  };
}

TEST(readline_buffer, keeps_the_prompt_below_output_on_a_real_terminal)
{
  terminal t;
  t.child = forkpty(&t.master, nullptr, nullptr, nullptr);
  ASSERT_GE(t.child, 0);
  if (t.child == 0)
  {
    // A fixed terminal type and an empty readline init file keep the user's own settings from
    // changing key bindings or escape sequences.
    setenv("TERM", "vt100", 1);
    setenv("INPUTRC", "/dev/null", 1);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // program.
    _exit(console());
  }

  ASSERT_TRUE(t.expect("[wallet]: ")) << t.seen;

  t.send("hello\r");
  ASSERT_TRUE(t.expect("GOT<hello>")) << t.seen;
  EXPECT_TRUE(t.expect("[wallet]: ")) << "prompt redrawn below the output";

  t.send("hello\r");  // equal to the last entry: not added again
  ASSERT_TRUE(t.expect("GOT<hello>")) << t.seen;
  t.send("   \r");  // handed over, never added
  ASSERT_TRUE(t.expect("GOT<   >")) << t.seen;

  // Readline puts a blank behind a single match, hence "help " in the echo.
  t.send("he\t\r");  // completes from the command words
  ASSERT_TRUE(t.expect("GOT<help >")) << t.seen;
  t.send("\x1b[A\r");  // recalls the newest entry, stored without trailing blanks
  ASSERT_TRUE(t.expect("GOT<help>")) << t.seen;

  t.send("later\r");
  ASSERT_TRUE(t.expect("GOT<later>")) << t.seen;
  ASSERT_TRUE(t.expect("DIRECT")) << t.seen;
  EXPECT_TRUE(t.expect("HELD")) << "collected output shows only at the flush";
  EXPECT_TRUE(t.expect("[wallet]: "));

  t.send("suspend\r");
  ASSERT_TRUE(t.expect("PLAIN running=0")) << t.seen;
  ASSERT_TRUE(t.expect("BACK running=1")) << t.seen;

  t.send("exit   \r");
  ASSERT_TRUE(t.expect("GOT<exit   >")) << t.seen;

  t.send("quit\r");
  // Five inputs leave no entry of their own: the second hello, the blank line and the recalled
  // help are among the lines not added, and "exit   " is kept without its blanks.
  ASSERT_TRUE(t.expect("HISTORY hello|help|later|suspend|exit|quit| RESTORED 1")) << t.seen;

  int status = 0;
  ASSERT_EQ(waitpid(t.child, &status, 0), t.child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(t.master);
}
