// The wallet gate between the server's threads: who goes in beside whom,
// how long a caller waits and behind whom, and the refresh's lending of the
// wallet to readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "test_support.h"
#include "wallet/rpc_server/wallet_rpc_gate.h"

using namespace std::chrono_literals;
using gate = tools::wallet_gate;

namespace
{
  gate::limits quick()
  {
    gate::limits l;
    l.client_wait = 40ms;
    l.longest_wait = 1500ms;
    return l;
  }

  using clock_type = std::chrono::steady_clock;

  // Tries to enter from another thread; the future says whether it got in
  // and how long it took, the pass being left at once. `arrived`, when
  // given, is set as the thread comes to the gate, which a loaded machine
  // may make late.
  std::future<std::pair<bool, clock_type::duration>> try_enter(gate& g, gate::use u,
                                                               gate::party p = gate::party::client,
                                                               std::atomic<bool>* arrived = nullptr)
  {
    return std::async(std::launch::async, [&g, u, p, arrived] {
      const auto start = clock_type::now();
      if (arrived)
        *arrived = true;
      const bool in = static_cast<bool>(g.enter(u, p));
      return std::make_pair(in, clock_type::now() - start);
    });
  }
}

TEST(wallet_gate, reads_go_side_by_side_and_changes_alone_within_a_short_wait)
{
  const struct
  {
    const char* name;
    gate::use held;
    gate::use asked;
    bool admitted;
  } cases[] = {
    {"read beside a read", gate::use::read, gate::use::read, true},
    {"change beside a read", gate::use::read, gate::use::write, false},
    {"read beside a change", gate::use::write, gate::use::read, false},
    {"change beside a change", gate::use::write, gate::use::write, false},
  };
  for (const auto& c : cases)
  {
    gate g(quick());
    gate::pass held = g.enter(c.held, gate::party::client);
    ASSERT_TRUE(held) << c.name;
    const auto [in, took] = try_enter(g, c.asked).get();
    EXPECT_EQ(in, c.admitted) << c.name;
    if (c.admitted)
      EXPECT_LT(took, 40ms) << c.name;
    else
    {
      // Busy after the client's wait, not at once and not much later.
      EXPECT_GE(took, 40ms) << c.name;
      EXPECT_LT(took, 1000ms) << c.name;
    }
  }
  // Once the holder leaves, a change goes in.
  gate g(quick());
  {
    gate::pass reader = g.enter(gate::use::read, gate::party::client);
  }
  EXPECT_TRUE(g.enter(gate::use::write, gate::party::client));
}

TEST(wallet_gate, behind_the_refresh_a_caller_waits_for_its_step_and_no_longer_than_the_bound)
{
  {
    // The step goes on 300 ms after the reader came, far past a client's
    // wait: the reader still gets in, once the step ends.
    gate g(quick());
    gate::pass step = g.enter(gate::use::write, gate::party::refresh);
    std::atomic<bool> arrived{false};
    auto reader = try_enter(g, gate::use::read, gate::party::client, &arrived);
    ASSERT_TRUE(kavrel_test::poll_until([&] { return arrived.load(); }));
    std::this_thread::sleep_for(300ms);
    step = gate::pass();
    const auto [in, took] = reader.get();
    EXPECT_TRUE(in);
    EXPECT_GE(took, 250ms);
  }
  {
    // A step that never ends: the longest wait.
    gate g(quick());
    gate::pass step = g.enter(gate::use::write, gate::party::refresh);
    const auto [in, took] = try_enter(g, gate::use::write).get();
    EXPECT_FALSE(in);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 4000ms);
  }
  {
    // While the step lends the wallet to readers, they go in at once and a
    // change still waits; taking it back waits for the readers inside.
    gate g(quick());
    gate::pass step = g.enter(gate::use::write, gate::party::refresh);
    step.share_reads(true);
    gate::pass reader = g.enter(gate::use::read, gate::party::client);
    EXPECT_TRUE(reader);
    const auto [changed, took] = try_enter(g, gate::use::write, gate::party::client).get();
    (void)took;
    EXPECT_FALSE(changed);
    auto leave = std::async(std::launch::async, [&reader] {
      std::this_thread::sleep_for(200ms);
      reader = gate::pass();
    });
    const auto start = clock_type::now();
    step.share_reads(false);
    EXPECT_GE(clock_type::now() - start, 150ms);
    leave.get();
    const auto [late, took_late] = try_enter(g, gate::use::read).get();
    (void)took_late;
    EXPECT_FALSE(late) << "a reader came in after the wallet was taken back";
  }
}

TEST(wallet_gate, a_waiting_change_holds_new_readers_back_and_is_what_ends_a_refresh_step)
{
  {
    // Bounds long enough that a loaded machine's thread start-up decides
    // nothing: each client waits up to 400 ms, and the change holds the
    // wallet longer than the late reader waits.
    gate::limits bounds = quick();
    bounds.client_wait = 400ms;
    gate g(bounds);
    gate::pass reader = g.enter(gate::use::read, gate::party::client);
    // A change waits for the reader and then holds the wallet 1.5 s...
    std::atomic<bool> writer_in{false};
    auto writer = std::async(std::launch::async, [&] {
      gate::pass p = g.enter(gate::use::write, gate::party::client);
      writer_in = static_cast<bool>(p);
      std::this_thread::sleep_for(1500ms);
    });
    // The writer's thread waits once a read tried at once is held back.
    ASSERT_TRUE(kavrel_test::poll_until([&] { return !g.try_enter_read(); }));
    // ...and a reader that comes meanwhile does not go past it: it waits,
    // and is told the wallet is busy.
    auto second = try_enter(g, gate::use::read);
    std::this_thread::sleep_for(15ms);
    reader = gate::pass();
    const auto [in, took] = second.get();
    EXPECT_FALSE(in);
    EXPECT_GE(took, 400ms);
    writer.get();
    EXPECT_TRUE(writer_in);
  }
  {
    gate g(quick());
    gate::pass step = g.enter(gate::use::write, gate::party::refresh);
    EXPECT_FALSE(g.refresh_should_yield());
    // Readers waiting do not end the step (they may come in while it waits
    // for its daemon); a change waiting does.
    auto reader = try_enter(g, gate::use::read);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(g.refresh_should_yield());
    auto writer = try_enter(g, gate::use::write);
    EXPECT_TRUE(kavrel_test::poll_until([&] { return g.refresh_should_yield(); }));
    step = gate::pass();
    EXPECT_TRUE(reader.get().first);
    EXPECT_TRUE(writer.get().first);
    EXPECT_FALSE(g.refresh_should_yield());
  }
  {
    // A client's change waited for is no refresh step to end.
    gate g(quick());
    gate::pass call = g.enter(gate::use::write, gate::party::client);
    auto writer = try_enter(g, gate::use::write);
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(g.refresh_should_yield());
    EXPECT_FALSE(writer.get().first);
  }
}

TEST(wallet_gate, a_read_tried_at_once_never_waits_and_gets_in_where_a_waiting_read_would)
{
  // Long bounds: a refused try must come back at once, not after them.
  gate::limits bounds = quick();
  bounds.client_wait = 2000ms;
  const auto tried = [](gate& g) {
    const auto start = clock_type::now();
    const bool in = static_cast<bool>(g.try_enter_read());
    EXPECT_LT(clock_type::now() - start, 500ms);
    return in;
  };
  {
    gate g(bounds);
    EXPECT_TRUE(tried(g));
    gate::pass reader = g.enter(gate::use::read, gate::party::client);
    EXPECT_TRUE(tried(g));  // beside a reader
    gate::pass second = g.try_enter_read();
    ASSERT_TRUE(second);
    // Two readers inside: a change waits for both to leave.
    reader = gate::pass();
    auto writer = try_enter(g, gate::use::write);
    // A change waiting holds tried reads back as it holds waiting ones, from
    // the moment its thread comes to wait.
    EXPECT_TRUE(kavrel_test::poll_until([&] { return !g.try_enter_read(); }));
    EXPECT_FALSE(tried(g));
    second = gate::pass();
    EXPECT_TRUE(writer.get().first);
    EXPECT_TRUE(tried(g));
  }
  {
    gate g(bounds);
    gate::pass change = g.enter(gate::use::write, gate::party::client);
    EXPECT_FALSE(tried(g));  // beside a change
    // A refresh step that lends the wallet while it waits for its daemon
    // lets tried reads in, and they leave before it changes anything.
    gate::pass step;
    change = gate::pass();
    step = g.enter(gate::use::write, gate::party::refresh);
    EXPECT_FALSE(tried(g));
    step.share_reads(true);
    gate::pass lent = g.try_enter_read();
    EXPECT_TRUE(lent);
    auto taken_back = std::async(std::launch::async, [&] { step.share_reads(false); });
    EXPECT_EQ(taken_back.wait_for(100ms), std::future_status::timeout);
    lent = gate::pass();
    taken_back.get();
    EXPECT_FALSE(tried(g));
  }
}
