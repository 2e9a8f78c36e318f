// The client half of digest authentication: the choice of a challenge, the
// answers (checked against Python's hashlib) and the exchanges with a
// scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log_capture.h"
#include "net/http_client.h"
#include "net/http_auth.h"
#include "scripted_server.h"
#include "test_support.h"

namespace http = quex::net_utils::http;
using namespace std::chrono_literals;
using kavrel_test::read_request;
using kavrel_test::scripted_server;
using kavrel_test::send_bytes;

namespace
{

  http::http_response_info challenge_reply(const std::vector<std::string>& challenges)
  {
    http::http_response_info reply;
    reply.m_response_code = 401;
    for (const std::string& value : challenges)
      reply.m_header_info.m_etc_fields.emplace_back("WWW-authenticate", value);
    return reply;
  }

  // The value of one "name=value" or name="value" piece of a header value.
  std::string param(const std::string& header, const std::string& name)
  {
    const std::size_t at = header.find(name + "=");
    if (at == std::string::npos)
      return {};
    std::size_t start = at + name.size() + 1;
    if (header[start] == '"')
      return header.substr(start + 1, header.find('"', start + 1) - start - 1);
    return header.substr(start, header.find(',', start) - start);
  }

  std::string expected_response(const std::string& user, const std::string& pass, const std::string& realm,
                                const std::string& nonce, const std::string& method, const std::string& uri,
                                const std::string& nc)
  {
    const auto result = kavrel_test::run_python(
      "import hashlib,sys\n"
      "u,p,r,n,m,uri,nc=sys.stdin.read().split('\\n')\n"
      "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
      "a=h(u+':'+r+':'+p); b=h(m+':'+uri)\n"
      "print(h(a+':'+n+':'+b) if nc=='' else h(a+':'+n+':'+nc+'::auth:'+b), end='')\n",
      user + "\n" + pass + "\n" + realm + "\n" + nonce + "\n" + method + "\n" + uri + "\n" + nc);
    EXPECT_EQ(0, result.exit_code);
    return result.out;
  }
}

TEST(http_client_auth, chooses_the_first_usable_challenge)
{
  const struct
  {
    std::vector<std::string> challenges;
    http::http_client_auth::status first;
    bool qop;
  } cases[] = {
    {{"Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=\"auth\"",
      "Digest realm=\"r\", nonce=\"s\", algorithm=MD5-sess, qop=\"auth\""},
     http::http_client_auth::accepted, true},
    {{"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess"}, http::http_client_auth::bad_challenge, false},
    {{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"}, http::http_client_auth::bad_challenge, false},
    {{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""}, http::http_client_auth::bad_challenge, false},
    {{}, http::http_client_auth::bad_challenge, false},
    {{"Basic realm=\"r\""}, http::http_client_auth::bad_challenge, false},
    {{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\""}, http::http_client_auth::accepted, true},
    {{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int auth\""}, http::http_client_auth::accepted, true},
    {{"Digest realm=\"r\", nonce=\"n\", algorithm=md5"}, http::http_client_auth::accepted, false},
  };
  for (const auto& c : cases)
  {
    http::http_client_auth auth{http::login{"user", "pass"}};
    EXPECT_EQ(c.first, auth.handle_401(challenge_reply(c.challenges)));
    const auto field = auth.get_auth_field("GET", "/");
    ASSERT_EQ(c.first == http::http_client_auth::accepted, bool(field));
    if (field)
    {
      EXPECT_EQ("Authorization", field->first);
      EXPECT_EQ(c.qop, field->second.find(",qop=auth,nc=00000001") != std::string::npos) << field->second;
      EXPECT_EQ("n", param(field->second, "nonce"));
    }
    // Once a header went out, a missing challenge means refused credentials.
    if (field)
    {
      EXPECT_EQ(http::http_client_auth::bad_credentials, auth.handle_401(challenge_reply({})));
    }
  }
  http::http_client_auth no_login;
  EXPECT_EQ(http::http_client_auth::bad_credentials, no_login.handle_401(challenge_reply({})));
  EXPECT_FALSE(no_login.get_auth_field("GET", "/"));
}

TEST(http_client_auth, answers_match_an_independent_md5)
{
  http::http_client_auth auth{http::login{"alice", "s3cr\xc3\xa9t"}};
  ASSERT_EQ(http::http_client_auth::accepted,
            auth.handle_401(challenge_reply({"Digest realm=\"kavrel-rpc\", nonce=\"abc==\", qop=\"auth\", "
                                             "opaque=\"op\\\"q\""})));
  const auto first = auth.get_auth_field("POST", "/json_rpc?x=\"1\"");
  const auto second = auth.get_auth_field("POST", "/json_rpc");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0u, first->second.find("Digest algorithm=MD5,nonce=\"abc==\",realm=\"kavrel-rpc\",response=\""));
  EXPECT_NE(std::string::npos, first->second.find(",uri=\"/json_rpc?x=\"1\"\",username=\"alice\",opaque=\"op\\\"q\","
                                                  "qop=auth,nc=00000001"));
  EXPECT_EQ(expected_response("alice", "s3cr\xc3\xa9t", "kavrel-rpc", "abc==", "POST", "/json_rpc?x=\"1\"", "00000001"),
            param(first->second, "response"));
  EXPECT_EQ(expected_response("alice", "s3cr\xc3\xa9t", "kavrel-rpc", "abc==", "POST", "/json_rpc", "00000002"),
            param(second->second, "response"));

  // Without qop: the older answer, no nc and no qop pieces.
  http::http_client_auth old{http::login{"bob", "pw"}};
  ASSERT_EQ(http::http_client_auth::accepted, old.handle_401(challenge_reply({"Digest realm=\"r\", nonce=\"n\""})));
  const auto plain = old.get_auth_field("GET", "/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string::npos, plain->second.find("qop"));
  EXPECT_EQ(std::string::npos, plain->second.find("opaque"));
  EXPECT_EQ(expected_response("bob", "pw", "r", "n", "GET", "/", ""), param(plain->second, "response"));
}

TEST(http_client_auth, renews_a_stale_nonce_only)
{
  http::http_client_auth auth{http::login{"u", "p"}};
  ASSERT_EQ(http::http_client_auth::accepted,
            auth.handle_401(challenge_reply({"Digest realm=\"r\", nonce=\"one\", qop=auth"})));
  ASSERT_TRUE(auth.get_auth_field("GET", "/"));
  EXPECT_EQ(http::http_client_auth::accepted,
            auth.handle_401(challenge_reply({"Digest realm=\"r\", nonce=\"two\", qop=auth, stale=TRUE"})));
  const auto renewed = auth.get_auth_field("GET", "/");
  ASSERT_TRUE(renewed);
  EXPECT_EQ("two", param(renewed->second, "nonce"));
  EXPECT_NE(std::string::npos, renewed->second.find("nc=00000001"));
  EXPECT_EQ(http::http_client_auth::bad_credentials,
            auth.handle_401(challenge_reply({"Digest realm=\"r\", nonce=\"three\", qop=auth, stale=false"})));
  EXPECT_FALSE(auth.get_auth_field("GET", "/"));
}

namespace
{
  const std::string challenge_401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                                    "nonce=\"n1\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
  const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

  std::string authorization(const std::string& request)
  {
    const std::size_t at = request.find("Authorization: ");
    return at == std::string::npos ? std::string() : request.substr(at + 15, request.find("\r\n", at) - at - 15);
  }
}

TEST(http_client_auth, exchanges_with_a_server)
{
  const struct
  {
    const char* name;
    std::vector<kavrel_test::script> scripts;
    boost::optional<http::login> user;
    bool success;
    unsigned requests;
    const char* logged;
  } cases[] = {
    {"challenge then success", {{read_request(), send_bytes(challenge_401), read_request(), send_bytes(ok_reply)}},
     http::login{"u", "p"}, true, 2, nullptr},
    {"refused twice",
     {{read_request(), send_bytes(challenge_401), read_request(),
       send_bytes("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", qop=auth, "
                  "stale=true\r\nContent-Length: 0\r\n\r\n")}},
     http::login{"u", "p"}, false, 2, "Client has incorrect username/password for server requiring authentication"},
    {"no usable challenge",
     {{read_request(), send_bytes("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                  "algorithm=SHA-256\r\nContent-Length: 0\r\n\r\n")}},
     http::login{"u", "p"}, false, 1, "Bad server response for authentication"},
    {"no login", {{read_request(), send_bytes(challenge_401)}}, boost::none, false, 1,
     "Client has incorrect username/password for server requiring authentication"},
    // The server closes after its challenge: the answer goes on a new
    // connection.
    {"challenge then close",
     {{read_request(), send_bytes("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Digest "
                                  "realm=\"r\", nonce=\"n1\"\r\nContent-Length: 0\r\n\r\n")},
      {read_request(), send_bytes(ok_reply)}},
     http::login{"u", "p"}, true, 2, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::log_capture log{"net.http:ERROR"};
    scripted_server server{c.scripts};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server.port_text(), c.user, quex::net_utils::ssl_options_t{});
    const http::http_response_info* reply = nullptr;
    EXPECT_EQ(c.success, client.invoke_get("/rpc", 2000ms, std::string(), &reply));
    EXPECT_EQ(c.success, reply != nullptr);
    const auto requests = server.requests();
    EXPECT_EQ(c.requests, requests.size());
    if (!requests.empty())
    {
      EXPECT_EQ("", authorization(requests[0]));
    }
    if (c.success)
    {
      ASSERT_EQ(2u, requests.size());
      const std::string answer = authorization(requests[1]);
      EXPECT_EQ("/rpc", param(answer, "uri"));
      EXPECT_EQ("n1", param(answer, "nonce"));
    }
    if (c.logged)
    {
      EXPECT_EQ(1u, log.count(c.logged)) << log.all_text();
    }
  }
}

TEST(http_client_auth, later_calls_answer_at_once_and_renew_stale_nonces)
{
  const std::string stale = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", "
                            "qop=auth, stale=\"true\"\r\nContent-Length: 0\r\n\r\n";
  const std::string refused = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n3\", "
                              "qop=auth\r\nContent-Length: 0\r\n\r\n";
  scripted_server server{{{read_request(), send_bytes(challenge_401), read_request(), send_bytes(ok_reply),
                           read_request(), send_bytes(ok_reply), read_request(), send_bytes(stale), read_request(),
                           send_bytes(ok_reply), read_request(), send_bytes(refused)}}};
  http::http_simple_client client;
  client.set_server("127.0.0.1", server.port_text(), http::login{"u", "p"}, quex::net_utils::ssl_options_t{});
  EXPECT_TRUE(client.invoke_get("/a", 2000ms));
  EXPECT_TRUE(client.invoke_get("/b", 2000ms));
  EXPECT_TRUE(client.invoke_get("/c", 2000ms));
  EXPECT_FALSE(client.invoke_get("/d", 2000ms));
  const auto requests = server.requests();
  ASSERT_EQ(6u, requests.size());
  EXPECT_EQ("00000001", param(authorization(requests[1]), "nc"));
  EXPECT_EQ("00000002", param(authorization(requests[2]), "nc"));  // /b answered at once
  EXPECT_EQ("00000003", param(authorization(requests[3]), "nc"));  // /c, stale
  EXPECT_EQ("n2", param(authorization(requests[4]), "nonce"));
  EXPECT_EQ("00000001", param(authorization(requests[4]), "nc"));
  EXPECT_EQ("00000002", param(authorization(requests[5]), "nc"));  // /d, refused without stale: one request
}
