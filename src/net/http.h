// The wallet's HTTP client: the blocking client with a proxy setting (a
// SOCKS proxy given as "ip:port", or none), and the factory that makes it.
#pragma once

#include <memory>
#include <string>

#include "net/abstract_http_client.h"
#include "net/http_client.h"

namespace net
{
  namespace http
  {
    class client : public quex::net_utils::http::http_simple_client
    {
    public:
      // An empty text restores direct connections. A text that is no IP
      // endpoint answers false and still routes through a proxy that cannot
      // be reached, so that no connection ever goes out directly by mistake.
      // Disconnects in every case.
      bool set_proxy(const std::string& address) override;
    };

    class client_factory : public quex::net_utils::http::http_client_factory
    {
    public:
      std::unique_ptr<quex::net_utils::http::abstract_http_client> create() override;
    };
  }
}
