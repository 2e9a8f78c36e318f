// Paid access against the loopback daemon: nonce submission and its checks,
// the credit miner at difficulty 1 on a RandomX blob (light mode; few hashes)
// with its nonce order, credit checks and error paths, and the check of a
// daemon answer.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "common/threadpool.h"
#include "crypto/crypto.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "loopback_daemon_paid.h"
#include "net/http_client.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/block_hashing.h"
#include "test_support.h"
#include "wallet/node_proxy/node_rpc_proxy.h"
#include "wallet/node_proxy/rpc_response_check.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/node_proxy/wallet_rpc_payments.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;

// The RandomX machines of the compute pool's threads live as long as those
// threads, which the process ends without joining; librandomx also keeps the
// small record of a failed large-page cache allocation.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:librandomx\nleak:randomx_\nleak:rx_slow_hash\n";
}

namespace
{
  // One chain for the binary: the genesis block and one block of major
  // version 16, whose hashing blob is RandomX's.
  kavrel_test::loopback_daemon& shared_daemon()
  {
    static std::unique_ptr<kavrel_test::loopback_daemon> daemon = [] {
      auto d = std::make_unique<kavrel_test::loopback_daemon>();
      quillstone::account_base miner;
      miner.generate();
      d->add_block(miner.get_keys().m_account_address);
      return d;
    }();
    return *daemon;
  }

  struct rpc_payments : ::testing::Test
  {
    kavrel_test::loopback_daemon& daemon = shared_daemon();
    std::unique_ptr<kavrel_test::paid_access> paid = std::make_unique<kavrel_test::paid_access>(daemon);
    kavrel_test::fake_clock clock;
    http::http_simple_client client;
    tools::rpc_payment_state_t state;
    std::recursive_mutex mutex;
    crypto::secret_key key;
    tools::NodeRPCProxy proxy{client, state, mutex, clock.fn()};
    tools::wallet_rpc_payments payments{client, state, mutex, key, proxy};

    // What the miner's callbacks saw.
    std::vector<std::uint32_t> continue_asks;
    std::vector<std::uint64_t> found;
    std::vector<std::string> errors;
    std::size_t batches = 1;  // should_continue answers true this many times
    std::size_t found_limit = 1000;

    rpc_payments()
    {
      daemon.clear_faults();
      EXPECT_TRUE(client.set_server(daemon.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
      crypto::public_key pub;
      crypto::generate_keys(pub, key);
      proxy.set_client_secret_key(key);
    }

    bool mine(std::uint64_t target, std::uint32_t threads, bool start = true)
    {
      return payments.search_for_rpc_payment(
        target, threads, [start](std::uint64_t, std::uint64_t) { return start; },
        [this](std::uint32_t tried) {
          continue_asks.push_back(tried);
          return continue_asks.size() <= batches;
        },
        [this](std::uint64_t gained) {
          found.push_back(gained);
          return found.size() < found_limit;
        },
        [this](const std::string& e) { errors.push_back(e); });
    }
  };
}

TEST_F(rpc_payments, submission_credits_the_balance_and_marks_a_new_top_hash_stale)
{
  paid->set_credits(500);
  state.credits = 500;
  state.stale = false;
  state.top_hash = "top0";
  std::uint64_t gained = 0, balance = 0;
  EXPECT_TRUE(payments.make_rpc_payment(1, 77, gained, balance));
  EXPECT_EQ(gained, 100u);
  EXPECT_EQ(balance, 600u);
  EXPECT_EQ(state.credits, 600u);
  EXPECT_FALSE(state.stale);  // the same top hash
  EXPECT_EQ(paid->signed_calls(), 1u);
  EXPECT_NE(daemon.last_request("json_rpc:rpc_access_submit_nonce").find(R"("cookie": 77)"), std::string::npos);

  kavrel_test::paid_access::mining_terms terms;
  terms.top_hash = "top1";
  paid->set_mining_terms(terms);
  EXPECT_TRUE(payments.make_rpc_payment(2, 77, gained, balance));
  EXPECT_TRUE(state.stale);
  EXPECT_EQ(state.top_hash, "top1");

  // A balance that did not move is 0 credits gained.
  paid->set_credit_per_nonce(0);
  EXPECT_TRUE(payments.make_rpc_payment(3, 77, gained, balance));
  EXPECT_EQ(gained, 0u);
  EXPECT_EQ(balance, 700u);
}

TEST_F(rpc_payments, submission_failures_throw_and_leave_the_state)
{
  paid->set_credits(500);
  state.credits = 500;
  state.stale = false;
  std::uint64_t gained = 7, balance = 7;

  // The daemon's code and its text.
  EXPECT_EQ(kavrel_test::what_of([&] { payments.make_rpc_payment(1, 1, gained, balance); }),
            "error -18 in rpc_access_submit_nonce RPC: Stale payment");
  // A status that is not "OK".
  paid->override_result("rpc_access_submit_nonce", R"({"status": "Failed"})");
  EXPECT_THROW(payments.make_rpc_payment(2, 77, gained, balance), tools::error::wallet_generic_rpc_error);
  // A balance that went down.
  paid->clear_overrides("rpc_access_submit_nonce");
  paid->override_result("rpc_access_submit_nonce", R"({"credits": 10, "top_hash": "other"})");
  {
    log_capture logs("*:WARNING,wallet.wallet2.rpc_payments:ERROR");
    EXPECT_EQ(kavrel_test::what_of([&] { payments.make_rpc_payment(3, 77, gained, balance); }),
              "RPC payment did not increase balance");
    EXPECT_EQ(logs.count("wallet.wallet2.rpc_payments",
                         "res.credits < pre_call_credits. THROW EXCEPTION: error::wallet_internal_error"),
              1u)
      << logs.all_text();
  }
  // No answer at all.
  daemon.fail("json_rpc:rpc_access_submit_nonce", daemon_fault::not_found);
  EXPECT_THROW(payments.make_rpc_payment(4, 77, gained, balance), tools::error::no_connection_to_daemon);

  EXPECT_EQ(state.credits, 500u);
  EXPECT_FALSE(state.stale);
  EXPECT_EQ(gained, 7u);
}

TEST_F(rpc_payments, miner_takes_nonces_down_from_the_counter_and_wraps)
{
  tools::rpc_payment_nonce_counter() = 10;
  paid->set_credits(0);
  EXPECT_TRUE(mine(1000000, 4));
  EXPECT_EQ(paid->nonces(), (std::vector<std::uint32_t>{14, 13, 12, 11}));
  EXPECT_EQ(tools::rpc_payment_nonce_counter().load(), 14u);
  EXPECT_EQ(found, (std::vector<std::uint64_t>(4, 100)));
  EXPECT_EQ(state.credits, 400u);
  EXPECT_EQ(continue_asks, (std::vector<std::uint32_t>{0, 4}));
  EXPECT_TRUE(errors.empty());

  tools::rpc_payment_nonce_counter() = 4294967294u;
  continue_asks.clear();
  EXPECT_TRUE(mine(1000000, 4));
  const std::vector<std::uint32_t> all = paid->nonces();
  EXPECT_EQ(std::vector<std::uint32_t>(all.begin() + 4, all.end()),
            (std::vector<std::uint32_t>{2, 1, 0, 4294967295u}));
}

TEST_F(rpc_payments, miner_stops_at_the_target_and_when_no_payment_is_asked)
{
  // The balance already covers the target: nothing starts.
  paid->set_credits(50);
  state.credits = 50;
  bool started = false;
  const auto start = [&](std::uint64_t, std::uint64_t) { return started = true; };
  const auto never = [](auto) { return false; };
  EXPECT_TRUE(payments.search_for_rpc_payment(50, 1, start, never, never, {}));
  EXPECT_FALSE(started);

  // "diff" 0: no payment asked.
  kavrel_test::paid_access::mining_terms free;
  free.diff = 0;
  paid->set_mining_terms(free);
  state.stale = true;
  EXPECT_TRUE(payments.search_for_rpc_payment(1000, 1, start, never, never, {}));
  EXPECT_FALSE(started);
  EXPECT_FALSE(payments.is_rpc_payment_required());

  // on_start declining: true, and no hashing.
  paid->set_mining_terms({});
  state.stale = true;
  EXPECT_TRUE(payments.is_rpc_payment_required());
  EXPECT_TRUE(mine(1000, 1, false));
  EXPECT_TRUE(continue_asks.empty());

  // Mining up to the target: two found hashes of 100 reach 250.
  state.credits = 50;
  paid->set_credits(50);
  batches = 10;
  EXPECT_TRUE(mine(250, 1));
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(state.credits, 250u);
  EXPECT_EQ(continue_asks, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(rpc_payments, miner_gives_up_when_credited_less_than_announced)
{
  paid->set_credit_per_nonce(60);
  log_capture logs("*:WARNING,wallet.wallet2.rpc_payments:ERROR");
  EXPECT_FALSE(mine(1000000, 2));
  EXPECT_EQ(errors, std::vector<std::string>{"Found nonce, but daemon did not credit us with the expected amount"});
  EXPECT_EQ(paid->nonces().size(), 1u);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(logs.count("wallet.wallet2.rpc_payments",
                       "Found nonce, but daemon did not credit us with the expected amount"),
            1u);
}

TEST_F(rpc_payments, miner_reports_a_daemon_error_and_goes_on_with_the_next_hash)
{
  daemon.fail("json_rpc:rpc_access_submit_nonce", daemon_fault::rpc_error);  // code -1
  log_capture logs("*:WARNING");
  EXPECT_TRUE(mine(1000000, 2));
  const std::string coded = "Found nonce, but daemon errored out with error -1: Invalid parameter, continuing";
  EXPECT_EQ(errors, (std::vector<std::string>{coded, coded}));
  EXPECT_EQ(logs.count("wallet.wallet2.rpc_payments", "Found a local_nonce at diff 1, but failed to send it to the daemon"),
            2u)
    << logs.all_text();

  // Any other failure is reported with its text.
  daemon.fail("json_rpc:rpc_access_submit_nonce", daemon_fault::not_found);
  errors.clear();
  continue_asks.clear();
  EXPECT_TRUE(mine(1000000, 1));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Found nonce, but daemon errored out with: '", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("no connection to daemon"), std::string::npos) << errors[0];
}

TEST_F(rpc_payments, on_found_declining_ends_the_batch)
{
  found_limit = 1;
  EXPECT_TRUE(mine(1000000, 2));
  EXPECT_EQ(paid->nonces().size(), 1u);  // the second hash is not submitted
  EXPECT_EQ(continue_asks, (std::vector<std::uint32_t>{0, 2}));
}

TEST_F(rpc_payments, engine_payment_info_succeeds_only_on_a_whole_answer)
{
  bool required = false;
  std::uint64_t credits = 0, diff = 0, per_hash = 0, height = 0, seed_height = 0;
  quillstone::blobdata blob;
  crypto::hash seed, next_seed;
  std::uint32_t cookie = 0;
  paid->set_credits(42);  // the daemon's figure is not the engine's balance
  state.credits = 7;
  EXPECT_TRUE(payments.get_rpc_payment_info(false, required, credits, diff, per_hash, blob, height, seed_height, seed,
                                            next_seed, cookie));
  EXPECT_TRUE(required);
  EXPECT_EQ(credits, 7u);
  EXPECT_EQ(blob, quillstone::get_block_hashing_blob(daemon.block_at(daemon.height() - 1)));
  EXPECT_EQ(per_hash, 100u);

  paid->override_result("rpc_access_info", R"({"hashing_blob": "00"})");
  state.stale = true;
  EXPECT_FALSE(payments.get_rpc_payment_info(false, required, credits, diff, per_hash, blob, height, seed_height,
                                             seed, next_seed, cookie));
  EXPECT_FALSE(payments.is_rpc_payment_required());
}

TEST(rpc_response_check, throws_in_order_of_code_connection_and_status)
{
  const auto what = [](bool r, std::int64_t code, const std::string& status) -> std::string {
    quex::json_rpc::error e{};
    e.code = code;
    try
    {
      tools::throw_on_rpc_response_error(r, e, status, "getblocks.bin");
    }
    catch (const tools::error::wallet_coded_rpc_error& ex)
    {
      return "coded: " + std::string(ex.what()) + " / " + ex.status();
    }
    catch (const tools::error::no_connection_to_daemon&)
    {
      return "no connection";
    }
    catch (const tools::error::daemon_busy&)
    {
      return "busy";
    }
    catch (const tools::error::payment_required&)
    {
      return "payment required";
    }
    return "returned";
  };
  EXPECT_EQ(what(false, -9, ""), "coded: error -9 in getblocks.bin RPC: Core is busy / Core is busy");
  EXPECT_EQ(what(false, 0, "OK"), "no connection");
  EXPECT_EQ(what(true, 0, ""), "no connection");
  EXPECT_EQ(what(true, 0, "BUSY"), "busy");
  EXPECT_EQ(what(true, 0, "busy"), "returned");
  EXPECT_EQ(what(true, 0, "PAYMENT REQUIRED"), "payment required");
  EXPECT_EQ(what(true, 0, "Failed"), "returned");

  for (std::int64_t code : {-8, 5})
  {
    log_capture logs("*:WARNING,wallet.wallet2:ERROR");
    EXPECT_STREQ(tools::get_rpc_server_error_message(code), "Unknown error");
    EXPECT_EQ(logs.count("wallet.wallet2", "Unknown error: " + std::to_string(code)), 1u);
  }
  EXPECT_STREQ(tools::get_rpc_server_error_message(-21), "Payments not enabled");
}

// Hashes that cannot be made (the compute pool's fresh threads get no
// memory for their scratchpads) are no hashes: nothing is submitted, the
// search answers false and says why. The wallet lives, and the next search
// finds and submits its nonces.
TEST_F(rpc_payments, hashes_that_could_not_be_made_are_not_submitted)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  if (kavrel_test::huge_pages_free())
    GTEST_SKIP() << "scratchpads may come from huge pages, which the heap's ceiling does not bound";
  // Major version 7: the slow hash's variant 1, on a scratchpad of the
  // thread's.
  paid->override_result("rpc_access_info", R"({"hashing_blob": ")" + std::string("07") + std::string(150, '0') + R"("})");
  tools::threadpool::getInstanceForCompute().restart();
  bool answer = true;
  std::thread([&] {
    kavrel_test::allocation_probe probe(1 << 20);
    answer = mine(1000000, 2);
  }).join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(errors, std::vector<std::string>{"The payment's hashes could not be made"});
  EXPECT_TRUE(paid->nonces().empty());
  EXPECT_TRUE(found.empty());

  errors.clear();
  continue_asks.clear();
  EXPECT_TRUE(mine(1000000, 2));
  EXPECT_EQ(paid->nonces().size(), 2u);
  EXPECT_TRUE(errors.empty());
}
