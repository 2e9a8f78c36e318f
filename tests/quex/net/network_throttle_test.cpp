// The sliding-window throttle on a clock of its own, and the connection
// base with the process-wide throttles.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "log_capture.h"
#include "net/connection_basic.h"
#include "net/network_throttle.h"
#include "test_support.h"

namespace nu = quex::net_utils;

namespace
{
  class clocked_throttle : public nu::network_throttle
  {
  public:
    explicit clocked_throttle(int window = -1) : network_throttle("t", "test", window) {}
    double now_seconds() const override { return now; }
    double now = 1000.0;
  };

  std::uint64_t total_bytes(const nu::network_throttle& t)
  {
    std::uint64_t packets = 0, bytes = 0;
    t.get_totals(packets, bytes);
    return bytes;
  }
}

TEST(network_throttle, starts_neutral)
{
  clocked_throttle t;
  EXPECT_EQ(t.sleep_time_for(100000), 0);
  EXPECT_EQ(t.recommended_transfer_size_for_window(-1), 256u + 128u);
  EXPECT_EQ(t.current_speed(), 0);
  EXPECT_EQ(t.history().size(), 10u);
  nu::calculate_times_struct r;
  t.calculate_times(500, r, false, -1);
  EXPECT_EQ(r.window, 0);
  EXPECT_EQ(r.average, 0);
  EXPECT_EQ(r.delay, 0);
  EXPECT_EQ(r.recommended_size, 256);
}

TEST(network_throttle, counts_tcp_packets_with_overhead)
{
  struct
  {
    bool tcp;
    std::size_t size;
    std::uint64_t counted;
  } cases[] = {{true, 10, 256}, {true, 1000, 1128}, {false, 10, 10}, {true, 128, 256}, {true, 129, 257}};
  for (const auto& c : cases)
  {
    clocked_throttle t;
    if (c.tcp)
      t.record_traffic_tcp(c.size);
    else
      t.record_traffic_exact(c.size);
    EXPECT_EQ(t.history().front(), c.counted) << c.size;
    EXPECT_EQ(total_bytes(t), c.counted);
  }
}

TEST(network_throttle, moves_one_slot_per_second_of_pause)
{
  clocked_throttle t;
  t.record_traffic_exact(100);
  t.now += 0.4;
  t.record_traffic_exact(50);  // same second
  EXPECT_EQ(t.history().front(), 150u);
  t.now += 3.0;
  t.record_traffic_exact(7);
  EXPECT_EQ(t.history()[0], 7u);
  EXPECT_EQ(t.history()[1], 0u);
  EXPECT_EQ(t.history()[2], 0u);
  EXPECT_EQ(t.history()[3], 150u);

  // A pause longer than the window leaves only the new packet.
  t.now += 3600.0 * 24;
  t.record_traffic_exact(9);
  EXPECT_EQ(t.history().front(), 9u);
  std::uint64_t sum = 0;
  for (auto slot : t.history())
    sum += slot;
  EXPECT_EQ(sum, 9u);
  EXPECT_EQ(t.history().size(), 10u);
}

TEST(network_throttle, worked_example_of_delay_and_recommended_size)
{
  clocked_throttle t;
  t.record_traffic_exact(32768);
  t.now += 0.5;
  nu::calculate_times_struct r;
  t.calculate_times(16384, r, true, -1);
  EXPECT_DOUBLE_EQ(r.window, 1.0);
  EXPECT_DOUBLE_EQ(r.average, 32768.0);
  EXPECT_DOUBLE_EQ(r.delay, 1.2);
  EXPECT_DOUBLE_EQ(r.recommended_size, -16384.0);
  EXPECT_EQ(t.recommended_transfer_size_for_window(-1), 0u);
  EXPECT_DOUBLE_EQ(t.sleep_time_for(16384), 1.2);

  // A forced window shorter than the window changes nothing.
  nu::calculate_times_struct five;
  t.calculate_times(16384, five, false, 5);
  EXPECT_DOUBLE_EQ(five.delay, r.delay);
  EXPECT_EQ(t.recommended_transfer_size(), t.recommended_transfer_size_for_window(-1));
}

TEST(network_throttle, recommended_size_is_capped_and_idle_never_waits)
{
  clocked_throttle t;
  t.set_target_speed(1e9);
  t.record_traffic_exact(1);
  t.now += 5;
  EXPECT_EQ(t.recommended_transfer_size_for_window(-1), 1048576u);
  EXPECT_LE(t.recommended_transfer_size(), 1048576u);

  // With nothing in the window no packet waits, however large.
  clocked_throttle idle;
  idle.record_traffic_exact(1);
  idle.now += 20;
  EXPECT_EQ(idle.sleep_time_after_tick(1u << 30), 0);
}

TEST(network_throttle, target_speed_in_kib)
{
  clocked_throttle t;
  kavrel_test::log_capture logs("net.throttle:INFO");
  t.set_target_speed(2.5);
  EXPECT_DOUBLE_EQ(t.get_target_speed_kbps(), 2.5);
  EXPECT_TRUE(logs.has("Setting LIMIT: 2.5 kbps")) << logs.all_text();
  EXPECT_THROW(clocked_throttle(0), std::length_error);
  EXPECT_THROW(clocked_throttle(-2), std::length_error);
}

TEST(network_throttle, current_speed_does_not_wrap_on_fast_links)
{
  clocked_throttle t;
  t.record_traffic_exact(5000000000ull);
  t.now += 1.0;
  t.tick();
  EXPECT_DOUBLE_EQ(t.current_speed(), 5000000000.0 / 9);
}

TEST(network_throttle, appends_whole_seconds_and_kib_to_a_traffic_log)
{
  kavrel_test::temp_dir dir;
  clocked_throttle t;
  const std::string path = dir.file("traffic.log");
  t.logger_handle_net(path, 12.9, 3 * 1024 + 1023);
  t.logger_handle_net(path, 13.0, 5000000000ull);
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "12 3\n13 4.88281e+06\n");

  kavrel_test::log_capture logs("net.throttle:WARNING");
  t.logger_handle_net(dir.file("missing/traffic.log"), 1, 1);
  EXPECT_TRUE(logs.has("Can't open file " + dir.file("missing/traffic.log"))) << logs.all_text();
}

TEST(connection_basic, numbers_and_counts_its_connections)
{
  boost::asio::io_context io;
  auto state = std::make_shared<nu::connection_basic_shared_state>();
  kavrel_test::log_capture logs("net.conn:DEBUG");
  {
    nu::connection_basic a(io, state, nu::ssl_support_t::disabled);
    nu::connection_basic b(io, boost::asio::ip::tcp::socket(io), state, nu::ssl_support_t::autodetect);
    EXPECT_EQ(a.peer_number(), 0);
    EXPECT_EQ(b.peer_number(), 1);
    EXPECT_EQ(state->sock_count, 2);
    EXPECT_EQ(b.get_ssl_support(), nu::ssl_support_t::autodetect);
  }
  EXPECT_EQ(state->sock_count, 0);
  EXPECT_EQ(state->sock_number, 2);
  EXPECT_TRUE(logs.has("Spawned connection #0 to 0.0.0.0 currently we have sockets count:1")) << logs.all_text();
  EXPECT_TRUE(logs.has("Destructing connection #1 to 0.0.0.0")) << logs.all_text();

  kavrel_test::log_capture errors("net.conn:ERROR");
  EXPECT_THROW(nu::connection_basic(io, nullptr, nu::ssl_support_t::disabled), std::runtime_error);
  EXPECT_TRUE(errors.has("state shared_ptr cannot be null"));
}

TEST(connection_basic, paces_sends_by_the_global_upload_throttle)
{
  boost::asio::io_context io;
  auto state = std::make_shared<nu::connection_basic_shared_state>();
  nu::connection_basic c(io, state, nu::ssl_support_t::disabled);
  auto& out = nu::network_throttle_manager::get_global_throttle_out();
  EXPECT_EQ(out.name(), ">>> global-OUT");
  EXPECT_EQ(nu::network_throttle_manager::get_global_throttle_in().name(), "<<< global-IN");
  EXPECT_EQ(nu::network_throttle_manager::get_global_throttle_inreq().name(), "<== global-IN-REQ");

  // Idle throttle: counted once, no wait.
  const auto before = total_bytes(out);
  const auto start = std::chrono::steady_clock::now();
  c.sleep_before_packet(1000, 0, 0);
  EXPECT_EQ(total_bytes(out), before + 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // Marked shut down: nothing counted.
  kavrel_test::log_capture logs("net.conn:DEBUG");
  c.m_was_shutdown = true;
  c.sleep_before_packet(1000, 0, 0);
  EXPECT_EQ(total_bytes(out), before + 1000);
  EXPECT_TRUE(logs.has("m_was_shutdown - so abort sleep"));
  c.m_was_shutdown = false;

  // Over the limit: waits until the window allows the packet, then counts it.
  const auto limit = nu::connection_basic::get_upload_limit();
  nu::connection_basic::set_upload_limit(1000);  // 1 MiB/s
  {
    std::lock_guard<boost::recursive_mutex> guard(nu::network_throttle_manager::m_lock_get_global_throttle_out);
    out.record_traffic_exact(1200000);
  }
  EXPECT_GT(nu::connection_basic::get_upload_sleep_time(1), 0);
  const auto counted_before_wait = total_bytes(out);
  kavrel_test::log_capture trace("net.conn:TRACE");
  const auto waited_from = std::chrono::steady_clock::now();
  c.sleep_before_packet(1, 0, 0);
  EXPECT_GT(std::chrono::steady_clock::now() - waited_from, std::chrono::milliseconds(50));
  EXPECT_GE(trace.count("Sleeping in sleep_before_packet for "), 1u) << trace.all_text();
  // Counted once, after the wait.
  EXPECT_EQ(total_bytes(out), counted_before_wait + 1);
  nu::connection_basic::set_upload_limit(limit);

  nu::connection_basic::set_download_limit(100);
  EXPECT_EQ(nu::connection_basic::get_download_limit(), 100u);
  EXPECT_DOUBLE_EQ(nu::network_throttle_manager::get_global_throttle_inreq().get_target_speed_kbps(), 100.0);
  nu::connection_basic::set_default_tos(0);
  EXPECT_EQ(nu::connection_basic::get_default_tos(), 0);
}

TEST(connection_basic, a_shutdown_from_another_thread_ends_the_wait_uncounted)
{
  boost::asio::io_context io;
  auto state = std::make_shared<nu::connection_basic_shared_state>();
  nu::connection_basic c(io, state, nu::ssl_support_t::disabled);
  auto& out = nu::network_throttle_manager::get_global_throttle_out();
  const auto limit = nu::connection_basic::get_upload_limit();

  // Fill the window so that the next packet must wait about 0.4 s: the
  // sender sleeps half of that, then asks again.
  nu::connection_basic::set_upload_limit(100000);
  {
    std::lock_guard<boost::recursive_mutex> guard(nu::network_throttle_manager::m_lock_get_global_throttle_out);
    out.tick();
    const double now_delay = out.sleep_time_for(100);
    if (now_delay < 0.4)
      out.record_traffic_exact(static_cast<std::size_t>((0.4 - now_delay) * 100000 * 1024));
  }
  const auto before = total_bytes(out);

  kavrel_test::log_capture logs("net.conn:TRACE");
  std::thread stopper([&c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.m_was_shutdown.store(true, std::memory_order_release);
  });
  const auto start = std::chrono::steady_clock::now();
  c.sleep_before_packet(100, 0, 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stopper.join();

  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_EQ(total_bytes(out), before);
  EXPECT_TRUE(logs.has("m_was_shutdown - so abort sleep")) << logs.all_text();
  EXPECT_GE(logs.count("Sleeping in sleep_before_packet for "), 1u) << logs.all_text();
  nu::connection_basic::set_upload_limit(limit);
}

TEST(connection_host_count, counts_per_host_and_refuses_to_go_negative)
{
  EXPECT_EQ(nu::connection_host_count("198.51.100.7", 1), 1u);
  EXPECT_EQ(nu::connection_host_count("198.51.100.7", 1), 2u);
  EXPECT_EQ(nu::connection_host_count("198.51.100.7", 0), 2u);
  EXPECT_EQ(nu::connection_host_count("198.51.100.7", -2), 0u);
  kavrel_test::log_capture logs("net:ERROR");
  EXPECT_THROW(nu::connection_host_count("198.51.100.7", -1), std::runtime_error);
  EXPECT_TRUE(logs.has("Count would go negative"));
  EXPECT_EQ(nu::connection_host_count("198.51.100.7", 0xffffffffll), 0xffffffffu);
  EXPECT_THROW(nu::connection_host_count("198.51.100.7", 1), std::runtime_error);
  EXPECT_TRUE(logs.has("Count would wrap"));
}
