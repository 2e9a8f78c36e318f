/*
 * Maps a connection type to its fixed name, with "UNKNOWN" for a value outside the three cases.
 */
#include "net/connection_type.h"

namespace quex
{
  namespace net_utils
  {
    std::string connection_type_to_string(connection_type type)
    {
      switch (type)
      {
      case NET:
        return "NET";
      case RPC:
        return "RPC";
      case P2P:
        return "P2P";
      default:
        return "UNKNOWN";
      }
    }
  }
}
