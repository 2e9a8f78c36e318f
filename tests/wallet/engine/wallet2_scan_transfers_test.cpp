// The state of owned outputs and of the wallet's own transactions, without
// a chain: spent and frozen flags by index and by key image, the refusals
// of bad indices and of multisig partial key images, the frozen test of a
// multisig transaction set, an unconfirmed record retired when its
// transaction is mined (kept when that fails), the outgoing and pool
// payment records with their defaults, and the rule that passes over a
// block's transactions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "allocation_probe.h"
#include "log_capture.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  // Equal arguments give equal values and different ones are used as different images, so a test
  // can name the same key image again by its number alone.
  crypto::key_image ki(std::uint8_t n) { return kavrel_test::filled<crypto::key_image>(n); }
  crypto::hash id(std::uint8_t n) { return kavrel_test::filled<crypto::hash>(n); }

  // A wallet holding one transfer per key image given, each known.
  std::unique_ptr<tools::wallet2> wallet_with(const std::vector<crypto::key_image>& kis)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    for (const auto& k : kis)
    {
      // The records are written straight into the cache, past the setters that keep the balances
      // current; a test that edits them further and then reads balances has to call
      // rebuild_balances first.
      auto& td = peek::cache(*w).m_transfers.emplace_back();
      td.m_key_image = k;
      td.m_key_image_known = true;
      // One atomic unit, which the spent-state test expects to see logged as 0.000000000001.
      td.m_amount = 1;
    }
    return w;
  }

  // Builds one input per key image, with amount 0 and no outputs. Ring offsets are relative, each
  // added to the one before, so {10, 2, 5} names the global indices 10, 12 and 17.
  quillstone::transaction spending(const std::vector<crypto::key_image>& kis)
  {
    quillstone::transaction tx;
    tx.version = 2;
    for (const auto& k : kis)
      tx.vin.emplace_back(quillstone::txin_to_key{0, {10, 2, 5}, k});
    return tx;
  }
}

// A spend is recorded as a flag plus a height, and height 0 stands for a spend seen only in the
// pool. The loose question looks at the flag; the strict one also wants a height above 0, so a
// pool spend is spent loosely and unspent strictly.
TEST(wallet2_scan_transfers, spent_state_counts_in_strict_mode_only_with_a_block)
{
  const auto w = wallet_with({ki(1)});
  // This reference stays good through the steps because none of them adds a transfer; growing
  // m_transfers could move the records.
  const auto& td = peek::cache(*w).m_transfers[0];
  struct
  {
    const char* step;
    std::function<void()> act;
    bool spent, strict_spent;
    std::uint64_t height;
    const char* logged;
  } steps[] = {
    {"seen in the pool", [&] { peek::set_spent(*w, 0, 0); }, true, false, 0, "Setting SPENT at 0: ki <"},
    {"mined", [&] { peek::set_spent(*w, 0, 7); }, true, true, 7, "Setting SPENT at 7: ki <"},
    {"undone", [&] { peek::set_unspent(*w, 0); }, false, false, 0, "Setting UNSPENT: ki <"},
  };
  // The steps share one wallet and build on each other: the second turns the pool spend into a
  // mined one, and the third must clear both the flag and the height. Reordering them changes the
  // expected values.
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.step);
    // A new capture for each step makes the counts below belong to that step alone.
    log_capture logs("wallet.wallet2:DEBUG");
    s.act();
    EXPECT_EQ(peek::is_spent(*w, 0, false), s.spent);
    EXPECT_EQ(peek::is_spent(*w, 0, true), s.strict_spent);
    // The overload taking the record must agree with the one taking its index.
    EXPECT_EQ(peek::is_spent(*w, td, true), s.strict_spent);
    EXPECT_EQ(td.m_spent_height, s.height);
    EXPECT_EQ(logs.count(s.logged), 1u) << logs.all_text();
    EXPECT_EQ(logs.count(kavrel_test::hex_of(ki(1)) + ">, amount 0.000000000001"), 1u) << logs.all_text();
  }
  // Marking an output spent or unspent leaves its frozen flag alone.
  EXPECT_FALSE(td.m_frozen);
}

TEST(wallet2_scan_transfers, refuses_an_index_or_key_image_it_does_not_hold_and_changes_nothing)
{
  const auto w = wallet_with({ki(1)});
  // Added by hand after wallet_with, this makes two transfers, so index 2 used below is the first
  // one out of range.
  auto& partial = peek::cache(*w).m_transfers.emplace_back();
  partial.m_key_image = ki(2);
  partial.m_key_image_partial = true;

  // The two key image cases differ on purpose. ki(9) matches no record and is reported as not
  // found even though a partial record is present, while ki(2) matches the partial record and is
  // refused for that reason.
  struct
  {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
    {"set_spent", [&] { peek::set_spent(*w, 2, 5); }, "Invalid index"},
    {"set_unspent", [&] { peek::set_unspent(*w, 2); }, "Invalid index"},
    {"is_spent", [&] { peek::is_spent(*w, 2); }, "Invalid index"},
    {"freeze", [&] { w->freeze(std::size_t{2}); }, "Invalid transfer_details index"},
    {"thaw", [&] { w->thaw(std::size_t{2}); }, "Invalid transfer_details index"},
    {"frozen", [&] { w->frozen(std::size_t{2}); }, "Invalid transfer_details index"},
    {"unknown key image", [&] { w->freeze(ki(9)); }, "Key image not found"},
    {"partial key image", [&] { w->frozen(ki(2)); },
     "Transfer detail lookups are not allowed for multisig partial key images"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    log_capture logs("wallet.wallet2:ERROR");
    // The whole message is compared, and the next check wants the same text in the error log, so
    // rewording a message in the wallet breaks this test.
    EXPECT_EQ(what_of<std::runtime_error>(c.call), c.message);
    EXPECT_TRUE(logs.has(c.message)) << logs.all_text();
  }
  // The partial record is looked at as well: a refused call must not have touched a neighbouring
  // transfer.
  for (const auto& td : peek::cache(*w).m_transfers)
  {
    EXPECT_FALSE(td.m_spent);
    EXPECT_FALSE(td.m_frozen);
  }
}

TEST(wallet2_scan_transfers, freezes_and_thaws_by_index_and_by_key_image)
{
  // Transfer 1 repeats transfer 0's key image without knowing it; transfer
  // 2 knows it: the first record that knows the image is the one named.
  const auto w = wallet_with({ki(1), ki(3), ki(3)});
  // Key images 1 and 2 are equal now, but only the later record counts as known, so the lookup has
  // to pass over transfer 1 and answer 2 instead of stopping at the first equal image.
  peek::cache(*w).m_transfers[1].m_key_image_known = false;
  EXPECT_EQ(w->get_transfer_details(ki(3)), 2u);
  EXPECT_EQ(w->get_transfer_details(ki(1)), 0u);

  // Each row gives the frozen flags of all three transfers after its step, starting from the state
  // the row before left. Freezing a frozen output or thawing a thawed one is accepted and changes
  // nothing.
  struct
  {
    const char* name;
    std::function<void()> act;
    std::vector<bool> frozen;
  } steps[] = {
    {"freeze by index", [&] { w->freeze(std::size_t{0}); }, {true, false, false}},
    {"freeze again", [&] { w->freeze(std::size_t{0}); }, {true, false, false}},
    {"freeze by key image", [&] { w->freeze(ki(3)); }, {true, false, true}},
    {"spending leaves it frozen", [&] { peek::set_spent(*w, 2, 9); }, {true, false, true}},
    {"thaw by key image", [&] { w->thaw(ki(1)); }, {false, false, true}},
    {"thaw a thawed one", [&] { w->thaw(std::size_t{1}); }, {false, false, true}},
    {"thaw by index", [&] { w->thaw(std::size_t{2}); }, {false, false, false}},
  };
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.name);
    s.act();
    for (std::size_t i = 0; i < s.frozen.size(); ++i)
      EXPECT_EQ(w->frozen(i), s.frozen[i]) << "transfer " << i;
    // Asking by key image must give the flag of transfer 2, not that of transfer 1, which carries
    // the same image.
    EXPECT_EQ(w->frozen(ki(3)), s.frozen[2]);
  }
  // The spend set midway at height 9 survives the thaw that followed it: the two flags are
  // independent.
  EXPECT_TRUE(peek::is_spent(*w, 2));
}

// The wallet keeps running balances and adjusts them on each change of state. After every step
// they are compared with a recount from the transfers, so a wrong adjustment shows at the step
// that made it.
TEST(wallet2_scan_transfers, kept_balances_follow_spends_freezes_and_thaws_as_a_recount_sees_them)
{
  // Outputs of two accounts and three subaddresses, one of them still
  // locked by height, over a chain of 30 blocks.
  const auto w = wallet_with({ki(1), ki(2), ki(3), ki(4), ki(5)});
  auto& cache = peek::cache(*w);
  for (int i = 0; i < 30; ++i)
    cache.m_blockchain.push_back(id(static_cast<std::uint8_t>(i + 1)));
  // Account 0 gets transfers 0, 1, 2 and 4, worth 1000 + 2000 + 3000 + 5000 = 11000. Account 1
  // gets only transfer 3, worth 4000.
  const quillstone::subaddress_index where[] = {{0, 0}, {0, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (std::size_t i = 0; i < 5; ++i)
  {
    auto& td = cache.m_transfers[i];
    td.m_subaddr_index = where[i];
    td.m_amount = 1000 * (i + 1);
    td.m_block_height = 3 + i;
  }
  // Unlock height 40 lies beyond the 30 blocks of the chain, so this output counts in the balance
  // (11000) but not in the unlocked balance (6000).
  cache.m_transfers[4].m_tx.edit().unlock_time = 40;
  // The subaddresses, amounts and heights above were set by hand, so the kept balances have to be
  // made again before the steps adjust them.
  peek::rebuild_balances(*w);
  ASSERT_EQ(peek::balances_against_recount(*w), "");
  ASSERT_EQ(w->balance(0, false), 1000u + 2000 + 3000 + 5000);
  ASSERT_EQ(w->unlocked_balance(0, false), 1000u + 2000 + 3000);

  // An output that is both spent and frozen must be taken out once. Transfer 0 leaves when frozen
  // (9000 to 8000), spending it then takes nothing more, unspending it gives nothing back while it
  // is frozen, and the thaw returns its 1000. The pool spend of transfer 1 lowers only the loose
  // balance to 9000; the strict one stays at 11000 until the spend has a height.
  struct
  {
    const char* name;
    std::function<void()> act;
    std::uint64_t balance, strict;  // of account 0
  } steps[] = {
    {"spent in the pool", [&] { peek::set_spent(*w, 1, 0); }, 9000, 11000},
    {"mined", [&] { peek::set_spent(*w, 1, 20); }, 9000, 9000},
    {"frozen", [&] { w->freeze(std::size_t{0}); }, 8000, 8000},
    {"a frozen one spent", [&] { peek::set_spent(*w, 0, 21); }, 8000, 8000},
    {"unspent, still frozen", [&] { peek::set_unspent(*w, 0); }, 8000, 8000},
    {"thawed", [&] { w->thaw(std::size_t{0}); }, 9000, 9000},
    {"the locked one frozen", [&] { w->freeze(std::size_t{4}); }, 4000, 4000},
    {"unspent again", [&] { peek::set_unspent(*w, 1); }, 6000, 6000},
    {"the locked one thawed", [&] { w->thaw(std::size_t{4}); }, 11000, 11000},
  };
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(peek::balances_against_recount(*w), "");
    EXPECT_EQ(w->balance(0, false), s.balance);
    EXPECT_EQ(w->balance(0, true), s.strict);
    // No step touches account 1, so a change here would mean an adjustment was booked to the wrong
    // account.
    EXPECT_EQ(w->balance(1, false), 4000u);
  }
}

TEST(wallet2_scan_transfers, a_multisig_set_is_frozen_when_any_of_its_key_images_is)
{
  const auto w = wallet_with({ki(1), ki(2)});
  w->freeze(std::size_t{1});

  // One input per source; the source's multisig key image and the input's
  // key image both name the output.
  const auto set_of = [](const std::vector<std::pair<crypto::key_image, crypto::key_image>>& inputs) {
    // Inputs and sources are added in pairs, which keeps their counts equal as the frozen test
    // requires; the mismatch case below breaks this on purpose.
    tools::wallet2::multisig_tx_set set;
    auto& ptx = set.m_ptx.emplace_back();
    for (const auto& [multisig_ki, input_ki] : inputs)
    {
      ptx.tx.vin.emplace_back(quillstone::txin_to_key{0, {1}, input_ki});
      auto& source = ptx.construction_data.sources.emplace_back();
      // The source holds the image in another key type, so the raw bytes are copied across.
      std::memcpy(source.multisig_kLRki.ki.bytes, &multisig_ki, sizeof(multisig_ki));
    }
    return set;
  };

  // A set without transactions has nothing frozen in it. In the next case ki(7) and ki(8) belong
  // to no transfer, and unlike a direct lookup by key image this is not an error: a set may hold
  // inputs this wallet does not know.
  EXPECT_FALSE(w->frozen(tools::wallet2::multisig_tx_set{}));
  EXPECT_FALSE(w->frozen(set_of({{ki(1), ki(1)}, {ki(7), ki(8)}})));
  // Only ki(2) is frozen. It is given once as the source's image and once as the input's, each
  // time beside an unknown image, so either one must be enough.
  EXPECT_TRUE(w->frozen(set_of({{ki(2), ki(9)}})));
  EXPECT_TRUE(w->frozen(set_of({{ki(9), ki(2)}})));

  auto short_of_a_source = set_of({{ki(1), ki(1)}});
  // Two inputs against one source: the pairs can no longer be matched, so the set is refused
  // instead of being half checked.
  short_of_a_source.m_ptx[0].tx.vin.emplace_back(quillstone::txin_to_key{});
  EXPECT_EQ(what_of<std::runtime_error>([&] { w->frozen(short_of_a_source); }),
            "mismatched multisg tx set source sizes");
  auto miner = set_of({{ki(2), ki(2)}});
  // The source still names the frozen ki(2), yet the answer is an error and not true: a coinbase
  // input has no key image to compare.
  miner.m_ptx[0].tx.vin[0] = quillstone::txin_gen{5};
  EXPECT_EQ(what_of<std::runtime_error>([&] { w->frozen(miner); }), "multisig tx cannot be miner");
}

TEST(wallet2_scan_transfers, a_mined_own_transaction_moves_to_the_confirmed_records)
{
  // Each call returns a new wallet whose only unconfirmed record is id(1). Nearly every field has
  // a value of its own, so a field copied from the wrong place shows up in the checks.
  const auto prepared = [](bool store_tx_info) {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::settings(*w).m_store_tx_info = store_tx_info;
    auto& utd = peek::cache(*w).m_unconfirmed_txs[id(1)];
    utd.m_tx.unlock_time = 77;
    utd.m_amount_in = 10;
    utd.m_amount_out = 9;
    utd.m_change = 2;
    utd.m_timestamp = 1234;
    utd.m_sent_time = 1200;
    utd.m_payment_id = id(4);
    utd.m_subaddr_account = 3;
    utd.m_subaddr_indices = {1, 2};
    utd.m_dests.emplace_back(7, quillstone::account_public_address{}, false);
    utd.m_rings.emplace_back(ki(5), std::vector<std::uint64_t>{4, 1});
    return w;
  };
  // An empty transaction is passed as the mined one, so the unlock time 77 and the ring checked
  // below can only have come from the unconfirmed record. The height 50 comes from the call.
  const quillstone::transaction tx;

  // Another transaction changes nothing.
  auto w = prepared(true);
  peek::process_unconfirmed(*w, id(2), tx, 50);
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.size(), 1u);
  EXPECT_TRUE(peek::cache(*w).m_confirmed_txs.empty());

  peek::process_unconfirmed(*w, id(1), tx, 50);
  EXPECT_TRUE(peek::cache(*w).m_unconfirmed_txs.empty());
  // This refers into the first wallet's cache and dangles once w is assigned again below, so every
  // check on it has to come before that.
  const auto& ctd = peek::cache(*w).m_confirmed_txs.at(id(1));
  EXPECT_EQ(ctd.m_block_height, 50u);
  EXPECT_EQ(ctd.m_unlock_time, 77u);
  EXPECT_EQ(ctd.m_timestamp, 1234u);
  EXPECT_EQ(ctd.m_amount_in, 10u);
  EXPECT_EQ(ctd.m_amount_out, 9u);
  EXPECT_EQ(ctd.m_change, 2u);
  EXPECT_EQ(ctd.m_payment_id, id(4));
  EXPECT_EQ(ctd.m_subaddr_account, 3u);
  EXPECT_EQ(ctd.m_subaddr_indices, (std::set<std::uint32_t>{1, 2}));
  ASSERT_EQ(ctd.m_dests.size(), 1u);
  EXPECT_EQ(ctd.m_dests[0].amount, 7u);
  ASSERT_EQ(ctd.m_rings.size(), 1u);
  EXPECT_EQ(ctd.m_rings[0].second, (std::vector<std::uint64_t>{4, 1}));

  // A confirmed record already there keeps its content.
  w = prepared(true);
  // A record at height 40 is there before the transaction is seen at 50; it must not be
  // overwritten, while the unconfirmed one is still removed.
  peek::cache(*w).m_confirmed_txs[id(1)].m_block_height = 40;
  peek::process_unconfirmed(*w, id(1), tx, 50);
  EXPECT_TRUE(peek::cache(*w).m_unconfirmed_txs.empty());
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.at(id(1)).m_block_height, 40u);

  // Without transaction records the record just goes.
  w = prepared(false);
  peek::process_unconfirmed(*w, id(1), tx, 50);
  EXPECT_TRUE(peek::cache(*w).m_unconfirmed_txs.empty());
  EXPECT_TRUE(peek::cache(*w).m_confirmed_txs.empty());
}

TEST(wallet2_scan_transfers, an_unconfirmed_record_that_cannot_be_confirmed_is_kept)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  // A record too large to copy under the ceiling: building its confirmed
  // form fails, and the record (with the destinations only it holds) stays.
  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  auto& utd = peek::cache(*w).m_unconfirmed_txs[id(1)];
  // 4 << 20 is 4 MiB, against the probe's ceiling of 1 << 20, or 1 MiB, so copying this record has
  // to fail.
  utd.m_tx.extra.assign(4 << 20, 0x5a);
  utd.m_dests.emplace_back(7, quillstone::account_public_address{}, false);
  {
    log_capture logs("wallet.wallet2:WARNING");
    // The probe starts only after the record is built and ends with this block; otherwise the
    // setup, or the retry below, would run under the ceiling too.
    kavrel_test::allocation_probe probe(1 << 20);
    // The failure is logged and not thrown to the caller, so the scan can go on. The unconfirmed
    // record may be erased only once the confirmed one is in place.
    peek::process_unconfirmed(*w, id(1), quillstone::transaction{}, 50);
    EXPECT_TRUE(probe.refused());
    EXPECT_TRUE(logs.has("Failed to add outgoing transaction to confirmed transaction map")) << logs.all_text();
  }
  ASSERT_EQ(peek::cache(*w).m_unconfirmed_txs.count(id(1)), 1u);
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.at(id(1)).m_dests.size(), 1u);
  EXPECT_TRUE(peek::cache(*w).m_confirmed_txs.empty());

  // With room, the next sighting confirms it.
  peek::process_unconfirmed(*w, id(1), quillstone::transaction{}, 50);
  EXPECT_TRUE(peek::cache(*w).m_unconfirmed_txs.empty());
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.at(id(1)).m_dests.size(), 1u);
}

TEST(wallet2_scan_transfers, outgoing_records_are_made_once_and_refreshed)
{
  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  quillstone::transaction tx = spending({ki(1)});
  tx.rct_signatures.txnFee = 1;
  tx.unlock_time = 5;
  // An enciphered short id is no payment id of an outgoing record.
  quillstone::add_extra_nonce_to_tx_extra(tx.extra, std::string(1, '\x01') + std::string(8, '\x11'));

  peek::process_outgoing(*w, id(1), tx, 20, 1000, 10, 3, 2, {4});
  // The second call reports the same transaction with other data. Amounts, change, account and
  // subaddresses stay as first recorded (10, 3, 2, {4}), while height, timestamp, unlock time and
  // rings follow the later call.
  peek::process_outgoing(*w, id(1), spending({ki(2), ki(3)}), 21, 1001, 99, 99, 7, {8});
  const auto& ctd = peek::cache(*w).m_confirmed_txs.at(id(1));
  EXPECT_EQ(ctd.m_amount_in, 10u);
  // 10 spent less the fee of 1; the change of 3 is recorded apart and not subtracted here.
  EXPECT_EQ(ctd.m_amount_out, 9u);
  EXPECT_EQ(ctd.m_change, 3u);
  EXPECT_EQ(ctd.m_subaddr_account, 2u);
  EXPECT_EQ(ctd.m_subaddr_indices, std::set<std::uint32_t>{4});
  EXPECT_EQ(ctd.m_payment_id, crypto::hash{});
  EXPECT_EQ(ctd.m_block_height, 21u);
  EXPECT_EQ(ctd.m_timestamp, 1001u);
  EXPECT_EQ(ctd.m_unlock_time, 0u);
  // The two rings come from the second transaction's two inputs and replace the single ring of the
  // first.
  ASSERT_EQ(ctd.m_rings.size(), 2u);
  EXPECT_EQ(ctd.m_rings[1].first, ki(3));

  // Version 1: what left is what the outputs hold, whatever was spent.
  quillstone::transaction v1 = spending({ki(4)});
  v1.version = 1;
  // One output of 6 makes the amount out 6, although the call says 10 was spent.
  v1.vout.push_back({6, quillstone::txout_to_key{}});
  peek::process_outgoing(*w, id(2), v1, 20, 1000, 10, 0, 0, {});
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.at(id(2)).m_amount_out, 6u);

  // Pending: destinations plus change.
  peek::add_unconfirmed_tx(
    *w, id(3), tx, 12, {quillstone::tx_destination_entry(3, {}, false), quillstone::tx_destination_entry(4, {}, false)},
    id(9), 2, 1, {0});
  // The amount out is 3 + 4 to the destinations plus 2 of change, which makes 9; it is not worked
  // out from the 12 passed in.
  const auto& utd = peek::cache(*w).m_unconfirmed_txs.at(id(3));
  EXPECT_EQ(utd.m_amount_out, 9u);
  EXPECT_EQ(utd.m_change, 2u);
  EXPECT_EQ(utd.m_state, tools::wallet2::unconfirmed_transfer_details::pending);
  EXPECT_EQ(utd.m_payment_id, id(9));
  EXPECT_EQ(utd.m_rings.size(), 1u);
}

// A payment is the same one when the map key, the transaction and the subaddress all agree. The
// function returns true when it adds an entry and false when it updates one.
TEST(wallet2_scan_transfers, a_pool_payment_is_kept_once_per_transaction_and_address)
{
  std::unordered_multimap<crypto::hash, tools::wallet2::pool_payment_details> payments;
  const auto payment = [](const crypto::hash& txid, std::uint32_t minor, std::uint64_t amount) {
    tools::wallet2::pool_payment_details pd;
    pd.m_pd.m_tx_hash = txid;
    pd.m_pd.m_subaddr_index = {0, minor};
    pd.m_pd.m_amount = amount;
    return pd;
  };
  EXPECT_TRUE(tools::insert_or_update_payment(payments, id(0), payment(id(1), 1, 5)));
  EXPECT_TRUE(tools::insert_or_update_payment(payments, id(0), payment(id(1), 2, 6)));
  EXPECT_TRUE(tools::insert_or_update_payment(payments, id(7), payment(id(1), 1, 5)));
  // Same key, transaction and subaddress as the first payment, so its amount goes from 5 to 8 in
  // place. The total is then 8 + 6 + 5 = 19, where a duplicate would have made it 24.
  EXPECT_FALSE(tools::insert_or_update_payment(payments, id(0), payment(id(1), 1, 8)));
  EXPECT_EQ(payments.size(), 3u);
  std::uint64_t total = 0;
  for (const auto& entry : payments)
    total += entry.second.m_pd.m_amount;
  EXPECT_EQ(total, 8u + 6u + 5u);
}

TEST(wallet2_scan_transfers, a_new_outgoing_record_knows_no_change_or_account_and_rings_need_a_database)
{
  const tools::wallet2::confirmed_transfer_details fresh;
  // The largest value of each type marks the field as not known. Zero could not, since no change
  // and account 0 are both real answers.
  EXPECT_EQ(fresh.m_change, 18446744073709551615ull);
  EXPECT_EQ(fresh.m_subaddr_account, 4294967295u);
  EXPECT_EQ(fresh.m_amount_in, 0u);
  EXPECT_EQ(fresh.m_tx.version, 1u);

  // No ring database open: the rings go nowhere, the records stay.
  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  // A false result reports that nothing was stored. The rings in the outgoing record are taken
  // from the transaction itself, so they are there without a database.
  EXPECT_FALSE(peek::add_rings(*w, spending({ki(1)})));
  peek::process_outgoing(*w, id(1), spending({ki(1)}), 20, 1000, 10, 3, 2, {4});
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.at(id(1)).m_rings.size(), 1u);
}

TEST(wallet2_scan_transfers, a_block_is_skipped_a_day_before_the_account_or_below_the_start_heights)
{
  auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
  const std::uint64_t created = 1700000000;
  peek::identity(*w).m_account.set_createtime(created);
  // A block is passed over if any one rule says so. By time, the limit is one day of 86400 seconds
  // before creation, inclusive: 1699913600 is skipped and 1699913601 is not. By height, a block
  // below either start height is skipped and one exactly at it is scanned.
  struct
  {
    std::uint64_t timestamp, height, refresh_from, skip_to;
    bool skipped;
  } cases[] = {
    {created - 86400, 50, 0, 0, true},
    {created - 86399, 50, 0, 0, false},
    {created, 50, 0, 0, false},
    {created, 49, 50, 0, true},
    {created, 50, 50, 0, false},
    {created, 49, 0, 50, true},
    {created, 50, 0, 50, false},
  };
  for (const auto& c : cases)
  {
    // Both heights are set for every case, zero included, so that none carries over from the case
    // before.
    peek::settings(*w).m_refresh_from_block_height = c.refresh_from;
    peek::settings(*w).m_skip_to_height = c.skip_to;
    quillstone::block b;
    b.timestamp = c.timestamp;
    EXPECT_EQ(peek::is_block_skipped(*w, b, c.height), c.skipped)
      << c.timestamp << " at " << c.height << ", from " << c.refresh_from << ", skip to " << c.skip_to;
  }
}
