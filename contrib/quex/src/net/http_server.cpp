// The one instance of the HTTP server the program runs: the protocol
// handlers, the connection and the TCP server over connection_context_base.
#include "net/abstract_tcp_server2.inl"
#include "net/http_protocol_handler.inl"
#include "net/http_server_impl_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      template class simple_http_connection_handler<connection_context_base>;
      template class http_custom_handler<connection_context_base>;
    }
    template class connection<http::http_custom_handler<connection_context_base>>;
    template class boosted_tcp_server<http::http_custom_handler<connection_context_base>>;
  }
}
