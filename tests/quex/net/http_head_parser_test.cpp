// The one-pass head parser: request and status lines, field lines, lengths,
// and its cost on hostile heads.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>

#include "net/http_head_parser.h"

namespace http = quex::net_utils::http;
using http::head_status;

namespace
{
  // Measures the CPU time of the calling thread rather than the wall clock, so time during which
  // other processes or threads run is not charged to the parser. Seconds and nanoseconds are added
  // as durations, which keeps the sum in nanoseconds.
  std::chrono::nanoseconds thread_cpu_time()
  {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
}

TEST(http_head_parser, reads_request_lines)
{
  struct
  {
    // A std::string rather than a char pointer, so that a row can hold a NUL: the last row passes
    // 15 bytes explicitly, where a plain literal would end at the "\0" in the target.
    std::string line;
    head_status status;
    // DELETE and trace are accepted but share http_method_etc, while PATCH and GETX give
    // http_method_unknown together with the status unknown_method.
    http::http_method method;
    std::string method_text, target;
    // Versions are read as decimal numbers, so "01.001" gives 1 and 1. The eleven digits of
    // 12345678901 do not fit a 32-bit int and give bad_version instead of a wrapped number.
    int major, minor;
  } cases[] = {
    {"GET / HTTP/1.1", head_status::ok, http::http_method_get, "GET", "/", 1, 1},
    {"post /json_rpc?a=1#f hTtP/1.0", head_status::ok, http::http_method_post, "post", "/json_rpc?a=1#f", 1, 0},
    {"OPTIONS * HTTP/1.1", head_status::ok, http::http_method_options, "OPTIONS", "*", 1, 1},
    {"HEAD /x HTTP/1.1", head_status::ok, http::http_method_head, "HEAD", "/x", 1, 1},
    {"PUT /x HTTP/1.1", head_status::ok, http::http_method_put, "PUT", "/x", 1, 1},
    {"DELETE /x HTTP/1.1", head_status::ok, http::http_method_etc, "DELETE", "/x", 1, 1},
    {"trace /x HTTP/1.1", head_status::ok, http::http_method_etc, "trace", "/x", 1, 1},
    {"GET /\xc3\xa9 HTTP/01.001", head_status::ok, http::http_method_get, "GET", "/\xc3\xa9", 1, 1},
    {"PATCH / HTTP/1.1", head_status::unknown_method, http::http_method_unknown, "PATCH", "/", 1, 1},
    {"GETX / HTTP/1.1", head_status::unknown_method, http::http_method_unknown, "GETX", "/", 1, 1},
    {"GET / HTTP/12345678901.1", head_status::bad_version, http::http_method_unknown, "", "", 0, 0},
    // Well-formed, of a major version this parser does not speak.
    {"GET / HTTP/9.9", head_status::unsupported_version, http::http_method_get, "GET", "/", 9, 9},
    {"GET / HTTP/2.0", head_status::unsupported_version, http::http_method_get, "GET", "/", 2, 0},
    {"GET / HTTP/0.9", head_status::ok, http::http_method_get, "GET", "/", 0, 9},
    {"GET / HTTP/1.9", head_status::ok, http::http_method_get, "GET", "/", 1, 9},
    {"GET  / HTTP/1.1", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET / HTTP/1.1 ", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET /\t/ HTTP/1.1", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET / HTTP/1", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET / HTTP/1.", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET / HTTPS/1.1", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"GET /", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"G(T / HTTP/1.1", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {"", head_status::bad_start_line, http::http_method_unknown, "", "", 0, 0},
    {std::string("GET /\0 HTTP/1.1", 15), head_status::ok, http::http_method_get, "GET", std::string("/\0", 2), 1, 1},
  };
  for (const auto& c : cases)
  {
    http::request_line parsed;
    EXPECT_EQ(http::parse_request_line(c.line, parsed), c.status) << c.line;
    // Three statuses leave a filled record: "PATCH / HTTP/1.1" still yields its method text and
    // target, and "GET / HTTP/9.9" still yields 9 and 9. For the other statuses the empty strings
    // and zeros in the table are fillers and are not compared.
    if (c.status != head_status::ok && c.status != head_status::unknown_method &&
        c.status != head_status::unsupported_version)
      continue;
    EXPECT_EQ(parsed.method, c.method) << c.line;
    EXPECT_EQ(std::string(parsed.method_text), c.method_text) << c.line;
    EXPECT_EQ(std::string(parsed.target), c.target) << c.line;
    EXPECT_EQ(parsed.version_major, c.major) << c.line;
    EXPECT_EQ(parsed.version_minor, c.minor) << c.line;
  }
}

TEST(http_head_parser, reads_status_lines)
{
  struct
  {
    std::string line;
    // Just success or failure is compared here, not which error a bad line gives, unlike in the
    // request line test.
    bool ok;
    // The code has to be three digits that form a usable status: 099, 1000 and 20x are all
    // refused. It also has to be set apart from the version, so "HTTP/1.1200 OK" fails too.
    int major, minor, code;
    // Blanks and tabs before the reason are dropped, as in "401 \tUnauthorized". A line that stops
    // after its code is valid and has an empty reason.
    std::string reason;
  } cases[] = {
    {"HTTP/1.1 200 OK", true, 1, 1, 200, "OK"},
    {"HTTP/1.0 404 Not Found", true, 1, 0, 404, "Not Found"},
    {"HTTP/1.1\t 401 \tUnauthorized", true, 1, 1, 401, "Unauthorized"},
    {"HTTP/1.1 204", true, 1, 1, 204, ""},
    {"HTTP/1.1 099 Low", false, 0, 0, 0, ""},
    {"HTTP/1.1 1000 High", false, 0, 0, 0, ""},
    {"HTTP/1.1 20x OK", false, 0, 0, 0, ""},
    {"HTTP/1.1200 OK", false, 0, 0, 0, ""},
    {"http/1.1 200 OK", false, 0, 0, 0, ""},
    {"HTTP/1.1 OK", false, 0, 0, 0, ""},
    {"HTTP/99999999999.1 200 OK", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases)
  {
    http::status_line parsed;
    EXPECT_EQ(http::parse_status_line(c.line, parsed) == head_status::ok, c.ok) << c.line;
    if (!c.ok)
      continue;
    EXPECT_EQ(parsed.version_major, c.major) << c.line;
    EXPECT_EQ(parsed.version_minor, c.minor) << c.line;
    EXPECT_EQ(parsed.code, c.code) << c.line;
    EXPECT_EQ(std::string(parsed.reason), c.reason) << c.line;
  }
}

TEST(http_head_parser, reads_field_lines)
{
  struct
  {
    const char* name;
    // Rows with a NUL need an explicit length: "X: a\0b\r\n\r\n" is 10 bytes, and without the
    // number the string would stop after "X: a", which is a valid field.
    std::string block;
    head_status status;
    // These are compared on failing rows as well. Fields read before the bad line stay in the
    // record: "Host: a" followed by "nocolon" leaves the host "a", and of two different lengths
    // the first, 5, remains.
    std::string host, content_length;
    // Fields without a member of their own, in the order they came and with their names spelled as
    // sent. Known names must not show up here, so the row with two Host fields expects an empty
    // list.
    http::fields_list others;
  } cases[] = {
    {"plain fields", "Host: a\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", head_status::ok, "a", "", {{"X-One", "1"}, {"X-Two", "2"}}},
    {"bare line feeds, no end line", "host:a\nX: 1\n", head_status::ok, "a", "", {{"X", "1"}}},
    {"blanks and tabs around a value are dropped", "Host :  b c \t\r\nX:\t1\r\n\r\n", head_status::ok, "b c", "",
     {{"X", "1"}}},
    {"the last of a known name wins", "HOST: a\r\nhost: b\r\n\r\n", head_status::ok, "b", "", {}},
    {"a folded value is joined by one blank", "X: a \r\n  b\n\t\r\n\tc\r\nY: 2\r\n\r\n", head_status::ok, "", "",
     {{"X", "a b c"}, {"Y", "2"}}},
    {"token names", "X.y!#$%&'*+^_`|~-1: v\r\n\r\n", head_status::ok, "", "", {{"X.y!#$%&'*+^_`|~-1", "v"}}},
    {"empty value", "X:\r\nY: \r\n\r\n", head_status::ok, "", "", {{"X", ""}, {"Y", ""}}},
    {"bytes after the end line are not read", "Host: a\r\n\r\nno colon here\r\n", head_status::ok, "a", "", {}},
    {"equal lengths twice", "Content-Length: 5\r\ncontent-length:5 \r\n\r\n", head_status::ok, "", "5", {}},
    {"a line without a colon", "Host: a\r\nnocolon\r\n\r\n", head_status::bad_field, "a", "", {}},
    {"a name with a blank inside", "X Y: 1\r\n\r\n", head_status::bad_field, "", "", {}},
    {"two blanks before the colon", "X  : 1\r\n\r\n", head_status::bad_field, "", "", {}},
    {"an empty name", ": 1\r\n\r\n", head_status::bad_field, "", "", {}},
    {"a separator in the name", "X(1): 1\r\n\r\n", head_status::bad_field, "", "", {}},
    {"a folded first line", " X: 1\r\n\r\n", head_status::bad_field, "", "", {}},
    {"a NUL in a value", std::string("X: a\0b\r\n\r\n", 10), head_status::bad_field, "", "", {}},
    {"a lone CR in a value", "X: a\rb\r\n\r\n", head_status::bad_field, "", "", {}},
    {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", head_status::conflicting_length, "",
     "5", {}},
  };
  for (const auto& c : cases)
  {
    http::http_header_info info;
    // A leftover from an earlier use of the record. No row sends a Cookie field, so the check at
    // the end of the loop proves that parse_fields clears what it does not fill, on failure too.
    info.m_cookie = "stale";
    EXPECT_EQ(http::parse_fields(c.block, info), c.status) << c.name;
    // What a server reads: the same, but for the two forms a request may
    // not use (a blank before the colon, a folded line), which two parties
    // could read differently.
    http::http_header_info request;
    // Works out which rows the request rules refuse. A blank before a colon is found by search,
    // and has to come before the end of the head; if " :" is absent, find gives npos, which is
    // less than nothing. The folded row contains no " :" and is therefore picked by its name, so
    // renaming that row means changing this line.
    const bool obsolete = c.block.find(" :") < c.block.find("\r\n\r\n") ||
                          (c.status == head_status::ok && c.name == std::string("a folded value is joined by one blank"));
    EXPECT_EQ(http::parse_fields(c.block, request, http::field_rules::request),
              obsolete ? head_status::bad_field : c.status)
      << c.name;
    EXPECT_EQ(info.m_host, c.host) << c.name;
    EXPECT_EQ(info.m_content_length, c.content_length) << c.name;
    EXPECT_EQ(info.m_etc_fields, c.others) << c.name;
    EXPECT_TRUE(info.m_cookie.empty()) << c.name;
  }

  http::http_header_info info;
  // Gives each remaining known name a value of its own, so that a value stored in the wrong member
  // shows up. The lower-case "connection" also checks that names are matched without regard to
  // letter case.
  ASSERT_EQ(http::parse_fields("connection: close\r\nReferer: r\r\nContent-Type: t\r\nTransfer-Encoding: e\r\n"
                               "Content-Encoding: g\r\nCookie: c\r\nUser-Agent: u\r\nOrigin: o\r\n\r\n",
                               info),
            head_status::ok);
  EXPECT_EQ(info.m_connection, "close");
  EXPECT_EQ(info.m_referer, "r");
  EXPECT_EQ(info.m_content_type, "t");
  EXPECT_EQ(info.m_transfer_encoding, "e");
  EXPECT_EQ(info.m_content_encoding, "g");
  EXPECT_EQ(info.m_cookie, "c");
  EXPECT_EQ(info.m_user_agent, "u");
  EXPECT_EQ(info.m_origin, "o");
  EXPECT_TRUE(info.m_etc_fields.empty());
}

TEST(http_head_parser, reads_content_length_as_decimal_only)
{
  struct
  {
    std::string value;
    bool ok;
    // The largest length accepted is 2^64 - 1, or 18446744073709551615. One more must be refused,
    // not wrapped to 0, which would make a huge body look empty.
    std::uint64_t length;
  } cases[] = {
    {"0", true, 0},
    {" 42\t", true, 42},
    {"18446744073709551615", true, 18446744073709551615ull},
    {"18446744073709551616", false, 0},
    {"-5", false, 0},
    {"+5", false, 0},
    {"abc3x", false, 0},
    {"3, 10", false, 0},
    {"3 3", false, 0},
    {"0x10", false, 0},
    {"", false, 0},
    {" ", false, 0},
  };
  for (const auto& c : cases)
  {
    // 7 is not the expected length of any row, so it shows both that success writes the value,
    // even when that is 0, and that failure leaves the caller's variable alone.
    std::uint64_t length = 7;
    EXPECT_EQ(http::parse_content_length(c.value, length), c.ok) << c.value;
    EXPECT_EQ(length, c.ok ? c.length : 7u) << c.value;
  }
}

TEST(http_head_parser, costs_time_in_proportion_to_the_head)
{
  // Inputs on which a backtracking pattern retries from every position (it
  // took seconds per head). Ten parses each must stay under 50 ms apiece,
  // with room for a loaded machine and the sanitizers.
  const std::string word(99 * 1024, 'w');
  // A long name with no colon, a long value, both in one field, and nothing but blanks. Each makes
  // one scan of the parser run over 99 * 1024 = 101376 bytes or more.
  const std::string blocks[] = {
    word + "\r\n\r\n",
    "X: " + word + "\r\n\r\n",
    word + ": " + word + "\r\n\r\n",
    std::string(99 * 1024, ' ') + "\r\n\r\n",
  };
  for (const auto& block : blocks)
  {
    // The same record takes all ten parses. Their status is ignored, since some of these blocks
    // are malformed and a refusal has to be as cheap as a success.
    http::http_header_info info;
    const auto start = thread_cpu_time();
    for (int i = 0; i < 10; ++i)
      http::parse_fields(block, info);
    // The limit covers all ten parses together, 10 * 50 ms. The label is cut to 8 bytes so that a
    // failure does not print the whole block.
    EXPECT_LT(thread_cpu_time() - start, std::chrono::milliseconds(500)) << block.substr(0, 8);
  }
  http::request_line line;
  // This function is given the line whole, so the limit of 9001 bytes that the connection handler
  // sets for a request line does not apply, and a target of 101377 bytes is valid.
  const std::string long_line = "GET /" + word + " HTTP/1.1";
  const auto start = thread_cpu_time();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(http::parse_request_line(long_line, line), head_status::ok);
  EXPECT_LT(thread_cpu_time() - start, std::chrono::milliseconds(500));
}
