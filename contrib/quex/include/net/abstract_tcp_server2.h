// The asynchronous TCP server under the RPC service: an I/O context for each
// worker thread (the first also accepts), an IPv4 and optionally an IPv6
// listening socket, connections spread over the workers in turn, periodic
// callbacks, and a stop that can be asked from any thread. A connection
// that waits for a request gives its place to a new one when a limit is
// reached.
//
// The server keeps Asio behind a private implementation so that this header
// stays light; the definitions (and the connection class the server creates
// for every accepted socket) live in "net/abstract_tcp_server2.inl", and the
// library instantiates the server for the HTTP handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/connection_type.h"
#include "net/net_utils_base.h"
#include "net/ssl_options.h"

namespace boost
{
  class thread_attributes;
}

namespace quex
{
  namespace net_utils
  {
    // Time-outs of a server's connections. The first one runs from the
    // start (it also covers TLS detection and the handshake) until the first
    // head is complete, and again from the first byte of each later head:
    // the bytes of a head do not extend it. The idle one runs from each
    // completed write, and it bounds every deadline. Tests shorten them; the
    // program keeps these values.
    struct connection_timeouts
    {
      // The same for every peer: a local one that sends no head must not
      // hold its place for twenty minutes.
      std::chrono::milliseconds local_first{10000};  // loopback or private peer
      std::chrono::milliseconds remote_first{10000};
      std::chrono::milliseconds local_idle{1800000};
      std::chrono::milliseconds remote_idle{300000};
    };

    template <class t_protocol_handler>
    class boosted_tcp_server
    {
    public:
      typedef typename t_protocol_handler::connection_context t_connection_context;
      typedef typename t_protocol_handler::config_type config_type;

      explicit boosted_tcp_server(connection_type type);
      // Stops, waits up to 10 s for each worker thread, then releases the
      // connections with the I/O service.
      ~boosted_tcp_server();

      boosted_tcp_server(const boosted_tcp_server&) = delete;
      boosted_tcp_server& operator=(const boosted_tcp_server&) = delete;

      // "NET", "RPC" or "P2P": the base of the worker threads' names
      // ([RPC0], [RPC1], ...). Throws std::runtime_error for another name,
      // which still becomes the prefix.
      void set_threads_prefix(const std::string& prefix_name);

      // Binds and listens (port 0: the system chooses) and arms the first
      // accepts; false when a port text is not decimal or binding failed as
      // required.
      bool init_server(std::uint32_t port, const std::string& address = "0.0.0.0", std::uint32_t port_ipv6 = 0,
                       const std::string& address_ipv6 = "::", bool use_ipv6 = false, bool require_ipv4 = true,
                       ssl_options_t ssl_options = ssl_options_t{});
      bool init_server(const std::string& port, const std::string& address = "0.0.0.0",
                       const std::string& port_ipv6 = "", const std::string& address_ipv6 = "::",
                       bool use_ipv6 = false, bool require_ipv4 = true, ssl_options_t ssl_options = ssl_options_t{});

      // Runs `threads_count` worker threads; with `wait` returns only after
      // the stop. Returns false when a thread cannot be created.
      bool run_server(std::size_t threads_count, bool wait = true);
      bool run_server(std::size_t threads_count, bool wait, const boost::thread_attributes& attrs);

      // Calls `cb` on a worker thread every `period_ms` milliseconds after
      // its previous run ended, until it answers false.
      template <class t_callback>
      bool add_idle_callback(const t_callback& cb, std::uint64_t period_ms)
      {
        return add_idle_callback_function(std::function<bool()>(cb), period_ms);
      }
      bool add_idle_callback_function(std::function<bool()> cb, std::uint64_t period_ms);

      // Safe from any thread, also from a handler on a worker thread.
      void send_stop_signal();
      // Stops as send_stop_signal does once the answers owed now have been
      // written out (one still being made on another thread included), or
      // after `bound`, whichever comes first: a client that does not read
      // holds the stop no longer. An answer asked for later does not hold
      // it. Safe from any thread; a second call changes nothing.
      void send_stop_signal_after_answers(std::chrono::milliseconds bound);
      bool is_stop_signal_sent() const noexcept;
      // Waits up to `wait_mseconds` for each worker thread in turn and
      // interrupts the late ones.
      bool timed_wait_server_stop(std::uint64_t wait_mseconds);
      // Once stopped, with every worker thread ended: closes the listening
      // sockets and the socket of every connection, so that their
      // descriptors come back before the program writes its last files (a
      // server whose clients hold every descriptor it may have could write
      // none). The connections' objects stay until the server goes; nothing
      // is served again. False, with nothing closed, while a worker thread
      // may still run.
      bool close_sockets();

      std::uint32_t get_binded_port() const noexcept;
      std::uint32_t get_binded_port_ipv6() const noexcept;
      std::size_t get_threads_count() const noexcept;
      // Connection objects alive now, the ones waiting for an accept
      // included.
      long get_connections_count() const noexcept;

      // The handlers' shared configuration (login, origins, limits, counts).
      config_type& get_config_object() noexcept;
      void set_connection_filter(i_connection_filter* filter) noexcept;
      void set_connection_limit(i_connection_limit* limit) noexcept;
      // Bytes a connection may hold queued: past them its reading pauses,
      // and a further answer closes it.
      void set_response_soft_limit(std::size_t limit) noexcept;
      // For connections started afterwards.
      void set_connection_timeouts(const connection_timeouts& timeouts) noexcept;
      // When set, accepted connections take this as their peer address in
      // place of the socket's.
      void set_default_remote(network_address address);

    private:
      struct impl;
      std::unique_ptr<impl> m_impl;
    };
  }
}
