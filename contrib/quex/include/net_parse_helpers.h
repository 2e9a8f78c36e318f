// Splitting of request URIs and of URLs (daemon, proxy and download
// addresses). Nothing is decoded, lower-cased or defaulted: an absent part
// leaves its field as it was and an absent port is 0.
#pragma once

#include <string>

#include "uri_content.h"

namespace quex
{
  namespace net_utils
  {
    // Always true.
    bool parse_uri(std::string uri, http::uri_content& content);
    // The form with the host in square brackets; false when the text is not
    // in that form or its port is above 65535.
    bool parse_url_ipv6(std::string url_str, http::url_content& content);
    // The bracket form first, then the plain one; false only for a port
    // above 65535.
    bool parse_url(std::string url_str, http::url_content& content);
  }
}
