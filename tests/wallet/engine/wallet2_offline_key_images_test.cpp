// Key images from the full wallet to its view-only copy: the signed list and
// the export file, their checks (bounds, subgroup, signature) made before any
// change, the trusted import, a replaced image leaving no stale map entry,
// and the spent statuses a loopback daemon answers.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "loopback_daemon.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_offline_fixtures.h"

using namespace offline_test;
using kavrel_test::what_of;
using signed_images = std::vector<std::pair<crypto::key_image, crypto::signature>>;

namespace
{
  // A point of order 2 (y = -1): decodes, lies outside the prime-order
  // subgroup.
  crypto::key_image order_two_point()
  {
    crypto::key_image ki;
    std::memset(&ki, 0xff, sizeof(ki));
    reinterpret_cast<unsigned char*>(&ki)[0] = 0xec;
    reinterpret_cast<unsigned char*>(&ki)[31] = 0x7f;
    return ki;
  }


  // "/is_key_image_spent" answering the given statuses, whatever is asked.
  void answer_statuses(kavrel_test::loopback_daemon& daemon, const std::string& statuses)
  {
    daemon.set_handler("/is_key_image_spent", [statuses](const std::string&, const std::function<std::string()>&) {
      return "{\"credits\":0,\"spent_status\":[" + statuses + "],\"status\":\"OK\",\"top_hash\":\"\",\"untrusted\":false}";
    });
  }
}

TEST(wallet2_offline_key_images, signed_export_teaches_the_view_only_copy_its_key_images)
{
  paired p(3);
  peek::cache(*p.full).m_transfers[1].m_key_image_request = true;
  const auto incremental = p.full->export_key_images(false);
  EXPECT_EQ(incremental.first, 1u);
  EXPECT_EQ(incremental.second.size(), 2u);
  const auto all = p.full->export_key_images(true);
  ASSERT_EQ(all.first, 0u);
  ASSERT_EQ(all.second.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t)
  {
    EXPECT_EQ(all.second[t].first, p.full_td(t).m_key_image);
    const crypto::public_key pkey = p.full_td(t).get_public_key();
    const crypto::public_key* ring[] = {&pkey};
    EXPECT_TRUE(crypto::check_ring_signature(reinterpret_cast<const crypto::hash&>(all.second[t].first),
                                             all.second[t].first, ring, 1, &all.second[t].second));
  }
  peek::cache(*p.full).m_transfers[1].m_key_image_request = false;
  EXPECT_EQ(p.full->export_key_images(false).first, 3u);

  std::uint64_t spent = 1, unspent = 1;
  EXPECT_EQ(p.view->import_key_images(signed_images{}, 0, spent, unspent, false), 0u);
  EXPECT_EQ(spent + unspent, 0u);

  peek::cache(*p.view).m_transfers[2].m_spent = true;
  EXPECT_EQ(p.view->import_key_images(all.second, 0, spent, unspent, false), p.view_td(2).m_block_height);
  EXPECT_EQ(spent, 1002u);
  EXPECT_EQ(unspent, 1000u + 1001u);
  for (std::size_t t = 0; t < 3; ++t)
  {
    EXPECT_EQ(p.view_td(t).m_key_image, p.full_td(t).m_key_image);
    EXPECT_TRUE(p.view_td(t).m_key_image_known);
    EXPECT_FALSE(p.view_td(t).m_key_image_request);
    EXPECT_EQ(peek::cache(*p.view).m_key_images.at(p.full_td(t).m_key_image), t);
  }
}

TEST(wallet2_offline_key_images, an_image_not_stored_yet_is_exported_as_computed)
{
  // The full wallet signs the image it derives, not the one it holds: an
  // output whose image it has not recorded yet must not sink the import of
  // the whole list.
  paired p(2);
  const crypto::key_image real = p.full_td(1).m_key_image;
  peek::cache(*p.full).m_transfers[1].m_key_image_known = false;
  peek::cache(*p.full).m_transfers[1].m_key_image = crypto::key_image{};
  const auto all = p.full->export_key_images(true);
  ASSERT_EQ(all.second.size(), 2u);
  EXPECT_EQ(all.second[1].first, real);
  std::uint64_t spent = 0, unspent = 0;
  EXPECT_EQ(p.view->import_key_images(all.second, 0, spent, unspent, false), p.view_td(1).m_block_height);
  EXPECT_EQ(p.view_td(1).m_key_image, real);
  EXPECT_TRUE(p.view_td(1).m_key_image_known);
}

TEST(wallet2_offline_key_images, every_pair_is_checked_before_anything_changes)
{
  paired p(2);
  const signed_images good = p.full->export_key_images(true).second;
  signed_images bad_signature = good;
  reinterpret_cast<unsigned char*>(&bad_signature[1].second)[5] ^= 1;
  signed_images outside_subgroup = good;
  outside_subgroup[1].first = order_two_point();
  signed_images other_output = good;
  std::swap(other_output[0], other_output[1]);

  struct refusal
  {
    signed_images images;
    std::size_t offset;
    std::string message;
  };
  const refusal refusals[] = {
      {{}, 3, "Offset larger than known outputs"},
      {good, 1, "The blockchain is out of date compared to the signed key images"},
      {outside_subgroup, 0,
       "Key image out of validity domain: input 1/2, key image " + quex::hex_of(order_two_point())},
      {bad_signature, 0, "Signature check failed 1/2, key image "},
      {other_output, 0, "Signature check failed 0/2, key image "},
  };
  for (const refusal& r : refusals)
  {
    std::uint64_t spent = 0, unspent = 0;
    const std::string message = what_of([&] { p.view->import_key_images(r.images, r.offset, spent, unspent, false); });
    EXPECT_EQ(message.substr(0, r.message.size()), r.message);
    EXPECT_FALSE(p.view_td(0).m_key_image_known) << r.message;
    EXPECT_TRUE(peek::cache(*p.view).m_key_images.empty()) << r.message;
  }

  // An image the transfer already holds needs no signature.
  std::uint64_t spent = 0, unspent = 0;
  p.view->import_key_images(good, 0, spent, unspent, false);
  EXPECT_NO_THROW(p.view->import_key_images(bad_signature, 0, spent, unspent, false));
  EXPECT_EQ(p.view->import_key_images(signed_images{}, 2, spent, unspent, false), p.view_td(1).m_block_height);
}

TEST(wallet2_offline_key_images, a_replaced_key_image_leaves_no_entry_behind)
{
  paired p(2);
  const auto good = p.full->export_key_images(true).second;
  const crypto::key_image wrong = kavrel_test::filled<crypto::key_image>(0x42);
  auto& key_images = peek::cache(*p.view).m_key_images;

  // Trusted import: the wrong image first, then the right one.
  ASSERT_TRUE(p.view->import_key_images(std::vector<crypto::key_image>{wrong}, 0));
  EXPECT_EQ(key_images.at(wrong), 0u);
  ASSERT_TRUE(p.view->import_key_images(std::vector<crypto::key_image>{good[0].first}, 0));
  EXPECT_EQ(key_images.count(wrong), 0u);
  EXPECT_EQ(key_images.at(good[0].first), 0u);
  EXPECT_EQ(key_images.size(), 1u);

  // The signed import replacing a wrong image the same way.
  ASSERT_TRUE(p.view->import_key_images(std::vector<crypto::key_image>{good[0].first, wrong}, 0));
  std::uint64_t spent = 0, unspent = 0;
  p.view->import_key_images(good, 0, spent, unspent, false);
  EXPECT_EQ(key_images.count(wrong), 0u);
  EXPECT_EQ(key_images.size(), 2u);
  EXPECT_EQ(key_images.at(good[1].first), 1u);

  // Bounds and selection of the trusted import.
  EXPECT_FALSE(p.view->import_key_images(std::vector<crypto::key_image>{wrong}, 2));
  EXPECT_FALSE(p.view->import_key_images(std::vector<crypto::key_image>{}, 3));
  EXPECT_TRUE(p.view->import_key_images(std::vector<crypto::key_image>{wrong, wrong}, 0,
                                        std::unordered_set<std::size_t>{1}));
  EXPECT_EQ(p.view_td(0).m_key_image, good[0].first);
  EXPECT_EQ(p.view_td(1).m_key_image, wrong);
}

TEST(wallet2_offline_key_images, export_file_and_daemon_spent_statuses)
{
  kavrel_test::temp_dir dir;
  kavrel_test::loopback_daemon daemon;
  paired p(3);
  connect(*p.view, daemon);

  ASSERT_TRUE(p.full->export_key_images(dir.file("ki"), true));
  const std::string file = file_contents(dir.file("ki"));
  EXPECT_EQ(file.size(), 164u + 3 * 96);
  EXPECT_EQ(file.substr(0, 24), std::string("Kavrel key image export\x03", 24));
  peek::cache(*p.full).m_transfers.clear();
  ASSERT_TRUE(p.full->export_key_images(dir.file("empty"), false));
  EXPECT_EQ(file_contents(dir.file("empty")).size(), 164u);

  // 0 unspent, 1 spent in a block (by a transaction the wallet never saw:
  // one placeholder), 2 spent otherwise.
  answer_statuses(daemon, "0,1,2");
  std::uint64_t spent = 0, unspent = 0;
  EXPECT_EQ(p.view->import_key_images(dir.file("ki"), spent, unspent), p.view_td(2).m_block_height);
  EXPECT_FALSE(p.view_td(0).m_spent);
  EXPECT_TRUE(p.view_td(1).m_spent);
  EXPECT_TRUE(p.view_td(2).m_spent);
  EXPECT_EQ(spent, 1001u + 1002u);
  EXPECT_EQ(unspent, 1000u);
  EXPECT_EQ(daemon.calls("/gettransactions"), 1u);
  const auto& confirmed = peek::cache(*p.view).m_confirmed_txs;
  ASSERT_EQ(confirmed.count(crypto::hash{}), 1u);
  EXPECT_EQ(confirmed.at(crypto::hash{}).m_amount_in, 1001u);
  EXPECT_EQ(confirmed.at(crypto::hash{}).m_block_height, UINT64_MAX);
  EXPECT_EQ(confirmed.at(crypto::hash{}).m_subaddr_account, UINT32_MAX);

  answer_statuses(daemon, "0,0");
  EXPECT_EQ(what_of([&] { p.view->import_key_images(dir.file("ki"), spent, unspent); }),
            "daemon returned wrong response for is_key_image_spent, wrong amounts count = 2, expected 3");

  // The same file armoured reads alike; refusals name the file.
  std::string binary = file;
  peek::settings(*p.full).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
  ASSERT_TRUE(tools::wallet2_test_access::save_to_file(*p.full, dir.file("ki.asc"), binary));
  answer_statuses(daemon, "0,0,0");
  EXPECT_EQ(p.view->import_key_images(dir.file("ki.asc"), spent, unspent), p.view_td(2).m_block_height);
  EXPECT_EQ(unspent, 1000u + 1001u + 1002u);

  std::string other_version = file;
  other_version[23] = 0x04;
  write_bytes(dir.file("v4"), other_version);
  write_bytes(dir.file("short"), file.substr(0, 24));
  write_bytes(dir.file("ragged"), file.substr(0, file.size() - 1));
  auto stranger = full_wallet(0x0b);
  const std::pair<std::string, std::string> refusals[] = {
      {"v4", "Bad key image export file magic in " + dir.file("v4")},
      {"short", "Failed to decrypt " + dir.file("short") + ": Unexpected ciphertext size"},
      {"ragged", "Failed to decrypt " + dir.file("ragged") + ": Failed to authenticate ciphertext"},
      {"missing", "failed to read file " + dir.file("missing")},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(what_of([&] { p.view->import_key_images(dir.file(r.first), spent, unspent); }), r.second);
  EXPECT_EQ(what_of([&] { stranger->import_key_images(dir.file("ki"), spent, unspent); }),
            "Failed to decrypt " + dir.file("ki") + ": Failed to authenticate ciphertext");
}
