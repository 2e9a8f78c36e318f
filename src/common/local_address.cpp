#include "common/local_address.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>

#include "log.h"
#include "net_parse_helpers.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "util"

namespace tools
{
  bool is_local_address(const std::string& address)
  {
    quex::net_utils::http::url_content u{};
    if (!quex::net_utils::parse_url(address, u) || u.m_host.empty())
    {
      MWARNING("Failed to determine whether address '" << address << "' is local, assuming not");
      return false;
    }

    if (u.m_host == "localhost" || boost::ends_with(u.m_host, ".localhost"))
    {
      MDEBUG("Address '" << address << "' is local");
      return true;
    }

    boost::system::error_code ec;
    bool local;
    const auto v6 = boost::asio::ip::make_address_v6(u.m_host, ec);
    if (!ec)
    {
      // An IPv4-mapped loopback (::ffff:127.0.0.1) is deliberately not local.
      local = v6.is_loopback();
    }
    else
    {
      const auto v4 = boost::asio::ip::make_address_v4(u.m_host, ec);
      if (ec)
      {
        MDEBUG("Failed to parse '" << address << "' as IP address: " << ec.message() << ". Considering it not local");
        return false;
      }
      local = (v4.to_uint() >> 24) == 127;
    }

    if (local)
      MDEBUG("Address '" << address << "' is local");
    else
      MDEBUG("Address '" << address << "' is not local");
    return local;
  }

  bool is_anonymity_network_host(const std::string& address)
  {
    return boost::ends_with(address, ".onion") || boost::ends_with(address, ".i2p");
  }
}
