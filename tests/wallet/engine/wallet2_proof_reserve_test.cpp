// Reserve proofs of the owner's outputs on the loopback chain, checked
// through the daemon: of everything and of an amount, the choice of outputs,
// a spend after the proof, tampered texts, refusals, outputs listed twice,
// and outputs whose encrypted amount claims more than their commitment holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/base58.h"
#include "device/device.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "serialization/binary_archive.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_proof_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;
using kavrel_test::shared_proof_chain;
using kavrel_test::what_of;
using internal_error = tools::error::wallet_internal_error;

namespace
{
  std::vector<tools::wallet2_records::reserve_proof_entry> entries_of(const std::string& proof)
  {
    std::string bytes;
    EXPECT_TRUE(tools::base58::decode(proof.substr(14), bytes));
    serialization::binary_archive<false> ar(bytes.data(), bytes.size());
    std::vector<tools::wallet2_records::reserve_proof_entry> entries;
    EXPECT_TRUE(tools::wallet2_records::parse_reserve_proof_entries(ar, entries));
    return entries;
  }

  // The amounts a proof covers, in its order, from the owner's outputs.
  std::vector<std::uint64_t> amounts_of(const std::string& proof)
  {
    std::vector<std::uint64_t> amounts;
    for (const auto& e : entries_of(proof))
      for (const auto& out : shared_proof_chain().owned)
        if (out.txid == e.txid && out.index_in_tx == e.index_in_tx)
          amounts.push_back(out.amount);
    return amounts;
  }

  const quillstone::account_public_address& owner_address() { return shared_proof_chain().owner.address(); }

  // The proof with its entries changed by `edit`, the signatures kept.
  template <class F>
  std::string with_entries(const std::string& proof, F edit)
  {
    std::string bytes;
    EXPECT_TRUE(tools::base58::decode(proof.substr(14), bytes));
    serialization::binary_archive<false> in(bytes.data(), bytes.size());
    std::vector<tools::wallet2_records::reserve_proof_entry> entries;
    tools::wallet2_records::reserve_proof_signatures signatures;
    EXPECT_TRUE(tools::wallet2_records::parse_reserve_proof_entries(in, entries) &&
                tools::wallet2_records::parse_reserve_proof_signatures(in, signatures));
    edit(entries);
    std::ostringstream out;
    serialization::binary_archive<true> ar(out);
    EXPECT_TRUE(tools::wallet2_records::serialize_reserve_proof_entries(ar, entries) &&
                tools::wallet2_records::serialize_reserve_proof_signatures(ar, signatures));
    return proof.substr(0, 14) + tools::base58::encode(out.str());
  }
}

TEST(wallet2_reserve_proof, proofs_of_all_and_of_an_amount_check_with_their_totals)
{
  auto& chain = shared_proof_chain();
  auto w = kavrel_test::proof_owner_wallet();
  std::uint64_t everything = 0;
  for (const auto& out : chain.owned)
    everything += out.amount;

  const std::string all = w->get_reserve_proof(boost::none, "reserve");
  ASSERT_EQ(all.substr(0, 14), "ReserveProofV2");
  EXPECT_EQ(amounts_of(all).size(), chain.owned.size());
  std::uint64_t total = 1, spent = 1;
  EXPECT_TRUE(w->check_reserve_proof(owner_address(), "reserve", all, total, spent));
  EXPECT_EQ(total, everything);
  EXPECT_EQ(spent, 0u);

  const std::string some = w->get_reserve_proof(std::make_pair(0u, std::uint64_t{6}), "reserve");
  EXPECT_TRUE(w->check_reserve_proof(owner_address(), "reserve", some, total, spent));
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(spent, 0u);

  // The owner spends its two large outputs after making the proof.
  {
    kavrel_test::spend_in_pool pooled;
    EXPECT_TRUE(w->check_reserve_proof(owner_address(), "reserve", all, total, spent));
    EXPECT_EQ(total, everything);
    EXPECT_EQ(spent, 2 * kavrel_test::proof_chain::large);
  }

  // Another checker, with no keys of the owner's, reaches the same answer.
  auto checker = kavrel_test::wallet_for(*chain.daemon);
  EXPECT_TRUE(checker->check_reserve_proof(owner_address(), "reserve", some, total, spent));
}

TEST(wallet2_reserve_proof, tampered_proofs_fail_or_are_refused)
{
  auto& chain = shared_proof_chain();
  auto w = kavrel_test::proof_owner_wallet();
  const std::string proof = w->get_reserve_proof(boost::none, "reserve");

  std::string payload;
  ASSERT_TRUE(tools::base58::decode(proof.substr(14), payload));
  std::string flipped_sig = payload, flipped_image = payload;
  // The entry count, then the first entry: version byte, txid, index (one
  // byte), shared secret, key image, then the two signatures.
  const std::size_t key_image_at = 1 + 1 + 32 + 1 + 32;
  flipped_image[key_image_at + 3] ^= 1;
  flipped_sig[key_image_at + 32 + 5] ^= 1;
  const quillstone::account_public_address sub =
    hw::get_device("default").get_subaddress(chain.owner.keys.get_keys(), {0, 1});

  const struct
  {
    const char* what;
    quillstone::account_public_address address;
    std::string message, text;
  } answered_false[] = {
    {"another message", owner_address(), "reservE", proof},
    {"a transaction proof altered", owner_address(), "reserve", "ReserveProofV2" + tools::base58::encode(flipped_sig)},
    {"a key image altered", owner_address(), "reserve", "ReserveProofV2" + tools::base58::encode(flipped_image)},
    {"the current payload as version 1", owner_address(), "reserve", "ReserveProofV1" + proof.substr(14)},
    {"a listed subaddress as the address", sub, "reserve", proof},
  };
  for (const auto& r : answered_false)
  {
    std::uint64_t total = 0, spent = 0;
    EXPECT_FALSE(w->check_reserve_proof(r.address, r.message, r.text, total, spent)) << r.what;
  }

  const struct
  {
    quillstone::account_public_address address;
    std::string text;
    const char* message;
  } refused[] = {
    {owner_address(), "ReserveProof", "Signature header check error"},
    {owner_address(), "ReserveProofV3" + proof.substr(14), "Signature header check error"},
    {owner_address(), "ReserveProofV2" + proof.substr(14, 20) + "0", "Signature decoding error"},
    {chain.miner.address(), proof, "The given address isn't found in the proof"},
  };
  for (const auto& r : refused)
  {
    std::uint64_t total = 7, spent = 7;
    EXPECT_EQ(what_of<internal_error>([&] { w->check_reserve_proof(r.address, "reserve", r.text, total, spent); }),
              r.message);
    EXPECT_EQ(total, 7u);
  }
}

TEST(wallet2_reserve_proof, an_output_listed_twice_is_refused_before_the_daemon_is_asked)
{
  // The prover's own keys sign whatever it lists: a wallet that holds one
  // of its outputs twice makes a proof whose signatures all hold, and which
  // would count that output twice.
  auto& chain = shared_proof_chain();
  auto w = kavrel_test::proof_owner_wallet();
  const std::string proof = w->get_reserve_proof(boost::none, "reserve");
  peek::cache(*w).m_transfers.push_back(peek::cache(*w).m_transfers.front());
  const std::string twice = w->get_reserve_proof(boost::none, "reserve");
  ASSERT_EQ(entries_of(twice).size(), entries_of(proof).size() + 1);

  const struct
  {
    const char* what;
    std::string text;
  } refused[] = {
    {"one output listed twice, signed", twice},
    {"a key image repeated", with_entries(proof, [](auto& e) { e[1].key_image = e[0].key_image; })},
    {"a transaction and index repeated", with_entries(proof, [](auto& e) {
       e[1].txid = e[0].txid;
       e[1].index_in_tx = e[0].index_in_tx;
     })},
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.what);
    const std::size_t asked = chain.daemon->calls("/gettransactions");
    std::uint64_t total = 7, spent = 7;
    EXPECT_EQ(what_of<internal_error>([&] { w->check_reserve_proof(owner_address(), "reserve", r.text, total, spent); }),
              "The proof lists an output more than once");
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(chain.daemon->calls("/gettransactions"), asked);
  }
}

TEST(wallet2_reserve_proof, an_amount_is_covered_by_the_fewest_largest_outputs)
{
  auto w = kavrel_test::proof_owner_wallet();
  // Account 0 holds 10, 8, 5 and 3.
  const struct
  {
    std::uint64_t amount;
    std::vector<std::uint64_t> proven;
  } rows[] = {
    {6, {8}}, {8, {8}}, {20, {10, 8, 5}}, {3, {3}}, {26, {10, 8, 5, 3}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(amounts_of(w->get_reserve_proof(std::make_pair(0u, r.amount), "m")), r.proven) << r.amount;

  EXPECT_EQ(what_of<internal_error>([&] { w->get_reserve_proof(std::make_pair(0u, std::uint64_t{27}), "m"); }),
            "Not enough balance in this account for the requested minimum reserve amount");
  EXPECT_EQ(what_of<internal_error>([&] { w->get_reserve_proof(std::make_pair(0u, std::uint64_t{0}), "m"); }),
            "Proved amount must be greater than 0");

  // Of three outputs of 5 (the one output recorded thrice) one is proven.
  auto& transfers = peek::cache(*w).m_transfers;
  const auto five = *std::find_if(transfers.begin(), transfers.end(), [](const auto& t) { return t.m_amount == 5; });
  transfers.push_back(five);
  transfers.push_back(five);
  EXPECT_EQ(amounts_of(w->get_reserve_proof(std::make_pair(0u, std::uint64_t{5}), "m")),
            std::vector<std::uint64_t>{5});

  // Frozen outputs are never proven; one spent in the pool still is.
  for (auto& td : transfers)
  {
    td.m_frozen = td.m_amount == 8;
    td.m_spent = td.m_amount == 10;
  }
  EXPECT_EQ(amounts_of(w->get_reserve_proof(std::make_pair(0u, std::uint64_t{6}), "m")),
            std::vector<std::uint64_t>{10});
}

TEST(wallet2_reserve_proof, only_a_full_wallet_with_a_balance_proves)
{
  auto& chain = shared_proof_chain();
  const char* const full_only = "Reserve proof can only be generated by a full wallet";
  for (int kind = 0; kind < 2; ++kind)
  {
    auto w = kavrel_test::wallet_for(*chain.daemon);  // nothing received either
    (kind == 0 ? peek::identity(*w).m_watch_only : peek::identity(*w).m_multisig) = true;
    EXPECT_EQ(what_of<internal_error>([&] { w->get_reserve_proof(boost::none, "m"); }), full_only);
  }
  auto empty = kavrel_test::wallet_for(*chain.daemon);
  EXPECT_EQ(what_of<internal_error>([&] { empty->get_reserve_proof(boost::none, "m"); }), "Zero balance");

  // A light-wallet server's balance may claim more than the outputs hold:
  // the choice stops at the end of the list.
  auto w = kavrel_test::proof_owner_wallet();
  peek::cache(*w).m_subaddress_labels = {{"main"}, {"second"}};
  peek::light(*w).m_light_wallet = true;
  peek::light(*w).m_light_wallet_balance = 1000000;
  EXPECT_EQ(what_of<internal_error>([&] { w->get_reserve_proof(std::make_pair(0u, std::uint64_t{100}), "m"); }),
            "Not enough balance in this account for the requested minimum reserve amount");
}

TEST(wallet2_reserve_proof, an_additional_key_list_too_short_for_the_output_is_refused)
{
  auto w = kavrel_test::proof_owner_wallet();
  auto& transfers = peek::cache(*w).m_transfers;
  // An output of subaddress 0/1 past the first, which only its additional
  // key derives; the list is cut to one key.
  const auto td = std::find_if(transfers.begin(), transfers.end(), [](const auto& t) {
    return t.m_subaddr_index.minor == 1 && t.m_internal_output_index > 0;
  });
  ASSERT_NE(td, transfers.end());
  const crypto::public_key tx_key = quillstone::get_tx_pub_key_from_extra(td->m_tx);
  const std::vector<crypto::public_key> additional = quillstone::get_additional_tx_pub_keys_from_extra(td->m_tx);
  ASSERT_GT(additional.size(), td->m_internal_output_index);
  td->m_tx.edit().extra.clear();
  ASSERT_TRUE(quillstone::add_tx_pub_key_to_extra(td->m_tx.edit(), tx_key));
  ASSERT_TRUE(quillstone::add_additional_tx_pub_keys_to_extra(td->m_tx.edit().extra, {additional[0]}));
  for (auto& other : transfers)
    other.m_frozen = &other != &*td;
  EXPECT_EQ(what_of<internal_error>([&] { w->get_reserve_proof(boost::none, "m"); }),
            "Neither normal tx pub key nor additional tx pub key derive the expected output key");
}

TEST(wallet2_reserve_proof, an_encrypted_amount_beyond_its_commitment_does_not_count)
{
  // The cheat's output says 1000000 in its encrypted amount while its
  // commitment holds 1000.
  auto& chain = shared_proof_chain();
  auto w = kavrel_test::proof_cheat_wallet();
  const std::string proof = w->get_reserve_proof(boost::none, "m");
  std::uint64_t total = 0, spent = 0;
  EXPECT_FALSE(w->check_reserve_proof(chain.cheat.address(), "m", proof, total, spent));
  EXPECT_NE(total, kavrel_test::proof_chain::inflated_claim);
}
