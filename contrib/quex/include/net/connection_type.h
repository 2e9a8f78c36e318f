// The kinds of service a TCP server and its connections belong to.
#pragma once

#include <cstdint>
#include <string>

namespace quex
{
  namespace net_utils
  {
    enum connection_type : std::int32_t
    {
      NET = 0,
      RPC = 1,
      P2P = 2,
    };
    using server_type = connection_type;

    // "NET", "RPC", "P2P", or "UNKNOWN" for any other value.
    std::string connection_type_to_string(connection_type type);
  }
}
