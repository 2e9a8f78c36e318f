// The payment id of a received transaction: the enciphered short form, the
// plain long form before block version 12 and from the pool, ignored from
// version 12 on; only the first nonce counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone_basic/tx_extra_utils.h"
#include "test_support.h"
#include "wallet/rules/payment_id_choice.h"

namespace rules = tools::rules;
using choice = rules::payment_id_choice;

namespace
{
  std::string nonce(std::uint8_t tag, std::size_t size, std::uint8_t fill)
  {
    // The tag byte comes first and the id bytes follow. Tag 1 with 8 bytes is the enciphered short
    // form and tag 0 with 32 bytes the plain long one; both the tag and the exact length must
    // match.
    return std::string(1, static_cast<char>(tag)) + std::string(size, static_cast<char>(fill));
  }

  std::vector<quillstone::tx_extra_field> extra(const std::vector<std::string>& nonces)
  {
    std::vector<quillstone::tx_extra_field> fields;
    // A key field stands ahead of the nonces, as an extra may hold other fields first. The reader
    // has to look for the first nonce by its type and not take the first field.
    fields.emplace_back(quillstone::tx_extra_pub_key{});
    for (const std::string& n : nonces)
      fields.emplace_back(quillstone::tx_extra_nonce{n});
    return fields;
  }
}

TEST(payment_id_choice, reads_the_first_nonce_by_block_version)
{
  const std::string short_id = nonce(1, 8, 0xab);
  const std::string long_id = nonce(0, 32, 0xcd);
  struct
  {
    const char* name;
    std::vector<std::string> nonces;
    // 0 stands for a transaction in the pool, which has no block yet. It compares below 12, so a
    // plain id from the pool is still read.
    std::uint8_t block_version;
    choice::kind_t kind;
  } cases[] = {
    {"no nonce", {}, 16, choice::none},
    {"enciphered, in a block", {short_id}, 16, choice::encrypted},
    {"enciphered, in the pool", {short_id}, 0, choice::encrypted},
    {"plain, before version 12", {long_id}, 11, choice::plain},
    {"plain, in the pool", {long_id}, 0, choice::plain},
    {"plain, from version 12", {long_id}, 12, choice::plain_ignored},
    {"plain, later versions", {long_id}, 16, choice::plain_ignored},
    {"a nonce of neither form", {nonce(2, 8, 1)}, 11, choice::none},
    {"a long id one byte short", {nonce(0, 31, 0xcd)}, 11, choice::none},
    {"only the first nonce counts", {nonce(7, 3, 1), long_id}, 11, choice::none},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const choice found = rules::choose_payment_id(extra(c.nonces), c.block_version);
    EXPECT_EQ(found.kind, c.kind);
    // The short id comes back as the bytes in the nonce, still enciphered; the choice does not
    // decipher it.
    if (found.kind == choice::encrypted)
      EXPECT_EQ(found.short_id, kavrel_test::filled<crypto::hash8>(0xab));
    if (found.kind == choice::plain)
      EXPECT_EQ(found.long_id, kavrel_test::filled<crypto::hash>(0xcd));
    // The long id stays zero for each other kind, plain_ignored included, so a caller that reads
    // it without looking at the kind cannot pick up an ignored id.
    if (found.kind != choice::plain)
      EXPECT_EQ(found.long_id, crypto::hash{});
  }
}

TEST(payment_id_choice, the_block_version_of_a_record_without_one_is_the_schedules_raised_by_the_transactions_form)
{
  // The schedule's heights of versions 12, 15 and 16 on each network.
  const auto plain_tx = [] {
    // A form that raises nothing: with it the genesis case gives version 1, so the cases that use
    // it show the schedule alone.
    quillstone::transaction t;
    t.version = 2;
    t.vin.emplace_back(quillstone::txin_to_key{0, {1}, crypto::key_image{}});
    t.vout.emplace_back();
    t.vout.back().target = quillstone::txout_to_key{crypto::public_key{}};
    t.rct_signatures.type = rct::rct_type_bulletproof2;
    return t;
  };
  const quillstone::transaction plain = plain_tx();
  quillstone::transaction clsag = plain_tx();
  clsag.rct_signatures.type = rct::rct_type_clsag;
  quillstone::transaction plus = plain_tx();
  plus.rct_signatures.type = rct::rct_type_bulletproof_plus;
  quillstone::transaction tagged = plain_tx();
  // The RingCT type stays as in the plain form, so the view tag by itself accounts for the 15
  // expected of this transaction.
  tagged.vout.back().target = quillstone::txout_to_tagged_key{crypto::public_key{}, crypto::view_tag{}};
  struct
  {
    const char* name;
    quillstone::network_type net;
    std::uint64_t height;
    // A reference to one of the four transactions above, which must outlive the table.
    const quillstone::transaction& tx;
    std::uint8_t version;
  } cases[] = {
    {"mainnet, genesis", quillstone::MAINNET, 0, plain, 1},
    {"mainnet, a block before version 12", quillstone::MAINNET, 1978432, plain, 11},
    {"mainnet, version 12's first block", quillstone::MAINNET, 1978433, plain, 12},
    {"mainnet, version 16", quillstone::MAINNET, 2689608, plain, 16},
    {"testnet, version 16", quillstone::TESTNET, 1983520, plain, 16},
    {"testnet, just below it", quillstone::TESTNET, 1983519, plain, 15},
    {"stagenet, version 15", quillstone::STAGENET, 1151000, plain, 15},
    {"CLSAG at a low height", quillstone::MAINNET, 10, clsag, 13},
    {"Bulletproofs+ at a low height", quillstone::MAINNET, 10, plus, 15},
    {"a view-tagged output at a low height", quillstone::MAINNET, 10, tagged, 15},
    {"CLSAG after version 16", quillstone::MAINNET, 3000000, clsag, 16},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The result is the larger of the schedule's version and the lowest one the form allows. CLSAG
    // stands for 13: at height 10 it lifts the answer to 13, and at height 3000000, where the
    // schedule already says 16, it changes nothing.
    EXPECT_EQ(rules::block_version_floor(c.net, c.height, c.tx), c.version);
  }
}
