// Offline signing end to end through files, against a loopback daemon that
// verifies what it is sent: a view-only wallet and a cold full wallet of one
// account trade outputs, an unsigned set, a signed set and key images, and
// end up where a hot full wallet of the same account is.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "device/device.h"
#include "hex.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_offline_fixtures.h"
#include "wallet2_transfer_test_support.h"

using kavrel_test::transfer_chain;
using kavrel_test::transfer_fixture;
using peek = tools::wallet2_test_access;

namespace
{
  enum class kind
  {
    hot,        // spend key, follows the chain
    view_only,  // view key, follows the chain
    cold        // spend key, never talks to the daemon
  };

  void refresh(tools::wallet2& w)
  {
    std::uint64_t fetched = 0;
    bool received = false;
    w.refresh(true, 0, fetched, received);
  }

  std::unique_ptr<tools::wallet2> wallet_of(const kavrel_test::test_account& who, kind k)
  {
    transfer_chain& chain = transfer_fixture();
    auto w = kavrel_test::wallet_for(*chain.daemon);
    const quillstone::account_keys& keys = who.keys.get_keys();
    if (k == kind::view_only)
    {
      peek::identity(*w).m_account.create_from_viewkey(keys.m_account_address, keys.m_view_secret_key);
      peek::identity(*w).m_watch_only = true;
    }
    else
      peek::identity(*w).m_account.create_from_keys(keys.m_account_address, keys.m_spend_secret_key,
                                                    keys.m_view_secret_key);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 3;
    peek::cache(*w).m_account_public_address = keys.m_account_address;
    peek::cache(*w).m_subaddresses.clear();
    peek::cache(*w).m_subaddress_labels.clear();
    w->add_subaddress_account("Primary account");
    peek::cache(*w).m_blockchain.clear();
    peek::cache(*w).m_blockchain.push_back(chain.daemon->block_id(0));
    if (k != kind::cold)
      refresh(*w);
    return w;
  }

  std::vector<bool> spent_flags(tools::wallet2& w)
  {
    std::vector<bool> flags;
    for (const auto& td : peek::cache(w).m_transfers)
      flags.push_back(td.m_spent);
    return flags;
  }
}

TEST(wallet2_offline_signing, round_trip_through_files_pays_and_matches_the_hot_wallet)
{
  transfer_chain& chain = transfer_fixture();
  kavrel_test::temp_dir dir;
  const std::string outputs_file = dir.file("outputs");
  const std::string unsigned_file = dir.file("unsigned");
  const std::string signed_file = dir.file("signed");
  const std::string key_images_file = dir.file("key_images");

  auto view = wallet_of(chain.owner, kind::view_only);
  auto cold = wallet_of(chain.owner, kind::cold);
  ASSERT_EQ(peek::cache(*view).m_transfers.size(), transfer_chain::owned);

  // Outputs, view-only to cold.
  ASSERT_TRUE(peek::save_to_file(*view, outputs_file, view->export_outputs_to_str(true)));
  std::string outputs;
  ASSERT_TRUE(peek::load_from_file(outputs_file, outputs));
  EXPECT_EQ(cold->import_outputs_from_str(outputs), transfer_chain::owned);

  // The view-only wallet builds the payment and holds it back as an
  // unsigned set.
  const std::uint64_t amount = 123400000000;
  std::vector<tools::wallet2::pending_tx> built = view->create_transactions_2(
      {quillstone::tx_destination_entry(amount, chain.payee_subaddress, true)}, transfer_chain::mixin,
      transfer_chain::priority, {}, 0, {});
  ASSERT_EQ(built.size(), 1u);
  ASSERT_TRUE(peek::save_tx(*view, built, unsigned_file));
  EXPECT_EQ(offline_test::file_contents(unsigned_file).compare(0, 23, std::string("Kavrel unsigned tx set\x05", 23)), 0);

  // The cold wallet signs it; the set it writes carries no transaction key.
  std::vector<tools::wallet2::pending_tx> signed_here;
  std::size_t seen_by_callback = 0;
  ASSERT_TRUE(peek::sign_tx(
    *cold, unsigned_file, signed_file, signed_here,
    [&](const tools::wallet2::unsigned_tx_set& set)
    {
      seen_by_callback = set.txes.size();
      return true;
    },
    true));
  EXPECT_EQ(seen_by_callback, 1u);
  ASSERT_EQ(signed_here.size(), 1u);
  const crypto::hash txid = quillstone::get_transaction_hash(signed_here[0].tx);
  EXPECT_NE(txid, quillstone::get_transaction_hash(built[0].tx)) << "rebuilt with a fresh transaction key";
  EXPECT_EQ(peek::cache(*cold).m_tx_keys.at(txid), signed_here[0].tx_key);
  EXPECT_EQ(offline_test::file_contents(signed_file + "_raw"),
            quex::to_hex::string(quex::strspan(quillstone::tx_to_blob(signed_here[0].tx))));
  EXPECT_EQ(offline_test::file_contents(signed_file).compare(0, 21, std::string("Kavrel signed tx set\x05", 21)), 0);

  // The view-only wallet reads it back and commits it; the daemon checks
  // the signatures and proofs before its pool takes it.
  std::vector<tools::wallet2::pending_tx> to_commit;
  ASSERT_TRUE(peek::load_tx(*view, signed_file, to_commit));
  ASSERT_EQ(to_commit.size(), 1u);
  EXPECT_EQ(quillstone::get_transaction_hash(to_commit[0].tx), txid);
  EXPECT_EQ(to_commit[0].tx_key, crypto::null_skey) << "the stand-in key is not the transaction's";
  for (std::uint64_t t : to_commit[0].selected_transfers)
    EXPECT_EQ(peek::cache(*view).m_transfers[t].m_key_image, peek::cache(*cold).m_transfers[t].m_key_image);
  view->commit_tx(to_commit);
  EXPECT_EQ(peek::cache(*view).m_tx_keys.count(txid), 0u);
  const std::uint64_t mined_at = chain.mine();
  ASSERT_EQ(chain.daemon->pool_ids().size(), 0u);
  EXPECT_EQ(chain.daemon->block_tx_blobs(mined_at).size(), 1u);

  // The payee sees the payment on its subaddress.
  auto payee = wallet_of(chain.payee, kind::hot);
  EXPECT_EQ(payee->balance(0, false), amount);

  // The view-only wallet follows the chain: its spends are confirmed, and
  // the change coming back carries the key image the signer sent.
  refresh(*view);
  auto hot = wallet_of(chain.owner, kind::hot);
  ASSERT_EQ(peek::cache(*view).m_transfers.size(), transfer_chain::owned + 1);
  EXPECT_TRUE(peek::cache(*view).m_transfers.back().m_key_image_known);
  EXPECT_EQ(peek::cache(*view).m_transfers.back().m_key_image, peek::cache(*hot).m_transfers.back().m_key_image);
  EXPECT_EQ(spent_flags(*view), spent_flags(*hot));
  EXPECT_EQ(view->balance(0, false), hot->balance(0, false));

  // A second view-only copy that never saw the signed set learns the spends
  // from the cold wallet's key images, and rebuilds the outgoing record.
  auto fresh_view = wallet_of(chain.owner, kind::view_only);
  ASSERT_TRUE(cold->export_key_images(key_images_file, true));
  std::uint64_t spent = 0, unspent = 0;
  fresh_view->import_key_images(key_images_file, spent, unspent);
  EXPECT_EQ(spent_flags(*fresh_view), spent_flags(*hot));
  EXPECT_EQ(fresh_view->balance(0, false), hot->balance(0, false));
  std::uint64_t inputs = 0;
  for (std::uint64_t t : signed_here[0].selected_transfers)
    inputs += peek::cache(*hot).m_transfers[t].amount();
  EXPECT_EQ(spent, inputs);
  const auto record = peek::cache(*fresh_view).m_confirmed_txs.find(txid);
  ASSERT_NE(record, peek::cache(*fresh_view).m_confirmed_txs.end());
  EXPECT_EQ(record->second.m_amount_in, inputs);
  EXPECT_EQ(record->second.m_amount_in - record->second.m_change, amount + signed_here[0].fee);
  EXPECT_EQ(record->second.m_block_height, mined_at);
}

TEST(wallet2_offline_signing, several_transactions_sign_into_numbered_raw_files)
{
  transfer_chain& chain = transfer_fixture();
  kavrel_test::temp_dir dir;
  auto view = wallet_of(chain.owner, kind::view_only);
  auto cold = wallet_of(chain.owner, kind::cold);
  ASSERT_EQ(cold->import_outputs_from_str(view->export_outputs_to_str(true)), peek::cache(*view).m_transfers.size());
  peek::settings(*cold).m_store_tx_info = false;

  // Three payments from distinct inputs, held back together.
  std::vector<tools::wallet2::pending_tx> built;
  for (std::uint64_t amount : {100000000000ull, 200000000000ull, 300000000000ull})
  {
    auto one = view->create_transactions_2({quillstone::tx_destination_entry(amount, chain.payee.address(), false)},
                                           transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
    ASSERT_EQ(one.size(), 1u);
    for (std::uint64_t t : one[0].selected_transfers)
      view->freeze(t);
    built.push_back(one[0]);
  }
  ASSERT_TRUE(peek::save_tx(*view, built, dir.file("unsigned")));

  // A view-only wallet may be hostile: one that labels a payment to
  // another wallet as change gets no signature for any transaction of the
  // set, and the signer records nothing.
  {
    std::vector<tools::wallet2::pending_tx> relabelled = built;
    tools::wallet2::tx_construction_data& cd = relabelled[1].construction_data;
    ASSERT_GT(cd.change_dts.amount, 0u);
    for (auto& dst : cd.splitted_dsts)
      if (dst.addr == cd.change_dts.addr)
        dst.addr = chain.payee.address();
    cd.change_dts.addr = chain.payee.address();
    ASSERT_TRUE(peek::save_tx(*view, relabelled, dir.file("relabelled")));
    const std::size_t keys_before = peek::cache(*cold).m_tx_keys.size();
    std::vector<tools::wallet2::pending_tx> none;
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
                [&] { peek::sign_tx(*cold, dir.file("relabelled"), dir.file("relabelled signed"), none); }),
              "Claimed change does not go to this wallet");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(offline_test::file_contents(dir.file("relabelled signed")).empty());
    EXPECT_EQ(peek::cache(*cold).m_tx_keys.size(), keys_before);
  }

  std::vector<tools::wallet2::pending_tx> signed_here;
  ASSERT_TRUE(peek::sign_tx(*cold, dir.file("unsigned"), dir.file("signed"), signed_here, nullptr, true));
  ASSERT_EQ(signed_here.size(), 3u);
  EXPECT_TRUE(offline_test::file_contents(dir.file("signed_raw")).empty());
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(offline_test::file_contents(dir.file("signed_raw_" + std::to_string(i))),
              quex::to_hex::string(quex::strspan(quillstone::tx_to_blob(signed_here[i].tx))));
    EXPECT_EQ(signed_here[i].fee, built[i].fee);
  }
  EXPECT_TRUE(peek::cache(*cold).m_tx_keys.empty()) << "store_tx_info is off";

  // Each transaction's change comes back: three key images for the
  // view-only wallet, none for the payee's outputs.
  std::vector<tools::wallet2::pending_tx> loaded;
  ASSERT_TRUE(peek::load_tx(*view, dir.file("signed"), loaded));
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(peek::cache(*view).m_cold_key_images.size(), 3u);
}

TEST(wallet2_offline_signing, a_set_written_signed_and_read_back_leaves_no_input_mask_in_freed_memory)
{
  // The unsigned set carries the inputs' masks to the signer, which builds
  // the transaction anew and sends them back in the signed set: written,
  // read, signed, read back and dropped, none of it may leave a mask in
  // freed memory.
  transfer_chain& chain = transfer_fixture();
  auto view = wallet_of(chain.owner, kind::view_only);
  auto cold = wallet_of(chain.owner, kind::cold);
  ASSERT_EQ(cold->import_outputs_from_str(view->export_outputs_to_str(true)), peek::cache(*view).m_transfers.size());
  const std::vector<tools::wallet2::pending_tx> built =
    view->create_transactions_2({quillstone::tx_destination_entry(100000000000, chain.payee.address(), false)},
                                transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
  ASSERT_EQ(built.size(), 1u);
  const rct::key& mask = built[0].construction_data.sources.at(0).mask;
  const std::string pattern(reinterpret_cast<const char*>(mask.bytes), sizeof(mask.bytes));

  kavrel_test::allocation_probe probe;
  probe.watch_freed(pattern);
  {
    const std::string unsigned_blob = view->dump_tx_to_str(built);
    tools::wallet2::unsigned_tx_set set;
    ASSERT_TRUE(cold->parse_unsigned_tx_from_str(unsigned_blob, set));
    std::vector<tools::wallet2::pending_tx> signed_here;
    tools::wallet2::signed_tx_set signed_set;
    const std::string signed_blob = cold->sign_tx_dump_to_str(set, signed_here, signed_set);
    ASSERT_FALSE(signed_blob.empty());
    std::vector<tools::wallet2::pending_tx> loaded;
    ASSERT_TRUE(view->parse_tx_from_str(signed_blob, loaded, nullptr));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(quillstone::get_transaction_hash(loaded[0].tx), quillstone::get_transaction_hash(signed_here[0].tx));
    EXPECT_EQ(loaded[0].construction_data.sources.at(0).mask, mask);
  }
  EXPECT_EQ(probe.freed_with_pattern(), 0u);
}
