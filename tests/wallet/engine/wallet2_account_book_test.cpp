// The user's records: address book rows by position, notes, attributes and
// the description, account tags and their descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_account_fixtures.h"

using peek = tools::wallet2_test_access;
using kavrel_test::filled;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  // The spend key is filled with b and the view key with b + 1, so callers step by two to share no
  // key between addresses: address(1) holds 1 and 2, address(3) holds 3 and 4.
  quillstone::account_public_address address(std::uint8_t b)
  {
    return {filled<crypto::public_key>(b), filled<crypto::public_key>(b + 1)};
  }

  // Keeps the row order, so one comparison against a list checks the count, the order and the
  // texts together.
  std::vector<std::string> descriptions(const tools::wallet2& w)
  {
    std::vector<std::string> d;
    for (const auto& row : w.get_address_book())
      d.push_back(row.m_description);
    return d;
  }
}

TEST(wallet2_book, rows_are_added_edited_and_deleted_by_position)
{
  auto w = account_test::wallet(false);
  const crypto::hash8 zero_id{};
  const crypto::hash8 some_id = filled<crypto::hash8>(0x42);

  ASSERT_TRUE(w->add_address_book_row(address(1), nullptr, "none", false));
  // A pointer that is not null sets the flag, whatever bytes it points to; the nullptr of the row
  // before leaves it off.
  ASSERT_TRUE(w->add_address_book_row(address(3), &zero_id, "zero id", true));
  ASSERT_TRUE(w->add_address_book_row(address(5), &some_id, "some id", false));
  ASSERT_TRUE(w->add_address_book_row(address(5), &some_id, "some id", false));  // duplicates are kept

  // This is a copy. It doesn't follow the edits below, which is why it is fetched again after the
  // steps.
  auto book = w->get_address_book();
  ASSERT_EQ(book.size(), 4u);
  // No payment id and a zero payment id hold the same bytes; only the flag
  // tells them apart.
  EXPECT_EQ(book[0].m_payment_id, zero_id);
  EXPECT_FALSE(book[0].m_has_payment_id);
  EXPECT_EQ(book[1].m_payment_id, zero_id);
  EXPECT_TRUE(book[1].m_has_payment_id);
  EXPECT_TRUE(book[1].m_is_subaddress);
  EXPECT_EQ(book[2].m_payment_id, some_id);
  EXPECT_EQ(book[2].m_address.m_spend_public_key, filled<crypto::public_key>(5));

  struct step
  {
    const char* what;
    std::function<bool()> op;
    bool result;
    std::vector<std::string> after;
  };
  // The steps run in order, each on the list the one before left, so positions mean the current
  // rows. After row 0 is deleted three rows remain: 3 is then the first position past the end and
  // 2 is the last row.
  const std::vector<step> steps = {
    {"edit row 1", [&] { return w->set_address_book_row(1, address(7), nullptr, "edited", false); }, true,
     {"none", "edited", "some id", "some id"}},
    {"edit past the end", [&] { return w->set_address_book_row(4, address(7), nullptr, "x", false); }, false,
     {"none", "edited", "some id", "some id"}},
    {"delete row 0", [&] { return w->delete_address_book_row(0); }, true, {"edited", "some id", "some id"}},
    {"delete past the end", [&] { return w->delete_address_book_row(3); }, false, {"edited", "some id", "some id"}},
    {"delete the last", [&] { return w->delete_address_book_row(2); }, true, {"edited", "some id"}},
  };
  for (const step& s : steps)
  {
    // The operation must run before the list is read. A refused one returns false and has to leave
    // the list unchanged, hence the repeated lists in the table.
    EXPECT_EQ(s.op(), s.result) << s.what;
    EXPECT_EQ(descriptions(*w), s.after) << s.what;
  }
  // Row 0 is now the row edited at position 1, since the first row was deleted after the edit. It
  // was added with a payment id, so a cleared flag shows that the nullptr of the edit took effect.
  book = w->get_address_book();
  EXPECT_FALSE(book[0].m_has_payment_id);  // the edit replaced every field
  EXPECT_EQ(book[0].m_address.m_spend_public_key, filled<crypto::public_key>(7));
}

TEST(wallet2_book, notes_attributes_and_the_description)
{
  auto w = account_test::wallet(false);
  const crypto::hash tx = filled<crypto::hash>(1);
  EXPECT_EQ(w->get_tx_note(tx), "");
  w->set_tx_note(tx, "rent");
  // A second note for the same transaction replaces the first; nothing is appended.
  w->set_tx_note(tx, "rent, march");
  EXPECT_EQ(w->get_tx_note(tx), "rent, march");
  EXPECT_EQ(w->get_tx_note(filled<crypto::hash>(2)), "");

  // Filled beforehand to show that a failed lookup leaves the caller's string alone.
  std::string value = "untouched";
  EXPECT_FALSE(w->get_attribute("colour", value));
  EXPECT_EQ(value, "untouched");
  w->set_attribute("colour", "blue");
  EXPECT_TRUE(w->get_attribute("colour", value));
  EXPECT_EQ(value, "blue");

  EXPECT_EQ(peek::get_description(*w), "");
  peek::set_description(*w, "savings");
  EXPECT_EQ(peek::get_description(*w), "savings");
  // The description is kept among the attributes under this key, so setting that attribute and
  // setting the description touch the same value.
  EXPECT_TRUE(w->get_attribute("wallet2.description", value));
  EXPECT_EQ(value, "savings");

  EXPECT_EQ(peek::get_tx_device_data(*w, tx), "");
  // Written straight into the cache; the getter answers with an empty string for a transaction
  // without an entry, as just checked.
  peek::cache(*w).m_tx_device[tx] = "device data";
  EXPECT_EQ(peek::get_tx_device_data(*w, tx), "device data");

  EXPECT_FALSE(peek::keys_file_locked(*w));  // no file
  EXPECT_FALSE(peek::uses_old_file_format(*w));
}

TEST(wallet2_book, account_tags_follow_the_accounts_that_carry_them)
{
  auto w = account_test::keyed_wallet(false);
  w->add_subaddress_account("one");
  w->add_subaddress_account("two");
  ASSERT_EQ(w->get_num_subaddress_accounts(), 3u);

  {
    // Index 5 fails after account 0 got the tag.
    log_capture logs("wallet.wallet2:ERROR");
    // With three accounts the valid indices are 0 to 2. The call checks each index as it reaches
    // it and undoes nothing when one fails, so a caller that catches this error may find part of
    // its accounts tagged.
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->set_account_tag({0, 5}, "savings"); }),
              "Account index out of bound");
    EXPECT_EQ(logs.count("account_index >= get_num_subaddress_accounts(). THROW EXCEPTION: "
                         "error::wallet_internal_error"),
              1u)
      << logs.all_text();
  }
  EXPECT_EQ(peek::cache(*w).m_account_tags.second[0], "savings");

  w->set_account_tag({1}, "savings");
  // The first part maps each tag to its description; the second holds one tag per account by
  // index, with an empty string for an untagged account such as account 2 here.
  auto tags = w->get_account_tags();
  EXPECT_EQ(tags.second, (std::vector<std::string>{"savings", "savings", ""}));
  EXPECT_EQ(tags.first.count("savings"), 1u);
  w->set_account_tag_description("savings", "long term");
  EXPECT_EQ(w->get_account_tags().first.at("savings"), "long term");

  {
    // The message is looked for at debug level, because giving an account the tag it has already
    // is no error. The description set above must survive this, which the line after the block
    // checks.
    log_capture logs("wallet.wallet2:DEBUG");
    w->set_account_tag({1}, "savings");
    EXPECT_EQ(logs.count("This tag is already assigned to this account"), 1u);
  }
  EXPECT_EQ(w->get_account_tags().first.at("savings"), "long term");

  // Once no account carries it, the tag and its description are gone.
  w->set_account_tag({0, 1}, "");
  EXPECT_EQ(w->get_account_tags().first.count("savings"), 0u);
  // Only a tag that some account carries can be described. The empty tag has a check and a message
  // of its own, because it stands for "no tag".
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->set_account_tag_description("savings", "x"); }),
            "Tag is unregistered");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->set_account_tag_description("", "x"); }),
            "Tag must not be empty");
}
