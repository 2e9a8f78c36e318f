// Rescanning transactions by id against the loopback daemon (and, for the
// plain case, a node core holding the same chain): a wallet that
// skipped transactions gets them back with what it had recorded later, in
// chain order; an untrusted daemon may not make it re-process; answers
// other than the transactions asked for are refused, and a failure at any
// point leaves the wallet as it was; ids go 100 to a request; transactions
// beyond the wallet's chain move its refresh start (when the daemon is
// trusted), and none above the daemon's top is taken; a plain payment id is
// read as a scan of its block reads it, by a rescan and by a background
// merge alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "log_capture.h"
#include "loopback_daemon_answers.h"
#include "net/http_abstract_invoke.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_scan_fixtures.h"

// The node's chain hands its seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the node. (One definition for the program.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

using namespace scan_test;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;
using kavrel_test::what_of;
using entry_t = quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry;

namespace
{
  std::unique_ptr<tools::wallet2> connected_wallet(bool trusted,
                                                   kavrel_test::back_end on = kavrel_test::back_end::memory)
  {
    auto w = watching_wallet();
    EXPECT_TRUE(
      tools::wallet2_test_access::init(*w, chain().served(on).url(), boost::none, "", 0, trusted,
                                       quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    // A rescan ends with a refresh; the loopback chain's fork versions do
    // not follow the network's schedule.
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    return w;
  }

  // The wallet's payments as sortable text, one line each.
  std::vector<std::string> payments_text(tools::wallet2& w)
  {
    std::vector<std::string> lines;
    for (const auto& [pid, pd] : peek::cache(w).m_payments)
      lines.push_back(kavrel_test::hex_of(pid) + kavrel_test::hex_of(pd.m_tx_hash) + " " + std::to_string(pd.m_amount) +
                      " " + std::to_string(pd.m_block_height) + " " + std::to_string(pd.m_subaddr_index.minor));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Rewrites the "txs" of the daemon's answers to requests naming `marker`.
  kavrel_test::loopback_daemon::handler reshape(const crypto::hash& marker,
                                                std::function<void(std::vector<entry_t>&)> change)
  {
    const std::string marker_hex = kavrel_test::hex_of(marker);
    return [marker_hex, change](const std::string& body, const std::function<std::string()>& builtin) {
      const std::string original = builtin();
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res;
      if (body.find(marker_hex) == std::string::npos || !quex::serialization::load_t_from_json(res, original))
        return original;
      change(res.txs);
      std::string answer;
      quex::serialization::store_t_to_json(res, answer);
      return answer;
    };
  }

  std::vector<entry_t>::iterator entry_of(std::vector<entry_t>& txs, const crypto::hash& id)
  {
    const std::string hex = kavrel_test::hex_of(id);
    return std::find_if(txs.begin(), txs.end(), [&](const entry_t& e) { return e.tx_hash == hex; });
  }

  // The daemon's entry of a transaction, as the wallet asks for it.
  entry_t fetched_entry(const crypto::hash& id)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
    req.txs_hashes = {kavrel_test::hex_of(id)};
    req.prune = true;
    const auto client = kavrel_test::client_for(chain().daemon);
    EXPECT_TRUE(quex::net_utils::invoke_http_json("/gettransactions", req, res, *client));
    EXPECT_EQ(res.txs.size(), 1u);
    return res.txs.at(0);
  }

  struct counting_callback : tools::i_wallet2_callback
  {
    std::vector<crypto::hash> received;
    void on_output_received(std::uint64_t, const crypto::hash& txid, const quillstone::transaction&, std::uint64_t,
                            std::uint64_t, const quillstone::subaddress_index&, bool, std::uint64_t) override
    {
      received.push_back(txid);
    }
  };

  struct clear_daemon_answers
  {
    ~clear_daemon_answers()
    {
      chain().daemon.clear_faults();
      chain().daemon.set_handler("/gettransactions", nullptr);
    }
  };
}

// The plain rescan by id runs on both back ends: the node core, handed the
// scan chain's blocks, must answer "/gettransactions" as the loopback daemon
// does.
class wallet2_rescan_txids : public ::testing::TestWithParam<kavrel_test::back_end>
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet2_rescan_txids,
                         ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet2_rescan_txids, skipped_transactions_come_back_by_id_with_what_was_recorded_after_them)
{
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  const auto reference = watching_wallet();
  feed_up_to(*reference, c.blocks.size());

  const auto w = connected_wallet(true, GetParam());
  counting_callback events;
  peek::set_callback(*w, &events);
  feed_up_to(*w, c.blocks.size(), {c.a.id, c.c.id, c.d.id});
  ASSERT_NE(transfers_bytes(*w), transfers_bytes(*reference));
  events.received.clear();

  const std::size_t block_fetches = d.calls("/getblocks_by_height.bin");
  w->scan_tx({c.a.id, c.c.id, c.d.id});

  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*reference));
  EXPECT_EQ(payments_text(*w), payments_text(*reference));
  EXPECT_EQ(peek::cache(*w).m_key_images, peek::cache(*reference).m_key_images);
  EXPECT_EQ(peek::cache(*w).m_pub_keys, peek::cache(*reference).m_pub_keys);
  ASSERT_EQ(peek::cache(*w).m_confirmed_txs.count(c.c.id), 1u);
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.at(c.c.id).m_change,
            peek::cache(*reference).m_confirmed_txs.at(c.c.id).m_change);
  EXPECT_EQ(peek::cache(*w).m_blockchain.m_hashes, peek::cache(*reference).m_blockchain.m_hashes);
  EXPECT_EQ(peek::settings(*w).m_skip_to_height, 0u);
  // B shares A's block: that block was fetched to order them. B was
  // re-processed quietly; the requested transactions raised their events.
  EXPECT_EQ(d.calls("/getblocks_by_height.bin"), block_fetches + 1);
  EXPECT_EQ(std::count(events.received.begin(), events.received.end(), c.b.id), 0);
  EXPECT_EQ(std::count(events.received.begin(), events.received.end(), c.a.id), 1);
  EXPECT_EQ(std::count(events.received.begin(), events.received.end(), c.d.id), 1);
}

TEST(wallet2_rescan_txids, an_untrusted_daemon_may_not_make_the_wallet_reprocess_later_transactions)
{
  scan_chain& c = chain();
  const auto w = connected_wallet(false);
  feed_up_to(*w, c.blocks.size(), {c.a.id});
  const std::string before = cache_bytes(*w);
  EXPECT_EQ(what_of<tools::error::wont_reprocess_recent_txs_via_untrusted_daemon>([&] { w->scan_tx({c.a.id}); }),
            "The wallet has already seen 1 or more recent transactions than the scanned tx");
  EXPECT_TRUE(cache_bytes(*w) == before);

  // Nothing recorded at or above it but what was asked for: allowed.
  const auto v = connected_wallet(false);
  feed_up_to(*v, c.blocks.size(), {c.d.id});
  v->scan_tx({c.d.id});
  EXPECT_EQ(peek::cache(*v).m_transfers.back().m_txid, c.d.id);
}

TEST(wallet2_rescan_txids, answers_other_than_the_transactions_asked_for_are_refused)
{
  scan_chain& c = chain();
  const clear_daemon_answers cleanup;
  const entry_t d_entry = fetched_entry(c.d.id);
  const entry_t a_entry = fetched_entry(c.a.id);
  struct
  {
    const char* name;
    kavrel_test::loopback_daemon::handler handler;
  } cases[] = {
    {"another transaction paying the wallet in place of one asked for",
     reshape(c.a.id, [&](std::vector<entry_t>& txs) { *entry_of(txs, c.c.id) = d_entry; })},
    {"one transaction twice", reshape(c.a.id, [&](std::vector<entry_t>& txs) { *entry_of(txs, c.c.id) = a_entry; })},
    {"a pruned entry claiming another id",
     reshape(c.a.id, [&](std::vector<entry_t>& txs) { entry_of(txs, c.c.id)->tx_hash = kavrel_test::hex_of(c.d.id); })},
    {"an entry fewer", reshape(c.a.id, [&](std::vector<entry_t>& txs) { txs.pop_back(); })},
    {"each twice", kavrel_test::gettransactions_shape(kavrel_test::tx_answer_shape::twice)},
    {"hex texts only", kavrel_test::gettransactions_shape(kavrel_test::tx_answer_shape::hex)},
  };
  const auto w = connected_wallet(true);
  feed_up_to(*w, c.blocks.size(), {c.a.id, c.c.id});
  const std::string before = cache_bytes(*w);
  for (const auto& t : cases)
  {
    SCOPED_TRACE(t.name);
    c.daemon.set_handler("/gettransactions", t.handler);
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->scan_tx({c.a.id, c.c.id}); }),
              "Failed to get transaction from daemon");
    EXPECT_TRUE(cache_bytes(*w) == before);
  }

  // The same transactions in another order are the same answer.
  const auto reference = connected_wallet(true);
  feed_up_to(*reference, c.blocks.size(), {c.a.id, c.c.id});
  c.daemon.set_handler("/gettransactions", nullptr);
  reference->scan_tx({c.a.id, c.c.id});
  c.daemon.set_handler("/gettransactions",
                       reshape(c.a.id, [](std::vector<entry_t>& txs) { std::reverse(txs.begin(), txs.end()); }));
  w->scan_tx({c.a.id, c.c.id});
  EXPECT_EQ(transfers_bytes(*w), transfers_bytes(*reference));
}

TEST(wallet2_rescan_txids, a_failure_leaves_the_wallet_as_it_was)
{
  scan_chain& c = chain();
  const clear_daemon_answers cleanup;
  const auto w = connected_wallet(true);
  feed_up_to(*w, c.blocks.size(), {c.a.id, c.c.id});
  const std::string before = cache_bytes(*w);

  // Before anything changed: the blocks to order the transactions by.
  c.daemon.fail("/getblocks_by_height.bin", daemon_fault::not_found);
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->scan_tx({c.a.id, c.c.id}); }),
            "Failed to get blocks by height from daemon");
  EXPECT_TRUE(cache_bytes(*w) == before);
  c.daemon.clear_faults();

  // After the detach: a re-processed transaction (B) with an output index
  // missing fails its scan, and the wallet is put back.
  c.daemon.set_handler("/gettransactions",
                       reshape(c.b.id, [&](std::vector<entry_t>& txs) { entry_of(txs, c.b.id)->output_indices.pop_back(); }));
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->scan_tx({c.a.id, c.c.id}); }),
            "transactions outputs size=3 not match with daemon response size=2");
  EXPECT_TRUE(cache_bytes(*w) == before);
}

TEST(wallet2_rescan_txids, fetches_a_hundred_ids_a_request_and_leaves_the_chain_for_pool_transactions)
{
  scan_chain& c = chain();
  const clear_daemon_answers cleanup;
  // 250 transactions in the pool (unchecked there): no outputs, an input
  // of nobody's.
  std::unordered_set<crypto::hash> ids;
  for (std::uint64_t n = 0; n < 250; ++n)
  {
    quillstone::transaction tx;
    tx.version = 1;
    crypto::key_image ki = kavrel_test::filled<crypto::key_image>(0x77);
    std::memcpy(ki.data, &n, sizeof(n));
    tx.vin.emplace_back(quillstone::txin_to_key{0, {n + 1}, ki});
    tx.signatures.push_back({crypto::signature{}});
    c.daemon.add_to_pool(tx);
    ids.insert(quillstone::get_transaction_hash(tx));
  }
  std::vector<std::size_t> request_sizes;
  c.daemon.set_handler("/gettransactions", [&](const std::string& body, const std::function<std::string()>& builtin) {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req;
    if (quex::serialization::load_t_from_json(req, body))
      request_sizes.push_back(req.txs_hashes.size());
    return builtin();
  });

  // Refreshed (rather than fed) to the top: the pool was seen then, so the
  // refresh that ends the rescan finds nothing new.
  const auto w = connected_wallet(true);
  feed_up_to(*w, 1);
  w->refresh(true);
  const std::string before = cache_bytes(*w);
  const std::size_t block_fetches = c.daemon.calls("/getblocks_by_height.bin");
  w->scan_tx(ids);
  for (const crypto::hash& id : ids)
    c.daemon.remove_from_pool(id);

  std::sort(request_sizes.begin(), request_sizes.end());
  EXPECT_EQ(request_sizes, (std::vector<std::size_t>{50, 100, 100}));
  EXPECT_EQ(c.daemon.calls("/getblocks_by_height.bin"), block_fetches + 1);
  EXPECT_EQ(c.daemon.calls("json_rpc:getblockheaderbyheight"), 0u);
  EXPECT_TRUE(cache_bytes(*w) == before);
  EXPECT_EQ(peek::settings(*w).m_skip_to_height, 0u);

  // No ids: no request.
  w->scan_tx({});
  EXPECT_EQ(request_sizes.size(), 3u);
}

TEST(wallet2_rescan_txids, a_transaction_beyond_the_chain_moves_the_refresh_start_past_it)
{
  scan_chain& c = chain();
  // A trusted daemon's word moves where the refresh starts scanning; an
  // untrusted one's does not: the refresh scans D in its block instead.
  // Either way D is recorded once.
  for (const bool trusted : {true, false})
  {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    const auto w = connected_wallet(trusted);
    feed_up_to(*w, c.d_height);
    w->scan_tx({c.d.id});
    EXPECT_EQ(peek::cache(*w).m_transfers.back().m_txid, c.d.id);
    EXPECT_EQ(std::count_if(peek::cache(*w).m_transfers.begin(), peek::cache(*w).m_transfers.end(),
                            [&](const auto& td) { return td.m_txid == c.d.id; }),
              1);
    EXPECT_EQ(std::count_if(peek::cache(*w).m_payments.begin(), peek::cache(*w).m_payments.end(),
                            [&](const auto& p) { return p.second.m_tx_hash == c.d.id; }),
              1);
    EXPECT_EQ(peek::cache(*w).m_blockchain.size(), c.d_height + 1);
    // The refresh that ends the rescan took D's block without scanning it
    // again when it lies below the new start.
    EXPECT_EQ(peek::settings(*w).m_skip_to_height, trusted ? c.d_height + 1 : 0u);
    std::uint64_t reward = 0;
    for (const auto& o : c.blocks[c.d_height].txs[0].tx.vout)
      reward += o.amount;
    EXPECT_EQ(peek::cache(*w).m_last_block_reward, reward);
  }

  // A background wallet scans nothing.
  const auto w = connected_wallet(false);
  feed_up_to(*w, c.d_height);
  peek::background(*w).m_background_syncing = true;
  const std::size_t requests = c.daemon.calls("/gettransactions");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->scan_tx({c.d.id}); }),
            "cannot scan tx from background wallet");
  EXPECT_EQ(c.daemon.calls("/gettransactions"), requests);
}

TEST(wallet2_rescan_txids, a_height_above_the_daemons_own_top_is_refused)
{
  scan_chain& c = chain();
  const clear_daemon_answers cleanup;
  // D placed far above the chain (trusted or not), or at its height; and a
  // transaction re-processed with it so placed.
  struct
  {
    const char* name;
    bool trusted;
    crypto::hash moved;
    std::uint64_t height;
    std::unordered_set<crypto::hash> asked;
    std::uint64_t fed_to;
  } cases[] = {
    {"trusted, far above", true, c.d.id, 1000000, {c.d.id}, c.d_height},
    {"untrusted, far above", false, c.d.id, 1000000, {c.d.id}, c.d_height},
    {"at the daemon's height", true, c.d.id, c.blocks.size(), {c.d.id}, c.d_height},
    {"re-processed", true, c.c.id, 1000000, {c.a.id}, c.blocks.size()},
  };
  for (const auto& t : cases)
  {
    SCOPED_TRACE(t.name);
    const auto w = connected_wallet(t.trusted);
    feed_up_to(*w, t.fed_to, {c.a.id});
    const std::string before = cache_bytes(*w);
    const std::uint64_t height = t.height;
    c.daemon.set_handler("/gettransactions", reshape(t.moved, [&](std::vector<entry_t>& txs) {
                           entry_of(txs, t.moved)->block_height = height;
                         }));
    const std::string what = what_of<tools::error::wallet_internal_error>([&] { w->scan_tx(t.asked); });
    EXPECT_EQ(what.rfind("wrong daemon response: a transaction mined at height " + std::to_string(height), 0), 0u)
      << what;
    EXPECT_TRUE(cache_bytes(*w) == before);
    EXPECT_EQ(peek::settings(*w).m_skip_to_height, 0u);
  }
}

TEST(wallet2_rescan_txids, a_plain_payment_id_is_read_as_the_scan_of_its_block_reads_it)
{
  // A transaction of view-tagged outputs (which only blocks of version 15
  // and later hold) carrying a plain payment id, mined at height 1 of a
  // chain of its own.
  kavrel_test::loopback_daemon d;
  kavrel_test::daemon_account miner;
  const auto reference = watching_wallet();
  tx_key key;
  crafted t(key, {paying(key, main_address(*reference), 0, 4 * kvr)}, false, kavrel_test::filled<crypto::key_image>(9));
  t.add_nonce(std::string(1, '\0') + std::string(32, '\x5c'));
  t.tx.signatures = {std::vector<crypto::signature>(2)};
  t.refresh();
  d.add_block(miner.address(), {t.tx});
  const std::vector<std::uint64_t> o_indices = d.output_indices(t.id);
  const quillstone::block block = d.block_at(1);

  const auto payment_ids = [&](tools::wallet2& w) {
    std::vector<crypto::hash> ids;
    for (const auto& [pid, pd] : peek::cache(w).m_payments)
      if (pd.m_tx_hash == t.id)
        ids.push_back(pid);
    return ids;
  };
  // The scan of the block ignores it.
  tools::wallet2_test_access::process_new_transaction(*reference, t.id, t.tx, o_indices, 1, block.major_version,
                                                      block.timestamp, false, false, false, {});
  ASSERT_EQ(payment_ids(*reference), std::vector<crypto::hash>{crypto::hash{}});

  // A rescan by id.
  {
    const auto w = watching_wallet();
    peek::cache(*w).m_blockchain.push_back(d.block_id(0));
    ASSERT_TRUE(w->set_daemon(d.url(), boost::none, true,
                              quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    w->scan_tx({t.id});
    EXPECT_EQ(payment_ids(*w), payment_ids(*reference));
  }

  // A background scan's record merged.
  {
    const auto w = watching_wallet();
    peek::cache(*w).m_blockchain.push_back(d.block_id(0));
    tools::wallet2_records::background_sync_data_t bsd;
    tools::wallet2_test_access::reset_background_sync_data(*w, bsd);
    bsd.first_refresh_done = true;
    bsd.start_height = 1;
    bsd.txs[t.id] = {0, t.tx, o_indices, 1, block.timestamp, false};
    tools::hashchain synced = peek::cache(*w).m_blockchain;
    synced.push_back(d.block_id(1));
    tools::wallet2_test_access::process_background_cache(*w, bsd, synced, 0);
    EXPECT_EQ(payment_ids(*w), payment_ids(*reference));
  }
}
