// The HTTP server end to end on real sockets (127.0.0.1, other loopback
// addresses and ::1), with curl, Python's http.client and urllib, and
// openssl s_client as independent clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "allocation_probe.h"
#include "log_capture.h"
#include "net/http_server_impl_base.h"
#include "net/net_ssl.h"
#include "socket_client.h"
#include "test_support.h"
#include "tls_material.h"

namespace nu = quex::net_utils;
namespace http = quex::net_utils::http;
using namespace std::chrono_literals;
using net_test::socket_client;

namespace
{
  // The server under test: a handler that picks its answer by request path, so a test chooses the
  // behaviour through its URL. Requests enter the four-argument overload, which keeps "/drop" and
  // "/later" for itself and passes the rest to the three-argument one. Each request adds one to
  // `calls` in exactly one of the two overloads, so a test can prove how many requests reached a
  // handler and how many were answered or refused before it.
  class test_rpc_server : public quex::http_server_impl_base<test_rpc_server>
  {
  public:
    ~test_rpc_server() override
    {
      // The threads that give later answers end first, then the worker
      // threads, which call into this object.
      {
        // The giver threads never take this lock, so joining while holding it cannot deadlock. A
        // join lasts until its thread has slept out its delay: a pending "/later?3500" can hold
        // the destructor for up to 3.5 s.
        std::lock_guard<std::mutex> guard(m_givers_lock);
        for (std::thread& t : m_givers)
          t.join();
      }
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    // "/later?ms" is answered by another thread after `ms` milliseconds;
    // "/drop" is taken over and never answered.
    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base& context, const http::answer_deferral& defer) override
    {
      // Paths compared here exclude the query: "/later?900" has the path "/later" and the query
      // "900".
      const std::string& path = request.m_uri_content.m_path;
      if (path == "/drop")
      {
        ++calls;
        // The object leaves scope at the end of this block without `give` having been called. The
        // request counts as handled, yet no answer was supplied, which the server has to notice by
        // itself; the test expects a 500 for it.
        http::later_answer dropped = defer();
        return true;
      }
      if (path != "/later")
        return handle_http_request(request, response, context);
      ++calls;
      // The shared pointer keeps the deferred answer alive after this call returns, until the
      // giving thread is done with it. The lambda is not mutable, so its captures are const; going
      // through the pointer still lets it call `give`.
      auto later = std::make_shared<http::later_answer>(defer());
      // The query must start with digits: `std::stoul` throws on "/later" without a number. This
      // runs before the thread is made, so a bad query leaves nothing to join.
      const auto delay = std::chrono::milliseconds(std::stoul(request.m_uri_content.m_query));
      // Copied because the thread runs on after this call has returned and must not hold on to
      // `request`.
      const std::string uri = request.m_URI;
      // Several worker threads may handle "/later" at once, and each appends to the same vector
      // that the destructor walks.
      std::lock_guard<std::mutex> guard(m_givers_lock);
      m_givers.emplace_back([later, delay, uri] {
        std::this_thread::sleep_for(delay);
        http::http_response_info answer;
        answer.m_response_code = 200;
        answer.m_response_comment = "OK";
        answer.m_body = "late " + uri;
        later->give(std::move(answer));
      });
      return true;
    }

    // Answers at once on the worker thread. Only "/fail" sets a code; the other paths leave the
    // response's initial status alone, and the tests rely on that being 200 OK. "/big?n" needs a
    // number in its query and answers with n letters 'z', so that a length is enough to know the
    // whole body. An unlisted path echoes the full URI, query included, which shows which request
    // an answer belongs to.
    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base& context) override
    {
      ++calls;
      const std::string& path = request.m_uri_content.m_path;
      if (path == "/echo")
        response.m_body = request.m_body;
      else if (path == "/size")
        response.m_body = std::to_string(request.m_body.size());
      else if (path == "/big")
        response.m_body = std::string(std::stoul(request.m_uri_content.m_query), 'z');
      else if (path == "/fail")
      {
        response.m_response_code = 500;
        response.m_response_comment = "Internal Server Error";
      }
      else if (path == "/peer")
        response.m_body = context.m_peer_address.str() + (context.m_tls ? " tls" : " plain");
      else if (path == "/fields")
      {
        // One "name=value" line for each field, in the order the container holds them; the tests
        // compare whole runs of such lines, so order matters as well as content.
        for (const auto& field : request.m_header_info.m_etc_fields)
          response.m_body += field.first + "=" + field.second + "\n";
      }
      else
        response.m_body = "hello " + request.m_URI;
      return true;
    }

    // The helpers below take the server as const, while the getter needs a non-const object, hence
    // the cast. The servers are bound to port "0", for which the system picks a free port, so the
    // number means something only after `init` has succeeded.
    std::uint32_t port() const { return const_cast<test_rpc_server*>(this)->m_net_server.get_binded_port(); }
    std::uint32_t port_ipv6() const { return const_cast<test_rpc_server*>(this)->m_net_server.get_binded_port_ipv6(); }
    nu::boosted_tcp_server<http::http_custom_handler<>>& net() { return m_net_server; }

    // Atomic because worker threads add to it while the test thread reads it, in some tests as the
    // signal that a request has reached its handler.
    std::atomic<unsigned> calls{0};

  private:
    // Guards `m_givers`, which worker threads extend and the destructor joins.
    std::mutex m_givers_lock;
    std::vector<std::thread> m_givers;
  };

  // What a test may vary about its server, with defaults that let a plain `launch()` work: IPv4
  // only, no login, no origins, two worker threads. A test overrides just the members it is about,
  // then moves the whole into `launch`.
  struct setup
  {
    bool use_ipv6 = false;
    std::vector<std::string> origins;
    boost::optional<http::login> user;
    nu::ssl_options_t ssl;
    std::size_t max_public = 3, max_private = 25, max_total = 100;
    // Left empty, the server sees the client's real address. When set, the server takes it as the
    // peer's address, which lets a loopback client be counted and timed as a public or remote
    // host.
    nu::network_address default_remote;
    std::size_t threads = 2;
    // 25 * 1024 * 1024 bytes. The pipelining test lowers it to 1 MiB so that a single 2 MB answer
    // already exceeds it.
    std::size_t soft_limit = 26214400;
    nu::connection_timeouts timeouts;
    std::size_t max_content_length = http::default_max_content_length;
  };

  // Builds, configures, binds and starts a server, and returns it while its workers serve;
  // destroying the returned pointer stops it. A failed bind or start throws, so no test goes on
  // with a server that does not listen.
  std::unique_ptr<test_rpc_server> launch(setup s = {})
  {
    auto server = std::make_unique<test_rpc_server>();
    if (!s.default_remote.empty())
      server->net().set_default_remote(s.default_remote);
    // Addresses, timeouts and the body limit are set before `init` binds and `run` starts the
    // workers, so the first connection already meets them.
    server->net().set_connection_timeouts(s.timeouts);
    server->net().get_config_object().m_max_content_length = s.max_content_length;
    // A new nonce for every challenge.
    const auto rng = [count = std::make_shared<std::atomic<unsigned>>(0)](std::size_t size, std::uint8_t* out) {
      // The counter is shared by the copies of this lambda and atomic, since workers may ask for
      // nonces at the same time. Byte i is i * 7 + n modulo 256: call 0 gives 0, 7, 14, call 1
      // gives 1, 8, 15. The low byte of n repeats after 256 calls, so the first byte also adds n
      // >> 8: call 256 gives 1, 7, 14, which differs from both.
      const unsigned n = (*count)++;
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + n + (i == 0 ? n >> 8 : 0));
    };
    // Port "0" lets servers of several tests or test processes exist side by side. The `true`
    // after `use_ipv6` makes IPv4 required.
    const bool bound = server->init(rng, "0", "127.0.0.1", "::1", s.use_ipv6, true, s.origins, s.user,
                                    std::move(s.ssl), s.max_public, s.max_private, s.max_total, s.soft_limit);
    if (!bound)
      throw std::runtime_error("server did not bind");
    if (!server->run(s.threads, false))
      throw std::runtime_error("server did not run");
    return server;
  }

  // Runs curl with the response heads included in its output (-i), so the tests can match status
  // lines and fields as text. Proxies from the environment are bypassed, since they would answer
  // instead of the server. The caller's arguments come last and so win over these: a later
  // "--http1.0" or "--max-time 5" replaces the value given here.
  kavrel_test::command_result curl(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"curl", "-s", "-S", "-i", "--http1.1", "--noproxy", "*", "--max-time", "15"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kavrel_test::run_command(argv);
  }

  std::string url(const test_rpc_server& server, const std::string& path, const char* scheme = "http")
  {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
  }

  // Uses the name localhost instead of the address because curl compares the URL's host with the
  // names in the server's certificate.
  std::string tls_url(const test_rpc_server& server, const std::string& path)
  {
    return "https://localhost:" + std::to_string(server.port()) + path;
  }

  // TLS options with the test server's own identity, key first and certificate second, that ask
  // nothing of the client's certificate. The tests that do check client certificates build their
  // options themselves.
  nu::ssl_options_t server_tls(nu::ssl_support_t support)
  {
    nu::ssl_options_t options{support};
    options.verification = nu::ssl_verification_t::verify_none;
    options.auth = {net_test::tls().server.key, net_test::tls().server.cert};
    return options;
  }

  // `inet_pton` writes the address in network byte order, which is passed on unchanged. It expects
  // dotted-quad text, not a host name.
  nu::network_address ipv4(const char* text)
  {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return nu::ipv4_network_address{a.s_addr, 4242};
  }

  // Builds a complete request without a body. Extra fields go in verbatim, so each must bring its
  // own "\r\n", as in get("/bye", "Connection: close\r\n"); the last "\r\n" is the blank line that
  // ends the head. Requests can be joined with + to be pipelined.
  std::string get(const std::string& target, const std::string& fields = "")
  {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + fields + "\r\n";
  }

  // Runs a Python client script with the server's port as `port`; the
  // script prints what the test checks.
  kavrel_test::command_result python_client(const test_rpc_server& server, const std::string& script)
  {
    return kavrel_test::run_python("port = " + std::to_string(server.port()) + "\n" + script);
  }

  // Takes what follows the last blank line, because curl's output may hold several heads, such as
  // a 401 and then the 200 of a digest login. This works only for bodies that contain no blank
  // line of their own. Output without a head gives an empty string.
  std::string body_of(const std::string& curl_output)
  {
    const auto end = curl_output.rfind("\r\n\r\n");
    return end == std::string::npos ? std::string() : curl_output.substr(end + 4);
  }
}

TEST(http_server, serves_keep_alive_and_pipelined_requests_in_order)
{
  auto server = launch();
  socket_client client("127.0.0.1", server->port());

  client.send(get("/first"));
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 200);
  EXPECT_EQ(answer->body, "hello /first");
  EXPECT_TRUE(answer->has_line("Server: Quex-based"));

  // Head and body go out in separate writes, so the server has to wait for the five bytes instead
  // of expecting them along with the head.
  client.send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\n");
  client.send("12345");
  answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "12345");

  // Three requests in one write, one of them with a body.
  client.send(get("/1") + "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + get("/2"));
  const std::vector<std::string> bodies{"hello /1", "abc", "hello /2"};
  for (const auto& body : bodies)
  {
    answer = client.read_answer();
    ASSERT_TRUE(answer) << body;
    EXPECT_EQ(answer->body, body);
  }
  // The connection must outlive its answers, those to pipelined requests included. The five calls
  // are one for "/first", one for the split post and three for the burst.
  EXPECT_FALSE(client.closed_within(200ms));
  EXPECT_EQ(server->calls, 5u);
}

TEST(http_server, answers_made_on_other_threads_keep_their_order_and_hold_no_one_up)
{
  // One worker thread: an answer being made elsewhere must not keep it from
  // serving other connections, nor time its connection out.
  setup s;
  s.threads = 1;
  // Shorter than the 900 ms the late answer takes. If the time spent waiting for the answer
  // counted against the connection, it would be closed before the answer was given.
  s.timeouts.local_first = 300ms;
  auto server = launch(std::move(s));

  socket_client slow("127.0.0.1", server->port());
  // Taken before the request is sent, so that the 900 ms lower bound below cannot fail through a
  // delay in this thread.
  const auto start = std::chrono::steady_clock::now();
  slow.send(get("/later?900") + get("/after"));
  // Gives the only worker time to take the slow request first; otherwise the quick one could
  // simply win the race and prove nothing. The 600 ms bound below stays under the 900 ms of the
  // late answer, so it can tell waiting from not waiting.
  std::this_thread::sleep_for(50ms);
  {
    socket_client quick("127.0.0.1", server->port());
    quick.send(get("/now"));
    const auto answer = quick.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello /now");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms) << "a quick request waited for a late answer";
  }
  auto answer = slow.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 200);
  EXPECT_EQ(answer->body, "late /later?900");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  // The request behind it waited for it.
  answer = slow.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello /after");
  EXPECT_FALSE(slow.closed_within(100ms));

  // An answer nobody gives is an internal error, and the connection ends.
  socket_client dropped("127.0.0.1", server->port());
  // "/never" is pipelined behind the request that gets no answer. It must not reach the handler,
  // because the connection ends with the 500; the count at the end of the test would show it.
  dropped.send(get("/drop") + get("/never"));
  answer = dropped.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 500);
  EXPECT_TRUE(dropped.closed_within(3s));

  // Through curl, with "Connection: close" honoured after a late answer.
  const auto via_curl = curl({"-H", "Connection: close", url(*server, "/later?100")});
  EXPECT_EQ(via_curl.exit_code, 0) << via_curl.out;
  EXPECT_NE(via_curl.out.find("Connection: close\r\n"), std::string::npos) << via_curl.out;
  EXPECT_EQ(body_of(via_curl.out), "late /later?100");
  // "/later?900", "/after", "/now", "/drop" and curl's "/later?100"; "/never" is missing from the
  // sum.
  EXPECT_EQ(server->calls, 5u);
}

TEST(http_server, answers_curl_over_ipv4_and_ipv6)
{
  setup s;
  s.use_ipv6 = true;
  auto server = launch(std::move(s));
  ASSERT_NE(server->port_ipv6(), 0u);

  const auto four = curl({url(*server, "/peer")});
  EXPECT_EQ(four.exit_code, 0) << four.out;
  EXPECT_NE(four.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << four.out;
  EXPECT_NE(four.out.find("\r\nServer: Quex-based\r\n"), std::string::npos) << four.out;
  EXPECT_NE(four.out.find("\r\n\r\n127.0.0.1:"), std::string::npos) << four.out;
  EXPECT_EQ(four.out.substr(four.out.size() - 6), " plain");

  // -g turns off curl's own globbing, which would otherwise read the brackets of the IPv6 address
  // as a range. The IPv6 listener has a port of its own, so the `url` helper does not fit here.
  const auto six = curl({"-g", "http://[::1]:" + std::to_string(server->port_ipv6()) + "/peer"});
  EXPECT_EQ(six.exit_code, 0) << six.out;
  EXPECT_NE(six.out.find("\r\n\r\n[::1]:"), std::string::npos) << six.out;

  socket_client client("::1", server->port_ipv6());
  client.send(get("/v6"));
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello /v6");
}

TEST(http_server, cors_preflight_and_head_through_curl)
{
  setup s;
  // Two origins, given out of alphabetical order, and each is used below, so a lookup that depends
  // on the order of the list would miss one.
  s.origins = {"http://b.example", "http://a.example"};
  auto server = launch(std::move(s));

  const auto post = curl({"-H", "Origin: http://a.example", "--data", "x", url(*server, "/echo")});
  EXPECT_NE(post.out.find("\r\nAccess-Control-Allow-Origin: http://a.example\r\n"), std::string::npos) << post.out;
  EXPECT_NE(post.out.find("\r\nAccess-Control-Allow-Methods: POST, PUT, GET, OPTIONS\r\n"), std::string::npos);
  // The list of allowed headers belongs to the preflight's answer only; an ordinary answer carries
  // the origin and the methods.
  EXPECT_EQ(post.out.find("Access-Control-Allow-Headers"), std::string::npos);

  const auto preflight = curl({"-X", "OPTIONS", "-H", "Origin: http://b.example", url(*server, "/json_rpc")});
  EXPECT_NE(preflight.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << preflight.out;
  EXPECT_NE(preflight.out.find("\r\nAccess-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With\r\n"),
            std::string::npos)
    << preflight.out;
  EXPECT_NE(preflight.out.find("\r\nContent-Length: 0\r\n"), std::string::npos);

  // An origin that is not listed is still served, just without the fields a browser would need to
  // hand the answer to the page. That is why this request counts among the three calls.
  const auto stranger = curl({"-H", "Origin: http://c.example", url(*server, "/")});
  EXPECT_EQ(stranger.out.find("Access-Control"), std::string::npos) << stranger.out;

  // HEAD runs the handler as GET would: the length is that of the body "/big" made, but no 'z' may
  // follow the head.
  const auto head = curl({"-I", url(*server, "/big?1234")});
  EXPECT_NE(head.out.find("\r\nContent-Length: 1234\r\n"), std::string::npos) << head.out;
  EXPECT_EQ(head.out.find("zzz"), std::string::npos);
  EXPECT_EQ(server->calls, 3u);  // the preflight reaches no handler
}

TEST(http_server, connection_close_and_internal_errors_end_the_connection)
{
  auto server = launch();
  {
    socket_client client("127.0.0.1", server->port());
    client.send(get("/bye", "Connection: close\r\n"));
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello /bye");
    EXPECT_TRUE(answer->has_line("Connection: close"));
    EXPECT_TRUE(client.closed_within(3s));
  }
  {
    socket_client client("127.0.0.1", server->port());
    client.send(get("/fail"));
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 500);
    // An internal error ends the connection without announcing it, so the client learns of it from
    // the close alone. The previous block covers the announced close.
    EXPECT_FALSE(answer->has_line("Connection: close"));
    EXPECT_TRUE(client.closed_within(3s));
  }
  const auto via_curl = curl({"-H", "Connection: close", url(*server, "/c")});
  EXPECT_EQ(via_curl.exit_code, 0);
  EXPECT_NE(via_curl.out.find("hello /c"), std::string::npos) << via_curl.out;
}

// For each set of limits the test fills the server to its limit with idle connections, lets a
// newcomer push out the oldest, makes the remaining ones busy, checks that the next newcomer is
// refused, and last closes one to see its place become free again. `open` holds exactly the
// admitted connections throughout, which is what lets its size stand for the limit.
TEST(http_server, admits_under_the_limits_making_room_from_connections_that_wait)
{
  struct
  {
    const char* name;
    std::size_t max_public, max_private, max_total;
    const char* remote;  // peer address the server sees; loopback when empty
    // How many connections from this one host hold a place at once. Loopback falls under the
    // private limit, as the case with 2 private and 3 public shows. A per-host limit of zero still
    // admits one connection as long as the total allows it; a total of zero admits none.
    std::size_t admitted;
  } cases[] = {
    {"public host", 3, 25, 100, "8.8.8.8", 3},
    {"private range", 3, 2, 100, "192.168.7.7", 2},
    {"loopback", 3, 2, 100, "", 2},
    {"total", 1, 2, 2, "", 2},
    {"per-host limit of zero", 0, 0, 5, "", 1},
    {"all zero", 0, 0, 0, "", 0},
  };
  // The head of a request whose body is still to come: its connection is
  // busy and keeps its place.
  const std::string busy = "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  for (const auto& c : cases)
  {
    setup s;
    s.max_public = c.max_public;
    s.max_private = c.max_private;
    s.max_total = c.max_total;
    if (*c.remote)
      s.default_remote = ipv4(c.remote);
    auto server = launch(std::move(s));
    const auto connect = [&] { return std::make_unique<socket_client>("127.0.0.1", server->port()); };

    std::vector<std::unique_ptr<socket_client>> open;
    for (std::size_t i = 0; i < c.admitted; ++i)
    {
      open.push_back(connect());
      open.back()->send(get("/in"));
      // Reading the answer makes sure that the connection was accepted and is idle again before
      // the next one is opened. Without it the order of age, on which the choice of the connection
      // to close depends, would be uncertain.
      ASSERT_TRUE(open.back()->read_answer(5s)) << c.name << " #" << i;
    }
    // Over the limit, the oldest connection that waits for a request makes
    // room: it is closed, and the new one is served.
    auto newcomer = connect();
    newcomer->send(get("/new"));
    auto answer = newcomer->read_answer(5s);
    ASSERT_TRUE(answer) << c.name;
    // With a total of zero there is no admitted connection to give way, so the rest of the
    // sequence, which works on `open.front()`, does not apply.
    if (c.admitted == 0)
    {
      // Nothing to close: refused, with a word.
      EXPECT_EQ(answer->code, 503) << c.name;
      EXPECT_TRUE(answer->has_line("Connection: close")) << c.name;
      EXPECT_TRUE(newcomer->closed_within(3s)) << c.name;
      continue;
    }
    EXPECT_EQ(answer->code, 200) << c.name;
    EXPECT_TRUE(open.front()->closed_within(3s)) << c.name;
    // The connection that gives way gets no further bytes, not even an error answer: a client that
    // is between requests has asked for nothing.
    EXPECT_TRUE(open.front()->received().empty()) << c.name;
    // The newcomer takes the place of the closed connection, so the number of live connections is
    // again `c.admitted`.
    open.front() = std::move(newcomer);

    // With every counted connection busy a newcomer is refused. A
    // connection is busy once the server has read its head, which the
    // server's trace of each head tells.
    {
      // The capture has to start before the requests are sent, or a head read in between would be
      // missed and the count would stay below `open.size()`. Refusal is only guaranteed once none
      // of the connections is idle.
      kavrel_test::log_capture heads("net.http:TRACE");
      for (auto& client : open)
        client->send(busy);
      ASSERT_TRUE(kavrel_test::poll_until([&] { return heads.count("net.http", "HTTP HEAD: ") == open.size(); }))
        << c.name << "\n" << heads.all_text();
    }
    auto refused = connect();
    refused->send(get("/out"));
    answer = refused->read_answer(5s);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->code, 503) << c.name;
    EXPECT_TRUE(refused->closed_within(3s)) << c.name;

    // A closed connection frees its place once the server has seen the
    // close, which a loaded machine (or a sanitizer) may delay: retried
    // until a newcomer is served.
    open.front().reset();
    EXPECT_TRUE(kavrel_test::poll_until([&] {
      socket_client again("127.0.0.1", server->port());
      again.send(get("/again"));
      const auto reply = again.read_answer(500ms);
      return reply && reply->code == 200;
    }))
      << c.name;
  }
}

// Covers the ways a server ends up serving nothing, and which of them count as failures. The
// random source does nothing here, because no login is set and no challenge is made.
TEST(http_server, logs_its_bindings_and_fails_without_threads_or_sockets)
{
  for (const bool use_ipv6 : {false, true})
  {
    test_rpc_server server;
    kavrel_test::log_capture logs("global:INFO");
    ASSERT_TRUE(server.init([](std::size_t, std::uint8_t*) {}, "0", "127.0.0.1", "::1", use_ipv6));
    // The log names the port that was asked for, 0, and not the one the system picked.
    EXPECT_TRUE(logs.has("Binding on 127.0.0.1 (IPv4):0")) << logs.all_text();
    EXPECT_EQ(logs.has("Binding on ::1 (IPv6):0"), use_ipv6) << logs.all_text();
  }
  test_rpc_server server;
  ASSERT_TRUE(server.init([](std::size_t, std::uint8_t*) {}, "0", "127.0.0.1"));
  // A stop that comes before `run` is remembered: `run` then returns true at once, even with zero
  // threads. The same zero threads without a stop give false further down.
  server.net().send_stop_signal();
  EXPECT_TRUE(server.run(0, true));  // stopped before it ran

  // No worker thread means nothing is served: a failure.
  test_rpc_server idle;
  ASSERT_TRUE(idle.init([](std::size_t, std::uint8_t*) {}, "0", "127.0.0.1"));
  EXPECT_FALSE(idle.run(0, false));

  // Nothing listening is a failure, even with IPv4 not required.
  test_rpc_server nowhere;
  EXPECT_FALSE(nowhere.init([](std::size_t, std::uint8_t*) {}, "0", "203.0.113.1", "::1", false, false));

  test_rpc_server unbound;
  kavrel_test::log_capture logs("net.http:ERROR");
  // The port is text that does not parse as a number. This must come out as false and a log line,
  // not as an exception.
  EXPECT_FALSE(unbound.init([](std::size_t, std::uint8_t*) {}, "port", "127.0.0.1"));
  EXPECT_TRUE(logs.has("Failed to bind server"));
}

// Limits equal to the total are accepted, as 5, 5, 5 shows. With 3, 25, 2 both per-host limits are
// too high and the public one is reported, so it is checked first. With 3, 30, 25 only the private
// one exceeds the total.
TEST(http_server, init_refuses_per_host_limits_above_the_total)
{
  struct
  {
    std::size_t max_public, max_private, max_total;
    const char* error;
  } cases[] = {
    {5, 5, 5, nullptr},
    {3, 25, 2, "Max public IP connections cannot be more than max connections"},
    {3, 30, 25, "Max private IP connections cannot be more than max connections"},
  };
  for (const auto& c : cases)
  {
    test_rpc_server server;
    const auto rng = [](std::size_t, std::uint8_t*) {};
    try
    {
      EXPECT_TRUE(server.init(rng, "0", "127.0.0.1", "::1", false, true, {}, boost::none, {}, c.max_public,
                              c.max_private, c.max_total));
      // Reached only when `init` did not throw, so a case that names an error fails here. The
      // catch block holds the opposite check: a throw in the case without an error.
      EXPECT_EQ(c.error, nullptr);
    }
    catch (const std::invalid_argument& e)
    {
      ASSERT_NE(c.error, nullptr);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Each request ends with its own status, an announced close, and no call of the handler. A head
// that cannot be read leaves no known start for a next request, so the connection cannot go on.
TEST(http_server, answers_bad_heads_with_their_status_and_closes)
{
  auto server = launch();
  // The first two requests never end their line, so the server has to refuse on length alone:
  // 100001 characters of field give 431, 9001 of request line give 414. The line of 99000 stays
  // under the head's limit and fails for its missing colon instead. The case with an embedded NUL
  // passes its length, 26, since a plain C string would end at the NUL: 16 bytes of request line,
  // 6 of field and 4 of line ends.
  const struct
  {
    std::string request;
    int status;
  } cases[] = {
    {"GET / HTTP/1.1\r\n" + std::string(100001, 'h'), 431},
    {std::string(9001, 'a'), 414},
    {"POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n", 400},
    {"BREW / HTTP/1.1\r\n\r\n", 501},
    {"GET / HTTP/1.1\r\n" + std::string(99000, 'w') + "\r\n\r\n", 400},
    {"GET / HTTP/1.1\r\nX-A: 1\r\n continued first\r\nBad Name: 2\r\n\r\n", 400},
    {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
    // Forms a proxy in front could read otherwise: the body's length or a
    // field hidden in a fold.
    {"POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", 400},
    {"POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 3\r\n\r\nabc", 400},
    {"GET / HTTP/9.9\r\n\r\n", 505},
  };
  for (const auto& c : cases)
  {
    socket_client client("127.0.0.1", server->port());
    client.send(c.request);
    const auto answer = client.read_answer(5s);
    ASSERT_TRUE(answer) << c.request.substr(0, 40);
    EXPECT_EQ(answer->code, c.status) << c.request.substr(0, 40);
    EXPECT_TRUE(answer->has_line("Connection: close"));
    EXPECT_TRUE(client.closed_within(5s)) << c.request.substr(0, 40);
  }
  EXPECT_EQ(server->calls, 0u);
}

TEST(http_server, hostile_heads_cost_little_and_hold_no_one_up)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  // With a single worker, a head that is slow to parse would hold up the others and the normal
  // client after them.
  s.threads = 1;
  auto server = launch(std::move(s));
  // A head line of word characters without a colon, the worst case of a
  // backtracking header pattern: four of them, without credentials.
  const std::string hostile = "POST /json_rpc HTTP/1.1\r\nHost: x\r\n" + std::string(99000, 'w') + "\r\n\r\n";
  std::vector<std::unique_ptr<socket_client>> attackers;
  // CPU time and not elapsed time is measured, so other load on the machine does not count. It
  // covers the whole process, which includes the server's threads and these clients.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (int i = 0; i < 4; ++i)
  {
    attackers.emplace_back(new socket_client("127.0.0.1", server->port()));
    attackers.back()->send(hostile);
  }
  for (auto& attacker : attackers)
  {
    const auto answer = attacker->read_answer(5s);
    ASSERT_TRUE(answer);
    // 400 and not 401: the head is judged before the login is asked for, although this server
    // requires one.
    EXPECT_EQ(answer->code, 400);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& r) {
    return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  // Server and clients together, for all four. The thread checker's own
  // bookkeeping is counted too: it gets room, still far below what a
  // quadratic parse of these heads costs (seconds each).
#if defined(__SANITIZE_THREAD__)
  constexpr int checker_room = 4;
#else
  constexpr int checker_room = 1;
#endif
  // 4 heads at 50 ms each: 200 ms in a normal build, 800 ms under the thread checker.
  EXPECT_LT(cpu(after) - cpu(before), checker_room * 4 * 50ms);

  const auto asked = std::chrono::steady_clock::now();
  // A digest login takes two requests, the challenge and the answer to it, so the 3 s bound covers
  // both.
  const auto normal = curl({"--digest", "-u", "rpc:s3cret", "--data", "{}", url(*server, "/echo")});
  EXPECT_NE(normal.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << normal.out;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

TEST(http_server, reads_the_fields_real_clients_send)
{
  auto server = launch();
  const std::string long_value(8000, 'v');
  // "X-Empty;" is curl's way to send a field with no value. The value "a:b  c" checks that only
  // the first colon separates name and value and that inner spaces stay as they are. The expected
  // text also fixes the order of the three fields.
  const auto via_curl = curl({"-H", "X-Long: " + long_value, "-H", "X-Odd.Name_1: a:b  c", "-H", "X-Empty;",
                              url(*server, "/fields")});
  EXPECT_EQ(via_curl.exit_code, 0) << via_curl.out;
  EXPECT_NE(body_of(via_curl.out).find("X-Long=" + long_value + "\nX-Odd.Name_1=a:b  c\nX-Empty=\n"),
            std::string::npos)
    << body_of(via_curl.out).substr(0, 200);

  const auto via_python = python_client(*server,
    "import http.client\n"
    "c = http.client.HTTPConnection('127.0.0.1', port, timeout=15)\n"
    "c.putrequest('GET', '/fields')\n"
    "c.putheader('X-Multi', 'one', 'two')\n"
    "c.putheader('x-lower', 'v')\n"
    "c.endheaders()\n"
    "r = c.getresponse()\n"
    "print(r.status, repr(r.read().decode()))\n");
  EXPECT_EQ(via_python.exit_code, 0);
  // http.client folds a field of several values onto continuation lines, a
  // form a proxy in front could read otherwise: refused whole.
  EXPECT_EQ(via_python.out.rfind("400 ", 0), 0u) << via_python.out;
  const auto plain = python_client(*server,
    "import http.client\n"
    "c = http.client.HTTPConnection('127.0.0.1', port, timeout=15)\n"
    "c.request('GET', '/fields', headers={'X-Multi': 'one, two', 'x-lower': 'v'})\n"
    "r = c.getresponse()\n"
    "print(r.status, repr(r.read().decode()))\n");
  // The script prints the body with `repr`, so its newlines arrive as a backslash and an 'n', and
  // the closing quote is part of the match.
  EXPECT_NE(plain.out.find("X-Multi=one, two\\nx-lower=v\\n'\n"), std::string::npos) << plain.out;
}

// A request whose body has no single clear end is refused, and the bytes after its head are not
// read as another request. Besides the status, each case therefore checks that the connection
// closes and that no second answer comes.
TEST(http_server, refuses_bodies_it_cannot_delimit)
{
  auto server = launch();
  // This request is 36 bytes long. In the case with both a length and chunked encoding, the text
  // "36\r\n" is exactly the 4 bytes that Content-Length announces, so a reader that trusted the
  // length would take this request as the next one. In the chunked case it simply follows the last
  // chunk.
  const std::string hidden = get("/hidden");
  const struct
  {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
    {"negative length", "POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\nabcde", 400},
    {"letters around digits", "POST /echo HTTP/1.1\r\nContent-Length: abc3x\r\n\r\nabc", 400},
    {"a list", "POST /echo HTTP/1.1\r\nContent-Length: 3, 10\r\n\r\nabc", 400},
    {"two lengths", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabc", 400},
    {"length and chunked hiding a request",
     "POST /echo HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" +
       std::to_string(hidden.size()) + "\r\n" + hidden + "\r\n0\r\n\r\n",
     400},
    {"chunked", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + hidden, 411},
  };
  for (const auto& c : cases)
  {
    socket_client client("127.0.0.1", server->port());
    client.send(c.request);
    const auto answer = client.read_answer(5s);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->code, c.status) << c.name;
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
    // The decisive check: an answer here would mean that the hidden request was served.
    EXPECT_FALSE(client.read_answer(100ms)) << c.name;
  }
  // curl sends its upload chunked when asked to.
  const auto chunked = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "abc", url(*server, "/echo")});
  EXPECT_NE(chunked.out.find("HTTP/1.1 411 Length Required\r\n"), std::string::npos) << chunked.out;
  EXPECT_EQ(server->calls, 0u);
}

TEST(http_server, answers_oversized_requests_http_1_0_and_expect_as_clients_need)
{
  setup s;
  // 1 MiB, so that the 2 MiB file is refused and the 5000-byte one accepted.
  s.max_content_length = 1 << 20;
  auto server = launch(std::move(s));
  kavrel_test::temp_dir dir;
  const std::string big = dir.file("big");
  // The temporary stream closes at the end of the statement, so the file is complete before curl
  // opens it.
  std::ofstream(big) << std::string(2 << 20, 'b');
  const std::string small = dir.file("small");
  std::ofstream(small) << std::string(5000, 's');

  // The small body asks for "100 Continue" through an explicit field, since curl would not ask by
  // itself at that size. The two HTTP/1.0 cases differ only in the client's "Connection:
  // keep-alive": without it the answer says close, with it the answer says keep-alive. In both the
  // answer's version follows the request's.
  const struct
  {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // expected in curl's output, in order
  } cases[] = {
    {"a line too long", {url(*server, "/" + std::string(9100, 'a'))}, {"HTTP/1.1 414 URI Too Long\r\n"}},
    {"a head too long", {"-H", "X-Big: " + std::string(100100, 'h'), url(*server, "/")},
     {"HTTP/1.1 431 Request Header Fields Too Large\r\n"}},
    // curl asks before sending a body of 1 MiB or more: the refusal comes
    // instead of "100 Continue", and the body is never sent.
    {"a body too long", {"--data-binary", "@" + big, url(*server, "/echo")}, {"HTTP/1.1 413 Payload Too Large\r\n"}},
    {"expect answered", {"-H", "Expect: 100-continue", "--data-binary", "@" + small, url(*server, "/echo")},
     {"HTTP/1.1 100 Continue\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 5000\r\n"}},
    {"HTTP/1.0", {"--http1.0", url(*server, "/ten")}, {"HTTP/1.0 200 OK\r\n", "Connection: close\r\n", "hello /ten"}},
    {"HTTP/1.0 keeping the connection", {"--http1.0", "-H", "Connection: keep-alive", url(*server, "/k")},
     {"HTTP/1.0 200 OK\r\n", "Connection: keep-alive\r\n", "hello /k"}},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args{"-w", "\n%{time_total}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = curl(args);
    // Each search starts where the previous line was found, so the lines must appear in the order
    // given: the 100 before the 200, the status before the fields.
    std::size_t at = 0;
    for (const auto& line : c.lines)
    {
      at = result.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << result.out.substr(0, 400);
    }
  }
  // Only the last three cases reach a handler; the 414, the 431 and the 413 are decided from the
  // head.
  EXPECT_EQ(server->calls, 3u);

  // Without keep-alive an HTTP/1.0 client gets the close after the answer.
  socket_client old("127.0.0.1", server->port());
  old.send("GET /old HTTP/1.0\r\n\r\n" + get("/never"));
  const auto answer = old.read_answer(5s);
  ASSERT_TRUE(answer);
  // The status line "HTTP/1.0 200 OK" with its line end is 17 characters.
  EXPECT_EQ(answer->head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_TRUE(old.closed_within(5s));
  EXPECT_FALSE(old.read_answer(100ms));
}

TEST(http_server, login_is_asked_before_the_handler)
{
  setup s;
  s.user = http::login{"rpc", "pass"};
  auto server = launch(std::move(s));
  // No credentials are sent, so the challenge must come from the server alone, and the zero calls
  // below show that the handler did not see the path.
  const auto result = curl({url(*server, "/secret")});
  EXPECT_NE(result.out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(server->calls, 0u);
}

TEST(http_server, carries_large_bodies_both_ways)
{
  auto server = launch();
  socket_client client("127.0.0.1", server->port());
  // The letters repeat every 23 bytes, which shares no factor with the usual power-of-two buffer
  // sizes. A block of 4096 bytes that was lost or swapped would shift the pattern by 2 letters
  // (4096 = 178 * 23 + 2) and fail the comparison, where a uniform body would hide it.
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i % 23);
  client.send("POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto answer = client.read_answer(20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, body);
  client.send(get("/big?5000000"));
  answer = client.read_answer(20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, std::string(5000000, 'z'));
}

// Autodetection has to see some bytes before it can choose between TLS and plain. Neither a peer
// that sends nothing nor one that sends too little may hold its connection past the first timeout.
TEST(http_server, closes_silent_remote_peers_after_the_first_timeout)
{
  setup s;
  s.ssl = server_tls(nu::ssl_support_t::autodetect);
  // Makes the loopback clients count as remote, so `remote_first` applies to them and not
  // `local_first`.
  s.default_remote = ipv4("203.0.113.9");
  s.max_public = 10;
  s.timeouts.remote_first = 1000ms;  // 10 s in the program
  auto server = launch(std::move(s));

  socket_client silent("127.0.0.1", server->port());
  socket_client short_start("127.0.0.1", server->port());
  short_start.send("GET");  // fewer bytes than TLS detection reads
  const auto start = std::chrono::steady_clock::now();
  // The two waits run side by side, so `elapsed` covers both closes and the upper bound holds for
  // each of them.
  auto silent_closed = std::async(std::launch::async, [&] { return silent.closed_within(10s); });
  EXPECT_TRUE(short_start.closed_within(10s));
  EXPECT_TRUE(silent_closed.get());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 900 ms and not the full 1000, because the clock was started after the connections had been
  // made.
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 4s);
}

TEST(http_server, tls_enabled_serves_curl_and_openssl_s_client)
{
  setup s;
  s.ssl = server_tls(nu::ssl_support_t::enabled);
  auto server = launch(std::move(s));
  const auto& m = net_test::tls();

  const auto via_curl = curl({"--cacert", m.server.cert, tls_url(*server, "/peer")});
  EXPECT_EQ(via_curl.exit_code, 0) << via_curl.out;
  EXPECT_NE(via_curl.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << via_curl.out;
  EXPECT_EQ(via_curl.out.substr(via_curl.out.size() - 4), " tls");

  // -quiet also keeps s_client running after its input has ended, so it stays for the answer; the
  // request's "Connection: close" is what lets it finish. With -verify_return_error a certificate
  // that does not verify ends the handshake instead of being only reported.
  const auto via_openssl = kavrel_test::run_command(
    {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server->port()), "-servername", "localhost",
     "-CAfile", m.server.cert, "-verify_return_error", "-quiet"},
    get("/s_client", "Connection: close\r\n"));
  EXPECT_NE(via_openssl.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << via_openssl.out;
  EXPECT_NE(via_openssl.out.find("hello /s_client"), std::string::npos) << via_openssl.out;

  // An answer that ends the connection arrives whole before the TLS close.
  const auto closing = curl({"--cacert", m.server.cert, "-H", "Connection: close", tls_url(*server, "/big?3000000")});
  EXPECT_EQ(closing.exit_code, 0) << closing.out.substr(0, 300);
  // Counts the bytes after the first blank line. Together with curl's exit code 0 it shows that
  // closing the connection cut nothing off.
  EXPECT_EQ(closing.out.size() - closing.out.find("\r\n\r\n") - 4, 3000000u);

  // A plain request on a TLS-only port gets no answer.
  socket_client plain("127.0.0.1", server->port());
  plain.send(get("/plain"));
  EXPECT_TRUE(plain.closed_within(5s));
  // Some bytes of TLS may come back, so only the absence of an HTTP answer is checked.
  EXPECT_EQ(plain.received().find("HTTP/1.1"), std::string::npos);
}

TEST(http_server, autodetect_serves_plain_and_tls_on_one_port)
{
  setup s;
  s.ssl = server_tls(nu::ssl_support_t::autodetect);
  kavrel_test::log_capture logs("net:DEBUG");
  auto server = launch(std::move(s));

  const auto plain = curl({url(*server, "/peer")});
  EXPECT_NE(plain.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.substr(plain.out.size() - 6), " plain");

  const auto secure = curl({"--cacert", net_test::tls().server.cert, tls_url(*server, "/peer")});
  EXPECT_EQ(secure.exit_code, 0) << secure.out;
  EXPECT_NE(secure.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << secure.out;
  // Only the "enabled" mode marks a context as TLS.
  EXPECT_EQ(secure.out.substr(secure.out.size() - 6), " plain");
  // One line for each of the two connections above; each is logged as autodetecting, whatever it
  // turns out to speak.
  EXPECT_GE(logs.count("net", "New server for RPC connections, SSL autodetection"), 2u) << logs.all_text();
}

// Two ways to admit clients: by a list of fingerprints or a file of trusted certificates, and by a
// CA. Each case starts its own server, connects with one identity or none, and checks both what
// curl printed and whether the handler was reached.
TEST(http_server, verifies_client_certificates_by_fingerprint_and_by_ca)
{
  const auto& m = net_test::tls();
  struct
  {
    const char* name;
    nu::ssl_verification_t mode;
    std::vector<std::vector<std::uint8_t>> fingerprints;
    std::string ca_path;
    const net_test::tls_identity* presented;
    bool served;
  } cases[] = {
    {"listed fingerprint", nu::ssl_verification_t::verify_user_certificates, {m.client.fingerprint}, "", &m.client, true},
    {"unlisted fingerprint", nu::ssl_verification_t::verify_user_certificates, {m.client.fingerprint}, "", &m.other, false},
    {"no client certificate", nu::ssl_verification_t::verify_user_certificates, {m.client.fingerprint}, "", nullptr, false},
    {"signed by the CA", nu::ssl_verification_t::verify_user_ca, {}, m.ca.cert, &m.client, true},
    {"not signed by the CA", nu::ssl_verification_t::verify_user_ca, {}, m.ca.cert, &m.other, false},
    {"self-signed certificate in the trusted file", nu::ssl_verification_t::verify_user_certificates, {}, m.other.cert, &m.other, true},
    // Depth 0 still admits a certificate signed directly by a trusted one.
    {"signed by a certificate of the trusted file", nu::ssl_verification_t::verify_user_certificates, {}, m.ca.cert, &m.client, true},
    {"unrelated to the trusted file", nu::ssl_verification_t::verify_user_certificates, {}, m.ca.cert, &m.other, false},
  };
  for (const auto& c : cases)
  {
    setup s;
    s.ssl = nu::ssl_options_t(c.fingerprints, c.ca_path);
    // Set after construction, so that the mode of the case holds whatever mode the constructor
    // chose from the fingerprints and the path.
    s.ssl.verification = c.mode;
    s.ssl.auth = {m.server.key, m.server.cert};
    auto server = launch(std::move(s));
    std::vector<std::string> args{"--cacert", m.server.cert};
    // A null identity means that curl presents no client certificate at all.
    if (c.presented)
      args.insert(args.end(), {"--cert", c.presented->cert, "--key", c.presented->key});
    args.push_back(tls_url(*server, "/who"));
    const auto result = curl(args);
    // Judged by the answer's text and not by curl's exit code: a client can believe its handshake
    // complete before the server has refused its certificate.
    EXPECT_EQ(result.out.find("hello /who") != std::string::npos, c.served) << c.name << "\n" << result.out;
    EXPECT_EQ(server->calls, c.served ? 1u : 0u) << c.name;
  }
}

// Here the library's own client side is tested against the server: the fingerprint pins the
// server's certificate. A wrong pin has to fail the handshake also in autodetect mode, and as a
// failure, not as a warning that lets the connection through.
TEST(http_server, blocking_client_handshake_checks_the_server_certificate)
{
  const auto& m = net_test::tls();
  setup s;
  s.ssl = server_tls(nu::ssl_support_t::enabled);
  auto server = launch(std::move(s));

  struct
  {
    const char* name;
    nu::ssl_support_t support;
    std::vector<std::uint8_t> fingerprint;
    bool ok;
    bool warned;
  } cases[] = {
    {"pinned", nu::ssl_support_t::enabled, m.server.fingerprint, true, false},
    {"other pin", nu::ssl_support_t::enabled, m.other.fingerprint, false, false},
    {"other pin, autodetect", nu::ssl_support_t::autodetect, m.other.fingerprint, false, false},
  };
  for (const auto& c : cases)
  {
    nu::ssl_options_t client({c.fingerprint}, "");
    client.support = c.support;
    client.auth = {m.other.key, m.other.cert};  // spares generating a key
    boost::asio::io_context io;
    auto context = client.create_context();
    nu::ssl_stream stream(io, context);
    // The TCP connection is made on the layer below; the TLS handshake follows as a separate step
    // on the stream around it.
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
    kavrel_test::log_capture logs("net.ssl:WARNING");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.handshake(io, stream, boost::asio::ssl::stream_base::client, boost::asio::const_buffer{},
                               "localhost", 5000),
              c.ok)
      << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    EXPECT_EQ(logs.count("SSL peer has not been verified") > 0, c.warned) << c.name << logs.all_text();
    if (!c.ok)
      continue;
    const std::string request = get("/pinned", "Connection: close\r\n");
    boost::asio::write(stream, boost::asio::buffer(request));
    std::string received;
    boost::system::error_code ec;
    char chunk[4096];
    // Reads until the stream reports an error and leaves that error in `ec`. Asio reports `eof`
    // only after a proper TLS close and `stream_truncated` when the TCP connection ends without
    // one, so the value decides the check after the loop.
    for (;;)
    {
      const std::size_t n = stream.read_some(boost::asio::buffer(chunk), ec);
      received.append(chunk, n);
      if (ec)
        break;
    }
    EXPECT_NE(received.find("hello /pinned"), std::string::npos) << c.name;
    // The server's orderly close sends the TLS close before the TCP one.
    EXPECT_EQ(ec, boost::asio::error::eof) << c.name << ": " << ec.message();
  }
}

TEST(http_server, digest_login_with_curl)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));

  // curl first asks without an answer to a challenge, gets the 401, then repeats the request with
  // the digest. Both answers are in its output, but only the second request reached the handler,
  // hence a single call.
  const auto right = curl({"--digest", "-u", "rpc:s3cret", "--data", "{\"id\":1}", url(*server, "/echo")});
  EXPECT_EQ(right.exit_code, 0) << right.out;
  EXPECT_NE(right.out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << right.out;
  EXPECT_NE(right.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << right.out;
  EXPECT_EQ(body_of(right.out), "{\"id\":1}");
  EXPECT_EQ(server->calls, 1u);

  const auto wrong = curl({"--digest", "-u", "rpc:secret", url(*server, "/echo")});
  EXPECT_EQ(wrong.out.find("HTTP/1.1 200 OK"), std::string::npos) << wrong.out;
  // After a wrong digest the server challenges again; the count at the end of the test stays at 1,
  // so neither this request nor the one without credentials reached the handler.
  EXPECT_NE(wrong.out.rfind("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << wrong.out;
  EXPECT_NE(wrong.out.find("WWW-authenticate: Digest qop=\"auth\",algorithm=MD5,realm=\"kavrel-rpc\""),
            std::string::npos)
    << wrong.out;

  const auto none = curl({url(*server, "/echo")});
  EXPECT_NE(none.out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << none.out;
  EXPECT_EQ(server->calls, 1u);
}

// The login is decided from the head. A body within the limit is then read past and the connection
// kept; a body above it is not worth reading, and the connection ends.
TEST(http_server, refuses_a_request_without_login_before_its_body)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));
  socket_client client("127.0.0.1", server->port());
  // Only the head: the 401 comes without the server waiting for the body.
  const std::size_t length = 20000000;
  client.send("POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
  auto answer = client.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 401);
  // The body is read past, and the connection serves the next request.
  const std::string chunk(1 << 20, 'x');
  // Sends exactly the announced length: 19 chunks of 1 MiB make 19922944 bytes, and a last piece
  // of 77056 completes the 20000000. One byte more or less would run into the next request.
  for (std::size_t left = length; left > 0;)
  {
    const std::size_t n = std::min(left, chunk.size());
    client.send(chunk.substr(0, n));
    left -= n;
  }
  client.send(get("/next"));
  answer = client.read_answer(10s);
  ASSERT_TRUE(answer);
  // The 401 is the right answer for "/next", which carries no login either. It shows that the
  // server found the start of this request; leftover 'x' bytes would have made a bad head.
  EXPECT_EQ(answer->code, 401);
  EXPECT_EQ(server->calls, 0u);

  // A body above the limit is refused after the 401 too.
  socket_client big("127.0.0.1", server->port());
  big.send("POST /echo HTTP/1.1\r\nContent-Length: 200000000\r\n\r\n");
  answer = big.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 401);
  EXPECT_TRUE(big.closed_within(3s));
}

TEST(http_server, connection_close_delivers_large_answers_whole)
{
  auto server = launch();
  const auto via_curl = curl({"-H", "Connection: close", url(*server, "/big?4194304")});
  // curl exits with an error when fewer bytes arrive than Content-Length announced, so 0 already
  // means that the body was complete.
  EXPECT_EQ(via_curl.exit_code, 0) << via_curl.out.substr(0, 300);
  EXPECT_NE(via_curl.out.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(via_curl.out), std::string(4194304, 'z'));

  // urllib asks for "Connection: close" on every request.
  const auto via_urllib = python_client(*server,
                                        "import urllib.request\n"
                                        "with urllib.request.urlopen(f'http://127.0.0.1:{port}/big?4194304', timeout=15) as r:\n"
                                        "    body = r.read()\n"
                                        "print(r.status, len(body), body == b'z' * 4194304, r.headers['Connection'])\n");
  EXPECT_EQ(via_urllib.exit_code, 0);
  EXPECT_EQ(via_urllib.out, "200 4194304 True close\n");
}

TEST(http_server, serves_pythons_http_client_with_and_without_digest_login)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));
  // The digest is answered on the same keep-alive connection, with urllib's
  // digest code.
  const auto via_http_client = python_client(*server,
    "import http.client, urllib.request\n"
    "def login(password):\n"
    "    c = http.client.HTTPConnection('127.0.0.1', port, timeout=15)\n"
    "    c.request('POST', '/echo', body=b'{\"x\":2}')\n"
    "    r = c.getresponse(); r.read()\n"
    "    challenge = r.msg.get_all('WWW-authenticate')[0]\n"
    "    manager = urllib.request.HTTPPasswordMgr()\n"
    "    manager.add_password('kavrel-rpc', f'http://127.0.0.1:{port}/', 'rpc', password)\n"
    "    digest = urllib.request.AbstractDigestAuthHandler(manager)\n"
    "    chal = urllib.request.parse_keqv_list(urllib.request.parse_http_list(challenge.split(' ', 1)[1]))\n"
    "    statuses = [r.status]\n"
    "    for i in range(2):\n"
    "        req = urllib.request.Request(f'http://127.0.0.1:{port}/echo', data=b'{\"x\":2}')\n"
    "        c.request('POST', '/echo', body=b'{\"x\":2}', headers={'Authorization': 'Digest ' + digest.get_authorization(req, chal)})\n"
    "        r = c.getresponse()\n"
    "        statuses.append((r.status, r.read().decode()))\n"
    "    print(statuses)\n"
    "login('s3cret')\n"
    "login('wrong')\n");
  EXPECT_EQ(via_http_client.exit_code, 0);
  EXPECT_EQ(via_http_client.out,
            "[401, (200, '{\"x\":2}'), (200, '{\"x\":2}')]\n"
            "[401, (401, '<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>'), "
            "(401, '<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>')]\n");
  // Two requests from the right password; the two challenges and the two wrong answers do not
  // count.
  EXPECT_EQ(server->calls, 2u);

  auto plain = launch();
  // Three posts, a HEAD and a GET on one connection. If a body were sent after the HEAD, its 77
  // bytes would be taken for the start of the GET's answer, which the last line would show.
  const auto keep_alive = python_client(*plain,
    "import http.client\n"
    "c = http.client.HTTPConnection('127.0.0.1', port, timeout=15)\n"
    "for i in range(3):\n"
    "    c.request('POST', '/echo', body=b'n%d' % i, headers={'Content-Type': 'application/json'})\n"
    "    r = c.getresponse()\n"
    "    print(r.status, r.read().decode())\n"
    "c.request('HEAD', '/big?77')\n"
    "r = c.getresponse()\n"
    "print(r.status, r.getheader('Content-Length'), r.read())\n"
    "c.request('GET', '/peer')\n"
    "print(c.getresponse().read().decode().endswith(' plain'))\n");
  EXPECT_EQ(keep_alive.exit_code, 0);
  EXPECT_EQ(keep_alive.out, "200 n0\n200 n1\n200 n2\n200 77 b''\nTrue\n");
  // One connection for all five.
  EXPECT_EQ(plain->calls, 5u);
}

// On one port, a TLS client and a plain one are each served in their own protocol. The bytes
// looked at to tell them apart must still reach the side that is chosen, or the handshake or the
// request would lack its start.
TEST(http_server, autodetect_answers_openssl_s_client_and_plain_http_on_one_port)
{
  setup s;
  s.ssl = server_tls(nu::ssl_support_t::autodetect);
  auto server = launch(std::move(s));
  const auto& m = net_test::tls();
  const auto via_openssl = kavrel_test::run_command(
    {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server->port()), "-servername", "localhost",
     "-CAfile", m.server.cert, "-verify_return_error", "-quiet"},
    get("/s_client", "Connection: close\r\n"));
  EXPECT_NE(via_openssl.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << via_openssl.out;
  EXPECT_NE(via_openssl.out.find("hello /s_client"), std::string::npos) << via_openssl.out;

  socket_client plain("127.0.0.1", server->port());
  plain.send(get("/plain"));
  const auto answer = plain.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello /plain");
}

TEST(http_server, makes_room_from_the_same_host_first_then_from_any)
{
  setup s;
  s.max_private = 2;
  s.max_total = 5;
  auto server = launch(std::move(s));
  // Binding the client to different loopback addresses makes one machine look like several hosts,
  // each with a count of its own.
  const auto connect = [&](const std::string& from) {
    auto client = std::make_unique<socket_client>();
    client->connect_from(from, "127.0.0.1", server->port());
    client->send(get("/peer"));
    return client;
  };

  std::vector<std::unique_ptr<socket_client>> open;
  for (const char* host : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4"})
  {
    open.push_back(connect(host));
    const auto answer = open.back()->read_answer(5s);
    ASSERT_TRUE(answer) << host;
    // The body starts with the peer's address and a colon. Comparing one character more than the
    // address rules out a longer address with the same beginning.
    EXPECT_EQ(answer->body.compare(0, std::strlen(host) + 1, std::string(host) + ":"), 0) << answer->body;
  }
  // A third from one host closes that host's oldest, not another's older
  // one.
  auto third = connect("127.0.0.3");
  ASSERT_TRUE(third->read_answer(5s));
  EXPECT_TRUE(open[2]->closed_within(3s));
  EXPECT_FALSE(open[0]->closed_within(100ms));
  // The total reached, a new host closes the oldest of all.
  auto fresh = connect("127.0.0.5");
  ASSERT_TRUE(fresh->read_answer(5s));
  EXPECT_TRUE(open[0]->closed_within(3s));
  EXPECT_FALSE(open[1]->closed_within(100ms));
}

// A crowd from one address must not keep a client of the same address out. Idle and unfinished
// connections give way, so each login by curl succeeds within a second while the other sockets
// come and go.
TEST(http_server, idle_and_half_sent_connections_keep_no_one_out)
{
  setup s;
  s.threads = 1;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  // From the host of the client below, held open as long as the server lets
  // them: 100 sockets that say nothing, 100 that send half a head, and 25
  // whose posts are refused for want of a login and whose bodies trickle.
  std::thread attacker([&] {
    std::vector<std::unique_ptr<socket_client>> sockets;
    for (int i = 0; i < 225 && !done; ++i)
    {
      // The server closes these sockets to make room, so connecting or sending may throw here.
      // That is expected and must not end the thread.
      try
      {
        auto socket = std::make_unique<socket_client>("127.0.0.1", server->port());
        if (i >= 200)
          socket->send("POST /json_rpc HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nx");
        else if (i % 2)
          socket->send("POST /json_rpc HTTP/1.1\r\nHost: x\r\nContent-Le");
        sockets.push_back(std::move(socket));
      }
      catch (const std::runtime_error&)
      {
      }
      // Counts attempts, failed ones included. The loop below waits for 225 of them, so counting
      // only successes could keep it from ending.
      ++opened;
      std::this_thread::sleep_for(2ms);
    }
    while (!done)
    {
      for (std::size_t i = 200; i < sockets.size(); ++i)
      {
        try
        {
          sockets[i]->send("x");
        }
        catch (const std::runtime_error&)
        {
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  int answered = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  // Goes on until both 1.5 s have passed and the sockets have all been tried, so the client is
  // measured during the whole rush. The checks inside are EXPECT on purpose: an ASSERT would
  // return with the other thread still joinable, and its destructor would end the process.
  while (std::chrono::steady_clock::now() < until || opened < 225)
  {
    const auto asked = std::chrono::steady_clock::now();
    const auto result = curl({"--max-time", "5", "--digest", "-u", "rpc:s3cret", url(*server, "/normal")});
    EXPECT_NE(result.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << result.out;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ++answered;
  }
  done = true;
  attacker.join();
  EXPECT_GE(answered, 3);
  // Every socket the attacker made was accepted, and only a limit's worth
  // of them held a place at once.
  EXPECT_LE(server->net().get_connections_count(), 30);
}

// The timeout covers the whole head and does not restart with each byte, otherwise a client could
// keep its connection by sending one byte now and then.
TEST(http_server, a_one_byte_a_second_client_times_out_without_delaying_others)
{
  setup s;
  s.threads = 1;
  s.timeouts.local_first = 1500ms;  // 20 min in the program
  auto server = launch(std::move(s));

  socket_client slow("127.0.0.1", server->port());
  const std::string request = get("/slow");
  std::atomic<bool> closed{false};
  const auto started = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    for (std::size_t i = 0; i < request.size() && !closed; ++i)
    {
      try
      {
        slow.send(request.substr(i, 1));
      }
      catch (const std::exception&)
      {
        break;
      }
      // Serves as the one-second pause between bytes and notices the close at the same time. With
      // a timeout of 1500 ms the close falls into the second pause, which keeps `elapsed` near 1.5
      // s.
      if (!slow.closed_within(1000ms))
        continue;
      closed = true;
    }
  });
  // Meanwhile every other client is answered at once.
  for (int i = 0; i < 5; ++i)
  {
    socket_client quick("127.0.0.1", server->port());
    const auto asked = std::chrono::steady_clock::now();
    quick.send(get("/quick"));
    const auto answer = quick.read_answer(2s);
    ASSERT_TRUE(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    std::this_thread::sleep_for(200ms);
  }
  // Joined before `started` is compared, so `elapsed` ends at the close that the thread has seen.
  trickle.join();
  EXPECT_TRUE(closed);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 4s);
  // The timeout closes without a word: no status is sent to a client whose request was never
  // complete.
  EXPECT_TRUE(slow.received().empty());
}

TEST(http_server, pipelined_answers_past_the_soft_limit_pause_the_reader_not_the_server)
{
  setup s;
  s.threads = 1;
  // 1 MiB, so that one unread answer of 2 MB is already past it.
  s.soft_limit = 1 << 20;
  auto server = launch(std::move(s));

  // Eight requests of 2 MB answers in one write, and nothing read for a
  // while: the server stops taking this peer's requests, not anyone's.
  socket_client greedy("127.0.0.1", server->port());
  std::string burst;
  for (int i = 0; i < 8; ++i)
    burst += get("/big?2000000");
  greedy.send(burst);
  std::this_thread::sleep_for(300ms);
  // Had the server gone on, the eight handlers would have run at once and some 16 MB would be
  // queued for a peer that reads nothing.
  EXPECT_LT(server->calls, 8u);

  socket_client other("127.0.0.1", server->port());
  const auto asked = std::chrono::steady_clock::now();
  other.send(get("/other"));
  // A server held up by the greedy peer would not answer at all until that
  // peer reads; the bound leaves room for a loaded machine and the
  // sanitizers.
  ASSERT_TRUE(other.read_answer(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);

  // Reading lets the queue drain, and the server must take up the remaining requests by itself:
  // eight complete answers arrive, though not all were made before.
  for (int i = 0; i < 8; ++i)
  {
    const auto answer = greedy.read_answer(10s);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body.size(), 2000000u);
  }
  EXPECT_FALSE(greedy.closed_within(100ms));
}

namespace
{
  // The time from `from` until the server's stop signal is sent (polled, up
  // to 10 s).
  std::chrono::steady_clock::duration until_stopped(test_rpc_server& server, std::chrono::steady_clock::time_point from)
  {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server.net().is_stop_signal_sent() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(server.net().is_stop_signal_sent());
    return std::chrono::steady_clock::now() - from;
  }
}

TEST(http_server, a_stop_after_the_answers_sends_those_owed_and_waits_for_no_other)
{
  // An answer being made on another thread when the stop is asked, one
  // asked for after it, and a connection waiting for its next request.
  auto server = launch();
  socket_client idle("127.0.0.1", server->port());
  idle.send(get("/first"));
  ASSERT_TRUE(idle.read_answer());
  socket_client owed("127.0.0.1", server->port());
  owed.send(get("/later?400"));
  // Waits until the handler has the request: "/first" is call 1, "/later?400" is call 2. A stop
  // asked for earlier could find nothing owed and take effect at once.
  while (server->calls < 2)
    std::this_thread::sleep_for(5ms);
  const auto asked = std::chrono::steady_clock::now();
  server->net().send_stop_signal_after_answers(10s);
  // The answer is still being made, so the stop must not have been sent yet.
  EXPECT_FALSE(server->net().is_stop_signal_sent());
  socket_client after("127.0.0.1", server->port());
  after.send(get("/later?3500"));

  const auto answer = owed.read_answer(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "late /later?400");
  // Stopped once that answer was out, long before the later one is made.
  EXPECT_LT(until_stopped(*server, asked), 2500ms);
}

TEST(http_server, a_stop_after_the_answers_waits_for_a_client_that_does_not_read_only_its_bound)
{
  auto server = launch();
  // An answer larger than the loopback's buffers, never read: still queued
  // when the stop is asked, so the stop waits, and only for its bound.
  socket_client greedy("127.0.0.1", server->port());
  greedy.send(get("/big?16000000"));
  while (server->calls < 1)
    std::this_thread::sleep_for(5ms);
  const auto asked = std::chrono::steady_clock::now();
  server->net().send_stop_signal_after_answers(400ms);
  EXPECT_FALSE(server->net().is_stop_signal_sent());
  // The answer of 16 MB is never read, so it cannot be finished, and the stop falls due only when
  // its 400 ms are over.
  EXPECT_GE(until_stopped(*server, asked), 400ms);
}

TEST(http_server, gives_a_body_back_once_answered_while_its_connection_stays)
{
  auto server = launch();
  const std::size_t body_size = 8 << 20;
  const std::string head = "POST /size HTTP/1.1\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
  std::vector<std::unique_ptr<socket_client>> clients;
  for (int i = 0; i < 4; ++i)
  {
    clients.emplace_back(new socket_client("127.0.0.1", server->port()));
    // A first small request makes each connection allocate what it keeps for its lifetime, so that
    // this is part of the baseline and not taken for a body held back.
    clients.back()->send("POST /size HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
    ASSERT_TRUE(clients.back()->read_answer(5s));
  }
  const std::size_t baseline = kavrel_test::heap_bytes_in_use();
  for (auto& client : clients)
  {
    client->send(head + std::string(body_size, 'p'));
    const auto answer = client->read_answer(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, std::to_string(body_size));
  }
  // Four bodies of 8 MiB were held; the connections stay open, their
  // bodies do not.
  std::size_t held = 0;
  kavrel_test::poll_until([&] {
    const std::size_t now = kavrel_test::heap_bytes_in_use();
    // The sizes are unsigned: without the comparison, a heap that has shrunk below the baseline
    // would wrap round to a huge number.
    held = now > baseline ? now - baseline : 0;
    return held < (4u << 20);
  });
  // One body of 8 MiB kept by a single connection is already twice this bound. The polling before
  // it allows for memory that is released only after the answer has gone out.
  EXPECT_LT(held, 4u << 20);
  for (auto& client : clients)
    EXPECT_FALSE(client->closed_within(10ms));
}

// A nonce handed out on one connection must be accepted on another, since many clients close after
// each answer, yet each use of it may pass only once.
TEST(http_server, digest_login_passes_on_new_connections_and_refuses_replays)
{
  const auto has_requests = kavrel_test::run_python("import requests\n");
  ASSERT_EQ(has_requests.exit_code, 0) << "this test needs Python's requests module (Debian package python3-requests)";
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));
  // Counts occurrences in the output; with curl each 401 head adds one, which gives the number of
  // challenges.
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };

  // curl with the right password sees one 401 and with the wrong one two, the first being the
  // challenge. The last script computes the digest by hand: it takes a nonce from one connection,
  // then sends the identical field, count 00000001, on two more. The first passes; the second is
  // refused with stale=true, which tells a client to retry with a new nonce and not to doubt its
  // password.
  const struct
  {
    const char* name;
    std::vector<std::string> curl_args;  // empty: the Python script runs
    std::string script;
    std::string expected;  // in the output
    std::size_t challenges;  // 401 answers curl shows
  } cases[] = {
    {"curl closing every connection",
     {"--digest", "-u", "rpc:s3cret", "-H", "Connection: close", "--data", "{\"id\":1}", url(*server, "/echo")},
     "", "HTTP/1.1 200 OK\r\n", 1},
    {"curl with a wrong password", {"--digest", "-u", "rpc:guess", "-H", "Connection: close", url(*server, "/echo")}, "",
     "HTTP/1.1 401 Unauthorized\r\n", 2},
    {"requests, a session closing every connection", {},
     "import requests\n"
     "from requests.auth import HTTPDigestAuth\n"
     "s = requests.Session()\n"
     "s.auth = HTTPDigestAuth('rpc', 's3cret')\n"
     "print([s.post(f'http://127.0.0.1:{port}/echo', data=b'%d' % i, headers={'Connection': 'close'}, timeout=15)"
     ".status_code for i in range(3)])\n",
     "[200, 200, 200]", 0},
    {"urllib's opener, which answers on a new connection", {},
     "import urllib.request\n"
     "manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()\n"
     "manager.add_password(None, f'http://127.0.0.1:{port}/', 'rpc', 's3cret')\n"
     "opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(manager))\n"
     "with opener.open(f'http://127.0.0.1:{port}/echo', data=b'{}', timeout=15) as r:\n"
     "    print(r.status, r.read())\n",
     "200 b'{}'", 0},
    {"a request replayed on another connection", {},
     "import hashlib, http.client, re\n"
     "def ask(headers):\n"
     "    c = http.client.HTTPConnection('127.0.0.1', port, timeout=15)\n"
     "    c.request('POST', '/echo', body=b'x', headers=headers)\n"
     "    r = c.getresponse(); r.read()\n"
     "    return r\n"
     "nonce = re.search('nonce=\"([^\"]+)\"', ask({}).getheader('WWW-authenticate')).group(1)\n"
     "md5 = lambda t: hashlib.md5(t.encode()).hexdigest()\n"
     "a, b = md5('rpc:kavrel-rpc:s3cret'), md5('POST:/echo')\n"
     "value = ('Digest username=\"rpc\",realm=\"kavrel-rpc\",nonce=\"%s\",uri=\"/echo\",qop=auth,nc=00000001,'\n"
     "         'cnonce=\"c\",response=\"%s\"' % (nonce, md5('%s:%s:00000001:c:auth:%s' % (a, nonce, b))))\n"
     "first, again = ask({'Authorization': value}), ask({'Authorization': value})\n"
     "print(first.status, again.status, 'stale=true' in again.getheader('WWW-authenticate'))\n",
     "200 401 True", 0},
  };
  for (const auto& c : cases)
  {
    const auto result = c.curl_args.empty() ? python_client(*server, c.script) : curl(c.curl_args);
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << c.name << "\n" << result.out;
    if (!c.curl_args.empty())
      EXPECT_EQ(count(result.out, "HTTP/1.1 401"), c.challenges) << c.name << "\n" << result.out;
  }
  // curl once, requests three times, urllib once, the first replay once.
  EXPECT_EQ(server->calls, 6u);
}

TEST(http_server, wrong_logins_slow_down_their_host_only_and_end_the_connection)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  s.threads = 1;
  auto server = launch(std::move(s));
  const std::string wrong = get("/", "Authorization: Digest username=\"rpc\",realm=\"kavrel-rpc\",nonce=\"n\","
                                     "uri=\"/\",response=\"" + std::string(32, '0') + "\"\r\n");
  socket_client guesser;
  guesser.connect_from("127.0.0.2", "127.0.0.1", server->port());
  std::vector<std::chrono::steady_clock::duration> waits;
  for (int i = 1; i <= 5; ++i)
  {
    const auto asked = std::chrono::steady_clock::now();
    guesser.send(wrong);
    // The fifth guess is the one with the longest wait, 500 ms. The other host has to be answered
    // within 400 ms, so its answer must come while that wait is still running.
    if (i == 5)
    {
      // Meanwhile another host is answered at once, by the one worker.
      socket_client other;
      other.connect_from("127.0.0.3", "127.0.0.1", server->port());
      other.send(get("/"));
      const auto other_asked = std::chrono::steady_clock::now();
      const auto challenge = other.read_answer(5s);
      ASSERT_TRUE(challenge);
      EXPECT_EQ(challenge->code, 401);
      EXPECT_LT(std::chrono::steady_clock::now() - other_asked, 400ms);
    }
    const auto answer = guesser.read_answer(10s);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->code, 401);
    // The four wrong logins before it keep their connection; the fifth is answered and then cut
    // off.
    EXPECT_EQ(answer->has_line("Connection: close"), i == 5) << i;
    waits.push_back(std::chrono::steady_clock::now() - asked);
  }
  // Three free guesses, then 250 ms, then 500 ms.
  EXPECT_GE(waits[3], 240ms);
  EXPECT_GE(waits[4], 490ms);
  EXPECT_TRUE(guesser.closed_within(3s));
  EXPECT_EQ(server->calls, 0u);
}

TEST(http_server, every_head_has_a_deadline_of_its_own)
{
  // The program's own values, checked without waiting for them: local and remote peers get the
  // same deadline, between 10 and 30 s.
  EXPECT_EQ(nu::connection_timeouts{}.local_first, nu::connection_timeouts{}.remote_first);
  EXPECT_LE(nu::connection_timeouts{}.local_first, 30s);
  EXPECT_GE(nu::connection_timeouts{}.local_first, 10s);

  setup s;
  s.timeouts.local_first = 800ms;  // 10 s in the program
  auto server = launch(std::move(s));
  // `first` is sent at once and, if it holds a complete head, answered before the clock matters;
  // `then` follows one byte at a time. Only the connection that has had its answer and has sent
  // nothing since may stay open: between requests the head's deadline does not run.
  const struct
  {
    const char* name;
    std::string first, then;
    bool closed;
  } cases[] = {
    {"nothing", "", "", true},
    {"half a head", "GET / HTT", "", true},
    {"a head byte by byte", "", "GET / HTTP/1.1\r\nX-Slow: ", true},
    {"idle after a request", get("/"), "", false},
    {"half a head after a request", get("/"), "GET / HTTP/1.1\r\nX-", true},
  };
  std::vector<std::pair<const char*, std::unique_ptr<socket_client>>> clients;
  for (const auto& c : cases)
  {
    auto client = std::make_unique<socket_client>("127.0.0.1", server->port());
    if (!c.first.empty())
      client->send(c.first);
    if (c.first.find("\r\n\r\n") != std::string::npos)
      ASSERT_TRUE(client->read_answer(5s)) << c.name;
    clients.emplace_back(c.name, std::move(client));
  }
  // The bytes of a head, however they trickle in, do not move its deadline.
  for (std::size_t i = 0; i < 6; ++i)
  {
    for (std::size_t k = 0; k < clients.size(); ++k)
    {
      try
      {
        if (i < cases[k].then.size())
          clients[k].second->send(cases[k].then.substr(i, 1));
      }
      catch (const std::runtime_error&)
      {
        // Closed already.
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  for (std::size_t k = 0; k < clients.size(); ++k)
    EXPECT_EQ(clients[k].second->closed_within(1s), cases[k].closed) << clients[k].first;
}

// A preflight is answered from its head without a login, though a body was announced. That body
// has to be discarded as it arrives; kept, the four would come to 32 MiB.
TEST(http_server, keeps_no_body_of_a_request_that_reaches_no_handler)
{
  setup s;
  s.user = http::login{"rpc", "s3cret"};
  auto server = launch(std::move(s));
  const std::size_t body_size = 8 << 20;
  std::vector<std::unique_ptr<socket_client>> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back(new socket_client("127.0.0.1", server->port()));
  const std::size_t baseline = kavrel_test::heap_bytes_in_use();
  std::size_t peak = 0;
  for (auto& client : clients)
  {
    // A preflight without credentials, answered when its head is complete.
    client->send("OPTIONS /json_rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n");
    const auto answer = client->read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 200);
    const std::string chunk(1 << 20, 'o');
    for (std::size_t sent = 0; sent < body_size; sent += chunk.size())
    {
      client->send(chunk);
      // Sampled after each chunk, because a body that was stored and then freed would leave no
      // trace at the end.
      peak = std::max(peak, kavrel_test::heap_bytes_in_use());
    }
  }
  // The bodies were read past: each connection serves its next request.
  for (auto& client : clients)
  {
    client->send(get("/after"));
    const auto answer = client->read_answer(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 401);
  }
  peak = std::max(peak, kavrel_test::heap_bytes_in_use());
  // The bound includes the test's own 1 MiB chunk and still lies below a single stored body of 8
  // MiB.
  EXPECT_LT(peak - baseline, 4u << 20);
  EXPECT_EQ(server->calls, 0u);
}

TEST(http_server, an_idle_connection_holds_a_few_kilobytes)
{
  const struct
  {
    const char* name;
    nu::ssl_support_t tls;
    bool one_request;
  } cases[] = {
    {"silent", nu::ssl_support_t::disabled, false},
    {"kept after a request", nu::ssl_support_t::disabled, true},
    {"silent on a port that detects TLS", nu::ssl_support_t::autodetect, false},
  };
  for (const auto& c : cases)
  {
    setup s;
    // Above the 200 connections of this test for the host as well as for the total, so that none
    // is closed to make room.
    s.max_private = s.max_total = 300;
    if (c.tls != nu::ssl_support_t::disabled)
      s.ssl = server_tls(c.tls);
    auto server = launch(std::move(s));
    const std::size_t count = 200;
    // The server may count a connection before any client has come, so growth is measured from
    // here and not from zero.
    const long before_count = server->net().get_connections_count();
    const std::size_t before = kavrel_test::heap_bytes_in_use();
    std::vector<std::unique_ptr<socket_client>> clients;
    for (std::size_t i = 0; i < count; ++i)
    {
      clients.emplace_back(new socket_client("127.0.0.1", server->port()));
      if (c.one_request)
      {
        clients.back()->send(get("/"));
        ASSERT_TRUE(clients.back()->read_answer(5s)) << c.name;
      }
    }
    // Connecting succeeds before the server has accepted, so the heap is read only once the server
    // counts all 200, and after a short pause for its setup work to end.
    kavrel_test::poll_until([&] { return server->net().get_connections_count() >= before_count + long(count); });
    ASSERT_GE(server->net().get_connections_count(), before_count + long(count)) << c.name;
    std::this_thread::sleep_for(100ms);
    const std::size_t after = kavrel_test::heap_bytes_in_use();
    // The test's own clients hold no heap beyond their vector.
    const std::size_t each = (after > before ? after - before : 0) / count;
    EXPECT_LT(each, 6000u) << c.name;
  }
}

TEST(http_server, gives_no_request_or_answer_bytes_back_to_the_heap_unwiped_plain_or_over_tls)
{
  // A seed in a request body comes back in the answer, over plain TCP and
  // over TLS, whole or cut off by the client half-way through the body.
  // The server, its connections and OpenSSL's buffers give none of it back
  // to the heap unwiped; the step ends once the server has let the
  // connection go. The clients are other processes.
  const std::string secret = "seed-words-" + std::string(40, 'S') + "-end";
  const std::string body = R"({"method":"restore_deterministic_wallet","params":{"seed":")" + secret + "\"}}";
  kavrel_test::temp_dir dir;
  const std::string body_file = dir.file("body");
  std::ofstream(body_file, std::ios::binary) << body;
  const auto& m = net_test::tls();

  for (const bool tls : {false, true})
  {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    setup s;
    if (tls)
      s.ssl = server_tls(nu::ssl_support_t::enabled);
    auto server = launch(std::move(s));
    const std::string target = tls ? tls_url(*server, "/echo") : url(*server, "/echo");
    const long idle_count = server->net().get_connections_count();
    // Buffers may be freed only when the connection itself goes. Waiting for the count to return
    // to its start keeps those frees inside the step that is being watched.
    const auto let_go = [&] {
      kavrel_test::poll_until([&] { return server->net().get_connections_count() <= idle_count; });
      EXPECT_EQ(server->net().get_connections_count(), idle_count);
    };
    // The script leaves out the last 3 bytes of the body, which are the quote and the two braces
    // after the seed. The server so receives the whole seed in a request that is never complete.
    // The pause before the close gives it time to read them.
    const std::string half_script = R"PY(
import socket, ssl, sys, time
body = open(sys.argv[1], "rb").read()
s = socket.create_connection(("127.0.0.1", port))
if sys.argv[2] == "tls":
    s = ssl.create_default_context(cafile=sys.argv[3]).wrap_socket(s, server_hostname="localhost")
s.sendall(b"POST /echo HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:len(body) - 3])
time.sleep(0.3)
s.close()
print("sent")
)PY";
    const std::vector<std::string> half_args{body_file, tls ? "tls" : "plain", m.server.cert};
    kavrel_test::expect_no_step_frees(
      {{"the seed", secret}},
      {
        {"whole, answered",
         [&] {
           // The body goes to /dev/null and only the status and the size are printed; the size
           // equal to the request's shows that the seed was sent back whole.
           const auto r = curl({"--cacert", m.server.cert, "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                "--data-binary", "@" + body_file, target});
           EXPECT_EQ(r.out, "200 " + std::to_string(body.size()));
           let_go();
         }},
        {"cut off in the body",
         [&] {
           const auto r = kavrel_test::run_python("port = " + std::to_string(server->port()) + "\n" + half_script, {},
                                                  half_args);
           EXPECT_EQ(r.out, "sent\n");
           let_go();
         }},
      });
  }
}
