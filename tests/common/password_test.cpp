/*
 * Checks how a password is obtained from a login string, from redirected standard input and from a
 * terminal. For the terminal cases a child process runs the prompt on a pseudo-terminal while the
 * parent plays the user on the master side, and the outcome comes back over a separate pipe. The
 * parent types an entry only after its question has appeared and echo is off, which keeps the
 * recorded screen the same from run to run. The redirected cases replace descriptor 0 of the test
 * process itself, so nothing else may read standard input meanwhile.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "common/password.h"
#include "test_support.h"

namespace
{
  // Copies by size and not up to a terminator, so a password holding a zero byte is compared
  // whole.
  std::string str(const quex::wipeable_string& w)
  {
    return std::string(w.data(), w.size());
  }

  TEST(login, splits_at_the_first_colon_or_asks_for_the_password)
  {
    struct
    {
      std::string text;
      bool verify;
      const char* user;
      const char* password;
      // The colon decides, not the length of what follows: "alice:" is an empty password without a
      // question, "alice" asks.
      bool prompted;
    } cases[] = {
      {"alice:secret", false, "alice", "secret", false},
      {"alice:", false, "alice", "", false},
      {":secret", false, "", "secret", false},
      {"alice:se:cret", false, "alice", "se:cret", false},
      {"alice", true, "alice", "typed", true},
      {"alice", false, "alice", "typed", true},
    };
    for (auto& c : cases)
    {
      bool prompted = false;
      // Starts as the opposite of the expected value, so only a call of the prompt with the right
      // flag can make the check below pass.
      bool verify_seen = !c.verify;
      std::string text = c.text;
      const auto l = tools::login::parse(std::move(text), c.verify, [&](bool verify) {
        prompted = true;
        verify_seen = verify;
        return boost::make_optional(tools::password_container(std::string("typed")));
      });
      ASSERT_TRUE(l) << c.text;
      EXPECT_EQ(l->username, c.user);
      EXPECT_EQ(str(l->password.password()), c.password);
      EXPECT_EQ(prompted, c.prompted);
      if (c.prompted)
      {
        EXPECT_EQ(verify_seen, c.verify);
      }
      EXPECT_TRUE(text.empty());  // the input does not survive
    }
  }

  TEST(login, fails_only_when_the_prompt_gives_nothing)
  {
    const auto none = [](bool) { return boost::optional<tools::password_container>(); };
    EXPECT_FALSE(tools::login::parse("alice", false, none));
    // The same empty prompt does no harm here, since the text after the colon already gives the
    // password.
    EXPECT_TRUE(tools::login::parse("alice:x", false, none));
  }

  TEST(password_container, takes_over_and_wipes_its_source)
  {
    std::string source = "hunter2";
    tools::password_container p(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(str(p.password()), "hunter2");
    tools::password_container moved(std::move(p));
    EXPECT_EQ(str(moved.password()), "hunter2");
  }

  // Standard input redirected from a file for the life of the object.
  class redirected_stdin
  {
  public:
    explicit redirected_stdin(const std::string& bytes)
    {
      // The stream is a temporary, closed at the end of this statement, so the bytes are in the
      // file before it is opened for reading.
      std::ofstream(m_dir.file("in"), std::ios::binary) << bytes;
      // Keeps the original standard input open, for the destructor to put back.
      m_saved = ::dup(0);
      const int fd = ::open(m_dir.file("in").c_str(), O_RDONLY);
      ::dup2(fd, 0);
      ::close(fd);
    }
    ~redirected_stdin()
    {
      ::dup2(m_saved, 0);
      ::close(m_saved);
    }

  private:
    kavrel_test::temp_dir m_dir;
    int m_saved;
  };

  TEST(password_container, reads_one_line_of_redirected_input)
  {
    struct
    {
      // Input ends at a newline, a carriage return, 1024 characters or the end of the file, and an
      // empty file is an empty password, not a failure. The delete byte is kept here, while on a
      // terminal it edits. The explicit length 11 carries the text past its zero byte.
      std::string input;
      std::string expected;
    } cases[] = {
      {"line one\nline two\n", "line one"},
      {"carriage\rreturn", "carriage"},
      {std::string(2000, 'a'), std::string(1024, 'a')},
      {"", ""},
      {"no end of line", "no end of line"},
      {std::string("with\0zero\x7f\b", 11), std::string("with\0zero\x7f\b", 11)},
    };
    for (const auto& c : cases)
    {
      redirected_stdin in(c.input);
      // No message is written and verify is not applied.
      const auto p = tools::password_container::prompt(true, "Wallet password");
      ASSERT_TRUE(p);
      EXPECT_EQ(str(p->password()), c.expected);
    }
  }

  struct tty_result
  {
    bool ok = false;
    std::string password;
    std::string screen;  // everything the prompt wrote to the terminal
  };

  // Polls the terminal's settings through the master, about five seconds at most. Text typed while
  // echo is still on would appear on the screen and fail the checks for hidden entry.
  bool echo_is(int master, bool on)
  {
    for (int i = 0; i < 5000; ++i)
    {
      struct termios t;
      if (::tcgetattr(master, &t) == 0 && bool(t.c_lflag & ECHO) == on)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Collects output until none arrives for timeout_ms; the wait starts anew after each read. Once
  // the child's side is closed, read() fails and ends the loop.
  void drain(int master, std::string& screen, int timeout_ms)
  {
    char buf[512];
    struct pollfd p = {master, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0)
    {
      const ssize_t n = ::read(master, buf, sizeof(buf));
      if (n <= 0)
        break;
      screen.append(buf, static_cast<size_t>(n));
    }
  }

  // Both questions hold ": " once and the mismatch message does not, so the count equals the
  // questions asked so far.
  size_t prompts_shown(const std::string& screen)
  {
    size_t n = 0;
    for (size_t at = screen.find(": "); at != std::string::npos; at = screen.find(": ", at + 1))
      ++n;
    return n;
  }

  // Runs the prompt in a child on a pseudo-terminal and types each entry
  // once its question is on the screen and the terminal's echo is off, as a
  // person would.
  tty_result prompt_on_tty(bool verify, const std::vector<std::string>& entries)
  {
    // The result has its own pipe because the child's standard output is the terminal, whose text
    // is compared exactly.
    int result_pipe[2];
    EXPECT_EQ(::pipe(result_pipe), 0);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
      ::close(result_pipe[0]);
      const auto p = tools::password_container::prompt(verify, "Wallet password", true);
      // The leading digit tells an empty password ("1") from a failed prompt ("0"). If the child
      // dies before writing, the parent reads nothing and reports a failure.
      std::string out = p ? "1" + str(p->password()) : "0";
      ssize_t w = ::write(result_pipe[1], out.data(), out.size());
      (void)w;
      ::_exit(0);
    }
    ::close(result_pipe[1]);
    tty_result r;
    for (size_t i = 0; i < entries.size(); ++i)
    {
      // Entry i waits for question i + 1: the third entry, at index 2, is typed only when three
      // questions have been shown. Without output the wait ends after about five seconds.
      for (int tries = 0; tries < 500 && prompts_shown(r.screen) < i + 1; ++tries)
        drain(master, r.screen, 10);
      EXPECT_TRUE(echo_is(master, false));
      EXPECT_EQ(::write(master, entries[i].data(), entries[i].size()), static_cast<ssize_t>(entries[i].size()));
    }
    // Waiting before reading cannot block the child: its result is a digit and at most 1024
    // characters, which fits in the pipe.
    int status = 0;
    ::waitpid(pid, &status, 0);
    drain(master, r.screen, 50);
    ::close(master);
    std::string out;
    char buf[2048];
    ssize_t n;
    // Reaches end of file only because the parent closed its own write end above and the child has
    // exited.
    while ((n = ::read(result_pipe[0], buf, sizeof(buf))) > 0)
      out.append(buf, static_cast<size_t>(n));
    ::close(result_pipe[0]);
    r.ok = !out.empty() && out[0] == '1';
    r.password = out.empty() ? "" : out.substr(1);
    return r;
  }

  TEST(password_container, terminal_entry_is_hidden_and_edited)
  {
    struct
    {
      const char* name;
      // The bytes typed for each question. In "s3c\x7f\n" the delete byte removes the c and leaves
      // "s3". The 1030 characters have no line end, so reaching 1024 must finish the entry by
      // itself.
      std::vector<std::string> entries;
      bool ok;
      std::string password;
    } cases[] = {
      {"delete removes the last character", {"s3c\x7f\n"}, true, "s3"},
      {"delete on an empty buffer", {"\x7f\x7fq9\r"}, true, "q9"},
      {"backspace is an ordinary character", {"x\by\n"}, true, "x\by"},
      {"ctrl-d fails even after characters", {"s3cr\x04"}, false, ""},
      {"an empty line is an empty password", {"\n"}, true, ""},
      {"at most 1024 characters", {std::string(1030, 'k')}, true, std::string(1024, 'k')},
    };
    for (const auto& c : cases)
    {
      const tty_result r = prompt_on_tty(false, c.entries);
      EXPECT_EQ(r.ok, c.ok) << c.name;
      EXPECT_EQ(r.password, c.password) << c.name;
      EXPECT_EQ(r.screen.find("s3"), std::string::npos) << c.name << ": typed text was echoed";
      EXPECT_EQ(r.screen.find("kkk"), std::string::npos) << c.name << ": typed text was echoed";
      EXPECT_EQ(r.screen.rfind("Wallet password: ", 0), 0u) << c.name;
    }
  }

  TEST(password_container, confirmation_repeats_the_whole_question_on_mismatch)
  {
    // The first two entries differ, so both questions are asked again and the last two settle it.
    // The screen shows \r\n because the terminal puts a carriage return before each newline.
    const tty_result r = prompt_on_tty(true, {"first1\n", "second2\n", "agreed3\n", "agreed3\n"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.password, "agreed3");
    EXPECT_EQ(r.screen,
              "Wallet password: \r\nConfirm password: \r\nPasswords do not match! Please try again.\r\n"
              "Wallet password: \r\nConfirm password: \r\n");

    // Ctrl-D at the confirming question fails the whole prompt and does not start another round.
    const tty_result failed = prompt_on_tty(true, {"first1\n", "\x04"});
    EXPECT_FALSE(failed.ok);
  }
}
