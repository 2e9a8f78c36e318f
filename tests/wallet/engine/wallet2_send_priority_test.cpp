// The automatic fee priority and the backlog estimate against a daemon
// whose pool backlog, block weights and fee are given.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "log_capture.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::scoped_handler;

namespace
{
  // A daemon before fork 8 (fees per kilobyte) with a full reward zone of
  // 1024, a fee of 1300000 per kilobyte, and the pool and recent blocks the
  // test sets.
  struct backlog_daemon
  {
    static constexpr std::uint64_t zone = 1024;
    // Declared before the handlers because members are built in this order and destroyed in
    // reverse: each handler is given a live daemon and is gone before the daemon is. The handlers
    // that capture this read the object at its present address, so it must stay where it was
    // built.
    kavrel_test::loopback_daemon daemon;
    // The full reward zone is half of the limit, so 2 * 1024 gives the zone of 1024. It is read at
    // each get_info answer, so a test can change it later.
    std::uint64_t block_weight_limit = 2 * zone;
    std::vector<quillstone::tx_backlog_entry> backlog;
    std::vector<std::uint64_t> block_weights;  // the headers answered
    quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request asked{};

    scoped_handler info{daemon, "json_rpc:get_info", [this](const std::string&, const std::function<std::string()>&) {
                          return kavrel_test::info_answer(5000, block_weight_limit);
                        }};
    scoped_handler forks{daemon, "json_rpc:hard_fork_info",
                         [](const std::string& body, const std::function<std::string()>&) {
                           quex::json_rpc::request<quillstone::COMMAND_RPC_HARD_FORK_INFO::request> req;
                           EXPECT_TRUE(quex::serialization::load_t_from_json(req, body));
                           quillstone::COMMAND_RPC_HARD_FORK_INFO::response res{};
                           // Forks below 8 are in force from height 1; the later ones get a height
                           // that the chain of 5000 does not reach, which keeps the fees per
                           // kilobyte.
                           res.earliest_height = req.params.version < 8 ? 1 : std::numeric_limits<std::uint64_t>::max();
                           res.status = "OK";
                           return kavrel_test::rpc_result(res);
                         }};
    scoped_handler fee{daemon, "json_rpc:get_fee_estimate", [](const std::string&, const std::function<std::string()>&) {
                         quillstone::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res{};
                         res.fee = 1300000;
                         res.fees = {1300000};
                         res.quantization_mask = 1;
                         res.status = "OK";
                         return kavrel_test::rpc_result(res);
                       }};
    scoped_handler pool{daemon, "json_rpc:get_txpool_backlog",
                        [this](const std::string&, const std::function<std::string()>&) {
                          quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response res{};
                          res.backlog = backlog;
                          res.status = "OK";
                          return kavrel_test::rpc_result(res);
                        }};
    scoped_handler headers{daemon, "json_rpc:getblockheadersrange",
                           [this](const std::string& body, const std::function<std::string()>&) {
                             quex::json_rpc::request<quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request> req;
                             EXPECT_TRUE(quex::serialization::load_t_from_json(req, body));
                             // Keeps the latest request, so a test can check which range of
                             // heights the wallet asked for.
                             asked = req.params;
                             quillstone::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response res{};
                             // One header for each weight set, whatever range was asked; a test
                             // gets a short answer by setting fewer than ten weights.
                             for (const std::uint64_t w : block_weights)
                             {
                               quillstone::block_header_response h{};
                               h.block_weight = w;
                               res.headers.push_back(h);
                             }
                             res.status = "OK";
                             return kavrel_test::rpc_result(res);
                           }};
  };

  // The blocks are bare hashes told apart by their first byte, 1 to 20 for twenty blocks. They
  // exist in the wallet's cache alone; the daemon's answers do not depend on them.
  std::unique_ptr<tools::wallet2> wallet_with_chain(backlog_daemon& d, std::size_t blocks)
  {
    auto w = kavrel_test::wallet_for(d.daemon);
    for (std::size_t i = 0; i < blocks; ++i)
      peek::cache(*w).m_blockchain.push_back(crypto::hash{{static_cast<char>(i + 1)}});
    return w;
  }

  // Ten blocks weighing `total` together.
  std::vector<std::uint64_t> weights_summing_to(std::uint64_t total)
  {
    std::vector<std::uint64_t> w(10, total / 10);
    // The first block takes the remainder, so the sum is exact: 8294 gives one block of 833 and
    // nine of 829.
    w[0] += total % 10;
    return w;
  }
}

TEST(wallet2_priority, the_low_priority_is_taken_when_the_pool_and_the_last_blocks_leave_room)
{
  // The lowest fee level is priority 1's fee per kilobyte made per byte:
  // 1300000 * 0.0009014423076923077 = 1171.875, which 1200000 per 1024
  // bytes pays exactly.
  const std::uint64_t zone = backlog_daemon::zone;
  struct case_t
  {
    const char* name;
    std::vector<quillstone::tx_backlog_entry> backlog;
    std::size_t chain;
    std::vector<std::uint64_t> block_weights;
    // 1 when the low priority is chosen, 2 when it is turned down for a backlog or full blocks,
    // and 0, the value passed in, when no choice could be made.
    std::uint32_t priority;
    const char* record;
  };
  // A backlog entry is weight, fee and time in the pool. 1200000 / 1024 is 1171.875 and counts,
  // one unit less does not, and a weight of 1023 is no whole zone at any fee. Ten zones hold
  // 10240, so 8294 is 80.99 percent, cut to 80 and accepted, while 8295 is 81.005, cut to 81 and
  // refused.
  const case_t cases[] = {
    {"a zone's worth paying the level exactly waits", {{zone, 1200000, 0}}, 20, weights_summing_to(0), 2,
     "We don't use the low priority because there's a backlog in the tx pool."},
    {"paying less than the level does not count", {{zone, 1199999, 0}}, 20, weights_summing_to(8 * zone), 1,
     "We'll use the low priority because probably it's safe to do so."},
    {"less than a zone paying the level does not count", {{zone - 1, 2000000, 0}}, 20,
     weights_summing_to(8 * zone), 1, "The last 10 blocks fill roughly 80% of the full reward zone."},
    {"just under 81 percent full", {}, 20, weights_summing_to(8294), 1,
     "The last 10 blocks fill roughly 80% of the full reward zone."},
    {"81 percent full", {}, 20, weights_summing_to(8295), 2,
     "We don't use the low priority because recent blocks are quite full."},
    {"a chain of 9 blocks", {}, 9, weights_summing_to(0), 0, "The blockchain is too short"},
    {"9 headers", {}, 20, std::vector<std::uint64_t>(9, 1), 0, "Bad blockheaders size"},
  };
  backlog_daemon d;
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    d.backlog = c.backlog;
    d.block_weights = c.block_weights;
    // A new wallet for each row, since the length of the chain differs; the daemon is shared and
    // its answers are replaced above.
    auto w = wallet_with_chain(d, c.chain);
    log_capture logs("wallet.wallet2:INFO");
    EXPECT_EQ(w->adjust_priority(0), c.priority);
    EXPECT_EQ(logs.count(c.record), 1u) << logs.all_text();
  }

  // The last ten blocks of the wallet's chain are asked for.
  d.backlog.clear();
  d.block_weights = weights_summing_to(0);
  auto w = wallet_with_chain(d, 10);
  EXPECT_EQ(w->adjust_priority(0), 1u);
  // With exactly ten blocks the range starts at 10 - 10 = 0, the smallest chain that is long
  // enough, and its end is inclusive.
  EXPECT_EQ(d.asked.start_height, 0u);
  EXPECT_EQ(d.asked.end_height, 9u);
}

TEST(wallet2_priority, no_automatic_choice_without_need_or_leave_or_a_daemon)
{
  backlog_daemon d;
  d.block_weights = weights_summing_to(0);
  auto w = wallet_with_chain(d, 20);
  // Counted after the wallet is set up, so the comparison below covers just the three calls that
  // must return without asking the daemon.
  const std::size_t calls = d.daemon.calls("/json_rpc");
  EXPECT_EQ(w->adjust_priority(3), 3u);
  // A default priority of 2 turns the automatic choice off but is not put in place of the 0 passed
  // in.
  peek::settings(*w).m_default_priority = 2;
  EXPECT_EQ(w->adjust_priority(0), 0u);
  // Put back to 0 so that the next result rests on m_auto_low_priority alone.
  peek::settings(*w).m_default_priority = 0;
  peek::settings(*w).m_auto_low_priority = false;
  EXPECT_EQ(w->adjust_priority(0), 0u);
  EXPECT_EQ(d.daemon.calls("/json_rpc"), calls);

  // A daemon that fails is no choice, never an exception.
  peek::settings(*w).m_auto_low_priority = true;
  // The automatic choice is allowed again, so the call does reach the daemon; the fault then ends
  // in an error record and the priority comes back unchanged.
  d.daemon.fail("json_rpc:get_txpool_backlog", kavrel_test::daemon_fault::not_found);
  log_capture logs("wallet.wallet2:ERROR");
  EXPECT_EQ(w->adjust_priority(0), 0u);
  EXPECT_EQ(logs.count("no connection to daemon"), 1u) << logs.all_text();
}

TEST(wallet2_priority, the_backlog_is_counted_in_full_reward_zones_per_fee_level)
{
  backlog_daemon d;
  d.block_weight_limit = 2000;
  // With a limit of 2000 a zone is 1000. The first two entries pay 3000 / 1000 = 3.0 and 1500 /
  // 1000 = 1.5 per byte. The third has no weight to divide its fee by, so it must be dropped with
  // a warning.
  d.backlog = {{1000, 3000, 0}, {1000, 1500, 0}, {0, 5, 0}};
  auto w = kavrel_test::wallet_for(d.daemon);
  {
    // A level is its minimum fee, then its maximum; a wait is the reverse, zones ahead at the
    // maximum first. At 2.0 the 3.0 entry alone is ahead, 1000 / 1000 = 1 zone; at 1.0 both are,
    // 2000 / 1000 = 2.
    log_capture logs("wallet.wallet2:WARNING");
    // 1000 pays at least 2.0 per byte, 2000 at least 1.0.
    EXPECT_EQ(peek::estimate_backlog(*w, {{1.0, 2.0}}), (std::vector<tools::wallet2_test_access::backlog_wait>{{1, 2}}));
    EXPECT_EQ(logs.count("Got 0 weight tx from txpool, ignored"), 1u) << logs.all_text();
  }
  // Equal weights make equal ends of each level.
  EXPECT_EQ(peek::estimate_backlog(*w, 1000, 1000, {3000, 1500}),
            (std::vector<tools::wallet2_test_access::backlog_wait>{{1, 1}, {2, 2}}));
  // No levels give no waits, and this is not an error.
  EXPECT_TRUE(peek::estimate_backlog(*w, std::vector<tools::wallet2_test_access::fee_level>{}).empty());

  // Bad levels are refused before the daemon is asked.
  const std::size_t calls = d.daemon.calls("json_rpc:get_txpool_backlog");
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::estimate_backlog(*w, {{2.0, 1.0}}); }),
            "Minimum fee cannot be less than maximum fee");
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::estimate_backlog(*w, {{0.0, 1.0}}); }),
            "Invalid 0 fee");
  // This form divides each fee by the smallest and largest weight, so a weight of 0 is refused
  // with the same message as a fee of 0.
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::estimate_backlog(*w, 0, 1000, {1}); }),
            "Invalid 0 fee");
  EXPECT_EQ(d.daemon.calls("json_rpc:get_txpool_backlog"), calls);

  // A daemon whose weight limit gives no zone.
  d.block_weight_limit = 1;
  // A new wallet holds nothing learned under the earlier limit of 2000. The level below has equal
  // ends, which is allowed, so the limit is what gets refused.
  auto fresh = kavrel_test::wallet_for(d.daemon);
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::estimate_backlog(*fresh, {{1.0, 1.0}}); }),
            "Invalid block weight limit from daemon");
}
