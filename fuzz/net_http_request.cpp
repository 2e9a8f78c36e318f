// The server's HTTP request parser on bytes from outside. The same input is
// fed in one piece and byte by byte: both must hand the same requests to the
// server, send the same answers and end open or closed alike. Every request
// that reaches the server, written out again, must parse to the same request.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/http_protocol_handler.h"

namespace nu = quex::net_utils;
namespace http = quex::net_utils::http;

namespace
{
  struct endpoint : nu::i_service_endpoint
  {
    std::vector<std::string> sent;
    bool do_send(quex::byte_slice message) override
    {
      std::string text(reinterpret_cast<const char*>(message.data()), message.size());
      if (text == "HTTP/1.1 100 Continue\r\n\r\n")
      {
        sent.push_back(std::move(text));
        return true;
      }
      if (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0)
        std::abort();
      // Nothing a request says may add a line to the head: every line
      // ends with CR LF, and none starts with a blank.
      const std::size_t head_end = text.find("\r\n\r\n");
      if (head_end == std::string::npos)
        std::abort();
      for (std::size_t i = 0; i < head_end; ++i)
      {
        if (text[i] == '\r' && text[i + 1] != '\n')
          std::abort();
        if (text[i] == '\n' && (text[i - 1] != '\r' || text[i + 1] == ' ' || text[i + 1] == '\t'))
          std::abort();
      }
      // The answer's time is the only part that may differ between runs.
      const auto at = text.find("\r\nLast-Modified: ");
      if (at == std::string::npos)
        std::abort();
      text.erase(at, text.find("\r\n", at + 2) - at);
      sent.push_back(std::move(text));
      return true;
    }
    bool close() override { return true; }
    bool send_done() override { return true; }
    bool run_io_once() override { return false; }
    bool queue_callback() override { return false; }
    boost::asio::io_context& get_io_context() override { std::abort(); }
    bool add_reference() override { return true; }
    bool release_reference() override { return true; }
  };

  struct server : http::i_http_server_handler<nu::connection_context_base>
  {
    std::vector<http::http_request_info> requests;
    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base&) override
    {
      requests.push_back(request);
      response.m_body = request.m_body;
      if (request.m_body.size() % 11 == 5)
      {
        response.m_response_code = 500;
        response.m_response_comment = "Internal Server Error";
      }
      return request.m_body.size() % 7 != 3;  // now and then a refusal
    }
  };

  struct options
  {
    std::size_t max_length = static_cast<std::size_t>(-1);
    bool login = false;
  };

  struct harness
  {
    http::custom_handler_config<nu::connection_context_base> config;
    nu::connection_context_base context;
    endpoint out;
    server in;
    std::unique_ptr<http::http_custom_handler<>> handler;

    explicit harness(const options& o)
    {
      config.m_phandler = &in;
      config.m_max_content_length = o.max_length;
      config.m_access_control_origins = {"*"};
      if (o.login)
      {
        config.m_user = http::login{"u", "p"};
        config.m_rng = [](std::size_t size, std::uint8_t* bytes) {
          for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        };
        // No refusal is held back: the runs compared must not depend on
        // the time between the calls.
        http::digest_limits limits;
        limits.free_failures = static_cast<std::size_t>(-1);
        config.m_auth = http::http_server_auth(*config.m_user, config.m_rng, limits);
      }
      handler.reset(new http::http_custom_handler<>(&out, config, context));
    }

    // Feeds the bytes in pieces of `step` (0: all at once); false when the
    // handler asked for the connection to close.
    bool feed(const std::uint8_t* data, std::size_t size, std::size_t step)
    {
      if (step == 0)
        return handler->handle_recv(data, size);
      for (std::size_t offset = 0; offset < size; offset += step)
        if (!handler->handle_recv(data + offset, std::min(step, size - offset)))
          return false;
      return true;
    }
  };

  bool same_fields(const http::http_header_info& a, const http::http_header_info& b)
  {
    return a.m_connection == b.m_connection && a.m_referer == b.m_referer && a.m_content_length == b.m_content_length &&
           a.m_content_type == b.m_content_type && a.m_transfer_encoding == b.m_transfer_encoding &&
           a.m_content_encoding == b.m_content_encoding && a.m_host == b.m_host && a.m_cookie == b.m_cookie &&
           a.m_user_agent == b.m_user_agent && a.m_origin == b.m_origin && a.m_etc_fields == b.m_etc_fields;
  }

  bool same_request(const http::http_request_info& s, const http::http_request_info& r)
  {
    return s.m_http_method == r.m_http_method && s.m_http_method_str == r.m_http_method_str && s.m_URI == r.m_URI &&
           s.m_full_request_str == r.m_full_request_str && s.m_request_head == r.m_request_head &&
           s.m_http_ver_major == r.m_http_ver_major && s.m_http_ver_minor == r.m_http_ver_minor &&
           s.m_body == r.m_body && s.m_request_head_size == r.m_request_head_size &&
           s.m_uri_content.m_path == r.m_uri_content.m_path && s.m_uri_content.m_query == r.m_uri_content.m_query &&
           same_fields(s.m_header_info, r.m_header_info);
  }

  void check_round_trip(const http::http_request_info& r)
  {
    harness again(options{});
    const std::string text = r.m_full_request_str + r.m_request_head + r.m_body;
    again.handler->handle_recv(text.data(), text.size());
    if (again.in.requests.size() != 1 || !same_request(again.in.requests[0], r))
      std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  options o;
  // Some inputs run under a small request-size limit, some with a login.
  if (data[0] & 1)
    o.max_length = 64 + data[1] * 4u;
  o.login = (data[0] & 2) != 0;
  const std::size_t step = 1 + (data[0] >> 2) % 13;
  data += 2;
  size -= 2;

  harness whole(o), bytes(o), pieces(o);
  const bool whole_open = whole.feed(data, size, 0);
  const bool bytes_open = bytes.feed(data, size, 1);
  const bool pieces_open = pieces.feed(data, size, step);

  for (const harness* other : {&bytes, &pieces})
  {
    if (other->out.sent != whole.out.sent || other->in.requests.size() != whole.in.requests.size())
      std::abort();
    for (std::size_t i = 0; i < whole.in.requests.size(); ++i)
      if (!same_request(other->in.requests[i], whole.in.requests[i]))
        std::abort();
  }
  if (bytes_open != whole_open || pieces_open != whole_open)
    std::abort();

  // One answer per request; preflights are answered without the handler.
  if (whole.out.sent.size() < whole.in.requests.size())
    std::abort();
  for (const auto& request : whole.in.requests)
  {
    if (request.m_http_method == http::http_method_options || request.m_http_method == http::http_method_unknown)
      std::abort();
    check_round_trip(request);
  }
  return 0;
}
