// Answers a test bends: a fault that starts after calls answered as usual,
// "/gettransactions" answers carrying their transactions in each of the
// shapes a wallet must cope with, and a pool whose clock was set back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_answers.h"
#include "loopback_daemon_fixtures.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace nu = quex::net_utils;
using namespace quillstone;
using namespace std::chrono_literals;
using kavrel_test::daemon_fault;
using kavrel_test::loopback_daemon;
using kavrel_test::tx_answer_shape;

TEST(loopback_answers, a_fault_starts_after_the_calls_answered_as_usual)
{
  loopback_daemon daemon;
  auto client = kavrel_test::client_for(daemon);
  // The last argument is how many calls are answered as usual before the fault sets in. With 1 the
  // second call fails, and with 2 the third; from then on the fault stays, as the four rounds
  // show.
  daemon.fail("/getblocks.bin", daemon_fault::not_found, 0ms, 1);
  daemon.fail("json_rpc:get_info", daemon_fault::rpc_error, 0ms, 2);
  std::vector<bool> blocks, infos;
  for (int i = 0; i < 4; ++i)
  {
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    req.block_ids = {daemon.block_id(0)};
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    blocks.push_back(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 10000ms));
    COMMAND_RPC_GET_INFO::request ireq;
    COMMAND_RPC_GET_INFO::response ires;
    infos.push_back(nu::invoke_http_json_rpc("/json_rpc", "get_info", ireq, ires, *client, 10000ms));
  }
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), blocks);
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), infos);
  // Calls that met the fault are counted like those that were answered.
  EXPECT_EQ(4u, daemon.calls("/getblocks.bin"));
  EXPECT_EQ(4u, daemon.calls("json_rpc:get_info"));
}

TEST(loopback_answers, gettransactions_answers_carry_transactions_in_each_shape)
{
  loopback_daemon daemon;
  kavrel_test::daemon_account miner;
  kavrel_test::mine(daemon, miner.address(), 2);
  std::vector<std::string> ids, blobs;
  // Height 0 is the genesis block, so the two mined blocks are 1 and 2. Ids and blobs are kept in
  // the order of the request, which the answer has to follow.
  for (std::uint64_t h = 1; h <= 2; ++h)
  {
    const transaction tx = daemon.block_at(h).miner_tx;
    ids.push_back(kavrel_test::hex_of(get_transaction_hash(tx)));
    blobs.push_back(kavrel_test::to_hex(tx_to_blob(tx)));
  }
  struct shape_case
  {
    tx_answer_shape shape;
    std::size_t entries, texts;
  };
  const std::vector<shape_case> cases = {
    {tx_answer_shape::entries, 2, 0}, {tx_answer_shape::hex, 0, 2}, {tx_answer_shape::both, 2, 2},
    {tx_answer_shape::none, 0, 0},    {tx_answer_shape::twice, 4, 4},
  };
  auto client = kavrel_test::client_for(daemon);
  for (const shape_case& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.shape));
    // Each round replaces the handler of the round before. The call count carries on across the
    // handlers, as the total at the end checks.
    daemon.set_handler("/gettransactions", kavrel_test::gettransactions_shape(c.shape));
    COMMAND_RPC_GET_TRANSACTIONS::request req;
    req.txs_hashes = ids;
    COMMAND_RPC_GET_TRANSACTIONS::response res;
    ASSERT_TRUE(nu::invoke_http_json("/gettransactions", req, res, *client, 10000ms));
    EXPECT_EQ("OK", res.status);
    // These two are fatal because the loops below index the lists by the expected counts.
    ASSERT_EQ(c.entries, res.txs.size());
    ASSERT_EQ(c.texts, res.txs_as_hex.size());
    for (std::size_t i = 0; i < c.entries; ++i)
    {
      // With two transactions, the index modulo 2 also fits the doubled shape: entries 0 to 3 must
      // be the transactions 0, 1, 0, 1.
      EXPECT_EQ(ids[i % 2], res.txs[i].tx_hash);
      EXPECT_EQ(blobs[i % 2], res.txs[i].as_hex);
    }
    for (std::size_t i = 0; i < c.texts; ++i)
      EXPECT_EQ(blobs[i % 2], res.txs_as_hex[i]);
  }
  EXPECT_EQ(cases.size(), daemon.calls("/gettransactions"));
}

TEST(loopback_answers, a_pool_clock_set_back_dates_new_changes_below_the_marks_it_gave)
{
  loopback_daemon daemon;
  kavrel_test::daemon_account miner, payee;
  kavrel_test::mine(daemon, miner.address(), 4);
  auto client = kavrel_test::client_for(daemon);
  // Asks for the pool alone, with `since` as the time mark of an earlier answer. A mark of 0
  // stands for no earlier answer and brings the whole pool.
  const auto pool_since = [&](std::uint64_t since) {
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    req.requested_info = COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY;
    req.pool_info_since = since;
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    EXPECT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 10000ms));
    return res;
  };
  // Before: a mark ahead of the clock gets the whole pool.
  const std::uint64_t mark = pool_since(0).daemon_time;
  EXPECT_EQ(COMMAND_RPC_GET_BLOCKS_FAST::FULL, pool_since(mark + 10).pool_info_extent);

  // The mark has to be taken before this step and the payment added after it. If the mark were
  // 1000, the clock would now read about 995 and the payment would be dated there, below the mark.
  daemon.set_pool_clock_back(5);
  // The depth is 0 because a chain of five blocks has no output 61 blocks deep, and pay() would
  // throw with its default.
  const transaction payment = miner.pay(daemon, payee.address(), 1000000000000ull, 0, 0);
  daemon.add_to_pool(payment);
  const auto after = pool_since(mark);
  // The answer lists only changes since the mark, so it leaves out a payment that did arrive after
  // the mark was given. A wallet that trusts its mark would not hear of it this way.
  EXPECT_EQ(COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL, after.pool_info_extent);
  EXPECT_LT(after.daemon_time, mark);
  EXPECT_TRUE(after.added_pool_txs.empty());
  // The whole pool holds it.
  const auto whole = pool_since(0);
  // Fatal, since the next line reads the first element.
  ASSERT_EQ(1u, whole.added_pool_txs.size());
  EXPECT_EQ(get_transaction_hash(payment), whole.added_pool_txs[0].tx_hash);
}
