// TLS over Asio streams: the stream type the server and the client use, and
// the instances of the option members that prepare a stream and run a
// blocking handshake on it (defined once in the library).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "net/ssl_options.h"

namespace quex
{
  namespace net_utils
  {
    using ssl_stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    extern template void ssl_options_t::configure<ssl_stream>(ssl_stream&, ssl_stream::handshake_type,
                                                              const std::string&) const;
    extern template bool ssl_options_t::handshake<ssl_stream>(boost::asio::io_context&, ssl_stream&,
                                                              ssl_stream::handshake_type,
                                                              const boost::asio::const_buffer&, const std::string&,
                                                              std::uint64_t) const;
  }
}
