// A SOCKS 4 / 4a client: one request (connect to an IPv4 address, to a host
// name resolved by the proxy, to a Tor or I2P host, or Tor's resolve
// command) over a socket to the proxy, and the proxy's 8-byte reply. The
// exchange runs asynchronously on the socket's I/O context; every handler
// holds the client through a shared pointer and runs on its strand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/net_utils_base.h"

namespace net
{
  class i2p_address;
  class tor_address;

  namespace socks
  {
    enum class version : std::uint8_t
    {
      v4 = 0,      // IPv4 destinations only
      v4a = 1,     // and host names the proxy resolves
      v4a_tor = 2  // and Tor's resolve command
    };

    // 1 to 256 are the proxy's reply code plus one.
    enum class error : int
    {
      // 0 is success
      rejected = 92,
      identd_connection = 93,
      identd_user = 94,
      short_read = 257,
      short_write = 258,
      unexpected_version = 259
    };

    // "net::socks::error_category"; one instance per process.
    const boost::system::error_category& error_category() noexcept;

    inline boost::system::error_code make_error_code(error value) noexcept
    {
      return boost::system::error_code{static_cast<int>(value), error_category()};
    }

    class client
    {
    public:
      using stream_type = boost::asio::ip::tcp;

      // Timer handler: closes the proxy socket when the deadline passes
      // before the exchange ends (a cancelled wait does nothing).
      struct async_close
      {
        std::shared_ptr<client> self_;
        void operator()(const boost::system::error_code& error);
      };

      // Takes the socket to the proxy, not connected yet.
      client(stream_type::socket&& proxy, version ver);
      client(const client&) = delete;
      client& operator=(const client&) = delete;
      virtual ~client();

      version socks_version() const noexcept { return m_version; }
      // The prepared request (or, after the exchange, the reply).
      boost::string_ref buffer() const noexcept
      {
        return {reinterpret_cast<const char*>(m_buffer), m_buffer_size};
      }

      // Request builders; false leaves no request prepared. Host names go
      // to the proxy as they are (at most 1014 bytes).
      bool prepare_connect(const quex::net_utils::ipv4_network_address& address);
      bool prepare_connect(boost::string_ref host, std::uint16_t port);
      bool prepare_connect(const net::tor_address& address);
      bool prepare_connect(const net::i2p_address& address);
      bool prepare_resolve(boost::string_ref host);

      // Connects to the proxy, sends the request and reads the reply; the
      // outcome reaches finish. false, doing nothing, without a client or a
      // prepared request.
      static bool start_connect(std::shared_ptr<client> self, const stream_type::endpoint& proxy_address);
      // The same for a socket already connected to the proxy.
      static bool start_send(std::shared_ptr<client> self);

    protected:
      // Called once per exchange with its outcome and the client.
      virtual void finish(boost::system::error_code error, std::shared_ptr<client> self) = 0;

      stream_type::socket m_proxy;

    private:
      struct write;
      struct read;
      struct completed;

      bool prepare_host_request(std::uint8_t command, std::uint16_t port, boost::string_ref host);

      boost::asio::strand<stream_type::socket::executor_type> m_strand;
      std::uint16_t m_buffer_size;
      std::uint8_t m_buffer[1024];
      version m_version;
    };

    // A client that hands the outcome of its exchange to `T`, called with
    // (error, socket).
    template <typename T>
    class connect_client final : public client
    {
    public:
      connect_client(stream_type::socket&& proxy, version ver, T handler)
        : client(std::move(proxy), ver), m_handler(std::move(handler))
      {}

    private:
      void finish(boost::system::error_code error, std::shared_ptr<client>) override
      {
        m_handler(error, std::move(m_proxy));
      }

      T m_handler;
    };
  }
}

namespace boost
{
  namespace system
  {
    template <>
    struct is_error_code_enum<net::socks::error> : std::true_type
    {};
  }
}
