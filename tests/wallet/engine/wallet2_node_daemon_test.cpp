// The wallet engine against a daemon on the project's own node core: a
// regression-test chain in LMDB with full validation, the pool and the
// miner at fixed difficulty 4, served by the daemon front on loopback.
// Wallet A mines through "/start_mining", pays wallet B's main address and
// one of its subaddresses; the node relays and mines the transfer, and the
// node's validation refuses a second spend of A's output by
// "/sendrawtransaction" and in a block handed in through the control call.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "lmdb_dir.h"
#include "net/http.h"
#include "net/http_abstract_invoke.h"
#include "net/jsonrpc_structs.h"
#include "node_chain.h"
#include "node_core/core.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

// The chain's init hands the seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the node. (One definition for the program.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  namespace nu = quex::net_utils;
  using peek = tools::wallet2_test_access;
  using namespace quillstone;
  using kavrel_test::node_chain;
  using kavrel_test::node_chain_options;
  using kavrel_test::node_daemon;

  constexpr std::uint64_t coin = 1000000000000;
  // A mines this far; its coinbase outputs unlock 60 blocks on.
  constexpr std::uint64_t mined_height = 20;
  // Blocks mined to someone else on top. A coinbase here has one output and
  // stays locked for 60 blocks, while the decoy picker favours young
  // outputs: a ring of 16 finds enough unlocked decoys only with about 100
  // unlocked blocks below the top.
  constexpr std::uint64_t tail_blocks = 140;

  std::unique_ptr<tools::wallet2> wallet_on(const node_daemon& daemon)
  {
    auto w = std::make_unique<tools::wallet2>(MAINNET, 1, true);
    if (!peek::init(*w, const_cast<node_daemon&>(daemon).url(), boost::none, "", 0, true,
                    nu::ssl_options_t{nu::ssl_support_t::disabled}))
      throw std::runtime_error("the wallet did not take the daemon");
    // The test chain reaches its fork version at height 1.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    // New keys, kept in memory only; the wallet starts scanning at genesis.
    w->generate("", "");
    w->set_refresh_from_block_height(0);
    return w;
  }

  class client
  {
  public:
    explicit client(node_daemon& daemon)
    {
      if (!m_http.set_server(daemon.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}))
        throw std::runtime_error("no client for the node daemon");
    }

    template <class t_command>
    typename t_command::response json(const std::string& path, const typename t_command::request& req)
    {
      typename t_command::response res{};
      if (!nu::invoke_http_json(path, req, res, m_http, std::chrono::seconds(60)))
        throw std::runtime_error("no answer from " + path);
      return res;
    }

    template <class t_command>
    typename t_command::response rpc(const std::string& method, const typename t_command::request& req,
                                     quex::json_rpc::error& error)
    {
      typename t_command::response res{};
      if (!nu::invoke_http_json_rpc("/json_rpc", method, req, res, error, m_http, std::chrono::seconds(60)))
        throw std::runtime_error("no answer from " + method);
      return res;
    }

    COMMAND_RPC_SEND_RAW_TX::response send(const transaction& tx)
    {
      COMMAND_RPC_SEND_RAW_TX::request req{};
      req.tx_as_hex = quex::to_hex::string(quex::strspan(tx_to_blob(tx)));
      return json<COMMAND_RPC_SEND_RAW_TX>("/sendrawtransaction", req);
    }

  private:
    nu::http::http_simple_client m_http;
  };

  template <class t_pred>
  bool wait_until(t_pred pred, std::chrono::seconds limit = std::chrono::seconds(180))
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  bool in_public_pool(node_daemon& daemon, const crypto::hash& id)
  {
    std::vector<crypto::hash> ids;
    daemon.chain().core().get_pool_transaction_hashes(ids, false);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
}

TEST(wallet_on_node_daemon, mined_coins_pay_a_subaddress_and_a_second_spend_is_refused)
{
  kavrel_test::lmdb_dir dir;
  node_chain_options options;
  options.data_dir = dir.path();
  options.idle_interval = std::chrono::milliseconds(200);
  node_daemon daemon(options);
  node_chain& chain = daemon.chain();
  client http(daemon);

  auto a = wallet_on(daemon);
  auto b = wallet_on(daemon);
  b->add_subaddress(0, "paid");
  const account_public_address b_main = b->get_account().get_keys().m_account_address;
  address_parse_info b_sub_text;
  ASSERT_TRUE(get_account_address_from_str(b_sub_text, MAINNET, b->get_subaddress_as_str({0, 1})));
  const account_public_address b_sub = b_sub_text.address;
  account_base bystander;
  bystander.generate();

  // A mines with two threads of the node's miner.
  COMMAND_RPC_START_MINING::request start{};
  start.miner_address = get_account_address_as_str(MAINNET, false, a->get_account().get_keys().m_account_address);
  start.threads_count = 2;
  ASSERT_EQ(http.json<COMMAND_RPC_START_MINING>("/start_mining", start).status, "OK");
  EXPECT_TRUE(http.json<COMMAND_RPC_MINING_STATUS>("/mining_status", {}).active);
  ASSERT_TRUE(wait_until([&] { return chain.height() >= mined_height; }));
  ASSERT_EQ(http.json<COMMAND_RPC_STOP_MINING>("/stop_mining", {}).status, "OK");
  EXPECT_FALSE(http.json<COMMAND_RPC_MINING_STATUS>("/mining_status", {}).active);
  chain.mine(bystander.get_keys().m_account_address, tail_blocks);

  a->refresh(true);
  ASSERT_EQ(a->get_blockchain_current_height(), chain.height());
  ASSERT_GT(a->unlocked_balance(0, false), 3 * coin);
  ASSERT_EQ(a->unlocked_balance(0, false), a->balance(0, false));
  const std::uint64_t a_before = a->balance(0, false);

  const std::vector<tx_destination_entry> pays = {tx_destination_entry(coin, b_main, false),
                                                  tx_destination_entry(2 * coin, b_sub, true)};
  std::vector<tools::wallet2::pending_tx> ptxs = a->create_transactions_2(pays, 15, 1, {}, 0, {});
  ASSERT_EQ(ptxs.size(), 1u);
  const crypto::key_image spent = std::get<txin_to_key>(ptxs[0].tx.vin[0]).k_image;
  // A second transaction spending the same output, signed before the
  // first goes out.
  std::vector<tools::wallet2::pending_tx> again =
      a->create_transactions_single(spent, bystander.get_keys().m_account_address, false, 1, 15, 1, {});
  ASSERT_EQ(again.size(), 1u);
  const crypto::hash paid_id = get_transaction_hash(ptxs[0].tx);
  a->commit_tx(ptxs[0]);

  // Raced into the pool: the first spend stays, the second is refused.
  const COMMAND_RPC_SEND_RAW_TX::response raced = http.send(again[0].tx);
  EXPECT_EQ(raced.status, "Failed");
  EXPECT_TRUE(raced.double_spend);
  EXPECT_EQ(chain.core().get_pool_transactions_count(true), 1u);

  // The node relays the local transaction; once public it is mined.
  ASSERT_TRUE(wait_until([&] { return in_public_pool(daemon, paid_id); }, std::chrono::seconds(30)));
  chain.mine(bystander.get_keys().m_account_address, 1);
  ASSERT_TRUE(chain.core().get_blockchain_storage().have_tx(paid_id));
  const std::uint64_t height = chain.height();

  // The second spend after the first was mined.
  const COMMAND_RPC_SEND_RAW_TX::response late = http.send(again[0].tx);
  EXPECT_EQ(late.status, "Failed");
  EXPECT_TRUE(late.double_spend);
  EXPECT_EQ(chain.core().get_pool_transactions_count(true), 0u);

  // A block holding it, handed in through the control call, is refused
  // by validation and leaves the chain as it was.
  block forged = chain.block_template(bystander.get_keys().m_account_address);
  forged.tx_hashes.push_back(get_transaction_hash(again[0].tx));
  chain.solve(forged);
  kavrel_test::COMMAND_TEST_SUBMIT_BLOCK::request submit{};
  submit.block_as_hex = quex::to_hex::string(quex::strspan(block_to_blob(forged)));
  submit.txs_as_hex = {quex::to_hex::string(quex::strspan(tx_to_blob(again[0].tx)))};
  quex::json_rpc::error error{};
  const auto refused = http.rpc<kavrel_test::COMMAND_TEST_SUBMIT_BLOCK>("test_submit_block", submit, error);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_FALSE(refused.added);
  EXPECT_TRUE(refused.verification_failed);
  EXPECT_EQ(chain.height(), height);

  // B sees each amount at its subaddress; A its change, lower by the
  // amounts and the fee.
  b->refresh(true);
  const std::map<std::uint32_t, std::uint64_t> b_balances = b->balance_per_subaddress(0, false);
  EXPECT_EQ(b_balances.count(0) ? b_balances.at(0) : 0, coin);
  EXPECT_EQ(b_balances.count(1) ? b_balances.at(1) : 0, 2 * coin);
  a->refresh(true);
  EXPECT_EQ(a->balance(0, false), a_before - 3 * coin - ptxs[0].fee);
}
