// A server program (danted, nginx) run in the foreground as a child of the
// test for as long as the object lives, and the small helpers to give it a
// free loopback port and to wait until it listens. The child is ended by its
// own process group (SIGTERM, then SIGKILL) and reaped, so no process is
// left behind.
#pragma once

#include "test_dependencies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavrel_test
{
  // A port on 127.0.0.1 that was free a moment ago.
  inline std::uint16_t free_loopback_port()
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
  }

  inline bool port_accepts(std::uint16_t port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
      ::close(fd);
    return ok;
  }

  class background_process
  {
  public:
    // Output goes to `log_path`. Throws when the program cannot be started
    // or does not listen on `port` within five seconds.
    background_process(const std::vector<std::string>& argv, const std::string& log_path, std::uint16_t port)
      : background_process(argv, log_path, [port] { return port_accepts(port); })
    {
    }

    // The same, for a program that tells when it is ready in its own way
    // (a file it writes, say): `ready` is asked until it answers true.
    background_process(const std::vector<std::string>& argv, const std::string& log_path,
                       const std::function<bool()>& ready)
    {
      if (const testing::AssertionResult found = have_program(argv.at(0)); !found)
        throw std::runtime_error(found.message());
      std::vector<char*> args;
      for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      m_pid = ::fork();
      if (m_pid < 0)
        throw std::runtime_error("fork failed");
      if (m_pid == 0)
      {
        ::setpgid(0, 0);  // its helpers end with it
        const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0)
        {
          ::dup2(out, 1);
          ::dup2(out, 2);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
          ::dup2(in, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
      }
      ::setpgid(m_pid, m_pid);  // also here: whichever runs first
      for (int waited = 0; waited < 5000; waited += 20)
      {
        if (ready())
          return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
          m_pid = -1;
          throw std::runtime_error(argv[0] + " ended before it was ready; see " + log_path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop();
      throw std::runtime_error(argv[0] + " was not ready; see " + log_path);
    }

    ~background_process() { stop(); }
    background_process(const background_process&) = delete;
    background_process& operator=(const background_process&) = delete;

  private:
    void stop()
    {
      if (m_pid <= 0)
        return;
      ::kill(-m_pid, SIGTERM);
      for (int waited = 0; waited < 3000; waited += 10)
      {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
          ::kill(-m_pid, SIGKILL);  // helpers that outlived their parent
          m_pid = -1;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(-m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }

    pid_t m_pid = -1;
  };
}
