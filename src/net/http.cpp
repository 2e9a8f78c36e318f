#include "net/http.h"

#include "net/direct_connect.h"
#include "net/parse.h"
#include "net/socks_connect.h"

namespace net
{
  namespace http
  {
    bool client::set_proxy(const std::string& address)
    {
      bool parsed = true;
      if (address.empty())
        set_connector(quex::net_utils::direct_connect{});
      else
      {
        const expect<boost::asio::ip::tcp::endpoint> endpoint = get_tcp_endpoint(address);
        parsed = endpoint.has_value();
        set_connector(socks::connector{parsed ? *endpoint : boost::asio::ip::tcp::endpoint{}});
      }
      disconnect();
      return parsed;
    }

    std::unique_ptr<quex::net_utils::http::abstract_http_client> client_factory::create()
    {
      return std::make_unique<client>();
    }
  }
}
