#include "net/http_base.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      void http_header_info::clear()
      {
        *this = http_header_info();
      }

      void http_request_info::clear()
      {
        *this = http_request_info();
      }

      void http_response_info::clear()
      {
        *this = http_response_info();
      }
    }
  }
}
