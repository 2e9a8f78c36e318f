// A daemon that takes connections on 127.0.0.1 and never answers: it
// accepts them and reads nothing, so every call to it waits for its
// time-out. Closing it shuts the connections down, which ends the calls
// waiting on it (in child processes too).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavrel_test
{
  struct silent_daemon
  {
    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<int> held;  // the acceptor's until it is joined
    std::thread acceptor;

    silent_daemon()
    {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0)
        throw std::runtime_error("silent daemon");
      socklen_t len = sizeof(a);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
      acceptor = std::thread([this] {
        while (!stop)
        {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 20) == 1)
          {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
            {
              held.push_back(c);
              ++accepted;
            }
          }
        }
      });
    }
    ~silent_daemon() { close(); }
    void close()
    {
      if (!acceptor.joinable())
        return;
      stop = true;
      acceptor.join();
      // Shut down, not only closed: a child process may hold a copy.
      for (const int c : held)
      {
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  };
}
