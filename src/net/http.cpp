/*
 * Keeps a small record of the current target beside the settings of the base client, so that
 * target() can report it. The setters update the record under the mutex and configure the base
 * after releasing it.
 */
#include "net/http.h"

#include "net/direct_connect.h"
#include "net/parse.h"
#include "net/socks_connect.h"

namespace net
{
  namespace http
  {
    void client::set_server(std::string host, std::string port, boost::optional<quex::net_utils::http::login> user,
                            quex::net_utils::ssl_options_t ssl_options)
    {
      {
        std::lock_guard<std::mutex> guard(m_target_lock);
        // Copied, because the originals are moved into the base call below.
        m_target.host = host;
        m_target.ssl = ssl_options;
      }
      quex::net_utils::http::http_simple_client::set_server(std::move(host), std::move(port), std::move(user),
                                                            std::move(ssl_options));
    }

    client_target client::target() const
    {
      std::lock_guard<std::mutex> guard(m_target_lock);
      return m_target;
    }

    bool client::set_proxy(const std::string& address)
    {
      {
        std::lock_guard<std::mutex> guard(m_target_lock);
        m_target.proxied = !address.empty();
      }
      bool parsed = true;
      if (address.empty())
        set_connector(quex::net_utils::direct_connect{});
      else
      {
        const expect<boost::asio::ip::tcp::endpoint> endpoint = get_tcp_endpoint(address);
        parsed = endpoint.has_value();
        // A failed parse still installs the SOCKS connector, with an unspecified address and port
        // 0, which agrees with `proxied` being true for any non-empty text.
        set_connector(socks::connector{parsed ? *endpoint : boost::asio::ip::tcp::endpoint{}});
      }
      // A connection already open was made by the former connector.
      disconnect();
      return parsed;
    }

    std::unique_ptr<quex::net_utils::http::abstract_http_client> client_factory::create()
    {
      return std::make_unique<client>();
    }
  }
}
