// Repairs of the synchronised state against the loopback daemon and a node
// core holding the same chain: spent
// flags asked of the daemon again (1000 key images a request, nothing
// changed unless every request was answered), the whole chain scanned again
// (hard, soft, soft keeping the key images), and the owned-output digest
// against its known answer and pycryptodome's Keccak.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "net/net_ssl.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_scan_fixtures.h"

namespace
{
  using namespace scan_test;
  namespace nu = quex::net_utils;

  // Refreshed from the scan chain as `on` serves it.
  std::unique_ptr<tools::wallet2> refreshed_wallet(kavrel_test::back_end on)
  {
    kavrel_test::served_chain& d = chain().served(on);
    auto w = watching_wallet();
    peek::cache(*w).m_blockchain.push_back(d.block_id(0));
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    EXPECT_TRUE(w->set_daemon(d.url(), boost::none, true, nu::ssl_options_t{nu::ssl_support_t::disabled}));
    std::uint64_t fetched = 0;
    bool received = false;
    w->refresh(true, 0, fetched, received);
    return w;
  }

  crypto::hash digest_of(const tools::wallet2& w)
  {
    crypto::hash h{};
    tools::wallet2_test_access::hash_m_transfers(w, boost::none, h);
    return h;
  }

  std::vector<crypto::key_image> key_images_of(tools::wallet2& w)
  {
    std::vector<crypto::key_image> images;
    for (const auto& td : peek::cache(w).m_transfers)
      images.push_back(td.m_key_image_known ? td.m_key_image : crypto::key_image{});
    return images;
  }

  // The digest as pycryptodome's Keccak-256 gives it, from the records'
  // fields one line each: txid, output index, global index, amount, height.
  std::string reference_digest(tools::wallet2& w)
  {
    std::ostringstream lines;
    for (const auto& td : peek::cache(w).m_transfers)
      lines << kavrel_test::hex_of(td.m_txid) << ' ' << td.m_internal_output_index << ' '
            << td.m_global_output_index << ' ' << td.amount() << ' ' << td.m_block_height << '\n';
    const auto r = kavrel_test::run_python(R"PY(
import sys
from Cryptodome.Hash import keccak
def k(b): return keccak.new(digest_bits=256, data=b).digest()
le = lambda v: int(v).to_bytes(8, 'little')
outer = b''
for line in sys.stdin.read().split('\n'):
    if not line: continue
    txid, idx, gidx, amount, height = line.split()
    outer += le(height) + k(bytes.fromhex(txid) + le(idx) + le(gidx) + le(amount))
print(k(outer).hex())
)PY",
                                           lines.str());
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
  }
}

// Each case runs on both back ends: the node core, handed the scan chain's
// blocks, must answer the repairs' calls as the loopback daemon does.
class wallet2_rescan : public ::testing::TestWithParam<kavrel_test::back_end>
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet2_rescan,
                         ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet2_rescan, transfers_digest_has_the_known_empty_answer_and_matches_pycryptodome)
{
  auto empty = watching_wallet();
  crypto::hash h{};
  EXPECT_EQ(tools::wallet2_test_access::hash_m_transfers(*empty, boost::none, h), 0u);
  EXPECT_EQ(kavrel_test::hex_of(h), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_THROW(tools::wallet2_test_access::hash_m_transfers(*empty, 1, h), std::runtime_error);

  auto w = refreshed_wallet(GetParam());
  const std::size_t n = peek::cache(*w).m_transfers.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(tools::wallet2_test_access::hash_m_transfers(*w, boost::none, h), n);
  EXPECT_EQ(kavrel_test::hex_of(h), reference_digest(*w));
  crypto::hash all{};
  EXPECT_EQ(tools::wallet2_test_access::hash_m_transfers(*w, n, all), n);
  EXPECT_EQ(all, h);
  EXPECT_EQ(tools::wallet2_test_access::hash_m_transfers(*w, 0, h), 0u);
  EXPECT_EQ(kavrel_test::hex_of(h), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  try
  {
    tools::wallet2_test_access::hash_m_transfers(*w, n + 1, h);
    ADD_FAILURE() << "a height beyond the transfers was taken";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Hash height is greater than number of transfers");
  }
}

TEST_P(wallet2_rescan, spent_rescan_corrects_flags_in_batches_and_changes_nothing_on_a_short_answer)
{
  scan_chain& c = chain();
  kavrel_test::served_chain& d = c.served(GetParam());
  // A wallet that never saw C spend A's output, and took another output
  // for spent.
  auto w = refreshed_wallet(GetParam());
  auto& transfers = peek::cache(*w).m_transfers;
  std::size_t a_out = transfers.size(), other = transfers.size(), partial = transfers.size();
  for (std::size_t i = 0; i < transfers.size(); ++i)
  {
    if (transfers[i].m_txid == c.a.id)
      a_out = i;
    else if (other == transfers.size() && !transfers[i].m_spent)
      other = i;
  }
  ASSERT_LT(a_out, transfers.size());
  ASSERT_LT(other, transfers.size());
  ASSERT_TRUE(transfers[a_out].m_spent);
  transfers[a_out].m_spent = false;
  transfers[a_out].m_spent_height = 0;
  transfers[other].m_spent = true;
  transfers[other].m_spent_height = 6;
  // A partial key image says nothing: its flag stays whatever it is.
  for (std::size_t i = 0; i < transfers.size(); ++i)
    if (i != a_out && i != other)
      partial = i;
  ASSERT_LT(partial, transfers.size());
  transfers[partial].m_key_image_partial = true;
  transfers[partial].m_spent = true;

  const std::size_t calls = d.calls("/is_key_image_spent");
  w->rescan_spent();
  EXPECT_EQ(d.calls("/is_key_image_spent") - calls, 1u);
  EXPECT_TRUE(transfers[a_out].m_spent);
  EXPECT_EQ(transfers[a_out].m_spent_height, 0u) << "the daemon gives no height; the record keeps its own";
  EXPECT_FALSE(transfers[other].m_spent);
  EXPECT_EQ(transfers[other].m_spent_height, 0u);
  EXPECT_TRUE(transfers[partial].m_spent);
  transfers[partial].m_key_image_partial = false;

  // 2500 records: requests of 1000, 1000 and 500 key images.
  const tools::wallet2::transfer_details model = transfers[other];
  while (transfers.size() < 2500)
  {
    transfers.push_back(model);
    const std::size_t n = transfers.size();
    transfers.back().m_key_image = kavrel_test::filled<crypto::key_image>(0);
    std::memcpy(&transfers.back().m_key_image, &n, sizeof(n));
  }
  std::vector<std::size_t> sizes;
  d.set_handler("/is_key_image_spent", [&sizes](const std::string& body, const std::function<std::string()>& builtin) {
    quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req;
    EXPECT_TRUE(quex::serialization::load_t_from_json(req, body));
    sizes.push_back(req.key_images.size());
    return builtin();
  });
  w->rescan_spent();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));

  // 999 statuses for 1000 key images: refused, no flag changed (not even
  // the ones an earlier batch would have corrected).
  transfers[a_out].m_spent = false;
  d.set_handler("/is_key_image_spent", [](const std::string&, const std::function<std::string()>& builtin) {
    quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
    EXPECT_TRUE(quex::serialization::load_t_from_json(res, builtin()));
    if (res.spent_status.size() == 1000)
      res.spent_status.pop_back();
    std::string out;
    quex::serialization::store_t_to_json(res, out);
    return out;
  });
  try
  {
    w->rescan_spent();
    ADD_FAILURE() << "a short answer was taken";
  }
  catch (const tools::error::wallet_internal_error& e)
  {
    EXPECT_NE(std::string(e.what()).find("wrong amounts count = 999, expected 1000"), std::string::npos) << e.what();
  }
  d.set_handler("/is_key_image_spent", {});
  EXPECT_FALSE(transfers[a_out].m_spent);
}

TEST_P(wallet2_rescan, blockchain_rescans_rebuild_the_same_transfers_and_keep_key_images_only_when_unchanged)
{
  auto w = refreshed_wallet(GetParam());
  const crypto::hash before = digest_of(*w);
  const std::vector<crypto::key_image> images = key_images_of(*w);
  const std::uint64_t height = peek::cache(*w).m_blockchain.size();

  // Hard and keeping key images: refused before anything changes.
  EXPECT_THROW(w->rescan_blockchain(true, false, true), std::runtime_error);
  EXPECT_EQ(digest_of(*w), before);

  w->rescan_blockchain(true, true, false);
  EXPECT_EQ(digest_of(*w), before);
  EXPECT_EQ(peek::cache(*w).m_blockchain.size(), height);

  // Soft, keeping key images: the map survives and is put back.
  w->rescan_blockchain(false, true, true);
  EXPECT_EQ(digest_of(*w), before);
  EXPECT_EQ(key_images_of(*w), images);

  // A view-only wallet cannot make key images again: a soft rescan keeping
  // them puts the known ones back, one not keeping them loses them.
  auto view = refreshed_wallet(GetParam());
  peek::identity(*view).m_watch_only = true;
  peek::identity(*view).m_account.forget_spend_key();
  view->rescan_blockchain(false, true, true);
  EXPECT_EQ(digest_of(*view), before);
  EXPECT_EQ(key_images_of(*view), images);
  view->rescan_blockchain(false, true, false);
  EXPECT_EQ(digest_of(*view), before);
  for (const auto& td : peek::cache(*view).m_transfers)
    EXPECT_FALSE(td.m_key_image_known);

  // Soft without a refresh: state gone, key image map kept.
  const std::size_t image_count = peek::cache(*w).m_key_images.size();
  w->rescan_blockchain(false, false, true);
  EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
  EXPECT_EQ(peek::cache(*w).m_key_images.size(), image_count);
  EXPECT_EQ(peek::cache(*w).m_blockchain.size(), 1u);

  // A refresh that finds fewer outputs than before: the wallet is left
  // cleared, key images too.
  auto fewer = refreshed_wallet(GetParam());
  peek::cache(*fewer).m_transfers.push_back(peek::cache(*fewer).m_transfers.back());
  try
  {
    fewer->rescan_blockchain(false, true, true);
    ADD_FAILURE() << "a changed transfer list was taken";
  }
  catch (const tools::error::wallet_internal_error& e)
  {
    EXPECT_NE(std::string(e.what()).find("Transfers changed during rescan, soft or hard rescan is needed"),
              std::string::npos);
  }
  EXPECT_TRUE(peek::cache(*fewer).m_transfers.empty());
  EXPECT_TRUE(peek::cache(*fewer).m_key_images.empty());
}

TEST_P(wallet2_rescan, a_hard_rescan_keeps_what_the_chain_cannot_give_back)
{
  for (const bool hard : {true, false})
  {
    SCOPED_TRACE(hard ? "hard" : "soft");
    auto w = refreshed_wallet(GetParam());
    auto& cache = peek::cache(*w);
    const crypto::hash sent = kavrel_test::filled<crypto::hash>(0x31);
    cache.m_tx_keys[sent] = kavrel_test::filled<crypto::secret_key>(0x02);
    cache.m_additional_tx_keys[sent] = {kavrel_test::filled<crypto::secret_key>(0x03)};
    cache.m_address_book.emplace_back();
    cache.m_address_book.back().m_description = "the landlord";
    cache.m_subaddress_labels.at(0).at(0) = "savings";
    cache.m_tx_notes[sent] = "rent";
    cache.m_attributes["colour"] = "blue";
    const auto subaddresses = cache.m_subaddresses;
    const crypto::hash before = digest_of(*w);

    w->rescan_blockchain(hard, true, false);
    EXPECT_EQ(digest_of(*w), before);
    EXPECT_EQ(cache.m_tx_keys.size(), 1u);
    EXPECT_EQ(cache.m_additional_tx_keys.count(sent), 1u);
    ASSERT_EQ(cache.m_address_book.size(), 1u);
    EXPECT_EQ(cache.m_address_book[0].m_description, "the landlord");
    EXPECT_EQ(cache.m_subaddress_labels.at(0).at(0), "savings");
    EXPECT_EQ(cache.m_subaddresses, subaddresses);
    EXPECT_EQ(cache.m_tx_notes.at(sent), "rent");
    EXPECT_EQ(cache.m_attributes.at("colour"), "blue");
  }
}
