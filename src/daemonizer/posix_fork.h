// Turns the process into a background process without a controlling
// terminal, optionally recording its id in a PID file.
#pragma once

#include <string>

namespace posix
{
  // Forks twice and returns only in the final process, whose standard
  // streams then point at /dev/null and whose id (with a newline) goes to
  // `pidfile` unless that is empty. The starting process and the
  // intermediate one end with status 0. Everything that can go wrong with
  // the PID file (one that names a live process, one that cannot be written)
  // is found before the first fork, while the terminal still sees it. Throws
  // std::runtime_error, in whichever process found the failure.
  void daemonize_fork(const std::string& pidfile);

  // The detached process's word to the process that launched it. `ready`
  // lets the launcher end with status 0; if the detached process ends, or
  // the report is destroyed, before that, the launcher ends with status 1,
  // so a start-up that fails after the fork is not reported as success.
  class startup_report
  {
  public:
    explicit startup_report(int fd = -1) noexcept : m_fd(fd) {}
    startup_report(startup_report&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    startup_report& operator=(startup_report&& other) noexcept;
    startup_report(const startup_report&) = delete;
    startup_report& operator=(const startup_report&) = delete;
    ~startup_report();

    void ready();

  private:
    int m_fd;
  };

  // As daemonize_fork, except that the launching process waits for the
  // detached one's report instead of ending at once.
  startup_report daemonize_fork_reporting(const std::string& pidfile);
}
