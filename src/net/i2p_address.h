// An I2P base32 host name (52 characters and ".b32.i2p"): validated text,
// its text forms, ordering, key-value form and its answers as a network
// address. Every I2P address has the port 1.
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
  class i2p_address
  {
  public:
    static constexpr std::size_t buffer_size = 61;
    static const char unknown_str[];

    // The unknown address ("<unknown i2p host>").
    i2p_address() noexcept;
    static i2p_address unknown() noexcept { return i2p_address{}; }

    // Success, error::expected_top_level_domain or error::invalid_i2p_address.
    static std::error_code check_host(boost::string_ref host) noexcept;
    // The host before the last ':'; what follows it is ignored.
    static expect<i2p_address> make(boost::string_ref address);
    static expect<i2p_address> parse(boost::string_ref address) { return make(address); }

    bool load(quex::serialization::portable_storage& src, quex::serialization::hsection section) noexcept;
    bool store(quex::serialization::portable_storage& dest, quex::serialization::hsection section) const;

    bool is_unknown() const noexcept { return m_host[0] == '<'; }
    bool equal(const i2p_address& other) const noexcept;
    bool less(const i2p_address& other) const noexcept;
    bool is_same_host(const i2p_address& other) const noexcept { return equal(other); }

    std::string str() const { return m_host; }
    std::string host_str() const { return m_host; }
    const char* host_str_ref() const noexcept { return m_host; }
    static constexpr std::uint16_t port() noexcept { return 1; }

    static constexpr bool is_loopback() noexcept { return false; }
    static constexpr bool is_local() noexcept { return false; }
    static constexpr quex::net_utils::address_type get_type_id() noexcept { return quex::net_utils::address_type::i2p; }
    static constexpr quex::net_utils::zone get_zone() noexcept { return quex::net_utils::zone::i2p; }
    bool is_blockable() const noexcept { return !is_unknown(); }

  private:
    char m_host[buffer_size];
  };

  inline bool operator==(const i2p_address& a, const i2p_address& b) noexcept { return a.equal(b); }
  inline bool operator!=(const i2p_address& a, const i2p_address& b) noexcept { return !a.equal(b); }
  inline bool operator<(const i2p_address& a, const i2p_address& b) noexcept { return a.less(b); }
}
