// TLS handshakes against the openssl tool on the loopback interface: our
// server against `openssl s_client`, our client against `openssl s_server`,
// with the versions, fingerprints, CA files and autodetect rules that decide
// who gets through.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "net/net_ssl.h"
#include "openssl_peer.h"
#include "tls_material.h"

namespace nu = quex::net_utils;
namespace asio = boost::asio;

namespace
{
  constexpr std::uint64_t handshake_ms = 10000;

  struct outcome
  {
    bool ok;
    std::string peer;  // what the openssl tool printed
    std::string logs;  // our "net.ssl" records
  };

  using context_change = std::function<void(asio::ssl::context&)>;

  // Our server side of one connection from `openssl s_client` + `args`.
  outcome serve_one(const nu::ssl_options_t& options, const std::vector<std::string>& args,
                    const context_change& change = {})
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto context = options.create_context();
    if (change)
      change(context);
    nu::ssl_stream stream(io, context);

    std::vector<std::string> client{"s_client", "-connect", "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())};
    client.insert(client.end(), args.begin(), args.end());
    net_test::openssl_peer peer(client);
    if (!net_test::accept_one(io, acceptor, stream.next_layer()))
      return {false, peer.finish(), "no connection"};

    kavrel_test::log_capture logs("net.ssl:DEBUG");
    const bool ok = options.handshake(io, stream, asio::ssl::stream_base::server, asio::const_buffer{}, "", handshake_ms);
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
    return {ok, peer.finish(), logs.all_text()};
  }

  // Our client side of one connection to `openssl s_server` + `args`.
  outcome connect_one(const nu::ssl_options_t& options, const std::string& host, const std::vector<std::string>& args)
  {
    std::vector<std::string> server{"s_server", "-accept", "127.0.0.1:0", "-naccept", "1"};
    server.insert(server.end(), args.begin(), args.end());
    net_test::openssl_peer peer(server);
    const auto port = peer.accept_port();

    asio::io_context io;
    auto context = options.create_client_context();
    nu::ssl_stream stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});

    kavrel_test::log_capture logs("net.ssl:DEBUG");
    const bool ok = options.handshake(io, stream, asio::ssl::stream_base::client, asio::const_buffer{}, host, handshake_ms);
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
    return {ok, peer.finish(), logs.all_text()};
  }

  std::vector<std::string> identity_args(const net_test::tls_identity& id)
  {
    return {"-key", id.key, "-cert", id.cert};
  }

  std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
  {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Client options that present a fixed identity, so that no RSA key is
  // generated per context.
  nu::ssl_options_t client_options(nu::ssl_options_t options)
  {
    options.auth = {net_test::tls().other.key, net_test::tls().other.cert};
    return options;
  }

  nu::ssl_options_t server_options(nu::ssl_options_t options = nu::ssl_options_t{nu::ssl_support_t::enabled})
  {
    options.auth = {net_test::tls().server.key, net_test::tls().server.cert};
    return options;
  }
}

TEST(tls_loopback, our_server_and_openssl_client_agree)
{
  const auto& m = net_test::tls();
  // The client checks our certificate against the one openssl req made.
  const auto r = serve_one(server_options(), {"-CAfile", m.server.cert, "-verify_return_error", "-verify_hostname",
                                              "localhost", "-servername", "localhost"});
  EXPECT_TRUE(r.ok) << r.logs << r.peer;
  EXPECT_TRUE(contains(r.peer, "Verify return code: 0 (ok)")) << r.peer;
  EXPECT_TRUE(contains(r.peer, "TLSv1.3")) << r.peer;
  // With no CA file and no fingerprints the server asks for no client
  // certificate.
  EXPECT_TRUE(contains(r.peer, "No client certificate CA names sent")) << r.peer;
  EXPECT_TRUE(contains(r.logs, "SSL handshake success")) << r.logs;
}

TEST(tls_loopback, our_client_and_openssl_server_agree)
{
  const auto& m = net_test::tls();
  // Our client trusts exactly the server's certificate (the trusted file at
  // depth 0). The openssl server shows that certificate only to a client
  // that names "localhost" (SNI), and another one otherwise.
  const auto options = client_options(nu::ssl_options_t({}, m.server.cert));
  const std::vector<std::string> by_name{"-servername", "localhost", "-key2", m.server.key, "-cert2", m.server.cert};
  const auto r = connect_one(options, "localhost", identity_args(m.other) + by_name);
  EXPECT_TRUE(r.ok) << r.logs << r.peer;
  EXPECT_TRUE(contains(r.peer, "CIPHER is TLS_")) << r.peer;
  EXPECT_FALSE(connect_one(options, "", identity_args(m.other) + by_name).ok);

  // The same server, not in the trusted file of another CA.
  const auto refused = connect_one(client_options(nu::ssl_options_t({}, m.ca.cert)), "localhost", identity_args(m.server));
  EXPECT_FALSE(refused.ok) << refused.logs;
  EXPECT_TRUE(contains(refused.logs, "SSL certificate is not in the allowed list, connection dropped")) << refused.logs;
}

TEST(tls_loopback, a_client_without_files_makes_its_identity_only_for_a_server_that_asks)
{
  const auto& m = net_test::tls();
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  options.verification = nu::ssl_verification_t::verify_none;
  {
    kavrel_test::log_capture logs("net.ssl:INFO");
    auto context = options.create_client_context();
    EXPECT_EQ(SSL_CTX_get0_certificate(context.native_handle()), nullptr);
    EXPECT_FALSE(logs.has("Generating SSL certificate")) << logs.all_text();
  }
  struct
  {
    std::vector<std::string> server_args;
    bool asked;
  } cases[] = {{{}, false}, {{"-Verify", "1"}, true}};
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("net.ssl:INFO");
    const auto r = connect_one(options, "", identity_args(m.server) + c.server_args);
    EXPECT_TRUE(r.ok) << r.logs << r.peer;
    EXPECT_EQ(logs.count("Generating SSL certificate"), c.asked ? 1u : 0u) << logs.all_text();
    // The openssl server shows the certificate it was given.
    EXPECT_EQ(contains(r.peer, "Client certificate"), c.asked) << r.peer;
  }
}

TEST(tls_loopback, refuses_protocols_older_than_tls12)
{
  // The openssl tool offers old versions only at security level 0; ours is
  // lowered to the same level so that only our protocol options decide.
  const context_change level0 = [](asio::ssl::context& c) { SSL_CTX_set_security_level(c.native_handle(), 0); };
  struct
  {
    const char* version;
    bool ok;
  } cases[] = {{"-tls1", false}, {"-tls1_1", false}, {"-tls1_2", true}, {"-tls1_3", true}};
  for (const auto& c : cases)
  {
    const auto r = serve_one(server_options(), {c.version, "-cipher", "DEFAULT:@SECLEVEL=0"}, level0);
    EXPECT_EQ(r.ok, c.ok) << c.version << "\n" << r.logs << r.peer;
    if (!c.ok)
    {
      EXPECT_TRUE(contains(r.logs, "SSL handshake failed, connection dropped: unsupported protocol")) << r.logs;
    }
  }
}

TEST(tls_loopback, allows_exactly_the_listed_fingerprints)
{
  const auto& m = net_test::tls();
  const auto right = m.server.fingerprint;
  const auto wrong = m.other.fingerprint;
  const std::vector<std::uint8_t> truncated(right.begin(), right.end() - 1);
  using s = nu::ssl_support_t;
  struct
  {
    const char* name;
    std::vector<std::vector<std::uint8_t>> list;
    s support;
    bool ok;
  } cases[] = {
    {"right", {right}, s::enabled, true},
    {"right among others", {wrong, m.ca.fingerprint, right, m.client.fingerprint}, s::enabled, true},
    {"wrong", {wrong}, s::enabled, false},
    {"truncated", {truncated}, s::enabled, false},
    {"wrong, autodetect", {wrong}, s::autodetect, false},
    {"right, autodetect", {right}, s::autodetect, true},
  };
  for (const auto& c : cases)
  {
    auto options = client_options(nu::ssl_options_t(c.list, ""));
    options.support = c.support;
    const auto r = connect_one(options, "localhost", identity_args(m.server));
    EXPECT_EQ(r.ok, c.ok) << c.name << "\n" << r.logs;
    EXPECT_EQ(contains(r.logs, "SSL certificate is not in the allowed list, connection dropped"), !c.ok) << c.name << r.logs;
    EXPECT_FALSE(contains(r.logs, "SSL peer has not been verified")) << c.name << r.logs;
  }
}

TEST(tls_loopback, a_given_ca_decides_which_clients_get_in)
{
  const auto& m = net_test::tls();
  using s = nu::ssl_support_t;
  struct
  {
    const char* name;
    s support;
    std::vector<std::string> client;
    bool ok;
  } cases[] = {
    {"signed by the CA", s::enabled, identity_args(m.client), true},
    {"self-signed", s::enabled, identity_args(m.other), false},
    {"no certificate", s::enabled, {}, false},
    {"signed by the CA, autodetect", s::autodetect, identity_args(m.client), true},
    {"self-signed, autodetect", s::autodetect, identity_args(m.other), false},
    {"no certificate, autodetect", s::autodetect, {}, false},
  };
  for (const auto& c : cases)
  {
    auto options = server_options(nu::ssl_options_t({}, m.ca.cert));
    options.verification = nu::ssl_verification_t::verify_user_ca;
    options.support = c.support;
    const auto r = serve_one(options, c.client);
    EXPECT_EQ(r.ok, c.ok) << c.name << "\n" << r.logs << r.peer;
    EXPECT_FALSE(contains(r.logs, "SSL peer has not been verified")) << c.name << r.logs;
  }

  // A client pinned by fingerprint gets in without the CA.
  const auto pinned = serve_one(server_options(nu::ssl_options_t({m.other.fingerprint}, "")), identity_args(m.other));
  EXPECT_TRUE(pinned.ok) << pinned.logs << pinned.peer;
}

TEST(tls_loopback, autodetect_lets_an_unverified_peer_through_with_a_warning_unless_trusted)
{
  const auto& m = net_test::tls();
  // "other" is self-signed: the system trust store does not know it.
  const auto options = client_options(nu::ssl_options_t{nu::ssl_support_t::autodetect});
  const auto r = connect_one(options, "localhost", identity_args(m.other));
  EXPECT_TRUE(r.ok) << r.logs;
  EXPECT_TRUE(contains(r.logs, "SSL peer has not been verified")) << r.logs;
  EXPECT_FALSE(options.verification_enforced());
  EXPECT_FALSE(options.has_strong_verification("localhost"));

  // A peer the user marked trusted is verified for real.
  auto trusted = options;
  trusted.trusted_peer = true;
  const auto refused = connect_one(trusted, "localhost", identity_args(m.other));
  EXPECT_FALSE(refused.ok) << refused.logs;
  EXPECT_FALSE(contains(refused.logs, "SSL peer has not been verified")) << refused.logs;
  EXPECT_TRUE(contains(refused.logs, "SSL certificate is not in the allowed list, connection dropped")) << refused.logs;
  EXPECT_TRUE(trusted.verification_enforced());

  // TLS required: refused as well.
  auto enabled = options;
  enabled.support = nu::ssl_support_t::enabled;
  EXPECT_FALSE(connect_one(enabled, "localhost", identity_args(m.other)).ok);
}
