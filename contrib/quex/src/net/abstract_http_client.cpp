/*
 * Splits a server address into scheme, host and port, then hands host and port to the set_server
 * overload that takes them separately. A true result says no more than that the address was
 * parsed.
 */
#include "net/abstract_http_client.h"

#include <utility>

#include "log.h"
#include "net_parse_helpers.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      // Refuses a proxy: the argument is ignored and false tells the caller so.
      bool abstract_http_client::set_proxy(const std::string&)
      {
        return false;
      }

      bool abstract_http_client::set_server(const std::string& address, boost::optional<login> user,
                                            ssl_options_t ssl_options)
      {
        url_content parsed{};
        if (!parse_url(address, parsed))
        {
          MERROR("failed to parse url: " << address);
          return false;
        }
        // A port found in the address is kept; with port 0, "https" leads to "443".
        if (parsed.m_port == 0)
        {
          if (parsed.m_scheme == "https")
            parsed.m_port = 443;
          else if (parsed.m_scheme == "http")
            parsed.m_port = 80;
        }
        set_server(std::move(parsed.m_host), std::to_string(parsed.m_port), std::move(user), std::move(ssl_options));
        return true;
      }
    }
  }
}
