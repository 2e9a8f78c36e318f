#include "common/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/process_settings.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "spawn"

namespace tools
{
  namespace
  {
    constexpr int exec_failed_status = 127;

    // What a child reports through the status pipe when it cannot go on. A
    // successful execve closes the pipe without a word.
    struct child_report
    {
      int stage;  // 0: nothing reported
      int error;
    };
    constexpr int stage_fork = 1;
    constexpr int stage_exec = 2;

    child_report read_report(int fd)
    {
      child_report report{0, 0};
      std::size_t got = 0;
      while (got < sizeof(report))
      {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + got, sizeof(report) - got);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return got == sizeof(report) ? report : child_report{0, 0};
        got += static_cast<std::size_t>(n);
      }
      return report;
    }

    // Runs in a forked child of a possibly threaded process: only
    // async-signal-safe calls, no allocation, no logging (another thread may
    // have held the logger's or the allocator's lock at the fork).
    [[noreturn]] void child_fail(int stage, int error)
    {
      const child_report report{stage, error};
      [[maybe_unused]] const ssize_t ignored = ::write(0, &report, sizeof(report));
      ::_exit(exec_failed_status);
    }

    [[noreturn]] void child_exec(int status_fd, const char* filename, char* const* argv, bool second_fork)
    {
      if (second_fork)
      {
        // The program runs in a grandchild; this child ends at once and is
        // reaped by the caller, so the program is adopted and reaped by the
        // system without the caller's process ignoring SIGCHLD.
        const pid_t pid = ::fork();
        if (pid < 0)
        {
          const int error = errno;
          if (status_fd != 0)
            ::dup2(status_fd, 0);
          child_fail(stage_fork, error);
        }
        if (pid > 0)
          ::_exit(0);
      }
      // Standard input is replaced by the status pipe, which the execve
      // closes (close-on-exec), so the program starts with it closed.
      if (status_fd != 0)
        ::dup2(status_fd, 0);
      ::fcntl(0, F_SETFD, FD_CLOEXEC);
      closefrom(3);
      // An ignored SIGCHLD would survive the execve and break the program's
      // own waiting for its children.
      ::signal(SIGCHLD, SIG_DFL);
      char* const empty_environment[] = {nullptr};
      ::execve(filename, argv, empty_environment);
      child_fail(stage_exec, errno);
    }

    // Waits for one child; EINTR is retried. Returns false with errno set.
    bool wait_for(pid_t pid, int& status, int options)
    {
      while (::waitpid(pid, &status, options) < 0)
        if (errno != EINTR)
          return false;
      return true;
    }
  }

  int spawn(const std::string& filename, const std::vector<std::string>& args, bool wait)
  {
    // Everything the child needs is built before the fork.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0)
    {
      MERROR("Error forking: " << std::strerror(errno));
      return -1;
    }

    const pid_t pid = ::fork();
    if (pid < 0)
    {
      const int error = errno;
      ::close(status_pipe[0]);
      ::close(status_pipe[1]);
      MERROR("Error forking: " << std::strerror(error));
      return -1;
    }
    if (pid == 0)
      child_exec(status_pipe[1], filename.c_str(), argv.data(), !wait);

    ::close(status_pipe[1]);
    // Returns once the program runs (the pipe closes at its execve) or its
    // child has reported why it cannot.
    const child_report report = read_report(status_pipe[0]);
    ::close(status_pipe[0]);

    if (!wait)
    {
      // The intermediate child has ended or is about to; reap it. ECHILD
      // means a SIGCHLD handler of the program got there first.
      int status = 0;
      if (!wait_for(pid, status, 0) && errno != ECHILD)
        MERROR("Error waiting for child: " << std::strerror(errno));
      if (report.stage == stage_fork)
      {
        MERROR("Error forking: " << std::strerror(report.error));
        return -1;
      }
      if (report.stage == stage_exec)
        MERROR("Failed to execve: " << std::strerror(report.error));
      return 0;
    }

    if (report.stage == stage_exec)
      MERROR("Failed to execve: " << std::strerror(report.error));
    while (true)
    {
      int status = 0;
      if (!wait_for(pid, status, WUNTRACED | WCONTINUED))
      {
        MERROR("Error waiting for child: " << std::strerror(errno));
        return -1;
      }
      if (WIFEXITED(status))
      {
        MINFO("Child exited with " << WEXITSTATUS(status));
        return WEXITSTATUS(status);
      }
      if (WIFSIGNALED(status))
      {
        MINFO("Child killed by " << WTERMSIG(status));
        return 128 + WTERMSIG(status);
      }
      // Only stopped or continued: wait on.
    }
  }
}
