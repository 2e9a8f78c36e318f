// The connector of the blocking HTTP client for a plain TCP connection to a
// host and port without a proxy: it resolves the name (synchronously), starts
// the connect on the timer's I/O context and hands the connected socket over
// through a future. The caller owns the deadline: the given timer, already
// set, closes the socket when it expires, and the caller runs the I/O context
// until the future is ready.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/future.hpp>

namespace quex
{
  namespace net_utils
  {
    struct direct_connect
    {
      // Resolution failures throw boost::system::system_error; connect
      // failures and the deadline arrive through the future.
      boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& addr, const std::string& port,
                                                                   boost::asio::steady_timer& timeout) const;
    };
  }
}
