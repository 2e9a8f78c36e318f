// The shared ring database through the engine: opened per network under the
// wallet's ring key, shared by wallets without mixing their rings, closed and
// refused cleanly; the wrappers' answers without a store; the rings of the
// wallet's own transactions; blackballs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_fixtures.h"
#include "hex.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/ringdb/ringdb.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using file_fixtures::KI;
using kavrel_test::log_capture;

namespace
{
  using index_list = std::vector<std::uint64_t>;

  // Each call generates new random keys, so two wallets on one network hold different ring keys.
  // The tests that keep rings apart rest on this.
  std::unique_ptr<tools::wallet2> keyed_wallet(quillstone::network_type net = quillstone::MAINNET)
  {
    auto w = std::make_unique<tools::wallet2>(net);
    peek::identity(*w).m_account.generate();
    return w;
  }

  // Starts a loopback daemon just to read the id of its block 0. The hash is copied out before the
  // temporary daemon ends with that statement, and its bytes are returned as hex, the form the
  // store's constructor takes below.
  std::string genesis_hex(quillstone::network_type net)
  {
    const crypto::hash id = kavrel_test::loopback_daemon(net).block_id(0);
    return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(id.data), sizeof(id)});
  }
}

TEST(wallet2_rings, the_store_opens_per_network_under_each_wallets_own_key)
{
  kavrel_test::temp_dir dir;
  // Alice and Bob share a network and differ by key; the third wallet differs by network as well.
  // All three open the same directory, so whatever keeps their data apart lies inside the store.
  auto alice = keyed_wallet(), bob = keyed_wallet(), other_net = keyed_wallet(quillstone::TESTNET);
  for (auto* w : {alice.get(), bob.get(), other_net.get()})
  {
    ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
    EXPECT_EQ(peek::get_ring_database(*w), dir.path());
  }

  // With false as the last argument the members are absolute indices. They are given out of order
  // on purpose: {500, 100, 300} must be read back ascending, as {100, 300, 500}.
  ASSERT_TRUE(peek::set_ring(*alice, KI(1), {500, 100, 300}, false));
  // The same key image as Alice's with another ring: if the wallet's key did not enter the lookup,
  // this write would replace hers and the read below would fail.
  ASSERT_TRUE(peek::set_ring(*bob, KI(1), {7, 8, 9}, false));
  // With true the numbers are offsets, each added to the sum before it: 10, 10 + 5 = 15, 15 + 5 =
  // 20.
  ASSERT_TRUE(peek::set_rings(*alice, {{KI(2), {10, 5, 5}}}, true));
  index_list r;
  ASSERT_TRUE(peek::get_ring(*alice, KI(1), r));
  EXPECT_EQ(r, (index_list{100, 300, 500}));
  ASSERT_TRUE(peek::get_ring(*bob, KI(1), r));
  EXPECT_EQ(r, (index_list{7, 8, 9}));
  ASSERT_TRUE(peek::get_ring(*alice, KI(2), r));
  EXPECT_EQ(r, (index_list{10, 15, 20}));
  // Another wallet's rings are not found, nor another network's.
  EXPECT_FALSE(peek::get_ring(*bob, KI(2), r));
  EXPECT_FALSE(peek::get_ring(*other_net, KI(1), r));

  // The rings are the store's under the network's genesis block, keyed by
  // the wallet's ring key.
  {
    // A second store object on the directory the wallets already have open, reading what Alice
    // wrote through her wallet. The inner scope closes it before the wallets are used again.
    tools::ringdb store(dir.path(), genesis_hex(quillstone::MAINNET));
    index_list direct;
    ASSERT_TRUE(store.get_ring(peek::get_ringdb_key(*alice), KI(1), direct));
    EXPECT_EQ(direct, (index_list{100, 300, 500}));
  }

  // Blackballs are shared by the network's wallets, and only by them.
  EXPECT_TRUE(peek::blackball_output(*alice, {0, 42}));
  // Bob sees the mark Alice set, and below he can remove it: unlike rings, marks are not kept
  // under a wallet's key.
  EXPECT_TRUE(peek::is_output_blackballed(*bob, {0, 42}));
  EXPECT_FALSE(peek::is_output_blackballed(*other_net, {0, 42}));
  EXPECT_TRUE(peek::unblackball_output(*bob, {0, 42}));
  EXPECT_FALSE(peek::is_output_blackballed(*alice, {0, 42}));
  EXPECT_FALSE(peek::unblackball_output(*alice, {0, 42}));  // not marked: the store refuses
  EXPECT_TRUE(peek::set_blackballed_outputs(*alice, {{0, 1}, {5, 2}}));
  // With true the new mark joins the earlier ones: {0, 1}, {5, 2} and {0, 3} are now all set.
  EXPECT_TRUE(peek::set_blackballed_outputs(*alice, {{0, 3}}, true));
  EXPECT_TRUE(peek::is_output_blackballed(*alice, {0, 1}));
  EXPECT_TRUE(peek::is_output_blackballed(*alice, {0, 3}));
  // Without `add` the set is emptied first.
  EXPECT_TRUE(peek::set_blackballed_outputs(*alice, {{0, 4}}));
  EXPECT_FALSE(peek::is_output_blackballed(*alice, {0, 1}));
  EXPECT_FALSE(peek::is_output_blackballed(*alice, {5, 2}));
  EXPECT_TRUE(peek::is_output_blackballed(*alice, {0, 4}));

  // KI(9) was never stored, yet the call answers true: an absent key image in the list is no
  // failure, and KI(1) is still removed.
  EXPECT_TRUE(peek::unset_ring(*alice, std::vector<crypto::key_image>{KI(1), KI(9)}));
  EXPECT_FALSE(peek::get_ring(*alice, KI(1), r));
  // Bob's ring under the same key image outlives Alice's removal.
  ASSERT_TRUE(peek::get_ring(*bob, KI(1), r));
}

// Each case starts from a wallet with a working store and then moves it to a path that gives none.
// This shows that the old store is let go even when opening the new one fails.
TEST(wallet2_rings, without_a_store_every_wrapper_answers_false)
{
  kavrel_test::temp_dir dir;
  const std::string file = dir.file("a-file");
  // The temporary stream closes at the end of the statement, so a regular file stands where the
  // second case needs a directory.
  std::ofstream(file) << "x";
  struct case_t
  {
    const char* name;
    std::string path;
    bool opened;
    const char* record;
  };
  const case_t cases[] = {
    {"no path", "", true, nullptr},
    {"a path below a file", file + "/ringdb", false, "Failed to initialize ringdb: "},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto w = keyed_wallet();
    ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
    log_capture logs("wallet.wallet2:ERROR");
    // An empty path turns the store off and counts as success; a path that cannot be created
    // answers false and leaves one log record.
    EXPECT_EQ(peek::set_ring_database(*w, c.path), c.opened);
    if (c.record)
      EXPECT_EQ(logs.count(c.record), 1u) << logs.all_text();
    EXPECT_EQ(peek::get_ring_database(*w), "");
    EXPECT_EQ(peek::ring_db(*w).m_ringdb, nullptr);

    index_list r;
    quillstone::transaction_prefix tx;
    EXPECT_FALSE(peek::set_ring(*w, KI(1), {1, 2}, false));
    EXPECT_FALSE(peek::set_rings(*w, {{KI(1), {1, 2}}}, false));
    EXPECT_FALSE(peek::unset_ring(*w, std::vector<crypto::key_image>{KI(1)}));
    EXPECT_FALSE(peek::add_rings(*w, peek::get_ringdb_key(*w), tx));
    EXPECT_FALSE(peek::blackball_output(*w, {0, 1}));
    EXPECT_FALSE(peek::set_blackballed_outputs(*w, {{0, 1}}));
    EXPECT_FALSE(peek::unblackball_output(*w, {0, 1}));
    // False is also the answer for an unmarked output, so this result alone does not tell a caller
    // that the store is absent.
    EXPECT_FALSE(peek::is_output_blackballed(*w, {0, 1}));
    // No daemon is needed for this answer. With a store open, the same call throws when the
    // transaction cannot be fetched, as the last test shows.
    EXPECT_FALSE(peek::unset_ring(*w, crypto::hash{}));
  }

  // The key is derived for a lookup by key image even without a store, not
  // for a removal by transaction.
  auto w = keyed_wallet();
  quillstone::transaction_prefix tx;
  // The removal has to come before the lookup: get_ring leaves the key set in the wallet, after
  // which the check for an empty key could no longer hold.
  EXPECT_FALSE(peek::remove_rings(*w, tx));
  EXPECT_FALSE(peek::ring_db(*w).m_ringdb_key);
  index_list r;
  EXPECT_FALSE(peek::get_ring(*w, KI(1), r));
  EXPECT_TRUE(peek::ring_db(*w).m_ringdb_key);
}

TEST(wallet2_rings, a_transactions_rings_are_dropped_through_the_daemon_and_read_from_the_wallets_records)
{
  kavrel_test::temp_dir dir;
  auto w = keyed_wallet();
  ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
  // Offline, the wallet cannot fetch the transaction whose key images it would have to drop, so
  // the call by hash throws instead of answering false.
  peek::set_offline(*w, true);
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::unset_ring(*w, crypto::hash{}); }),
            "Failed to get transaction from daemon");

  // Confirmed records are looked at first; rings come out absolute and are
  // appended.
  auto& cache = peek::cache(*w);
  const crypto::hash id = file_fixtures::H(1);
  cache.m_confirmed_txs[id].m_rings = {{KI(1), {10, 5, 5}}};
  // The same id is also entered as unconfirmed, with another key image. KI(2) must not show up in
  // the result, which proves that the confirmed record wins and the two are not merged.
  cache.m_unconfirmed_txs[id].m_rings = {{KI(2), {1}}};
  cache.m_unconfirmed_txs[file_fixtures::H(2)].m_rings = {{KI(3), {4, 4}}};
  std::vector<std::pair<crypto::key_image, index_list>> rings;
  EXPECT_TRUE(peek::get_rings(*w, id, rings));
  // The repeated call checks that the list is not cleared: the ring of KI(1) is expected twice.
  EXPECT_TRUE(peek::get_rings(*w, id, rings));
  EXPECT_TRUE(peek::get_rings(*w, file_fixtures::H(2), rings));
  // An unknown id answers false and adds nothing; the expected list has just the three entries of
  // the earlier calls. Its last ring comes from {4, 4}: 4, then 4 + 4 = 8.
  EXPECT_FALSE(peek::get_rings(*w, file_fixtures::H(3), rings));
  const std::vector<std::pair<crypto::key_image, index_list>> expected = {
    {KI(1), {10, 15, 20}}, {KI(1), {10, 15, 20}}, {KI(3), {4, 8}}};
  EXPECT_EQ(rings, expected);

  cache.m_ring_history_saved = false;
  EXPECT_TRUE(peek::find_and_save_rings(*w, false));
  EXPECT_TRUE(cache.m_ring_history_saved);
  // The capture begins after the first call, so the single warning counted is that of the call
  // with true.
  log_capture logs("wallet.wallet2:WARNING");
  EXPECT_FALSE(peek::find_and_save_rings(*w, true));
  EXPECT_EQ(logs.count("wallet2::find_and_save_rings() is deprecated"), 1u);
}
