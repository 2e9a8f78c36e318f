// The wallet's HTTP client: the blocking client with a proxy setting (a
// SOCKS proxy given as "ip:port", or none), which can tell where it connects,
// and the factory that makes it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/abstract_http_client.h"
#include "net/http_client.h"
#include "net/ssl_options.h"

namespace net
{
  namespace http
  {
    // Where a client connects, as it was last set up.
    struct client_target
    {
      std::string host;  // as given: a name or an address literal
      quex::net_utils::ssl_options_t ssl;
      bool proxied = false;  // through a SOCKS proxy
    };

    class client : public quex::net_utils::http::http_simple_client
    {
    public:
      using quex::net_utils::http::http_simple_client::set_server;
      void set_server(std::string host, std::string port, boost::optional<quex::net_utils::http::login> user,
                      quex::net_utils::ssl_options_t ssl_options) override;

      // An empty text restores direct connections. A text that is no IP
      // endpoint answers false and still routes through a proxy that cannot
      // be reached, so that no connection ever goes out directly by mistake.
      // Disconnects in every case.
      bool set_proxy(const std::string& address) override;

      client_target target() const;

    private:
      mutable std::mutex m_target_lock;
      client_target m_target;
    };

    class client_factory : public quex::net_utils::http::http_client_factory
    {
    public:
      std::unique_ptr<quex::net_utils::http::abstract_http_client> create() override;
    };
  }
}
