// The SOCKS 4a client: request bytes, replies, errors and deadlines against
// a scripted proxy, and the wallet's HTTP client through Debian's danted
// (SOCKS 4, IPv4 destinations) on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "background_process.h"
#include "net/error.h"
#include "net/http.h"
#include "net/i2p_address.h"
#include "net/socks.h"
#include "net/socks_connect.h"
#include "net/tor_address.h"
#include "scripted_server.h"
#include "test_support.h"

namespace nu = quex::net_utils;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using kavrel_test::read_bytes;
using kavrel_test::read_request;
using kavrel_test::scripted_server;
using kavrel_test::send_bytes;

namespace
{
  // Serves only to fill and read request buffers: no test opens its socket or runs its io_context,
  // so finish() has nothing to do.
  struct inspect_client final : net::socks::client
  {
    inspect_client(boost::asio::io_context& io, net::socks::version ver) : client(tcp::socket{io}, ver) {}
    void finish(boost::system::error_code, std::shared_ptr<client>) override {}
  };

  std::string hex(boost::string_ref bytes) { return kavrel_test::to_hex(bytes.data(), bytes.size()); }

  // Takes ints because a byte such as 0xA1 does not fit a signed char and would be a narrowing
  // error in a braced list of char.
  std::string bytes(std::initializer_list<int> values)
  {
    std::string out;
    for (const int v : values)
      out += static_cast<char>(v);
    return out;
  }

  // The outcome of one connector exchange, driven on this thread.
  boost::system::error_code exchange(const tcp::endpoint& proxy, const std::string& host, const std::string& port,
                                     std::chrono::milliseconds deadline = 2000ms)
  {
    // Declared before the timer, which is bound to it and so must be destroyed first.
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    timer.expires_after(deadline);
    auto future = net::socks::connector{proxy}(host, port, timer);
    // The handlers that complete the future run only inside this loop. Calling get() first would
    // block this thread with nobody left to make the future ready.
    while (!future.is_ready())
      io.run_one();
    timer.cancel();
    try
    {
      // Only Boost errors become a returned code. The std::system_error raised for a bad port or
      // an overlong name passes through to the caller, which is what the refusal test catches.
      future.get();
      return {};
    }
    catch (const boost::system::system_error& e)
    {
      return e.code();
    }
  }

  tcp::endpoint loopback(std::uint16_t port) { return {boost::asio::ip::address_v4::loopback(), port}; }
}

TEST(socks_client, builds_the_request_bytes)
{
  boost::asio::io_context io;
  inspect_client v4a{io, net::socks::version::v4a};
  ASSERT_TRUE(v4a.prepare_connect(nu::ipv4_network_address{htonl(0x7F000001), 8080}));
  EXPECT_EQ("04011f907f00000100", hex(v4a.buffer()));
  ASSERT_TRUE(v4a.prepare_connect("node.example", 18081));
  EXPECT_EQ("040146a100000001" "00" + hex("node.example") + "00", hex(v4a.buffer()));
  EXPECT_TRUE(v4a.prepare_connect(std::string(1014, 'h'), 1));
  // The largest request: 8 header bytes, 1 for the empty user id, 1014 of name and 1 closing zero
  // make 1024. One more character is refused.
  EXPECT_EQ(1024u, v4a.buffer().size());
  EXPECT_FALSE(v4a.prepare_connect(std::string(1015, 'h'), 1));
  // A refused prepare leaves the buffer empty, so the request accepted just before it cannot be
  // sent by mistake.
  EXPECT_EQ(0u, v4a.buffer().size());
  EXPECT_FALSE(v4a.prepare_resolve("node.example"));

  const std::string onion = "abcdefghijklmnop.onion";
  ASSERT_TRUE(v4a.prepare_connect(*net::tor_address::make(onion + ":9")));
  EXPECT_EQ("0401000900000001" "00" + hex(onion) + "00", hex(v4a.buffer()));
  const std::string b32 = std::string(52, 'a') + ".b32.i2p";
  ASSERT_TRUE(v4a.prepare_connect(*net::i2p_address::make(b32)));
  // This address is made without a port, and the request carries port 1.
  EXPECT_EQ("0401000100000001" "00" + hex(b32) + "00", hex(v4a.buffer()));
  EXPECT_FALSE(v4a.prepare_connect(net::tor_address::unknown()));
  EXPECT_FALSE(v4a.prepare_connect(net::i2p_address::unknown()));

  inspect_client v4{io, net::socks::version::v4};
  EXPECT_TRUE(v4.prepare_connect(nu::ipv4_network_address{htonl(0x7F000001), 1}));
  // Plain version 4 has only the four address bytes and no field for a name, so host names and
  // onion addresses are refused while IPv4 is accepted.
  EXPECT_FALSE(v4.prepare_connect("node.example", 1));
  EXPECT_FALSE(v4.prepare_connect(*net::tor_address::make(onion)));

  inspect_client tor{io, net::socks::version::v4a_tor};
  ASSERT_TRUE(tor.prepare_resolve("node.example"));
  // Resolving is command 0xF0, accepted here by the Tor variant and refused by plain v4a above.
  // There is no port to give, so those two bytes are zero.
  EXPECT_EQ("04f0000000000001" "00" + hex("node.example") + "00", hex(tor.buffer()));
}

TEST(socks_client, names_its_errors)
{
  using net::socks::error;
  EXPECT_STREQ("net::socks::error_category", net::socks::error_category().name());
  EXPECT_EQ("Socks request rejected or failed", make_error_code(error::rejected).message());
  // The value 1 has no message of its own, yet it must still compare as a protocol error: the
  // reply test expects this code when the proxy answers with code byte 0.
  EXPECT_EQ("Unknown net::socks::error", boost::system::error_code(1, net::socks::error_category()).message());
  EXPECT_EQ(boost::system::error_code(1, net::socks::error_category()), boost::system::errc::protocol_error);
  EXPECT_EQ(make_error_code(error::unexpected_version), boost::system::errc::protocol_error);
  EXPECT_EQ(make_error_code(error::short_read), boost::system::errc::io_error);
  EXPECT_EQ(make_error_code(error::short_write), boost::system::errc::io_error);
}

TEST(socks_connector, refuses_bad_ports_and_names_before_connecting)
{
  scripted_server proxy{{}};
  // 65536 is one past the range, and "+80" and "80a" check that a sign or trailing text is not
  // skipped over by the number parsing.
  for (const char* port : {"", "65536", "+80", "80a"})
  {
    try
    {
      exchange(loopback(proxy.port()), "127.0.0.1", port);
      ADD_FAILURE() << port;
    }
    catch (const std::system_error& e)
    {
      EXPECT_EQ(std::error_code(net::error::invalid_port), e.code());
      EXPECT_EQ("Remote port for socks proxy: Invalid port value (expected 0-65535)", std::string(e.what()));
    }
  }
  EXPECT_THROW(exchange(loopback(proxy.port()), std::string(1015, 'h'), "80"), std::system_error);
  // Counted after all the refusals, the long name included: each must come before a connection is
  // opened.
  EXPECT_EQ(0u, proxy.connections());
}

TEST(socks_connector, reads_the_proxy_reply)
{
  // The six bytes after the 0x5A code are nonzero on purpose: a granted reply is accepted whatever
  // address and port it carries.
  const std::string granted = bytes({0, 0x5A, 1, 2, 3, 4, 5, 6});
  // The closing zero is added as a one-character std::string, since appending the literal "\0"
  // would stop at its first byte and add nothing.
  const std::string host_request = bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "node.example" + std::string(1, '\0');
  const struct
  {
    const char* name;
    std::string host;
    // Also sets how many bytes the proxy reads before it replies, so a client that sends too few
    // gets no reply.
    std::string request;
    // The short row sends 3 of the 8 reply bytes, and the connection then ends, which gives eof
    // rather than a missed deadline.
    std::string reply;
    boost::system::error_code expected;
  } cases[] = {
    {"granted, IPv4", "127.0.0.1", bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), granted, {}},
    {"granted, name", "node.example", host_request, granted, {}},
    {"all ones is a name", "255.255.255.255", bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "255.255.255.255" + '\0', granted,
     {}},
    {"rejected", "node.example", host_request, bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}),
     make_error_code(net::socks::error::rejected)},
    {"code 0", "node.example", host_request, bytes({0, 0, 0, 0, 0, 0, 0, 0}),
     boost::system::error_code(1, net::socks::error_category())},
    {"version 4", "node.example", host_request, bytes({4, 0x5A, 0, 0, 0, 0, 0, 0}),
     make_error_code(net::socks::error::unexpected_version)},
    {"short reply", "node.example", host_request, bytes({0, 0x5A, 0}), boost::asio::error::eof},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_server proxy{{{read_bytes(static_cast<int>(c.request.size())), send_bytes(c.reply)}}};
    EXPECT_EQ(c.expected, exchange(loopback(proxy.port()), c.host, "80"));
    const auto seen = proxy.requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(hex(c.request), hex(seen[0]));
  }
}

TEST(socks_connector, gives_up_when_the_deadline_passes)
{
  // An IPv4 request is 9 bytes, 8 of header and the user id's zero. The proxy then stays silent
  // for 3 s, so only the 200 ms deadline can end the exchange in time.
  scripted_server proxy{{{read_bytes(9), kavrel_test::pause_ms(3000)}}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(boost::asio::error::operation_aborted, exchange(loopback(proxy.port()), "127.0.0.1", "80", 200ms));
  // The bound lies well above the 200 ms deadline, to allow for a slow machine, and well below the
  // proxy's 3 s pause.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST(socks_http_client, calls_a_named_daemon_through_a_socks4a_proxy)
{
  // 0x46A1 is the URL's port 18081. The daemon's name travels in the request, so the proxy is the
  // one asked to resolve it.
  const std::string request = bytes({4, 1, 0x46, 0xA1, 0, 0, 0, 1, 0}) + "daemon.example" + std::string(1, '\0');
  scripted_server proxy{{{read_bytes(static_cast<int>(request.size())), send_bytes(bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})),
                          read_request(), send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntunnel")}}};
  net::http::client_factory factory;
  const auto client = factory.create();
  ASSERT_TRUE(client->set_proxy("127.0.0.1:" + proxy.port_text()));
  ASSERT_TRUE(client->set_server("http://daemon.example:18081", boost::none, nu::ssl_options_t{}));
  const quex::net_utils::http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client->invoke_get("/get_info", 2000ms, std::string(), &reply));
  EXPECT_EQ("tunnel", reply->m_body);
  const auto seen = proxy.requests();
  // The SOCKS request and the HTTP request are recorded separately, in the order of the script's
  // two reads.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(hex(request), hex(seen[0]));
  // Position 0 means the recorded text starts with this. Nothing of the SOCKS exchange may leak
  // into the HTTP stream.
  EXPECT_EQ(0u, seen[1].find("GET /get_info HTTP/1.1\r\nHost: daemon.example\r\n"));
}

TEST(socks_http_client, sets_tcp_no_delay_on_the_tunnel)
{
  // The pause at the end keeps the connection open long enough for its socket option to be looked
  // up after the reply.
  scripted_server proxy{{{read_bytes(9), send_bytes(bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})), read_request(),
                          send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), kavrel_test::pause_ms(1000)}}};
  net::http::client client;
  ASSERT_TRUE(client.set_proxy("127.0.0.1:" + proxy.port_text()));
  client.set_server("127.0.0.1", "18081", boost::none, nu::ssl_options_t{});
  ASSERT_TRUE(client.invoke_get("/", 2000ms));
  // Looked up by the proxy's port, because the client's TCP peer is the proxy and not the daemon
  // at 18081.
  EXPECT_EQ(1, kavrel_test::no_delay_towards(proxy.port()));
}

TEST(socks_http_client, never_goes_direct_after_a_bad_proxy_text)
{
  // A daemon that would answer a direct call, so a client falling back to one would succeed and be
  // counted.
  scripted_server daemon{{{read_request(), send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}}};
  net::http::client client;
  EXPECT_FALSE(client.set_proxy("localhost:9050"));
  client.set_server("127.0.0.1", daemon.port_text(), boost::none, nu::ssl_options_t{});
  // The refused proxy text must keep blocking calls, even though set_server came after it and
  // named a reachable daemon.
  EXPECT_FALSE(client.invoke_get("/", 1000ms));
  EXPECT_EQ(0u, daemon.connections());
  EXPECT_TRUE(client.set_proxy(""));
  EXPECT_TRUE(client.invoke_get("/", 1000ms));
  EXPECT_EQ(1u, daemon.connections());
  quex::net_utils::http::http_simple_client plain;
  // The plain client refuses even a well-formed proxy address.
  EXPECT_FALSE(plain.set_proxy("127.0.0.1:9050"));
}

TEST(socks_http_client, calls_through_danted)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  {
    // The enclosing block closes the stream, so the whole configuration is on disk before danted
    // starts and reads it.
    std::ofstream conf{dir.file("danted.conf")};
    conf << "logoutput: " << dir.file("danted.log") << "\n"
         << "internal: 127.0.0.1 port = " << port << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\nsocksmethod: none\n"
         << "user.privileged: root\nuser.unprivileged: nobody\n"
         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
  }
  kavrel_test::background_process danted{
    {"danted", "-f", dir.file("danted.conf"), "-p", dir.file("danted.pid"), "-N", "1"}, dir.file("danted.out"), port};

  // Both exchanges belong to one scripted connection, so the second call has to reuse the tunnel
  // opened by the first.
  scripted_server daemon{{{read_request(), send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"),
                           read_request(), send_bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain")}}};
  net::http::client client;
  ASSERT_TRUE(client.set_proxy("127.0.0.1:" + std::to_string(port)));
  client.set_server("127.0.0.1", daemon.port_text(), boost::none, nu::ssl_options_t{});
  const quex::net_utils::http::http_response_info* reply = nullptr;
  ASSERT_TRUE(client.invoke_get("/one", 3000ms, std::string(), &reply));
  EXPECT_EQ("proxy", reply->m_body);
  ASSERT_TRUE(client.invoke_get("/two", 3000ms, std::string(), &reply));
  EXPECT_EQ("again", reply->m_body);
  EXPECT_EQ(1u, daemon.connections());
}
