// Background sync against the loopback daemon, with real files: for both
// modes, a wallet whose spend key is out of memory follows payments and a
// spend of its own output, and stopping (or reopening) gives the wallet a
// normal refresh gives. The setup's files and what they leave out, merges
// refused or failing without changing the wallet, and a process killed
// while it stores the background cache.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <thread>

#include "allocation_probe.h"
#include "log_capture.h"
#include "loopback_daemon_fixtures.h"
#include "mlog.h"
#include "net/net_ssl.h"
#include "quillstone_basic/tx_hashing.h"
#include "seeded_chain.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_file_fixtures.h"

namespace
{
  using namespace file_test;
  using kavrel_test::what_of;
  using mode = tools::wallet2::BackgroundSyncType;
  namespace nu = quex::net_utils;

  constexpr std::uint64_t kvr = 1000000000000ull;
  // Small rings: the wallet reads rings, it does not check them, and the
  // signatures are most of the chain's cost under the sanitizers.
  constexpr std::size_t ring_size = 4;

  const quex::wipeable_string& background_password()
  {
    static const quex::wipeable_string p("battery staple");
    return p;
  }

  // The wallet of file_test::seed() paid and spending on a chain of its
  // own: a coinbase at height 1, three funder blocks, a 3 KVR payment at 5.
  kavrel_test::chain_recipe background_recipe()
  {
    using kavrel_test::chain_recipe;
    chain_recipe r;
    r.name = "background";
    r.accounts = {{seed(), {}}, {}};
    const chain_recipe::transfer payment{
      1, chain_recipe::pick::first_over, 3 * kvr + 100000000, 0, {{0, {0, 0}, 3 * kvr}}, ring_size};
    r.steps = {{0, 1, {}}, {1, 3, {}}, {1, 1, {payment}}};
    return r;
  }

  struct background_chain
  {
    kavrel_test::seeded_chain& base = kavrel_test::seeded_chain_for(background_recipe());
    kavrel_test::loopback_daemon& daemon = *base.daemon;
    kavrel_test::daemon_account& funder = base.account(1);
    quillstone::account_base& wallet = base.account(0).keys;
    quillstone::subaddress_map& wallet_addresses = base.account(0).subaddresses;
    std::size_t funds_used = 1;  // the recipe's payment spent the first
    std::unordered_set<crypto::public_key> wallet_spent;

    quillstone::transaction pay_wallet(std::uint64_t amount)
    {
      std::size_t skip = funds_used++;
      for (const auto& o : funder.outputs(daemon))
        if (o.amount > amount + 100000000 && skip-- == 0)
          return daemon.build_transfer(funder.keys.get_keys(), funder.subaddresses, {o},
                                       {quillstone::tx_destination_entry(amount, wallet.get_keys().m_account_address,
                                                                         false)},
                                       funder.address(), ring_size);
      throw std::runtime_error("the funder has no output left");
    }

    // The wallet spends its newest unspent non-coinbase output: 0.1 KVR to
    // the funder, the change back.
    quillstone::transaction wallet_spends()
    {
      const auto outputs = daemon.find_outputs(wallet.get_keys(), wallet_addresses);
      for (auto o = outputs.rbegin(); o != outputs.rend(); ++o)
        if (o->amount > kvr / 10 + 100000000 && o->height > 1 && wallet_spent.insert(o->key).second)
          return daemon.build_transfer(wallet.get_keys(), wallet_addresses, {*o},
                                       {quillstone::tx_destination_entry(kvr / 10, funder.address(), false)},
                                       wallet.get_keys().m_account_address, ring_size);
      throw std::runtime_error("the wallet has no output left to spend");
    }

    // A payment, then a block later a spend of the wallet's own output.
    void mine_payment_and_spend()
    {
      daemon.add_block(funder.address(), {pay_wallet(kvr)});
      daemon.add_block(funder.address(), {wallet_spends()});
    }
  };

  background_chain& chain()
  {
    static background_chain c;
    return c;
  }

  void connect(tools::wallet2& w)
  {
    peek::daemon(w).m_allow_mismatched_daemon_version = true;
    ASSERT_TRUE(w.set_daemon(chain().daemon.url(), boost::none, true, nu::ssl_options_t{nu::ssl_support_t::disabled}));
  }

  void refresh(tools::wallet2& w)
  {
    std::uint64_t fetched = 0;
    bool received = false;
    w.refresh(true, 0, fetched, received);
  }

  std::unique_ptr<tools::wallet2> open_connected(const std::string& path)
  {
    auto w = opened(path);
    connect(*w);
    return w;
  }

  // A wallet of the same keys that refreshes as usual, over the same chain.
  std::unique_ptr<tools::wallet2> normally_refreshed()
  {
    auto w = seeded_wallet();
    peek::cache(*w).m_blockchain.push_back(chain().daemon.block_id(0));
    connect(*w);
    refresh(*w);
    return w;
  }

  crypto::hash digest_of(const tools::wallet2& w)
  {
    crypto::hash h{};
    tools::wallet2_test_access::hash_m_transfers(w, boost::none, h);
    return h;
  }

  std::string state_of(tools::wallet2& w)
  {
    std::string body;
    EXPECT_TRUE(tools::wallet2_records::dump_cache_to_str(peek::cache(w), body));
    return body;
  }

  bool spend_key_is_null(tools::wallet2& w)
  {
    const crypto::secret_key& k = peek::identity(w).m_account.get_keys().m_spend_secret_key;
    return std::memcmp(&k, &crypto::null_skey, sizeof(k)) == 0;
  }

  // What `w` must hold once merged: the normal wallet's outputs, spends
  // and balance, every key image known.
  void expect_like_a_normal_refresh(tools::wallet2& w, const char* when)
  {
    auto normal = normally_refreshed();
    EXPECT_EQ(peek::cache(w).m_blockchain.size(), chain().daemon.height()) << when;
    EXPECT_EQ(digest_of(w), digest_of(*normal)) << when;
    EXPECT_EQ(w.balance_all(false), normal->balance_all(false)) << when;
    EXPECT_EQ(peek::cache(w).m_confirmed_txs.size(), peek::cache(*normal).m_confirmed_txs.size()) << when;
    for (const auto& td : peek::cache(w).m_transfers)
      EXPECT_TRUE(td.m_key_image_known) << when;
  }

  // Background sync in `m`, start to stop and start to reopen.
  void run_end_to_end(mode m)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("w");
    tools::wallet2_test_access::store_to(*seeded_wallet(), path, password());
    auto w = open_connected(path);
    refresh(*w);
    const boost::optional<quex::wipeable_string> custom =
      m == tools::wallet2::BackgroundSyncCustomPassword ? boost::make_optional(background_password()) : boost::none;
    w->setup_background_sync(m, password(), custom);
    peek::cache(*w).m_tx_notes[crypto::hash{}] = "a note of the user";

    w->start_background_sync();
    EXPECT_TRUE(w->is_background_syncing());
    EXPECT_TRUE(spend_key_is_null(*w));
    quex::wipeable_string seed_words;
    EXPECT_FALSE(w->get_seed(seed_words));
    EXPECT_EQ(peek::cache(*w).m_tx_notes.size(), m == tools::wallet2::BackgroundSyncCustomPassword ? 0u : 1u);

    chain().mine_payment_and_spend();
    refresh(*w);
    EXPECT_TRUE(peek::cache(*w).m_background_sync_data.first_refresh_done);
    EXPECT_EQ(peek::cache(*w).m_background_sync_data.txs.size(), 2u);
    w->store();

    // A wrong password, or a spend key that is not the wallet's: refused,
    // still syncing.
    EXPECT_THROW(w->stop_background_sync("wrong"), tools::error::invalid_password);
    crypto::secret_key other = kavrel_test::filled<crypto::secret_key>(0x05);
    EXPECT_THROW(w->stop_background_sync(password(), other), tools::error::invalid_spend_key);
    EXPECT_TRUE(w->is_background_syncing());

    w->stop_background_sync(password());
    EXPECT_FALSE(w->is_background_syncing());
    EXPECT_FALSE(spend_key_is_null(*w));
    EXPECT_EQ(peek::cache(*w).m_tx_notes.size(), 1u) << "the user's data comes back";
    expect_like_a_normal_refresh(*w, "after stop");

    // Synced again, stored, and the program ends without a stop: the next
    // open merges the newer background scan.
    w->start_background_sync();
    chain().mine_payment_and_spend();
    refresh(*w);
    w->store();
    w.reset();
    auto reopened = open_connected(path);
    EXPECT_FALSE(reopened->is_background_syncing());
    expect_like_a_normal_refresh(*reopened, "after reopening");
    EXPECT_EQ(peek::cache(*reopened).m_tx_notes.size(), 1u);
  }
}

TEST(wallet2_background, reuse_password_mode_merges_what_the_background_scan_found)
{
  run_end_to_end(tools::wallet2::BackgroundSyncReusePassword);
}

TEST(wallet2_background, custom_password_mode_merges_the_background_wallet)
{
  run_end_to_end(tools::wallet2::BackgroundSyncCustomPassword);
}

TEST(wallet2_background, setup_writes_the_background_wallet_without_the_users_data)
{
  kavrel_test::temp_dir dir;
  for (const auto net : {quillstone::MAINNET, quillstone::TESTNET})
  {
    const std::string path = dir.file(net == quillstone::MAINNET ? "main" : "test");
    auto w = seeded_wallet(true, net);
    tools::wallet2_test_access::store_to(*w, path, password());
    const std::string keys_before = read_file(path + ".keys");

    // Off to off and reuse to reuse: the checks only, nothing written.
    EXPECT_THROW(w->setup_background_sync(tools::wallet2::BackgroundSyncOff, "wrong", boost::none),
                 tools::error::invalid_password);
    w->setup_background_sync(tools::wallet2::BackgroundSyncOff, password(), boost::none);
    EXPECT_EQ(read_file(path + ".keys"), keys_before);
    // The custom mode under the wallet's own password: refused before any
    // file is touched.
    EXPECT_THROW(w->setup_background_sync(tools::wallet2::BackgroundSyncCustomPassword, password(), password()),
                 tools::error::background_custom_password_same_as_wallet_password);
    EXPECT_FALSE(exists(path + ".background.keys"));
    EXPECT_EQ(read_file(path + ".keys"), keys_before);
    w->setup_background_sync(tools::wallet2::BackgroundSyncReusePassword, password(), boost::none);
    const std::string keys_reuse = read_file(path + ".keys");
    EXPECT_NE(keys_reuse, keys_before);
    w->setup_background_sync(tools::wallet2::BackgroundSyncReusePassword, password(), boost::none);
    EXPECT_EQ(read_file(path + ".keys"), keys_reuse);
    EXPECT_THROW(w->setup_background_sync(tools::wallet2::BackgroundSyncReusePassword, "wrong", boost::none),
                 tools::error::invalid_password);
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] {
                w->setup_background_sync(tools::wallet2::BackgroundSyncReusePassword, password(),
                                         background_password());
              }).find("unexpected custom background cache password") != std::string::npos,
              true);

    // The user's data, which the background wallet must not carry.
    auto& cache = peek::cache(*w);
    cache.m_tx_notes[crypto::hash{}] = "note";
    cache.m_attributes["k"] = "v";
    cache.m_address_book.emplace_back();
    cache.m_account_tags.first["tag"] = "description";
    cache.m_account_tags.second = {"tag"};
    cache.m_tx_keys[crypto::hash{}] = kavrel_test::filled<crypto::secret_key>(1);
    cache.m_confirmed_txs[crypto::hash{}].m_dests.emplace_back();
    cache.m_unconfirmed_txs[crypto::hash{}].m_dests.emplace_back();
    w->setup_background_sync(tools::wallet2::BackgroundSyncCustomPassword, password(), background_password());
    EXPECT_TRUE(exists(path + ".background"));
    EXPECT_TRUE(exists(path + ".background.keys"));
    EXPECT_EQ(exists(path + ".background.address.txt"), net != quillstone::MAINNET);
    EXPECT_FALSE(lockable_from_another_process(path + ".background.keys"));
    EXPECT_EQ(tools::wallet2_test_access::get_background_sync_type(*w), tools::wallet2::BackgroundSyncCustomPassword);

    // The background wallet opens with the background password alone (the
    // wallet lets go of the lock first).
    tools::wallet2_test_access::unlock_background_keys_file(*w);
    {
      tools::wallet2 b(net, 1, true);
      tools::wallet2_test_access::load(b, path + ".background", background_password());
      EXPECT_TRUE(b.is_background_wallet());
      EXPECT_TRUE(spend_key_is_null(b));
      const auto& bc = peek::cache(b);
      EXPECT_TRUE(bc.m_tx_notes.empty());
      EXPECT_TRUE(bc.m_attributes.empty());
      EXPECT_TRUE(bc.m_address_book.empty());
      EXPECT_TRUE(bc.m_tx_keys.empty());
      EXPECT_TRUE(bc.m_account_tags.first.empty());
      // Opening gives every account a tag slot again: none is set.
      for (const std::string& tag : bc.m_account_tags.second)
        EXPECT_EQ(tag, "");
      EXPECT_TRUE(bc.m_confirmed_txs.at(crypto::hash{}).m_dests.empty());
      EXPECT_TRUE(bc.m_unconfirmed_txs.at(crypto::hash{}).m_dests.empty());
      EXPECT_FALSE(bc.m_background_sync_data.first_refresh_done);
      EXPECT_EQ(bc.m_background_sync_data.start_height, cache.m_blockchain.size());
      EXPECT_EQ(cache.m_tx_notes.size(), 1u) << "the wallet keeps its own";
    }
    {
      tools::wallet2 fresh(net, 1, true);
      EXPECT_THROW(tools::wallet2_test_access::load(fresh, path + ".background", password()),
                   tools::error::invalid_password);
    }

    // Back to off: the background files go.
    w.reset();
    auto again = std::make_unique<tools::wallet2>(net, 1, true);
    tools::wallet2_test_access::load(*again, path, password());
    ASSERT_EQ(tools::wallet2_test_access::get_background_sync_type(*again),
              tools::wallet2::BackgroundSyncCustomPassword);
    again->setup_background_sync(tools::wallet2::BackgroundSyncOff, password(), boost::none);
    for (const char* gone : {".background", ".background.keys", ".background.address.txt"})
      EXPECT_FALSE(exists(path + gone)) << gone;
  }
}

TEST(wallet2_background, writing_the_background_wallet_leaves_no_secret_of_the_wallet_in_freed_memory)
{
  // The background wallet is filled through the wallet's own cache in its
  // stored form, which holds the transactions' secret keys, the outputs'
  // masks and nonces in the clear: none may go back to the heap with it.
  const crypto::secret_key tx_key = kavrel_test::filled<crypto::secret_key>(0xa7);
  const rct::key mask = kavrel_test::filled<rct::key>(0xa8);
  const rct::key nonce = kavrel_test::filled<rct::key>(0xa9);
  const auto bytes_of = [](const auto& key) { return std::string(reinterpret_cast<const char*>(&key), sizeof(key)); };
  const std::pair<const char*, std::string> secrets[] = {
    {"a transaction's secret key", bytes_of(tx_key)}, {"an output's mask", bytes_of(mask)}, {"a nonce", bytes_of(nonce)}};
  for (const auto& [what, secret] : secrets)
  {
    SCOPED_TRACE(what);
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("w");
    auto w = seeded_wallet();
    tools::wallet2_test_access::store_to(*w, path, password());
    auto& cache = peek::cache(*w);
    cache.m_tx_keys[kavrel_test::filled<crypto::hash>(0x5a)] = tx_key;
    auto& td = cache.m_transfers.emplace_back();
    td.m_mask = mask;
    td.m_multisig_k = {nonce};
    kavrel_test::allocation_probe probe;
    probe.watch_freed(secret);
    w->setup_background_sync(tools::wallet2::BackgroundSyncCustomPassword, password(), background_password());
    w.reset();
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
}

TEST(wallet2_background, merges_refused_or_failing_leave_the_wallet_as_it_was)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  tools::wallet2_test_access::store_to(*seeded_wallet(), path, password());
  auto w = open_connected(path);
  refresh(*w);
  w->setup_background_sync(tools::wallet2::BackgroundSyncReusePassword, password(), boost::none);
  w->start_background_sync();
  chain().mine_payment_and_spend();
  refresh(*w);
  auto& bsd = peek::cache(*w).m_background_sync_data;
  ASSERT_EQ(bsd.txs.size(), 2u);

  // Records whose order contradicts their heights.
  auto reordered = bsd;
  for (auto& entry : reordered.txs)
    entry.second.index_in_background_sync_data = 10 - entry.second.index_in_background_sync_data;
  const tools::hashchain synced_chain = peek::cache(*w).m_blockchain;
  peek::background(*w).m_background_syncing = false;
  const std::string before_order = state_of(*w);
  EXPECT_NE(what_of<tools::error::wallet_internal_error>(
              [&] { tools::wallet2_test_access::process_background_cache(*w, reordered, synced_chain, 0); })
              .find("Unexpected background sync data order"),
            std::string::npos);
  EXPECT_EQ(state_of(*w), before_order);
  // Not yet refreshed, or a chain one block shorter than the wallet's:
  // skipped, nothing changes.
  auto unrefreshed = bsd;
  unrefreshed.first_refresh_done = false;
  tools::wallet2_test_access::process_background_cache(*w, unrefreshed, synced_chain, 0);
  tools::hashchain shorter = synced_chain;
  shorter.m_hashes.pop_back();
  tools::wallet2_test_access::process_background_cache(*w, bsd, shorter, 0);
  EXPECT_EQ(state_of(*w), before_order);
  peek::background(*w).m_background_syncing = true;

  // A record the scanner refuses (output indices that do not match the
  // transaction) fails while the transactions are processed again: the
  // wallet is put back, and the store made before keeps its bytes.
  for (auto& entry : bsd.txs)
    entry.second.output_indices.pop_back();
  w->store();
  const std::string stored = read_file(path);
  const std::string before = state_of(*w);
  const crypto::hash digest_before = digest_of(*w);
  const std::uint64_t height_before = peek::cache(*w).m_blockchain.size();
  EXPECT_THROW(w->stop_background_sync(password()), tools::error::wallet_internal_error);
  EXPECT_EQ(state_of(*w), before);
  EXPECT_EQ(read_file(path), stored);
  // Still background syncing, without the spend key: what the scan found is
  // kept for a stop (or an opening) that merges it, and the spends of the
  // period are not lost to a wallet that left background mode.
  EXPECT_TRUE(w->is_background_syncing());
  EXPECT_TRUE(spend_key_is_null(*w));
  EXPECT_EQ(peek::cache(*w).m_background_sync_data.txs.size(), 2u);

  // Opening runs the same merge: it fails, is logged, and the wallet opens
  // as stored.
  w.reset();
  kavrel_test::log_capture log("wallet.wallet2:ERROR");
  auto reopened = opened(path);
  EXPECT_EQ(log.count("Failed to process background cache on open: "), 1u) << log.all_text();
  EXPECT_EQ(digest_of(*reopened), digest_before);
  EXPECT_EQ(peek::cache(*reopened).m_blockchain.size(), height_before);
  EXPECT_EQ(read_file(path), stored);
}

TEST(wallet2_background, a_store_of_the_background_cache_killed_at_any_moment_leaves_both_wallets_openable)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  {
    auto w = seeded_wallet();
    tools::wallet2_test_access::store_to(*w, path, password());
    w->setup_background_sync(tools::wallet2::BackgroundSyncCustomPassword, password(), background_password());
  }
  std::mt19937 rng(20261215);
  for (int round = 0; round < 8; ++round)
  {
    // The child is forked from a syncing wallet whose locks were let go, so
    // that it takes the background keys file's lock itself and stores at
    // once (only the background cache, while syncing).
    auto base = opened(path);
    base->start_background_sync();
    tools::wallet2_test_access::unlock_keys_file(*base);
    tools::wallet2_test_access::unlock_background_keys_file(*base);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      ::close(pipe_fds[0]);
      mlog_set_categories("*:FATAL");
      try
      {
        for (std::uint64_t n = 0;; ++n)
        {
          peek::cache(*base).m_background_sync_data.start_height = n;
          base->store();
          (void)!::write(pipe_fds[1], "s", 1);
        }
      }
      catch (...)
      {
      }
      ::_exit(1);
    }
    ::close(pipe_fds[1]);
    char c;
    const int stores = static_cast<int>(rng() % 3);
    for (int i = 0; i < stores; ++i)
      ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    base.reset();

    {
      tools::wallet2 background(quillstone::MAINNET, 1, true);
      EXPECT_NO_THROW(tools::wallet2_test_access::load(background, path + ".background", background_password()))
        << "round " << round;
      EXPECT_TRUE(background.is_background_wallet());
    }
    kavrel_test::log_capture log("wallet.wallet2:ERROR");
    auto w = opened(path);
    EXPECT_EQ(log.count("Failed to process background cache on open"), 0u) << "round " << round << log.all_text();
  }
}

TEST(wallet2_background, a_store_while_syncing_fails_when_the_background_cache_cannot_be_written)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, path, password());
  w->setup_background_sync(tools::wallet2::BackgroundSyncCustomPassword, password(), background_password());
  w->start_background_sync();
  const std::string background_cache = read_file(path + ".background");

  // Another program holds the background wallet: the store says so rather
  // than report a success with nothing written.
  tools::wallet2_test_access::unlock_background_keys_file(*w);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    tools::file_locker lock(path + ".background.keys");
    (void)!::write(ready[1], lock.locked() ? "y" : "n", 1);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_THROW(w->store(), tools::error::background_wallet_already_open);
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(read_file(path + ".background"), background_cache);

  // Free again: stored.
  w->store();
  EXPECT_NE(read_file(path + ".background"), background_cache);
}
