// kavrel-test-daemon: the loopback daemon as a program, for scripts that run
// the wallet server against a daemon. It serves a test-network chain that
// starts with the genesis block, on 127.0.0.1, and grows when a loopback
// peer calls its JSON-RPC method "test_mine" (loopback_daemon.h).
//
//   kavrel-test-daemon [--port N] [--port-file PATH] [--hard-fork-version V] [--log-file PATH]
//
// Port 0 (the default) takes a free port. Once it answers, the program
// prints the port as the one line of its standard output and, with
// --port-file, writes the same line to PATH (whole, by a rename). It logs
// only to --log-file, and runs until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "loopback_daemon.h"
#include "mlog.h"

namespace
{
  int usage()
  {
    std::cerr << "usage: kavrel-test-daemon [--port N] [--port-file PATH] [--hard-fork-version V] [--log-file PATH]\n";
    return 2;
  }

  bool write_whole(const std::string& path, const std::string& text)
  {
    const std::string partial = path + ".partial";
    {
      std::ofstream out(partial, std::ios::trunc);
      if (!(out << text) || !out.flush())
        return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
  }
}

int main(int argc, char** argv)
{
  // Blocked before any thread starts, so that every thread inherits the
  // mask and the signals wait for sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string port = "0";
  std::string port_file;
  std::string log_file;
  unsigned long hard_fork_version = 16;
  for (int i = 1; i < argc; ++i)
  {
    const std::string option = argv[i];
    if (i + 1 == argc)
      return usage();
    const std::string value = argv[++i];
    if (option == "--port")
      port = value;
    else if (option == "--port-file")
      port_file = value;
    else if (option == "--log-file")
      log_file = value;
    else if (option == "--hard-fork-version")
    {
      char* end = nullptr;
      hard_fork_version = std::strtoul(value.c_str(), &end, 10);
      if (*end || hard_fork_version < 1 || hard_fork_version > 16)
        return usage();
    }
    else
      return usage();
  }
  mlog_configure(log_file, false);

  try
  {
    kavrel_test::loopback_daemon daemon(quillstone::TESTNET, static_cast<std::uint8_t>(hard_fork_version), port);
    // Wallets the served program makes are dated today, as the blocks they
    // are paid in must be.
    daemon.date_blocks_by_the_clock();
    const std::string line = daemon.port() + "\n";
    if (!port_file.empty() && !write_whole(port_file, line))
    {
      std::cerr << "kavrel-test-daemon: cannot write " << port_file << "\n";
      return 1;
    }
    std::cout << line << std::flush;
    int signal = 0;
    sigwait(&stop, &signal);
  }
  catch (const std::exception& e)
  {
    std::cerr << "kavrel-test-daemon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
