/*
 * Appends header lines of the form "name: value" with CR LF, and instantiates the simple client
 * template for blocked_mode_client.
 */
#include "net/http_client.h"
#include "net/http_client.inl"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      void add_field(std::string& out, boost::string_ref name, boost::string_ref value)
      {
        out.append(name.data(), name.size()).append(": ").append(value.data(), value.size()).append("\r\n");
      }

      template class http_simple_client_template<blocked_mode_client>;
    }
  }
}
