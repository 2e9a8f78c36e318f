// Output export and import between a view-only wallet and the full wallet
// it was made from: the key images the full wallet derives from the records
// are those its own scanner finds; list lengths, bounds, flags, and an
// import that fails part-way leaves everything as it was.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "allocation_probe.h"
#include "serialization/binary_archive.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/blob_headers.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_offline_fixtures.h"

using namespace offline_test;
using kavrel_test::what_of;
using etd = tools::wallet2_records::exported_transfer_details;
using outputs_t = std::tuple<std::uint64_t, std::uint64_t, std::vector<etd>>;

namespace
{
  // No map entry names a transfer past the end, and every transfer with a
  // known key image is found under it and under its output key.
  void expect_maps_consistent(tools::wallet2& w)
  {
    const auto& c = peek::cache(w);
    for (const auto& e : c.m_key_images)
      EXPECT_LT(e.second, c.m_transfers.size());
    for (const auto& e : c.m_pub_keys)
      EXPECT_LT(e.second, c.m_transfers.size());
    for (std::size_t t = 0; t < c.m_transfers.size(); ++t)
    {
      const auto& td = c.m_transfers[t];
      if (!td.m_key_image_known)
        continue;
      ASSERT_EQ(c.m_key_images.count(td.m_key_image), 1u) << t;
      EXPECT_EQ(c.m_key_images.at(td.m_key_image), t);
      EXPECT_EQ(c.m_pub_keys.at(td.get_public_key()), t);
    }
  }

  struct snapshot
  {
    std::vector<tools::wallet2::transfer_details> transfers;
    std::unordered_map<crypto::key_image, std::uint64_t> key_images;
    std::unordered_map<crypto::public_key, std::uint64_t> pub_keys;
    std::size_t subaddresses;

    explicit snapshot(tools::wallet2& w)
      : transfers(peek::cache(w).m_transfers), key_images(peek::cache(w).m_key_images),
        pub_keys(peek::cache(w).m_pub_keys), subaddresses(peek::cache(w).m_subaddresses.size())
    {
    }

    void expect_unchanged(tools::wallet2& w) const
    {
      const auto& c = peek::cache(w);
      ASSERT_EQ(c.m_transfers.size(), transfers.size());
      for (std::size_t t = 0; t < transfers.size(); ++t)
      {
        EXPECT_EQ(c.m_transfers[t].m_key_image, transfers[t].m_key_image) << t;
        EXPECT_EQ(c.m_transfers[t].m_amount, transfers[t].m_amount) << t;
        EXPECT_EQ(c.m_transfers[t].m_tx->vout.size(), transfers[t].m_tx->vout.size()) << t;
        EXPECT_EQ(c.m_transfers[t].m_internal_output_index, transfers[t].m_internal_output_index) << t;
      }
      EXPECT_EQ(c.m_key_images, key_images);
      EXPECT_EQ(c.m_pub_keys, pub_keys);
      EXPECT_EQ(c.m_subaddresses.size(), subaddresses);
    }
  };

  // A record for output `index` of a fresh transaction paying `w`.
  etd record_paying(tools::wallet2& w, std::uint64_t index, std::uint64_t amount)
  {
    scan_test::tx_key key;
    const auto out = scan_test::paying(key, scan_test::main_address(w), index, amount);
    etd r;
    r.m_pubkey = std::get<quillstone::txout_to_tagged_key>(out.target).key;
    r.m_internal_output_index = index;
    r.m_tx_pubkey = key.R;
    r.m_amount = amount;
    r.m_flags = etd::flag_rct;
    return r;
  }
}

TEST(wallet2_offline_outputs, view_only_export_gives_the_cold_wallet_the_scanned_key_images)
{
  paired p(3);
  const auto& view_transfers = peek::cache(*p.view).m_transfers;
  ASSERT_EQ(view_transfers.size(), 3u);
  EXPECT_FALSE(view_transfers[0].m_key_image_known);

  const std::string blob = p.view->export_outputs_to_str();
  EXPECT_EQ(blob.substr(0, 21), std::string("Kavrel output export\x04", 21));
  EXPECT_EQ(p.cold->import_outputs_from_str(blob), 3u);

  const auto& cold = peek::cache(*p.cold).m_transfers;
  ASSERT_EQ(cold.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t)
  {
    EXPECT_EQ(cold[t].m_key_image, p.full_td(t).m_key_image) << t;
    EXPECT_EQ(cold[t].get_public_key(), p.full_td(t).get_public_key()) << t;
    EXPECT_EQ(cold[t].m_amount, 1000 + t);
    EXPECT_TRUE(cold[t].m_key_image_known);
    EXPECT_TRUE(cold[t].m_key_image_request);
    EXPECT_EQ(cold[t].m_block_height, 0u);
    EXPECT_EQ(cold[t].m_tx->vout.size(), 2u) << "output at index 1 behind one placeholder";
    EXPECT_EQ(cold[t].m_tx_pub_key_index, 0u);
  }
  expect_maps_consistent(*p.cold);

  // Incremental export starts at the first key image not known.
  EXPECT_EQ(std::get<0>(tools::wallet2_test_access::export_outputs(*p.view)), 0u);
  EXPECT_EQ(std::get<0>(tools::wallet2_test_access::export_outputs(*p.full)), 3u);
  EXPECT_TRUE(std::get<2>(tools::wallet2_test_access::export_outputs(*p.full)).empty());
  EXPECT_EQ(std::get<1>(tools::wallet2_test_access::export_outputs(*p.full)), 3u);
  EXPECT_EQ(std::get<2>(tools::wallet2_test_access::export_outputs(*p.view, true, 1, 1)).size(), 1u);
  EXPECT_EQ(std::get<0>(tools::wallet2_test_access::export_outputs(*p.view, true, 7, 1)), 7u);

  // Imported again: nothing changes.
  EXPECT_EQ(p.cold->import_outputs_from_str(blob), 3u);
  EXPECT_EQ(peek::cache(*p.cold).m_transfers[2].m_key_image, p.full_td(2).m_key_image);
  expect_maps_consistent(*p.cold);
}

TEST(wallet2_offline_outputs, flags_lengths_and_bounds)
{
  paired p(1);
  auto& td = peek::cache(*p.full).m_transfers[0];
  td.m_spent = true;
  td.m_frozen = false;
  td.m_rct = true;
  td.m_key_image_request = false;
  EXPECT_EQ(std::get<2>(tools::wallet2_test_access::export_outputs(*p.full, true, 0, 1))[0].m_flags, 0x0D);

  struct grow_case
  {
    std::size_t before, records, total, after;
  };
  for (const grow_case& c : {grow_case{7, 3, 5, 5}, grow_case{2, 4, 4, 4}, grow_case{0, 1, 3, 1}})
  {
    auto cold = full_wallet();
    for (std::size_t i = 0; i < c.before; ++i)
      EXPECT_EQ(tools::wallet2_test_access::import_outputs(*cold, outputs_t{i, i + 1, {record_paying(*cold, 0, 5)}}), i + 1);
    std::vector<etd> records;
    for (std::size_t i = 0; i < c.records; ++i)
      records.push_back(record_paying(*cold, 0, 7));
    EXPECT_EQ(tools::wallet2_test_access::import_outputs(*cold, outputs_t{0, c.total, records}), c.after) << c.before << "->" << c.after;
    EXPECT_EQ(peek::cache(*cold).m_transfers.size(), c.after);
    expect_maps_consistent(*cold);
  }

  auto cold = full_wallet();
  EXPECT_EQ(tools::wallet2_test_access::import_outputs(*cold, outputs_t{0, 1, {record_paying(*cold, 2, 9)}}), 1u);
  const auto& rebuilt = peek::cache(*cold).m_transfers[0];
  ASSERT_EQ(rebuilt.m_tx->vout.size(), 3u);
  EXPECT_EQ(rebuilt.m_tx->vout[0].amount, 0u);
  EXPECT_EQ(rebuilt.m_tx->vout[1].amount, 0u);
  EXPECT_EQ(rebuilt.m_tx->vout[2].amount, 9u);
  EXPECT_EQ(rebuilt.m_mask, rct::key{{1}});

  EXPECT_EQ(tools::wallet2_test_access::import_outputs(*cold, outputs_t{1, 2, {record_paying(*cold, 65535, 9)}}), 2u);
  etd too_high = record_paying(*cold, 0, 9);
  too_high.m_internal_output_index = 65536;
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::import_outputs(*cold, outputs_t{0, 1, {too_high}}); }),
            "internal output index seems outrageously high, rejecting");

  auto stranger = full_wallet(0x0b);
  const std::pair<outputs_t, std::string> refusals[] = {
      {outputs_t{3, 4, {record_paying(*cold, 0, 1)}},
       "Imported outputs omit more outputs that we know of. Try using export_outputs all."},
      {outputs_t{0, 1, {record_paying(*cold, 0, 1), record_paying(*cold, 0, 1)}}, "Offset is larger than total outputs"},
      {outputs_t{0, 1, {record_paying(*stranger, 0, 1)}}, "Failed to generate key image"},
  };
  for (const auto& r : refusals)
  {
    const snapshot before(*cold);
    EXPECT_EQ(what_of([&] { tools::wallet2_test_access::import_outputs(*cold, r.first); }), r.second);
    before.expect_unchanged(*cold);
  }

  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::export_outputs(*p.view, true, 0, 0); }), "Nothing requested");
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::export_outputs(*p.view, false, 1, 1); }), "Incremental mode is incompatible with non-zero start");
}

TEST(wallet2_offline_outputs, a_failing_record_leaves_transfers_and_maps_as_they_were)
{
  paired p(4);
  ASSERT_EQ(p.cold->import_outputs_from_str(p.view->export_outputs_to_str(true, 0, 4)), 4u);
  expect_maps_consistent(*p.cold);

  // Records for the same four places, the third of another account.
  auto stranger = full_wallet(0x0b);
  std::vector<etd> records = {record_paying(*p.cold, 0, 1), record_paying(*p.cold, 0, 2),
                              record_paying(*stranger, 0, 3), record_paying(*p.cold, 0, 4)};
  const snapshot before(*p.cold);
  EXPECT_EQ(what_of([&] { tools::wallet2_test_access::import_outputs(*p.cold, outputs_t{0, 4, records}); }), "Failed to generate key image");
  before.expect_unchanged(*p.cold);

  // A mismatched output key (a record whose key is not what its data
  // derives) is refused the same way.
  records[2] = record_paying(*p.cold, 0, 3);
  records[2].m_pubkey = records[3].m_pubkey;
  EXPECT_NE(what_of([&] { tools::wallet2_test_access::import_outputs(*p.cold, outputs_t{0, 4, records}); }), "");
  before.expect_unchanged(*p.cold);

  // A shrink to two transfers: the entries of the two dropped go with them.
  records.resize(2);
  EXPECT_EQ(tools::wallet2_test_access::import_outputs(*p.cold, outputs_t{0, 2, records}), 2u);
  EXPECT_EQ(peek::cache(*p.cold).m_key_images.size(), 2u);
  EXPECT_EQ(peek::cache(*p.cold).m_pub_keys.size(), 2u);
  expect_maps_consistent(*p.cold);
}

TEST(wallet2_offline_outputs, blob_refusals)
{
  paired p(1);
  const std::string blob = p.view->export_outputs_to_str();
  std::string old_version = blob;
  old_version[20] = 0x03;
  auto stranger = full_wallet(0x0b);
  auto hot = full_wallet();
  peek::cache(*hot).m_has_ever_refreshed_from_node = true;

  struct refusal
  {
    tools::wallet2* wallet;
    std::string data;
    const char* message;
  };
  const refusal refusals[] = {
      {p.cold.get(), old_version, "Bad magic from outputs"},
      {p.cold.get(), blob.substr(0, 20), "Bad magic from outputs"},
      {p.cold.get(), blob.substr(0, 21), "Failed to decrypt outputs: Unexpected ciphertext size"},
      {stranger.get(), blob, "Failed to decrypt outputs: Failed to authenticate ciphertext"},
      {hot.get(), blob, "Failed to import outputs: Hot wallets cannot import outputs"},
  };
  for (const refusal& r : refusals)
  {
    const snapshot before(*r.wallet);
    EXPECT_EQ(what_of([&] { r.wallet->import_outputs_from_str(r.data); }), r.message);
    before.expect_unchanged(*r.wallet);
  }

  // Sealed for this account: a body that was read and held no records
  // imports nothing; a body no reader takes (none at all, junk, a record
  // count no body can hold) is an error, never "0 imported".
  const auto& keys = peek::identity(*p.cold).m_account.get_keys();
  std::string header(reinterpret_cast<const char*>(&keys.m_account_address.m_spend_public_key), 32);
  header.append(reinterpret_cast<const char*>(&keys.m_account_address.m_view_public_key), 32);
  const std::string magic("Kavrel output export\x04", 21);
  const auto sealed = [&](const std::string& body) {
    const std::string payload = header + body;
    return magic + tools::wallet2_test_access::encrypt(*p.cold, payload.data(), payload.size(), keys.m_view_secret_key);
  };
  struct body_case
  {
    const char* what;
    std::string body;
    const char* message;  // "" when it imports nothing and says so
  };
  const body_case bodies[] = {
    {"offset, total and no records", std::string("\x03\x00\x00\x00", 4), ""},
    {"no body", "", "unreadable output export"},
    {"junk", "junk", "unreadable output export"},
    {"a record count of 2^32", std::string("\x03\x00\x00\x80\x80\x80\x80\x10", 8), "unreadable output export"},
  };
  for (const body_case& c : bodies)
  {
    std::size_t imported = 99;
    EXPECT_EQ(what_of([&] { imported = p.cold->import_outputs_from_str(sealed(c.body)); }), c.message) << c.what;
    if (*c.message == '\0')
      EXPECT_EQ(imported, 0u) << c.what;
    EXPECT_TRUE(peek::cache(*p.cold).m_transfers.empty()) << c.what;
  }
  std::string other_account = header;
  other_account[0] ^= 1;
  EXPECT_EQ(what_of([&] {
              p.cold->import_outputs_from_str(magic + tools::wallet2_test_access::encrypt(*p.cold, other_account.data(), 64, keys.m_view_secret_key));
            }),
            "Outputs from are for a different account");
  EXPECT_EQ(what_of([&] { p.cold->import_outputs_from_str(magic + tools::wallet2_test_access::encrypt(*p.cold, header.data(), 63, keys.m_view_secret_key)); }),
            "Bad data size for outputs");
}

TEST(wallet2_offline_outputs, an_import_that_fails_leaves_no_mask_or_nonce_of_its_records_in_freed_memory)
{
  // An import rebuilds its records aside: copies of the records the wallet
  // holds (nonces and all) or the full records an older export carries.
  // When one fails, those made go, the body read goes, and neither may
  // leave a mask or a nonce in freed memory.
  paired p(4);
  ASSERT_EQ(p.cold->import_outputs_from_str(p.view->export_outputs_to_str(true, 0, 4)), 4u);
  const rct::key mask = kavrel_test::filled<rct::key>(0xde), nonce = kavrel_test::filled<rct::key>(0xdf);
  auto& transfers = peek::cache(*p.cold).m_transfers;
  for (auto& td : transfers)
  {
    td.m_mask = mask;
    td.m_multisig_k = {nonce};
  }

  // Fresh outputs for the same four places, the third of another account.
  auto stranger = full_wallet(0x0b);
  const std::vector<etd> records = {record_paying(*p.cold, 0, 1), record_paying(*p.cold, 0, 2),
                                    record_paying(*stranger, 0, 3), record_paying(*p.cold, 0, 4)};
  // The wallet's own full records under other transaction ids (so none is
  // taken as known), the third without outputs.
  std::vector<tools::wallet2::transfer_details> full = transfers;
  for (std::size_t t = 0; t < full.size(); ++t)
    full[t].m_txid = kavrel_test::filled<crypto::hash>(static_cast<std::uint8_t>(0x30 + t));
  full[2].m_tx = quillstone::transaction_prefix{};
  const tools::wallet2_records::legacy_exported_outputs older{0, 4, full};
  // The same records as an older export's body, sealed for the account.
  std::string payload;
  {
    const auto& address = peek::identity(*p.cold).m_account.get_keys().m_account_address;
    payload.append(reinterpret_cast<const char*>(&address.m_spend_public_key), 32);
    payload.append(reinterpret_cast<const char*>(&address.m_view_public_key), 32);
    payload += std::string("\x03\x00\x04", 3);
    std::ostringstream body;
    serialization::binary_archive<true> ar(body);
    ASSERT_TRUE(tools::wallet2_records::serialize_transfer_details_vector(ar, full));
    payload += body.str();
  }
  const std::string older_blob =
    tools::wallet2_records::blob_header(tools::wallet2_records::blob_kind::output_export) +
    peek::seal_with_view_key(*p.cold, payload);

  struct failing_import
  {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  const std::vector<failing_import> imports = {
    {"exported records, the third of another account",
     [&] { peek::import_outputs(*p.cold, outputs_t{0, 4, records}); }, "Failed to generate key image"},
    {"full records, the third without outputs", [&] { peek::import_outputs(*p.cold, older); },
     "tx with no outputs at index 2"},
    {"an older export's body, the third without outputs", [&] { p.cold->import_outputs_from_str(older_blob); },
     "Failed to import outputs: tx with no outputs at index 2"},
  };
  for (const auto& [secret, pattern] :
       {std::pair{"a mask", std::string(reinterpret_cast<const char*>(mask.bytes), 32)},
        std::pair{"a nonce", std::string(reinterpret_cast<const char*>(nonce.bytes), 32)}})
    for (const failing_import& i : imports)
    {
      SCOPED_TRACE(std::string(i.what) + ": " + secret);
      const snapshot before(*p.cold);
      {
        kavrel_test::allocation_probe probe;
        probe.watch_freed(pattern);
        EXPECT_EQ(what_of(i.run), i.message);
        EXPECT_EQ(probe.freed_with_pattern(), 0u);
      }
      before.expect_unchanged(*p.cold);
    }
  tools::wallet2_records::clear_wiped(full);
}
