#include "net/net_utils_base.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      std::array<std::uint8_t, 4> octets(std::uint32_t ip) noexcept
      {
        std::array<std::uint8_t, 4> out;
        std::memcpy(out.data(), &ip, 4);
        return out;
      }

      // The stored value read as a little-endian integer: the fourth octet
      // weighs most, whatever the byte order of the machine.
      std::uint32_t order_key(std::uint32_t ip) noexcept
      {
        const auto o = octets(ip);
        return std::uint32_t(o[0]) | std::uint32_t(o[1]) << 8 | std::uint32_t(o[2]) << 16 | std::uint32_t(o[3]) << 24;
      }

      bool v4_is_loopback(std::uint32_t ip) noexcept { return octets(ip)[0] == 127; }

      bool v4_is_local(std::uint32_t ip) noexcept
      {
        const auto o = octets(ip);
        return o[0] == 10 || (o[0] == 192 && o[1] == 168) || (o[0] == 172 && (o[1] & 0xf0) == 0x10);
      }

      std::uint32_t prefix_mask(std::uint8_t length) noexcept
      {
        if (length == 0)
          return 0;
        if (length >= 32)
          return 0xffffffffu;
        // Host-order mask of the leading bits, stored in network order.
        return htonl(0xffffffffu << (32 - length));
      }
    }

    const char* zone_to_string(zone value) noexcept
    {
      switch (value)
      {
      case zone::public_:
        return "public";
      case zone::i2p:
        return "i2p";
      case zone::tor:
        return "tor";
      default:
        return "invalid";
      }
    }

    zone zone_from_string(const char* text, std::size_t length) noexcept
    {
      const std::string value(text ? text : "", text ? length : 0);
      if (value == "public")
        return zone::public_;
      if (value == "i2p")
        return zone::i2p;
      if (value == "tor")
        return zone::tor;
      return zone::invalid;
    }

    std::string ip_to_string(std::uint32_t ip)
    {
      // inet_ntop rather than inet_ntoa: no buffer shared between threads.
      char buffer[INET_ADDRSTRLEN] = {};
      in_addr address{};
      address.s_addr = ip;
      if (!inet_ntop(AF_INET, &address, buffer, sizeof(buffer)))
        return "[failed]";
      return buffer;
    }

    bool ipv4_network_address::equal(const ipv4_network_address& other) const noexcept
    {
      return m_ip == other.m_ip && m_port == other.m_port;
    }

    bool ipv4_network_address::less(const ipv4_network_address& other) const noexcept
    {
      const std::uint32_t a = order_key(m_ip), b = order_key(other.m_ip);
      return a == b ? m_port < other.m_port : a < b;
    }

    std::string ipv4_network_address::str() const { return ip_to_string(m_ip) + ":" + std::to_string(m_port); }
    std::string ipv4_network_address::host_str() const { return ip_to_string(m_ip); }
    bool ipv4_network_address::is_loopback() const noexcept { return v4_is_loopback(m_ip); }
    bool ipv4_network_address::is_local() const noexcept { return v4_is_local(m_ip); }

    std::uint32_t ipv4_subnet::subnet() const noexcept { return m_ip & prefix_mask(m_mask); }

    bool ipv4_subnet::equal(const ipv4_subnet& other) const noexcept
    {
      return subnet() == other.subnet() && m_mask == other.m_mask;
    }

    bool ipv4_subnet::less(const ipv4_subnet& other) const noexcept
    {
      const std::uint32_t a = order_key(subnet()), b = order_key(other.subnet());
      return a == b ? m_mask < other.m_mask : a < b;
    }

    std::string ipv4_subnet::str() const { return ip_to_string(subnet()) + "/" + std::to_string(unsigned(m_mask)); }

    bool ipv4_subnet::matches(const ipv4_network_address& address) const noexcept
    {
      return (address.ip() & prefix_mask(m_mask)) == subnet();
    }

    bool ipv4_subnet::is_loopback() const noexcept { return v4_is_loopback(subnet()); }
    bool ipv4_subnet::is_local() const noexcept { return v4_is_local(subnet()); }

    bool ipv6_network_address::equal(const ipv6_network_address& other) const noexcept
    {
      return m_address == other.m_address && m_scope_id == other.m_scope_id && m_port == other.m_port;
    }

    bool ipv6_network_address::less(const ipv6_network_address& other) const noexcept
    {
      if (m_address != other.m_address)
        return m_address < other.m_address;
      if (m_scope_id != other.m_scope_id)
        return m_scope_id < other.m_scope_id;
      return m_port < other.m_port;
    }

    std::string ipv6_network_address::host_str() const
    {
      // Asio's text: inet_ntop, then "%" and the interface name of a
      // link-local address when the system knows it, else the scope number.
      const boost::asio::ip::address_v6 address(m_address, static_cast<unsigned long>(m_scope_id));
      return address.to_string();
    }

    std::string ipv6_network_address::str() const { return "[" + host_str() + "]:" + std::to_string(m_port); }

    bool ipv6_network_address::is_loopback() const noexcept
    {
      static const bytes_type loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      return m_address == loopback;
    }

    bool ipv6_network_address::is_local() const noexcept
    {
      return m_address[0] == 0xfe && (m_address[1] & 0xc0) == 0x80;
    }

    bool ipv6_network_address::is_v4_mapped() const noexcept
    {
      return std::all_of(m_address.begin(), m_address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
             m_address[10] == 0xff && m_address[11] == 0xff;
    }

    bool network_address::equal(const network_address& other) const
    {
      if (m_self == other.m_self)
        return true;
      if (!m_self || !other.m_self)
        return false;
      return get_type_id() == other.get_type_id() && m_self->equal(*other.m_self);
    }

    bool network_address::less(const network_address& other) const
    {
      if (m_self == other.m_self)
        return false;
      if (!m_self || !other.m_self)
        return !m_self;
      const auto mine = get_type_id(), theirs = other.get_type_id();
      if (mine != theirs)
        return static_cast<int>(mine) < static_cast<int>(theirs);
      return m_self->less(*other.m_self);
    }

    bool network_address::is_same_host(const network_address& other) const
    {
      if (m_self == other.m_self)
        return true;
      if (!m_self || !other.m_self)
        return false;
      const auto mine = get_type_id(), theirs = other.get_type_id();
      if (mine == theirs)
        return m_self->is_same_host(*other.m_self);

      const auto mapped_v4_same_host = [](const network_address& v6, const network_address& v4) {
        const auto& six = v6.as<ipv6_network_address>();
        if (!six.is_v4_mapped())
          return false;
        std::uint32_t ip;
        std::memcpy(&ip, six.address().data() + 12, 4);
        return ipv4_network_address{ip, 0}.is_same_host(v4.as<ipv4_network_address>());
      };
      if (mine == address_type::ipv6 && theirs == address_type::ipv4)
        return mapped_v4_same_host(*this, other);
      if (mine == address_type::ipv4 && theirs == address_type::ipv6)
        return mapped_v4_same_host(other, *this);
      return false;
    }

    connection_context_base::connection_context_base()
      : m_id(), m_peer_address(), m_incoming(false), m_start_time(std::time(nullptr)), m_tls(false)
    {
      reset_counters();
    }

    connection_context_base::connection_context_base(const connection_context_base& other)
      : m_id(other.m_id),
        m_peer_address(other.m_peer_address),
        m_incoming(other.m_incoming),
        m_start_time(std::time(nullptr)),
        m_tls(other.m_tls)
    {
      reset_counters();
    }

    connection_context_base& connection_context_base::operator=(const connection_context_base& other)
    {
      if (this != &other)
        fill_details(other.m_id, other.m_peer_address, other.m_incoming, other.m_tls);
      return *this;
    }

    void connection_context_base::fill_details(const boost::uuids::uuid& id, const network_address& peer, bool incoming,
                                               bool tls)
    {
      m_id = id;
      m_peer_address = peer;
      m_incoming = incoming;
      m_tls = tls;
      m_start_time = std::time(nullptr);
      reset_counters();
    }

    void connection_context_base::reset_counters()
    {
      m_last_receive_time = 0;
      m_last_send_time = 0;
      m_bytes_received = 0;
      m_bytes_sent = 0;
      m_receive_speed = 0;
      m_send_speed = 0;
      m_max_receive_speed = 0;
      m_max_send_speed = 0;
    }

    std::string print_connection_context(const connection_context_base& context)
    {
      return context.m_peer_address.str() + (context.m_incoming ? " INC" : " OUT");
    }

    std::string print_connection_context_with_id(const connection_context_base& context)
    {
      return context.m_peer_address.str() + " " + boost::uuids::to_string(context.m_id) +
             (context.m_incoming ? " INC" : " OUT");
    }
  }
}
