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
    return std::string(1, static_cast<char>(tag)) + std::string(size, static_cast<char>(fill));
  }

  std::vector<quillstone::tx_extra_field> extra(const std::vector<std::string>& nonces)
  {
    std::vector<quillstone::tx_extra_field> fields;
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
    if (found.kind == choice::encrypted)
      EXPECT_EQ(found.short_id, kavrel_test::filled<crypto::hash8>(0xab));
    if (found.kind == choice::plain)
      EXPECT_EQ(found.long_id, kavrel_test::filled<crypto::hash>(0xcd));
    if (found.kind != choice::plain)
      EXPECT_EQ(found.long_id, crypto::hash{});
  }
}
