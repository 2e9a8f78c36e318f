/*
 * Judges a request by its address and headers alone, without its body, and returns an empty text
 * to let it pass or the reason to refuse it. Origin, Host and content type are checked in that
 * order, and the first failure gives the reason, which the dispatcher logs before it answers 403.
 * The Host value is trimmed, split from its port and then matched by name or as a parsed address.
 * No state is kept between calls.
 */
#include "wallet/rpc_server/wallet_rpc_browser_guard.h"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>

#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  namespace
  {
    namespace http = quex::net_utils::http;

    std::string trimmed(const std::string& text)
    {
      const std::size_t first = text.find_first_not_of(" \t");
      // A text of blanks only becomes empty, which the Host check then treats like a missing
      // field.
      if (first == std::string::npos)
        return {};
      return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }

    // The host of a "Host" value ("name", "name:port", "[v6]", "[v6]:port"),
    // or nothing when the value is not of that form.
    bool host_part(const std::string& value, std::string& host)
    {
      std::string port;
      if (!value.empty() && value.front() == '[')
      {
        const std::size_t close = value.find(']');
        if (close == std::string::npos)
          return false;
        // For "[::1]:8080" the bracket closes at 4, so the host is the 3 characters "::1" and the
        // rest is ":8080".
        host = value.substr(1, close - 1);
        const std::string rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
          return false;
        port = rest.empty() ? rest : rest.substr(1);
      }
      else
      {
        const std::size_t colon = value.find(':');
        if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos)
          return false;  // an IPv6 literal must be bracketed
        host = value.substr(0, colon);
        port = colon == std::string::npos ? std::string() : value.substr(colon + 1);
      }
      // An empty port passes, so "localhost:" is accepted while "localhost:80a" is not.
      return !host.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // Compares parsed addresses, so "0:0:0:0:0:0:0:1" equals "::1". A host name does not parse and
    // matches nothing; it is not looked up.
    bool same_address(const std::string& a, const std::string& b)
    {
      boost::system::error_code ec1, ec2;
      const auto x = boost::asio::ip::make_address(a, ec1);
      const auto y = boost::asio::ip::make_address(b, ec2);
      return !ec1 && !ec2 && x == y;
    }

    bool host_allowed(const std::string& value, const std::vector<std::string>& bound_addresses)
    {
      std::string host;
      if (!host_part(value, host))
        return false;
      if (boost::iequals(host, "localhost") || is_loopback_literal(host))
        return true;
      for (std::string bound : bound_addresses)
      {
        // The size test comes first because front() and back() must not be called on an empty
        // string.
        if (bound.size() >= 2 && bound.front() == '[' && bound.back() == ']')
          bound = bound.substr(1, bound.size() - 2);
        if (same_address(host, bound))
          return true;
      }
      return false;
    }
  }

  std::string browser_request_refusal(const http::http_request_info& request,
                                      const std::vector<std::string>& bound_addresses,
                                      const std::vector<std::string>& allowed_origins)
  {
    const http::http_header_info& head = request.m_header_info;
    if (!head.m_origin.empty() &&
        std::find(allowed_origins.begin(), allowed_origins.end(), "*") == allowed_origins.end() &&
        std::find(allowed_origins.begin(), allowed_origins.end(), head.m_origin) == allowed_origins.end())
      return "an Origin that is not allowed";
    // HTTP/1.0 clients may leave the field out; browsers never do.
    const std::string host = trimmed(head.m_host);
    if (!host.empty() && !host_allowed(host, bound_addresses))
      return "a Host that is not this machine";
    // A pre-flight (OPTIONS) has no body and declares no type, so it is exempt from this check.
    if (request.m_URI == "/json_rpc" && request.m_http_method != http::http_method_options)
    {
      const std::string& type = head.m_content_type;
      // "application/json; charset=utf-8" is cut at 16, leaving "application/json"; without a
      // semicolon the whole value is used.
      const std::string media = trimmed(type.substr(0, std::min(type.find(';'), type.size())));
      if (!boost::iequals(media, "application/json"))
        return "a JSON-RPC call not sent as application/json";
    }
    return {};
  }
}
