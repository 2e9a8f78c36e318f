// The HTTP client against a scripted server on 127.0.0.1 that sends exactly
// the bytes each case needs: reply framing, broken replies, bounds, digest
// exchanges and connections the server closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "net/http_client.h"
#include "scripted_server.h"
#include "test_support.h"

namespace http = quex::net_utils::http;
using namespace std::chrono_literals;
using kavrel_test::close_connection;
using kavrel_test::pause_ms;
using kavrel_test::read_request;
using kavrel_test::script;
using kavrel_test::scripted_server;
using kavrel_test::send_bytes;

namespace
{
  constexpr std::chrono::milliseconds timeout = 2000ms;

  void aim(http::http_simple_client& client, const scripted_server& server,
           boost::optional<http::login> user = boost::none)
  {
    client.set_server("127.0.0.1", server.port_text(), std::move(user), quex::net_utils::ssl_options_t{});
  }

  std::string ok(const std::string& body, const std::string& extra = "")
  {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }

  struct reply_case
  {
    const char* name;
    std::vector<std::string> pieces;  // sent with a pause between them
    bool success;
    int code;
    std::string body;
    const char* logged;  // a message that must appear, or null
  };

  // One request, a reply sent in pieces, then the server closes.
  std::vector<kavrel_test::script_step> reply_script(const std::vector<std::string>& pieces)
  {
    std::vector<kavrel_test::script_step> steps{read_request()};
    for (const std::string& piece : pieces)
    {
      steps.push_back(send_bytes(piece));
      steps.push_back(pause_ms(5));
    }
    steps.push_back(close_connection());
    return steps;
  }
}

TEST(http_client, frames_replies_as_the_header_says)
{
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<reply_case> cases = {
    {"length, body with the head", {ok("hello")}, true, 200, "hello", nullptr},
    {"length, body in three pieces", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "abc", "def", "ghi"}, true, 200,
     "abcdefghi", nullptr},
    {"204 without length", {"HTTP/1.1 204 No Content\r\n\r\n"}, true, 204, "", nullptr},
    {"304 without length", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, true, 304, "", nullptr},
    {"204 with a length", {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc"}, true, 204, "abc", nullptr},
    {"length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, 200, "", nullptr},
    {"length with spaces", {"HTTP/1.1 200 OK\r\nContent-Length:   3  \r\n\r\nabc"}, true, 200, "abc", nullptr},
    {"404 is a successful call", {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"}, true, 404, "no", nullptr},
    {"status line without reason", {"HTTP/1.0 500\r\nContent-Length: 1\r\n\r\nx"}, true, 500, "x", nullptr},
    {"a repeated equal length", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab"}, true, 200,
     "ab", nullptr},
    {"one space before the colon", {"HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nab"}, true, 200, "ab", nullptr},
    {"chunked wins over length", {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "5\r\nhello\r\n0\r\n\r\n"},
     true, 200, "hello", nullptr},
    {"chunked in another case with spaces", {"HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
     true, 200, "hello", nullptr},
    {"hex sizes in both cases, spaces after", {chunked + "A  \r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n"}, true,
     200, "0123456789abcdefghijk", nullptr},
    {"last chunk's empty line comes later", {chunked + "3\r\nabc\r\n0\r\n", "\r\n"}, true, 200, "abc", nullptr},
    {"until close", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall ", "of it"}, true, 200, "all of it", nullptr},
    {"1xx without length", {"HTTP/1.1 101 Switching\r\n\r\n"}, true, 101, "", nullptr},
    // failures
    {"gzip before chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"}, false, 0, "",
     "Wrong Transfer-Encoding:gzip, chunked"},
    {"signed length", {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello"}, false, 0, "", "Failed to get_len"},
    {"length with letters", {"HTTP/1.1 200 OK\r\nContent-Length: 5a\r\n\r\nhello"}, false, 0, "", "Failed to get_len"},
    {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"}, false, 0, "", "Failed to get_len"},
    {"length beyond 64 bits", {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n"}, false, 0, "",
     "Failed to get_len"},
    {"chunk extension", {chunked + "5;x=1\r\nhello\r\n0\r\n\r\n"}, false, 0, "", "Failed to get length from chunked head"},
    {"space before a size digit", {chunked + " 5\r\nhello\r\n0\r\n\r\n"}, false, 0, "",
     "Failed to get length from chunked head"},
    {"trailer after the last chunk", {chunked + "0\r\nX-Trailer: 1\r\n\r\n"}, false, 0, "",
     "Wrong last chunk terminator"},
    {"no framing", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody"}, false, 0, "",
     "Undefined transfer type, consider http_body_transfer_connection_close method. header: Content-Type: text/plain"},
    {"multipart", {"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=xyz\r\n\r\n"}, false, 0, "",
     "Unsupported MULTIPART BODY."},
    // Two lengths that disagree leave the end of the body to guessing: an
    // answer smuggled behind another would be read as the next reply.
    {"differing lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab"}, false, 0, "",
     "invalid header in: Content-Length: 9"},
    {"a field line without a colon", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nbroken\r\n\r\nab"}, false, 0, "",
     "invalid header in: "},
    {"lines ended by LF alone", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nab"}, false, 0, "", nullptr},
    {"not HTTP", {"HTTQ/1.1 200 OK\r\n\r\n"}, false, 0, "", "Invalid first response line: "},
    {"no minor version", {"HTTP/1 200 OK\r\n\r\n"}, false, 0, "", "Invalid first response line: "},
    {"code below 100", {"HTTP/1.1 99 Low\r\n\r\n"}, false, 0, "", "Invalid first response line: "},
    {"code above 999", {"HTTP/1.1 1000 High\r\n\r\n"}, false, 0, "", "Invalid first response line: "},
    {"closed inside a length body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, false, 0, "", nullptr},
    {"closed inside a chunked body", {chunked + "5\r\nhel"}, false, 0, "", nullptr},
    {"closed before any reply", {}, false, 0, "", nullptr},
  };

  for (const reply_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::log_capture log{"net.http:DEBUG"};
    scripted_server server{{reply_script(c.pieces)}};
    http::http_simple_client client;
    aim(client, server);
    const http::http_response_info* reply = nullptr;
    EXPECT_EQ(c.success, client.invoke_get("/x", timeout, std::string(), &reply)) << log.all_text();
    if (c.success)
    {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(c.code, reply->m_response_code);
      EXPECT_EQ(c.body, reply->m_body);
    }
    else
      EXPECT_EQ(reply, nullptr);
    if (c.logged)
    {
      EXPECT_GE(log.count(c.logged), 1u) << log.all_text();
    }
  }
}

TEST(http_client, decodes_chunked_bodies_split_at_every_byte)
{
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n4\r\n you\r\n0\r\n\r\n";
  const std::size_t body_start = reply.find("\r\n\r\n") + 4;
  for (std::size_t split = body_start; split < reply.size(); ++split)
  {
    SCOPED_TRACE(split);
    kavrel_test::log_capture log{"net*:TRACE"};
    scripted_server server{{reply_script({reply.substr(0, split), reply.substr(split)})}};
    http::http_simple_client client;
    aim(client, server);
    const http::http_response_info* response = nullptr;
    ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &response)) << log.all_text();
    EXPECT_EQ("hello you", response->m_body);
  }
}

TEST(http_client, writes_the_request_head_in_order)
{
  scripted_server server{{{read_request(), send_bytes(ok("a")), read_request(), send_bytes(ok("b"))}}};
  http::http_simple_client client;
  aim(client, server);
  ASSERT_TRUE(client.invoke_post("/json_rpc", "{\"a\":1}", timeout, nullptr, {{"X-One", "1"}, {"X-Two", "2"}}));
  ASSERT_TRUE(client.invoke_get("/get", timeout));
  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\nX-One: 1\r\nX-Two: 2\r\n\r\n{\"a\":1}",
            requests[0]);
  EXPECT_EQ("GET /get HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", requests[1]);
  EXPECT_EQ(1u, server.connections());  // kept alive
  EXPECT_EQ(requests[0].size() + requests[1].size(), client.get_bytes_sent());
  EXPECT_EQ(ok("a").size() + ok("b").size(), client.get_bytes_received());
}

TEST(http_client, refuses_to_connect_when_auto_connect_is_off)
{
  kavrel_test::log_capture log{"net.http:WARNING"};
  scripted_server server{{}};
  http::http_simple_client client;
  aim(client, server);
  client.set_auto_connect(false);
  EXPECT_FALSE(client.invoke_get("/", timeout));
  EXPECT_TRUE(log.has("Auto connect attempt to 127.0.0.1:" + server.port_text() + " disabled"));
  EXPECT_EQ(0u, server.connections());
}

TEST(http_client, closes_after_a_reply_that_asks_for_it)
{
  scripted_server server{{{read_request(), send_bytes(ok("a", "Connection: Close\r\n"))},
                          {read_request(), send_bytes(ok("b"))}}};
  http::http_simple_client client;
  aim(client, server);
  ASSERT_TRUE(client.invoke_get("/", timeout));
  EXPECT_FALSE(client.is_connected());
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("b", reply->m_body);
  EXPECT_EQ(2u, server.connections());
}

// A reply longer than its Content-Length is cut there; the stray bytes must
// not become the next reply.
TEST(http_client, cuts_a_body_at_its_length_and_drops_the_connection)
{
  kavrel_test::log_capture log{"net.http:ERROR"};
  scripted_server server{{{read_request(), send_bytes(ok("hello") + ok("stale")), read_request()},
                          {read_request(), send_bytes(ok("fresh"))}}};
  http::http_simple_client client;
  aim(client, server);
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("hello", reply->m_body);
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("fresh", reply->m_body);
  EXPECT_EQ(2u, server.connections());
  EXPECT_EQ(1u, log.count("bytes beyond the announced Content-Length"));
}

// After a failed reply (a broken head, a broken chunk) nothing of it may
// reach the next call: the connection goes, and so do buffered chunk bytes.
TEST(http_client, starts_every_reply_afresh_after_a_failure)
{
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::string> failures = {
    "garbage\r\n\r\n" + ok("stale"),
    chunked + "zz\r\nstale\r\n",
    chunked + "5\r\nstale\r\n0\r\nX: 1\r\n\r\n",
  };
  for (const std::string& failure : failures)
  {
    SCOPED_TRACE(failure);
    scripted_server server{{{read_request(), send_bytes(failure), read_request()},
                            {read_request(), send_bytes(chunked + "5\r\nfresh\r\n0\r\n\r\n")}}};
    http::http_simple_client client;
    aim(client, server);
    EXPECT_FALSE(client.invoke_get("/", timeout));
    EXPECT_FALSE(client.is_connected());
    const http::http_response_info* reply = nullptr;
    ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
    EXPECT_EQ("fresh", reply->m_body);
    EXPECT_EQ(2u, server.connections());
  }
}

namespace
{
  // Abandons every body.
  class header_only_client : public http::http_simple_client
  {
  public:
    bool on_header(const http::http_response_info& response) override
    {
      seen_code = response.m_response_code;
      return !abandon;
    }
    bool abandon = true;
    int seen_code = 0;
  };
}

TEST(http_client, drops_the_connection_after_an_abandoned_body)
{
  kavrel_test::log_capture log{"net.http:DEBUG"};
  scripted_server server{{{read_request(), send_bytes(ok(std::string(1000, 'x'))), read_request()},
                          {read_request(), send_bytes(ok("fresh"))}}};
  header_only_client client;
  aim(client, server);
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ(200, client.seen_code);
  EXPECT_EQ("", reply->m_body);
  EXPECT_TRUE(log.has("Connection cancelled by on_header"));
  EXPECT_FALSE(client.is_connected());
  client.abandon = false;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("fresh", reply->m_body);
}

TEST(http_client, fails_replies_beyond_their_bounds)
{
  http::http_client_limits limits;
  limits.max_header_size = 200;
  limits.max_chunk_buffer = 100;
  limits.max_body_size = 1000;
  const std::string big_header = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300, 'p') + "\r\nContent-Length: 1\r\n\r\nx";
  const struct
  {
    const char* name;
    std::vector<std::string> pieces;
    const char* logged;
  } cases[] = {
    {"header", {big_header}, "HTTP reply header exceeds 200 bytes"},
    {"header without its end", {"HTTP/1.1 200 OK\r\n", std::string(300, 'p')}, "HTTP reply header exceeds 200 bytes"},
    {"announced length", {ok(std::string(1001, 'b'))}, "HTTP reply announces a body of 1001 bytes, beyond 1000"},
    {"chunked body", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'b')},
     "HTTP reply body exceeds 1000 bytes"},
    {"body until close", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(600, 'b'), std::string(600, 'b')},
     "HTTP reply body exceeds 1000 bytes"},
    {"chunk-size line", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(200, ' ')},
     "HTTP chunk-size line exceeds 100 bytes"},
    // Refused as it is announced, as a Content-Length is, not once the
    // bytes have come.
    {"chunk announced beyond the bound",
     {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(10, 'b')},
     "HTTP reply body exceeds 1000 bytes"},
    {"chunks announced beyond the bound together",
     {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + std::string(500, 'b') + "\r\n1f5\r\nbb"},
     "HTTP reply body exceeds 1000 bytes"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::log_capture log{"net.http:ERROR"};
    auto steps = reply_script(c.pieces);
    steps.pop_back();  // keep the connection open: the bound alone must end the call
    steps.push_back(pause_ms(3000));
    scripted_server server{{steps}};
    http::http_simple_client client;
    client.set_limits(limits);
    aim(client, server);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.invoke_get("/", timeout));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(1u, log.count(c.logged)) << log.all_text();
    EXPECT_FALSE(client.is_connected());
  }
  // Exactly at the bound passes.
  scripted_server server{{reply_script({ok(std::string(1000, 'b'))})}};
  http::http_simple_client client;
  client.set_limits(limits);
  aim(client, server);
  EXPECT_TRUE(client.invoke_get("/", timeout));
}

// A Content-Length beyond the bound fails the call at the head: the body is
// not read (nor its memory taken) first.
TEST(http_client, refuses_an_announced_body_beyond_its_bound_at_once)
{
  kavrel_test::log_capture log{"net.http:ERROR"};
  std::vector<kavrel_test::script_step> steps{read_request(),
                                              send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n")};
  for (int i = 0; i < 16; ++i)
    steps.push_back(send_bytes(std::string(256 * 1024, 'b')));
  steps.push_back(pause_ms(3000));
  scripted_server server{{steps}};
  http::http_simple_client client;  // the default bound, 256 MiB
  aim(client, server);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.invoke_get("/", timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_LE(client.get_bytes_received(), quex::net_utils::blocked_mode_client::read_size);
  EXPECT_EQ(1u, log.count("HTTP reply announces a body of 300000000 bytes, beyond 268435456")) << log.all_text();
  EXPECT_FALSE(client.is_connected());
}

namespace
{
  // Watches the capacity of the reply record's body as it grows.
  class watching_client : public http::http_simple_client
  {
  public:
    bool on_header(const http::http_response_info& response) override
    {
      m_reply = &response;
      return true;
    }
    bool handle_target_data(std::string& piece) override
    {
      const bool taken = http::http_simple_client::handle_target_data(piece);
      largest = std::max(largest, m_reply->m_body.capacity());
      return taken;
    }
    std::size_t largest = 0;
    // What the reply record still holds.
    std::size_t kept() const { return m_reply ? m_reply->m_body.capacity() : 0; }

  private:
    const http::http_response_info* m_reply = nullptr;
  };
}

// A body without an announced end (endless chunks, or until the server
// closes) must not double its buffer past the bound on the way, nor keep it
// once the call has failed.
TEST(http_client, never_grows_a_body_buffer_past_its_bound)
{
  http::http_client_limits limits;
  limits.max_body_size = 600000;  // between two doublings
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string heads[] = {chunked, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
  for (const std::string& head : heads)
  {
    SCOPED_TRACE(head);
    kavrel_test::log_capture log{"net.http:ERROR"};
    std::vector<kavrel_test::script_step> steps{read_request(), send_bytes(head)};
    const std::string data(64 * 1024, 'b');
    for (int i = 0; i < 40; ++i)
      steps.push_back(send_bytes(head == chunked ? "10000\r\n" + data + "\r\n" : data));
    steps.push_back(pause_ms(3000));
    scripted_server server{{steps}};
    watching_client client;
    client.set_limits(limits);
    aim(client, server);
    EXPECT_FALSE(client.invoke_get("/", timeout));
    EXPECT_EQ(1u, log.count("HTTP reply body exceeds 600000 bytes")) << log.all_text();
    EXPECT_GT(client.largest, limits.max_body_size / 2);
    EXPECT_LE(client.largest, limits.max_body_size);
    EXPECT_LE(client.kept(), std::string().capacity());
  }
}

// A server that sends a byte now and then keeps each read alive; the call as
// a whole still ends by its timeout, unless the client widens it.
TEST(http_client, ends_a_call_by_its_deadline_while_bytes_keep_coming)
{
  const std::string slow_head = "HTTP/1.1 200 OK\r\nX-Slow: ";
  const struct
  {
    const char* name;
    std::string first;  // sent at once, then one byte every 250 ms
    int drips;
    std::chrono::milliseconds timeout;
    boost::optional<std::chrono::milliseconds> max_call_time;
    bool success;
    std::chrono::milliseconds least, most;
  } cases[] = {
    {"in the head", slow_head, 60, 2000ms, boost::none, false, 1900ms, 3000ms},
    {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n", 60, 2000ms, boost::none, false, 1900ms, 3000ms},
    {"widened", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 12, 1000ms, std::chrono::milliseconds(20000), true,
     2500ms, 6000ms},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::log_capture log{"net.http:ERROR"};
    std::vector<kavrel_test::script_step> steps{read_request(), send_bytes(c.first)};
    for (int i = 0; i < c.drips; ++i)
    {
      steps.push_back(pause_ms(250));
      steps.push_back(send_bytes("d"));
    }
    scripted_server server{{steps}};
    http::http_simple_client client;
    http::http_client_limits limits;
    limits.max_call_time = c.max_call_time;
    client.set_limits(limits);
    aim(client, server);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.success, client.invoke_get("/", c.timeout)) << log.all_text();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
    EXPECT_EQ(c.success ? 0u : 1u, log.count("ran past its 2000 ms")) << log.all_text();
  }
}

TEST(http_client, reconnects_when_the_server_closed_an_idle_connection)
{
  kavrel_test::log_capture log{"net.http:DEBUG"};
  scripted_server server{{{read_request(), send_bytes(ok("first")), pause_ms(20), close_connection()},
                          {read_request(), send_bytes(ok("second"))}}};
  http::http_simple_client client;
  aim(client, server);
  ASSERT_TRUE(client.invoke_get("/", timeout));
  ASSERT_TRUE(kavrel_test::poll_until([&] { return kavrel_test::peer_closed_towards(server.port()); }));
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("second", reply->m_body);
  EXPECT_EQ(2u, server.connections());
  EXPECT_EQ(2u, server.requests().size());
  EXPECT_TRUE(log.has("The server closed the connection while it was idle"));
}

// The server closes a reused connection as the request arrives: the request
// goes out once more on a new connection, and only once.
TEST(http_client, sends_once_more_when_a_reused_connection_closes_before_the_reply)
{
  {
    scripted_server server{{{read_request(), send_bytes(ok("first")), read_request(), close_connection()},
                            {read_request(), send_bytes(ok("second"))}}};
    http::http_simple_client client;
    aim(client, server);
    ASSERT_TRUE(client.invoke_get("/", timeout));
    const http::http_response_info* reply = nullptr;
    ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
    EXPECT_EQ("second", reply->m_body);
    EXPECT_EQ(3u, server.requests().size());
  }
  {
    scripted_server server{{{read_request(), send_bytes(ok("first")), read_request(), close_connection()},
                            {read_request(), close_connection()},
                            {read_request(), send_bytes(ok("never"))}}};
    http::http_simple_client client;
    aim(client, server);
    ASSERT_TRUE(client.invoke_get("/", timeout));
    EXPECT_FALSE(client.invoke_get("/", timeout));
    EXPECT_EQ(2u, server.connections());
  }
  {
    // A fresh connection is never retried.
    scripted_server server{{{read_request(), close_connection()}, {read_request(), send_bytes(ok("never"))}}};
    http::http_simple_client client;
    aim(client, server);
    EXPECT_FALSE(client.invoke_get("/", timeout));
    EXPECT_EQ(1u, server.connections());
  }
}

TEST(http_client, times_out_on_a_silent_server)
{
  scripted_server server{{{read_request(), pause_ms(2000)}}};
  http::http_simple_client client;
  aim(client, server);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.invoke_get("/", 200ms));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(client.is_connected());
}

TEST(http_client, a_timeout_cap_bounds_every_later_call_until_lifted)
{
  const struct
  {
    const char* name;
    std::chrono::milliseconds cap;
    std::chrono::milliseconds timeout;
    boost::optional<std::chrono::milliseconds> max_call_time;
    std::chrono::milliseconds least, most;
  } cases[] = {
    {"cap below the call's", 300ms, 5000ms, boost::none, 300ms, 2000ms},
    {"cap below a widened call time", 300ms, 5000ms, std::chrono::milliseconds(20000), 300ms, 2000ms},
    {"cap above the call's", 5000ms, 300ms, boost::none, 300ms, 2000ms},
    {"lifted", 0ms, 600ms, boost::none, 600ms, 2500ms},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_server server{{{read_request(), pause_ms(6000)}}};
    http::http_simple_client client;
    http::http_client_limits limits;
    limits.max_call_time = c.max_call_time;
    client.set_limits(limits);
    client.set_timeout_cap(c.cap);
    aim(client, server);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.invoke_get("/", c.timeout));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
  }
}

TEST(http_client, an_interruption_ends_a_waiting_call_at_once_and_later_calls_until_lifted)
{
  scripted_server server{{{read_request(), pause_ms(8000)}, {read_request(), send_bytes(ok("back"))}}};
  http::http_simple_client client;
  aim(client, server);
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&client] {
    std::this_thread::sleep_for(300ms);
    client.interrupt_calls(true);
  });
  EXPECT_FALSE(client.invoke_get("/", 6000ms));
  stopper.join();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_FALSE(client.is_connected());

  // Later calls fail without reaching the server, until it is lifted.
  const unsigned connections = server.connections();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.invoke_get("/", 6000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
  EXPECT_EQ(connections, server.connections());
  client.interrupt_calls(false);
  const http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/", timeout, std::string(), &reply));
  EXPECT_EQ("back", reply->m_body);
}

TEST(http_client, an_owed_answer_outlives_an_interruption_within_its_grace_and_the_requests_delivered_are_counted)
{
  const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
  // `interrupt`: after 100 ms of the call, with `grace` for an owed answer
  // (or before the call when `first`).
  const struct
  {
    const char* name;
    std::vector<script> scripts;
    bool owed;
    bool interrupt;
    bool first;
    std::chrono::milliseconds grace;
    bool answered;
    unsigned delivered;
    std::chrono::milliseconds least, most;
  } cases[] = {
    {"owed: the answer comes within the grace", {{read_request(), pause_ms(400), send_bytes(ok("late"))}}, true,
     true, false, 1500ms, true, 1, 400ms, 1400ms},
    {"owed: no answer within the grace", {{read_request(), pause_ms(6000)}}, true, true, false, 500ms, false, 1,
     550ms, 1500ms},
    {"not owed: ended at once", {{read_request(), pause_ms(400), send_bytes(ok("late"))}}, false, true, false,
     1500ms, false, 1, 100ms, 380ms},
    {"owed, interrupted before the call", {{read_request(), send_bytes(ok("never"))}}, true, true, true, 1500ms, false,
     0, 0ms, 300ms},
    {"answered", {{read_request(), send_bytes(ok("yes"))}}, true, false, false, 0ms, true, 1, 0ms, 1000ms},
    {"a login refused twice", {{read_request(), send_bytes(challenge), read_request(), send_bytes(challenge)}}, false,
     false, false, 0ms, false, 0, 0ms, 1000ms},
    {"a reused connection closed unanswered, then sent again",
     {{read_request(), send_bytes(ok("first")), read_request(), close_connection()},
      {read_request(), send_bytes(ok("again"))}},
     false, false, false, 0ms, true, 2, 0ms, 1000ms},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_server server{c.scripts};
    http::http_simple_client client;
    aim(client, server, http::login{"user", "pass"});
    const bool reused = c.scripts.size() > 1;
    if (reused)
      ASSERT_TRUE(client.invoke_get("/", timeout));
    client.owe_answers(c.owed);
    if (c.first)
      client.interrupt_calls(true, c.grace);
    std::thread stopper([&] {
      if (!c.interrupt || c.first)
        return;
      std::this_thread::sleep_for(100ms);
      client.interrupt_calls(true, c.grace);
    });
    const auto started = std::chrono::steady_clock::now();
    const http::http_response_info* reply = nullptr;
    EXPECT_EQ(c.answered, client.invoke_get("/", 6000ms, std::string(), &reply));
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    client.owe_answers(false);
    client.interrupt_calls(false);
    EXPECT_EQ(c.delivered, client.last_call_requests_delivered());
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
    if (c.answered && c.interrupt)
      EXPECT_EQ("late", reply->m_body);
  }

  // Nothing listens: nothing was delivered.
  std::string port;
  {
    scripted_server gone{{}};
    port = gone.port_text();
  }
  http::http_simple_client client;
  client.set_server("127.0.0.1", port, boost::none, quex::net_utils::ssl_options_t{});
  EXPECT_FALSE(client.invoke_get("/", timeout));
  EXPECT_EQ(0u, client.last_call_requests_delivered());
}

TEST(http_client, set_server_disconnects_and_forgets_the_challenge)
{
  const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
  scripted_server server{{{read_request(), send_bytes(challenge), read_request(), send_bytes(ok("in"))},
                          {read_request(), send_bytes(ok("again"))}}};
  http::http_simple_client client;
  aim(client, server, http::login{"user", "pass"});
  ASSERT_TRUE(client.invoke_get("/", timeout));
  ASSERT_TRUE(client.is_connected());
  aim(client, server, http::login{"user", "pass"});
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(client.invoke_get("/", timeout));
  const auto requests = server.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(std::string::npos, requests[0].find("Authorization"));
  EXPECT_NE(std::string::npos, requests[1].find("Authorization"));
  EXPECT_EQ(std::string::npos, requests[2].find("Authorization"));
}
