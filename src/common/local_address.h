// Whether an address names this machine (the wallet trusts a local daemon
// more), and whether a host belongs to an anonymity network.
#pragma once

#include <string>

namespace tools
{
  // True for "localhost", "*.localhost", 127.0.0.0/8 and ::1. Nothing is
  // resolved through DNS; an address that cannot be read is not local.
  bool is_local_address(const std::string& address);

  // True for hosts ending in ".onion" or ".i2p" (case-sensitive).
  bool is_anonymity_network_host(const std::string& address);
}
