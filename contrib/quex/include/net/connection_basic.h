// The protocol-independent part of a TCP server connection: the socket inside
// its TLS stream, the state shared by all connections of one server (TLS
// options and context, socket counters), the connection's throttles and
// number, and the pacing of sends by the process-wide upload throttle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "byte_slice.h"
#include "net/connection_type.h"
#include "net/net_ssl.h"
#include "net/network_throttle.h"

namespace quex
{
  namespace net_utils
  {
    struct connection_basic_shared_state
    {
      connection_basic_shared_state();
      virtual ~connection_basic_shared_state() = default;

      // Installs the options together with the context built from them; on
      // failure (the exception of create_context) nothing changes.
      void configure_ssl(ssl_options_t options);

      ssl_options_t ssl_options;
      boost::asio::ssl::context ssl_context;
      std::atomic<long> sock_count;   // connection objects alive now
      std::atomic<long> sock_number;  // connections made so far
    };

    // A connection's own meters: download, download requests and upload.
    struct connection_throttles
    {
      // "in/<name>" "<name>-DOWNLOAD", "inreq/<name>" "<name>-DOWNLOAD-REQUESTS",
      // "out/<name>" "<name>-UPLOAD", each with the default window.
      explicit connection_throttles(const std::string& name);

      network_throttle m_in;
      network_throttle m_inreq;
      network_throttle m_out;
    };

    // A connection's throttle record. The server's connections no longer
    // carry one (nothing reads their own throttles); the type stays for the
    // process-wide type-of-service value and the names it gives.
    struct connection_basic_pimpl
    {
      explicit connection_basic_pimpl(const std::string& name);

      connection_throttles m_throttle;
      boost::recursive_mutex m_throttle_lock;
      std::int32_t m_peer_number;

      // IP type of service set on every accepted socket.
      static std::int32_t m_default_tos;
    };

    // The process-wide throttles, created on first use; each is touched only
    // while its own lock is held.
    class network_throttle_manager
    {
    public:
      static boost::recursive_mutex m_lock_get_global_throttle_in;
      static boost::recursive_mutex m_lock_get_global_throttle_inreq;
      static boost::recursive_mutex m_lock_get_global_throttle_out;

      static network_throttle& get_global_throttle_in();     // "<<< global-IN"
      static network_throttle& get_global_throttle_inreq();  // "<== global-IN-REQ"
      static network_throttle& get_global_throttle_out();    // ">>> global-OUT"
    };

    // The base of a server connection. A plain connection holds its socket
    // alone; the TLS stream (with its engine and record buffers, tens of
    // kilobytes) is made over that socket only when TLS starts.
    class connection_basic
    {
    public:
      connection_basic(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                       std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support);
      connection_basic(boost::asio::io_context& io_context, std::shared_ptr<connection_basic_shared_state> state,
                       ssl_support_t ssl_support);
      virtual ~connection_basic();

      connection_basic(const connection_basic&) = delete;
      connection_basic& operator=(const connection_basic&) = delete;

      // The TLS stream over the socket, made on first use with the shared
      // state's TLS context; the socket is reached through it from then on.
      ssl_stream& get_ssl_stream();
      bool has_ssl_stream() const noexcept { return static_cast<bool>(m_tls); }
      boost::asio::ip::tcp::socket& socket() noexcept { return m_tls ? m_tls->next_layer() : m_socket; }
      ssl_support_t get_ssl_support() const noexcept { return m_ssl_support; }
      connection_basic_shared_state& get_state() noexcept { return *m_state; }
      std::int32_t peer_number() const noexcept { return m_peer_number; }

      // Waits until the process-wide upload throttle lets a packet of
      // `packet_size` bytes go, then counts it. `phase` and `q_len` only
      // describe the caller.
      void sleep_before_packet(std::size_t packet_size, int phase, int q_len);
      void do_send_handler_write(const void* ptr, std::size_t cb);
      void do_send_handler_write_from_queue(const boost::system::error_code& e, std::size_t cb, int q_len);

      // Traffic hooks of the read and write paths.
      void on_bytes_read(std::size_t) noexcept {}
      void on_bytes_written(std::size_t) noexcept {}

      static void set_upload_limit(std::uint64_t kbps);
      static void set_download_limit(std::uint64_t kbps);
      static std::uint64_t get_upload_limit();
      static std::uint64_t get_download_limit();
      static double get_upload_sleep_time(std::size_t packet_size);
      static void set_default_tos(std::int32_t tos) noexcept;
      static std::int32_t get_default_tos() noexcept;

    protected:
      std::shared_ptr<connection_basic_shared_state> m_state;

    public:
      std::atomic<bool> m_close_flag;
      std::atomic<bool> m_was_shutdown;
      bool m_multithreaded;

    protected:
      boost::asio::ip::tcp::socket m_socket;  // until TLS starts
      std::unique_ptr<ssl_stream> m_tls;
      ssl_support_t m_ssl_support;
      std::int32_t m_peer_number;

    private:
      std::string remote_address_text() const;
      void count_and_log_birth();
    };

    // The process-wide count of started connections per host text, which
    // shortens idle time-outs under load. Adds `delta` and returns the new
    // count; throws std::runtime_error ("Count would wrap", "Count would go
    // negative") instead of overflowing.
    std::uint32_t connection_host_count(const std::string& host, std::int64_t delta);
  }
}
