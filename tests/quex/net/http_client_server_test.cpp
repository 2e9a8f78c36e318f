// The HTTP client and its transport against the project's own HTTP server
// on 127.0.0.1: keep-alive, TLS on and off, the autodetect fallback, a
// refused login, deadlines and ends of stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "net/http_client.h"
#include "net/http_server_impl_base.h"
#include "net/net_helper.h"
#include "scripted_server.h"
#include "test_support.h"
#include "tls_material.h"

namespace nu = quex::net_utils;
namespace http = quex::net_utils::http;
using namespace std::chrono_literals;

namespace
{
  class echo_server : public quex::http_server_impl_base<echo_server>
  {
  public:
    ~echo_server() override
    {
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base&) override
    {
      response.m_body = request.m_http_method_str + " " + request.m_URI + " " + request.m_body;
      return true;
    }

    std::string port() { return std::to_string(m_net_server.get_binded_port()); }
  };

  std::unique_ptr<echo_server> launch(nu::ssl_options_t ssl, boost::optional<http::login> user = boost::none)
  {
    auto server = std::make_unique<echo_server>();
    const auto rng = [](std::size_t size, std::uint8_t* out) {
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 13 + 1);
    };
    if (!server->init(rng, "0", "127.0.0.1", "::1", false, true, {}, std::move(user), std::move(ssl)))
      throw std::runtime_error("server did not bind");
    server->run(1, false);
    return server;
  }

  nu::ssl_options_t server_tls(nu::ssl_support_t support)
  {
    nu::ssl_options_t options{support};
    options.verification = nu::ssl_verification_t::verify_none;
    options.auth = {net_test::tls().server.key, net_test::tls().server.cert};
    return options;
  }

  // The client presents a key of its own, so that no key is generated for it.
  nu::ssl_options_t client_tls(nu::ssl_support_t support, bool pin_server)
  {
    nu::ssl_options_t options{support};
    if (pin_server)
    {
      options = nu::ssl_options_t{{net_test::tls().server.fingerprint}, ""};
      options.support = support;
    }
    else
      options.verification = nu::ssl_verification_t::verify_none;
    options.auth = {net_test::tls().client.key, net_test::tls().client.cert};
    return options;
  }
}

TEST(http_client_server, keeps_one_connection_for_several_calls)
{
  const auto server = launch(nu::ssl_options_t{});
  http::http_simple_client client;
  ASSERT_TRUE(client.set_server("http://127.0.0.1:" + server->port(), boost::none, nu::ssl_options_t{}));
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_post("/json_rpc", "{}", 5000ms, &reply));
  EXPECT_EQ(200, reply->m_response_code);
  EXPECT_EQ("POST /json_rpc {}", reply->m_body);
  ASSERT_TRUE(client.invoke_get("/again", 5000ms, std::string(), &reply));
  EXPECT_EQ("GET /again ", reply->m_body);
  bool tls = true;
  EXPECT_TRUE(client.is_connected(&tls));
  EXPECT_FALSE(tls);
  EXPECT_GT(client.get_bytes_received(), 0u);
}

// A request's body must not wait for the server's delayed acknowledgement
// of its head (some 40 ms a call on Linux).
TEST(http_client_server, makes_small_calls_without_waiting_for_acknowledgements)
{
  for (const bool tls : {false, true})
  {
    SCOPED_TRACE(tls);
    const auto server = launch(tls ? server_tls(nu::ssl_support_t::autodetect) : nu::ssl_options_t{});
    http::http_simple_client client;
    client.set_server("127.0.0.1", server->port(), boost::none,
                      tls ? client_tls(nu::ssl_support_t::enabled, true) : nu::ssl_options_t{});
    ASSERT_TRUE(client.connect(5000ms));  // the handshake is not what is timed
    const std::string body(100, 'b');
    const http::http_response_info* reply = nullptr;
    // The median call is what a waiting acknowledgement shows in (every
    // call then takes some 40 ms); a loaded machine only stretches a few.
    std::vector<std::chrono::steady_clock::duration> calls;
    for (int i = 0; i < 100; ++i)
    {
      const auto started = std::chrono::steady_clock::now();
      ASSERT_TRUE(client.invoke_post("/json_rpc", body, 5000ms, &reply));
      calls.push_back(std::chrono::steady_clock::now() - started);
      ASSERT_EQ("POST /json_rpc " + body, reply->m_body);
    }
    std::nth_element(calls.begin(), calls.begin() + calls.size() / 2, calls.end());
    const auto median = calls[calls.size() / 2];
    EXPECT_LT(median, 20ms) << std::chrono::duration_cast<std::chrono::microseconds>(median).count() << " us";
    EXPECT_TRUE(client.is_connected());
  }
}

TEST(http_client_server, sets_tcp_no_delay_on_plain_and_tls_connections)
{
  for (const bool tls : {false, true})
  {
    SCOPED_TRACE(tls);
    const auto server = launch(tls ? server_tls(nu::ssl_support_t::autodetect) : nu::ssl_options_t{});
    http::http_simple_client client;
    client.set_server("127.0.0.1", server->port(), boost::none,
                      tls ? client_tls(nu::ssl_support_t::enabled, true) : nu::ssl_options_t{});
    ASSERT_TRUE(client.invoke_get("/", 5000ms));
    EXPECT_EQ(1, kavrel_test::no_delay_towards(static_cast<std::uint16_t>(std::stoi(server->port()))));
  }
}

TEST(http_client_server, speaks_tls_with_a_pinned_server)
{
  const auto server = launch(server_tls(nu::ssl_support_t::autodetect));
  kavrel_test::log_capture log{"net*:DEBUG"};
  http::http_simple_client client;
  client.set_server("127.0.0.1", server->port(), boost::none, client_tls(nu::ssl_support_t::autodetect, true));
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/secret", 5000ms, std::string(), &reply));
  EXPECT_EQ("GET /secret ", reply->m_body) << log.all_text();
  bool tls = false;
  EXPECT_TRUE(client.is_connected(&tls));
  EXPECT_TRUE(tls);
  // An idle TLS connection is reused.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client.invoke_get("/more", 5000ms, std::string(), &reply));
  EXPECT_EQ("GET /more ", reply->m_body);
}

TEST(http_client_server, falls_back_to_plain_tcp_only_in_unpinned_autodetect_mode)
{
  const auto server = launch(nu::ssl_options_t{});
  {
    kavrel_test::log_capture log{"net:ERROR"};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server->port(), boost::none, client_tls(nu::ssl_support_t::autodetect, false));
    const http::http_response_info* reply = nullptr;
    ASSERT_TRUE(client.invoke_get("/", 5000ms, std::string(), &reply));
    EXPECT_EQ("GET / ", reply->m_body);
    bool tls = true;
    EXPECT_TRUE(client.is_connected(&tls));
    EXPECT_FALSE(tls);
    // Later connections stay plain without trying TLS again.
    client.disconnect();
    ASSERT_TRUE(client.invoke_get("/", 5000ms));
    EXPECT_EQ(1u, log.count("SSL handshake failed on an autodetect connection, reconnecting without SSL"));
  }
  {
    kavrel_test::log_capture log{"net:WARNING"};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server->port(), boost::none, client_tls(nu::ssl_support_t::enabled, false));
    EXPECT_FALSE(client.invoke_get("/", 5000ms));
    EXPECT_TRUE(log.has("Failed to establish SSL connection"));
  }
  {
    // A client that pins the server's certificate must see it: a plain
    // server in its place gets no request, not even in autodetect mode.
    kavrel_test::log_capture log{"net:WARNING"};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server->port(), boost::none, client_tls(nu::ssl_support_t::autodetect, true));
    EXPECT_FALSE(client.invoke_get("/", 5000ms));
    EXPECT_FALSE(client.invoke_get("/", 5000ms));
    EXPECT_TRUE(log.has("Failed to establish SSL connection")) << log.all_text();
    EXPECT_EQ(0u, log.count("reconnecting without SSL"));
  }
}

TEST(http_client_server, is_refused_by_a_server_with_a_login)
{
  const auto server = launch(nu::ssl_options_t{}, http::login{"user", "pass"});
  kavrel_test::log_capture log{"net.http:ERROR"};
  http::http_simple_client client;
  client.set_server("127.0.0.1", server->port(), boost::none, nu::ssl_options_t{});
  EXPECT_FALSE(client.invoke_get("/", 5000ms));
  EXPECT_TRUE(log.has("Client has incorrect username/password for server requiring authentication"));
}

TEST(blocked_mode_client, reports_the_end_of_stream_and_silence)
{
  using kavrel_test::pause_ms;
  using kavrel_test::read_bytes;
  using kavrel_test::send_bytes;
  kavrel_test::scripted_server server{{{read_bytes(4), send_bytes("pong"), kavrel_test::close_connection()},
                                       {read_bytes(4), pause_ms(1500)}}};
  {
    nu::blocked_mode_client transport;
    transport.set_ssl(nu::ssl_options_t{});
    ASSERT_TRUE(transport.connect("127.0.0.1", server.port_text(), 2000ms));
    ASSERT_TRUE(transport.send("ping", 2000ms));
    std::string buffer;
    ASSERT_TRUE(transport.recv(buffer, 2000ms));
    EXPECT_EQ("pong", buffer);
    ASSERT_TRUE(transport.recv(buffer, 2000ms));
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(transport.is_connected());  // the peer has gone
  }
  {
    nu::blocked_mode_client transport;
    transport.set_ssl(nu::ssl_options_t{});
    ASSERT_TRUE(transport.connect("127.0.0.1", server.port_text(), 2000ms));
    ASSERT_TRUE(transport.send("ping", 2000ms));
    std::this_thread::sleep_for(300ms);  // idle longer than a deadline: nothing closes
    EXPECT_TRUE(transport.is_connected());
    std::string buffer;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport.recv(buffer, 100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    EXPECT_FALSE(transport.is_connected());
  }
}

TEST(blocked_mode_client, fails_to_connect_to_a_closed_port_within_its_deadline)
{
  std::string port;
  {
    kavrel_test::scripted_server closed{{}};
    port = closed.port_text();
  }
  nu::blocked_mode_client transport;
  transport.set_ssl(nu::ssl_options_t{});
  EXPECT_FALSE(transport.connect("127.0.0.1", port, 1000ms));
  EXPECT_FALSE(transport.is_connected());
}
