// A blocking TCP client on plain POSIX sockets, independent of the server's
// own I/O code, that writes requests and reads HTTP answers back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace net_test
{
  struct http_answer
  {
    int code = 0;
    std::string head;  // status line and header lines
    std::string body;

    // Matches a whole header line in its exact spelling. The status line is not found this way,
    // having no line break before it; the last header is, because `read_answer` keeps its line
    // break in `head`.
    bool has_line(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
  };

  // Owns one descriptor, -1 when there is none, and a buffer of bytes received but not yet taken.
  // `fill` appends to the buffer, `read_answer` removes one answer from its front, and `received`
  // shows it without removing anything.
  class socket_client
  {
  public:
    socket_client() = default;
    socket_client(const std::string& host, unsigned port) { connect(host, port); }
    ~socket_client() { close(); }
    socket_client(const socket_client&) = delete;
    socket_client& operator=(const socket_client&) = delete;
    // The source gives up its descriptor, or both destructors would close the same number.
    socket_client(socket_client&& other) noexcept : m_fd(other.m_fd), m_buffer(std::move(other.m_buffer))
    {
      other.m_fd = -1;
    }

    void connect(const std::string& host, unsigned port)
    {
      // Only an IPv6 address text contains a colon. The host has to be a numeric address, as
      // inet_pton looks up no names.
      const bool v6 = host.find(':') != std::string::npos;
      m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      if (m_fd < 0)
        throw std::runtime_error("socket");
      int rc;
      if (v6)
      {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      }
      else
      {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      }
      if (rc != 0)
        throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    }

    // Connects from a chosen loopback source address (127.0.0.2 and so on),
    // so that the server sees a host of its own.
    void connect_from(const std::string& source, const std::string& host, unsigned port)
    {
      m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (m_fd < 0)
        throw std::runtime_error("socket");
      // The port stays zero, so the system picks a free source port and only the address is fixed.
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source.c_str(), &local.sin_addr);
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    }

    void close()
    {
      if (m_fd >= 0)
        ::close(m_fd);
      // Makes a second call do nothing, so an explicit close and the destructor can both run.
      m_fd = -1;
    }

    void send(const std::string& data)
    {
      // The socket may take only part of the data at a time, so the loop goes on from the first
      // byte not yet sent.
      std::size_t done = 0;
      while (done < data.size())
      {
        // MSG_NOSIGNAL turns writing to a closed connection into an error here; the default
        // SIGPIPE would end the whole test process.
        const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
          throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
      }
    }

    // Reads what arrives within `timeout`; false when the peer has closed
    // (or reset) the connection.
    bool fill(std::chrono::milliseconds timeout)
    {
      pollfd p{m_fd, POLLIN, 0};
      // True means only that no close was seen, also when nothing arrived, so callers keep a
      // deadline of their own.
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
      char chunk[65536];
      const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
      // Zero is the peer's orderly end, a negative result an error such as a reset.
      if (n <= 0)
        return false;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }

    // The next answer, or nothing when the connection closes first or
    // `timeout` passes. `head_only` for answers to HEAD.
    std::optional<http_answer> read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                           bool head_only = false)
    {
      // One deadline covers all the reads, so a peer that sends byte by byte cannot stretch the
      // wait.
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;)
      {
        // The buffer is searched before the socket is read, as the next answer may have arrived
        // together with the previous one.
        const auto end = m_buffer.find("\r\n\r\n");
        if (end != std::string::npos)
        {
          http_answer answer;
          // For "HTTP/1.1 200 OK", "A: b" and the blank line, `end` is 21: the head keeps 23
          // characters, the last line break included, and the body starts at 25.
          answer.head = m_buffer.substr(0, end + 2);
          // "HTTP/1.1 " is nine characters long, so the status digits start at offset 9.
          answer.code = std::atoi(answer.head.c_str() + 9);
          std::size_t length = 0;
          // The searched text is 18 characters long, which leads to the digits. An answer without
          // this header counts as having no body.
          const auto at = answer.head.find("\r\nContent-Length: ");
          if (at != std::string::npos)
            length = std::strtoull(answer.head.c_str() + at + 18, nullptr, 10);
          // An answer to HEAD may announce the length of a body that is never sent; waiting for it
          // would use up the timeout.
          if (head_only)
            length = 0;
          // While the body is incomplete nothing is removed, and the head is parsed again after
          // the next read.
          if (m_buffer.size() >= end + 4 + length)
          {
            answer.body = m_buffer.substr(end + 4, length);
            m_buffer.erase(0, end + 4 + length);
            return answer;
          }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
          return std::nullopt;
        if (!fill(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
          return std::nullopt;
      }
    }

    // Whether the server closes the connection within `timeout` (anything
    // it sends meanwhile is kept).
    bool closed_within(std::chrono::milliseconds timeout)
    {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      // Waits in slices of 50 ms, since `fill` also returns true when nothing came; the deadline
      // is looked at between slices.
      while (std::chrono::steady_clock::now() < deadline)
      {
        if (!fill(std::chrono::milliseconds(50)))
          return true;
      }
      return false;
    }

    const std::string& received() const { return m_buffer; }
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
    std::string m_buffer;
  };
}
