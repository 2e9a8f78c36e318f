// HTTP digest login: the header grammar, the server's check and challenge
// (against Python's urllib digest code as an independent client), and the
// client's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <openssl/evp.h>

#include "net/http_auth.h"
#include "test_support.h"

namespace http = quex::net_utils::http;
using http::detail::auth_message;

namespace
{
  // Returns 32 hex digits, as the digest formula joins hashes in their text form and not as raw
  // bytes.
  std::string md5(const std::string& text)
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return kavrel_test::to_hex(digest, size);
  }

  // Nonce bytes 0, 1, 2, ... 15 on the first challenge, 1, 2, ... on the
  // next, and so on.
  http::random_source counting_rng()
  {
    // Shared and not held by value, because a random_source may be copied; copies with counters of
    // their own would hand out the same nonce twice.
    auto start = std::make_shared<int>(0);
    return [start](std::size_t size, std::uint8_t* out) {
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(*start + i);
      // Moves on by one per call whatever the size asked, so successive nonces overlap but differ:
      // the first starts at 0, the second at 1.
      ++*start;
    };
  }

  http::http_request_info request(const std::string& method, const std::string& authorization = "")
  {
    http::http_request_info r;
    r.m_http_method_str = method;
    r.m_URI = "/json_rpc";
    // No text means no field at all, which is how a client's first request looks.
    if (!authorization.empty())
      r.m_header_info.m_etc_fields.emplace_back("Authorization", authorization);
    return r;
  }

  // Owns its strings, so it stays usable after the response it was read from is gone.
  struct challenge_view
  {
    std::string nonce;
    std::string stale;
  };

  challenge_view read_challenge(const http::http_response_info& response)
  {
    EXPECT_EQ(response.m_response_code, 401);
    EXPECT_EQ(response.m_additional_fields.size(), 2u);
    // Reads the first of the two fields, the one for plain MD5; the second carries the same nonce.
    const auto parsed = auth_message::parse(response.m_additional_fields.front().second);
    EXPECT_TRUE(parsed);
    // A fatal assertion can't be used in a function that returns a value, so a failed parse is
    // recorded above and yields empty strings, which match neither "true" nor "false".
    if (!parsed)
      return {};
    return {std::string(parsed->nonce), std::string(parsed->stale)};
  }

  // The "Authorization" value that Python's urllib digest handler builds for
  // a challenge.
  std::string urllib_authorization(const std::string& user, const std::string& password, const std::string& method,
                                   const std::string& nonce, const std::string& algorithm = "MD5")
  {
    // Takes its five values from standard input, one per line, so none may contain a newline. The
    // handler returns the parameters without the scheme, which the script puts in front, and
    // end='' keeps a newline out of the header value.
    const std::string script =
      "import sys, urllib.request\n"
      "user, password, method, nonce, algorithm = sys.stdin.read().split('\\n')[:5]\n"
      "manager = urllib.request.HTTPPasswordMgr()\n"
      "manager.add_password('kavrel-rpc', 'http://127.0.0.1/', user, password)\n"
      "handler = urllib.request.AbstractDigestAuthHandler(manager)\n"
      "req = urllib.request.Request('http://127.0.0.1/json_rpc', method=method)\n"
      "chal = {'realm': 'kavrel-rpc', 'nonce': nonce, 'qop': 'auth', 'algorithm': algorithm}\n"
      "print('Digest ' + handler.get_authorization(req, chal), end='')\n";
    // The order of the lines must match the unpacking in the script. A new handler is made on each
    // call, so the count it sends is 1 every time.
    const auto result =
      kavrel_test::run_python(script, user + "\n" + password + "\n" + method + "\n" + nonce + "\n" + algorithm + "\n");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    return result.out;
  }

  // A value built here from the digest formula, for the cases urllib does not
  // produce.
  struct digest_fields
  {
    // The defaults form a request the server admits once the nonce is filled in; a test changes
    // the one field it is about.
    std::string user = "rpc";
    std::string password = "pass";
    std::string realm = "kavrel-rpc";
    std::string method = "POST";
    std::string uri = "/json_rpc";
    std::string nonce;
    std::string algorithm;  // empty: no parameter
    std::string qop = "auth";
    std::string nc = "00000001";
    std::string cnonce = "c0ffee";
    bool upper_case_response = false;

    std::string value() const
    {
      std::string a = md5(user + ":" + realm + ":" + password);
      // The session form hashes the first hash again with nonce and cnonce. The size test keeps
      // the subtraction from wrapping on a short or empty name.
      if (algorithm.size() > 5 && algorithm.substr(algorithm.size() - 5) == "-sess")
        a = md5(a + ":" + nonce + ":" + cnonce);
      const std::string b = md5(method + ":" + uri);
      // Without qop the older formula applies, which leaves out nc, cnonce and qop; the parameters
      // are then left out of the text below too.
      std::string response =
        qop.empty() ? md5(a + ":" + nonce + ":" + b) : md5(a + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + b);
      // Done after hashing, so the digest is the same and only the case of its letters differs.
      if (upper_case_response)
        for (auto& c : response)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string v = "Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",uri=\"" + uri +
                      "\",response=\"" + response + "\"";
      // algorithm, qop and nc go out without quotes, cnonce with them. The grammar test shows that
      // a quoted nc is refused.
      if (!algorithm.empty())
        v += ",algorithm=" + algorithm;
      if (!qop.empty())
        v += ",qop=" + qop + ",nc=" + nc + ",cnonce=\"" + cnonce + "\"";
      return v;
    }
  };
}

TEST(digest_grammar, accepts_exactly_the_digest_parameter_lists)
{
  // One bad element refuses the whole header: an unknown parameter, an empty list item or a
  // trailing comma. The scheme needs at least one parameter but no blank after it. nc must be
  // exactly eight hex digits without quotes. A response of 4 or 32 digits passes, one of 0, 31 or
  // 33 doesn't. An escaped quote stays in the value with its backslash.
  struct
  {
    std::string text;
    bool present;
    std::string username;  // checked when present
  } cases[] = {
    {"Digest", false, ""},
    {"Digest   ", false, ""},
    {"Basic realm=\"x\"", false, ""},
    {" \tDIGEST username=\"a\"", true, "a"},
    {"Digestusername=\"a\"", true, "a"},
    {"Digest UserName=\"b\"", true, "b"},
    {"Digest username=\"a\",charset=\"UTF-8\"", false, ""},
    {"Digest userhash=true", false, ""},
    {"Digest usernames=\"a\"", false, ""},
    {"Digest username \t= \"a\" ,\tnc = 00000001 \t", true, "a"},
    {"Digest username=\"a\",", false, ""},
    {"Digest username=\"a\",,nc=00000001", false, ""},
    {"Digest username=\"a\\\"b\"", true, "a\\\"b"},
    {"Digest username=\"\"", false, ""},
    {"Digest username=\"a\x80\"", false, ""},
    {"Digest username=\"a\\\"", false, ""},
    {"Digest username=a", false, ""},
    {"Digest nc=0000001", false, ""},
    {"Digest nc=000000001", false, ""},
    {"Digest nc=\"00000001\"", false, ""},
    {"Digest response=\"" + std::string(31, 'a') + "\"", false, ""},
    {"Digest response=\"" + std::string(33, 'a') + "\"", false, ""},
    {"Digest response=\"\"", false, ""},
    {"Digest response=" + std::string(32, 'a'), false, ""},
    {"Digest response=\"" + std::string(4, 'F') + "\"", true, ""},
    {"Digest domain=\"/a /b\",username=\"d\"", true, "d"},
  };
  for (const auto& c : cases)
  {
    const auto parsed = auth_message::parse(c.text);
    EXPECT_EQ(static_cast<bool>(parsed), c.present) << c.text;
    // Both are needed: a text that parses against expectation has failed above already, and one
    // that doesn't parse has no user name to read.
    if (parsed && c.present)
    {
      EXPECT_EQ(std::string(parsed->username), c.username) << c.text;
    }
  }

  // Parameter names match in any letter case, while values come back as sent: "00000aBc" and
  // "TRUE" are not folded.
  const std::string text = "Digest NC=00000aBc, Qop=auth, stale=TRUE, algorithm=\"MD5\", response=\"" +
                           std::string(32, 'e') + "\", opaque=\"o\", realm=\"r\", cnonce=\"cn\", uri=\"/u\"";
  const auto m = auth_message::parse(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nc, "00000aBc");
  EXPECT_EQ(m->qop, "auth");
  EXPECT_EQ(m->stale, "TRUE");
  EXPECT_EQ(m->algorithm, "MD5");
  EXPECT_EQ(m->response, std::string(32, 'e'));
  EXPECT_EQ(m->opaque, "o");
  EXPECT_EQ(m->realm, "r");
  EXPECT_EQ(m->cnonce, "cn");
  EXPECT_EQ(m->uri, "/u");
  // A parameter that wasn't sent reads as empty, not as an error.
  EXPECT_TRUE(m->nonce.empty());
  EXPECT_EQ(auth_message::parse("Digest stale=\"TRUE\"")->stale, "TRUE");
  // The last of a repeated parameter wins.
  EXPECT_EQ(auth_message::parse("Digest username=\"x\",username=\"y\"")->username, "y");
}

TEST(digest_server, challenges_with_a_fresh_nonce_in_two_fields)
{
  http::http_server_auth auth(http::login{"rpc", "pass"}, counting_rng());
  // The result is the refusal to send. An empty result means the request is admitted, which is why
  // the tests below use EXPECT_FALSE for success.
  const auto refusal = auth.do_get_response(request("POST"));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->m_response_comment, "Unauthorized");
  EXPECT_EQ(refusal->m_mime_type, "text/html");
  EXPECT_EQ(refusal->m_body,
            "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>");
  // base64 of the bytes 0 to 15
  const http::fields_list expected{
    {"WWW-authenticate", "Digest qop=\"auth\",algorithm=MD5,realm=\"kavrel-rpc\",nonce=\"AAECAwQFBgcICQoLDA0ODw==\",stale=false"},
    {"WWW-authenticate",
     "Digest qop=\"auth\",algorithm=MD5-sess,realm=\"kavrel-rpc\",nonce=\"AAECAwQFBgcICQoLDA0ODw==\",stale=false"}};
  // Two fields with one nonce, so a client may pick either algorithm. The order counts, since
  // read_challenge takes the first.
  EXPECT_EQ(refusal->m_additional_fields, expected);
  // Every challenge brings a new nonce.
  EXPECT_NE(read_challenge(*auth.do_get_response(request("POST"))).nonce, "AAECAwQFBgcICQoLDA0ODw==");
}

TEST(digest_server, admits_pythons_urllib_and_refuses_wrong_passwords)
{
  http::http_server_auth auth(http::login{"rpc", "pa55word!"}, counting_rng());
  const std::string nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;

  // Wrong password: a fresh challenge, not stale.
  const auto wrong = auth.do_get_response(request("POST", urllib_authorization("rpc", "pa55word?", "POST", nonce)));
  ASSERT_TRUE(wrong);
  const challenge_view second = read_challenge(*wrong);
  // The nonce was good and the password wrong; "false" tells a client to ask for other credentials
  // and not just to try again.
  EXPECT_EQ(second.stale, "false");

  // A later challenge leaves the first nonce valid; each count of it serves
  // once (urllib counts from 1 for every new challenge it reads).
  const std::string first = urllib_authorization("rpc", "pa55word!", "POST", nonce);
  EXPECT_FALSE(auth.do_get_response(request("POST", first)));
  // The same header word for word: the password is right, but count 1 of this nonce is spent.
  const auto replayed = auth.do_get_response(request("POST", first));
  ASSERT_TRUE(replayed);
  const challenge_view third = read_challenge(*replayed);
  // "true" tells a client that its credentials were fine and a new nonce is enough.
  EXPECT_EQ(third.stale, "true");

  // The nonce came with the refusal of a wrong password and has not been used, so it serves as
  // well as any other.
  EXPECT_FALSE(auth.do_get_response(request("POST", urllib_authorization("rpc", "pa55word!", "POST", second.nonce))));
  EXPECT_FALSE(auth.do_get_response(request("POST", urllib_authorization("rpc", "pa55word!", "POST", third.nonce))));
}

TEST(digest_server, checks_each_parameter_as_specified)
{
  struct
  {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(digest_fields&);
    bool admitted;
    const char* stale;  // of the challenge when refused
  } cases[] = {
    {"plain MD5 without algorithm", [](digest_fields&) {}, true, ""},
    {"md5 in lower case", [](digest_fields& f) { f.algorithm = "md5"; }, true, ""},
    {"MD5-sess", [](digest_fields& f) { f.algorithm = "MD5-sess"; }, true, ""},
    {"SHA-256", [](digest_fields& f) { f.algorithm = "SHA-256"; }, false, "false"},
    {"auth-int", [](digest_fields& f) { f.qop = "auth-int"; }, false, "false"},
    {"no qop", [](digest_fields& f) { f.qop = ""; }, true, ""},
    {"upper-case response", [](digest_fields& f) { f.upper_case_response = true; }, true, ""},
    {"user name in another case", [](digest_fields& f) { f.user = "RPC"; }, false, "false"},
    {"client's own realm", [](digest_fields& f) { f.realm = "other"; }, false, "false"},
    {"uri other than the request line", [](digest_fields& f) { f.uri = "/elsewhere"; }, true, ""},
    {"first request with any nc", [](digest_fields& f) { f.nc = "00000005"; }, true, ""},
    {"foreign nonce", [](digest_fields& f) { f.nonce = "AAAAAAAAAAAAAAAAAAAAAA=="; }, false, "true"},
  };
  for (const auto& c : cases)
  {
    // A new server for each row, so counts used up by one can't refuse the next.
    http::http_server_auth auth(http::login{"rpc", "pass"}, counting_rng());
    digest_fields f;
    f.nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;
    // Runs after the nonce is set, so that the "foreign nonce" row can replace it.
    c.change(f);
    const auto answer = auth.do_get_response(request("POST", f.value()));
    EXPECT_EQ(!answer, c.admitted) << c.name;
    if (answer)
    {
      // "foreign nonce" is the one refused row with "true": its digest is right for a nonce this
      // server never gave out. The other refusals would not be cured by a new nonce.
      EXPECT_EQ(read_challenge(*answer).stale, c.stale) << c.name;
    }
  }
}

TEST(digest_server, counts_requests_against_nc)
{
  http::http_server_auth auth(http::login{"rpc", "pass"}, counting_rng());
  digest_fields f;
  f.nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  // The count goes into the digest as well, so value() has to be built anew for each request.
  f.nc = "00000002";
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  f.nc = "00000003";
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  // Repeated: stale.
  auto answer = auth.do_get_response(request("POST", f.value()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_challenge(*answer).stale, "true");

  // Upper-case hex digits count the same.
  f.nonce = read_challenge(*answer).nonce;
  f.nc = "00000001";
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  // Runs past 9 so that the digits must be read as hex: 10 is sent as "0000000A" and 11 as
  // "0000000B".
  for (int i = 2; i <= 11; ++i)
  {
    // Eight digits and the terminating zero.
    char nc[9];
    std::snprintf(nc, sizeof(nc), "%08X", i);
    f.nc = nc;
    EXPECT_FALSE(auth.do_get_response(request("POST", f.value()))) << nc;
  }

  // Without qop every other request is refused (stale).
  f.qop = "";
  f.nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  // With no count to tell two requests apart, the nonce is spent after the first.
  answer = auth.do_get_response(request("POST", f.value()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_challenge(*answer).stale, "true");

  // Only the first "Authorization" field counts, in any letter case.
  http::http_server_auth other(http::login{"rpc", "pass"}, counting_rng());
  digest_fields g;
  g.nonce = read_challenge(*other.do_get_response(request("POST"))).nonce;
  auto r = request("POST");
  // The second field names a wrong user and has no response, so the request passes only if that
  // field is ignored.
  r.m_header_info.m_etc_fields = {{"aUTHORIZATION", g.value()}, {"Authorization", "Digest username=\"x\""}};
  EXPECT_FALSE(other.do_get_response(r));
}

TEST(digest_client, answers_the_servers_challenge_and_counts_its_requests)
{
  http::http_server_auth server(http::login{"rpc", "pass"}, counting_rng());
  http::http_client_auth client(http::login{"rpc", "pass"});
  EXPECT_FALSE(client.get_auth_field("POST", "/json_rpc"));  // nothing before a challenge

  const auto challenge = server.do_get_response(request("POST"));
  ASSERT_TRUE(challenge);
  // The server puts its fields where a response is written from, the client looks where received
  // headers are kept; the copy stands in for the transport.
  http::http_response_info received;
  received.m_header_info.m_etc_fields = challenge->m_additional_fields;
  ASSERT_EQ(client.handle_401(received), http::http_client_auth::accepted);

  const std::string nonce = read_challenge(*challenge).nonce;
  // One challenge serves three requests: the client raises nc itself and needs no further 401.
  for (int i = 1; i <= 3; ++i)
  {
    const auto field = client.get_auth_field("POST", "/json_rpc");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->first, "Authorization");
    char nc[9];
    std::snprintf(nc, sizeof(nc), "%08x", i);
    // The client sends no cnonce. Its place in the formula stays but is empty, which gives the two
    // colons in "::auth:".
    const std::string a = md5("rpc:kavrel-rpc:pass");
    const std::string expected = "Digest algorithm=MD5,nonce=\"" + nonce + "\",realm=\"kavrel-rpc\",response=\"" +
                                 md5(a + ":" + nonce + ":" + nc + "::auth:" + md5("POST:/json_rpc")) +
                                 "\",uri=\"/json_rpc\",username=\"rpc\",qop=auth,nc=" + nc;
    EXPECT_EQ(field->second, expected);
    // The client's own text goes back to the server, so the two sides are checked against each
    // other and not just against the formula here.
    auto r = request("POST", field->second);
    EXPECT_FALSE(server.do_get_response(r)) << i;
  }
}

TEST(digest_client, judges_401_answers)
{
  // Makes one header field per challenge; an empty list gives a 401 without any challenge.
  const auto answer = [](std::vector<std::string> challenges) {
    http::http_response_info r;
    for (auto& c : challenges)
      r.m_header_info.m_etc_fields.emplace_back("WWW-Authenticate", c);
    return r;
  };
  using status = http::http_client_auth::status;
  // A challenge is usable if its algorithm is MD5, in any case or not given, and its qop is absent
  // or lists "auth" as an item of its own; "auth-int" doesn't count as one. An unusable challenge
  // is passed over, and a later one may still be accepted.
  struct
  {
    const char* name;
    std::vector<std::string> first;
    status verdict;
  } first_cases[] = {
    {"MD5-sess only", {"Digest algorithm=MD5-sess,realm=\"r\",nonce=\"n\",qop=\"auth\""}, status::bad_challenge},
    {"SHA-256 only", {"Digest algorithm=SHA-256,realm=\"r\",nonce=\"n\""}, status::bad_challenge},
    {"auth-int only", {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\""}, status::bad_challenge},
    {"no challenge", {}, status::bad_challenge},
    {"auth-int and auth, comma", {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int,auth\""}, status::accepted},
    {"auth-int and auth, space", {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int auth\""}, status::accepted},
    {"md5 in lower case", {"Digest algorithm=md5,realm=\"r\",nonce=\"n\""}, status::accepted},
    {"unusable then usable", {"Basic realm=\"r\"", "Digest realm=\"r\",nonce=\"n\""}, status::accepted},
  };
  for (const auto& c : first_cases)
  {
    // A new client per row, because one that has already sent a header judges the next 401
    // differently, as shown further down.
    http::http_client_auth client(http::login{"u", "p"});
    EXPECT_EQ(client.handle_401(answer(c.first)), c.verdict) << c.name;
  }

  // Without qop: no qop or nc pieces; opaque comes back unchanged.
  http::http_client_auth client(http::login{"u", "p"});
  ASSERT_EQ(client.handle_401(answer({"Digest realm=\"r\",nonce=\"n\",opaque=\"o\\\"q\""})), status::accepted);
  auto field = client.get_auth_field("GET", "/a\"b");
  ASSERT_TRUE(field);
  // No qop was offered, so the response below is made of three parts: this hash, the nonce "n" and
  // the hash of method and uri.
  const std::string a = md5("u:r:p");
  EXPECT_EQ(field->second, "Digest algorithm=MD5,nonce=\"n\",realm=\"r\",response=\"" +
                             md5(a + ":n:" + md5("GET:/a\"b")) + "\",uri=\"/a\"b\",username=\"u\",opaque=\"o\\\"q\"");

  // After a header was sent: stale TRUE takes the new nonce, anything else
  // means bad credentials and drops the challenge.
  ASSERT_EQ(client.handle_401(answer({"Digest realm=\"r\",nonce=\"m\",qop=auth,stale=\"TRUE\""})), status::accepted);
  field = client.get_auth_field("GET", "/");
  ASSERT_TRUE(field);
  EXPECT_NE(field->second.find("nonce=\"m\""), std::string::npos);
  // The count belongs to the nonce, so it begins at 1 with the new one.
  EXPECT_NE(field->second.find(",nc=00000001"), std::string::npos);
  EXPECT_EQ(client.handle_401(answer({"Digest realm=\"r\",nonce=\"k\",qop=auth,stale=false"})), status::bad_credentials);
  // With the challenge dropped the client is back where it began, and has no field to offer until
  // another challenge is accepted.
  EXPECT_FALSE(client.get_auth_field("GET", "/"));
}

TEST(digest_server, nonces_serve_every_connection_once_per_count)
{
  http::http_server_auth server(http::login{"rpc", "pass"}, counting_rng());
  // A copy is what another connection holds: the same nonces.
  http::http_server_auth other_connection = server;
  digest_fields f;
  f.nonce = read_challenge(*server.do_get_response(request("POST"))).nonce;

  // The rows build on one another, so their order matters. After 0x50, which is 80, the window
  // reaches back 63 counts: 0x11, or 17, is still inside, while 0x10, or 16, lies 64 behind and is
  // refused though it was never used. 0x1F is the same count as 0x1f. In the last row nc is just a
  // label, since value() leaves it out without qop.
  struct
  {
    const char* nc;
    const char* qop;
    bool admitted;
  } steps[] = {
    {"00000001", "auth", true},
    {"00000001", "auth", false},   // replayed
    {"00000003", "auth", true},    // counts may arrive out of order ...
    {"00000002", "auth", true},
    {"00000003", "auth", false},   // ... but each only once
    {"00000050", "auth", true},
    {"0000001f", "auth", true},    // still inside the window of 64 counts
    {"00000011", "auth", true},
    {"0000001F", "auth", false},
    {"00000010", "auth", false},   // below it: cannot be told from a replay
    {"00000051", "", false},       // a nonce already counted serves no request without a count
  };
  int i = 0;
  for (const auto& step : steps)
  {
    f.nc = step.nc;
    f.qop = step.qop;
    // Odd rows go to one copy and even rows to the other, so the replay in the second row reaches
    // a connection that didn't see the first use.
    auto& auth = ++i % 2 ? server : other_connection;
    const auto answer = auth.do_get_response(request("POST", f.value()));
    EXPECT_EQ(!answer, step.admitted) << step.nc;
    if (answer)
      EXPECT_EQ(read_challenge(*answer).stale, "true") << step.nc;
  }

  // Without a count a nonce serves one request, on whichever connection.
  f.qop = "";
  // A new nonce, as the one above has been used with counts.
  f.nonce = read_challenge(*server.do_get_response(request("POST"))).nonce;
  EXPECT_FALSE(other_connection.do_get_response(request("POST", f.value())));
  EXPECT_TRUE(server.do_get_response(request("POST", f.value())));
  f.qop = "auth";
  f.nc = "00000002";
  // Use without a count closes the nonce for good: a later request with a count is refused too.
  EXPECT_TRUE(server.do_get_response(request("POST", f.value())));
}

TEST(digest_server, forgets_nonces_after_their_lifetime_and_beyond_the_table)
{
  http::digest_limits limits;
  // Short enough for the test to wait out. The sleeps below depend on it: 80 ms has to stay under
  // it and 200 ms above it.
  limits.nonce_lifetime = std::chrono::milliseconds(150);
  limits.max_nonces = 2;
  http::http_server_auth auth(http::login{"rpc", "pass"}, counting_rng(), limits);
  digest_fields f;
  f.nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;
  EXPECT_FALSE(auth.do_get_response(request("POST", f.value())));
  // Used now and then, it stays.
  for (int i = 2; i <= 4; ++i)
  {
    // Three waits make 240 ms, more than the lifetime, so the nonce lives on only if each use
    // starts its time anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    f.nc = "0000000" + std::to_string(i);
    EXPECT_FALSE(auth.do_get_response(request("POST", f.value()))) << i;
  }
  // Unused past its lifetime, it is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A count not used before, so the refusal comes from the age of the nonce and not from a replay.
  f.nc = "00000005";
  auto answer = auth.do_get_response(request("POST", f.value()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_challenge(*answer).stale, "true");

  // Two more challenges push the oldest nonce out of a table of two.
  digest_fields g;
  // This nonce takes one of the two places. The first challenge below fills the other, and the
  // second needs the place of the oldest, which is this one.
  g.nonce = read_challenge(*answer).nonce;
  auth.do_get_response(request("POST"));
  auth.do_get_response(request("POST"));
  // Sent without a wait, so it is the size of the table and not the lifetime that makes the nonce
  // stale.
  answer = auth.do_get_response(request("POST", g.value()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_challenge(*answer).stale, "true");
}

TEST(digest_server, slows_down_wrong_logins_per_host)
{
  http::digest_limits limits;
  // The first two failures of a host cost nothing; the delay starts with the third.
  limits.free_failures = 2;
  limits.first_delay = std::chrono::milliseconds(100);
  limits.max_delay = std::chrono::milliseconds(700);
  http::http_server_auth auth(http::login{"rpc", "pass"}, counting_rng(), limits);
  digest_fields wrong;
  wrong.password = "guess";
  // The nonce is a good one, so these requests fail on the password and count as wrong logins, not
  // as stale ones.
  wrong.nonce = read_challenge(*auth.do_get_response(request("POST"))).nonce;
  // The wrong logins each connection has made, as its handler keeps them.
  std::size_t guesser = 0, other_guesser = 0, front_end = 0;
  // Returns whether the request was refused, whether it counted as a wrong login, and the delay in
  // milliseconds. The connection's counter is passed by reference, as the server changes it.
  const auto attempt = [&](const std::string& host, const digest_fields& f, std::size_t& connection) {
    bool failed = false;
    // Starts at a value no row expects, so a delay of 0 shows that the call has set it.
    std::chrono::milliseconds delay{-1};
    // Kept as a statement of its own, because failed and delay must be filled before the tuple
    // reads them.
    const bool refused =
      static_cast<bool>(auth.do_get_response(request("POST", f.value()), host, connection, failed, delay));
    return std::make_tuple(refused, failed, delay.count());
  };
  using result = std::tuple<bool, bool, long long>;
  // Doubles from 100 after the two free failures: 100, 200, 400. The next would be 800 and is held
  // at the maximum of 700.
  const long long expected[] = {0, 0, 100, 200, 400, 700, 700};
  for (const long long delay : expected)
    EXPECT_EQ(attempt("10.0.0.1", wrong, guesser), result(true, true, delay));
  EXPECT_EQ(guesser, std::size(expected));
  // Another host is not slowed; neither is a request without credentials or
  // a stale one.
  std::size_t elsewhere = 0;
  EXPECT_EQ(attempt("10.0.0.2", wrong, elsewhere), result(true, true, 0));
  digest_fields stale;
  stale.nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  // This host has seven failures by now, yet a nonce the server doesn't know adds no failure and
  // brings no delay, as it says nothing about the password.
  EXPECT_EQ(attempt("10.0.0.1", stale, guesser), result(true, false, 0));

  // A client of the same host that logs in (a front end polling from the
  // guesser's address) clears nothing of what others did there...
  digest_fields right;
  // The wrong logins sent count 1 of this nonce many times, but a failed check doesn't use it up,
  // so the right login can still begin at 1.
  right.nonce = wrong.nonce;
  for (int i = 1; i <= 3; ++i)
  {
    right.nc = "0000000" + std::to_string(i);
    EXPECT_EQ(attempt("10.0.0.1", right, front_end), result(false, false, 0));
  }
  // A new connection with no failures of its own still gets the full delay, because the delay
  // follows the host.
  EXPECT_EQ(attempt("10.0.0.1", wrong, other_guesser), result(true, true, 700));
  // ...and one that mistyped first and then got in takes back its own
  // mistakes only.
  std::size_t typo = 0;
  EXPECT_EQ(attempt("10.0.0.3", wrong, typo), result(true, true, 0));
  EXPECT_EQ(attempt("10.0.0.3", wrong, typo), result(true, true, 0));
  // The third failure on this host, and so the first with a delay, although the two before came
  // from another connection.
  EXPECT_EQ(attempt("10.0.0.3", wrong, other_guesser), result(true, true, 100));
  // Counts 1 to 3 of this nonce were spent by the front end above.
  right.nc = "00000004";
  EXPECT_EQ(attempt("10.0.0.3", right, typo), result(false, false, 0));
  EXPECT_EQ(typo, 0u);
  // The host had three failures and the login took back the two of its own connection, leaving
  // one. This is the second and still free; the next is the third and waits 100 ms again.
  EXPECT_EQ(attempt("10.0.0.3", wrong, other_guesser), result(true, true, 0));
  EXPECT_EQ(attempt("10.0.0.3", wrong, other_guesser), result(true, true, 100));
}
