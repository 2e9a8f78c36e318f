// The HTTP server under load: answers every request with one fixed small
// JSON body, as the wallet answers "/json_rpc", so that a load generator
// measures the transport, the parser, the login check and the answer writer.
//
//   http_server_bench_server PORT THREADS [USER:PASSWORD|-] [HEAD_TIMEOUT_MS]
//
// Runs until it gets SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/optional/optional.hpp>
#include <openssl/rand.h>

#include "net/http_server_impl_base.h"

namespace nu = quex::net_utils;
namespace http = quex::net_utils::http;

namespace
{
  const char body[] = "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{\"height\":1234567}}";

  class bench_server : public quex::http_server_impl_base<bench_server>
  {
  public:
    ~bench_server() override
    {
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    bool handle_http_request(const http::http_request_info&, http::http_response_info& response,
                             nu::connection_context_base&) override
    {
      response.m_body = body;
      response.m_mime_type = "application/json";
      return true;
    }

    void stop() { m_net_server.send_stop_signal(); }
    void set_connection_timeouts(const nu::connection_timeouts& timeouts)
    {
      m_net_server.set_connection_timeouts(timeouts);
    }
  };

  bench_server* running = nullptr;

  void on_signal(int)
  {
    if (running)
      running->stop();
  }
}

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::fprintf(stderr, "usage: %s PORT THREADS [USER:PASSWORD|-] [HEAD_TIMEOUT_MS]\n", argv[0]);
    return 2;
  }
  boost::optional<http::login> user;
  if (argc > 3 && std::string(argv[3]) != "-")
  {
    const std::string credentials = argv[3];
    const auto colon = credentials.find(':');
    if (colon == std::string::npos)
      return 2;
    user = http::login{credentials.substr(0, colon), credentials.substr(colon + 1)};
  }
  const auto random_bytes = [](std::size_t size, std::uint8_t* out) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
      std::abort();
  };

  bench_server server;
  // Connections that say nothing are closed after the head time-out; the
  // measure of idle memory holds them open for longer than that.
  if (argc > 4)
  {
    nu::connection_timeouts timeouts;
    timeouts.local_first = timeouts.remote_first = std::chrono::milliseconds(std::strtoull(argv[4], nullptr, 10));
    server.set_connection_timeouts(timeouts);
  }
  // Many idle connections from one machine: no admission limit in the way.
  if (!server.init(random_bytes, argv[1], "127.0.0.1", "::1", false, true, {}, user, nu::ssl_options_t{}, 100000,
                   100000, 100000))
    return 1;
  running = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("listening\n");
  std::fflush(stdout);
  return server.run(std::strtoul(argv[2], nullptr, 10), true) ? 0 : 1;
}
