/*
 * Validates onion host names and keeps them with a port in a fixed, zero-filled buffer. Text from
 * make and from storage passes through check_host before it is copied, which bounds its length and
 * leaves room for the terminator. Comparison, ordering and output then rely on that terminator.
 */
#include "net/tor_address.h"

#include <cstring>

#include "net/error.h"
#include "storages/portable_storage.h"
#include "string_tools.h"

namespace net
{
  namespace
  {
    constexpr const char tld[] = ".onion";
    constexpr std::size_t tld_size = sizeof(tld) - 1;

    bool is_base32(char c) noexcept
    {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    }

    // Host texts are NUL-terminated and compared as unsigned bytes.
    int compare_hosts(const char* a, const char* b) noexcept { return std::strcmp(a, b); }
  }

  // '<' is no base32 character, so is_unknown can tell this text from a valid host by its first
  // byte.
  const char tor_address::unknown_str[] = "<unknown tor host>";

  tor_address::tor_address() noexcept : m_port(0), m_host()
  {
    static_assert(sizeof(unknown_str) <= buffer_size, "unknown host text too long");
    std::memcpy(m_host, unknown_str, sizeof(unknown_str));
  }

  std::error_code tor_address::check_host(boost::string_ref host) noexcept
  {
    // The length test comes first: for a shorter host the subtraction would wrap around.
    if (host.size() < tld_size || host.substr(host.size() - tld_size) != tld)
      return make_error_code(error::expected_top_level_domain);
    const boost::string_ref label = host.substr(0, host.size() - tld_size);
    // With the 6-byte suffix the accepted hosts are 22 or 62 bytes long, so the longest fills the
    // 63-byte buffer together with its NUL.
    if (label.size() != 16 && label.size() != 56)
      return make_error_code(error::invalid_tor_address);
    for (const char c : label)
      if (!is_base32(c))
        return make_error_code(error::invalid_tor_address);
    return {};
  }

  expect<tor_address> tor_address::make(boost::string_ref address, std::uint16_t default_port)
  {
    boost::string_ref host = address, port_text;
    // Without a colon the whole text is the host and port_text stays empty, which selects the
    // default port, as does "host:" with nothing behind the colon.
    const std::size_t colon = address.rfind(':');
    if (colon != boost::string_ref::npos)
    {
      host = address.substr(0, colon);
      port_text = address.substr(colon + 1);
    }
    if (const std::error_code failed = check_host(host))
      return failed;

    std::uint16_t port = default_port;
    if (!port_text.empty() && !quex::string_tools::string_to_uint16(port, std::string(port_text)))
      return make_error_code(error::invalid_port);

    tor_address result;
    // Clears the placeholder left by the constructor; the copy below adds no NUL of its own.
    std::memset(result.m_host, 0, sizeof(result.m_host));
    std::memcpy(result.m_host, host.data(), host.size());
    result.m_port = port;
    return result;
  }

  bool tor_address::load(quex::serialization::portable_storage& src, quex::serialization::hsection section) noexcept
  {
    // The function is noexcept, so exceptions from reading or allocating must end here; they give
    // the same result as an invalid host.
    try
    {
      std::string host;
      std::uint16_t port = 0;
      src.get_value("host", host, section);
      src.get_value("port", port, section);
      // check_host returns an error code that is false on success, hence the negation. The
      // placeholder is accepted separately, so a stored unknown address loads again. A host left
      // empty fails the check.
      if (host.size() < buffer_size && (host == unknown_str || !check_host(host)))
      {
        std::memset(m_host, 0, sizeof(m_host));
        std::memcpy(m_host, host.data(), host.size());
        m_port = port;
        return true;
      }
    }
    catch (...)
    {
    }
    *this = unknown();
    return false;
  }

  bool tor_address::store(quex::serialization::portable_storage& dest, quex::serialization::hsection section) const
  {
    dest.set_value("host", std::string(m_host), section);
    dest.set_value("port", std::uint16_t(m_port), section);
    return true;
  }

  bool tor_address::equal(const tor_address& other) const noexcept
  {
    return m_port == other.m_port && is_same_host(other);
  }

  bool tor_address::less(const tor_address& other) const noexcept
  {
    const int order = compare_hosts(m_host, other.m_host);
    // The port decides only between equal hosts, which keeps the order consistent with equal.
    return order < 0 || (order == 0 && m_port < other.m_port);
  }

  bool tor_address::is_same_host(const tor_address& other) const noexcept
  {
    return compare_hosts(m_host, other.m_host) == 0;
  }

  std::string tor_address::str() const
  {
    std::string out{m_host};
    // Port 0 is left out; make restores it through its default of 0.
    if (m_port != 0)
      out.append(":").append(std::to_string(m_port));
    return out;
  }
}
