// Peer addresses (IPv4, IPv6 and, later, the anonymity networks behind the
// same holder), their zones, the per-connection context every request
// handler receives, and the small interfaces through which a protocol
// handler reaches its connection and the server asks about admission.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <typeinfo>

#include <boost/uuid/uuid.hpp>

#include "byte_slice.h"

namespace boost
{
  namespace asio
  {
    class io_context;
  }
}

namespace quex
{
  namespace net_utils
  {
    enum class address_type : std::int8_t
    {
      invalid = 0,
      ipv4 = 1,
      ipv6 = 2,
      i2p = 3,
      tor = 4
    };

    enum class zone : std::uint8_t
    {
      invalid = 0,
      public_ = 1,
      i2p = 2,
      tor = 3
    };

    const char* zone_to_string(zone value) noexcept;
    zone zone_from_string(const char* text, std::size_t length) noexcept;
    inline zone zone_from_string(const std::string& text) noexcept { return zone_from_string(text.data(), text.size()); }

    // Dotted text of an address held in network byte order.
    std::string ip_to_string(std::uint32_t ip);

    class ipv4_network_address
    {
    public:
      constexpr ipv4_network_address() noexcept : m_ip(0), m_port(0) {}
      // `ip` in network byte order (first octet in the first byte).
      constexpr ipv4_network_address(std::uint32_t ip, std::uint16_t port) noexcept : m_ip(ip), m_port(port) {}

      bool equal(const ipv4_network_address& other) const noexcept;
      bool less(const ipv4_network_address& other) const noexcept;
      bool is_same_host(const ipv4_network_address& other) const noexcept { return m_ip == other.m_ip; }

      std::uint32_t ip() const noexcept { return m_ip; }
      std::uint16_t port() const noexcept { return m_port; }
      std::string str() const;
      std::string host_str() const;
      bool is_loopback() const noexcept;
      bool is_local() const noexcept;
      static constexpr address_type get_type_id() noexcept { return address_type::ipv4; }
      static constexpr zone get_zone() noexcept { return zone::public_; }
      static constexpr bool is_blockable() noexcept { return true; }

    private:
      std::uint32_t m_ip;
      std::uint16_t m_port;
    };

    inline bool operator==(const ipv4_network_address& a, const ipv4_network_address& b) noexcept { return a.equal(b); }
    inline bool operator!=(const ipv4_network_address& a, const ipv4_network_address& b) noexcept { return !a.equal(b); }
    inline bool operator<(const ipv4_network_address& a, const ipv4_network_address& b) noexcept { return a.less(b); }

    // An IPv4 network in CIDR form. Bits after the prefix are kept as given
    // but take no part in any answer.
    class ipv4_subnet
    {
    public:
      constexpr ipv4_subnet() noexcept : m_ip(0), m_mask(32) {}
      constexpr ipv4_subnet(std::uint32_t ip, std::uint8_t mask) noexcept : m_ip(ip), m_mask(mask) {}

      bool equal(const ipv4_subnet& other) const noexcept;
      bool less(const ipv4_subnet& other) const noexcept;
      std::string str() const;
      std::string host_str() const { return str(); }
      // The network address: every bit after the prefix cleared.
      std::uint32_t subnet() const noexcept;
      std::uint8_t prefix_length() const noexcept { return m_mask; }
      bool matches(const ipv4_network_address& address) const noexcept;
      bool is_loopback() const noexcept;
      bool is_local() const noexcept;

    private:
      std::uint32_t m_ip;
      std::uint8_t m_mask;
    };

    inline bool operator==(const ipv4_subnet& a, const ipv4_subnet& b) noexcept { return a.equal(b); }
    inline bool operator!=(const ipv4_subnet& a, const ipv4_subnet& b) noexcept { return !a.equal(b); }
    inline bool operator<(const ipv4_subnet& a, const ipv4_subnet& b) noexcept { return a.less(b); }

    class ipv6_network_address
    {
    public:
      using bytes_type = std::array<std::uint8_t, 16>;

      ipv6_network_address() noexcept : m_address(), m_scope_id(0), m_port(0) {}
      ipv6_network_address(const bytes_type& address, std::uint64_t scope_id, std::uint16_t port) noexcept
        : m_address(address), m_scope_id(scope_id), m_port(port)
      {}

      bool equal(const ipv6_network_address& other) const noexcept;
      bool less(const ipv6_network_address& other) const noexcept;
      bool is_same_host(const ipv6_network_address& other) const noexcept
      {
        return m_address == other.m_address && m_scope_id == other.m_scope_id;
      }

      const bytes_type& address() const noexcept { return m_address; }
      std::uint64_t scope_id() const noexcept { return m_scope_id; }
      std::uint16_t port() const noexcept { return m_port; }
      // "[address]:port"; the address carries "%scope" when it has one.
      std::string str() const;
      std::string host_str() const;
      bool is_loopback() const noexcept;
      bool is_local() const noexcept;
      // ::ffff:a.b.c.d
      bool is_v4_mapped() const noexcept;
      static constexpr address_type get_type_id() noexcept { return address_type::ipv6; }
      static constexpr zone get_zone() noexcept { return zone::public_; }
      static constexpr bool is_blockable() noexcept { return true; }

    private:
      bytes_type m_address;
      std::uint64_t m_scope_id;
      std::uint16_t m_port;
    };

    inline bool operator==(const ipv6_network_address& a, const ipv6_network_address& b) noexcept { return a.equal(b); }
    inline bool operator!=(const ipv6_network_address& a, const ipv6_network_address& b) noexcept { return !a.equal(b); }
    inline bool operator<(const ipv6_network_address& a, const ipv6_network_address& b) noexcept { return a.less(b); }

    // A shared, immutable peer address of any kind; it may be empty. Copies
    // share one object.
    class network_address
    {
    public:
      struct interface
      {
        virtual ~interface() = default;
        // The comparing operations are given an object of the same kind.
        virtual bool equal(const interface& other) const = 0;
        virtual bool less(const interface& other) const = 0;
        virtual bool is_same_host(const interface& other) const = 0;
        virtual std::string str() const = 0;
        virtual std::string host_str() const = 0;
        virtual bool is_loopback() const = 0;
        virtual bool is_local() const = 0;
        virtual address_type get_type_id() const = 0;
        virtual zone get_zone() const = 0;
        virtual bool is_blockable() const = 0;
        virtual std::uint16_t port() const = 0;
      };

      template <typename T>
      struct implementation final : interface
      {
        T value;

        explicit implementation(const T& src) : value(src) {}
        // Throws std::bad_cast for an object of another type.
        static const T& value_of(const interface& other) { return dynamic_cast<const implementation&>(other).value; }

        bool equal(const interface& other) const override { return value.equal(value_of(other)); }
        bool less(const interface& other) const override { return value.less(value_of(other)); }
        bool is_same_host(const interface& other) const override { return value.is_same_host(value_of(other)); }
        std::string str() const override { return value.str(); }
        std::string host_str() const override { return value.host_str(); }
        bool is_loopback() const override { return value.is_loopback(); }
        bool is_local() const override { return value.is_local(); }
        address_type get_type_id() const override { return value.get_type_id(); }
        zone get_zone() const override { return value.get_zone(); }
        bool is_blockable() const override { return value.is_blockable(); }
        std::uint16_t port() const override { return value.port(); }
      };

      network_address() noexcept = default;
      template <typename T, typename = decltype(&T::is_same_host)>
      network_address(const T& src) : m_self(std::make_shared<implementation<T>>(src))
      {}

      bool empty() const noexcept { return !m_self; }
      bool equal(const network_address& other) const;
      bool less(const network_address& other) const;
      bool is_same_host(const network_address& other) const;

      // Empty holders answer "<none>", false, invalid and 0.
      std::string str() const { return m_self ? m_self->str() : "<none>"; }
      std::string host_str() const { return m_self ? m_self->host_str() : "<none>"; }
      bool is_loopback() const { return m_self && m_self->is_loopback(); }
      bool is_local() const { return m_self && m_self->is_local(); }
      address_type get_type_id() const { return m_self ? m_self->get_type_id() : address_type::invalid; }
      zone get_zone() const { return m_self ? m_self->get_zone() : zone::invalid; }
      bool is_blockable() const { return m_self && m_self->is_blockable(); }
      std::uint16_t port() const { return m_self ? m_self->port() : 0; }

      template <typename T>
      bool is() const noexcept
      {
        return m_self && dynamic_cast<const implementation<T>*>(m_self.get()) != nullptr;
      }
      // Throws std::bad_cast when the holder is empty or of another kind.
      template <typename T>
      const T& as() const
      {
        if (!m_self)
          throw std::bad_cast();
        return implementation<T>::value_of(*m_self);
      }

    private:
      std::shared_ptr<const interface> m_self;
    };

    inline bool network_address_equal(const network_address& a, const network_address& b) { return a.equal(b); }
    inline bool network_address_less(const network_address& a, const network_address& b) { return a.less(b); }
    inline bool operator==(const network_address& a, const network_address& b) { return a.equal(b); }
    inline bool operator!=(const network_address& a, const network_address& b) { return !a.equal(b); }
    inline bool operator<(const network_address& a, const network_address& b) { return a.less(b); }

    // What a request handler knows about its connection. A copy keeps the
    // identity (id, peer, direction, TLS flag) and starts its clock and
    // counters afresh.
    struct connection_context_base
    {
      boost::uuids::uuid m_id;
      network_address m_peer_address;
      bool m_incoming;
      std::time_t m_start_time;
      bool m_tls;
      std::time_t m_last_receive_time;
      std::time_t m_last_send_time;
      std::uint64_t m_bytes_received;
      std::uint64_t m_bytes_sent;
      double m_receive_speed;
      double m_send_speed;
      double m_max_receive_speed;
      double m_max_send_speed;

      connection_context_base();
      connection_context_base(const connection_context_base& other);
      connection_context_base& operator=(const connection_context_base& other);

      void fill_details(const boost::uuids::uuid& id, const network_address& peer, bool incoming, bool tls);

    private:
      void reset_counters();
    };

    // "<peer> INC" or "<peer> OUT".
    std::string print_connection_context(const connection_context_base& context);
    // "<peer> <uuid> INC" or "<peer> <uuid> OUT".
    std::string print_connection_context_with_id(const connection_context_base& context);

    // What a protocol handler may ask of the connection that owns it.
    struct i_service_endpoint
    {
      // Queues one message; false when the connection takes no more.
      virtual bool do_send(byte_slice message) = 0;
      virtual bool close() = 0;
      virtual bool send_done() = 0;
      virtual bool run_io_once() = 0;
      // Runs the handler's queued-callback work later on its connection's thread.
      virtual bool queue_callback() = 0;
      virtual boost::asio::io_context& get_io_context() = 0;
      // Keep the connection alive beyond its pending operations.
      virtual bool add_reference() = 0;
      virtual bool release_reference() = 0;

    protected:
      virtual ~i_service_endpoint() = default;
    };

    // Host filter asked before a connection starts.
    struct i_connection_filter
    {
      virtual bool is_remote_host_allowed(const network_address& address) = 0;

    protected:
      virtual ~i_connection_filter() = default;
    };

    // Where a connection's protocol handler is in its current request.
    enum class request_phase
    {
      idle,  // between requests
      head,  // part of a head has arrived
      busy,  // a body, an answer held back or waiting for room
    };

    // Admission rule asked before an incoming connection starts.
    struct i_connection_limit
    {
      virtual bool host_limit_reached(const network_address& address) = 0;

    protected:
      virtual ~i_connection_limit() = default;
    };
  }
}
