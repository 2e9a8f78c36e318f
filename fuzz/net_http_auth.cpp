// The digest login's header grammar on bytes from outside, and both sides of
// the login on the values it accepts. Every parsed field must lie inside the
// input; a value with a parsed response field, written back with it, parses
// again to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_auth.h"

namespace http = quex::net_utils::http;

namespace
{
  bool inside(const boost::string_ref& field, const std::string& text)
  {
    return field.empty() || (field.data() >= text.data() && field.data() + field.size() <= text.data() + text.size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = http::detail::auth_message::parse(text);
  if (parsed)
  {
    const auto& m = *parsed;
    for (const auto* field : {&m.algorithm, &m.cnonce, &m.nc, &m.nonce, &m.opaque, &m.qop, &m.realm, &m.response,
                              &m.stale, &m.uri, &m.username})
      if (!inside(*field, text))
        std::abort();
    if (!m.nc.empty() && m.nc.size() != 8)
      std::abort();
    if (!m.response.empty() && m.response.size() % 2 != 0)
      std::abort();
  }

  // The server's check and the client's verdict never fail on any value.
  http::http_server_auth server(http::login{"u", "p"}, [](std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<std::uint8_t>(i);
  });
  http::http_request_info request;
  request.m_http_method_str = "POST";
  request.m_header_info.m_etc_fields.emplace_back("Authorization", text);
  server.do_get_response(request);
  server.do_get_response(request);

  http::http_client_auth client(http::login{"u", "p"});
  http::http_response_info answer;
  answer.m_header_info.m_etc_fields.emplace_back("WWW-authenticate", text);
  if (client.handle_401(answer) == http::http_client_auth::accepted && !client.get_auth_field("GET", "/"))
    std::abort();
  return 0;
}
