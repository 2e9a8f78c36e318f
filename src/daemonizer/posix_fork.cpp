#include "daemonizer/posix_fork.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace posix
{
  namespace
  {
    bool names_live_process(const std::string& pidfile)
    {
      std::ifstream in(pidfile);
      if (!in)
        return false;
      int pid = 0;
      // Signal 0 only probes for existence (and permission).
      return (in >> pid) && pid > 1 && ::kill(pid, 0) == 0;
    }

    void write_all(int fd, const std::string& text)
    {
      std::size_t done = 0;
      while (done < text.size())
      {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return;
        done += static_cast<std::size_t>(n);
      }
    }

    // The parents leave with _exit: their copies of the program's state
    // (buffered output, exit handlers, static objects) belong to the final
    // process, which goes on with them.
    [[noreturn]] void leave_parent(int pid_fd)
    {
      if (pid_fd >= 0)
        ::close(pid_fd);
      ::_exit(0);
    }

    // The launcher's wait: one byte means the detached process is ready;
    // the end of the pipe without it means it ended (or gave up) first.
    [[noreturn]] void wait_for_report(int pid_fd, int report_fd)
    {
      if (pid_fd >= 0)
        ::close(pid_fd);
      char byte = 0;
      ssize_t n;
      do
        n = ::read(report_fd, &byte, 1);
      while (n < 0 && errno == EINTR);
      ::_exit(n == 1 ? 0 : 1);
    }

    // `report` holds a pipe (read end, write end) when the launcher is to
    // wait; otherwise both are -1.
    void fork_twice(const std::string& pidfile, int report[2])
    {
      int pid_fd = -1;
      if (!pidfile.empty())
      {
        if (names_live_process(pidfile))
          MERROR_THROW("PID file " + pidfile + " already exists and the PID therein is valid");
        pid_fd = ::open(pidfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (pid_fd < 0)
          MERROR_THROW("Failed to open specified PID file for writing");
      }

      // What the program printed so far ("Forking to background...") must
      // reach the terminal once, before the parents leave without flushing.
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);

      pid_t pid = ::fork();
      if (pid < 0)
      {
        if (pid_fd >= 0)
          ::close(pid_fd);
        MERROR_THROW("First fork failed");
      }
      if (pid > 0)
      {
        if (report[0] >= 0)
        {
          ::close(report[1]);
          wait_for_report(pid_fd, report[0]);
        }
        leave_parent(pid_fd);
      }
      if (report[0] >= 0)
      {
        ::close(report[0]);
        report[0] = -1;
      }

      ::setsid();

      pid = ::fork();
      if (pid < 0)
      {
        if (pid_fd >= 0)
          ::close(pid_fd);
        MERROR_THROW("Second fork failed");
      }
      if (pid > 0)
        leave_parent(pid_fd);

      if (pid_fd >= 0)
      {
        write_all(pid_fd, std::to_string(::getpid()) + "\n");
        ::close(pid_fd);
      }

      ::close(STDIN_FILENO);
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
      if (::open("/dev/null", O_RDONLY) < 0 || ::open("/dev/null", O_WRONLY) < 0)
        MERROR_THROW("Unable to open /dev/null");
      if (::dup(STDOUT_FILENO) < 0)
        MERROR_THROW("Unable to dup output descriptor");
    }
  }

  void daemonize_fork(const std::string& pidfile)
  {
    int no_report[2] = {-1, -1};
    fork_twice(pidfile, no_report);
  }

  startup_report daemonize_fork_reporting(const std::string& pidfile)
  {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
      MERROR_THROW("Failed to create the start-up report pipe");
    try
    {
      fork_twice(pidfile, report);
    }
    catch (...)
    {
      if (report[0] >= 0)
        ::close(report[0]);
      ::close(report[1]);
      throw;
    }
    return startup_report(report[1]);
  }

  startup_report::~startup_report()
  {
    if (m_fd >= 0)
      ::close(m_fd);
  }

  startup_report& startup_report::operator=(startup_report&& other) noexcept
  {
    if (this != &other)
    {
      if (m_fd >= 0)
        ::close(m_fd);
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }

  void startup_report::ready()
  {
    if (m_fd < 0)
      return;
    const char byte = 1;
    ssize_t n;
    do
      n = ::write(m_fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(m_fd);
    m_fd = -1;
  }
}
