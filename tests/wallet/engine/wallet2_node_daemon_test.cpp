// The wallet engine against a daemon on the project's own node core: a
// regression-test chain in LMDB with full validation, the pool and the
// miner at fixed difficulty 4, served by the daemon front on loopback.
// The cases share one chain, mined once per program: wallet A mined its
// coinbases through "/start_mining", a bystander the blocks on top.
// - A pays wallet B's main address and one of its subaddresses; the node
//   relays and mines the transfer, refuses a second spend of A's output by
//   "/sendrawtransaction" and in a block handed in through the control call,
//   and after a restart on the chain it kept, the balances hold; a payment
//   the node answered just before a stop is relayed and mined after it.
// - Forged transactions and blocks are refused and leave the chain and the
//   pool as they were; the loopback daemon's checks refuse the same forged
//   transactions with the same verdicts.
// - A heavier branch replaces blocks the wallet had scanned: the wallet
//   detaches them and its balance is what the new chain pays it.
// - The node daemon as a program keeps its chain across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "blockchain_db/blockchain_db.h"
#include "hex.h"
#include "lmdb_dir.h"
#include "loopback_daemon.h"
#include "net/http.h"
#include "net/http_abstract_invoke.h"
#include "net/jsonrpc_structs.h"
#include "node_chain.h"
#include "node_core/core.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "teardown.h"
#include "test_support.h"
#include "tx_fixtures.h"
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

  std::unique_ptr<tools::wallet2> wallet_on(const std::string& url)
  {
    auto w = std::make_unique<tools::wallet2>(MAINNET, 1, true);
    if (!peek::init(*w, url, boost::none, "", 0, true, nu::ssl_options_t{nu::ssl_support_t::disabled}))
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
    explicit client(const std::string& url)
    {
      if (!m_http.set_server(url, boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}))
        throw std::runtime_error("no client for the daemon");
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

    kavrel_test::COMMAND_TEST_SUBMIT_BLOCK::response submit(const block& b, const std::vector<transaction>& txs = {})
    {
      kavrel_test::COMMAND_TEST_SUBMIT_BLOCK::request req{};
      req.block_as_hex = quex::to_hex::string(quex::strspan(block_to_blob(b)));
      for (const transaction& tx : txs)
        req.txs_as_hex.push_back(quex::to_hex::string(quex::strspan(tx_to_blob(tx))));
      quex::json_rpc::error error{};
      const auto res = rpc<kavrel_test::COMMAND_TEST_SUBMIT_BLOCK>("test_submit_block", req, error);
      if (error.code != 0)
        throw std::runtime_error("test_submit_block: " + error.message);
      return res;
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

  bool in_public_pool(node_chain& chain, const crypto::hash& id)
  {
    std::vector<crypto::hash> ids;
    chain.core().get_pool_transaction_hashes(ids, false);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  // The chain and the pool as a submission may change them.
  struct node_state
  {
    std::uint64_t height = 0;
    crypto::hash top{};
    std::vector<crypto::hash> pool;

    bool operator==(const node_state& o) const { return height == o.height && top == o.top && pool == o.pool; }
  };

  node_state state_of(node_chain& chain)
  {
    node_state s;
    s.height = chain.height();
    s.top = chain.top_id();
    chain.core().get_pool_transaction_hashes(s.pool, true);
    std::sort(s.pool.begin(), s.pool.end(),
              [](const crypto::hash& x, const crypto::hash& y) { return std::memcmp(&x, &y, sizeof(x)) < 0; });
    return s;
  }

  // The chain the cases stand on. A restart stops the node and starts it
  // again on the chain it left in its folder, on the same port, so that the
  // wallets keep their daemon.
  struct mined_node
  {
    kavrel_test::lmdb_dir dir;
    node_chain_options options;
    std::unique_ptr<node_daemon> daemon;
    std::unique_ptr<tools::wallet2> a;
    account_base bystander;

    node_chain& chain() { return daemon->chain(); }
    std::string url() const { return daemon->url(); }
    const account_public_address& bystander_address() const { return bystander.get_keys().m_account_address; }

    void restart()
    {
      const std::string port = daemon->port();
      daemon.reset();
      options.keep_chain = true;
      daemon = std::make_unique<node_daemon>(options, port);
    }
  };

  std::unique_ptr<mined_node>& mined_node_slot()
  {
    static std::unique_ptr<mined_node> slot;
    return slot;
  }

  // The node stops before the program's statics go.
  [[maybe_unused]] ::testing::Environment* const environment =
    kavrel_test::at_teardown([] { mined_node_slot().reset(); });

  // Mined by the first case that needs it.
  mined_node& shared_node()
  {
    std::unique_ptr<mined_node>& slot = mined_node_slot();
    if (slot)
      return *slot;
    auto node = std::make_unique<mined_node>();
    node->options.data_dir = node->dir.path();
    node->options.idle_interval = std::chrono::milliseconds(200);
    node->daemon = std::make_unique<node_daemon>(node->options);
    node->bystander.generate();
    node->a = wallet_on(node->url());
    client http(node->url());

    // A mines with two threads of the node's miner.
    COMMAND_RPC_START_MINING::request start{};
    start.miner_address =
        get_account_address_as_str(MAINNET, false, node->a->get_account().get_keys().m_account_address);
    start.threads_count = 2;
    if (http.json<COMMAND_RPC_START_MINING>("/start_mining", start).status != "OK")
      throw std::runtime_error("the node did not start mining");
    EXPECT_TRUE(http.json<COMMAND_RPC_MINING_STATUS>("/mining_status", {}).active);
    const bool mined = wait_until([&] { return node->chain().height() >= mined_height; });
    EXPECT_EQ(http.json<COMMAND_RPC_STOP_MINING>("/stop_mining", {}).status, "OK");
    EXPECT_FALSE(http.json<COMMAND_RPC_MINING_STATUS>("/mining_status", {}).active);
    if (!mined)
      throw std::runtime_error("the node's miner did not reach its height");
    node->chain().mine(node->bystander_address(), tail_blocks);
    slot = std::move(node);
    return *slot;
  }

  // Whatever the pool holds goes public and into a block: the next blocks
  // carry their coinbase alone.
  void mine_the_pool(mined_node& node)
  {
    std::vector<crypto::hash> ids;
    node.chain().core().get_pool_transaction_hashes(ids, true);
    for (const crypto::hash& id : ids)
      ASSERT_TRUE(wait_until([&] { return in_public_pool(node.chain(), id); }, std::chrono::seconds(30)));
    node.chain().mine(node.bystander_address(), 1);
    ASSERT_EQ(node.chain().core().get_pool_transactions_count(true), 0u);
  }

  // ---- the forged table

  // The verdict of a "/sendrawtransaction" answer: the status and the
  // flags set.
  std::string verdict(const COMMAND_RPC_SEND_RAW_TX::response& r)
  {
    std::string v = r.status;
    const std::pair<const char*, bool> flags[] = {
        {"double_spend", r.double_spend},   {"invalid_input", r.invalid_input},
        {"invalid_output", r.invalid_output}, {"too_big", r.too_big},
        {"overspend", r.overspend},         {"fee_too_low", r.fee_too_low},
        {"too_few_outputs", r.too_few_outputs}, {"tx_extra_too_big", r.tx_extra_too_big},
        {"low_mixin", r.low_mixin},         {"nonzero_unlock_time", r.nonzero_unlock_time}};
    for (const auto& [name, set] : flags)
      if (set)
        v += std::string(" ") + name;
    return v;
  }

  // A signed transfer made wrong in one way, and the node's verdict on it.
  struct tx_forgery
  {
    const char* kind;
    std::function<void(transaction&)> forge;
    const char* verdict;
  };

  const std::vector<tx_forgery>& tx_forgeries()
  {
    static const std::vector<tx_forgery> rows = {
        {"bad ring signature", [](transaction& tx) { tx.rct_signatures.p.CLSAGs[0].s[0] = rct::skGen(); },
         "Failed invalid_input"},
        {"bad range proof", [](transaction& tx) { tx.rct_signatures.p.bulletproofs_plus[0].r1 = rct::skGen(); },
         "Failed invalid_input"},
        {"unbalanced amounts", [](transaction& tx) { tx.rct_signatures.txnFee += 1; }, "Failed invalid_input"},
        {"wrong version", [](transaction& tx) { tx.version = 3; }, "Failed"},
        {"blob too large", [](transaction& tx) { tx.extra.resize(tx.extra.size() + 1000000, 0); },
         "Failed too_big"},
    };
    return rows;
  }

  transaction forged_from(const transaction& signed_tx, const tx_forgery& row)
  {
    transaction forged = signed_tx;
    row.forge(forged);
    forged.invalidate_hashes();
    return forged;
  }

  // A block made wrong in one way.
  struct block_forgery
  {
    const char* kind;
    std::function<void(block&, node_chain&)> forge;
  };

  crypto::hash id_of(const block& b)
  {
    crypto::hash id{};
    if (!get_block_hash(b, id))
      throw std::runtime_error("a block without an id");
    return id;
  }

  std::uint64_t median_timestamp(node_chain& chain, std::size_t window)
  {
    std::vector<std::uint64_t> times;
    const std::uint64_t top = chain.height();
    for (std::uint64_t h = top > window ? top - window : 0; h < top; ++h)
      times.push_back(chain.core().get_blockchain_storage().get_db().get_block_timestamp(h));
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }
}

TEST(wallet_on_node_daemon, mined_coins_pay_a_subaddress_and_a_second_spend_is_refused)
{
  mined_node& node = shared_node();
  client http(node.url());
  tools::wallet2& a = *node.a;
  auto b = wallet_on(node.url());
  b->add_subaddress(0, "paid");
  const account_public_address b_main = b->get_account().get_keys().m_account_address;
  address_parse_info b_sub_text;
  ASSERT_TRUE(get_account_address_from_str(b_sub_text, MAINNET, b->get_subaddress_as_str({0, 1})));
  const account_public_address b_sub = b_sub_text.address;

  a.refresh(true);
  ASSERT_EQ(a.get_blockchain_current_height(), node.chain().height());
  ASSERT_GT(a.unlocked_balance(0, false), 3 * coin);
  const std::uint64_t a_before = a.balance(0, false);

  const std::vector<tx_destination_entry> pays = {tx_destination_entry(coin, b_main, false),
                                                  tx_destination_entry(2 * coin, b_sub, true)};
  std::vector<tools::wallet2::pending_tx> ptxs = a.create_transactions_2(pays, 15, 1, {}, 0, {});
  ASSERT_EQ(ptxs.size(), 1u);
  const crypto::key_image spent = std::get<txin_to_key>(ptxs[0].tx.vin[0]).k_image;
  // A second transaction spending the same output, signed before the
  // first goes out.
  std::vector<tools::wallet2::pending_tx> again =
      a.create_transactions_single(spent, node.bystander_address(), false, 1, 15, 1, {});
  ASSERT_EQ(again.size(), 1u);
  const crypto::hash paid_id = get_transaction_hash(ptxs[0].tx);
  a.commit_tx(ptxs[0]);

  // Raced into the pool: the first spend stays, the second is refused.
  const COMMAND_RPC_SEND_RAW_TX::response raced = http.send(again[0].tx);
  EXPECT_EQ(raced.status, "Failed");
  EXPECT_TRUE(raced.double_spend);
  EXPECT_EQ(node.chain().core().get_pool_transactions_count(true), 1u);

  // The node relays the local transaction; once public it is mined.
  ASSERT_TRUE(wait_until([&] { return in_public_pool(node.chain(), paid_id); }, std::chrono::seconds(30)));
  node.chain().mine(node.bystander_address(), 1);
  ASSERT_TRUE(node.chain().core().get_blockchain_storage().have_tx(paid_id));
  const std::uint64_t height = node.chain().height();

  // The second spend after the first was mined.
  const COMMAND_RPC_SEND_RAW_TX::response late = http.send(again[0].tx);
  EXPECT_EQ(late.status, "Failed");
  EXPECT_TRUE(late.double_spend);
  EXPECT_EQ(node.chain().core().get_pool_transactions_count(true), 0u);

  // A block holding it, handed in through the control call, is refused
  // by validation and leaves the chain as it was.
  block forged = node.chain().block_template(node.bystander_address());
  forged.tx_hashes.push_back(get_transaction_hash(again[0].tx));
  node.chain().solve(forged);
  const auto refused = http.submit(forged, {again[0].tx});
  EXPECT_FALSE(refused.added);
  EXPECT_TRUE(refused.verification_failed);
  EXPECT_EQ(node.chain().height(), height);

  // B sees each amount at its subaddress; A its change, lower by the
  // amounts and the fee.
  b->refresh(true);
  const std::map<std::uint32_t, std::uint64_t> b_balances = b->balance_per_subaddress(0, false);
  EXPECT_EQ(b_balances.count(0) ? b_balances.at(0) : 0, coin);
  EXPECT_EQ(b_balances.count(1) ? b_balances.at(1) : 0, 2 * coin);
  a.refresh(true);
  EXPECT_EQ(a.balance(0, false), a_before - 3 * coin - ptxs[0].fee);

  // The node stops and starts again on the chain it kept: the same height
  // and top, and the balances hold.
  const crypto::hash top = node.chain().top_id();
  const std::uint64_t a_balance = a.balance(0, false);
  node.restart();
  EXPECT_EQ(node.chain().height(), height);
  EXPECT_EQ(node.chain().top_id(), top);
  a.refresh(true);
  b->refresh(true);
  EXPECT_EQ(a.get_blockchain_current_height(), height);
  EXPECT_EQ(b->get_blockchain_current_height(), height);
  EXPECT_EQ(a.balance(0, false), a_balance);
  EXPECT_EQ(b->balance_per_subaddress(0, false), b_balances);

  // A payment the node answers and then stops, before its peers report the
  // relay: once started again the node hands it out anew, and it is shown
  // and mined.
  std::vector<tools::wallet2::pending_tx> last =
      a.create_transactions_2({tx_destination_entry(coin, node.bystander_address(), false)}, 15, 1, {}, 0, {});
  ASSERT_EQ(last.size(), 1u);
  const crypto::hash last_id = get_transaction_hash(last[0].tx);
  a.commit_tx(last[0]);
  node.restart();
  ASSERT_TRUE(wait_until([&] { return in_public_pool(node.chain(), last_id); }, std::chrono::seconds(30)));
  node.chain().mine(node.bystander_address(), 1);
  EXPECT_TRUE(node.chain().core().get_blockchain_storage().have_tx(last_id));
}

TEST(wallet_on_node_daemon, forged_transactions_and_blocks_are_refused_and_change_nothing)
{
  mined_node& node = shared_node();
  client http(node.url());
  tools::wallet2& a = *node.a;
  a.refresh(true);
  const account_public_address to = node.bystander_address();
  std::vector<tools::wallet2::pending_tx> base =
      a.create_transactions_2({tx_destination_entry(coin, to, false)}, 15, 1, {}, 0, {});
  ASSERT_EQ(base.size(), 1u);
  const crypto::key_image image = std::get<txin_to_key>(base[0].tx.vin[0]).k_image;
  std::vector<tools::wallet2::pending_tx> rival = a.create_transactions_single(image, to, false, 1, 15, 1, {});
  ASSERT_EQ(rival.size(), 1u);

  for (const tx_forgery& row : tx_forgeries())
  {
    SCOPED_TRACE(row.kind);
    const node_state before = state_of(node.chain());
    const COMMAND_RPC_SEND_RAW_TX::response answer = http.send(forged_from(base[0].tx, row));
    EXPECT_EQ(verdict(answer), row.verdict) << answer.reason;
    EXPECT_FALSE(answer.reason.empty());
    EXPECT_EQ(state_of(node.chain()), before);
  }

  const std::vector<block_forgery> blocks = {
      {"older block version", [](block& b, node_chain&) { --b.major_version; }},
      {"newer block version", [](block& b, node_chain&) { ++b.major_version; }},
      {"timestamp below the median of the last 60",
       [](block& b, node_chain& chain) { b.timestamp = median_timestamp(chain, 60) - 1; }},
      {"timestamp more than 7200 s ahead",
       [](block& b, node_chain&) { b.timestamp = static_cast<std::uint64_t>(std::time(nullptr)) + 7200 + 600; }},
      {"coinbase paying one more", [](block& b, node_chain&) { b.miner_tx.vout[0].amount += 1; }},
      {"coinbase paying one less", [](block& b, node_chain&) { b.miner_tx.vout[0].amount -= 1; }},
      {"weight above the limit", [](block& b, node_chain&) { b.miner_tx.extra.resize(b.miner_tx.extra.size() + 700000, 0); }},
  };
  for (const block_forgery& row : blocks)
  {
    SCOPED_TRACE(row.kind);
    const node_state before = state_of(node.chain());
    block b = node.chain().block_template(node.bystander_address());
    row.forge(b, node.chain());
    b.miner_tx.invalidate_hashes();
    b.invalidate_hashes();
    node.chain().solve(b);
    const auto answer = http.submit(b);
    EXPECT_FALSE(answer.added);
    EXPECT_TRUE(answer.verification_failed);
    EXPECT_EQ(state_of(node.chain()), before);
  }

  // A block whose nonce meets difficulty 4, handed to a node whose fixed
  // difficulty is 2^64-1.
  {
    SCOPED_TRACE("proof of work below the node's difficulty");
    kavrel_test::lmdb_dir hard_dir;
    node_chain_options hard;
    hard.data_dir = hard_dir.path();
    hard.fixed_difficulty = std::numeric_limits<std::uint64_t>::max();
    node_daemon hard_node(hard);
    client hard_http(hard_node.url());
    const node_state before = state_of(hard_node.chain());
    block b = hard_node.chain().block_template(to);
    hard_node.chain().solve(b, 4);
    const auto answer = hard_http.submit(b);
    EXPECT_FALSE(answer.added);
    EXPECT_TRUE(answer.verification_failed);
    EXPECT_EQ(state_of(hard_node.chain()), before);
  }

  // A key image the pool already holds.
  {
    SCOPED_TRACE("key image reuse");
    ASSERT_EQ(http.send(base[0].tx).status, "OK");
    const node_state before = state_of(node.chain());
    const COMMAND_RPC_SEND_RAW_TX::response answer = http.send(rival[0].tx);
    EXPECT_EQ(verdict(answer), "Failed double_spend") << answer.reason;
    EXPECT_EQ(state_of(node.chain()), before);
  }
  mine_the_pool(node);
}

// The loopback daemon's checks against the node's verdicts: the same
// forgeries of a transfer valid on its own chain.
TEST(wallet_on_node_daemon, the_loopback_daemon_refuses_the_forged_transactions_as_the_node_does)
{
  kavrel_test::loopback_daemon memory;
  tx_test::wallet w;
  for (int i = 0; i < 80; ++i)
    memory.add_block(w.address());
  // An unlocked coinbase output of w's that covers the payments.
  std::optional<kavrel_test::chain_output> spendable;
  for (const kavrel_test::chain_output& o : memory.find_outputs(w.keys(), w.subaddresses))
    if (!spendable && o.amount > coin / 10 && o.height + 61 <= memory.height())
      spendable = o;
  ASSERT_TRUE(spendable);
  account_base other;
  other.generate();
  const account_public_address to = other.get_keys().m_account_address;
  const transaction base = memory.build_transfer(w.keys(), w.subaddresses, {*spendable},
                                                 {tx_destination_entry(coin / 1000, to, false)}, w.address());
  const transaction rival = memory.build_transfer(w.keys(), w.subaddresses, {*spendable},
                                                  {tx_destination_entry(coin / 500, to, false)}, w.address());
  client http(memory.url());
  for (const tx_forgery& row : tx_forgeries())
  {
    SCOPED_TRACE(row.kind);
    const COMMAND_RPC_SEND_RAW_TX::response answer = http.send(forged_from(base, row));
    EXPECT_EQ(verdict(answer), row.verdict) << answer.reason;
    EXPECT_TRUE(memory.pool_ids().empty());
  }
  ASSERT_EQ(http.send(base).status, "OK");
  const COMMAND_RPC_SEND_RAW_TX::response reuse = http.send(rival);
  EXPECT_EQ(verdict(reuse), "Failed double_spend") << reuse.reason;
  EXPECT_EQ(memory.pool_ids().size(), 1u);
}

TEST(wallet_on_node_daemon, a_heavier_branch_replaces_blocks_the_wallet_had_scanned)
{
  mined_node& node = shared_node();
  mine_the_pool(node);
  node_chain& chain = node.chain();
  auto c = wallet_on(node.url());
  const account_public_address c_address = c->get_account().get_keys().m_account_address;
  const std::uint64_t fork_height = chain.height();

  // The other branch starts on the same top with a block paying C, and
  // grows one block longer than the branch the node follows, which pays C
  // twice. Each of its blocks is made when the node's top stands at the
  // same height, so that its coinbase pays what that height pays.
  std::vector<block> branch(1, chain.block_template(c_address));
  chain.solve(branch[0]);
  for (int i = 0; i < 2; ++i)
  {
    chain.mine(c_address, 1);
    block next = chain.block_template(node.bystander_address());
    next.prev_id = id_of(branch.back());
    next.invalidate_hashes();
    chain.solve(next);
    branch.push_back(next);
  }
  c->refresh(true);
  ASSERT_EQ(c->get_blockchain_current_height(), fork_height + 2);
  const auto coinbase_pays = [](const block& b) {
    std::uint64_t paid = 0;
    for (const auto& out : b.miner_tx.vout)
      paid += out.amount;
    return paid;
  };
  BlockchainDB& db = chain.core().get_blockchain_storage().get_db();
  EXPECT_EQ(c->balance(0, false), coinbase_pays(db.get_block_from_height(fork_height)) +
                                      coinbase_pays(db.get_block_from_height(fork_height + 1)));
  const std::uint64_t branch_pays_c = coinbase_pays(branch[0]);

  for (const block& b : branch)
  {
    const block_verification_context bvc = chain.submit_block(block_to_blob(b));
    EXPECT_FALSE(bvc.m_verification_failed);
  }
  ASSERT_EQ(chain.top_id(), id_of(branch.back()));
  ASSERT_EQ(chain.height(), fork_height + 3);

  c->refresh(true);
  EXPECT_EQ(c->get_blockchain_current_height(), fork_height + 3);
  EXPECT_EQ(c->balance(0, false), branch_pays_c);
}

// kavrel-test-node as a script runs it: it tells its port, mines on the
// "test_mine" call, and goes on with its chain after a restart with
// --keep-fakechain (without it, the chain starts anew).
TEST(wallet_on_node_daemon, the_node_program_mines_on_request_and_keeps_its_chain_across_a_restart)
{
  kavrel_test::temp_dir dir;
  const std::string data_dir = dir.file("node");
  const std::string port_file = dir.file("port");
  const auto read_file = [](const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const auto start = [&](std::vector<std::string> args) {
    std::remove(port_file.c_str());
    args.insert(args.begin(), {KAVREL_TEST_NODE, "--data-dir", data_dir, "--port-file", port_file});
    return std::make_unique<kavrel_test::background_process>(
        args, dir.file("log"), [&] { return !read_file(port_file).empty(); });
  };
  const auto info = [&] {
    std::string port = read_file(port_file);
    port.pop_back();
    client http("http://127.0.0.1:" + port);
    quex::json_rpc::error error{};
    return http.rpc<COMMAND_RPC_GET_INFO>("get_info", {}, error);
  };

  auto program = start({});
  EXPECT_EQ(info().height, 1u);
  account_base miner;
  miner.generate();
  kavrel_test::COMMAND_TEST_MINE::request req{};
  req.address = get_account_address_as_str(MAINNET, false, miner.get_keys().m_account_address);
  req.blocks = 3;
  {
    std::string port = read_file(port_file);
    port.pop_back();
    client http("http://127.0.0.1:" + port);
    quex::json_rpc::error error{};
    EXPECT_EQ(http.rpc<kavrel_test::COMMAND_TEST_MINE>("test_mine", req, error).height, 4u) << error.message;
  }
  const std::string top = info().top_block_hash;
  program.reset();

  program = start({"--keep-fakechain"});
  EXPECT_EQ(info().height, 4u);
  EXPECT_EQ(info().top_block_hash, top);
  program.reset();

  program = start({});
  EXPECT_EQ(info().height, 1u);
}
