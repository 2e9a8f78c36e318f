/*
 * Builds a blocking client socket, plain or TLS, out of asynchronous Asio operations. A call
 * starts an operation on the client's own io_context and then runs handlers on the calling thread
 * until the operation has stored its result. One timer with a permanently re-armed wait watches
 * over this: when its time passes it closes the socket, which makes the pending operation finish
 * with an error. connect puts a fresh stream in place, send and recv then use it, and m_connected
 * records whether it may carry more traffic. Another thread may interrupt the client by posting a
 * handler into the same loop.
 */
#include "net/net_helper.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/ssl.h>

#include "log.h"
#include "net/direct_connect.h"
#include "net/net_ssl.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      // The context used while TLS is off or not yet configured.
      boost::asio::ssl::context tls12_context()
      {
        boost::asio::ssl::context context{boost::asio::ssl::context::tlsv12_client};
        // Equal lower and upper bounds leave TLS 1.2 as the single version.
        SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
        return context;
      }

      // Marks an operation as still running: a result starts with this value and the pump goes on
      // until the handler overwrites it.
      const boost::system::error_code would_block{boost::system::errc::operation_would_block,
                                                  boost::system::system_category()};
    }

    // Member order matters: io_context is declared first and so destroyed last, after the stream
    // and the timer that refer to it.
    struct blocked_mode_client::state
    {
      state() : io_context(), tls_context(tls12_context()), stream(), deadline(io_context)
      {
        stream = std::make_shared<ssl_stream>(io_context, tls_context);
        // The largest time point stands for "no deadline" throughout the client.
        deadline.expires_at(std::chrono::steady_clock::time_point::max());
      }

      boost::asio::io_context io_context;
      boost::asio::ssl::context tls_context;
      std::shared_ptr<ssl_stream> stream;
      boost::asio::steady_timer deadline;

      // Runs handlers on this thread until `done` holds. The deadline watcher
      // always has a wait pending, so a blocked pump wakes at the latest when
      // the deadline passes.
      template <typename Done>
      void pump(Done done)
      {
        // The condition is tested before the first handler runs, so an operation that is already
        // finished costs no wait.
        while (!done())
        {
          // A stopped io_context makes run_one return at once without running anything; restart
          // clears that state.
          io_context.restart();
          boost::system::error_code error;
          io_context.run_one(error);
          if (error)
            throw boost::system::system_error(error);
        }
      }
    };

    blocked_mode_client::blocked_mode_client()
      : m_state(std::make_unique<state>()),
        m_connector(direct_connect{}),
        m_call_deadline(std::chrono::steady_clock::time_point::max()),
        m_ssl_options(ssl_support_t::autodetect),
        m_connected(false),
        m_read_since_connect(false),
        m_last_error(),
        m_shutdown_done(false),
        m_bytes_sent(0),
        m_bytes_received(0)
    {
      // Starts the first wait of the watcher. From here on each run of check_deadline arms the
      // next one, which pump relies on.
      check_deadline();
    }

    // Nothing may be thrown out of a destructor, so failures of the shutdown end here.
    blocked_mode_client::~blocked_mode_client()
    {
      try
      {
        shutdown();
      }
      catch (const std::exception& e)
      {
        MDEBUG("Problems at teardown: " << e.what());
      }
      catch (...)
      {
      }
    }

    // Autodetect counts as on. After a fallback to plain TCP, connect sets the option to disabled,
    // and send and recv then take the plain branch.
    bool blocked_mode_client::ssl_on() const noexcept
    {
      return m_ssl_options.support != ssl_support_t::disabled;
    }

    // Call this before connect: a stream that already exists keeps the context it was built with,
    // while ssl_on follows the new options at once.
    void blocked_mode_client::set_ssl(ssl_options_t ssl_options)
    {
      if (ssl_options.support != ssl_support_t::disabled)
        m_state->tls_context = ssl_options.create_client_context();
      else
        m_state->tls_context = tls12_context();
      m_ssl_options = std::move(ssl_options);
    }

    // An empty connector is accepted here; try_connect then throws std::bad_function_call, which
    // connect turns into false.
    void blocked_mode_client::set_connector(connector_type connector)
    {
      m_connector = std::move(connector);
    }

    // Picks the earliest of the bounds that apply. With a timeout bound 10 s away and 3 s left of
    // the whole call, the timer gets 3 s. Once interrupted, an owed answer is further bounded by
    // its grace, and anything else expires immediately, so the next pump closes the socket.
    void blocked_mode_client::set_deadline(std::chrono::milliseconds timeout)
    {
      const auto now = std::chrono::steady_clock::now();
      if (!m_interrupted.load())
        m_state->deadline.expires_at(std::min(deadline_after(now, timeout), m_call_deadline));
      else if (m_answer_owed)
        m_state->deadline.expires_at(std::min({deadline_after(now, timeout), m_call_deadline, owed_deadline(now)}));
      else
        m_state->deadline.expires_at(now);
    }

    // Computed on first use and then kept, with the largest time point meaning "not computed yet".
    // A grace of 5000 ms first asked for at second 0 ends at second 5, also when asked again at
    // second 4; otherwise each further read would prolong it.
    std::chrono::steady_clock::time_point blocked_mode_client::owed_deadline(std::chrono::steady_clock::time_point now)
    {
      if (m_owed_deadline == std::chrono::steady_clock::time_point::max())
        m_owed_deadline = deadline_after(now, std::chrono::milliseconds(m_owed_answer_grace_ms.load()));
      return m_owed_deadline;
    }

    // Forgetting the old bound gives the next owed answer a full grace of its own.
    void blocked_mode_client::owe_answer(bool owed) noexcept
    {
      m_answer_owed = owed;
      m_owed_deadline = std::chrono::steady_clock::time_point::max();
    }

    void blocked_mode_client::interrupt(bool interrupted, std::chrono::milliseconds owed_answer_grace)
    {
      // The grace is stored before the flag, so a thread that sees the interruption also reads the
      // grace that belongs to it.
      m_owed_answer_grace_ms.store(owed_answer_grace.count());
      m_interrupted.store(interrupted);
      // Lifting an interruption just clears the flag; a socket that was closed by it stays closed
      // until the next connect.
      if (!interrupted)
        return;
      // Posting is the one thing another thread may do to the loop. Closing
      // the socket ends a read, write or handshake under way; a connection
      // still being made ends by its own deadline, and the operation after
      // it at once. A handler that runs after the interruption was lifted
      // does nothing. The read of an owed answer only has its deadline
      // brought nearer: the server may be acting on the request.
      boost::asio::post(m_state->io_context, [this] {
        // This body runs on the thread that pumps the loop, in the current pump or the next one,
        // so it may touch the stream and the timer without a lock.
        if (!m_interrupted.load())
          return;
        if (m_answer_owed)
        {
          const auto bound = owed_deadline(std::chrono::steady_clock::now());
          // The deadline may move nearer but not further away. Setting it cancels the pending
          // wait, which runs check_deadline, and that waits again for the new time.
          if (m_state->deadline.expiry() > bound)
            m_state->deadline.expires_at(bound);
          MTRACE("Interrupted socket: its owed answer is awaited until the bound");
          return;
        }
        MTRACE("Interrupted socket");
        m_connected = false;
        boost::system::error_code ignored;
        m_state->stream->next_layer().close(ignored);
      });
    }

    // The watcher: closes the socket if the deadline has passed and then arms itself again. It has
    // no direct link to the operation under way, which learns of the timeout by failing on the
    // closed socket.
    void blocked_mode_client::check_deadline()
    {
      state& s = *m_state;
      // Compares the clock rather than the error code, because moving the deadline also completes
      // the old wait.
      if (s.deadline.expiry() <= std::chrono::steady_clock::now())
      {
        MTRACE("Timed out socket");
        m_connected = false;
        boost::system::error_code ignored;
        s.stream->next_layer().close(ignored);
        // Without this reset the new wait would complete immediately, and the watcher would spin
        // on the same expired deadline.
        s.deadline.expires_at(std::chrono::steady_clock::time_point::max());
      }
      // A cancelled wait lands here too and simply checks again.
      s.deadline.async_wait([this](const boost::system::error_code&) { check_deadline(); });
    }

    // Reports failures as false and lets no exception out. The timeout applies to each stage, not
    // to the sum: with 5 s, an autodetect connection may spend up to about 5 s connecting, 5 s in
    // the handshake and 5 s on the plain retry, unless m_call_deadline cuts it short.
    bool blocked_mode_client::connect(const std::string& host, const std::string& port,
                                      std::chrono::milliseconds timeout)
    {
      try
      {
        m_connected = false;
        m_last_error.clear();
        boost::system::error_code ignored;
        m_state->stream->next_layer().close(ignored);
        // A new stream also picks up the context that set_ssl may have installed since the last
        // connection.
        m_state->stream = std::make_shared<ssl_stream>(m_state->io_context, m_state->tls_context);

        const try_connect_result_t result = try_connect(host, port, timeout);
        if (result == connect_failed)
          return false;
        if (result == connect_retry_plain && m_ssl_options.support == ssl_support_t::autodetect)
        {
          MERROR("SSL handshake failed on an autodetect connection, reconnecting without SSL");
          // The choice is remembered: later connects go straight to plain TCP until set_ssl is
          // called again.
          m_ssl_options.support = ssl_support_t::disabled;
          return try_connect(host, port, timeout) == connect_ok;
        }
        return true;
      }
      catch (const boost::system::system_error& e)
      {
        MDEBUG("Some problems at connect, message: " << e.what());
        return false;
      }
      catch (...)
      {
        MDEBUG("Some fatal problems.");
        return false;
      }
    }

    // One attempt: TCP through the connector, then the handshake if TLS is on. connect_retry_plain
    // asks the caller for a second attempt without TLS, and a new stream is already in place for
    // it. Errors of the connector arrive as exceptions.
    blocked_mode_client::try_connect_result_t blocked_mode_client::try_connect(const std::string& host,
                                                                                const std::string& port,
                                                                                std::chrono::milliseconds timeout)
    {
      state& s = *m_state;
      set_deadline(timeout);
      if (!m_connector)
        throw std::bad_function_call();
      boost::unique_future<boost::asio::ip::tcp::socket> connection = m_connector(host, port, s.deadline);
      // The connector's work needs handlers to run on this loop, so the future is polled between
      // handlers; blocking in get would stop the loop.
      s.pump([&connection] { return connection.is_ready(); });

      s.stream->next_layer() = connection.get();  // a stored exception is thrown here
      s.deadline.cancel();

      if (!s.stream->next_layer().is_open())
      {
        MWARNING("Some problems at connect, expected open socket");
        return connect_failed;
      }
      boost::system::error_code no_delay_failed;
      // Without no-delay small requests may be held back by the kernel, which costs speed but not
      // correctness, so a failure is merely logged.
      s.stream->next_layer().set_option(boost::asio::ip::tcp::no_delay(true), no_delay_failed);
      if (no_delay_failed)
        MDEBUG("Problems at setting TCP no-delay: " << no_delay_failed.message());
      m_connected = true;
      m_read_since_connect = false;
      // The handshake below runs handlers of this same loop, the watcher included; a connect
      // deadline left in place could close the socket in the middle of it.
      s.deadline.expires_at(std::chrono::steady_clock::time_point::max());

      if (ssl_on())
      {
        // The handshake keeps its own timer: it gets the timeout, or what is
        // left of the call.
        const auto now = std::chrono::steady_clock::now();
        // With 1500 ms left of the call and a timeout of 5000 ms, the handshake gets 1500 ms; with
        // the call's deadline passed it gets 0.
        const auto left = m_call_deadline <= now
                            ? std::chrono::milliseconds(0)
                            : std::chrono::duration_cast<std::chrono::milliseconds>(m_call_deadline - now);
        const std::chrono::milliseconds bound = std::min(timeout, left);
        // A negative count cast to unsigned would become an enormous timeout, so it is taken as 0.
        const std::uint64_t timeout_ms = bound.count() < 0 ? 0 : static_cast<std::uint64_t>(bound.count());
        if (!m_ssl_options.handshake(s.io_context, *s.stream, boost::asio::ssl::stream_base::client,
                                     boost::asio::const_buffer{}, host, timeout_ms))
        {
          // A peer that must be verified (CA file, fingerprints, trusted)
          // and is not gets no second try over plain TCP: a server posing
          // as it would otherwise be taken without any check.
          if (m_ssl_options.support == ssl_support_t::autodetect && !m_ssl_options.verification_enforced())
          {
            boost::system::error_code ignored;
            s.stream->next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            s.stream->next_layer().close(ignored);
            m_connected = false;
            // The next attempt needs a fresh stream: the TLS state of this
            // one is spent.
            s.stream = std::make_shared<ssl_stream>(s.io_context, s.tls_context);
            return connect_retry_plain;
          }
          MWARNING("Failed to establish SSL connection");
          m_connected = false;
          return connect_failed;
        }
      }
      return connect_ok;
    }

    // An empty body turns this into a write of the head alone.
    bool blocked_mode_client::send(boost::string_ref text, std::chrono::milliseconds timeout)
    {
      return send(text, boost::string_ref(), timeout);
    }

    // Sends both parts back to back and returns when the last byte is handed over, not when the
    // peer has read it. Any failure gives false.
    bool blocked_mode_client::send(boost::string_ref head, boost::string_ref body, std::chrono::milliseconds timeout)
    {
      try
      {
        state& s = *m_state;
        m_last_error.clear();
        set_deadline(timeout);
        boost::system::error_code result = would_block;
        // The handler writes to a local of this call, so the call has to stay in the pump until
        // the handler has run.
        const auto done = [&result](const boost::system::error_code& error, std::size_t) { result = error; };
        // A gather write: one system call for a plain connection.
        const std::array<boost::asio::const_buffer, 2> buffers{
          {boost::asio::const_buffer{head.data(), head.size()}, boost::asio::const_buffer{body.data(), body.size()}}};
        if (ssl_on())
          boost::asio::async_write(*s.stream, buffers, done);
        else
          boost::asio::async_write(s.stream->next_layer(), buffers, done);
        s.pump([&result] { return result != would_block; });

        // A timeout shows up here too, as the error that closing the socket gave the write.
        if (result)
        {
          MTRACE("Problems at write: " << result.message());
          m_last_error = result;
          // Part of the data may already be out, so the connection cannot carry another request.
          m_connected = false;
          return false;
        }
        s.deadline.expires_at(std::chrono::steady_clock::time_point::max());
        // Counts the caller's bytes of finished writes, without the overhead TLS adds.
        m_bytes_sent += head.size() + body.size();
        return true;
      }
      catch (const boost::system::system_error& e)
      {
        MERROR("Some problems at connect, message: " << e.what());
        return false;
      }
      catch (...)
      {
        MERROR("Some fatal problems.");
        return false;
      }
    }

    // Does a single read and returns what has arrived, at most read_size bytes; a message may need
    // several calls. The old content of the buffer is lost.
    bool blocked_mode_client::recv(std::string& buffer, std::chrono::milliseconds timeout)
    {
      try
      {
        state& s = *m_state;
        m_last_error.clear();
        set_deadline(timeout);
        boost::system::error_code result = would_block;
        std::size_t transferred = 0;
        buffer.resize(read_size);
        // handler_obj: stores the outcome of the read into the locals above.
        const auto handler_obj = [&result, &transferred](const boost::system::error_code& error, std::size_t count) {
          result = error;
          transferred = count;
        };
        const boost::asio::mutable_buffer target{&buffer[0], buffer.size()};
        if (ssl_on())
          s.stream->async_read_some(target, handler_obj);
        else
          s.stream->next_layer().async_read_some(target, handler_obj);
        s.pump([this, &result] { return result != would_block || m_shutdown_done; });

        if (result)
        {
          MTRACE("READ ENDS: Connection err_code " << result.value());
          m_last_error = result;
          // The peer's orderly end counts as success with an empty buffer, so callers must treat
          // empty as "no more data". A TLS connection cut off without a close alert ends with a
          // different error and returns false below.
          if (result == boost::asio::error::eof)
          {
            MTRACE("Connection err_code eof.");
            buffer.clear();
            // The peer is gone: the connection must not carry another request.
            m_connected = false;
            return true;
          }
          MDEBUG("Problems at read: " << result.message());
          m_connected = false;
          return false;
        }

        MTRACE("READ ENDS: Success. bytes_tr: " << transferred);
        s.deadline.expires_at(std::chrono::steady_clock::time_point::max());
        m_bytes_received += transferred;
        m_read_since_connect = true;
        // Cuts the buffer from read_size to what was received: after a read of 300 bytes its size
        // is 300.
        buffer.resize(transferred);
        return true;
      }
      catch (const boost::system::system_error& e)
      {
        MERROR("Some problems at read, message: " << e.what());
        m_connected = false;
        return false;
      }
      catch (...)
      {
        MERROR("Some fatal problems at read.");
        return false;
      }
    }

    // Ends the conversation but leaves the descriptor open; connect or shutdown closes it. Calling
    // it while not connected does nothing and gives true.
    bool blocked_mode_client::disconnect()
    {
      try
      {
        if (m_connected)
        {
          // Cleared first, so the client counts as disconnected even if one of the next steps
          // throws.
          m_connected = false;
          if (ssl_on())
            shutdown_ssl();
          m_state->stream->next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both);
        }
      }
      catch (...)
      {
        return false;
      }
      return true;
    }

    // Knows the local side only: a close by the peer goes unnoticed until a read, a write or
    // idle_connection_usable meets it. The flag behind ssl is written only when the result is
    // true.
    bool blocked_mode_client::is_connected(bool* ssl)
    {
      const bool connected = m_connected && m_state->stream->next_layer().is_open();
      if (ssl && connected)
        *ssl = ssl_on();
      return connected;
    }

    // Asks the kernel, without blocking, whether a kept connection can take another request. It
    // reads nothing from the socket.
    bool blocked_mode_client::idle_connection_usable()
    {
      if (!is_connected())
        return false;
      // A TLS server may still be sending its post-handshake messages to a
      // connection that has carried nothing yet; those are not a close.
      if (ssl_on() && !m_read_since_connect)
        return true;
      pollfd probe{};
      probe.fd = m_state->stream->next_layer().native_handle();
      probe.events = POLLIN;
      int ready = 0;
      // A signal may interrupt even a poll with zero timeout; that says nothing about the
      // connection, so it is repeated.
      do
        ready = ::poll(&probe, 1, 0);
      while (ready < 0 && errno == EINTR);
      if (ready == 0)
        return true;  // nothing pending: the peer is still there
      if (ready > 0 && !(probe.revents & (POLLERR | POLLHUP | POLLNVAL)) && !ssl_on())
      {
        // Readable: either the peer's close or bytes it was not asked for.
        char byte = 0;
        // Peeking leaves the byte in the queue. A result of 0 is the peer's close and 1 is an
        // unexpected byte, and both end in false; finding nothing after all means the connection
        // is still good.
        const ssize_t peeked = ::recv(probe.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
          return true;
      }
      // Under TLS anything readable while idle is the peer's close alert or
      // data out of turn; either way the connection is finished.
      return false;
    }

    void blocked_mode_client::shutdown_ssl()
    {
      state& s = *m_state;
      boost::system::error_code result = would_block;
      // A peer may never answer the close alert, so the wait is bounded: after 2000 ms the watcher
      // closes the socket and the pending shutdown fails.
      s.deadline.expires_after(std::chrono::milliseconds(2000));
      s.stream->async_shutdown([&result](const boost::system::error_code& error) { result = error; });
      s.pump([&result] { return result != would_block; });
      if (result && result.category() == boost::asio::error::get_ssl_category() && result.value() != 1)
        MDEBUG("Problems at ssl shutdown: " << result.message());
    }

    // Final teardown, also run by the destructor. Unlike disconnect it closes the descriptor.
    bool blocked_mode_client::shutdown()
    {
      state& s = *m_state;
      s.deadline.cancel();
      if (ssl_on() && m_connected && s.stream->next_layer().is_open())
        shutdown_ssl();
      boost::system::error_code error;
      auto& socket = s.stream->next_layer();
      // The error-code overloads let the later steps run when an earlier one fails, for instance
      // because the socket was never opened or is already closed.
      socket.cancel(error);
      if (error)
        MDEBUG("Problems at cancel: " << error.message());
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
      if (error)
        MDEBUG("Problems at shutdown: " << error.message());
      socket.close(error);
      if (error)
        MDEBUG("Problems at close: " << error.message());
      m_shutdown_done = true;
      m_connected = false;
      return true;
    }
  }
}
