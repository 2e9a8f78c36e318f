// Reading what argv_probe wrote.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kavrel_test
{
  struct probe_report
  {
    bool present = false;
    std::vector<std::string> args;
    std::string env, fds, sigchld;
  };

  // Waits up to 60 s for the probe's report to appear: the probe is a
  // program of its own, started on a machine that may be busy.
  inline probe_report read_probe_report(const std::string& path)
  {
    probe_report r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::ifstream in;
    while (std::chrono::steady_clock::now() < deadline)
    {
      in.open(path);
      if (in)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!in)
      return r;
    r.present = true;
    for (std::string line; std::getline(in, line);)
    {
      const auto colon = line.find(':');
      const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      if (key == "arg")
        r.args.push_back(value);
      else if (key == "env")
        r.env = value;
      else if (key == "fds")
        r.fds = value;
      else if (key == "sigchld")
        r.sigchld = value;
    }
    return r;
  }
}
