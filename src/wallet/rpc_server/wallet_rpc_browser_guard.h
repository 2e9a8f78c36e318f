// What a server without a login takes from a web browser. A page the user
// visits can make the browser post to the server (a cross-origin form or
// "text/plain" post needs no pre-flight), or rebind its own DNS name to
// this machine and read the answers. So, without a login, a request is
// refused when it carries an "Origin" that is not allowed, when its "Host"
// names anything but a loopback address, "localhost" or the bound address,
// or when a JSON-RPC call is not declared "application/json" (which a
// browser sends across origins only after a pre-flight the server does not
// allow). Clients that are no browsers send all three as they are.
#pragma once

#include <string>
#include <vector>

#include "net/http_base.h"

namespace tools
{
  // Empty when the request may pass; otherwise why it is refused (for the
  // log). `bound_addresses` are the addresses the server listens on;
  // `allowed_origins` the configured CORS origins ("*" for any).
  std::string browser_request_refusal(const quex::net_utils::http::http_request_info& request,
                                      const std::vector<std::string>& bound_addresses,
                                      const std::vector<std::string>& allowed_origins);
}
