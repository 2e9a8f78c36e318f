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
}
