// A TCP server on 127.0.0.1 that plays a fixed script per accepted
// connection: read a request (head and Content-Length body), send exact
// bytes, pause, or close. It records every request it reads, so a test sees
// exactly what a client sent. Plain POSIX sockets, one thread per connection.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavrel_test
{
  struct script_step
  {
    enum kind_t
    {
      read_request,  // a request head and its Content-Length body
      read_bytes,    // exactly `count` bytes
      send,
      pause,
      close
    };
    kind_t kind;
    std::string data;
    int count = 0;  // bytes for read_bytes, milliseconds for pause
  };

  inline script_step read_request() { return {script_step::read_request, {}, 0}; }
  inline script_step read_bytes(int count) { return {script_step::read_bytes, {}, count}; }
  inline script_step send_bytes(std::string data) { return {script_step::send, std::move(data), 0}; }
  inline script_step pause_ms(int ms) { return {script_step::pause, {}, ms}; }
  inline script_step close_connection() { return {script_step::close, {}, 0}; }

  using script = std::vector<script_step>;

  class scripted_server
  {
  public:
    // Connection i plays scripts[i]; later connections are closed at once.
    explicit scripted_server(std::vector<script> scripts) : m_scripts(std::move(scripts))
    {
      m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
      if (m_listen < 0)
        throw std::runtime_error("socket failed");
      const int one = 1;
      ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = 0;
      if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("bind or listen failed");
      socklen_t length = sizeof(address);
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
      m_port = ntohs(address.sin_port);
      m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~scripted_server()
    {
      m_stop = true;
      m_acceptor.join();
      for (auto& worker : m_workers)
        worker.join();
      ::close(m_listen);
    }

    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string port_text() const { return std::to_string(m_port); }

    // Requests (and counted reads) so far, each as received.
    std::vector<std::string> requests() const
    {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_requests;
    }
    unsigned connections() const { return m_connections; }

  private:
    void accept_loop()
    {
      while (!m_stop)
      {
        pollfd ready{m_listen, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
          continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
          continue;
        const unsigned index = m_connections++;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (index >= m_scripts.size())
        {
          ::close(fd);
          continue;
        }
        m_workers.emplace_back([this, fd, index] { play(fd, m_scripts[index]); });
      }
    }

    // Reads with a bound, so that a script waiting for a client that went
    // elsewhere ends by itself; false at the end of the stream.
    bool read_some(int fd, std::string& buffer)
    {
      for (int waited = 0; waited < 5000 && !m_stop; waited += 20)
      {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0)
          continue;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0)
          return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      return false;
    }

    void play(int fd, const script& steps)
    {
      std::string pending;
      for (const script_step& step : steps)
      {
        if (step.kind == script_step::read_request)
        {
          std::size_t end;
          while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            if (!read_some(fd, pending))
              goto done;
          std::size_t body = 0;
          const std::string head = pending.substr(0, end + 4);
          const std::size_t length = head.find("Content-Length: ");
          if (length != std::string::npos)
            body = std::strtoul(head.c_str() + length + 16, nullptr, 10);
          while (pending.size() < end + 4 + body)
            if (!read_some(fd, pending))
              goto done;
          {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(pending.substr(0, end + 4 + body));
          }
          pending.erase(0, end + 4 + body);
        }
        else if (step.kind == script_step::read_bytes)
        {
          while (pending.size() < static_cast<std::size_t>(step.count))
            if (!read_some(fd, pending))
              goto done;
          {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(pending.substr(0, static_cast<std::size_t>(step.count)));
          }
          pending.erase(0, static_cast<std::size_t>(step.count));
        }
        else if (step.kind == script_step::send)
        {
          std::size_t sent = 0;
          while (sent < step.data.size())
          {
            const ssize_t wrote = ::send(fd, step.data.data() + sent, step.data.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
              goto done;
            sent += static_cast<std::size_t>(wrote);
          }
        }
        else if (step.kind == script_step::pause)
        {
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
          while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step.count, 10)));
        }
        else
          break;
      }
    done:
      ::close(fd);
    }

    std::vector<script> m_scripts;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_connections{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;  // touched by the acceptor only until it is joined
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
  };

  // Calls `use` with this process's socket whose peer is 127.0.0.1:`port`
  // (the client's end of a loopback connection to a server on that port)
  // and answers what it answers, or `none` when there is no such socket.
  template <class t_use>
  int with_socket_towards(std::uint16_t port, int none, const t_use& use)
  {
    DIR* const fds = ::opendir("/proc/self/fd");
    if (!fds)
      return none;
    int found = none;
    while (const dirent* entry = ::readdir(fds))
    {
      const int fd = std::atoi(entry->d_name);
      sockaddr_in peer{};
      socklen_t length = sizeof(peer);
      if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
          peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
        continue;
      found = use(fd);
      break;
    }
    ::closedir(fds);
    return found;
  }

  // The TCP no-delay option of the socket towards 127.0.0.1:`port`: 1 or 0,
  // or -1 when there is no such socket.
  inline int no_delay_towards(std::uint16_t port)
  {
    return with_socket_towards(port, -1, [](int fd) {
      int value = 0;
      socklen_t length = sizeof(value);
      if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0)
        return -1;
      return value != 0 ? 1 : 0;
    });
  }

  // Whether the server at 127.0.0.1:`port` has closed its side of this
  // process's connection to it and the close has reached this end (the
  // socket waits for its own close); false without such a socket.
  inline bool peer_closed_towards(std::uint16_t port)
  {
    return with_socket_towards(port, 0, [](int fd) {
      tcp_info info{};
      socklen_t length = sizeof(info);
      return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE_WAIT;
    }) != 0;
  }
}
