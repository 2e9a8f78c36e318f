// The engine's connection to its daemon against the loopback daemon: which
// silence a caller's held work waits for once, and which one it must not
// take for the daemon's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "loopback_daemon.h"
#include "net/http_client.h"
#include "wallet/node_proxy/daemon_client.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using namespace std::chrono_literals;

TEST(daemon_client, a_hold_waits_once_for_a_silence_met_within_it_and_never_for_one_from_before)
{
  kavrel_test::loopback_daemon daemon;
  tools::daemon_client client(std::make_unique<http::http_simple_client>());
  ASSERT_TRUE(client.set_server(daemon.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
  const std::string target = "/getheight";
  // One call: whether it was answered, and whether it reached the daemon
  // (which answers the next call once its slow answer is out).
  struct outcome
  {
    bool answered;
    bool asked;
  };
  const auto call = [&](std::chrono::milliseconds timeout = 5s) {
    const std::size_t before = daemon.calls(target);
    const bool answered = client.invoke_get(target, timeout);
    return outcome{answered, daemon.calls(target) > before};
  };
  const auto silence = [&] {
    daemon.fail(target, kavrel_test::daemon_fault::slow, 600ms);
    const outcome quiet = call(200ms);
    daemon.clear_faults();
    EXPECT_FALSE(quiet.answered);
    ASSERT_TRUE(client.last_silence());
    EXPECT_EQ(client.last_silence()->timeout, 200ms);
  };

  // A silence met by a call of its own (a start-up check, a read's clock),
  // then the daemon answers again: a hold that starts now asks it.
  silence();
  client.hold_silence(true);
  EXPECT_FALSE(client.last_silence());
  outcome o = call();
  EXPECT_TRUE(o.answered && o.asked);

  // Within the hold, a silence fails the later calls at once, the daemon
  // not asked, until the hold ends.
  silence();
  o = call();
  EXPECT_FALSE(o.answered || o.asked);
  ASSERT_TRUE(client.last_silence());
  client.hold_silence(false);
  EXPECT_FALSE(client.last_silence());
  o = call();
  EXPECT_TRUE(o.answered && o.asked);

  // A silence after the hold is the last call's alone: the next hold asks.
  silence();
  client.hold_silence(true);
  o = call();
  EXPECT_TRUE(o.answered && o.asked);
  client.hold_silence(false);
}
