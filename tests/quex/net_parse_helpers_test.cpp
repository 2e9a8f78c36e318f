/*
 * Checks how the URI and URL parsers cut text into fields, using tables of inputs with the
 * expected value of each field. The URI cases cover path, query, fragment and the pairs made from
 * the query; the URL cases add scheme, host and port in front of that. A last test calls the
 * bracketed IPv6 parser directly and looks at what it logs and what it leaves behind on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "net_parse_helpers.h"

namespace nu = quex::net_utils;

namespace
{
  using pairs = std::vector<std::pair<std::string, std::string>>;

  // Copies the pairs in their stored order, so the comparison also covers order and repeated
  // names.
  pairs params_of(const nu::http::uri_content& u)
  {
    return pairs(u.m_query_params.begin(), u.m_query_params.end());
  }
}

TEST(uri_parser, splits_path_query_fragment_and_pairs)
{
  struct
  {
    std::string uri;
    std::string path, query, fragment;
    // Names end at the first '=', so "a&b=1" is one pair named "a&b", and "x=a=b" keeps "a=b" as
    // its value. An empty name is kept at the start of the query but dropped after '&'. Values are
    // not percent-decoded: "%41" stays as it is.
    pairs params;
  } cases[] = {
    {"/json_rpc", "/json_rpc", "", "", {}},
    {"/a?x=1&y=2#top", "/a", "x=1&y=2", "top", {{"x", "1"}, {"y", "2"}}},
    {"/?a&b=1", "/", "a&b=1", "", {{"a&b", "1"}}},
    {"/?x", "/", "x", "", {{"x", ""}}},
    {"/?=v&w=2", "/", "=v&w=2", "", {{"", "v"}, {"w", "2"}}},
    {"/?x=1&=2", "/", "x=1&=2", "", {{"x", "1"}}},
    {"/?x=a=b&x=c", "/", "x=a=b&x=c", "", {{"x", "a=b"}, {"x", "c"}}},
    {"/?x=", "/", "x=", "", {{"x", ""}}},
    {"/?x=1&", "/", "x=1&", "", {{"x", "1"}}},
    {"?q=%41", "", "q=%41", "", {{"q", "%41"}}},
    {"#f?g", "", "", "f?g", {}},
    {"", "", "", "", {}},
  };
  for (const auto& c : cases)
  {
    nu::http::uri_content u;
    // A leftover pair in the output shows that parse_uri replaces old contents instead of adding
    // to them.
    u.m_query_params.emplace_back("stale", "pair");
    EXPECT_TRUE(nu::parse_uri(c.uri, u));
    EXPECT_EQ(u.m_path, c.path) << c.uri;
    EXPECT_EQ(u.m_query, c.query) << c.uri;
    EXPECT_EQ(u.m_fragment, c.fragment) << c.uri;
    EXPECT_EQ(params_of(u), c.params) << c.uri;
  }
}

TEST(url_parser, splits_scheme_host_port_and_rest)
{
  struct
  {
    std::string url;
    bool ok;
    std::string scheme, host;
    // 0 means that the URL gave no port; no default is derived from the scheme, as the HTTPS case
    // shows.
    std::uint64_t port;
    std::string uri, path;
  } cases[] = {
    {"abc://node.example:18081/json_rpc", true, "abc", "node.example", 18081, "/json_rpc", "/json_rpc"},
    {"127.0.0.1:18081", true, "", "127.0.0.1", 18081, "", ""},
    {"127.0.0.1", true, "", "127.0.0.1", 0, "", ""},
    {"abc://[::1]:18089", true, "abc", "::1", 18089, "", ""},
    {"[fe80::1]/x?y=1", true, "", "fe80::1", 0, "/x?y=1", "/x"},
    {"[::1]:70000", true, "", "[", 0, "::1]:70000", "::1]:70000"},
    {"host:65535", true, "", "host", 65535, "", ""},
    {"host:65536", false, "", "host", 0, "", ""},
    {"host:99999999999999999999999", false, "", "host", 0, "", ""},
    {"host:/path", true, "", "host", 0, ":/path", ":/path"},
    {"HTTPS://Host.Example/A", true, "HTTPS", "Host.Example", 0, "/A", "/A"},
  };
  // Fields are compared for refused URLs too: "host:65536" returns false with the host set and the
  // port still 0.
  for (const auto& c : cases)
  {
    nu::http::url_content u;
    EXPECT_EQ(nu::parse_url(c.url, u), c.ok) << c.url;
    EXPECT_EQ(u.m_scheme, c.scheme) << c.url;
    EXPECT_EQ(u.m_host, c.host) << c.url;
    EXPECT_EQ(u.m_port, c.port) << c.url;
    EXPECT_EQ(u.m_uri, c.uri) << c.url;
    EXPECT_EQ(u.m_uri_content.m_path, c.path) << c.url;
  }
}

TEST(url_parser, bracket_form_alone_reports_other_forms)
{
  kavrel_test::log_capture logs("net:INFO");
  nu::http::url_content u;
  EXPECT_FALSE(nu::parse_url_ipv6("http://example.org/", u));
  EXPECT_EQ(logs.count("[PARSE URI] regex not matched for uri: http://example.org/"), 1u);

  // A fresh object, so that the host seen below can only come from this call.
  nu::http::url_content v;
  EXPECT_FALSE(nu::parse_url_ipv6("[::1]:65536", v)) << "port out of range";
  EXPECT_EQ(v.m_host, "::1") << "fields set before the failure stay set";
  EXPECT_EQ(logs.count("[PARSE URI]"), 1u) << "a bad port is refused silently";
}
