// Refreshing against the loopback daemon: the scan chain pulled through the
// refresh loop gives what scanning it block by block gives, from the
// loopback daemon and from a node core holding the same blocks; the pool, a
// branch switch, the failures a refresh retries or gives up on, and the
// heights below which only block ids are taken; the height of a date.
// Answers that are wrong (a batch placed elsewhere, a field changed, a bit
// flipped on the way) are refused and leave the wallet as it was; a chain
// begun at a checkpoint gets the ids below it back only whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>

#include "loopback_daemon_answers.h"
#include "loopback_daemon_fixtures.h"
#include "net/net_ssl.h"
#include "byte_slice.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_file_fixtures.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_scan_fixtures.h"

// The node's chain hands its seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the node. (One definition for the program.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace
{
  using namespace scan_test;
  using kavrel_test::what_of;
  namespace nu = quex::net_utils;

  nu::ssl_options_t plain() { return nu::ssl_options_t{nu::ssl_support_t::disabled}; }

  // A watching wallet of the scan chain's keys that knows the genesis block
  // and talks to `daemon` (the loopback daemon or a served chain).
  template <class t_daemon>
  std::unique_ptr<tools::wallet2> wallet_on(const t_daemon& daemon, bool trusted = true)
  {
    auto w = watching_wallet();
    peek::cache(*w).m_blockchain.push_back(daemon.block_id(0));
    // The loopback chain runs its fork version from height 1, far below the
    // network's schedule: only the version test checks blocks against it.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    EXPECT_TRUE(w->set_daemon(daemon.url(), boost::none, trusted, plain()));
    return w;
  }

  // The daemon answers batches of at most `n` blocks.
  void limit_batches(kavrel_test::loopback_daemon& daemon, std::size_t n)
  {
    daemon.set_handler("/getblocks.bin", [n](const std::string&, const std::function<std::string()>& builtin) {
      quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response res;
      EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
      if (res.blocks.size() > n)
      {
        res.blocks.resize(n);
        res.output_indices.resize(n);
      }
      quex::byte_slice out;
      EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
      return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    });
  }

  std::uint64_t refresh_all(tools::wallet2& w)
  {
    std::uint64_t fetched = 0;
    bool received = false;
    w.refresh(w.is_trusted_daemon(), 0, fetched, received);
    return fetched;
  }

  std::uint64_t payments_total(tools::wallet2& w)
  {
    std::uint64_t total = 0;
    for (const auto& p : peek::cache(w).m_payments)
      total += p.second.m_amount;
    return total;
  }

  std::vector<crypto::hash> chain_ids_of(tools::wallet2& w)
  {
    const auto& ids = peek::cache(w).m_blockchain.m_hashes;
    return std::vector<crypto::hash>(ids.begin(), ids.end());
  }

  // A block of the answer, changed and written again (its id changes with it).
  void rewrite_block(quillstone::block_complete_entry& entry, const std::function<void(quillstone::block&)>& change)
  {
    quillstone::block b;
    ASSERT_TRUE(quillstone::parse_and_validate_block_from_blob(entry.block, b));
    change(b);
    b.invalidate_hashes();
    entry.block = quillstone::block_to_blob(b);
  }

  struct clear_getblocks
  {
    ~clear_getblocks()
    {
      chain().daemon.set_handler("/getblocks.bin", {});
      chain().daemon.set_handler("/gethashes.bin", {});
      chain().daemon.clear_faults();
    }
  };
}

// The plain pulls run on both back ends: the node core, handed the same
// blocks, must answer the wallet as the loopback daemon does.
class wallet2_refresh : public ::testing::TestWithParam<kavrel_test::back_end>
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet2_refresh,
                         ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet2_refresh, pulls_the_chain_to_what_scanning_each_block_records)
{
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  auto pulled = wallet_on(d);
  auto fed = watching_wallet();
  peek::cache(*fed).m_blockchain.push_back(c.blocks[0].id);
  feed_up_to(*fed, c.blocks.size());

  std::uint64_t fetched = 0;
  bool received = false;
  pulled->refresh(true, 0, fetched, received);
  EXPECT_EQ(fetched, c.blocks.size() - 1);
  EXPECT_TRUE(received);
  EXPECT_TRUE(tools::wallet2_test_access::is_initial_refresh_done(*pulled));
  EXPECT_EQ(peek::cache(*pulled).m_blockchain.size(), d.height());
  EXPECT_EQ(transfers_bytes(*pulled), transfers_bytes(*fed));
  EXPECT_EQ(payments_total(*pulled), payments_total(*fed));
  EXPECT_EQ(pulled->balance_all(false), fed->balance_all(false));

  // What the daemon finds for the wallet, height by height.
  const auto found = c.daemon.find_outputs(c.wallet_account.get_keys(), subaddresses_of(*pulled));
  const auto& transfers = peek::cache(*pulled).m_transfers;
  ASSERT_EQ(transfers.size(), found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
  {
    EXPECT_EQ(transfers[i].m_block_height, found[i].height);
    EXPECT_EQ(transfers[i].amount(), found[i].amount);
    EXPECT_EQ(transfers[i].m_global_output_index, found[i].global_index);
  }

  // Again: nothing new, nothing changes.
  const std::string before = cache_bytes(*pulled);
  pulled->refresh(true, 0, fetched, received);
  EXPECT_EQ(fetched, 0u);
  EXPECT_FALSE(received);
  EXPECT_EQ(cache_bytes(*pulled), before);
}

TEST_P(wallet2_refresh, pulls_the_next_batch_while_scanning_the_current_one)
{
  // Answers of three blocks at most: the refresh takes the chain in several
  // batches, each pulled and parsed on the compute pool while the one before
  // is scanned.
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  auto whole = wallet_on(d);
  refresh_all(*whole);
  auto w = wallet_on(d);
  d.set_handler("/getblocks.bin", [](const std::string&, const std::function<std::string()>& builtin) {
    quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
    if (res.blocks.size() > 3)
    {
      res.blocks.resize(3);
      res.output_indices.resize(3);
    }
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
  const std::size_t calls_before = d.calls("/getblocks.bin");
  EXPECT_EQ(refresh_all(*w), d.height() - 1);
  d.set_handler("/getblocks.bin", {});
  EXPECT_GE(d.calls("/getblocks.bin") - calls_before, 3u);
  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*whole));
  EXPECT_EQ(payments_total(*w), payments_total(*whole));
}

TEST_P(wallet2_refresh, an_untrusted_daemon_and_a_start_height_give_the_same_wallet)
{
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  auto trusted = wallet_on(d, true);
  auto untrusted = wallet_on(d, false);
  refresh_all(*trusted);
  refresh_all(*untrusted);
  EXPECT_EQ(transfers_bytes(*untrusted), transfers_bytes(*trusted));

  // Starting at the first transfer's height: the coinbase of height 1 is
  // passed over with ids only.
  auto late = wallet_on(d);
  std::uint64_t fetched = 0;
  late->refresh(true, c.a_height, fetched);
  EXPECT_EQ(peek::cache(*late).m_blockchain.size(), d.height());
  EXPECT_EQ(fetched, d.height() - c.a_height);
  for (const auto& td : peek::cache(*late).m_transfers)
    EXPECT_GE(td.m_block_height, c.a_height);
  EXPECT_LT(peek::cache(*late).m_transfers.size(), peek::cache(*trusted).m_transfers.size());
}

TEST(wallet2_refresh, retries_ordinary_failures_three_times_and_gives_up_at_once_on_a_fork_version)
{
  scan_chain& c = chain();
  {
    auto w = wallet_on(c.daemon);
    c.daemon.fail("/getblocks.bin", kavrel_test::daemon_fault::rpc_error);
    const std::size_t calls_before = c.daemon.calls("/getblocks.bin");
    EXPECT_THROW(refresh_all(*w), tools::error::get_blocks_error);
    EXPECT_EQ(c.daemon.calls("/getblocks.bin") - calls_before, 4u);
    EXPECT_FALSE(tools::wallet2_test_access::is_initial_refresh_done(*w));
    c.daemon.clear_faults();
  }
  {
    // Two answers that do not decode, then good ones: the third attempt
    // brings the wallet to the top.
    auto w = wallet_on(c.daemon);
    auto failures = std::make_shared<std::atomic<int>>(2);
    c.daemon.set_handler("/getblocks.bin",
                         [failures](const std::string&, const std::function<std::string()>& builtin) {
                           return failures->fetch_sub(1) > 0 ? std::string("not a body") : builtin();
                         });
    EXPECT_EQ(refresh_all(*w), c.daemon.height() - 1);
    c.daemon.set_handler("/getblocks.bin", {});
  }
  {
    // Blocks of a version beyond the wallet's schedule: not retried.
    kavrel_test::loopback_daemon newer(quillstone::MAINNET, 17);
    kavrel_test::daemon_account miner;
    newer.add_block(miner.address());
    auto w = wallet_on(newer);
    peek::daemon(*w).m_allow_mismatched_daemon_version = false;
    try
    {
      refresh_all(*w);
      ADD_FAILURE() << "a block of version 17 was accepted";
    }
    catch (const tools::error::incorrect_fork_version& e)
    {
      EXPECT_NE(std::string(e.what()).find("Unexpected hard fork version v17 at height 1. Make sure your wallet is up "
                                           "to date"),
                std::string::npos)
        << e.what();
    }
    EXPECT_EQ(newer.calls("/getblocks.bin"), 1u);
  }
  {
    // A known version at a height the schedule gives another: the daemon's
    // fault.
    auto w = wallet_on(c.daemon);
    peek::daemon(*w).m_allow_mismatched_daemon_version = false;
    try
    {
      refresh_all(*w);
      ADD_FAILURE() << "a block at a height of another version was accepted";
    }
    catch (const tools::error::incorrect_fork_version& e)
    {
      // The refusal names the way to follow such a daemon on purpose.
      EXPECT_NE(std::string(e.what()).find("Make sure the node you are connected to is running the latest version, "
                                           "or start the wallet with --allow-mismatched-daemon-version"),
                std::string::npos)
        << e.what();
    }
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);
  }
}

TEST(wallet2_refresh, offline_no_blocks_and_a_stop_request)
{
  scan_chain& c = chain();
  {
    auto w = wallet_on(c.daemon);
    tools::wallet2_test_access::set_offline(*w, true);
    const std::size_t calls_before = c.daemon.calls("/getblocks.bin");
    std::uint64_t fetched = 7;
    bool received = true;
    w->refresh(true, 0, fetched, received);
    EXPECT_EQ(fetched, 0u);
    EXPECT_FALSE(received);
    EXPECT_EQ(c.daemon.calls("/getblocks.bin"), calls_before);
  }
  {
    auto w = wallet_on(c.daemon);
    const std::size_t calls_before = c.daemon.calls("/getblocks.bin");
    std::uint64_t fetched = 0;
    bool received = false;
    w->refresh(true, 0, fetched, received, true, true, 0);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(c.daemon.calls("/getblocks.bin"), calls_before);
    EXPECT_TRUE(tools::wallet2_test_access::is_initial_refresh_done(*w));
  }
  {
    // A stop request while the first batch is served: the loop ends at its
    // next step, with what was applied kept.
    auto w = wallet_on(c.daemon);
    tools::wallet2* raw = w.get();
    c.daemon.set_handler("/getblocks.bin",
                         [raw](const std::string&, const std::function<std::string()>& builtin)
                         {
                           tools::wallet2_test_access::stop(*raw);
                           return builtin();
                         });
    std::uint64_t fetched = 0;
    bool received = false;
    w->refresh(true, 0, fetched, received);
    c.daemon.set_handler("/getblocks.bin", {});
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);
  }
}

TEST(wallet2_refresh, lets_others_read_only_while_it_waits_for_its_daemon)
{
  // A pool payment the wallet saw leaves the pool: the refresh's first pull
  // brings the news, which changes the wallet, but only once the refresh
  // has shut the readers out again.
  kavrel_test::loopback_daemon d;
  kavrel_test::daemon_account funder;
  quillstone::account_base account;
  account.generate(wallet_seed(), true);
  const quillstone::account_public_address main = account.get_keys().m_account_address;
  kavrel_test::mine(d, funder.address(), 4);
  auto outs = d.find_outputs(funder.keys.get_keys(), funder.subaddresses);
  const auto largest =
    *std::max_element(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount < b.amount; });
  const quillstone::transaction payment =
    d.build_transfer(funder.keys.get_keys(), funder.subaddresses, {largest},
                     {quillstone::tx_destination_entry(kvr / 2, main, false)}, funder.address(), 4);
  d.add_to_pool(payment);
  kavrel_test::mine(d, funder.address(), 1);  // the pool stays as it is: an empty block
  auto w = wallet_on(d);
  refresh_all(*w);
  ASSERT_EQ(peek::cache(*w).m_unconfirmed_payments.size(), 1u);
  d.remove_from_pool(quillstone::get_transaction_hash(payment));
  // Batches of two blocks (the top the wallet has and one more): several
  // waits.
  limit_batches(d, 2);
  kavrel_test::mine(d, funder.address(), 4);

  struct window_log
  {
    int opened = 0, closed = 0;
    bool open = false;
    std::vector<std::string> changed;
    std::string seen;
  };
  auto log = std::make_shared<window_log>();
  tools::wallet2* raw = w.get();
  tools::wallet2::refresh_sharing sharing;
  sharing.reads = [log, raw](bool shared) {
    EXPECT_NE(shared, log->open) << "windows do not nest";
    log->open = shared;
    if (shared)
    {
      ++log->opened;
      log->seen = cache_bytes(*raw);
    }
    else
    {
      ++log->closed;
      if (cache_bytes(*raw) != log->seen)
        log->changed.push_back("window " + std::to_string(log->opened));
    }
  };
  w->set_refresh_sharing(sharing);
  EXPECT_EQ(refresh_all(*w), 4u);
  EXPECT_TRUE(peek::cache(*w).m_unconfirmed_payments.empty());
  EXPECT_GE(log->opened, 4);
  EXPECT_EQ(log->opened, log->closed);
  EXPECT_TRUE(log->changed.empty()) << "the wallet changed while others could read it: " << log->changed.front();

  // A failing daemon: every window closes again before the error leaves.
  log->opened = log->closed = 0;
  d.fail("/getblocks.bin", kavrel_test::daemon_fault::rpc_error);
  kavrel_test::mine(d, funder.address(), 1);
  EXPECT_THROW(refresh_all(*w), tools::error::get_blocks_error);
  EXPECT_EQ(log->opened, 4);
  EXPECT_EQ(log->closed, 4);
  EXPECT_FALSE(log->open);
  d.clear_faults();
  w->set_refresh_sharing({});
}

TEST(wallet2_refresh, ends_early_when_paused_and_bounds_its_daemon_calls_by_the_cap)
{
  scan_chain& c = chain();
  {
    // Paused after the first batch: what was applied stays, the rest waits
    // for the next refresh, which finishes the chain.
    auto w = wallet_on(c.daemon);
    limit_batches(c.daemon, 2);
    auto batches = std::make_shared<int>(0);
    tools::wallet2::refresh_sharing sharing;
    sharing.pause = [batches] { return ++*batches > 2; };
    w->set_refresh_sharing(sharing);
    const std::uint64_t first = refresh_all(*w);
    EXPECT_GE(first, 1u);
    EXPECT_LT(first, c.daemon.height() - 1);
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1 + first);
    w->set_refresh_sharing({});
    EXPECT_EQ(first + refresh_all(*w), c.daemon.height() - 1);
    c.daemon.set_handler("/getblocks.bin", {});
  }
  {
    // Paused before the first pull: nothing is asked.
    auto w = wallet_on(c.daemon);
    tools::wallet2::refresh_sharing sharing;
    sharing.pause = [] { return true; };
    w->set_refresh_sharing(sharing);
    const std::size_t calls_before = c.daemon.calls("/getblocks.bin");
    EXPECT_EQ(refresh_all(*w), 0u);
    EXPECT_EQ(c.daemon.calls("/getblocks.bin"), calls_before);
  }
  {
    // A daemon that takes 2.5 s per answer, under a cap of 300 ms: the
    // pull is given up after the cap, well before the answer would come,
    // and not tried again (the retries are for answers that failed): one
    // wait, and an error that says which daemon kept quiet for how long.
    auto w = wallet_on(c.daemon);
    c.daemon.fail("/getblocks.bin", kavrel_test::daemon_fault::slow, std::chrono::milliseconds(2500));
    w->set_daemon_timeout_cap(std::chrono::milliseconds(300));
    const std::size_t calls_before = c.daemon.calls("/getblocks.bin");
    const auto started = std::chrono::steady_clock::now();
    const std::string error = what_of<tools::error::daemon_timeout>([&] { refresh_all(*w); });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "the daemon at 127.0.0.1:" + c.daemon.port() + " did not answer within 300 ms");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1100));
    EXPECT_EQ(c.daemon.calls("/getblocks.bin") - calls_before, 1u);
    EXPECT_FALSE(tools::wallet2_test_access::is_initial_refresh_done(*w));

    // Held by its caller, a silence fails the next call at once, until it
    // is let go.
    w->hold_daemon_silence(true);
    EXPECT_THROW(refresh_all(*w), tools::error::daemon_timeout);
    const auto fast = std::chrono::steady_clock::now();
    EXPECT_THROW(refresh_all(*w), tools::error::daemon_timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - fast, std::chrono::milliseconds(250));
    w->hold_daemon_silence(false);
    EXPECT_FALSE(w->daemon_silence());
    w->set_daemon_timeout_cap(std::nullopt);
    c.daemon.clear_faults();
    EXPECT_EQ(refresh_all(*w), c.daemon.height() - 1);
  }
}

TEST(wallet2_refresh, a_block_that_fails_is_scanned_again_as_if_for_the_first_time)
{
  scan_chain& c = chain();
  auto clean = wallet_on(c.daemon);
  refresh_all(*clean);

  auto w = wallet_on(c.daemon);
  // The second transaction paying the wallet in block 5 disagrees with
  // itself once: the first (A) was recorded by then.
  int paying = 0;
  peek::sync(*w).m_received_total_probe = [&paying](std::uint64_t& total) {
    if (total == 3 * kvr && ++paying == 2)
      total += 1;
  };
  // The refresh tries again from the wallet's chain, which ends below the
  // failed block: it is scanned a second time, and the probe lets it pass.
  refresh_all(*w);
  EXPECT_GT(paying, 2);
  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*clean));
  EXPECT_EQ(payments_total(*w), payments_total(*clean));
  EXPECT_EQ(w->balance_all(false), clean->balance_all(false));
}

TEST(wallet2_refresh, hashes_starting_above_the_chain_are_refused)
{
  scan_chain& c = chain();
  auto w = wallet_on(c.daemon);
  c.daemon.set_handler("/gethashes.bin", [](const std::string&, const std::function<std::string()>& builtin) {
    quillstone::COMMAND_RPC_GET_HASHES_FAST::response res;
    EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
    res.start_height += 3;
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
  std::list<crypto::hash> history;
  tools::wallet2_test_access::get_short_chain_history(*w, history);
  std::uint64_t start = 0;
  tools::wallet2_test_access::fast_refresh(*w, c.daemon.height(), start, history);
  c.daemon.set_handler("/gethashes.bin", {});
  EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);
}

TEST(wallet2_refresh, follows_a_branch_switch_and_its_own_transfer_through_the_pool)
{
  kavrel_test::loopback_daemon d;
  kavrel_test::daemon_account funder;
  quillstone::account_base account;
  account.generate(wallet_seed(), true);
  const quillstone::account_public_address main = account.get_keys().m_account_address;
  d.add_block(main);
  kavrel_test::mine(d, funder.address(), 4);
  const auto largest = [&d](const quillstone::account_keys& keys, const quillstone::subaddress_map& addresses) {
    auto outs = d.find_outputs(keys, addresses);
    return *std::max_element(outs.begin(), outs.end(),
                             [](const auto& a, const auto& b) { return a.amount < b.amount; });
  };
  const quillstone::transaction payment = d.build_transfer(
    funder.keys.get_keys(), funder.subaddresses, {largest(funder.keys.get_keys(), funder.subaddresses)},
    {quillstone::tx_destination_entry(2 * kvr, main, false)}, funder.address(), 4);
  d.add_block(funder.address(), {payment});
  kavrel_test::mine(d, funder.address(), 2);

  auto w = wallet_on(d);
  refresh_all(*w);
  // The balances kept as outputs come, go and are spent, on either branch.
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  const std::uint64_t with_payment = w->balance_all(false);
  const std::size_t owned = peek::cache(*w).m_transfers.size();
  ASSERT_EQ(owned, d.find_outputs(account.get_keys(), subaddresses_of(*w)).size());

  // The daemon switches to a longer branch without the payment.
  d.pop_blocks(3, kavrel_test::popped_txs::dropped);
  kavrel_test::mine(d, funder.address(), 4);
  // Block 6 replaces a block the wallet had; 7 to 9 are new.
  EXPECT_EQ(refresh_all(*w), 3u);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(peek::cache(*w).m_blockchain.size(), d.height());
  EXPECT_EQ(w->balance_all(false), with_payment - 2 * kvr);
  EXPECT_EQ(peek::cache(*w).m_transfers.size(), owned - 1);
  // Mined again on the new branch: it is back.
  d.add_block(funder.address(), {payment});
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(w->balance_all(false), with_payment);

  // The wallet's own transfer: unconfirmed while in the pool, confirmed
  // once mined.
  const quillstone::transaction sent = d.build_transfer(
    account.get_keys(), subaddresses_of(*w), {largest(account.get_keys(), subaddresses_of(*w))},
    {quillstone::tx_destination_entry(kvr, funder.address(), false)}, main, 4);
  const crypto::hash sent_id = quillstone::get_transaction_hash(sent);
  d.add_to_pool(sent);
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  ASSERT_EQ(peek::cache(*w).m_unconfirmed_txs.count(sent_id), 1u);
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.count(sent_id), 0u);
  d.add_block_from_pool(funder.address());
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.count(sent_id), 0u);
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.count(sent_id), 1u);
  EXPECT_EQ(peek::cache(*w).m_transfers.size(), owned + 1);  // the change came back
  EXPECT_LT(w->balance_all(false), with_payment - kvr);
  EXPECT_GT(w->balance_all(false), with_payment - 2 * kvr);

  // What only the sender knew (as the wallet's commit records it): the
  // destinations and the payment id. A branch switch returns the transfer
  // to the pool: it is pending again with them, its input spent, and once
  // mined again it is confirmed as it was.
  auto& sent_record = peek::cache(*w).m_confirmed_txs.at(sent_id);
  sent_record.m_dests = {quillstone::tx_destination_entry(kvr, funder.address(), false)};
  sent_record.m_payment_id = kavrel_test::filled<crypto::hash>(0x2a);
  const tools::wallet2::confirmed_transfer_details sent_before = sent_record;
  const std::uint64_t balance_before = w->balance_all(false);
  d.pop_blocks(1, kavrel_test::popped_txs::to_pool);
  d.add_block(funder.address());
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.count(sent_id), 0u);
  ASSERT_EQ(peek::cache(*w).m_unconfirmed_txs.count(sent_id), 1u);
  const auto& pending = peek::cache(*w).m_unconfirmed_txs.at(sent_id);
  EXPECT_EQ(pending.m_dests.size(), 1u);
  EXPECT_EQ(pending.m_payment_id, sent_before.m_payment_id);
  EXPECT_EQ(pending.m_amount_out, sent_before.m_amount_out);
  EXPECT_NE(pending.m_state, tools::wallet2::unconfirmed_transfer_details::failed);
  EXPECT_EQ(w->balance_all(false), balance_before);
  d.add_block_from_pool(funder.address());
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.count(sent_id), 0u);
  ASSERT_EQ(peek::cache(*w).m_confirmed_txs.count(sent_id), 1u);
  const auto& sent_after = peek::cache(*w).m_confirmed_txs.at(sent_id);
  ASSERT_EQ(sent_after.m_dests.size(), 1u);
  EXPECT_EQ(sent_after.m_dests[0].amount, kvr);
  EXPECT_EQ(sent_after.m_dests[0].addr, funder.address());
  EXPECT_EQ(sent_after.m_payment_id, sent_before.m_payment_id);
  EXPECT_EQ(sent_after.m_amount_out, sent_before.m_amount_out);
  EXPECT_EQ(sent_after.m_amount_in, sent_before.m_amount_in);
  EXPECT_EQ(sent_after.m_block_height, d.height() - 1);
  EXPECT_EQ(w->balance_all(false), balance_before);

  // A switch deeper than the wallet accepts: the wallet stays on its branch.
  peek::settings(*w).m_max_reorg_depth = 3;
  const std::string before = cache_bytes(*w);
  d.pop_blocks(4, kavrel_test::popped_txs::dropped);
  kavrel_test::mine(d, funder.address(), 5);
  EXPECT_THROW(refresh_all(*w), tools::error::reorg_depth_error);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(cache_bytes(*w), before);
  // Exactly as deep as allowed is followed.
  peek::settings(*w).m_max_reorg_depth = 4;
  refresh_all(*w);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(peek::cache(*w).m_blockchain.size(), d.height());
}

TEST(wallet2_refresh, a_sent_transfer_out_of_the_pool_for_500_seconds_fails_and_frees_its_inputs)
{
  scan_chain& c = chain();
  auto w = wallet_on(c.daemon);
  refresh_all(*w);
  auto& transfers = peek::cache(*w).m_transfers;
  const auto unspent = std::find_if(transfers.begin(), transfers.end(), [](const auto& td) { return !td.m_spent; });
  ASSERT_NE(unspent, transfers.end());
  const std::size_t idx = static_cast<std::size_t>(unspent - transfers.begin());
  tools::wallet2_test_access::set_spent(*w, idx, 0);

  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  struct sent_case
  {
    std::uint64_t sent_time;
    tools::wallet2::unconfirmed_transfer_details::state_t expected;
  };
  // Sent 501 s ago: failed. Sent just now: still pending.
  for (const sent_case& s : {sent_case{now - 501, tools::wallet2::unconfirmed_transfer_details::failed},
                             sent_case{now, tools::wallet2::unconfirmed_transfer_details::pending}})
  {
    tools::wallet2::unconfirmed_transfer_details utd;
    utd.m_sent_time = s.sent_time;
    utd.m_state = tools::wallet2::unconfirmed_transfer_details::pending;
    utd.m_tx.vin.emplace_back(quillstone::txin_to_key{0, {1}, transfers[idx].m_key_image});
    const crypto::hash id = kavrel_test::filled<crypto::hash>(0x5e);
    peek::cache(*w).m_unconfirmed_txs[id] = utd;
    w->refresh(true);
    EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.at(id).m_state, s.expected);
    EXPECT_EQ(transfers[idx].m_spent, s.expected != tools::wallet2::unconfirmed_transfer_details::failed);
    peek::cache(*w).m_unconfirmed_txs.erase(id);
    tools::wallet2_test_access::set_spent(*w, idx, 0);
  }
}

TEST_P(wallet2_refresh, a_transfer_failed_after_500_seconds_keeps_spent_what_the_chain_spent)
{
  using state = tools::wallet2::unconfirmed_transfer_details;
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  auto w = wallet_on(d);
  refresh_all(*w);
  auto& transfers = peek::cache(*w).m_transfers;
  const auto index_of = [&transfers](auto pick) {
    return static_cast<std::size_t>(std::find_if(transfers.begin(), transfers.end(), pick) - transfers.begin());
  };
  // A transfer spending an output the chain spent (its record of the spend
  // set again, at height 0, as a second record of a send sets it) and one
  // nobody spent.
  const std::size_t chain_spent = index_of([](const auto& td) { return td.m_spent && td.m_spent_height != 0; });
  const std::size_t free = index_of([](const auto& td) { return !td.m_spent; });
  ASSERT_LT(chain_spent, transfers.size());
  ASSERT_LT(free, transfers.size());
  const std::uint64_t spent_height = transfers[chain_spent].m_spent_height;

  const struct
  {
    const char* what;
    bool changes_since_last;  // the pool's changes since the last query, not the whole pool
    kavrel_test::daemon_fault is_key_image_spent;
    state::state_t expected;
  } cases[] = {
    {"the daemon says which inputs are spent", false, kavrel_test::daemon_fault::none, state::failed},
    {"the same, from the pool's changes", true, kavrel_test::daemon_fault::none, state::failed},
    // Without its word nothing is freed: the transfer waits for the next
    // update.
    {"no such call", false, kavrel_test::daemon_fault::not_found, state::pending},
    {"a failed status", false, kavrel_test::daemon_fault::rpc_error, state::pending},
    {"an answer that does not read, from the pool's changes", true, kavrel_test::daemon_fault::not_json,
     state::pending},
  };
  const crypto::hash id = kavrel_test::filled<crypto::hash>(0x5f);
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.what);
    tools::wallet2::unconfirmed_transfer_details utd;
    utd.m_sent_time = static_cast<std::uint64_t>(std::time(nullptr)) - 501;
    utd.m_state = state::pending;
    for (const std::size_t idx : {chain_spent, free})
    {
      utd.m_tx.vin.emplace_back(quillstone::txin_to_key{0, {1}, transfers[idx].m_key_image});
      tools::wallet2_test_access::set_spent(*w, idx, 0);
    }
    peek::cache(*w).m_unconfirmed_txs[id] = utd;
    if (k.is_key_image_spent != kavrel_test::daemon_fault::none)
      d.fail("/is_key_image_spent", k.is_key_image_spent);
    if (k.changes_since_last)
      peek::sync(*w).m_pool_query_time = 1;
    std::vector<tools::wallet2::pool_entry> txs;
    peek::update_pool_state(*w, txs, true, k.changes_since_last);
    d.clear_faults();

    EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.at(id).m_state, k.expected);
    EXPECT_TRUE(transfers[chain_spent].m_spent);
    EXPECT_EQ(transfers[free].m_spent, k.expected != state::failed);
    EXPECT_EQ(peek::balances_against_recount(*w), "");
    peek::cache(*w).m_unconfirmed_txs.erase(id);
    tools::wallet2_test_access::set_spent(*w, chain_spent, spent_height);
    tools::wallet2_test_access::set_unspent(*w, free);
  }
}

TEST_P(wallet2_refresh, a_stored_and_reopened_wallet_refreshes_to_the_same_state)
{
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  kavrel_test::temp_dir dir;
  const auto connect = [&d](tools::wallet2& w) {
    EXPECT_TRUE(w.set_daemon(d.url(), boost::none, true, plain()));
    peek::daemon(w).m_allow_mismatched_daemon_version = true;
  };
  auto w = file_test::seeded_wallet();
  peek::cache(*w).m_blockchain.push_back(d.block_id(0));
  connect(*w);
  refresh_all(*w);
  tools::wallet2_test_access::store_to(*w, dir.file("w"), file_test::password());
  const std::string transfers = transfers_bytes(*w);
  const std::uint64_t payments = payments_total(*w);
  const auto chain_ids = peek::cache(*w).m_blockchain.m_hashes;
  w.reset();

  auto reopened = file_test::opened(dir.file("w"));
  EXPECT_TRUE(transfers_bytes(*reopened) == transfers);
  // The balances are made again on open, never read from the file.
  EXPECT_EQ(peek::balances_against_recount(*reopened), "");
  EXPECT_TRUE(peek::cache(*reopened).m_blockchain.m_hashes == chain_ids);
  connect(*reopened);  // a new daemon gets a new RPC client key
  const std::string before = cache_bytes(*reopened);
  EXPECT_EQ(refresh_all(*reopened), 0u);
  EXPECT_TRUE(cache_bytes(*reopened) == before);
  EXPECT_EQ(payments_total(*reopened), payments);
}

TEST_P(wallet2_refresh, finds_the_height_of_a_date_from_the_daemons_block_times)
{
  // The chain's blocks come every 120 s from 2020-09-13 12:26:40 UTC
  // (height h at 1600000000 + 120 h); dates are local midnights, so UTC.
  kavrel_test::scoped_env tz("TZ", "UTC");
  tzset();
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  const std::uint64_t top = d.height() - 1;
  const std::string endpoint = "/getblocks_by_height.bin";
  const auto asked = [&] {
    quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request req;
    EXPECT_TRUE(quex::serialization::load_t_from_binary(req, quex::strspan(d.last_request(endpoint))));
    return req.heights;
  };
  // As the program makes its wallets: initialised, so that the connection
  // check runs.
  const auto wallet = [&](bool trusted) {
    auto w = wallet_on(d, trusted);
    peek::daemon(*w).m_is_initialized = true;
    return w;
  };
  const auto answer = [](const std::string& status, std::size_t blocks, const std::string& blob) {
    return [=](const std::string&, const std::function<std::string()>& builtin) {
      quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res;
      EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
      res.status = status;
      res.blocks.resize(blocks);
      if (!blob.empty())
        res.blocks[0].block = blob;
      quex::byte_slice out;
      EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
      return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    };
  };

  // The first day of the chain: the middle block is already past it, and
  // the bounds are then closer than two days: the lowest height, after one
  // request for the bounds and their middle.
  auto w = wallet(true);
  std::size_t calls = d.calls(endpoint);
  EXPECT_EQ(tools::wallet2_test_access::get_blockchain_height_by_date(*w, 2020, 9, 13), 0u);
  EXPECT_EQ(d.calls(endpoint), calls + 1);
  EXPECT_EQ(asked(), (std::vector<std::uint64_t>{0, top / 2, top}));
  EXPECT_FALSE(tools::wallet2_test_access::is_caught_up(*w));
  refresh_all(*w);
  EXPECT_TRUE(tools::wallet2_test_access::is_caught_up(*w));

  const std::string heights = "failed to get blocks by heights: 0 " + std::to_string(top / 2) + " " +
                              std::to_string(top) + " \nreason: ";
  struct
  {
    const char* name;
    bool trusted;
    std::uint8_t month, day;
    kavrel_test::daemon_fault fault;
    kavrel_test::loopback_daemon::handler handler;
    std::string error;
    std::size_t requests;
  } failures[] = {
    {"a date after the newest block", true, 9, 20, {}, {}, "specified date is in the future", 1},
    {"month 13", true, 13, 1, {}, {}, "month or day out of range", 0},
    {"day 0", true, 9, 0, {}, {}, "month or day out of range", 0},
    {"no answer", true, 9, 14, kavrel_test::daemon_fault::not_found, {}, heights + "possibly lost connection to daemon",
     1},
    {"busy", false, 9, 14, {}, answer("BUSY", 3, ""), heights + "daemon is busy", 1},
    {"a trusted daemon's status", true, 9, 14, {}, answer("Failed", 3, ""), heights + "Failed", 1},
    {"an untrusted daemon's status", false, 9, 14, {}, answer("Failed", 3, ""), heights + "<error>", 1},
    {"two blocks", true, 9, 14, {}, answer("OK", 2, ""), "Not enough blocks returned from daemon", 1},
    {"a block that does not parse", true, 9, 14, {}, answer("OK", 3, "not a block"),
     "failed to parse blob at height 0", 1},
  };
  for (const auto& f : failures)
  {
    SCOPED_TRACE(f.name);
    auto fw = wallet(f.trusted);
    if (f.fault != kavrel_test::daemon_fault::none)
      d.fail(endpoint, f.fault);
    d.set_handler(endpoint, f.handler);
    calls = d.calls(endpoint);
    EXPECT_EQ(what_of<std::runtime_error>(
                [&] { tools::wallet2_test_access::get_blockchain_height_by_date(*fw, 2020, f.month, f.day); }),
              f.error);
    EXPECT_EQ(d.calls(endpoint), calls + f.requests);
    d.clear_faults();
    d.set_handler(endpoint, {});
  }

  // A daemon older than the call: refused before any block is asked for.
  auto old = wallet(true);
  ASSERT_TRUE(tools::wallet2_test_access::check_connection(*old));
  peek::daemon(*old).m_rpc_version = (1u << 16) | 5u;
  calls = d.calls(endpoint);
  EXPECT_EQ(
    what_of<std::runtime_error>([&] { tools::wallet2_test_access::get_blockchain_height_by_date(*old, 2020, 9, 13); }),
    "this function requires RPC version 1.6 or higher");
  EXPECT_EQ(d.calls(endpoint), calls);
  tz.restore();
  tzset();
}

TEST(wallet2_refresh, a_batch_placed_above_the_wallets_top_is_a_wrong_answer_retried_then_refused)
{
  scan_chain& c = chain();
  const clear_getblocks cleanup;
  auto clean = wallet_on(c.daemon);
  refresh_all(*clean);
  auto w = wallet_on(c.daemon);
  refresh_all(*w);

  // One answer claims to start 100 blocks above where it does: refused, and
  // the refresh asks again.
  c.daemon.set_handler("/getblocks.bin",
                       kavrel_test::getblocks_bent([](auto& res) { res.start_height += 100; }, 1));
  refresh_all(*w);
  const auto& held = peek::cache(*w).m_blockchain;
  EXPECT_EQ(held.size(), c.daemon.height());
  EXPECT_EQ(held.offset(), 0u);
  ASSERT_GE(held.m_hashes.size(), 2u);
  EXPECT_NE(held.m_hashes[0], held.m_hashes[1]);
  EXPECT_EQ(chain_ids_of(*w), kavrel_test::block_ids(c.daemon));
  EXPECT_EQ(refresh_all(*w), 0u);
  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*clean));

  // Every answer so: a clear error once the retries are spent, the wallet
  // as it was.
  const std::string before = cache_bytes(*w);
  c.daemon.set_handler("/getblocks.bin", kavrel_test::getblocks_bent([](auto& res) { res.start_height += 100; }));
  const std::string what = what_of<tools::error::wallet_internal_error>([&] { refresh_all(*w); });
  EXPECT_EQ(what.rfind("wrong daemon response: ", 0), 0u) << what;
  EXPECT_TRUE(cache_bytes(*w) == before);
}

TEST(wallet2_refresh, a_chain_begun_at_a_checkpoint_gets_the_ids_below_it_back_only_whole)
{
  scan_chain& c = chain();
  const clear_getblocks cleanup;
  auto clean = wallet_on(c.daemon);
  refresh_all(*clean);
  // The wallet's ids begin at height 5 (as after a jump to a checkpoint),
  // and from there they are of a branch the daemon does not have: it
  // answers from the genesis block, below the first id the wallet holds.
  const auto begun_at_5 = [&] {
    auto w = wallet_on(c.daemon);
    refresh_all(*w);
    auto& held = peek::cache(*w).m_blockchain;
    held.m_hashes.erase(held.m_hashes.begin(), held.m_hashes.begin() + 5);
    held.m_offset = 5;
    std::uint8_t fill = 0x40;
    for (crypto::hash& id : held.m_hashes)
      id = kavrel_test::filled<crypto::hash>(fill++);
    return w;
  };

  // The ids below 5 are fetched into a chain of the wallet's own, which
  // takes over once whole; the branch switch at 5 then follows.
  {
    auto w = begun_at_5();
    refresh_all(*w);
    EXPECT_EQ(peek::cache(*w).m_blockchain.offset(), 0u);
    EXPECT_EQ(chain_ids_of(*w), kavrel_test::block_ids(c.daemon));
    EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*clean));
    EXPECT_EQ(refresh_all(*w), 0u);
  }

  // A catch-up cut short (the daemon fails, or has fewer than four ids to
  // give): the ids held stay where they were, nothing else changes, and the
  // refresh ends with a clear error once its retries are spent.
  struct
  {
    const char* name;
    std::function<void()> bend;
  } cut_short[] = {
    {"the daemon fails", [&] { c.daemon.fail("/gethashes.bin", kavrel_test::daemon_fault::rpc_error); }},
    {"three ids", [&] {
       c.daemon.set_handler("/gethashes.bin", [](const std::string&, const std::function<std::string()>& builtin) {
         quillstone::COMMAND_RPC_GET_HASHES_FAST::response res;
         EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
         res.m_block_ids.resize(std::min<std::size_t>(res.m_block_ids.size(), 3));
         quex::byte_slice out;
         EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
         return std::string(reinterpret_cast<const char*>(out.data()), out.size());
       });
     }},
  };
  for (const auto& t : cut_short)
  {
    SCOPED_TRACE(t.name);
    auto w = begun_at_5();
    const std::string before = cache_bytes(*w);
    t.bend();
    EXPECT_THROW(refresh_all(*w), std::exception);
    EXPECT_TRUE(cache_bytes(*w) == before);
    EXPECT_EQ(peek::cache(*w).m_blockchain.offset(), 5u);
    c.daemon.clear_faults();
    c.daemon.set_handler("/gethashes.bin", {});
  }
}

TEST(wallet2_refresh, an_answer_with_one_field_changed_is_refused_and_the_wallet_stays_as_it_was)
{
  scan_chain& c = chain();
  const clear_getblocks cleanup;
  using response = quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response;
  const std::size_t a = c.a_height;  // A and B; C and D one each in the next two
  const std::size_t top = c.blocks.size() - 1;
  struct
  {
    const char* name;
    std::function<void(response&)> change;
  } cases[] = {
    {"the start height one up", [](response& r) { r.start_height += 1; }},
    {"a block that does not parse", [](response& r) { r.blocks[2].block = "not a block"; }},
    {"a block's time (the next block no longer follows it)",
     [a](response& r) { rewrite_block(r.blocks[a], [](quillstone::block& b) { b.timestamp += 1; }); }},
    {"a block's previous id",
     [a](response& r) { rewrite_block(r.blocks[a], [](quillstone::block& b) { b.prev_id.data[0] ^= 1; }); }},
    {"a coinbase naming another height", [](response& r) {
       rewrite_block(r.blocks[3], [](quillstone::block& b) {
         std::get<quillstone::txin_gen>(b.miner_tx.vin[0]).height += 1;
       });
     }},
    {"the wallet's coinbase amount", [](response& r) {
       rewrite_block(r.blocks[1], [](quillstone::block& b) { b.miner_tx.vout[0].amount += 1; });
     }},
    {"the top block's coinbase outputs past the largest amount", [top](response& r) {
       rewrite_block(r.blocks[top], [](quillstone::block& b) {
         b.miner_tx.vout[0].amount = UINT64_MAX;
         b.miner_tx.vout.push_back(b.miner_tx.vout[0]);
         b.miner_tx.vout.back().amount = 2;
       });
       r.output_indices[top].indices[0].indices.push_back(999);
     }},
    {"two transactions swapped", [a](response& r) { std::swap(r.blocks[a].txs[0], r.blocks[a].txs[1]); }},
    {"a transaction's byte",
     [a](response& r) { r.blocks[a].txs[0].blob[r.blocks[a].txs[0].blob.size() / 2] ^= 1; }},
    {"a prunable hash", [a](response& r) { r.blocks[a].txs[1].prunable_hash.data[5] ^= 1; }},
    {"another block's transaction", [&c](response& r) {
       r.blocks[c.c_height].txs = r.blocks[c.d_height].txs;
       r.output_indices[c.c_height] = r.output_indices[c.d_height];
     }},
    {"a transaction left out", [a](response& r) {
       r.blocks[a].txs.pop_back();
       r.output_indices[a].indices.pop_back();
     }},
    {"an output index list one short", [a](response& r) { r.output_indices[a].indices.pop_back(); }},
    {"an output index one short", [a](response& r) { r.output_indices[a].indices[1].indices.pop_back(); }},
    {"the coinbase's output indices one short",
     [top](response& r) { r.output_indices[top].indices[0].indices.pop_back(); }},
  };
  for (const auto& t : cases)
  {
    SCOPED_TRACE(t.name);
    auto w = wallet_on(c.daemon);
    const std::string before = cache_bytes(*w);
    // Answers from the genesis block on, which the wallet asks for while it
    // takes nothing of them.
    const std::size_t whole = c.blocks.size();
    c.daemon.set_handler("/getblocks.bin", kavrel_test::getblocks_bent([&t, whole](response& r) {
                           if (r.start_height == 0 && r.blocks.size() == whole)
                             t.change(r);
                         }));
    const std::size_t calls = c.daemon.calls("/getblocks.bin");
    const std::string what = what_of([&] { refresh_all(*w); });
    EXPECT_EQ(what.rfind("wrong daemon response: ", 0), 0u) << what;
    EXPECT_EQ(c.daemon.calls("/getblocks.bin") - calls, 4u);
    EXPECT_TRUE(cache_bytes(*w) == before);
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);
    c.daemon.set_handler("/getblocks.bin", {});
  }
}

TEST(wallet2_refresh, a_relay_flipping_a_bit_never_leaves_the_wallet_wrong_after_an_honest_refresh)
{
  scan_chain& c = chain();
  const clear_getblocks cleanup;
  auto clean = wallet_on(c.daemon);
  refresh_all(*clean);
  for (std::uint64_t seed = 1; seed <= 12; ++seed)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto w = wallet_on(c.daemon);
    // The first answer of the refresh passes a relay that damages it; the
    // refresh may take it (a bit the answer cannot prove, as the top
    // block's nonce), refuse it and ask again, or give up.
    c.daemon.set_handler("/getblocks.bin", kavrel_test::bit_flipped(seed));
    try
    {
      refresh_all(*w);
    }
    catch (const std::exception&)
    {
    }
    c.daemon.set_handler("/getblocks.bin", {});
    refresh_all(*w);
    EXPECT_EQ(chain_ids_of(*w), kavrel_test::block_ids(c.daemon));
    EXPECT_EQ(outputs_text(*w), outputs_text(*clean));
    EXPECT_EQ(w->balance_all(false), clean->balance_all(false));
    EXPECT_EQ(payments_total(*w), payments_total(*clean));
  }
}

TEST(wallet2_refresh, a_pool_transaction_is_taken_under_the_id_its_data_yields)
{
  scan_chain& c = chain();
  const clear_getblocks cleanup;
  auto w = wallet_on(c.daemon);
  tx_key key;
  crafted paying_w(key, {paying(key, main_address(*w), 0, 3 * kvr)}, false, kavrel_test::filled<crypto::key_image>(0x61));
  paying_w.tx.signatures = {std::vector<crypto::signature>(2)};
  paying_w.refresh();
  c.daemon.add_to_pool(paying_w.tx);
  const auto pool_payments = [](tools::wallet2& wallet) {
    std::vector<crypto::hash> ids;
    for (const auto& p : peek::cache(wallet).m_unconfirmed_payments)
      ids.push_back(p.second.m_pd.m_tx_hash);
    return ids;
  };

  // Named as another transaction: not taken.
  c.daemon.set_handler("/getblocks.bin", kavrel_test::getblocks_bent([&](auto& res) {
                         for (auto& p : res.added_pool_txs)
                           p.tx_hash = c.d.id;
                       }));
  refresh_all(*w);
  EXPECT_EQ(pool_payments(*w), std::vector<crypto::hash>{});

  // Named as itself: taken.
  c.daemon.set_handler("/getblocks.bin", {});
  auto honest = wallet_on(c.daemon);
  refresh_all(*honest);
  EXPECT_EQ(pool_payments(*honest), std::vector<crypto::hash>{paying_w.id});
  c.daemon.remove_from_pool(paying_w.id);
}
