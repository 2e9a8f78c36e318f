// The blocking transport under the HTTP client: one outgoing TCP connection,
// optionally in TLS, whose connect, send, receive and close block the calling
// thread until they finish or their deadline passes. No background thread
// runs its I/O: each operation starts one asynchronous step and runs the I/O
// service on the caller's thread until that step completes; a deadline timer
// on the same service closes the socket when the operation overruns.
//
// The TCP connection itself comes from a replaceable connector: a direct
// connection by default, or a SOCKS tunnel. Every connection it hands over
// gets TCP no-delay: a request goes out at once instead of waiting for the
// peer to acknowledge the previous segment.
//
// A call deadline, when set, caps the deadline of every operation, so that a
// caller can bound a series of operations as a whole (a peer that keeps each
// single read alive with a byte now and then cannot stretch it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/ssl_options.h"

namespace quex
{
  namespace net_utils
  {
    // `now` plus `timeout`, or the clock's maximum when that lies beyond it;
    // a timeout of zero or less is over at once.
    inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                                std::chrono::milliseconds timeout) noexcept
    {
      if (timeout.count() <= 0)
        return now;
      const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
      return timeout >= room ? std::chrono::steady_clock::time_point::max() : now + timeout;
    }

    class blocked_mode_client
    {
    public:
      // (host, port, deadline timer, already set) -> a future connected
      // socket. The connector arms its own wait on the timer and gives up
      // when it expires; the caller runs the timer's I/O service.
      using connector_type = std::function<boost::unique_future<boost::asio::ip::tcp::socket>(
        const std::string&, const std::string&, boost::asio::steady_timer&)>;

      enum try_connect_result_t
      {
        connect_ok = 0,
        connect_failed = 1,
        connect_retry_plain = 2,  // TCP up but the TLS handshake failed in autodetect mode
      };

      // The size of one read.
      static constexpr std::size_t read_size = 16384;

      blocked_mode_client();
      ~blocked_mode_client();
      blocked_mode_client(const blocked_mode_client&) = delete;
      blocked_mode_client& operator=(const blocked_mode_client&) = delete;

      // Builds the TLS context for later connections (the current stream
      // keeps its own). May throw what context creation throws.
      void set_ssl(ssl_options_t ssl_options);
      void set_connector(connector_type connector);

      // True when connected, with or without TLS. An autodetect connection
      // whose handshake fails is made again in plain TCP, and the mode stays
      // disabled until the next set_ssl.
      bool connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);
      try_connect_result_t try_connect(const std::string& host, const std::string& port,
                                       std::chrono::milliseconds timeout);

      // True when all of the text was written.
      bool send(boost::string_ref text, std::chrono::milliseconds timeout);
      // Both texts in one write (one segment when they fit), without
      // copying them together.
      bool send(boost::string_ref head, boost::string_ref body, std::chrono::milliseconds timeout);
      // True with the bytes of one read (1 to read_size), or with an empty
      // buffer when the peer closed the connection in order; the connection
      // then counts as closed.
      bool recv(std::string& buffer, std::chrono::milliseconds timeout);
      // Orderly close; false when the shutdown raised an error. The
      // transport is not connected afterwards in both cases.
      bool disconnect();
      // Connected and the socket open; `ssl` receives whether TLS is on.
      bool is_connected(bool* ssl = nullptr);
      // For a connection that has been idle since its last reply: false when
      // the peer has closed it, reset it or sent bytes nobody asked for, so
      // that it must not carry another request. Does not block.
      bool idle_connection_usable();
      // The error of the last failed send or receive (end of stream
      // included), cleared by connect.
      boost::system::error_code last_error() const noexcept { return m_last_error; }

      // No operation runs past `deadline` until the next call; the
      // steady clock's maximum removes the cap.
      void set_call_deadline(std::chrono::steady_clock::time_point deadline) noexcept { m_call_deadline = deadline; }

      // Ends an operation under way on another thread as if its deadline had
      // passed, and every later one at once, until called with false. Safe
      // from any thread: the ending runs as a handler of the operation's own
      // loop. Reads of an owed answer (owe_answer) are not ended but bounded:
      // they go on for `owed_answer_grace` from when the interruption reaches
      // them, within their own deadlines.
      void interrupt(bool interrupted, std::chrono::milliseconds owed_answer_grace = std::chrono::milliseconds(0));
      // Set by the calling thread once a whole request whose answer is owed
      // has been written, until that answer is read or given up.
      void owe_answer(bool owed) noexcept;

      // Final teardown, run by the destructor; always true.
      bool shutdown();

      std::uint64_t get_bytes_sent() const noexcept { return m_bytes_sent; }
      std::uint64_t get_bytes_received() const noexcept { return m_bytes_received; }

    private:
      struct state;

      void set_deadline(std::chrono::milliseconds timeout);
      // The deadline of an owed answer's reads once interrupted, set the
      // first time the interruption is seen.
      std::chrono::steady_clock::time_point owed_deadline(std::chrono::steady_clock::time_point now);
      void check_deadline();
      void shutdown_ssl();
      bool ssl_on() const noexcept;

      std::unique_ptr<state> m_state;
      connector_type m_connector;
      std::chrono::steady_clock::time_point m_call_deadline;
      ssl_options_t m_ssl_options;
      bool m_connected;
      bool m_read_since_connect;
      boost::system::error_code m_last_error;
      std::atomic<bool> m_shutdown_done;
      std::atomic<bool> m_interrupted{false};
      std::atomic<std::int64_t> m_owed_answer_grace_ms{0};
      // The calling thread's (the interruption's handler runs there too).
      bool m_answer_owed = false;
      std::chrono::steady_clock::time_point m_owed_deadline = std::chrono::steady_clock::time_point::max();
      std::atomic<std::uint64_t> m_bytes_sent;
      std::atomic<std::uint64_t> m_bytes_received;
    };
  }
}
