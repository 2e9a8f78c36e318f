// The error codes of network address parsing and their category
// ("net::error_category").
#pragma once

#include <system_error>

namespace net
{
  enum class error : int
  {
    // 0 is success
    invalid_dnssec_signature = 1,
    dns_record_unavailable,
    expected_top_level_domain,
    invalid_host,
    invalid_i2p_address,
    invalid_netmask,
    invalid_port,
    invalid_tor_address,
    unsupported_address
  };

  // One instance per process, built on first use.
  const std::error_category& net_category() noexcept;

  inline std::error_code make_error_code(error value) noexcept
  {
    return std::error_code{static_cast<int>(value), net_category()};
  }
}

namespace std
{
  template <>
  struct is_error_code_enum<::net::error> : true_type
  {};
}
