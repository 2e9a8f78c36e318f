// The HTTP request parser and response writer, fed chunk by chunk without a
// socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "http_handler_harness.h"
#include "log_capture.h"
#include "test_support.h"

using namespace net_test;

namespace
{
  // Builds a whole GET request. The last "\r\n" is the empty line that ends the head, so `fields`
  // must consist of complete lines, each with its own line break, or be empty.
  std::string get(const std::string& target = "/", const std::string& fields = "")
  {
    return "GET " + target + " HTTP/1.1\r\n" + fields + "\r\n";
  }

  // The status line of the last answer sent, or nothing.
  std::string last_status(const handler_harness& h)
  {
    // The check for an empty list comes first because back() on an empty vector is undefined.
    // Tests that expect an answer then fail on a comparison with "" instead of crashing.
    return h.endpoint.sent.empty() ? std::string() : parse_answer(h.endpoint.sent.back()).status_line;
  }
}

TEST(http_parser, answers_requests_as_they_complete_across_chunkings)
{
  struct
  {
    const char* name;
    // Each chunk is one feed call. Leading line breaks are counted in bytes and across chunks:
    // "\r\n\r\n" and "\n\n\n\n" make 8 and pass, and the next chunk brings the ninth and fails.
    std::vector<std::string> chunks;
    // What feed returns for each chunk, listed up to the first failure; the loop fills in the
    // rest.
    std::vector<bool> results;
    // Counts requests that reached the server object. One chunk may complete several, and a body
    // that is still short completes none, although feed returns true for it.
    std::size_t answered;
    int refusal;  // status of the answer that ends the connection; 0: none
  } cases[] = {
    {"eight leading line breaks", {"\r\n\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n"}, {true}, 1, 0},
    {"nine leading line breaks", {"\r\n\r\n\r\n\r\n\nGET / HTTP/1.1\r\n\r\n"}, {false}, 0, 400},
    {"nine line breaks over chunks", {"\r\n\r\n", "\n\n\n\n", "\r\n\r", "GET / HTTP/1.1\r\n\r\n"}, {true, true, false}, 0, 400},
    {"request line in pieces", {"GE", "T /x HTT", "P/1.1\r", "\n", "\r\n"}, {true, true, true, true, true}, 1, 0},
    {"lower-case method and protocol", {"get / http/1.1\r\n\r\n"}, {true}, 1, 0},
    {"bare line feeds", {"GET / HTTP/1.1\nHost: a\n\n"}, {true}, 1, 0},
    {"no header fields", {"GET / HTTP/1.1\r\n\r\n"}, {true}, 1, 0},
    {"method outside the list", {"PATCH / HTTP/1.1\r\n\r\n"}, {false}, 0, 501},
    {"two spaces after the method", {"GET  / HTTP/1.1\r\n\r\n"}, {false}, 0, 400},
    {"version missing", {"GET /\r\n\r\n"}, {false}, 0, 400},
    {"eleven-digit version", {"GET / HTTP/12345678901.1\r\n\r\n"}, {false}, 0, 400},
    {"two requests in one chunk", {get("/a") + get("/b")}, {true}, 2, 0},
    {"empty body by length", {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, {true}, 1, 0},
    {"body of 10 in 3 and 7", {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "defghij"}, {true, true}, 1, 0},
    {"body still short", {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "def"}, {true, true}, 0, 0},
    {"body then pipelined request", {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab" + get("/next")}, {true}, 2, 0},
    {"head ends at its first empty line", {"GET /a HTTP/1.1\r\nA: 1\n\n" + get("/b")}, {true}, 2, 0},
    {"a line before the request line fails", {"hello\r\n" + get()}, {false}, 0, 400},
    {"length without digits", {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n"}, {false}, 0, 400},
    {"length beyond 64 bits", {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"}, {false}, 0, 400},
    {"chunked body is refused before it is read",
     {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"},
     {false},
     0,
     411},
    {"a header line without a colon", {"GET / HTTP/1.1\r\nHost: a\r\nnocolon\r\n\r\n"}, {false}, 0, 400},
    {"every chunk after an error fails", {"BAD\r\n", get()}, {false}, 0, 400},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    std::vector<bool> results;
    for (const auto& chunk : c.chunks)
      results.push_back(h.feed(chunk));
    // After a failure the machine stays failed, whatever follows.
    auto expected = c.results;
    // The row with the chunked body has two chunks but lists one result, {false}; resize turns
    // that into {false, false}. Rows that end in true are left as they are, so a missing result
    // there shows as a mismatch.
    if (!expected.empty() && !expected.back())
      expected.resize(c.chunks.size(), false);
    EXPECT_EQ(results, expected) << c.name;
    EXPECT_EQ(h.server.requests.size(), c.answered) << c.name;
    // One answer per served request, plus one for a refusal. A chunk fed after the refusal must
    // not bring a second one. This is an ASSERT because the code below takes the last element.
    ASSERT_EQ(h.endpoint.sent.size(), c.answered + (c.refusal ? 1 : 0)) << c.name;
    if (!c.refusal)
      continue;
    // The refusal is the last answer, and it says that the connection ends.
    const auto answer = parse_answer(h.endpoint.sent.back());
    // "HTTP/1.1 " is 9 characters and the code 3, so the first 12 hold the version and status
    // without the reason text.
    EXPECT_EQ(answer.status_line.substr(0, 12), "HTTP/1.1 " + std::to_string(c.refusal)) << c.name;
    EXPECT_TRUE(answer.has_line("Connection: close")) << c.name;
    EXPECT_TRUE(answer.has_line("Content-Length: 0")) << c.name;
  }
}

TEST(http_parser, fills_the_request_record)
{
  handler_harness h;
  // Answered, and then the connection ends: HTTP/1.0 without keep-alive.
  ASSERT_FALSE(h.feed("post /p/q?x=1&y=2#f hTtP/1.0\r\n"
                     "content-length:3\r\n"
                     "Host: first\r\n"
                     "X-One: 1\r\n"
                     "Host:  second \r\n"
                     "X-Two:2\r\n"
                     "Empty:\r\n"
                     "\r\nabc"));
  ASSERT_EQ(h.server.requests.size(), 1u);
  const auto& r = h.server.requests[0];
  EXPECT_EQ(r.m_http_method, http::http_method_post);
  // The method is matched without regard to case, but its text is kept as sent, as is the whole
  // request line further down.
  EXPECT_EQ(r.m_http_method_str, "post");
  // The target is kept whole, while its parts are split off: the path ends before "?", and the
  // query ends before "#", so the fragment "#f" is in neither.
  EXPECT_EQ(r.m_URI, "/p/q?x=1&y=2#f");
  EXPECT_EQ(r.m_uri_content.m_path, "/p/q");
  EXPECT_EQ(r.m_uri_content.m_query, "x=1&y=2");
  EXPECT_EQ(r.m_full_request_str, "post /p/q?x=1&y=2#f hTtP/1.0\r\n");
  EXPECT_EQ(r.m_http_ver_major, 1);
  EXPECT_EQ(r.m_http_ver_minor, 0);
  // The head starts after the request line and includes the empty line that ends it, which the
  // next two checks pin down at both ends. The 19 characters are "content-length:3" (16), its line
  // break (2) and the "H" of the first Host.
  EXPECT_EQ(r.m_request_head_size, r.m_request_head.size());
  EXPECT_EQ(r.m_request_head.substr(0, 19), "content-length:3\r\nH");
  EXPECT_EQ(r.m_request_head.substr(r.m_request_head.size() - 4), "\r\n\r\n");
  EXPECT_EQ(r.m_header_info.m_content_length, "3");
  // The last of a repeated field wins; blanks around a value are no part
  // of it.
  EXPECT_EQ(r.m_header_info.m_host, "second");
  // Host and Content-Length have members of their own and are left out. A field with no value is
  // kept with an empty one, not dropped.
  const http::fields_list others{{"X-One", "1"}, {"X-Two", "2"}, {"Empty", ""}};
  EXPECT_EQ(r.m_header_info.m_etc_fields, others);
  EXPECT_EQ(r.m_body, "abc");
}

TEST(http_parser, reads_content_length_and_head_ends_as_specified)
{
  struct
  {
    std::string request;
    std::string content_length;
    std::string body;
    // The head is kept byte for byte, with its blanks and its own kind of line breaks, while
    // content_length holds the value with the blanks around it removed.
    std::string head;
  } cases[] = {
    {"POST / HTTP/1.1\r\nContent-Length:  4\r\n\r\nabcd", "4", "abcd", "Content-Length:  4\r\n\r\n"},
    {"POST / HTTP/1.1\r\nContent-Length: 2\t \r\n\r\nxy", "2", "xy", "Content-Length: 2\t \r\n\r\n"},
    {"GET / HTTP/1.1\nA: 1\n\n", "", "", "A: 1\n\n"},
    // The first empty line ends the head, in either form.
    {"GET / HTTP/1.1\r\nA: 1\n\r\n", "", "", "A: 1\n\r\n"},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    ASSERT_TRUE(h.feed(c.request)) << c.request;
    // Stops the test here if no request was recorded, since the checks below index the first one.
    ASSERT_EQ(h.server.requests.size(), 1u) << c.request;
    EXPECT_EQ(h.server.requests[0].m_header_info.m_content_length, c.content_length);
    EXPECT_EQ(h.server.requests[0].m_body, c.body);
    EXPECT_EQ(h.server.requests[0].m_request_head, c.head);
  }
}

TEST(http_parser, refuses_oversized_lines_heads_and_requests)
{
  {
    // The line feed may be the 9001st byte, however the line arrives.
    const std::string longest = "GET /" + std::string(8985, 'a') + " HTTP/1.1\r\n";
    // 5 bytes of "GET /", 8985 letters and 11 bytes of " HTTP/1.1\r\n". The test rests on this
    // sum, so it is checked before use.
    ASSERT_EQ(longest.size(), 9001u);
    handler_harness h;
    // All but the line feed: 9000 bytes with no end in sight must still be accepted, as the next
    // byte may end the line.
    EXPECT_TRUE(h.feed(longest.substr(0, 9000)));
    EXPECT_TRUE(h.feed(longest.substr(9000) + "\r\n"));
    ASSERT_EQ(h.server.requests.size(), 1u);
    // The slash and the 8985 letters, so the longest line arrives uncut.
    EXPECT_EQ(h.server.requests[0].m_URI.size(), 8986u);
    handler_harness one_more;
    // An extra "a" in the target moves the line feed to the 9002nd byte. It comes in one piece, so
    // the limit has to hold even when the end of the line is already there to be found.
    EXPECT_FALSE(one_more.feed("GET /a" + longest.substr(5) + "\r\n"));
    EXPECT_EQ(last_status(one_more), "HTTP/1.1 414 URI Too Long");
  }
  {
    handler_harness h;
    // The same limit with no line feed at all. The handler must give up by count, otherwise a peer
    // that sends no line break would make it buffer without end.
    EXPECT_TRUE(h.feed(std::string(9000, 'a')));
    EXPECT_FALSE(h.feed("a"));  // 9001 bytes without a line feed
    EXPECT_EQ(last_status(h), "HTTP/1.1 414 URI Too Long");
  }
  {
    handler_harness h;
    kavrel_test::log_capture logs("net.http:ERROR");
    // The limit of 100000 bytes is counted from the end of the request line: these header bytes
    // are accepted although the line before them takes 16 more. The next byte exceeds it.
    EXPECT_TRUE(h.feed("GET / HTTP/1.1\r\n" + std::string(100000, 'h')));
    EXPECT_FALSE(h.feed("h"));
    EXPECT_EQ(logs.count("Too long header area"), 1u) << logs.all_text();
    EXPECT_EQ(last_status(h), "HTTP/1.1 431 Request Header Fields Too Large");
  }
  {
    // The request-size limit counts each request's own bytes and is checked
    // against "Content-Length" before any of the body is kept.
    handler_harness h;
    // Despite its name this limits head and body together. The head used here is 17 + 20 + 2 = 39
    // bytes, so a length of 61 just fits and 62 does not.
    h.config.m_max_content_length = 100;
    const std::string first = "POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');  // 79 bytes
    ASSERT_EQ(first.size(), 79u);
    EXPECT_TRUE(h.feed(first));
    // The second request on the same connection. If the 79 bytes of the first still counted, this
    // one would be far over the limit.
    EXPECT_TRUE(h.feed("POST / HTTP/1.1\r\nContent-Length: 61\r\n\r\n"));  // 39 + 61: exactly 100
    EXPECT_TRUE(h.feed(std::string(61, 'y')));
    EXPECT_EQ(h.server.requests.size(), 2u);
    kavrel_test::log_capture logs("net.http:ERROR");
    EXPECT_FALSE(h.feed("POST / HTTP/1.1\r\nContent-Length: 62\r\n\r\n"));  // 101, refused before the body
    EXPECT_TRUE(logs.has("simple_http_connection_handler::handle_buff_in: Too much data: got 39 + 62"))
      << logs.all_text();
    EXPECT_EQ(h.server.requests.size(), 2u);
    EXPECT_EQ(last_status(h), "HTTP/1.1 413 Payload Too Large");
  }
  {
    // Finite by default.
    handler_harness h;
    EXPECT_EQ(h.config.m_max_content_length, http::default_max_content_length);
    // The length alone equals the limit, so the bytes of the head push it over. The refusal comes
    // from the number, which spares the test from sending such a body.
    EXPECT_FALSE(h.feed("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(http::default_max_content_length) +
                        "\r\n\r\n"));
  }
}

TEST(http_parser, logs_each_failure_with_its_text)
{
  struct
  {
    std::string request;
    std::string message;
    // A failed request line is reported again by the error state in the
    // same call; every later chunk adds one more report.
    std::size_t error_state_reports;
  } cases[] = {
    {"\n\n\n\n\n\n\n\n\nGET / HTTP/1.1\r\n\r\n", "simple_http_connection_handler::handle_buff_out: Too many starting newlines", 1},
    {"GET / HTTP/99999999999.0\r\n\r\n", "Failed to analyze method", 2},
    {"FOO / HTTP/1.1\r\n\r\n", "Method not served: FOO", 2},
    {"GET  / HTTP/1.1\r\n\r\n", "handle_invoke_query_line(): Failed to match first line: GET  / HTTP/1.1\\x0d\\x0a", 2},
    {"POST / HTTP/1.1\r\nContent-Length: none\r\n\r\n", "m_query_info.m_content_length=none", 1},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    kavrel_test::log_capture logs("net.http:ERROR");
    EXPECT_FALSE(h.feed(c.request));
    // The text must appear exactly once, so that one bad request does not fill the log. Control
    // characters are logged in escaped form, which is why the table has "\\x0d\\x0a" as visible
    // text.
    EXPECT_EQ(logs.count(c.message), 1u) << c.request << "\n" << logs.all_text();
    // A valid request after the failure is refused as well, and this call adds the report that the
    // last count expects.
    EXPECT_FALSE(h.feed(get()));
    EXPECT_EQ(logs.count("simple_http_connection_handler::handle_char_out: Error state!!!"), c.error_state_reports)
      << logs.all_text();
  }
}

TEST(http_writer, writes_the_head_in_its_fixed_order)
{
  handler_harness h;
  // Status and comment are left at their defaults, which the check of the status line below
  // expects to be 200 and OK.
  h.server.answer = [](const http::http_request_info&, http::http_response_info& response) {
    response.m_body = "hello";
    // Given out of alphabetical order on purpose: the writer has to keep the order of the list,
    // X-B before X-A.
    response.m_additional_fields = {{"X-B", "2"}, {"X-A", "1"}};
    return true;
  };
  h.config.m_access_control_origins = {"https://app"};
  ASSERT_TRUE(h.feed(get("/", "Origin: https://app\r\n")));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  const auto answer = parse_answer(h.endpoint.sent[0]);
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  // Has to hold before the list below is built, since that reads lines[3].
  ASSERT_EQ(answer.lines.size(), 10u) << h.endpoint.sent[0];
  // The date changes with each run, so the line is compared with itself here, which fixes its
  // position; its content is checked separately below.
  const std::vector<std::string> expected{"Server: Quex-based",
                                          "Content-Length: 5",
                                          "Content-Type: text/plain",
                                          answer.lines[3],
                                          "Accept-Ranges: bytes",
                                          "Access-Control-Allow-Origin: https://app",
                                          "Access-Control-Expose-Headers: www-authenticate",
                                          "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS",
                                          "X-B: 2",
                                          "X-A: 1"};
  EXPECT_EQ(answer.lines, expected);
  EXPECT_EQ(answer.body, "hello");

  // "Last-Modified: Tue, 04 Mar 2025 09:08:07 GMT", in English whatever the
  // locale, and the time of the answer.
  char day[4] = {}, month[4] = {};
  int date = 0, year = 0, hour = 0, minute = 0, second = 0;
  // sscanf returns the number of values it stored, here day, date, month, year, hour, minute and
  // second.
  ASSERT_EQ(std::sscanf(answer.lines[3].c_str(), "Last-Modified: %3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT", day,
                        &date, month, &year, &hour, &minute, &second),
            7)
    << answer.lines[3];
  EXPECT_NE(std::string("SunMonTueWedThuFriSat").find(day), std::string::npos);
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos);
  const std::time_t now = std::time(nullptr);
  // tm_year counts from 1900, so 2025 is held as 125. The conversion uses UTC, as the header does.
  std::tm parts{};
  gmtime_r(&now, &parts);
  EXPECT_EQ(year, parts.tm_year + 1900);
}

TEST(http_writer, answers_cors_for_allowed_origins_only)
{
  struct
  {
    const char* name;
    std::vector<std::string> allowed;
    std::string request;
    // Empty means that no CORS line may appear at all. Access-Control-Allow-Headers is expected
    // for the preflight alone.
    std::vector<std::string> cors;  // the CORS lines expected, in order
  } cases[] = {
    {"preflight from an allowed origin",
     {"http://a", "http://b"},
     "OPTIONS / HTTP/1.1\r\nOrigin: http://b\r\n\r\n",
     {"Access-Control-Allow-Origin: http://b", "Access-Control-Expose-Headers: www-authenticate",
      "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With",
      "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS"}},
    {"preflight from another origin", {"http://a"}, "OPTIONS / HTTP/1.1\r\nOrigin: http://c\r\n\r\n", {}},
    {"post from an allowed origin",
     {"http://a"},
     "POST / HTTP/1.1\r\nOrigin: http://a\r\nContent-Length: 0\r\n\r\n",
     {"Access-Control-Allow-Origin: http://a", "Access-Control-Expose-Headers: www-authenticate",
      "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS"}},
    {"star repeats the origin",
     {"http://z", "*"},
     "GET / HTTP/1.1\r\nOrigin: null\r\n\r\n",
     {"Access-Control-Allow-Origin: null", "Access-Control-Expose-Headers: www-authenticate",
      "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS"}},
    {"letter case matters", {"http://a"}, "GET / HTTP/1.1\r\nOrigin: HTTP://A\r\n\r\n", {}},
    {"no origin field", {"*"}, "GET / HTTP/1.1\r\n\r\n", {}},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    h.config.m_access_control_origins = c.allowed;
    std::sort(h.config.m_access_control_origins.begin(), h.config.m_access_control_origins.end());
    ASSERT_TRUE(h.feed(c.request)) << c.name;
    ASSERT_EQ(h.endpoint.sent.size(), 1u) << c.name;
    const auto answer = parse_answer(h.endpoint.sent[0]);
    std::vector<std::string> cors;
    // The 13 characters of "Access-Contro" are common to the CORS lines, so one that should not be
    // there is collected too and makes the comparison fail.
    for (const auto& line : answer.lines)
      if (line.compare(0, 13, "Access-Contro") == 0)
        cors.push_back(line);
    EXPECT_EQ(cors, c.cors) << c.name;
    // A foreign origin is no error to the server. The request is answered as usual, and it is the
    // browser that withholds the answer from the page when the CORS lines are missing.
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << c.name;
  }
  // The origin is written back: a folded one, which could add a line, is
  // not taken at all.
  handler_harness h;
  // With the star every origin is allowed, so the refusal below can come only from the folded line
  // and not from the list.
  h.config.m_access_control_origins = {"*"};
  EXPECT_FALSE(h.feed("GET / HTTP/1.1\r\nOrigin: http://a\r\n Set-Cookie: x=1\r\n\r\n"));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  const auto answer = parse_answer(h.endpoint.sent[0]);
  EXPECT_EQ(answer.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(h.endpoint.sent[0].find("Set-Cookie"), std::string::npos);
  EXPECT_TRUE(h.server.requests.empty());
}

TEST(http_writer, preflight_needs_no_login_and_reaches_no_handler)
{
  handler_harness h;
  // Browsers send a preflight without credentials, so asking for a login here would block
  // cross-origin calls before the real request is sent.
  h.config.m_user = http::login{"user", "secret"};
  h.config.m_access_control_origins = {"http://a"};
  ASSERT_TRUE(h.feed("OPTIONS /json_rpc HTTP/1.1\r\nOrigin: http://a\r\n\r\n"));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  const auto answer = parse_answer(h.endpoint.sent[0]);
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  // The handler answers by itself with an empty body. There is nothing to describe, so no
  // Content-Type is sent either.
  EXPECT_TRUE(answer.has_line("Content-Length: 0"));
  EXPECT_FALSE(answer.has_field("Content-Type"));
  EXPECT_TRUE(answer.has_line("Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With"));
  EXPECT_TRUE(h.server.requests.empty());
}

TEST(http_writer, refuses_requests_without_login_and_keeps_the_connection)
{
  handler_harness h;
  h.config.m_user = http::login{"user", "secret"};
  // The two bytes of the body have to be consumed although the request is refused; otherwise "{}"
  // would be read as the start of the next request line and the feed below would fail.
  EXPECT_TRUE(h.feed("POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_TRUE(h.feed(get()));
  ASSERT_EQ(h.endpoint.sent.size(), 2u);
  EXPECT_EQ(parse_answer(h.endpoint.sent[0]).status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(parse_answer(h.endpoint.sent[1]).status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(h.server.requests.empty());
}

TEST(http_writer, closes_after_connection_close_or_an_internal_error)
{
  struct
  {
    const char* name;
    std::string request;
    // The status the server object gives. A 500 ends the connection by itself, even though the
    // request did not ask for that.
    int code;
    bool closes;
    // Kept apart from `closes` because the two differ for the 500, which ends the connection
    // without announcing it in the answer.
    bool close_line;
  } cases[] = {
    {"close with capital and blanks", get("/", "Connection:   Close  \r\n"), 200, true, true},
    {"keep-alive", get("/", "Connection: keep-alive\r\n"), 200, false, false},
    {"no field", get(), 200, false, false},
    {"no field, HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200, true, true},
    {"keep-alive, HTTP/1.0", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 200, false, false},
    {"close among other words", get("/", "Connection: close, upgrade\r\n"), 200, false, false},
    {"internal error", get(), 500, true, false},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    // Captures the row by reference, which is fine because the harness is created and destroyed
    // within the same turn of the loop.
    h.server.answer = [&c](const http::http_request_info&, http::http_response_info& response) {
      response.m_response_code = c.code;
      response.m_response_comment = c.code == 500 ? "Internal Server Error" : "OK";
      return true;
    };
    // A request pipelined after a closing one is not answered.
    EXPECT_EQ(h.feed(c.request + get("/after")), !c.closes) << c.name;
    ASSERT_GE(h.endpoint.sent.size(), 1u) << c.name;
    EXPECT_EQ(h.endpoint.sent.size(), c.closes ? 1u : 2u) << c.name;
    EXPECT_EQ(parse_answer(h.endpoint.sent[0]).has_line("Connection: close"), c.close_line) << c.name;
  }
}

TEST(http_writer, head_answers_carry_the_length_but_not_the_body)
{
  handler_harness h;
  h.server.answer = [](const http::http_request_info&, http::http_response_info& response) {
    response.m_body = std::string(1234, 'b');
    return true;
  };
  ASSERT_TRUE(h.feed("HEAD / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  const auto answer = parse_answer(h.endpoint.sent[0]);
  // The length is the one the body would have had, as HTTP defines for HEAD. The body itself must
  // stay out, since a client would take its bytes for the start of the next answer.
  EXPECT_TRUE(answer.has_line("Content-Length: 1234"));
  EXPECT_TRUE(answer.body.empty());
}

TEST(http_writer, handler_refusal_with_a_body_fails_the_connection_after_the_answer)
{
  handler_harness h;
  // The return value, not the code 400, is what marks the request as refused. The answer is
  // written out in both cases.
  h.server.answer = [](const http::http_request_info&, http::http_response_info& response) {
    response.m_response_code = 400;
    response.m_response_comment = "Bad";
    return false;
  };
  // The call that completes the request still returns true and its answer goes out; the failure
  // shows at the next chunk. A caller must not take this true as a promise that the connection
  // goes on.
  EXPECT_TRUE(h.feed("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"));
  EXPECT_EQ(h.endpoint.sent.size(), 1u);
  EXPECT_FALSE(h.feed(get()));
  // Without a body a refusal changes nothing.
  handler_harness g;
  // The same refusing server object logic on a fresh connection, so the missing body is the one
  // difference from the case above.
  g.server.answer = h.server.answer;
  EXPECT_TRUE(g.feed(get()));
  EXPECT_TRUE(g.feed(get()));
  EXPECT_EQ(g.endpoint.sent.size(), 2u);
}

TEST(http_writer, answers_500_without_a_server_handler)
{
  handler_harness h;
  // Set before the first feed. A connection set up without a server object has to answer and close
  // rather than call through a null pointer.
  h.config.m_phandler = nullptr;
  kavrel_test::log_capture logs("net.http:ERROR");
  EXPECT_FALSE(h.feed(get()));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  EXPECT_EQ(parse_answer(h.endpoint.sent[0]).status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(logs.has("m_config.m_phandler is NULL!!!!"));
}

TEST(http_file_handler, serves_files_of_its_folder_only)
{
  kavrel_test::temp_dir dir;
  std::ofstream(dir.file("index.html")) << "<p>home</p>";
  std::ofstream(dir.file("photo.JPG")) << "jpeg";
  std::ofstream(dir.file("README")) << "plain";

  struct
  {
    std::string folder;
    // "/" stands for index.html, and a query is cut off before the file is looked up. The row with
    // "/../" goes up and comes back into the same folder by its name, so it points at a README
    // that does exist and is refused for its form.
    std::string target;
    int code;
    // Empty means that the answer must have no Content-Type at all, as for README, which has no
    // extension. The extension is matched without regard to case, so "photo.JPG" is image/jpeg.
    std::string mime;
    // Used for the rows with code 200. For a 404 the expected page is built from the target
    // instead, so those rows leave it empty.
    std::string body;
  } cases[] = {
    {dir.path(), "/", 200, "text/html", "<p>home</p>"},
    {dir.path(), "/photo.JPG", 200, "image/jpeg", "jpeg"},
    {dir.path(), "/README?x=1", 200, "", "plain"},
    {dir.path(), "/missing.css", 404, "text/html", ""},
    {dir.path(), "/../" + dir.path().substr(dir.path().rfind('/') + 1) + "/README", 404, "text/html", ""},
    // Without a folder the path would name any file of the system.
    {"", "/etc/hostname", 404, "text/html", ""},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    h.config.m_folder = c.folder;
    nu::connection_context_base context;
    recording_endpoint endpoint;
    // The file-serving handler is built by hand on its own endpoint and context; the harness just
    // supplies the configuration. Answers are therefore read from `endpoint`, not from h.endpoint.
    http::simple_http_connection_handler<nu::connection_context_base> handler(&endpoint, h.config, context);
    const std::string request = get(c.target);
    // A missing file is an ordinary answer, so the call returns true for 404 as well and the
    // connection stays usable.
    ASSERT_TRUE(handler.handle_recv(request.data(), request.size())) << c.target;
    ASSERT_EQ(endpoint.sent.size(), 1u);
    const auto answer = parse_answer(endpoint.sent[0]);
    EXPECT_EQ(answer.status_line, "HTTP/1.1 " + std::to_string(c.code) + (c.code == 200 ? " OK" : " Not found"))
      << c.target;
    if (c.mime.empty())
      EXPECT_FALSE(answer.has_field("Content-Type")) << c.target;
    else
      EXPECT_TRUE(answer.has_line("Content-Type: " + c.mime)) << c.target;
    if (c.code == 200)
      EXPECT_EQ(answer.body, c.body) << c.target;
    else
      EXPECT_EQ(answer.body, http::simple_http_connection_handler<>::get_not_found_response_body(c.target));
  }
}

TEST(http_file_handler, not_found_page_names_the_target_as_text)
{
  using handler = http::simple_http_connection_handler<>;
  // The target contains the five characters that have a meaning in HTML: <, >, &, and both quotes.
  // Written unescaped, they would let a link put markup into the page.
  const std::string page = handler::get_not_found_response_body("/a<b>&\"'");
  // The fixed text before the target is 154 bytes long. The two checks cut the page exactly there,
  // so a change to the wording has to change the number in both.
  EXPECT_EQ(page.substr(0, 154),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<html><head>\r\n<title>404 Not Found</title>\r\n"
            "</head><body>\r\n<h1>Not Found</h1>\r\n<p>The requested URL \r\n");
  EXPECT_EQ(page.substr(154), "/a&lt;b&gt;&amp;&quot;&#39;was not found on this server.</p>\r\n</body></html>\r\n");
  EXPECT_EQ(handler::get_file_mime_type("/x/y.SVG"), "image/svg+xml");
  // The dot belongs to a folder name. Only what follows the last slash may supply the extension,
  // so there is none here and the type is empty.
  EXPECT_EQ(handler::get_file_mime_type("/x.d/y"), "");
}

TEST(http_handler, counts_admitted_connections_until_destroyed)
{
  http::custom_handler_config<nu::connection_context_base> config;
  recording_endpoint endpoint;
  nu::connection_context_base a, b, none;
  // The address is held in network byte order: on a little-endian machine 0x0100007f lies in
  // memory as 7f 00 00 01, which is 127.0.0.1. The ports differ so that the test can show they
  // play no part in the count.
  a.m_peer_address = nu::ipv4_network_address{0x0100007f, 1000};
  b.m_peer_address = nu::ipv4_network_address{0x0100007f, 1001};
  {
    http::http_custom_handler<> first(&endpoint, config, a), second(&endpoint, config, b), third(&endpoint, config, none);
    // Shares the address of `first` but is not registered. Its destructor must not take anything
    // off the counters, or the totals after the block would not come out at zero.
    http::http_custom_handler<> uncounted(&endpoint, config, a);
    first.register_connection();
    second.register_connection();
    third.register_connection();
    EXPECT_EQ(config.m_connection_count, 3u);
    // Counted by address without the port: ports 1000 and 1001 fall under one entry.
    EXPECT_EQ(config.m_connections.at("127.0.0.1"), 2u);
    EXPECT_EQ(config.m_connections.at("<none>"), 1u);
  }
  EXPECT_EQ(config.m_connection_count, 0u);
  // An entry is removed when its count falls to zero, not kept with the value 0; otherwise the map
  // would grow with each new address that ever connected. The config is declared outside the block
  // because the destructors still use it.
  EXPECT_TRUE(config.m_connections.empty());
}

TEST(http_parser, cut_of_the_chunks_changes_nothing)
{
  // Covers the places where a cut could matter: between pipelined requests, inside line breaks and
  // bodies, at a close, after an error, and at the line limit. The long line is 5 + 8990 + 11 =
  // 9006 bytes, above the 9001 allowed.
  const std::string inputs[] = {
    get("/a") + "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz" + get("/c"),
    "\r\n\r\nGET /a HTTP/1.1\nA: 1\n\nGET /b HTTP/1.1\r\nB: 2\r\n\r\n",
    "GET /a HTTP/1.1\r\nA: 1\r\n\nB: 2\r\n\r\n",  // the head ends at "\r\n\n"
    get("/close", "Connection: close\r\n") + get("/never"),
    "garbage\r\n" + get("/after"),
    "GET /" + std::string(8990, 'a') + " HTTP/1.1\r\n\r\n",
    "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345POST /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
  };
  for (const auto& input : inputs)
  {
    handler_harness whole, bytes;
    const bool whole_open = whole.feed(input);
    bool bytes_open = true;
    // Stops at the first false, as a connection would be dropped then. For the row with "/close"
    // the bytes of "/never" are not fed at all, and the one-piece run must ignore them to match.
    for (std::size_t i = 0; i < input.size() && bytes_open; ++i)
      bytes_open = bytes.feed(input.substr(i, 1));
    EXPECT_EQ(whole_open, bytes_open) << input.substr(0, 60);
    // The loop below uses one index for both lists, so their sizes have to agree first.
    ASSERT_EQ(whole.server.requests.size(), bytes.server.requests.size()) << input.substr(0, 60);
    for (std::size_t i = 0; i < whole.server.requests.size(); ++i)
    {
      EXPECT_EQ(whole.server.requests[i].m_full_request_str, bytes.server.requests[i].m_full_request_str);
      EXPECT_EQ(whole.server.requests[i].m_request_head, bytes.server.requests[i].m_request_head);
      EXPECT_EQ(whole.server.requests[i].m_body, bytes.server.requests[i].m_body);
    }
    EXPECT_EQ(whole.endpoint.sent.size(), bytes.endpoint.sent.size()) << input.substr(0, 60);
  }
}

TEST(http_writer, refused_login_is_answered_when_the_head_ends_and_the_body_is_not_kept)
{
  handler_harness h;
  // A login is required and the request carries none, so the refusal can be decided from the head
  // alone.
  h.config.m_user = http::login{"user", "secret"};
  // The head alone brings the 401.
  EXPECT_TRUE(h.feed("POST /json_rpc HTTP/1.1\r\nConnection: close\r\nContent-Length: 10\r\n\r\n"));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  const auto answer = parse_answer(h.endpoint.sent[0]);
  EXPECT_EQ(answer.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(answer.has_line("Connection: close"));
  // The close waits until the body has been read past: closing on unread
  // bytes would reset the connection under the answer.
  EXPECT_TRUE(h.feed("12345"));
  // These bytes complete the 10 that were announced, and now the connection ends as the request
  // asked. The false is that planned close, not an error, and no second answer is sent.
  EXPECT_FALSE(h.feed("67890"));
  EXPECT_TRUE(h.server.requests.empty());
  EXPECT_EQ(h.endpoint.sent.size(), 1u);
}

TEST(http_parser, logs_no_header_field_or_body)
{
  // Secrets travel in the login field and in bodies (passwords, seeds);
  // no record of any level may carry them, on success or on failure.
  const std::string secret = "hunter2-seed-words";
  // A request that is served, one refused for its length, one with the secret in the query, and
  // one with an unserved method. The sixty letters put the secret deep into the target: the test
  // demands that this part stays out of the log and says nothing about the beginning.
  const std::string inputs[] = {
    "POST /json_rpc HTTP/1.1\r\nAuthorization: Digest username=\"" + secret + "\"\r\nContent-Length: " +
      std::to_string(secret.size()) + "\r\n\r\n" + secret,
    "POST /json_rpc HTTP/1.1\r\nX: " + secret + "\r\nContent-Length: x\r\n\r\n",
    "POST /json_rpc?" + std::string(60, 'q') + secret + " HTTP/1.1\r\n\r\n",
    "NOPE /" + std::string(60, 'q') + secret + " HTTP/1.1\r\n\r\n",
  };
  for (const auto& input : inputs)
  {
    // Created before the harness and set to the lowest level for all categories, so records
    // written while the handler is being built are caught too.
    kavrel_test::log_capture logs("*:TRACE");
    handler_harness h;
    h.feed(input);
    // On the rows that failed, this call makes the error state write its report, which has to be
    // free of the earlier input as well.
    h.feed(get());
    EXPECT_EQ(logs.count(secret), 0u) << logs.all_text();
    // The beginning of the secret is searched for on its own, because a record that cuts its text
    // short would escape the search for the whole.
    EXPECT_EQ(logs.count("hunter2"), 0u) << logs.all_text();
  }
}

TEST(http_file_handler, links_out_of_the_folder_are_not_followed)
{
  kavrel_test::temp_dir outside, dir;
  std::ofstream(outside.file("secret.txt")) << "secret";
  std::ofstream(dir.file("inside.txt")) << "inside";
  // The link target exists and can be read, so a 404 shows that the handler refused to leave the
  // folder, not that the file was missing. The next link does the same with a directory in the
  // middle of the path.
  ASSERT_EQ(::symlink(outside.file("secret.txt").c_str(), dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("sub").c_str()), 0);
  // The last entry spells ".." in percent encoding, which must not lead out of the folder either.
  for (const auto& c : std::vector<std::pair<std::string, int>>{
         {"/inside.txt", 200}, {"/link.txt", 404}, {"/sub/secret.txt", 404}, {"/%2e%2e/x", 404}})
  {
    handler_harness h;
    h.config.m_folder = dir.path();
    nu::connection_context_base context;
    recording_endpoint endpoint;
    http::simple_http_connection_handler<nu::connection_context_base> handler(&endpoint, h.config, context);
    const std::string request = get(c.first);
    ASSERT_TRUE(handler.handle_recv(request.data(), request.size()));
    ASSERT_EQ(endpoint.sent.size(), 1u);
    // Characters 9 to 11 of the status line are the code, right after "HTTP/1.1 ".
    EXPECT_EQ(parse_answer(endpoint.sent[0]).status_line.substr(9, 3), std::to_string(c.second)) << c.first;
  }
}

TEST(http_parser, refuses_bodies_it_cannot_delimit_without_running_the_handler)
{
  // A complete request of 24 bytes, used as body text. In the row with both headers, the line
  // "24\r\n" is exactly the 4 bytes that Content-Length names, so a reader going by the length
  // would take "GET /hidden" for the next request. A proxy going by the chunks would see a single
  // request; hence neither reading is accepted.
  const std::string hidden = get("/hidden");
  struct
  {
    const char* name;
    std::string request;
    // 400 is for lengths that are malformed or contradict each other or a transfer coding. 411 is
    // for a coding on its own, where the server asks for a plain length instead.
    int status;  // 200: served
    std::string body;
  } cases[] = {
    {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabcde", 400, ""},
    {"letters around digits", "POST / HTTP/1.1\r\nContent-Length: abc3x\r\n\r\nabc", 400, ""},
    {"a list of lengths", "POST / HTTP/1.1\r\nContent-Length: 3, 10\r\n\r\nabc", 400, ""},
    {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabc", 400, ""},
    {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 200, "abc"},
    {"length and chunked, a request hidden in the body",
     "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" +
       std::to_string(hidden.size()) + "\r\n" + hidden + "\r\n0\r\n\r\n",
     400, ""},
    {"chunked alone", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + hidden, 411, ""},
    {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden, 411, ""},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    // False for the refused rows, even though the bytes after the head are already in the same
    // chunk: they must not be read as requests.
    EXPECT_EQ(h.feed(c.request), c.status == 200) << c.name;
    ASSERT_EQ(h.endpoint.sent.size(), 1u) << c.name;
    const auto answer = parse_answer(h.endpoint.sent[0]);
    EXPECT_EQ(answer.status_line.substr(9, 3), std::to_string(c.status)) << c.name;
    if (c.status == 200)
    {
      ASSERT_EQ(h.server.requests.size(), 1u) << c.name;
      EXPECT_EQ(h.server.requests[0].m_body, c.body) << c.name;
      // The remaining checks describe a refusal and do not apply to a request that was served.
      continue;
    }
    EXPECT_TRUE(answer.has_line("Connection: close")) << c.name;
    EXPECT_TRUE(h.server.requests.empty()) << c.name;
    // A request sent after the refusal finds a closed state: no second answer, and nothing passed
    // to the server object.
    EXPECT_FALSE(h.feed(hidden)) << c.name;
    EXPECT_EQ(h.endpoint.sent.size(), 1u) << c.name;
  }
}

TEST(http_parser, answers_100_continue_only_to_bodies_it_will_read)
{
  struct
  {
    const char* name;
    std::string head;
    bool login;
    // The limit on head and body together, as elsewhere. 5000 exceeds the 1000 given here before a
    // single byte of the body arrives.
    std::size_t max_length;
    bool continued;     // "100 Continue" before the final answer
    int status;         // of the final answer
    bool open;          // after the head
  } cases[] = {
    {"served", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n", false, 1000, true, 200, true},
    {"refused login", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", true, 1000, false, 401, false},
    {"too large", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n", false, 1000, false, 413, false},
    {"preflight", "OPTIONS / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false, 1000, false, 200, false},
    {"HTTP/1.0 knows no 100", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n",
     false, 1000, false, 200, true},
    {"no body", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false, 1000, false, 200, true},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    h.config.m_max_content_length = c.max_length;
    if (c.login)
      h.config.m_user = http::login{"user", "secret"};
    // The head goes in alone, because the decision has to be made before the body. Without Expect
    // a refused login keeps the connection until the body has been read past; here it ends at
    // once, as the client may send no body.
    EXPECT_EQ(h.feed(c.head), c.open) << c.name;
    // Decides whether the test sends a body. "Length: 5\r" includes the carriage return so that
    // 5000 does not match, and the row with length 0 is left out as well. The HTTP/1.0 row does
    // send one: it gets no 100 but is served.
    const bool body_read = c.open && c.head.find("Length: 5\r") != std::string::npos;
    if (body_read)
      EXPECT_TRUE(h.feed("hello")) << c.name;
    ASSERT_EQ(h.endpoint.sent.size(), c.continued ? 2u : 1u) << c.name;
    // The interim answer is a status line and an empty line, with no fields. The final answer
    // follows it as a separate message.
    if (c.continued)
      EXPECT_EQ(h.endpoint.sent[0], "HTTP/1.1 100 Continue\r\n\r\n") << c.name;
    const auto answer = parse_answer(h.endpoint.sent.back());
    EXPECT_EQ(answer.status_line.substr(9, 3), std::to_string(c.status)) << c.name;
    // A client that was not told to continue sends no body: the
    // connection cannot stay in step with it.
    EXPECT_EQ(answer.has_line("Connection: close"), !c.open) << c.name;
    if (body_read)
    {
      ASSERT_EQ(h.server.requests.size(), 1u) << c.name;
      EXPECT_EQ(h.server.requests[0].m_body, "hello") << c.name;
    }
  }
}

TEST(http_writer, preflight_bodies_are_read_past_and_not_kept)
{
  handler_harness h;
  h.config.m_max_content_length = 5000;
  // Answered when the head is complete; the body only passes through.
  EXPECT_TRUE(h.feed("OPTIONS /json_rpc HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + std::string(1000, 'a')));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  EXPECT_EQ(last_status(h), "HTTP/1.1 200 OK");
  // The rest of the body and the next request in one chunk. If the count of skipped bytes were off
  // by one, the request line of "/after" would be damaged.
  EXPECT_TRUE(h.feed(std::string(2000, 'b') + get("/after")));
  ASSERT_EQ(h.server.requests.size(), 1u);
  // The preflight itself is not among the recorded requests, so "/after" is the first.
  EXPECT_EQ(h.server.requests[0].m_URI, "/after");
  EXPECT_TRUE(h.server.requests[0].m_body.empty());
  EXPECT_EQ(h.endpoint.sent.size(), 2u);

  // One larger than a request may be is refused like any other.
  EXPECT_FALSE(h.feed("OPTIONS / HTTP/1.1\r\nContent-Length: 6000\r\n\r\n"));
  EXPECT_EQ(last_status(h), "HTTP/1.1 413 Payload Too Large");
}

TEST(http_writer, answers_in_the_version_of_the_request)
{
  struct
  {
    const char* name;
    std::string request;
    // The status line uses HTTP/1.0 for requests of 1.0 and 0.9. A 505 is written as HTTP/1.1, the
    // version the server does speak.
    std::string status_line;
    // HTTP/1.1 stays open by default and then needs no Connection line. For HTTP/1.0 closing is
    // the default, so keeping it open has to be both asked for and confirmed; the word is found in
    // a list and in capitals too.
    const char* connection_line;  // null: none
    bool open;
  } cases[] = {
    {"1.1", get(), "HTTP/1.1 200 OK", nullptr, true},
    {"1.1 asking to close", get("/", "Connection: close\r\n"), "HTTP/1.1 200 OK", "Connection: close", false},
    {"1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Connection: close", false},
    {"1.0 asking to keep", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK",
     "Connection: keep-alive", true},
    {"1.0 listing keep-alive", "GET / HTTP/1.0\r\nConnection: foo, KEEP-ALIVE\r\n\r\n", "HTTP/1.0 200 OK",
     "Connection: keep-alive", true},
    {"0.9", "GET / HTTP/0.9\r\n\r\n", "HTTP/1.0 200 OK", "Connection: close", false},
    // A major version it does not speak is said so, and the connection
    // ends: what follows may not be HTTP/1.
    {"2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "Connection: close", false},
    {"9.9", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "Connection: close", false},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    // The following request shows whether the connection really went on: it is answered on the
    // open rows and ignored on the others, which gives 2 answers or 1.
    EXPECT_EQ(h.feed(c.request + get("/next")), c.open) << c.name;
    ASSERT_EQ(h.endpoint.sent.size(), c.open ? 2u : 1u) << c.name;
    const auto answer = parse_answer(h.endpoint.sent[0]);
    EXPECT_EQ(answer.status_line, c.status_line) << c.name;
    EXPECT_EQ(answer.has_field("Connection"), c.connection_line != nullptr) << c.name;
    if (c.connection_line)
      EXPECT_TRUE(answer.has_line(c.connection_line)) << c.name;
  }
}

TEST(http_writer, holds_back_refusals_of_wrong_logins_and_ends_after_a_few)
{
  handler_harness h;
  h.config.m_user = http::login{"user", "secret"};
  http::digest_limits limits;
  // One failure is free, and the first delay equals the longest, so each later refusal waits the
  // same 100 ms and the loop can use fixed times.
  limits.free_failures = 1;
  limits.first_delay = std::chrono::milliseconds(100);
  limits.max_delay = std::chrono::milliseconds(100);
  // Replaces the login checker with one that uses these limits. It reads *h.config.m_user, so the
  // login has to be set first, and it is in place before the first feed.
  h.config.m_auth = http::http_server_auth(*h.config.m_user, h.config.m_rng, limits);
  h.context.m_peer_address = nu::ipv4_network_address{0x0100007f, 1000};
  // A Digest field with its parts present but a wrong response. This counts as a failed login,
  // whereas "/next" below carries no login at all and is refused without delay.
  const std::string wrong = get("/", "Authorization: Digest username=\"user\",realm=\"kavrel-rpc\",nonce=\"n\","
                                     "uri=\"/\",response=\"" + std::string(32, '0') + "\"\r\n");

  // The first failure is answered at once.
  EXPECT_TRUE(h.feed(wrong));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  // The largest duration means that no answer is being held.
  EXPECT_EQ(h.get().held_answer_due(), std::chrono::steady_clock::duration::max());
  for (std::size_t failure = 2; failure <= 5; ++failure)
  {
    // A later one waits, and so does what follows it.
    EXPECT_TRUE(h.feed(wrong + get("/next")));
    // The count has not moved. For failure 2 that is 2 * 2 - 3 = 1 answer, the free one; for
    // failure 3 it is 3, and for failure 5 it is 7.
    EXPECT_EQ(h.endpoint.sent.size(), 2 * failure - 3) << failure;
    // Half of the 100 ms leaves room for a slow machine between the feed and this check. The sleep
    // of 120 ms then goes safely past the due time.
    EXPECT_GT(h.get().held_answer_due(), std::chrono::milliseconds(50)) << failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(h.get().held_answer_due(), std::chrono::steady_clock::duration::zero());
    // Called again once due: the refusal, then the next request (the last
    // refusal ends the connection instead).
    const bool open = h.feed("");
    EXPECT_EQ(open, failure < 5) << failure;
    // While the connection stays open, the refusal and the 401 for "/next" are added: for failure
    // 2 the count goes from 1 to 3. For failure 5 just the refusal is added, from 7 to 8.
    EXPECT_EQ(h.endpoint.sent.size(), failure < 5 ? 2 * failure - 1 : 2 * failure - 2) << failure;
    // The index of the held refusal equals the number of answers sent before it, so 2 * failure -
    // 3 finds it on each turn.
    EXPECT_EQ(parse_answer(h.endpoint.sent[2 * failure - 3]).has_line("Connection: close"), failure == 5);
  }
  EXPECT_TRUE(h.server.requests.empty());
}

TEST(http_writer, answers_taken_over_go_out_in_order_when_given)
{
  struct
  {
    const char* name;
    std::string request;
    int code;
    bool open_after;  // the connection goes on after the late answer
  } cases[] = {
    {"kept alive", get("/later"), 200, true},
    {"connection close", get("/later", "Connection: close\r\n"), 200, false},
    {"HTTP/1.0", "GET /later HTTP/1.0\r\n\r\n", 200, false},
    {"internal error", get("/later"), 500, false},
  };
  for (const auto& c : cases)
  {
    handler_harness h;
    // Taken over: nothing goes out, the request behind it waits, and the
    // connection neither reads on nor closes.
    EXPECT_TRUE(h.feed(c.request + get("/after"))) << c.name;
    EXPECT_TRUE(h.endpoint.sent.empty()) << c.name;
    EXPECT_TRUE(h.get().awaiting_answer()) << c.name;
    // The phase is busy and not idle, so that the owner of the connection does not mistake the
    // wait for a silent client.
    EXPECT_EQ(h.get().request_phase(), nu::request_phase::busy) << c.name;
    // A wake-up with no answer ready must change nothing.
    EXPECT_TRUE(h.feed("")) << c.name;
    EXPECT_TRUE(h.endpoint.sent.empty()) << c.name;
    ASSERT_EQ(h.server.taken.size(), 1u) << c.name;

    http::http_response_info answer;
    answer.m_response_code = c.code;
    answer.m_response_comment = c.code == 500 ? "Internal Server Error" : "OK";
    answer.m_body = "late";
    // give hands the answer over, after which it is no longer pending. It is written to the
    // connection by the next feed, not by give itself.
    h.server.taken[0].give(std::move(answer));
    EXPECT_FALSE(h.server.taken[0].pending()) << c.name;
    // Sends the late answer and then, if the connection goes on, serves the "/after" that was
    // waiting behind it. That order matters because a client matches pipelined answers by
    // position.
    EXPECT_EQ(h.feed(""), c.open_after) << c.name;
    EXPECT_FALSE(h.get().awaiting_answer()) << c.name;
    ASSERT_EQ(h.endpoint.sent.size(), c.open_after ? 2u : 1u) << c.name;
    const parsed_answer late = parse_answer(h.endpoint.sent[0]);
    EXPECT_EQ(late.body, "late") << c.name;
    // The version of the request is remembered across the wait, since the answer given later does
    // not carry it.
    EXPECT_EQ(late.status_line.substr(0, 8), c.request.find("HTTP/1.0") != std::string::npos ? "HTTP/1.0" : "HTTP/1.1");
    if (c.open_after)
      EXPECT_EQ(parse_answer(h.endpoint.sent[1]).body, "ok") << c.name;
  }

  // An answer its taker drops is an internal error.
  handler_harness h;
  EXPECT_TRUE(h.feed(get("/later")));
  // Destroys the promise without an answer. Without the 500 that this brings, the client would
  // wait for ever and the requests behind it with it.
  h.server.taken.clear();
  EXPECT_FALSE(h.feed(""));
  ASSERT_EQ(h.endpoint.sent.size(), 1u);
  EXPECT_EQ(parse_answer(h.endpoint.sent[0]).status_line, "HTTP/1.1 500 Internal Server Error");
}

namespace
{
  // A connection whose handler is watched for what it gives back to the
  // heap: its endpoint looks at what is sent in place, and its server object
  // answers with the secret, neither keeping a copy that the test would
  // free.
  struct watched_connection : http::i_http_server_handler<nu::connection_context_base>
  {
    struct peeking_endpoint : recording_endpoint
    {
      const std::string* secret = nullptr;
      std::size_t answers_with_secret = 0;
      // Overrides the recording of the base class, so no copy of the message is kept. Messages
      // that contain the secret are counted, not occurrences, so an answer sent as head and body
      // in two messages counts once. True tells the handler that the message was sent.
      bool do_send(quex::byte_slice message) override
      {
        if (memmem(message.data(), message.size(), secret->data(), secret->size()))
          ++answers_with_secret;
        return true;
      }
    };

    // The handler, with a look at the room of its read cache.
    struct handler_type : http::http_custom_handler<nu::connection_context_base>
    {
      using http::http_custom_handler<nu::connection_context_base>::http_custom_handler;
      // Copies the whole capacity, not just the bytes in use, because what the test looks for is
      // old data left beyond the current end.
      std::string cache_room() const { return std::string(m_cache.data(), m_cache.capacity()); }
    };

    // A reference, so the test's string has to outlive the connection. No further copy is made
    // that would itself be found in freed memory.
    const std::string& secret;
    // Must be at least as long as the secret: answer() subtracts one size from the other, and the
    // unsigned result would wrap.
    std::size_t answer_size;
    http::custom_handler_config<nu::connection_context_base> config;
    nu::connection_context_base context;
    peeking_endpoint endpoint;
    std::size_t requests_with_secret = 0;
    std::vector<http::later_answer> taken;
    // Declared last so that it is destroyed first, while the endpoint, config and context it was
    // built on still exist.
    std::unique_ptr<handler_type> handler;

    explicit watched_connection(const std::string& secret, std::size_t answer_size = 200)
      : secret(secret), answer_size(answer_size)
    {
      // The config points back at this object, so it must stay where it was constructed.
      config.m_phandler = this;
      config.m_rng = [](std::size_t size, std::uint8_t* out) { std::memset(out, 7, size); };
      endpoint.secret = &secret;
      // Room for the promises is set aside at the start, so taking one over does not move the
      // list.
      taken.reserve(4);
    }

    handler_type& get()
    {
      // The handler is built at the first use, not in the constructor. A test can therefore set
      // the login or the limit on `config` first and have them in place from the beginning.
      if (!handler)
        handler.reset(new handler_type(&endpoint, config, context));
      return *handler;
    }

    // Takes a pointer and a size so that a test can pass part of a string without making a
    // temporary copy, which would hold the secret and be freed.
    bool feed(const char* bytes, std::size_t size) { return get().handle_recv(bytes, size); }
    bool feed(const std::string& bytes) { return feed(bytes.data(), bytes.size()); }

    void answer(http::http_response_info& response) const
    {
      response.m_response_code = 200;
      response.m_response_comment = "OK";
      // Reserving first keeps the two appends from moving the text. The secret goes in last,
      // behind the filler: with 200 bytes and a secret of 56 that is 144 letters "a". Its place at
      // the end means that an answer cut short would not be counted.
      response.m_body.reserve(answer_size);
      response.m_body.append(answer_size - secret.size(), 'a');
      response.m_body.append(secret);
    }

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base&) override
    {
      // Counts a request once, even if the secret is in both its head and its body.
      if (request.m_body.find(secret) != std::string::npos ||
          request.m_request_head.find(secret) != std::string::npos)
        ++requests_with_secret;
      answer(response);
      return true;
    }

    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             nu::connection_context_base& context, const http::answer_deferral& defer) override
    {
      // Everything but "/later" goes to the plain overload and is answered at once. A request
      // taken over returns before that, so it is not added to requests_with_secret.
      if (request.m_uri_content.m_path != "/later")
        return handle_http_request(request, response, context);
      taken.push_back(defer());
      return true;
    }
  };
}

TEST(http_handler, gives_no_request_or_answer_bytes_back_to_the_heap_unwiped)
{
  // A password in a request body, a key in an answer: whatever the handler
  // copies them into (the read cache as it grows and is read from, the
  // request record, the answer, the bytes sent), it wipes before the
  // memory goes back, on every way the request ends.
  const std::string secret = "open-sesame-" + std::string(40, 'P') + "-end";
  const std::string body = R"({"method":"open_wallet","params":{"password":")" + secret + "\"}}";
  const std::string post = "POST /json_rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Three answers but two requests with the secret: "/after" does not contain it, yet the server
  // object puts it into each answer.
  const std::string pipelined = post + post + get("/after");
  const std::string in_head = get("/json_rpc", "X-Api-Key: " + secret + "\r\n");
  const std::string too_large = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body;
  const std::string then_garbage = post + "\x01 garbage\r\n\r\n";
  const std::string later_then_post =
    "POST /later HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + post;
  const std::string twice = post + post;
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + body + "\r\n0\r\n\r\n";

  // Runs `feed` over a fresh connection and drops it; `answers` answers
  // with the secret and `requests` requests with it reach the server.
  const auto over_a_connection = [&](std::size_t answers, std::size_t requests,
                                     const std::function<void(watched_connection&)>& feed, std::size_t answer_size = 200,
                                     bool login = false) {
    // The returned step runs after this function has ended, so the arguments are captured by
    // value. The secret is captured by reference because it lives as long as the test.
    return [&secret, answers, requests, feed, answer_size, login] {
      // Created inside the step, so the destruction of the handler and its buffers happens while
      // the probe is still watching.
      watched_connection c(secret, answer_size);
      // Has to come before the feed, as the first feed builds the handler.
      if (login)
        c.config.m_user = http::login{"user", "pass"};
      feed(c);
      // Guards against an empty success: if the secret had not passed through the handler as
      // planned, there would be nothing to find in freed memory and the step would pass for the
      // wrong reason.
      EXPECT_EQ(c.endpoint.answers_with_secret, answers);
      EXPECT_EQ(c.requests_with_secret, requests);
    };
  };
  kavrel_test::expect_no_step_frees(
    {{"the secret", secret}},
    {
      {"one request in one piece", over_a_connection(1, 1, [&](watched_connection& c) { EXPECT_TRUE(c.feed(post)); })},
      {"a byte at a time", over_a_connection(1, 1,
                                              [&](watched_connection& c) {
                                                // Passes the address of each byte in turn, which
                                                // makes the read cache grow in many small steps.
                                                // Each time it moves to a larger buffer, the old one
                                                // must be wiped.
                                                for (const char& byte : post)
                                                  EXPECT_TRUE(c.feed(&byte, 1));
                                              })},
      {"pipelined in one read", over_a_connection(3, 2, [&](watched_connection& c) { EXPECT_TRUE(c.feed(pipelined)); })},
      {"in a header field", over_a_connection(1, 1, [&](watched_connection& c) { EXPECT_TRUE(c.feed(in_head)); })},
      {"closed in the middle of the body", over_a_connection(0, 0,
                                                              [&](watched_connection& c) {
                                                                // The last three bytes of the body are the quote and
                                                                // the two braces, so the whole secret has been read
                                                                // when the connection is dropped with the request
                                                                // incomplete.
                                                                EXPECT_TRUE(c.feed(post.data(), post.size() - 3));
                                                              })},
      {"refused as too large with its body read along",
       over_a_connection(0, 0,
                         [&](watched_connection& c) {
                           // The body announces 100000 bytes, and part of it arrives in the same
                           // chunk as the head. The refusal must wipe those bytes though they did
                           // not become part of a request.
                           c.config.m_max_content_length = 1000;
                           EXPECT_FALSE(c.feed(too_large));
                         })},
      {"refused for want of a login, its body read past",
       over_a_connection(0, 0, [&](watched_connection& c) { EXPECT_TRUE(c.feed(twice)); }, 200, true)},
      {"a chunked body refused unread",
       over_a_connection(0, 0, [&](watched_connection& c) { EXPECT_FALSE(c.feed(chunked)); })},
      {"an answer to HEAD, never sent",
       over_a_connection(0, 0, [&](watched_connection& c) { EXPECT_TRUE(c.feed("HEAD / HTTP/1.1\r\n\r\n")); })},
      {"a bad request after it", over_a_connection(1, 1, [&](watched_connection& c) { EXPECT_FALSE(c.feed(then_garbage)); })},
      {"a large answer sent apart from its head",
       over_a_connection(1, 1, [&](watched_connection& c) { EXPECT_TRUE(c.feed(post)); }, 200000)},
      {"an answer given later",
       over_a_connection(2, 1,
                         [&](watched_connection& c) {
                           // The first request is taken over, and the second, which also holds the
                           // secret, stays in the read cache for the length of the wait.
                           EXPECT_TRUE(c.feed(later_then_post));
                           ASSERT_EQ(c.taken.size(), 1u);
                           http::http_response_info answer;
                           c.answer(answer);
                           c.taken[0].give(std::move(answer));
                           // Sends the late answer and serves the waiting request: two answers
                           // with the secret, but one counted request, as the one taken over is
                           // not counted.
                           EXPECT_TRUE(c.feed(""));
                         })},
    });
}

TEST(http_handler, short_texts_kept_inside_the_records_are_wiped_too)
{
  // A text this short is kept inside the text object, so inside the record
  // and the connection holding it, and a record that moves on leaves its
  // bytes behind in the text it moved from. The watched pattern leaves out
  // the first byte, the one an emptied text overwrites.
  const std::string sent = "xtiny-pw-77";
  const std::string secret = sent.substr(1);
  // Put into two known fields, Cookie and Origin, which have members of their own in the header
  // record, besides the raw head.
  const std::string in_head = "Cookie: " + sent + "\r\nOrigin: " + sent + "\r\n";
  // Puts the text into the two fields and the body of one request, with Content-Length worked out
  // from it as 11.
  const auto post = [&](const std::string& target) {
    return "POST " + target + " HTTP/1.1\r\n" + in_head + "Content-Length: " + std::to_string(sent.size()) +
           "\r\n\r\n" + sent;
  };
  // Made before the probes watch: the test's own copies are not counted.
  const std::string later = post("/later");
  const auto answered_at_once = [&](const std::string& request) {
    // The request is captured by value: it is built once when the table is made, and the step just
    // reads it, so no temporary of the test is freed under the probe.
    return [&secret, request] {
      watched_connection c(secret);
      EXPECT_TRUE(c.feed(request));
      EXPECT_EQ(c.endpoint.answers_with_secret, 1u);
      EXPECT_EQ(c.requests_with_secret, 1u);
    };
  };
  kavrel_test::expect_no_step_frees(
    {{"the short secret", secret}},
    {
      {"in a header field", answered_at_once(get("/json_rpc", in_head))},
      {"as the body", answered_at_once(post("/json_rpc"))},
      {"answered later",
       [&] {
         watched_connection c(secret);
         // The request record has to survive until the answer comes, which is the case where it
         // moves from one place to another.
         EXPECT_TRUE(c.feed(later));
         ASSERT_EQ(c.taken.size(), 1u);
         http::http_response_info answer;
         c.answer(answer);
         c.taken[0].give(std::move(answer));
         EXPECT_TRUE(c.feed(""));
         EXPECT_EQ(c.endpoint.answers_with_secret, 1u);
       }},
    });
}

TEST(http_handler, a_connection_waiting_for_its_next_request_keeps_no_byte_of_the_last)
{
  // Read bytes move to the front of the cache as requests are taken from
  // it; those moved past its end are wiped at once, not left in its room
  // for as long as the connection waits.
  const std::string secret = "open-sesame-" + std::string(40, 'P') + "-end";
  const std::string body = R"({"params":{"password":")" + secret + "\"}}";
  const std::string post = "POST /json_rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  struct
  {
    const char* name;
    // The cut at 30 falls inside the Content-Length line, 5 bytes after the 25 of the request
    // line. In the row with "GET /nex" those 8 bytes stay in the cache and move to its front, over
    // the old request but far too short to cover the secret.
    std::vector<std::string> chunks;
    bool login;
    // Zero for the row that requires a login: its request is refused and does not reach the server
    // object, but its body still passes through the cache.
    std::size_t answers;  // with the secret
  } cases[] = {
    {"in one piece", {post}, false, 1},
    {"in two pieces", {post.substr(0, 30), post.substr(30)}, false, 1},
    {"with the start of the next", {post + "GET /nex"}, false, 1},
    {"refused for want of a login, its body read past", {post}, true, 0},
  };
  for (const auto& c : cases)
  {
    watched_connection connection(secret);
    if (c.login)
      connection.config.m_user = http::login{"user", "pass"};
    for (const std::string& chunk : c.chunks)
      EXPECT_TRUE(connection.feed(chunk)) << c.name;
    // Confirms that the request was handled as the row says before the cache is examined.
    EXPECT_EQ(connection.endpoint.answers_with_secret, c.answers) << c.name;
    // The connection is still open here. Looking at the freed memory would not show this case,
    // because the cache is still in use and nothing has been given back.
    EXPECT_EQ(connection.get().cache_room().find(secret), std::string::npos) << c.name;
  }
}
