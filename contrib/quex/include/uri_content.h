// A request URI and a URL split into their parts.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      struct uri_content
      {
        std::string m_path;      // before the first '?' or '#'
        std::string m_query;     // after the first '?', up to the first '#'
        std::string m_fragment;  // after the first '#'
        std::list<std::pair<std::string, std::string>> m_query_params;  // in order, not decoded
      };

      struct url_content
      {
        std::string m_scheme;
        std::string m_host;
        std::string m_uri;  // everything after host and port
        std::uint64_t m_port = 0;  // 0 when the URL has none
        uri_content m_uri_content;
      };
    }
  }
}
