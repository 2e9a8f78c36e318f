// Cold signing through a software double of the cold-signing interface:
// capability checks come first, what the wallet hands the device and keeps
// of its answers, the key-image sync; and the subaddress secret the device
// layer gives, against an independent Keccak.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device/device_default.h"
#include "hex.h"
#include "loopback_daemon.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2_cold_device.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_offline_fixtures.h"

using namespace offline_test;
using kavrel_test::what_of;

namespace
{
  // Key operations in software; says it can sign offline but lacks the
  // interface.
  class capable_only : public hw::core::device_default
  {
  public:
    // Both flags answer true here while the class does not derive from hw::device_cold_signing, so
    // a wallet holding it gets past the capability check and stops at the interface check.
    bool has_cold_key_image_sync() override { return true; }
    bool has_cold_tx_signing() override { return true; }
  };

  // Inherits the two true answers and adds the interface, so both checks pass. It signs nothing:
  // it records what the wallet passes in and returns canned data that a test can predict.
  class cold_double : public capable_only, public hw::device_cold_signing
  {
  public:
    // Handed over unchanged, so a test controls both the number and the order of the images the
    // wallet receives.
    std::vector<std::pair<crypto::key_image, crypto::signature>> images;  // what the sync answers
    std::size_t seen_txes = 0, seen_transfers = 0;
    // Stays empty until a signing call fills it, and an empty optional never equals a number, so a
    // version that was not passed on fails the comparison.
    std::optional<int> seen_proof_version;
    std::size_t seen_recipients = 0;

    device_type get_type() const override { return device_type::cold_signing; }
    bool get_public_address_with_no_passphrase(quillstone::account_public_address&) override { return false; }
    void reset_session() override {}
    void set_use_empty_passphrase(bool) override {}
    bool is_tx_key_recovery_supported() override { return false; }
    void load_tx_key_record(tx_key_record&, const std::string&) override {}
    void recover_tx_keys(std::vector<crypto::secret_key>&, const tx_key_record&, const crypto::secret_key&) override {}
    void export_signed_key_images(const hw::cold_wallet_link&,
                                  const std::vector<tools::wallet2_records::transfer_details>&,
                                  std::vector<std::pair<crypto::key_image, crypto::signature>>& ski) override
    {
      ski = images;
    }
    void sign_transaction_set(const hw::cold_wallet_link&, const tools::wallet2_records::unsigned_tx_set& unsigned_tx,
                              tools::wallet2_records::signed_tx_set& signed_tx, hw::cold_sign_extras& extras) override
    {
      seen_txes = unsigned_tx.txes.size();
      // The transfers are a tuple whose third element is the container of exported outputs; only
      // its size is kept.
      seen_transfers = std::get<2>(unsigned_tx.transfers).size();
      seen_proof_version = extras.proof_version;
      seen_recipients = extras.recipients.size();
      // One default entry per transaction keeps the answer the same length as the request. The aux
      // strings follow the same order, so three transactions give aux0, aux1 and aux2.
      signed_tx.ptx.resize(unsigned_tx.txes.size());
      for (std::size_t i = 0; i < unsigned_tx.txes.size(); ++i)
        extras.device_aux.push_back("aux" + std::to_string(i));
    }
  };

}

TEST(wallet2_offline_cold, capabilities_are_checked_before_any_work)
{
  capable_only capable;  // outlives the wallets that use it
  paired p(1);
  std::vector<tools::wallet2::pending_tx> ptx(1);
  tools::wallet2::signed_tx_set signed_set;
  std::vector<quillstone::address_parse_info> recipients;
  std::vector<std::string> aux;
  std::uint64_t spent = 0, unspent = 0;

  // The software device.
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_key_image_sync(*p.view, spent, unspent); }),
            "Device does not support cold ki sync protocol");
  // The same refusal is provoked twice: once for the exception type, once for the message text.
  EXPECT_THROW(tools::wallet2_test_access::cold_sign_tx(*p.view, ptx, signed_set, recipients, aux),
               std::invalid_argument);
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_sign_tx(*p.view, ptx, signed_set, recipients, aux); }),
            "Device does not support cold sign protocol");

  // With the flags now true, the same two calls must fail one step later, with the message about
  // the missing interface.
  peek::identity(*p.view).m_account.set_device(capable);
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_key_image_sync(*p.view, spent, unspent); }),
            "Device does not implement cold signing interface");
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_sign_tx(*p.view, ptx, signed_set, recipients, aux); }),
            "Device does not implement cold signing interface");
  // The refusals must leave nothing half done: no aux strings and no key image on the first
  // transfer.
  EXPECT_TRUE(aux.empty());
  EXPECT_FALSE(p.view_td(0).m_key_image_known);
}

TEST(wallet2_offline_cold, key_image_sync_imports_what_the_device_signed)
{
  cold_double device;  // outlives the wallets that use it
  tools::wallet2_services services;
  // A fixed clock makes the recorded sync time an exact value to compare with.
  services.clock = [] { return std::time_t(1700000000); };
  auto full = full_wallet();
  auto view = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true, services);
  const auto& keys = peek::identity(*full).m_account.get_keys();
  // The view wallet shares the address and view secret but has no spend key, so it finds the same
  // outputs yet cannot derive their key images. Those have to come from the device.
  peek::identity(*view).m_account.create_from_viewkey(keys.m_account_address, keys.m_view_secret_key);
  peek::identity(*view).m_watch_only = true;
  small_window(*view);
  // Both wallets receive the same payments in the same order, so transfer 0 is the 500 and
  // transfer 1 the 600 in each. Images are matched to transfers by position, which relies on this.
  pay(scan_test::main_address(*view), {500, 600}, {full.get(), view.get()});

  peek::identity(*view).m_account.set_device(device);
  device.images = full->export_key_images(true).second;
  // Repeating the last image gives three for two transfers, one more than the view wallet has
  // outputs for.
  device.images.push_back(device.images.back());
  std::uint64_t spent = 0, unspent = 0;
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_key_image_sync(*view, spent, unspent); }),
            "The blockchain is out of date compared to the signed key images");
  // A refused sync must not be stamped as done.
  EXPECT_EQ(peek::cache(*view).m_device_last_key_image_sync, 0u);

  // Fewer than the transfers: the first ones only. Untrusted daemon: no
  // spent status asked.
  device.images.resize(1);
  tools::wallet2_test_access::cold_key_image_sync(*view, spent, unspent);
  // Only transfer 0 has an image now, so the 600 of transfer 1 is not counted.
  EXPECT_EQ(unspent, 500u);
  EXPECT_EQ(peek::cache(*view).m_transfers[0].m_key_image, peek::cache(*full).m_transfers[0].m_key_image);
  EXPECT_FALSE(peek::cache(*view).m_transfers[1].m_key_image_known);
  EXPECT_EQ(peek::cache(*view).m_device_last_key_image_sync, 1700000000u);
}

TEST(wallet2_offline_cold, signing_hands_the_set_and_keeps_the_aux_data)
{
  struct fork_case
  {
    std::uint8_t fork;
    int proof_version;
  };
  // Each row pairs a fork with the proof version the device should be told; the daemon, device and
  // wallets are built anew per row, so no recorded value carries over.
  for (const fork_case& c : {fork_case{16, 4}})
  {
    kavrel_test::loopback_daemon daemon(quillstone::MAINNET, c.fork);
    // The fork rules count from ten blocks past the fork's first one.
    for (int i = 0; i < 12; ++i)
      daemon.add_block(quillstone::account_public_address{});
    cold_double device;  // outlives the wallets that use it
    paired p(2);
    connect(*p.view, daemon);
    peek::identity(*p.view).m_account.set_device(device);

    std::vector<tools::wallet2::pending_tx> ptx(3);
    // Aux data is stored by transaction hash. Otherwise identical empty transactions would share
    // one hash and so one record.
    for (std::size_t i = 0; i < ptx.size(); ++i)
      ptx[i].tx.unlock_time = i;  // three distinct ids
    tools::wallet2::signed_tx_set signed_set;
    std::vector<quillstone::address_parse_info> recipients(1);
    std::vector<std::string> aux;
    tools::wallet2_test_access::cold_sign_tx(*p.view, ptx, signed_set, recipients, aux);
    EXPECT_EQ(device.seen_txes, 3u);
    EXPECT_EQ(device.seen_transfers, 2u);
    EXPECT_EQ(device.seen_recipients, 1u);
    // The cast prints the fork as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(device.seen_proof_version, c.proof_version) << int(c.fork);
    EXPECT_EQ(aux, (std::vector<std::string>{"aux0", "aux1", "aux2"}));
    EXPECT_TRUE(peek::cache(*p.view).m_tx_device.empty()) << "signing alone keeps nothing";

    // One string for three transactions is refused before any of them is stored.
    EXPECT_EQ(what_of([&] { tools::wallet2_test_access::cold_tx_aux_import(*p.view, ptx, {"one"}); }),
              "TX aux has invalid size");
    EXPECT_TRUE(peek::cache(*p.view).m_tx_device.empty());
    tools::wallet2_test_access::cold_tx_aux_import(*p.view, ptx, aux);
    EXPECT_EQ(peek::cache(*p.view).m_tx_device.at(quillstone::get_transaction_hash(ptx[1].tx)), "aux1");
    // Entries 0 and 2 now have the same hash, so "a" is written first and "c" replaces it: the
    // last one wins, also over the earlier "aux0".
    ptx[2] = ptx[0];
    tools::wallet2_test_access::cold_tx_aux_import(*p.view, ptx, {"a", "b", "c"});
    EXPECT_EQ(peek::cache(*p.view).m_tx_device.at(quillstone::get_transaction_hash(ptx[0].tx)), "c");
    EXPECT_EQ(tools::wallet2_test_access::set_cold_tx_aux_data(*p.view, crypto::hash{}, "z"), "z");
  }
}

TEST(wallet2_offline_cold, subaddress_secret_offset_matches_keccak_and_the_subaddress_keys)
{
  auto w = full_wallet();
  const auto& keys = peek::identity(*w).m_account.get_keys();
  hw::device& dev = keys.get_device();
  // Major and minor differ, so swapping them would change the hash. The script below has 2 and 7
  // written in and must change along with this line.
  const quillstone::subaddress_index index{2, 7};
  const crypto::secret_key m = dev.subaddress_secret_offset(keys.m_view_secret_key, index);

  // hash_to_scalar("SubAddr\0" | a | major LE32 | minor LE32), by pycryptodome.
  const auto py = kavrel_test::run_python(
      "import sys\n"
      "from Cryptodome.Hash import keccak\n"
      "a = bytes.fromhex(sys.argv[1])\n"
      "data = b'SubAddr\\x00' + a + (2).to_bytes(4, 'little') + (7).to_bytes(4, 'little')\n"
      "h = int.from_bytes(keccak.new(digest_bits=256, data=data).digest(), 'little')\n"
      "l = 2**252 + 27742317777372353535851937790883648493\n"
      "print((h % l).to_bytes(32, 'little').hex())\n",
      "", {kavrel_test::to_hex(&keys.m_view_secret_key, 32)});
  // Stops here if the script failed, for instance because the Python module is absent, rather than
  // comparing keys with empty output.
  ASSERT_EQ(py.exit_code, 0);
  // Python's print ends the line, hence the added newline.
  EXPECT_EQ(kavrel_test::to_hex(&m, 32) + "\n", py.out);

  // B + m G is the subaddress's spend key.
  crypto::public_key M;
  // A second check that does not depend on the script: the secret must also fit the public key the
  // wallet derives by its own call.
  ASSERT_TRUE(crypto::secret_key_to_public_key(m, M));
  const rct::key B_plus_M = rct::addKeys(rct::key(reinterpret_cast<const rct::key&>(keys.m_account_address.m_spend_public_key)),
                                         reinterpret_cast<const rct::key&>(M));
  const crypto::public_key expected = tools::wallet2_test_access::get_subaddress_spend_public_key(*w, index);
  // Equal points have equal 32-byte encodings, so comparing bytes is enough.
  EXPECT_EQ(std::memcmp(&B_plus_M, &expected, 32), 0);
}
