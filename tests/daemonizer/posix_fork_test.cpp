/*
 * Runs posix::daemonize_fork for real and checks the process that comes out of it.
 * daemonize_in_child forks a starter, which daemonizes, and the final process sends one line about
 * its session, descriptors, directory and umask back through a pipe. The tests compare that line,
 * the starter's exit status and output, and the PID file. Refusals are instead provoked in the
 * test process itself, since they must come as exceptions before any fork.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemonizer/posix_fork.h"
#include "log_capture.h"
#include "test_support.h"

namespace
{
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Compares the device number rather than a path, as a descriptor does not carry its name, and
  // also requires the exact access mode.
  bool on_dev_null(int fd, int access_mode)
  {
    struct stat null_st, fd_st;
    return ::stat("/dev/null", &null_st) == 0 && ::fstat(fd, &fd_st) == 0 && S_ISCHR(fd_st.st_mode) &&
           fd_st.st_rdev == null_st.st_rdev && (::fcntl(fd, F_GETFL) & O_ACCMODE) == access_mode;
  }

  struct daemon_run
  {
    int starter_status = -1;
    std::string report;  // "ok <pid> ..." from the final process, or "error <what>"
    // Stays 0 unless the report begins with "ok ", so a positive value means that daemonizing
    // succeeded.
    pid_t final_pid = 0;
    std::string printed;  // what the starter's standard output received
  };

  // Forks a starter that prints a line without flushing and daemonizes; the
  // final process reports on itself through a pipe that stays open in it.
  daemon_run daemonize_in_child(const std::string& pidfile, const std::string& stdout_file)
  {
    daemon_run run;
    int report_pipe[2];
    if (::pipe(report_pipe) != 0)
      return run;
    // Taken before the fork, so the final process can tell whether it has left the test's session.
    const pid_t test_sid = ::getsid(0);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof(cwd)))
      return run;

    const pid_t starter = ::fork();
    if (starter == 0)
    {
      ::close(report_pipe[0]);
      const int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::close(out);
      ::umask(027);
      // The line is still buffered when daemonize_fork begins. It must reach the file exactly
      // once: it would be lost if nobody flushed it, and doubled if two processes flushed their
      // copies.
      std::cout << "Forking to background...\n";
      std::string line;
      try
      {
        // Only the final process is expected to return from this call. A refusal lands in the
        // catch below and is reported through the same pipe.
        posix::daemonize_fork(pidfile);
        char now_cwd[4096];
        const bool same_cwd = ::getcwd(now_cwd, sizeof(now_cwd)) && std::string(now_cwd) == cwd;
        // umask can be read only by setting it. The change does no harm, as the process exits
        // right after reporting.
        const mode_t mask = ::umask(0);
        line = "ok " + std::to_string(::getpid()) + " leader=" + std::to_string(::getsid(0) == ::getpid()) +
               " new_session=" + std::to_string(::getsid(0) != test_sid) +
               " null=" + std::to_string(on_dev_null(0, O_RDONLY) && on_dev_null(1, O_WRONLY) &&
                                         on_dev_null(2, O_WRONLY)) +
               " cwd=" + std::to_string(same_cwd) + " umask=" + std::to_string(mask);
      }
      catch (const std::exception& e)
      {
        line = std::string("error ") + e.what();
      }
      [[maybe_unused]] const ssize_t n = ::write(report_pipe[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(report_pipe[1]);
    if (starter < 0)
    {
      ::close(report_pipe[0]);
      return run;
    }
    // EOF once every copy of the write end (starter, intermediate, final) is
    // gone.
    pollfd pfd{report_pipe[0], POLLIN, 0};
    char buffer[512];
    // Each wait lasts at most ten seconds. A timeout ends the loop with what has arrived so far,
    // and an empty report then fails the caller's check.
    while (::poll(&pfd, 1, 10000) > 0)
    {
      const ssize_t n = ::read(report_pipe[0], buffer, sizeof(buffer));
      if (n <= 0)
        break;
      run.report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report_pipe[0]);
    ::waitpid(starter, &run.starter_status, 0);
    // stoi stops at the first character that is not a digit, so "1234 leader=0" gives 1234.
    if (run.report.rfind("ok ", 0) == 0)
      run.final_pid = std::stoi(run.report.substr(3));
    // Read after the starter has been waited for, so text it flushed while exiting is included.
    run.printed = read_file(stdout_file);
    EXPECT_NE(run.final_pid, starter);
    return run;
  }

  // Gives a process id that has just become free. The wait is essential, because an unreaped child
  // would still occupy its id.
  pid_t ended_process_id()
  {
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }

  // None of these contents may block the start. Process 1 is running on any Unix system, and
  // kill() takes 0 and negative numbers as process groups, so merely asking whether the number is
  // alive could mistake them for a running instance.
  TEST(posix_fork, final_process_is_detached_and_its_id_replaces_a_stale_pid_file)
  {
    kavrel_test::temp_dir dir;
    const std::string pidfile = dir.file("wallet.pid");
    struct
    {
      const char* name;
      bool exists;
      std::string content;
    } cases[] = {
      {"no file", false, ""},
      {"empty", true, ""},
      {"one", true, "1\n"},
      {"zero", true, "0"},
      {"negative", true, "-42\n"},
      {"text", true, "kavrel\n"},
      {"ended process", true, std::to_string(ended_process_id()) + "\n"},
    };
    for (const auto& c : cases)
    {
      ::unlink(pidfile.c_str());
      // The temporary stream closes at the end of the statement, so the content is on file before
      // the fork.
      if (c.exists)
        std::ofstream(pidfile) << c.content;
      const daemon_run run = daemonize_in_child(pidfile, dir.file("stdout"));
      ASSERT_GT(run.final_pid, 0) << c.name << ": " << run.report;
      EXPECT_TRUE(WIFEXITED(run.starter_status) && WEXITSTATUS(run.starter_status) == 0) << c.name;
      EXPECT_EQ(read_file(pidfile), std::to_string(run.final_pid) + "\n") << c.name;
      // Cuts off "ok" and the varying id. The umask is printed in decimal, so octal 027 appears as
      // 23. leader=0 with new_session=1 means the process is in a new session it does not lead,
      // and so cannot gain a controlling terminal by opening one.
      EXPECT_EQ(run.report.substr(run.report.find(" leader")),
                " leader=0 new_session=1 null=1 cwd=1 umask=" + std::to_string(027))
        << c.name;
      EXPECT_EQ(run.printed, "Forking to background...\n") << c.name;
    }
  }

  TEST(posix_fork, empty_path_writes_no_pid_file)
  {
    kavrel_test::temp_dir dir;
    // The captured output goes to a second directory, so the watched one stays empty unless
    // daemonize_fork creates something under a relative name.
    kavrel_test::temp_dir out_dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const daemon_run run = daemonize_in_child("", out_dir.file("stdout"));
    EXPECT_GT(run.final_pid, 0) << run.report;
    EXPECT_TRUE(WIFEXITED(run.starter_status) && WEXITSTATUS(run.starter_status) == 0);
    EXPECT_EQ(kavrel_test::run_command({"/bin/ls", "-A", dir.path()}).out, "");
    ASSERT_EQ(::chdir("/"), 0);
  }

  // Returns the text of the exception and lets other exception types pass through to the test.
  std::string refusal(const std::string& pidfile)
  {
    try
    {
      posix::daemonize_fork(pidfile);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    // Reaching here would mean a fork happened in the test process.
    ::_exit(99);
  }

  TEST(posix_fork, pid_file_problems_stop_the_start_before_any_fork)
  {
    kavrel_test::temp_dir dir;
    const std::string live = dir.file("live.pid");
    // The test's own id is certain to belong to a running process.
    const std::string live_content = std::to_string(::getpid()) + "\n";
    std::ofstream(live) << live_content;
    const std::string not_a_dir = dir.file("plain-file");
    std::ofstream(not_a_dir) << "x";

    struct
    {
      std::string pidfile;
      std::string message;
    } cases[] = {
      {live, "PID file " + live + " already exists and the PID therein is valid"},
      {not_a_dir + "/wallet.pid", "Failed to open specified PID file for writing"},
      {dir.file("missing-dir/wallet.pid"), "Failed to open specified PID file for writing"},
    };
    for (const auto& c : cases)
    {
      // A fresh capture for each case keeps the count of 1 from including earlier messages.
      kavrel_test::log_capture logs("default:INFO");
      EXPECT_EQ(refusal(c.pidfile), c.message);
      EXPECT_EQ(logs.count("default", c.message), 1u) << logs.all_text();
    }
    // A refused start must leave the running instance's PID file as it was.
    EXPECT_EQ(read_file(live), live_content);
  }
}
