// The asynchronous TCP server and its connections under a small protocol
// handler of the test's own; the direct TCP connector.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "net/abstract_tcp_server2.inl"
#include "net/direct_connect.h"
#include "socket_client.h"
#include "test_support.h"
#include "tls_material.h"

namespace nu = quex::net_utils;
using namespace std::chrono_literals;
using net_test::socket_client;

namespace
{
  // As after start-up: a fatal record ("Error starting server") is written,
  // it does not end the process.
  const bool fatal_records_do_not_abort = [] {
    // The initialiser of a namespace-scope constant runs here before main, so the flag is set
    // before the first test starts a server.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    return true;
  }();

  // Declared ahead because the two types refer to each other: the configuration's callback takes a
  // handler, and the handler holds the configuration.
  struct line_handler;

  // Shared by every connection of one server: what to do with each chunk
  // received, and what the sends answered.
  struct line_config
  {
    // Set before the server runs and then called from its worker threads. Returning false asks for
    // the connection to be closed in order; an empty function accepts all data.
    std::function<bool(line_handler&, const std::string&)> on_recv;
    // Guards the two vectors below, which workers fill while the test thread reads them. Entry i
    // of both belongs to the same send.
    std::mutex lock;
    std::vector<bool> send_results;
    std::vector<std::chrono::steady_clock::duration> send_times;
  };

  // The protocol handler given to the server template. It passes each received chunk to the shared
  // `on_recv`, which answers through `send` or acts on `endpoint` directly, so each test describes
  // its protocol in one lambda.
  struct line_handler
  {
    typedef nu::connection_context_base connection_context;
    typedef line_config config_type;

    line_handler(nu::i_service_endpoint* endpoint, config_type& config, connection_context& context)
      : endpoint(endpoint), config(config), context(context)
    {}

    bool register_connection() { return true; }
    void handle_qued_callback() {}
    bool handle_recv(const void* data, std::size_t size)
    {
      return !config.on_recv || config.on_recv(*this, std::string(static_cast<const char*>(data), size));
    }

    // The lock is taken only after do_send has returned, so a slow send does not hold up a test
    // that is polling the results. Both entries are added under one lock, which keeps the vectors
    // equally long whenever a test looks.
    bool send(std::string message)
    {
      const auto start = std::chrono::steady_clock::now();
      const bool sent = endpoint->do_send(quex::byte_slice{std::move(message)});
      std::lock_guard<std::mutex> guard(config.lock);
      config.send_results.push_back(sent);
      config.send_times.push_back(std::chrono::steady_clock::now() - start);
      return sent;
    }

    nu::i_service_endpoint* endpoint;
    config_type& config;
    connection_context& context;
  };

  using line_server = nu::boosted_tcp_server<line_handler>;
  using line_connection = nu::connection<line_handler>;

  std::unique_ptr<line_server> serve(nu::connection_type type, std::function<bool(line_handler&, const std::string&)> on_recv,
                                     nu::ssl_options_t ssl = {}, std::size_t threads = 2)
  {
    auto server = std::make_unique<line_server>(type);
    // Installed before any worker thread exists, so reading it later needs no lock.
    server->get_config_object().on_recv = std::move(on_recv);
    // Port "0" lets the system choose a free one, so servers of different tests do not collide.
    // IPv6 is off and IPv4 required, which makes a failed bind an error here.
    if (!server->init_server("0", "127.0.0.1", "", "::1", false, true, std::move(ssl)))
      throw std::runtime_error("no bind");
    server->run_server(threads, false);
    return server;
  }

  // The i / 256 term makes neighbouring blocks of 256 bytes differ, so a lost, doubled or swapped
  // block shows up. Byte 1 is 31, while byte 257 is 7967 + 1 = 7968, which is 32 modulo 256;
  // without the term both would be 31.
  std::string pattern(std::size_t size)
  {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      s[i] = static_cast<char>(i * 31 + i / 256);
    return s;
  }

  // Reads exactly `size` bytes (or what arrives before the deadline).
  std::string read_bytes(socket_client& client, std::size_t size, std::chrono::milliseconds timeout = 20000ms)
  {
    // The result is the client's whole buffer, with nothing removed. Surplus bytes that have
    // already arrived therefore make a comparison fail, and a second read on the same client has
    // to count the bytes of the first.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (client.received().size() < size && std::chrono::steady_clock::now() < deadline)
      if (!client.fill(100ms))
        break;
    return client.received();
  }
}

TEST(tcp_server, converts_port_texts_strictly)
{
  // `bad` is the text the log must name as not convertible; empty means that no such message is
  // looked for. "4294967296" is one more than 32 bits hold. "65536" is a readable number but too
  // large for a port, so it fails without an entry in `bad`. The row with "x" shows that the IPv6
  // text is checked even with IPv6 off.
  struct
  {
    std::string port, port_ipv6;
    bool ok;
    std::string bad;
  } cases[] = {
    {"0", "", true, ""},
    {"", "", true, ""},
    {"+1", "", false, "+1"},
    {" 1", "", false, " 1"},
    {"1a", "", false, "1a"},
    {"-1", "", false, "-1"},
    {"4294967296", "", false, "4294967296"},
    {"0", "x", false, "x"},
    {"65536", "", false, ""},
  };
  for (const auto& c : cases)
  {
    line_server server(nu::NET);
    // The capture has to exist before init_server is called, or the messages would be missed.
    kavrel_test::log_capture logs("net:ERROR");
    EXPECT_EQ(server.init_server(c.port, "127.0.0.1", c.port_ipv6, "::1", false, true), c.ok) << c.port;
    if (c.ok)
    {
      // An empty text and "0" both leave the choice to the system, and the port actually bound is
      // reported.
      EXPECT_NE(server.get_binded_port(), 0u);
    }
    if (!c.bad.empty())
    {
      EXPECT_TRUE(logs.has("Failed to convert port no = " + c.bad)) << logs.all_text();
    }
  }
}

TEST(tcp_server, binding_failures_follow_the_required_flags)
{
  struct
  {
    const char* name;
    std::string address, address_ipv6;
    bool use_ipv6, require_ipv4, ok;
    std::string message;
  } cases[] = {
    // Listening nowhere is a failure too. Each failure names the address,
    // the port and the system's reason.
    {"unusable IPv4, not required, no IPv6", "203.0.113.1", "::1", false, false, false,
     "Error starting server: Failed to bind IPv4 203.0.113.1:0: Cannot assign requested address, and no IPv6 in use"},
    {"unusable IPv4, not required, IPv6 listens", "203.0.113.1", "::1", true, false, true,
     "Failed to bind IPv4 203.0.113.1:0: Cannot assign requested address"},
    {"unusable IPv4, required", "203.0.113.1", "::1", false, true, false,
     "Error starting server: Failed to bind IPv4 203.0.113.1:0: Cannot assign requested address (IPv4 is required)"},
    {"both unusable", "203.0.113.1", "2001:db8::7", true, false, false,
     "Error starting server: Failed to bind IPv4 203.0.113.1:0: Cannot assign requested address, and IPv6 "
     "[2001:db8::7]:0: Cannot assign requested address"},
    {"unusable IPv6", "127.0.0.1", "2001:db8::7", true, true, true,
     "Failed to bind IPv6 [2001:db8::7]:0: Cannot assign requested address"},
  };
  for (const auto& c : cases)
  {
    line_server server(nu::NET);
    kavrel_test::log_capture logs("net:ERROR");
    EXPECT_EQ(server.init_server(0, c.address, 0, c.address_ipv6, c.use_ipv6, c.require_ipv4), c.ok) << c.name;
    // Counting instead of searching also catches a failure that is reported twice.
    EXPECT_EQ(logs.count(c.message), 1u) << c.name << "\n" << logs.all_text();
  }

  // A port another server listens on: in use, as the message says.
  {
    // The holder stays in scope for the whole block, so its port is still taken when the second
    // server asks for it.
    line_server holder(nu::NET);
    ASSERT_TRUE(holder.init_server(0, "127.0.0.1"));
    const std::string port = std::to_string(holder.get_binded_port());
    line_server second(nu::NET);
    kavrel_test::log_capture logs("net:ERROR");
    EXPECT_FALSE(second.init_server(holder.get_binded_port(), "127.0.0.1", 0, "::1", false, true));
    EXPECT_EQ(logs.count("Error starting server: Failed to bind IPv4 127.0.0.1:" + port +
                         ": Address already in use (IPv4 is required)"),
              1u)
      << logs.all_text();
  }

  // An IPv4 address text that names an IPv6 host makes an IPv6 socket.
  std::string seen;
  auto server = std::make_unique<line_server>(nu::NET);
  // `seen` is declared before the server and so outlives its threads. It is written before the
  // answer is sent, and the test reads it only after the answer has arrived.
  server->get_config_object().on_recv = [&seen](line_handler& h, const std::string&) {
    seen = h.context.m_peer_address.host_str();
    return h.send("ok");
  };
  ASSERT_TRUE(server->init_server(0, "::1"));
  server->run_server(1, false);
  socket_client client("::1", server->get_binded_port());
  client.send("x");
  EXPECT_EQ(read_bytes(client, 2), "ok");
  EXPECT_EQ(seen, "::1");

  // A TLS context that cannot be built stops the start.
  nu::ssl_options_t broken{nu::ssl_support_t::enabled};
  // A key path without a certificate path: the expected message is about the incomplete pair, not
  // about the file that does not exist.
  broken.auth.private_key_path = "/nonexistent/key.pem";
  line_server tls_server(nu::NET);
  kavrel_test::log_capture logs("net:ERROR");
  EXPECT_FALSE(tls_server.init_server(0, "127.0.0.1", 0, "::1", false, true, broken));
  EXPECT_EQ(logs.count("Error starting server: private key and certificate must be either both given or both empty"), 1u)
    << logs.all_text();
}

TEST(tcp_server, binds_ipv6_on_the_ipv4_port_argument)
{
  auto server = std::make_unique<line_server>(nu::RPC);
  server->get_config_object().on_recv = [](line_handler& h, const std::string& data) { return h.send(data); };
  // Both listeners ask for port 0 and may get different ports, which is why the loop below picks
  // the getter by address.
  ASSERT_TRUE(server->init_server(0, "127.0.0.1", 0, "::1", true, true));
  server->run_server(2, false);
  for (const auto& host : {std::string("127.0.0.1"), std::string("::1")})
  {
    socket_client client(host, host == "::1" ? server->get_binded_port_ipv6() : server->get_binded_port());
    client.send("ping");
    EXPECT_EQ(read_bytes(client, 4), "ping") << host;
  }
}

TEST(tcp_server, thread_prefix_must_name_a_server_type)
{
  line_server server(nu::RPC);
  try
  {
    // An unknown name must throw; reaching the next line is the failure. The server needs no
    // init_server call for this.
    server.set_threads_prefix("XYZ");
    ADD_FAILURE() << "XYZ accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Unknown prefix/server type:XYZ");
  }
  // The message is an INFO record, so the capture asks for that level instead of ERROR.
  kavrel_test::log_capture logs("net:INFO");
  server.set_threads_prefix("P2P");
  EXPECT_TRUE(logs.has("Set server type to: 2 from name: P2P, prefix_name = P2P")) << logs.all_text();
}

TEST(tcp_server, runs_periodic_callbacks_until_they_decline_and_stops_from_one)
{
  line_server server(nu::RPC);
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  std::atomic<int> once{0}, repeated{0};
  // Returning false takes the callback off the schedule. At 10 ms it would otherwise run about
  // fifteen times before the other one stops the server.
  server.add_idle_callback([&once] {
    ++once;
    return false;
  }, 10);
  // The stop comes from inside a callback on the server's only worker thread, so it must not wait
  // for that thread. The callback still returns true, and the count staying at 5 shows that it is
  // not run again after the stop.
  server.add_idle_callback([&repeated, &server] {
    if (++repeated == 5)
      server.send_stop_signal();
    return true;
  }, 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.run_server(1, true));  // returns after the stop from the callback
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 5);
  // Five runs at 30 ms make 150 ms only if the first run also waits a full interval instead of
  // starting at once.
  EXPECT_GE(elapsed, 150ms);
  EXPECT_TRUE(server.is_stop_signal_sent());

  // A run after a stop request returns at once, without threads.
  EXPECT_TRUE(server.run_server(2, true));
  // Another stop request on a server that has already stopped must do no harm.
  server.send_stop_signal();
}

TEST(tcp_server, stop_before_run_and_run_without_waiting)
{
  {
    line_server server(nu::NET);
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    // The request must be remembered until run_server is called, and a repeated one must change
    // nothing. If it were lost, the waiting run below would not return.
    server.send_stop_signal();
    server.send_stop_signal();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.run_server(1, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  {
    auto server = serve(nu::NET, [](line_handler& h, const std::string& data) { return h.send(data); });
    socket_client client("127.0.0.1", server->get_binded_port());
    client.send("echo");
    EXPECT_EQ(read_bytes(client, 4), "echo");
    // Two is the default thread count of `serve`.
    EXPECT_EQ(server->get_threads_count(), 2u);
    const auto start = std::chrono::steady_clock::now();
    server.reset();  // stops and waits for its threads
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The client has not closed its side, so the close it sees comes from the server's end.
    EXPECT_TRUE(client.closed_within(2s));
  }
}

namespace
{
  // Counts the process's open descriptors through Linux's /proc, one entry each, without "." and
  // "..". The descriptor that opendir itself uses is counted too, but equally in each call, so it
  // cancels out when two counts are compared. Returns 0 if the directory cannot be opened.
  std::size_t open_descriptors()
  {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
      return 0;
    while (const dirent* entry = ::readdir(dir))
      count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
  }
}

TEST(tcp_server, close_sockets_after_the_stop_gives_the_port_and_every_connection_back)
{
  auto server = serve(nu::NET, [](line_handler& h, const std::string& data) { return h.send(data); });
  const unsigned port = server->get_binded_port();
  std::vector<std::unique_ptr<socket_client>> clients;
  for (int i = 0; i < 5; ++i)
  {
    clients.push_back(std::make_unique<socket_client>("127.0.0.1", port));
    clients.back()->send("echo");
    // The echo proves that the server has accepted this connection; a bare connect could still be
    // waiting in the listen queue and would spoil the count below.
    EXPECT_EQ(read_bytes(*clients.back(), 4), "echo");
  }
  // Not while the server runs: its threads own the sockets.
  EXPECT_FALSE(server->close_sockets());
  clients.front()->send("more");
  // Eight bytes, because the first "echo" is still in the client's buffer.
  EXPECT_EQ(read_bytes(*clients.front(), 8), "echomore");

  server->send_stop_signal();
  // close_sockets refuses while threads run, so the stop is followed by a wait of at most ten
  // seconds for them to end.
  server->timed_wait_server_stop(10000);
  // The clients live in this process as well. Their five descriptors stay open and are part of
  // both counts, so the difference is the server's alone: 1 + 5 = 6.
  const std::size_t stopped = open_descriptors();
  ASSERT_TRUE(server->close_sockets());
  // The listening socket and the five connections' sockets, while the
  // server object lives on.
  EXPECT_EQ(open_descriptors() + 6, stopped);
  for (const auto& client : clients)
    EXPECT_TRUE(client->closed_within(20s));
  {
    socket_client refused;  // whose socket goes with it
    EXPECT_THROW(refused.connect("127.0.0.1", port), std::runtime_error);
  }
  // A second call finds nothing more to close.
  EXPECT_TRUE(server->close_sockets());
  EXPECT_EQ(open_descriptors() + 6, stopped);
}

TEST(tcp_server, delivers_long_messages_whole_on_every_connection_type)
{
  for (const auto type : {nu::NET, nu::RPC})
  {
    for (const std::size_t size : {std::size_t(65536), std::size_t(100000)})
    {
      // A new server for each pair of type and size. `size` is captured by value because the
      // callback runs on the worker threads.
      auto server = serve(type, [size](line_handler& h, const std::string&) { return h.send(pattern(size)); });
      socket_client client("127.0.0.1", server->get_binded_port());
      client.send("go");
      // 100000 bytes are more than the 65536 that one `fill` can take, so that answer is put
      // together from several reads.
      EXPECT_EQ(read_bytes(client, size), pattern(size)) << nu::connection_type_to_string(type) << " " << size;
    }
  }
}

TEST(tcp_server, a_full_send_queue_never_blocks_the_worker)
{
  // The first answer is larger than the socket buffers hold, so the second
  // finds the queue past its soft limit: refused at once, and the connection
  // closes in order, the queued answer still going out whole.
  const std::size_t big = 32u << 20;
  auto server = std::make_unique<line_server>(nu::RPC);
  auto& config = server->get_config_object();
  // Returns true even after the refused send, so the close seen at the end comes from the refusal
  // and not from the handler's result.
  config.on_recv = [](line_handler& h, const std::string& data) {
    if (data == "go")
    {
      h.send(pattern(big));
      h.send(std::string(1024, 'b'));
    }
    else
      h.send("pong");
    return true;
  };
  server->set_response_soft_limit(1 << 20);
  ASSERT_TRUE(server->init_server(0, "127.0.0.1"));
  // A single worker, so a send that waited for room would stop the whole server and show in the
  // checks below.
  server->run_server(1, false);

  socket_client client("127.0.0.1", server->get_binded_port());
  client.send("go");
  // The client reads nothing in the meantime, so the queue cannot drain and let the second send
  // through.
  ASSERT_TRUE(kavrel_test::poll_until([&] {
    std::lock_guard<std::mutex> guard(config.lock);
    return config.send_results.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> guard(config.lock);
    EXPECT_TRUE(config.send_results[0]);
    EXPECT_FALSE(config.send_results[1]);
    EXPECT_LT(config.send_times[1], 100ms);
  }
  // The one worker thread still serves others while the first peer reads
  // nothing.
  socket_client other("127.0.0.1", server->get_binded_port());
  other.send("ping");
  const auto asked = std::chrono::steady_clock::now();
  // Answered while most of the 32 MiB is still queued for the first client.
  EXPECT_EQ(read_bytes(other, 4, 2000ms), "pong");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

  // Only now does the first peer start to read. The comparison covers the whole buffer, so bytes
  // of the refused message would show as a difference if they had come along.
  EXPECT_EQ(read_bytes(client, big), pattern(big));
  EXPECT_TRUE(client.closed_within(5s));
}

TEST(tcp_server, a_throwing_handler_closes_its_connection_only)
{
  // The exception leaves `on_recv` and passes through `handle_recv` unhandled, so it is up to the
  // server to catch it on its worker thread.
  auto server = serve(nu::RPC, [](line_handler& h, const std::string& data) {
    if (data == "boom")
      throw std::runtime_error("handler failed");
    return h.send("ok");
  });
  kavrel_test::log_capture logs("net:ERROR");
  socket_client failing("127.0.0.1", server->get_binded_port());
  failing.send("boom");
  EXPECT_TRUE(failing.closed_within(3s));
  EXPECT_EQ(logs.count("Exception in the protocol handler: handler failed"), 1u) << logs.all_text();
  // A new connection after the failure shows that the worker survived the exception.
  socket_client other("127.0.0.1", server->get_binded_port());
  other.send("x");
  EXPECT_EQ(read_bytes(other, 2), "ok");
}

TEST(tcp_server, host_counts_leave_the_table_at_zero)
{
  // The table is shared by the whole process, so the test compares with its size at the start
  // instead of with zero.
  const std::size_t before = nu::detail::connection_host_table_size();
  auto server = serve(nu::RPC, [](line_handler& h, const std::string&) { return h.send("ok"); });
  {
    std::vector<std::unique_ptr<socket_client>> clients;
    for (int host = 2; host <= 9; ++host)
    {
      clients.emplace_back(new socket_client);
      clients.back()->connect_from("127.0.0." + std::to_string(host), "127.0.0.1", server->get_binded_port());
      clients.back()->send("x");
      // Waiting for the answer makes sure the connection has been registered before the table is
      // measured.
      EXPECT_EQ(read_bytes(*clients.back(), 2), "ok");
    }
    EXPECT_EQ(nu::detail::connection_host_table_size(), before + 8);
  }
  // The clients closed at the end of the block, but the server notices on its own threads, so the
  // size needs time to fall. The result can be ignored because the next line repeats the check and
  // prints both numbers.
  kavrel_test::poll_until([&] { return nu::detail::connection_host_table_size() == before; });
  EXPECT_EQ(nu::detail::connection_host_table_size(), before);
}

TEST(tcp_server, orderly_tls_close_sends_close_notify_and_close_does_not)
{
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  // Neither side verifies the other here; the test is only about how the connection ends.
  options.verification = nu::ssl_verification_t::verify_none;
  options.auth = {net_test::tls().server.key, net_test::tls().server.cert};
  auto server = serve(nu::RPC, [](line_handler& h, const std::string& data) {
    if (data == "close")
    {
      // The answer may still be queued when the handler returns false, so the client must receive
      // it before the close.
      h.send("bye");
      return false;  // orderly: the answer, the TLS close, then the socket
    }
    h.endpoint->close();  // abort: the socket alone
    return true;
  }, options);

  for (const std::string command : {"close", "abort"})
  {
    nu::ssl_options_t client{nu::ssl_support_t::enabled};
    client.verification = nu::ssl_verification_t::verify_none;
    client.auth = {net_test::tls().other.key, net_test::tls().other.cert};
    boost::asio::io_context io;
    auto context = client.create_context();
    nu::ssl_stream stream(io, context);
    // A plain blocking TCP connect on the layer below TLS; the handshake follows separately.
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(server->get_binded_port())});
    ASSERT_TRUE(client.handshake(io, stream, boost::asio::ssl::stream_base::client, boost::asio::const_buffer{}, "", 5000));
    boost::asio::write(stream, boost::asio::buffer(command));
    std::string received;
    boost::system::error_code ec;
    char chunk[256];
    // Reads until an error ends the stream, as either way of closing is reported as one. The bytes
    // are appended before `ec` is looked at, so data that came before the end is kept.
    while (!ec)
    {
      const std::size_t n = stream.read_some(boost::asio::buffer(chunk), ec);
      received.append(chunk, n);
    }
    if (command == "close")
    {
      EXPECT_EQ(received, "bye");
      // Asio reports eof once the peer's close_notify has been read. A TCP connection that ends
      // without it gives stream_truncated, which is how the two kinds of close are told apart.
      EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
    }
    else
      EXPECT_EQ(ec, boost::asio::ssl::error::stream_truncated) << ec.message();
  }
}

TEST(tcp_server, answers_reach_peers_that_end_their_side_first)
{
  // 8 MiB, so that much of the answer is likely still unsent when the server sees the client's end
  // of input.
  const std::size_t size = 8u << 20;
  auto server = serve(nu::RPC, [](line_handler& h, const std::string&) { return h.send(pattern(size)); });
  socket_client client("127.0.0.1", server->get_binded_port());
  client.send("go");
  // Ends only the sending direction. The server reads an end of stream while its answer is under
  // way and must not take that as a reason to drop the answer; the client can still receive.
  ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
  EXPECT_EQ(read_bytes(client, size), pattern(size));
  EXPECT_TRUE(client.closed_within(5s));
}

TEST(tcp_connection, starts_once_and_shortens_idle_timeouts_under_load)
{
  // No server here: the test builds the connections itself, and nothing ever runs this io_context.
  // No timer can fire or read complete, so the checks see only what `start` and `idle_timeout`
  // return.
  boost::asio::io_context io;
  auto state = std::make_shared<line_connection::shared_state>();
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});

  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> clients;
  // Returns a server-side connection joined to a client socket. The blocking connect finishes in
  // the listen queue, so the same thread can accept afterwards. The client sockets are kept in
  // `clients`, or they would close at once.
  const auto connected = [&] {
    auto connection = std::make_shared<line_connection>(io, state, nu::RPC, nu::ssl_support_t::disabled);
    clients.emplace_back(new boost::asio::ip::tcp::socket(io));
    clients.back()->connect(acceptor.local_endpoint());
    acceptor.accept(connection->socket());
    return connection;
  };
  const auto address = [](const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return nu::network_address{nu::ipv4_network_address{a.s_addr, 1}};
  };

  auto remote = connected();
  EXPECT_TRUE(remote->start(true, false, address("198.51.100.20")));
  // A connection can be started once; the second call is refused.
  EXPECT_FALSE(remote->start(true, false, address("198.51.100.20")));
  // Five minutes for a public address, against thirty for the one from the private 10.x range
  // below.
  EXPECT_EQ(remote->idle_timeout(), std::chrono::milliseconds(300000));
  auto local = connected();
  EXPECT_TRUE(local->start(true, false, address("10.20.30.40")));
  EXPECT_EQ(local->idle_timeout(), std::chrono::milliseconds(1800000));
  EXPECT_EQ(local->context().m_peer_address.str(), "10.20.30.40:1");
  EXPECT_TRUE(local->context().m_incoming);
  EXPECT_FALSE(local->context().m_tls);

  // Three connections per host and more than 120 sockets: a quarter.
  std::vector<std::shared_ptr<line_connection>> more{connected(), connected(), connected(), connected()};
  EXPECT_TRUE(more[0]->start(true, false, address("198.51.100.20")));
  EXPECT_TRUE(more[1]->start(true, false, address("198.51.100.20")));
  EXPECT_TRUE(more[2]->start(true, false, address("10.20.30.40")));
  EXPECT_TRUE(more[3]->start(true, false, address("10.20.30.40")));
  EXPECT_EQ(remote->idle_timeout(), std::chrono::milliseconds(300000));  // 120 sockets or fewer
  // These are never started. Constructing one already raises `sock_count`, so the loop ends at 121
  // without adding connections to either host.
  std::vector<std::shared_ptr<line_connection>> idle;
  while (state->sock_count <= 120)
    idle.push_back(std::make_shared<line_connection>(io, state, nu::RPC, nu::ssl_support_t::disabled));
  // 300000 / 4 = 75000, and 1800000 / 4 = 450000 for the local host. The same objects gave the
  // full values before, so the timeout is worked out anew from the current load on each call.
  EXPECT_EQ(remote->idle_timeout(), std::chrono::milliseconds(75000));
  EXPECT_EQ(local->idle_timeout(), std::chrono::milliseconds(450000));
}

TEST(direct_connect, connects_refuses_and_keeps_a_cancelled_deadline_harmless)
{
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(acceptor.local_endpoint().port());

  {
    boost::asio::steady_timer deadline(io, 5s);
    auto future = nu::direct_connect{}("localhost", port, deadline);
    // Handlers run one at a time, so the loop ends as soon as the result is there; a plain run()
    // would also wait for the five-second timer.
    while (!future.is_ready())
      io.run_one();
    auto socket = future.get();
    // The socket has already been taken out of the future. poll() then runs what the cancelled
    // timer left behind, which must not close the socket.
    deadline.cancel();
    io.poll();
    EXPECT_TRUE(socket.is_open());
    EXPECT_EQ(socket.remote_endpoint().port(), acceptor.local_endpoint().port());
    // poll() leaves the io_context stopped if it ran out of work, and the next run_one would then
    // return at once without doing anything.
    io.restart();
  }
  {
    // Binding and closing again yields a port on which nothing listens, so the connect below is
    // refused.
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string unused = std::to_string(closed.local_endpoint().port());
    closed.close();
    boost::asio::steady_timer deadline(io, 5s);
    auto future = nu::direct_connect{}("127.0.0.1", unused, deadline);
    while (!future.is_ready())
      io.run_one();
    // A refused connection is reported through the future, while the failed name lookup below
    // throws from the call itself.
    EXPECT_THROW(future.get(), boost::system::system_error);
    io.restart();
  }
  {
    boost::asio::steady_timer deadline(io, 5s);
    // The top-level name "invalid" is reserved never to resolve.
    EXPECT_THROW(nu::direct_connect{}("no-such-host.invalid", port, deadline), boost::system::system_error);
  }
}
