// The connector of the blocking HTTP client for connections through a SOCKS
// proxy: it opens the tunnel to the remote host and port with a SOCKS 4a
// request and hands the tunnelled socket over through a future.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/future.hpp>

namespace net
{
  namespace socks
  {
    struct connector
    {
      boost::asio::ip::tcp::endpoint proxy_address;

      // The timer is the deadline of the whole exchange, set by the caller,
      // who runs its I/O context until the future is ready. Throws
      // std::system_error for a bad port text (net::error::invalid_port) or a
      // request that cannot be built (net::error::invalid_host); every other
      // failure arrives through the future.
      boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& remote_host,
                                                                   const std::string& remote_port,
                                                                   boost::asio::steady_timer& timeout) const;
    };
  }
}
