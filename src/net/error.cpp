/*
 * Gives the integer in a net error code its meaning. A std::error_code made from net::error holds
 * just the number and a reference to the category, and the standard library calls back here for
 * its text and for the portable condition it matches.
 */
#include "net/error.h"

#include <string>

namespace net
{
  namespace
  {
    struct category final : std::error_category
    {
      const char* name() const noexcept override { return "net::error_category"; }

      std::string message(int value) const override
      {
        switch (static_cast<error>(value))
        {
        case error::invalid_dnssec_signature:
          return "Invalid response signature from DNSSEC enabled domain";
        case error::dns_record_unavailable:
          return "Failed to retrieve desired DNS record";
        case error::expected_top_level_domain:
          return "Expected top-level domain";
        case error::invalid_host:
          return "Host value is not valid";
        case error::invalid_i2p_address:
          return "Invalid I2P address";
        case error::invalid_netmask:
          return "CIDR netmask outside of 0-32 range";
        case error::invalid_port:
          return "Invalid port value (expected 0-65535)";
        case error::invalid_tor_address:
          return "Invalid Tor address";
        case error::unsupported_address:
          return "Network address not supported";
        default:
          break;
        }
        // Reached by 0 and by numbers outside the enumeration, since an error_code can pair any
        // int with this category.
        return "Unknown net::error";
      }

      std::error_condition default_error_condition(int value) const noexcept override
      {
        switch (static_cast<error>(value))
        {
        // These two codes compare equal to std::errc::result_out_of_range; invalid_host, for one,
        // matches just its own value in this category.
        case error::invalid_netmask:
        case error::invalid_port:
          return std::errc::result_out_of_range;
        default:
          break;
        }
        return std::error_condition{value, *this};
      }
    };
  }

  const std::error_category& net_category() noexcept
  {
    // Categories compare by address, so the codes must share this one object.
    static const category instance{};
    return instance;
  }
}
