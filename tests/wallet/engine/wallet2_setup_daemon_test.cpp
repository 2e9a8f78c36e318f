// The daemon connection against loopback daemons: a wallet built from
// options reaches its daemon, switches daemons, refuses a bad address
// without changing anything, stays silent offline; the fork-list
// compatibility rule; what a daemon change keeps and forgets; public nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "checkpoints/checkpoints.h"
#include "crypto/crypto.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "loopback_daemon_paid.h"
#include "quillstone_basic/hard_forks.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"

namespace po = boost::program_options;
namespace nu = quex::net_utils;
using peek = tools::wallet2_test_access;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;
using kavrel_test::wallet_options;

namespace
{
  // The value is 3 in the high 16 bits and 14 in the low 16, 196622 as one number. Tests compare
  // it with the wallet's accepted version, where 0 stands for none accepted.
  constexpr std::uint32_t loopback_rpc_version = (3u << 16) | 14u;

  nu::ssl_options_t plain() { return nu::ssl_options_t{nu::ssl_support_t::disabled}; }

  // Derives the public half from the wallet's secret key, so a test can tell whether the wallet
  // kept or changed its identity, and can match it with the client a daemon saw. EXPECT is used
  // because gtest's ASSERT macros need a function returning void.
  crypto::public_key client_public_key(tools::wallet2& w)
  {
    crypto::public_key pub;
    EXPECT_TRUE(crypto::secret_key_to_public_key(peek::cache(w).m_rpc_client_secret_key, pub));
    return pub;
  }

  // The first `n` forks of the mainnet table as a daemon lists them; a 17th
  // at height 3000000.
  std::string fork_list_json(std::size_t n)
  {
    std::string json = "[";
    for (std::size_t i = 0; i < n; ++i)
    {
      // Index i stands for fork version i + 1. Indexes past the built-in table take the fixed
      // height, so asking for fewer forks than the table has drops the newest ones, and asking for
      // more adds an unknown one.
      const std::uint64_t height = i < quillstone::num_mainnet_hard_forks ? quillstone::mainnet_hard_forks[i].height
                                                                           : 3000000;
      // The comma goes before each entry but the first, so there is no trailing one. The
      // std::string in the middle is what makes the sum compile, as two C strings cannot be added.
      json += (i ? "," : "") + std::string("{\"hf_version\": ") + std::to_string(i + 1) +
              ", \"height\": " + std::to_string(height) + "}";
    }
    return json + "]";
  }

  // Two daemons serve every test of the program.
  class wallet2_daemon : public ::testing::Test
  {
  protected:
    // gtest runs this once for the suite, so the daemons' call counters run on from test to test.
    // Tests therefore take a count before a step and compare the difference, not an absolute
    // number.
    static void SetUpTestSuite()
    {
      first = new kavrel_test::loopback_daemon();
      second = new kavrel_test::loopback_daemon();
    }
    static void TearDownTestSuite()
    {
      delete first;
      delete second;
      first = second = nullptr;
    }

    // The default address belongs to no single wallet, and set_daemon changes it. Resetting it
    // before each test keeps one test's daemon out of the next.
    void SetUp() override { peek::set_default_daemon_address(""); }

    // A wallet initialised against `url` without TLS.
    static std::unique_ptr<tools::wallet2> wallet_at(const std::string& url)
    {
      auto w = std::make_unique<tools::wallet2>();
      EXPECT_TRUE(peek::init(*w, url, boost::none, "", 0, false, plain()));
      return w;
    }

    static kavrel_test::loopback_daemon* first;
    static kavrel_test::loopback_daemon* second;
  };

  kavrel_test::loopback_daemon* wallet2_daemon::first = nullptr;
  kavrel_test::loopback_daemon* wallet2_daemon::second = nullptr;
}

TEST_F(wallet2_daemon, a_wallet_from_options_reaches_its_daemon_switches_and_refuses_a_bad_address)
{
  std::unique_ptr<tools::wallet2> w;
  {
    // The capture lives in its own block so that it counts just the messages logged while the
    // wallet is being made.
    log_capture logs("wallet.wallet2:INFO");
    w = peek::make_dummy(wallet_options({"--daemon-address", first->url()}), true, {});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(logs.count("Daemon is local, assuming trusted"), 1u) << logs.all_text();
  }
  EXPECT_TRUE(w->is_trusted_daemon());
  // The number is the height of the highest checkpoint the wallet holds, so it has to move when a
  // higher one is added.
  EXPECT_EQ(peek::daemon(*w).m_checkpoints->get_max_height(), 3541000u);

  std::uint32_t version = 0;
  // Starts as the opposite of the expected answer, which shows that the call wrote it.
  bool ssl = true;
  const std::size_t first_versions = first->calls("json_rpc:get_version");
  EXPECT_TRUE(peek::check_connection(*w, &version, &ssl));
  EXPECT_EQ(version, loopback_rpc_version);
  EXPECT_FALSE(ssl);
  EXPECT_EQ(first->calls("json_rpc:get_version"), first_versions + 1);
  // A daemon whose version was accepted and that is still connected is not
  // asked again.
  EXPECT_TRUE(peek::check_connection(*w, &version));
  EXPECT_EQ(first->calls("json_rpc:get_version"), first_versions + 1);

  // To the second daemon, untrusted, with a login.
  const crypto::public_key first_key = client_public_key(*w);
  // Changes address, login and trust together, which gives the refused switch further down
  // distinct values to leave untouched.
  ASSERT_TRUE(w->set_daemon(second->url(), tools::login("user", tools::password_container(std::string("pw"))),
                            false, plain()));
  EXPECT_FALSE(w->is_trusted_daemon());
  EXPECT_EQ(peek::get_daemon_address(*w), second->url());
  EXPECT_EQ(peek::get_default_daemon_address(), second->url());
  EXPECT_NE(client_public_key(*w), first_key);
  const std::size_t second_versions = second->calls("json_rpc:get_version");
  EXPECT_TRUE(peek::check_connection(*w, &version));
  // The version accepted from the first daemon does not count for the second: the switch drops it,
  // so the next check asks again.
  EXPECT_EQ(second->calls("json_rpc:get_version"), second_versions + 1);

  // A malformed address asking for trust changes nothing at all.
  const crypto::public_key second_key = client_public_key(*w);
  {
    log_capture logs("wallet.wallet2:ERROR");
    // Port 99999 is above 65535, the highest there is. The call also asks for trust and passes no
    // login, both unlike the current settings, so a switch applied halfway would show in the
    // checks below.
    EXPECT_FALSE(w->set_daemon("http://127.0.0.1:99999", boost::none, true, plain()));
    EXPECT_EQ(logs.count("failed to parse url: http://127.0.0.1:99999"), 1u) << logs.all_text();
  }
  EXPECT_EQ(peek::get_daemon_address(*w), second->url());
  EXPECT_FALSE(w->is_trusted_daemon());
  // ASSERT, because the next line dereferences the optional login.
  ASSERT_TRUE(peek::daemon(*w).m_daemon_login);
  EXPECT_EQ(peek::daemon(*w).m_daemon_login->username, "user");
  EXPECT_EQ(client_public_key(*w), second_key);
  EXPECT_EQ(peek::daemon(*w).m_rpc_version, loopback_rpc_version);
  EXPECT_EQ(peek::get_default_daemon_address(), second->url());

  // The next call still goes to the second daemon.
  const std::size_t first_nodes = first->calls("/get_public_nodes");
  const std::size_t second_nodes = second->calls("/get_public_nodes");
  EXPECT_TRUE(peek::get_public_nodes(*w).empty());
  EXPECT_EQ(second->calls("/get_public_nodes"), second_nodes + 1);
  EXPECT_EQ(first->calls("/get_public_nodes"), first_nodes);
  EXPECT_GT(peek::get_bytes_sent(*w), 0u);
  EXPECT_GT(peek::get_bytes_received(*w), 0u);
}

TEST_F(wallet2_daemon, an_offline_wallet_never_calls_its_daemon)
{
  // Sums both endpoints the wallet is about to try, so a call reaching either one would change the
  // total.
  const std::size_t before = first->calls("/json_rpc") + first->calls("/get_public_nodes");
  auto w = peek::make_dummy(wallet_options({"--daemon-address", first->url(), "--offline"}), true, {});
  ASSERT_NE(w, nullptr);
  // Neither start value is an expected result: a failed check has to overwrite 7 with 0 and true
  // with false.
  std::uint32_t version = 7;
  bool ssl = true;
  EXPECT_FALSE(peek::check_connection(*w, &version, &ssl));
  EXPECT_EQ(version, 0u);
  EXPECT_FALSE(ssl);
  EXPECT_THROW(peek::get_public_nodes(*w), tools::error::no_connection_to_daemon);
  EXPECT_EQ(first->calls("/json_rpc") + first->calls("/get_public_nodes"), before);

  tools::wallet2 uninitialised;
  // A wallet that was not initialised raises an error here, whereas the offline one above just
  // reports false.
  EXPECT_THROW(peek::check_connection(uninitialised), tools::error::wallet_not_initialized);
}

TEST_F(wallet2_daemon, a_differing_fork_list_is_accepted_while_the_missing_fork_is_ahead)
{
  constexpr std::uint64_t v16 = 2689608, v15 = 2688888;
  // This is 2^64 - 1, the largest 64-bit value, served as the earliest height of a fork the daemon
  // does not know.
  constexpr std::uint64_t unknown = 18446744073709551615ull;
  // How the daemon answers hard_fork_info in a case: as its own, with the unknown height, or with
  // an RPC error.
  enum class info { builtin, unknown, fails };
  struct fork_case
  {
    const char* name;
    std::size_t forks;
    std::uint64_t height, target;
    bool compatible, wallet_outdated, daemon_outdated;  // flags the wallet leaves alone stay true
    info earliest = info::builtin;
    bool allow_mismatch = false;
  };
  // A missing fork makes the pair incompatible once either the height or the target reaches it.
  // With v16 missing, height 100 and target 0 pass, height 100 and target 2689608 fail, and
  // 2689607 for both still passes. Without a list the wallet judges by v15 instead, and a failed
  // question is tolerated.
  const fork_case cases[] = {
    {"same list", 16, 5, 0, true, false, false},
    {"daemon lacks v16, still ahead", 15, 100, 0, true, false, true},
    {"daemon lacks v16, reached", 15, v16, 0, false, false, true},
    {"daemon lacks v16, target reached", 15, 100, v16, false, false, true},
    {"daemon lacks v16, one block before", 15, v16 - 1, v16 - 1, true, false, true},
    {"wallet lacks v17, still ahead", 17, 100, 0, true, true, false},
    {"wallet lacks v17, reached", 17, 3000000, 0, false, true, false},
    {"no list, daemon knows v15", 0, v15, 0, true, true, false},
    {"no list, daemon lacks v15, ahead", 0, 100, 0, true, true, true, info::unknown},
    {"no list, daemon lacks v15, reached", 0, v15, 0, false, true, true, info::unknown},
    {"no list, the question fails", 0, 100, 0, true, true, true, info::fails},
    {"mismatch allowed", 15, v16, 0, true, true, true, info::builtin, true},
  };

  for (const fork_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::paid_access paid(*first);
    if (c.forks == 0)
      paid.remove_result_field("get_version", "hard_forks");
    else
      paid.override_result("get_version", "{\"hard_forks\": " + fork_list_json(c.forks) + "}");
    // A second override of the same answer. Cases with a fork list rely on both being in force,
    // the list and the heights.
    paid.override_result("get_version", "{\"current_height\": " + std::to_string(c.height) +
                                          ", \"target_height\": " + std::to_string(c.target) + "}");
    if (c.earliest == info::unknown)
      paid.override_result("hard_fork_info", "{\"earliest_height\": " + std::to_string(unknown) + "}");
    if (c.earliest == info::fails)
      first->fail("json_rpc:hard_fork_info", daemon_fault::rpc_error);

    // A new wallet for each case, since one that had already accepted a version would not ask
    // again.
    auto w = wallet_at(first->url());
    peek::daemon(*w).m_allow_mismatched_daemon_version = c.allow_mismatch;
    std::uint32_t version = 0;
    // Both start true, so a false result proves the wallet wrote it. In the last case both stay
    // true, though the same list and height give wallet_outdated false when mismatches are not
    // allowed.
    bool wallet_outdated = true, daemon_outdated = true;
    EXPECT_EQ(peek::check_connection(*w, &version, nullptr, 10000, &wallet_outdated, &daemon_outdated), c.compatible);
    EXPECT_EQ(wallet_outdated, c.wallet_outdated);
    EXPECT_EQ(daemon_outdated, c.daemon_outdated);
    // A refused daemon leaves the stored version at 0.
    EXPECT_EQ(peek::daemon(*w).m_rpc_version, c.compatible ? loopback_rpc_version : 0u);
    if (c.compatible)
      EXPECT_EQ(version, loopback_rpc_version);
    // The daemon outlives the loop, so a fault left in place would reach later cases and tests.
    first->clear_faults();
  }
}

TEST_F(wallet2_daemon, a_new_daemon_address_forgets_what_the_old_daemon_taught)
{
  kavrel_test::paid_access paid(*first);
  paid.remove_result_field("get_version", "hard_forks");  // makes the wallet ask a signed question
  auto w = wallet_at(first->url());
  ASSERT_TRUE(peek::check_connection(*w));
  EXPECT_EQ(paid.last_client(), client_public_key(*w));  // the proxy signs with the wallet's key
  const crypto::public_key key = client_public_key(*w);
  // An arbitrary marker: still 99 means the sync state was kept, 0 means it was reset.
  peek::sync(*w).m_pool_query_time = 99;

  // The same address again: reconfigured, but nothing forgotten.
  ASSERT_TRUE(w->set_daemon(first->url(), boost::none, true, plain()));
  EXPECT_EQ(client_public_key(*w), key);
  EXPECT_EQ(peek::daemon(*w).m_rpc_version, loopback_rpc_version);
  EXPECT_EQ(peek::sync(*w).m_pool_query_time, 99u);

  // Another address of the same daemon: a new identity, nothing cached.
  peek::daemon(*w).m_rpc_payment_state.expected_spent = 5;
  peek::daemon(*w).m_rpc_payment_state.discrepancy = 6;
  // Same port, but the host is written as a name. The wallet goes by the address it is given, so
  // this counts as a new daemon even though the same one answers.
  const std::string other = "http://localhost:" + first->port();
  ASSERT_TRUE(w->set_daemon(other, boost::none, false, plain()));
  EXPECT_NE(client_public_key(*w), key);
  EXPECT_EQ(peek::daemon(*w).m_rpc_version, 0u);
  EXPECT_EQ(peek::sync(*w).m_pool_query_time, 0u);
  EXPECT_EQ(peek::daemon(*w).m_rpc_payment_state.expected_spent, 0u);
  EXPECT_EQ(peek::daemon(*w).m_rpc_payment_state.discrepancy, 0u);
  const std::size_t versions = first->calls("json_rpc:get_version");
  ASSERT_TRUE(peek::check_connection(*w));
  EXPECT_EQ(first->calls("json_rpc:get_version"), versions + 1);  // the cache was dropped
  EXPECT_EQ(paid.last_client(), client_public_key(*w));

  // A wallet told to keep its identity keeps it across daemons.
  peek::daemon(*w).m_persistent_rpc_client_id = true;
  const crypto::public_key kept = client_public_key(*w);
  // The address changes here too, which without the flag would have brought a new key, as it did
  // above.
  ASSERT_TRUE(w->set_daemon(first->url(), boost::none, false, plain()));
  EXPECT_EQ(client_public_key(*w), kept);
}

TEST_F(wallet2_daemon, proxies_are_configured_or_refused)
{
  auto w = std::make_unique<tools::wallet2>();
  {
    log_capture logs("wallet.wallet2:ERROR");
    // A proxy text that cannot be parsed makes init fail and leaves the wallet uninitialised; the
    // same wallet can then be initialised with a valid one.
    EXPECT_FALSE(peek::init(*w, first->url(), boost::none, "no proxy here", 0, false, plain()));
    EXPECT_EQ(logs.count("failed to set proxy address"), 1u);
    EXPECT_FALSE(peek::daemon(*w).m_is_initialized);
  }

  ASSERT_TRUE(peek::init(*w, first->url(), boost::none, "127.0.0.1:9050", 0, false, plain()));
  EXPECT_TRUE(w->has_proxy_option());
  log_capture logs("wallet.wallet2:ERROR");
  // The conflict of the two proxies is logged as an error, yet the call succeeds and the new
  // daemon address takes hold.
  EXPECT_TRUE(w->set_daemon(second->url(), boost::none, false, plain(), "127.0.0.1:9051"));
  EXPECT_EQ(logs.count("It is not possible to set global proxy (--proxy) and daemon specific proxy together."), 1u);
  EXPECT_EQ(peek::get_daemon_address(*w), second->url());
}

TEST_F(wallet2_daemon, public_nodes_come_white_first_and_failures_raise)
{
  std::string status = "OK";
  // The handler holds status by reference and reads it on each request, so assigning to status
  // later changes the next answer.
  second->set_handler("/get_public_nodes", [&status](const std::string&, const std::function<std::string()>&) {
    return R"({"status": ")" + status +
           R"(", "untrusted": false,
               "white": [{"host": "w1", "last_seen": 1, "rpc_port": 18081, "rpc_credits_per_hash": 0}],
               "gray": [{"host": "g1", "last_seen": 2, "rpc_port": 18089, "rpc_credits_per_hash": 5}]})";
  });
  auto w = wallet_at(second->url());

  // False asks for gray nodes as well, and the request then carries the gray field; with true the
  // field is left out altogether.
  const auto nodes = peek::get_public_nodes(*w, false);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].host, "w1");
  EXPECT_EQ(nodes[1].host, "g1");
  EXPECT_EQ(nodes[1].rpc_port, 18089);
  EXPECT_EQ(nodes[1].rpc_credits_per_hash, 5u);
  EXPECT_NE(second->last_request("/get_public_nodes").find("\"gray\": true"), std::string::npos)
    << second->last_request("/get_public_nodes");
  peek::get_public_nodes(*w, true);
  EXPECT_EQ(second->last_request("/get_public_nodes").find("gray"), std::string::npos);

  status = "BUSY";
  // BUSY has an error type of its own, while another status, such as Failed, ends up in the text
  // of the generic RPC error.
  EXPECT_THROW(peek::get_public_nodes(*w), tools::error::daemon_busy);
  status = "Failed";
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_generic_rpc_error>([&] { peek::get_public_nodes(*w); }),
            "error in /get_public_nodes RPC: Failed");
  // The handler refers to a local variable and the daemon outlives this test, so it has to be
  // taken off before status goes away.
  second->set_handler("/get_public_nodes", {});
}
