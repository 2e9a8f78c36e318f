// Address texts to addresses: "host", "host:port", "[ipv6]:port", Tor and
// I2P names, TCP endpoints of a proxy and IPv4 subnets. Host names other
// than Tor and I2P ones are never resolved. Errors are net::error codes;
// nothing throws for bad text.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/net_utils_base.h"

namespace net
{
  // Splits at the port colon; `port` is left as it was when there is none.
  // A bracketed IPv6 host loses its brackets; a bare IPv6 text (two colons
  // or more) is all host.
  void split_host_port(const std::string& address, std::string& host, std::string& port);

  // IPv4, IPv6, Tor or I2P address with a port (`default_port` when none).
  expect<quex::net_utils::network_address> get_network_address(boost::string_ref address,
                                                               std::uint16_t default_port);

  // An IP address with a port from 1 to 65535.
  expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address);

  // "a.b.c.d/n"; without "/n" only when `allow_implicit_32`.
  expect<quex::net_utils::ipv4_subnet> get_ipv4_subnet_address(boost::string_ref address,
                                                              bool allow_implicit_32 = false);
}
