// A Tor onion host name with a port: validated text, its text forms,
// ordering, key-value form and its answers as a network address.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/net_utils_base.h"
#include "storages/portable_storage_base.h"

namespace quex
{
  namespace serialization
  {
    class portable_storage;
  }
}

namespace net
{
  class tor_address
  {
  public:
    // 16 or 56 base32 characters and ".onion"; NUL-terminated.
    static constexpr std::size_t buffer_size = 63;
    static const char unknown_str[];

    // The unknown address ("<unknown tor host>", port 0).
    tor_address() noexcept;
    static tor_address unknown() noexcept { return tor_address{}; }

    // Success, error::expected_top_level_domain or error::invalid_tor_address.
    static std::error_code check_host(boost::string_ref host) noexcept;
    // "host", "host:" or "host:port", split at the last ':'; without a port
    // the default is taken.
    static expect<tor_address> make(boost::string_ref address, std::uint16_t default_port = 0);
    static expect<tor_address> parse(boost::string_ref address, std::uint16_t default_port = 0)
    {
      return make(address, default_port);
    }

    // An invalid host reads as the unknown address with the result false.
    bool load(quex::serialization::portable_storage& src, quex::serialization::hsection section) noexcept;
    bool store(quex::serialization::portable_storage& dest, quex::serialization::hsection section) const;

    bool is_unknown() const noexcept { return m_host[0] == '<'; }
    bool equal(const tor_address& other) const noexcept;
    bool less(const tor_address& other) const noexcept;
    bool is_same_host(const tor_address& other) const noexcept;

    // The host, and ":port" when the port is not 0.
    std::string str() const;
    std::string host_str() const { return m_host; }
    const char* host_str_ref() const noexcept { return m_host; }
    std::uint16_t port() const noexcept { return m_port; }

    static constexpr bool is_loopback() noexcept { return false; }
    static constexpr bool is_local() noexcept { return false; }
    static constexpr quex::net_utils::address_type get_type_id() noexcept { return quex::net_utils::address_type::tor; }
    static constexpr quex::net_utils::zone get_zone() noexcept { return quex::net_utils::zone::tor; }
    bool is_blockable() const noexcept { return !is_unknown(); }

  private:
    std::uint16_t m_port;
    char m_host[buffer_size];
  };

  inline bool operator==(const tor_address& a, const tor_address& b) noexcept { return a.equal(b); }
  inline bool operator!=(const tor_address& a, const tor_address& b) noexcept { return !a.equal(b); }
  inline bool operator<(const tor_address& a, const tor_address& b) noexcept { return a.less(b); }
}
