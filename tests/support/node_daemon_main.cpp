// kavrel-test-node: the node daemon as a program, for scripts that run the
// wallet server against the project's own node core. It serves a
// regression-test chain in LMDB under --data-dir (validation, pool, the
// miner at fixed difficulty 4) on 127.0.0.1; loopback peers may also call
// its JSON-RPC control methods "test_mine" and "test_submit_block"
// (node_chain.h).
//
//   kavrel-test-node --data-dir PATH [--keep-fakechain] [--port N]
//                    [--port-file PATH] [--log-file PATH]
//
// Without --keep-fakechain the chain starts anew at the genesis block; with
// it, the node goes on with the chain left in the folder. Port 0 (the
// default) takes a free port. Once it answers, the program prints the port
// as the one line of its standard output and, with --port-file, writes the
// same line to PATH (whole, by a rename). It logs only to --log-file, and
// runs until SIGINT or SIGTERM, then closes the chain.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "mlog.h"
#include "node_chain.h"

// The chain's init hands the seed block to the RandomX code, which builds
// its cache in a detached thread: a node that stops while that thread
// allocates has not leaked. (Read by the sanitizer builds only.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  int usage()
  {
    std::cerr << "usage: kavrel-test-node --data-dir PATH [--keep-fakechain] [--port N] [--port-file PATH] "
                 "[--log-file PATH]\n";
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

  kavrel_test::node_chain_options options;
  std::string port = "0";
  std::string port_file;
  std::string log_file;
  for (int i = 1; i < argc; ++i)
  {
    const std::string option = argv[i];
    if (option == "--keep-fakechain")
    {
      options.keep_chain = true;
      continue;
    }
    if (i + 1 == argc)
      return usage();
    const std::string value = argv[++i];
    if (option == "--data-dir")
      options.data_dir = value;
    else if (option == "--port")
      port = value;
    else if (option == "--port-file")
      port_file = value;
    else if (option == "--log-file")
      log_file = value;
    else
      return usage();
  }
  if (options.data_dir.empty())
    return usage();
  mlog_configure(log_file, false);

  try
  {
    kavrel_test::node_daemon daemon(options, port);
    const std::string line = daemon.port() + "\n";
    if (!port_file.empty() && !write_whole(port_file, line))
    {
      std::cerr << "kavrel-test-node: cannot write " << port_file << "\n";
      return 1;
    }
    std::cout << line << std::flush;
    int signal = 0;
    sigwait(&stop, &signal);
  }
  catch (const std::exception& e)
  {
    std::cerr << "kavrel-test-node: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
