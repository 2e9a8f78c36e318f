// The fee and fork rules fed from the node proxy, against the loopback daemon
// with answers bent field by field: the fork question and its failures, the
// base fee in each era (daemon estimate, tier list, fixed fallbacks, the
// light-wallet server's fee), the quantization mask, and the daemon's current
// fork version with its status errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "log_capture.h"
#include "loopback_daemon.h"
#include "loopback_daemon_paid.h"
#include "net/http_client.h"
#include "test_support.h"
#include "wallet/node_proxy/node_rpc_proxy.h"
#include "wallet/engine/fee_queries.h"
#include "wallet/errors/wallet_errors.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
namespace rules = tools::rules;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  // GoogleTest builds a new fixture for each test, so neither a bent answer nor anything the proxy
  // remembers passes from one test to the next. Members are constructed from the top down: the
  // daemon has to exist before paid, and client, state and mutex before proxy. Tests that build a
  // second proxy hand it the same three objects.
  struct fee_queries : ::testing::Test
  {
    kavrel_test::loopback_daemon daemon;
    kavrel_test::paid_access paid{daemon};
    http::http_simple_client client;
    tools::rpc_payment_state_t state;
    std::recursive_mutex mutex;
    tools::NodeRPCProxy proxy{client, state, mutex};

    fee_queries()
    {
      EXPECT_TRUE(client.set_server(daemon.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
    }

    // Counts a single JSON-RPC method. Tests that want no request of any kind count the path
    // "/json_rpc" instead.
    std::size_t calls(const std::string& method) const { return daemon.calls("json_rpc:" + method); }

    void daemon_height(std::uint64_t h) { paid.override_result("get_info", R"({"height": )" + std::to_string(h) + "}"); }
    // The height is passed as text and pasted unquoted into the JSON, so it must be a valid JSON
    // number.
    void earliest_height(const std::string& h)
    {
      paid.override_result("hard_fork_info", R"({"earliest_height": )" + h + "}");
    }

    // The rules in force: those of the versions listed, whatever the margin.
    static rules::fork_rules_fn forks(std::set<int> in_force)
    {
      // The set is captured by value because the returned function outlives the argument. The
      // margin is ignored, so tests using this do not depend on any chain height.
      return [in_force](std::uint8_t v, std::int64_t) { return in_force.count(v) != 0; };
    }
  };
}

TEST_F(fee_queries, fork_question_from_the_daemon_height_and_fork_height)
{
  daemon_height(1000);
  earliest_height("990");
  log_capture logs("wallet.wallet2:DEBUG");
  // The margin moves the fork earlier when positive and later when negative. With height 1000 and
  // fork height 990, margin 10 needs 980, margin -10 needs exactly 1000 and still passes, and
  // margin -11 needs 1001 and fails.
  EXPECT_TRUE(rules::use_fork_rules(proxy, false, 8, 10));
  EXPECT_TRUE(rules::use_fork_rules(proxy, false, 8, -10));
  EXPECT_FALSE(rules::use_fork_rules(proxy, false, 8, -11));
  EXPECT_EQ(logs.count("wallet.wallet2", "Using v8 rules"), 2u) << logs.all_text();
  EXPECT_TRUE(logs.has("Not using v8 rules")) << logs.all_text();
  // The proxy asks once per version.
  EXPECT_EQ(calls("hard_fork_info"), 1u);
}

TEST_F(fee_queries, unscheduled_fork_is_never_in_force_and_light_wallets_ask_nothing)
{
  daemon_height(std::numeric_limits<std::uint64_t>::max() - 1);
  // This is the largest 64-bit unsigned value, one more than the daemon height set above.
  earliest_height("18446744073709551615");
  EXPECT_FALSE(rules::use_fork_rules(proxy, false, 17, 0));
  // Height arithmetic alone would say yes here: the fork height less this margin is 2^63, far
  // below the daemon height. The expected no shows that the top value is handled as no fork at
  // all.
  EXPECT_FALSE(rules::use_fork_rules(proxy, false, 17, std::numeric_limits<std::int64_t>::max()));

  const std::size_t before = daemon.calls("/json_rpc");
  log_capture logs("wallet.wallet2:TRACE");
  // With the light-wallet flag set the answer is yes even for version 200 and a large negative
  // margin, without any height being compared.
  EXPECT_TRUE(rules::use_fork_rules(proxy, true, 200, -1000000));
  EXPECT_EQ(daemon.calls("/json_rpc"), before);
  EXPECT_EQ(logs.count("wallet.wallet2", ""), 0u) << logs.all_text();
}

TEST_F(fee_queries, fork_question_fails_when_the_daemon_cannot_say)
{
  struct
  {
    const char* target;
    const char* message;
  } cases[] = {{"json_rpc:get_info", "Failed to get height"},
               {"json_rpc:hard_fork_info", "Failed to get earliest fork height"}};
  for (const auto& c : cases)
  {
    // A new proxy for each case, so no height or fork height remembered from an earlier one can
    // stand in for the answer that should fail.
    tools::NodeRPCProxy fresh{client, state, mutex};
    daemon.fail(c.target, daemon_fault::rpc_error);
    log_capture logs("wallet.wallet2:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { rules::use_fork_rules(fresh, false, 8, 0); }),
              c.message);
    EXPECT_TRUE(logs.has("result. THROW EXCEPTION: error::wallet_internal_error")) << logs.all_text();
    // The second case needs get_info to work again. Otherwise it would stop at the height and give
    // the first message.
    daemon.clear_faults();
  }
}

TEST_F(fee_queries, base_fee_in_each_era)
{
  // The loopback daemon's fee list is 20000, 80000, 320000, 4000000.
  struct
  {
    // Version 4 switches from the fixed fee to the daemon's estimate, and version 15 to the tier
    // list. The versions between change the multiplier: priority 2 gives 20 with {3, 4} and 5 once
    // 5 and 8 are added.
    std::set<int> in_force;
    // With tiers, priority 1 is the first entry and priority 3 the third, 320000. Priority 0 takes
    // the first entry too, and 7, past the end, is held to the last, 4000000.
    std::uint32_t priority;
    std::uint64_t fee;
  } cases[] = {
    {{}, 1, 2000000000},                          // fixed per kB, multiplier 1
    {{}, 3, 6000000000},                          // algorithm 0, priority 3
    {{3, 4}, 2, 20000 * 20},                      // daemon estimate, algorithm 1
    {{3, 4, 5, 8}, 2, 20000 * 5},                 // algorithm 3
    {{3, 4, 5, 8}, 0, 20000 * 5},                 // default priority 2
    {{3, 4, 5, 8, 15}, 0, 20000},                 // tiers, no multiplier
    {{3, 4, 5, 8, 15}, 3, 320000},
    {{3, 4, 5, 8, 15}, 7, 4000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::get_base_fee(proxy, c.priority, 0, false, 0, forks(c.in_force)), c.fee)
      << "priority " << c.priority << ", forks " << c.in_force.size();
}

TEST_F(fee_queries, base_fee_falls_back_when_the_daemon_gives_none)
{
  // The fault stays for all three cases, which can therefore share the fixture's proxy: no
  // estimate ever arrives for it to keep.
  daemon.fail("json_rpc:get_fee_estimate", daemon_fault::rpc_error);
  struct
  {
    std::set<int> in_force;
    // Before fork 8 the fallback is 2000000000, times 2 for priority 2. From fork 8 it is 300000,
    // times 5, or 1500000. In the tier era 300000 is returned as it is, since tiers take no
    // multiplier.
    std::uint64_t fee;
    const char* record;
  } cases[] = {
    {{4}, 4000000000u, "Failed to query base fee, using "},  // algorithm 0, priority 2
    {{4, 8}, 300000 * 5, "Failed to query base fee, using "},
    {{4, 8, 15}, 300000, "Failed to determine base fee, using default"},
  };
  for (const auto& c : cases)
  {
    log_capture logs("wallet.wallet2:INFO");
    EXPECT_EQ(rules::get_base_fee(proxy, 2, 0, false, 0, forks(c.in_force)), c.fee);
    EXPECT_EQ(logs.count("wallet.wallet2", c.record), 1u) << logs.all_text();
  }
}

TEST_F(fee_queries, short_tier_list_and_overflowing_fee)
{
  paid.override_result("get_fee_estimate", R"({"fees": [1000, 2000]})");
  {
    log_capture logs("wallet.wallet2:ERROR");
    // Priority 3 wants the third tier and the list has two, so the fixed 300000 is used. The
    // logged "priority 2" is the zero-based index of that tier.
    EXPECT_EQ(rules::get_base_fee(proxy, 3, 0, false, 0, forks({4, 8, 15})), 300000u);
    EXPECT_TRUE(logs.has("Failed to determine base fee for priority 2, using default")) << logs.all_text();
  }
  // The short list still serves the priorities it covers: priority 2 takes its second entry.
  EXPECT_EQ(rules::get_base_fee(proxy, 2, 0, false, 0, forks({4, 8, 15})), 2000u);

  // A daemon's fee so large that the multiplier would wrap it round is not
  // believed at all (it would stay at the top, one nobody can pay, were it
  // let through: see the multiplier rules).
  tools::NodeRPCProxy fresh{client, state, mutex};
  paid.clear_overrides("get_fee_estimate");
  // The value is 2^62, so a multiplier of 4 would already reach 2^64 and wrap to zero.
  paid.override_result("get_fee_estimate", R"({"fee": 4611686018427387904, "fees": [4611686018427387904]})");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { rules::get_base_fee(fresh, 4, 0, false, 0, forks({4, 8})); }),
            "daemon fee estimate is implausibly high");
}

TEST_F(fee_queries, an_implausibly_high_estimate_is_refused)
{
  // Believed up to 1000 times the fork's fixed fee: 300000 per byte from
  // fork 8, 2000000000 per kilobyte before. A tier above it refuses the
  // estimate whichever tier the priority takes.
  enum class query { tier, legacy_fee, mask };
  const struct
  {
    const char* name;
    const char* result;
    query asked;
    std::set<int> in_force;
    // The ceiling itself is accepted and one more is refused, so the bound is inclusive. 300000 *
    // 1000 gives 300000000, and 2000000000 * 1000 gives 2000000000000. The mask is held to the
    // per-byte ceiling as well.
    bool refused;
  } cases[] = {
    {"tiers at the ceiling", R"({"fees": [40000, 160000, 640000, 300000000]})", query::tier, {4, 8, 15}, false},
    {"a top tier above it", R"({"fees": [40000, 160000, 640000, 300000001]})", query::tier, {4, 8, 15}, true},
    {"a first tier above it", R"({"fees": [300000001, 300000002, 300000003, 300000004]})", query::tier,
     {4, 8, 15}, true},
    {"a per-byte fee at the ceiling", R"({"fees": [300000000]})", query::legacy_fee, {4, 8}, false},
    {"a per-byte fee above it", R"({"fees": [300000001]})", query::legacy_fee, {4, 8}, true},
    {"a per-kilobyte fee at its ceiling", R"({"fees": [2000000000000]})", query::legacy_fee, {4}, false},
    {"a per-kilobyte fee above it", R"({"fees": [2000000000001]})", query::legacy_fee, {4}, true},
    {"a mask at the ceiling", R"({"fees": [40000], "quantization_mask": 300000000})", query::mask, {8}, false},
    {"a mask above it", R"({"fees": [40000], "quantization_mask": 300000001})", query::mask, {8}, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A proxy that had already accepted an estimate could answer from it and never see this case's
    // result.
    tools::NodeRPCProxy fresh{client, state, mutex};
    paid.clear_overrides("get_fee_estimate");
    paid.override_result("get_fee_estimate", c.result);
    std::uint64_t answer = 0;
    const std::string refusal = what_of<tools::error::wallet_internal_error>([&] {
      switch (c.asked)
      {
      case query::tier:
        // Priority 1 takes the first tier, 40000 in the first two cases. The second is still
        // refused, because of its last tier.
        answer = rules::get_base_fee(fresh, 1, 0, false, 0, forks(c.in_force));
        break;
      case query::legacy_fee:
        answer = rules::get_dynamic_base_fee_estimate(fresh, forks(c.in_force));
        break;
      case query::mask:
        answer = rules::current_fee_quantization_mask(fresh, false, forks(c.in_force));
        break;
      }
    });
    EXPECT_EQ(refusal, c.refused ? "daemon fee estimate is implausibly high" : "");
    // A throw skips the assignment and leaves answer at zero, so zero must go with refusal and a
    // nonzero fee or mask with acceptance.
    EXPECT_EQ(answer == 0, c.refused);
  }
}

TEST_F(fee_queries, light_wallet_fee_and_mask)
{
  const std::size_t before = daemon.calls("/json_rpc");
  // Binds the light-wallet flag to true, so every version counts as in force and the daemon is not
  // asked.
  const rules::fork_rules_fn light = [this](std::uint8_t v, std::int64_t m) {
    return rules::use_fork_rules(proxy, true, v, m);
  };
  // With the rules in force the server's per-kilobyte fee is turned into a per-byte one: 1024000 /
  // 1024 = 1000. With none in force, as in the next check, it comes back unchanged.
  EXPECT_EQ(rules::get_unscaled_base_fee(proxy, true, 1024000, light), 1000u);
  EXPECT_EQ(rules::get_unscaled_base_fee(proxy, true, 1024000, forks({})), 1024000u);
  EXPECT_EQ(rules::current_fee_quantization_mask(proxy, true, light), 1u);
  EXPECT_EQ(daemon.calls("/json_rpc"), before);
}

TEST_F(fee_queries, quantization_mask_from_fork_eight)
{
  EXPECT_EQ(rules::current_fee_quantization_mask(proxy, false, forks({7})), 1u);
  // Has to be checked before the next question, which does ask the daemon.
  EXPECT_EQ(calls("get_fee_estimate"), 0u);
  EXPECT_EQ(rules::current_fee_quantization_mask(proxy, false, forks({8})), 10000u);

  // The fixture's proxy has already been given an estimate, so only a new one is sure to meet the
  // fault. The failure yields the neutral mask 1 and, unlike the base fee fallback, logs nothing.
  tools::NodeRPCProxy fresh{client, state, mutex};
  daemon.fail("json_rpc:get_fee_estimate", daemon_fault::rpc_error);
  log_capture logs("wallet.wallet2:TRACE");
  EXPECT_EQ(rules::current_fee_quantization_mask(fresh, false, forks({8})), 1u);
  EXPECT_EQ(logs.count("wallet.wallet2", ""), 0u) << logs.all_text();
}

TEST_F(fee_queries, current_hard_fork_and_its_status_errors)
{
  EXPECT_EQ(rules::get_current_hard_fork(client, mutex, true, false), 0u);
  EXPECT_EQ(calls("hard_fork_info"), 0u);
  EXPECT_EQ(rules::get_current_hard_fork(client, mutex, false, false), 16u);
  EXPECT_EQ(calls("hard_fork_info"), 1u);

  struct
  {
    const char* status;
    bool trusted;
    // A daemon marked as trusted has its own status text quoted in the error. For any other the
    // text is replaced by a plain "daemon error".
    const char* text;
    const char* record;
  } cases[] = {
    {"BUSY", false, "daemon is busy", "resp_t.status == CORE_RPC_STATUS_BUSY. THROW EXCEPTION: tools::error::daemon_busy"},
    {"Failed", true, "error in hard_fork_info RPC: Failed",
     "resp_t.status != CORE_RPC_STATUS_OK. THROW EXCEPTION: tools::error::wallet_generic_rpc_error"},
    {"Failed", false, "error in hard_fork_info RPC: daemon error",
     "resp_t.status != CORE_RPC_STATUS_OK. THROW EXCEPTION: tools::error::wallet_generic_rpc_error"},
  };
  for (const auto& c : cases)
  {
    paid.clear_overrides("hard_fork_info");
    paid.override_result("hard_fork_info", std::string(R"({"status": ")") + c.status + "\"}");
    log_capture logs("wallet.wallet2:ERROR");
    // Caught by the base class, so one check serves both the busy and the generic error. The log
    // record tells which was thrown.
    EXPECT_EQ(what_of<tools::error::wallet_rpc_error>(
                [&] { rules::get_current_hard_fork(client, mutex, false, c.trusted); }),
              c.text);
    EXPECT_TRUE(logs.has(c.record)) << logs.all_text();
  }
  // Pins the exact type for a busy daemon, this time with the trusted flag set, which makes no
  // difference to it.
  EXPECT_THROW(
    {
      paid.clear_overrides("hard_fork_info");
      paid.override_result("hard_fork_info", R"({"status": "BUSY"})");
      rules::get_current_hard_fork(client, mutex, false, true);
    },
    tools::error::daemon_busy);

  daemon.fail("json_rpc:hard_fork_info", daemon_fault::not_found);
  EXPECT_THROW(rules::get_current_hard_fork(client, mutex, false, true), tools::error::no_connection_to_daemon);
  // The mutex was let go on the way out.
  std::thread other([this] { EXPECT_TRUE(mutex.try_lock()); mutex.unlock(); });
  // The mutex is recursive, so try_lock on the test's own thread would succeed even if the failed
  // call still held it. Only another thread can tell, and it must finish before the fixture and
  // its mutex are destroyed.
  other.join();
}
