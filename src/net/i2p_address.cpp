/*
 * Holds an I2P host as zero-terminated text in a fixed buffer, which contains either a name that
 * passed check_host or the unknown text. make() and load() both validate before they copy, so
 * comparison and storing can treat the buffer as a C string.
 */
#include "net/i2p_address.h"

#include <cstring>

#include "net/error.h"
#include "storages/portable_storage.h"

namespace net
{
  namespace
  {
    constexpr const char tld[] = ".b32.i2p";
    constexpr std::size_t tld_size = sizeof(tld) - 1;

    bool is_base32(char c) noexcept
    {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    }
  }

  // is_unknown() tests just the leading '<', which is no base32 character, so a checked host can't
  // be taken for this text.
  const char i2p_address::unknown_str[] = "<unknown i2p host>";

  i2p_address::i2p_address() noexcept : m_host()
  {
    static_assert(sizeof(unknown_str) <= buffer_size, "unknown host text too long");
    std::memcpy(m_host, unknown_str, sizeof(unknown_str));
  }

  std::error_code i2p_address::check_host(boost::string_ref host) noexcept
  {
    // The length test comes first because the unsigned subtraction would wrap for a shorter text.
    if (host.size() < tld_size || host.substr(host.size() - tld_size) != tld)
      return make_error_code(error::expected_top_level_domain);
    // 52 + 8 = 60 characters, which leaves one byte of the 61 for the terminator.
    if (host.size() != 52 + tld_size)
      return make_error_code(error::invalid_i2p_address);
    for (const char c : host.substr(0, 52))
      if (!is_base32(c))
        return make_error_code(error::invalid_i2p_address);
    return {};
  }

  expect<i2p_address> i2p_address::make(boost::string_ref address)
  {
    // Without a ':' rfind gives npos and substr keeps the whole text.
    const boost::string_ref host = address.substr(0, address.rfind(':'));
    if (const std::error_code failed = check_host(host))
      return failed;
    i2p_address result;
    // Clears the unknown text set by the constructor and supplies the terminator that memcpy does
    // not copy.
    std::memset(result.m_host, 0, sizeof(result.m_host));
    std::memcpy(result.m_host, host.data(), host.size());
    return result;
  }

  bool i2p_address::load(quex::serialization::portable_storage& src, quex::serialization::hsection section) noexcept
  {
    try
    {
      std::string host;
      std::uint16_t port = 0;
      src.get_value("host", host, section);
      src.get_value("port", port, section);  // read, but every I2P port is 1
      // The unknown text is accepted too, so that a stored unknown address loads again. An empty
      // host fails check_host.
      if (host.size() < buffer_size && (host == unknown_str || !check_host(host)))
      {
        std::memset(m_host, 0, sizeof(m_host));
        std::memcpy(m_host, host.data(), host.size());
        return true;
      }
    }
    catch (...)
    {
    }
    *this = unknown();
    // Rejected text and exceptions both end here, with any earlier host replaced by the unknown
    // one.
    return false;
  }

  bool i2p_address::store(quex::serialization::portable_storage& dest, quex::serialization::hsection section) const
  {
    dest.set_value("host", std::string(m_host), section);
    dest.set_value("port", std::uint16_t(1), section);
    return true;
  }

  bool i2p_address::equal(const i2p_address& other) const noexcept
  {
    return std::strcmp(m_host, other.m_host) == 0;
  }

  bool i2p_address::less(const i2p_address& other) const noexcept
  {
    return std::strcmp(m_host, other.m_host) < 0;
  }
}
