// Run by the spawn and notification tests: writes what it was started with
// (arguments, environment size, open descriptors, SIGCHLD disposition) to the
// file named by its first argument, through a rename so that the reader never
// sees half of it.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
  std::string fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1)
      fds += (fds.empty() ? "" : " ") + std::to_string(fd);

  std::string report;
  for (int i = 0; i < argc; ++i)
    report += std::string("arg:") + argv[i] + "\n";
  int env = 0;
  for (char** e = environ; e && *e; ++e)
    ++env;
  report += "env:" + std::to_string(env) + "\n";
  report += "fds:" + fds + "\n";
  struct sigaction sa;
  ::sigaction(SIGCHLD, nullptr, &sa);
  report += std::string("sigchld:") + (sa.sa_handler == SIG_IGN ? "ignored" : sa.sa_handler == SIG_DFL ? "default" : "handled") + "\n";

  if (argc < 2)
    return 2;
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f)
    return 2;
  std::fwrite(report.data(), 1, report.size(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 2;
}
