#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/spawn.h"
#include "log_capture.h"
#include "probe_report.h"
#include "test_support.h"

namespace
{
  // Sets a SIGCHLD disposition for the test and restores the previous one.
  struct sigchld_as
  {
    struct sigaction saved;
    explicit sigchld_as(void (*handler)(int))
    {
      struct sigaction sa = {};
      sa.sa_handler = handler;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGCHLD, &sa, &saved);
    }
    ~sigchld_as() { ::sigaction(SIGCHLD, &saved, nullptr); }
  };

  void (*sigchld_handler())(int)
  {
    struct sigaction sa;
    ::sigaction(SIGCHLD, nullptr, &sa);
    return sa.sa_handler;
  }

  // Whether this process has any child left, ended or running.
  bool has_children()
  {
    int status;
    return !(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
  }

  TEST(spawn, waiting_returns_the_exit_code_or_the_signal)
  {
    struct
    {
      std::vector<std::string> args;
      int expected;
      const char* logged;
    } cases[] = {
      {{"sh", "-c", "exit 3"}, 3, "Child exited with 3"},
      {{"sh", "-c", "exit 0"}, 0, "Child exited with 0"},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "Child killed by 15"},
    };
    for (const auto& c : cases)
    {
      kavrel_test::log_capture logs("spawn:INFO");
      EXPECT_EQ(tools::spawn("/bin/sh", c.args, true), c.expected) << c.args.back();
      EXPECT_EQ(logs.count("spawn", c.logged), 1u) << logs.all_text();
    }
    EXPECT_FALSE(has_children());
  }

  TEST(spawn, a_program_that_cannot_run_is_logged_by_the_parent)
  {
    for (const bool wait : {true, false})
    {
      kavrel_test::log_capture logs("spawn:INFO");
      const int result = tools::spawn("/nonexistent/program", {"program"}, wait);
      EXPECT_EQ(result, wait ? 127 : 0);
      EXPECT_EQ(logs.count("spawn", "Failed to execve: No such file or directory"), 1u) << logs.all_text();
      EXPECT_FALSE(has_children()) << wait;
    }
  }

  TEST(spawn, child_gets_no_environment_no_stdin_and_no_inherited_descriptors)
  {
    kavrel_test::temp_dir dir;
    // An inheritable descriptor well above the standard ones.
    const int base = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(base, F_DUPFD, 200);
    ::close(base);
    ASSERT_GE(leaked, 200);
    ::setenv("KAVREL_SPAWN_TEST", "visible", 1);

    for (const bool wait : {true, false})
    {
      const std::string out = dir.file(wait ? "waited" : "not-waited");
      ASSERT_EQ(tools::spawn(ARGV_PROBE, {"probe-name", out, "a b", "$HOME"}, wait), 0);
      const auto report = kavrel_test::read_probe_report(out);
      ASSERT_TRUE(report.present);
      EXPECT_EQ(report.args, (std::vector<std::string>{"probe-name", out, "a b", "$HOME"}));
      EXPECT_EQ(report.env, "0");
      EXPECT_EQ(report.fds.find("0 "), std::string::npos) << report.fds;
      EXPECT_EQ(report.fds.find(std::to_string(leaked)), std::string::npos) << report.fds;
      EXPECT_EQ(report.fds.rfind("1 2", 0), 0u) << report.fds;
    }
    ::close(leaked);
    ::unsetenv("KAVREL_SPAWN_TEST");
  }

  TEST(spawn, not_waiting_leaves_no_child_and_sigchld_as_it_was)
  {
    kavrel_test::temp_dir dir;
    ASSERT_EQ(sigchld_handler(), SIG_DFL);

    // Returns as soon as the program runs, whatever it then does.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tools::spawn("/bin/sleep", {"sleep", "2"}, false), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(tools::spawn("/bin/true", {"true"}, false), 0);

    // Nothing is left to reap (the programs belong to the system now), and
    // the process still handles SIGCHLD by default.
    EXPECT_FALSE(has_children());
    EXPECT_EQ(sigchld_handler(), SIG_DFL);

    // So waiting still works afterwards: through spawn and directly.
    kavrel_test::log_capture logs("spawn:INFO");
    EXPECT_EQ(tools::spawn("/bin/sh", {"sh", "-c", "exit 3"}, true), 3);
    EXPECT_EQ(logs.count("spawn", "Child exited with 3"), 1u) << logs.all_text();
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(5);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
  }

  TEST(spawn, a_program_starts_with_sigchld_at_its_default)
  {
    kavrel_test::temp_dir dir;
    // Even when the caller ignores SIGCHLD, which the program would inherit.
    sigchld_as ignored(SIG_IGN);
    for (const bool wait : {false, true})
    {
      const std::string out = dir.file(wait ? "waited" : "not-waited");
      const int result = tools::spawn(ARGV_PROBE, {"probe", out}, wait);
      // With SIGCHLD ignored the system reaps the child before spawn can wait.
      EXPECT_EQ(result, wait ? -1 : 0);
      EXPECT_EQ(kavrel_test::read_probe_report(out).sigchld, "default");
    }
    EXPECT_EQ(sigchld_handler(), SIG_IGN);
  }
}
