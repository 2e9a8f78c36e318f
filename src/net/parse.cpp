/*
 * Turns address text into typed addresses in layers. split_host_port cuts the text,
 * get_network_address picks the address kind from the host part, and get_tcp_endpoint narrows that
 * result to an IP endpoint with a usable port. The subnet parser stands apart and handles its own
 * "/n" suffix. Failures travel back as error codes inside expect.
 */
#include "net/parse.h"

#include <algorithm>

#include <boost/asio/ip/address_v6.hpp>

#include "net/error.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "string_tools.h"

namespace net
{
  namespace
  {
    bool ends_with(const std::string& text, const char* suffix, std::size_t length)
    {
      // The size test guards the subtraction, which would wrap for a text shorter than the suffix.
      return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
    }
  }

  void split_host_port(const std::string& address, std::string& host, std::string& port)
  {
    if (address.empty())
    {
      host = address;
      return;
    }
    const std::size_t bracket = address.rfind(']');
    if (bracket != std::string::npos)
    {
      // For "[::1]:80" the bracket is at 4, so the host is the 3 characters "::1"; "[]" gives an
      // empty host.
      host = bracket > 1 ? address.substr(1, bracket - 1) : std::string();
      // Host plus two brackets covering the whole text means no port follows: "[::1]" has 3 + 2 =
      // 5 characters and stops here, while "[::1]:80" has 8 and goes on.
      if (host.size() + 2 >= address.size())
        return;
      const std::size_t colon = address.rfind(':');
      port = colon == std::string::npos ? address : address.substr(colon + 1);
      return;
    }
    // In a bare "::1" a port colon could not be told from an address colon.
    if (std::count(address.begin(), address.end(), ':') >= 2)
    {
      host = address;
      return;
    }
    const std::size_t colon = address.rfind(':');
    host = address.substr(0, colon);
    // The host is shorter only if a colon was found. "host:" therefore sets an empty port, while
    // "host" leaves `port` untouched.
    if (host.size() < address.size())
      port = address.substr(colon + 1);
  }

  expect<quex::net_utils::network_address> get_network_address(boost::string_ref address,
                                                               std::uint16_t default_port)
  {
    const std::string text{address};
    std::string host, port_text;
    split_host_port(text, host, port_text);
    if (host.empty())
      return make_error_code(error::invalid_host);

    // Tor and I2P names are recognised before the port text is converted; their own make()
    // functions receive the full address instead.
    if (ends_with(host, ".onion", 6))
    {
      expect<tor_address> tor = tor_address::make(address, default_port);
      if (!tor)
        return tor.error();
      return quex::net_utils::network_address{*tor};
    }
    if (ends_with(host, ".i2p", 4))
    {
      expect<i2p_address> i2p = i2p_address::make(address);
      if (!i2p)
        return i2p.error();
      return quex::net_utils::network_address{*i2p};
    }

    std::uint16_t port = default_port;
    if (!port_text.empty() && !quex::string_tools::string_to_uint16(port, port_text))
      return make_error_code(error::invalid_port);

    // Passing an error_code makes Boost report a failed parse here instead of throwing, so the
    // text can then be tried as IPv4.
    boost::system::error_code failed;
    const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(host, failed);
    if (!failed)
      return quex::net_utils::network_address{
        quex::net_utils::ipv6_network_address{v6.to_bytes(), v6.scope_id(), port}};

    std::uint32_t ip = 0;
    if (quex::string_tools::get_ip_int32_from_string(ip, host))
      return quex::net_utils::network_address{quex::net_utils::ipv4_network_address{ip, port}};
    return make_error_code(error::unsupported_address);
  }

  expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address)
  {
    const expect<quex::net_utils::network_address> parsed = get_network_address(address, 0);
    if (!parsed)
      return parsed.error();

    boost::asio::ip::tcp::endpoint result;
    switch (parsed->get_type_id())
    {
    case quex::net_utils::address_type::ipv4:
    {
      const auto& v4 = parsed->as<quex::net_utils::ipv4_network_address>();
      // The address is held in network byte order.
      const std::uint32_t ip = v4.ip();
      const auto* bytes = reinterpret_cast<const unsigned char*>(&ip);
      result = {boost::asio::ip::address_v4{{bytes[0], bytes[1], bytes[2], bytes[3]}}, v4.port()};
      break;
    }
    case quex::net_utils::address_type::ipv6:
    {
      const auto& v6 = parsed->as<quex::net_utils::ipv6_network_address>();
      result = {boost::asio::ip::address_v6{v6.address(), static_cast<unsigned long>(v6.scope_id())}, v6.port()};
      break;
    }
    // Tor and I2P addresses parse successfully but have no IP endpoint.
    default:
      return make_error_code(error::unsupported_address);
    }
    if (result.port() == 0)
      return make_error_code(error::invalid_port);
    return result;
  }

  expect<quex::net_utils::ipv4_subnet> get_ipv4_subnet_address(boost::string_ref address, bool allow_implicit_32)
  {
    std::uint32_t mask = 32;
    const std::size_t slash = address.find('/');
    if (slash != boost::string_ref::npos)
    {
      const boost::string_ref mask_text = address.substr(slash + 1);
      std::uint64_t value = 0;
      // Three digits at most keep an accepted value below 1000, so it can't overflow. Longer text
      // may wrap the unsigned sum, but `digits` is already false by then.
      bool digits = !mask_text.empty() && mask_text.size() <= 3;
      for (const char c : mask_text)
      {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      // "/0" and "/32" pass, "/33" and a bare "/" do not.
      if (!digits || value > 32)
        return make_error_code(error::invalid_netmask);
      mask = static_cast<std::uint32_t>(value);
      address = address.substr(0, slash);
    }
    else if (!allow_implicit_32)
      return make_error_code(error::invalid_netmask);

    std::uint32_t ip = 0;
    if (!quex::string_tools::get_ip_int32_from_string(ip, std::string(address)))
      return make_error_code(error::invalid_host);
    return quex::net_utils::ipv4_subnet{ip, static_cast<std::uint8_t>(mask)};
  }
}
