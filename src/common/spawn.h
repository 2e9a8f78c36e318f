// Starting another program as a child process, directly (no shell), with an
// empty environment and no inherited descriptors beyond standard output and
// standard error.
#pragma once

#include <string>
#include <vector>

namespace tools
{
  // Executes `filename` with `args` (args[0] being the name the program sees
  // as its own). Without `wait`: 0 once the program runs; it runs as a
  // grandchild that the system adopts and reaps, so nothing is left for the
  // caller to wait for and the process's SIGCHLD handling stays as it was.
  // With `wait`: the child's exit code, 128 plus the signal number when a
  // signal ended it. -1 when the child cannot be started or waited for. A
  // program that cannot be executed is logged ("Failed to execve: ") and its
  // child exits with 127.
  int spawn(const std::string& filename, const std::vector<std::string>& args, bool wait);
}
