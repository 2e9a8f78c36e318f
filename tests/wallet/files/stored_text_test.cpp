/*
 * Checks that mend_stored_names() rewrites attribute and tag names that are not UTF-8, putting
 * U+FFFD for bad bytes, and leaves notes, labels, descriptions and values untouched. Each test
 * fills a cache state, runs the mending on it in place, and compares both the state and the
 * returned report: how many names changed, and which kept their bytes because the mended form was
 * taken.
 */
#include "wallet/files/stored_text.h"

#include <string>

#include <gtest/gtest.h>

using namespace tools::wallet2_records;

namespace
{
  const std::string r = "\xef\xbf\xbd";  // U+FFFD

  using tags_t = std::pair<std::map<std::string, std::string>, std::vector<std::string>>;
  using attributes_t = std::unordered_map<std::string, std::string>;
}

TEST(stored_text, mends_names_only_and_leaves_every_value_as_stored)
{
  wallet_cache_state s;
  crypto::hash first{}, second{};
  second.data[0] = 1;
  s.m_tx_notes = {{first, "caf\xe9"}, {second, "caf\xc3\xa9"}};
  s.m_address_book.resize(2);
  s.m_address_book[0].m_description = "\xff\xfe";
  s.m_address_book[1].m_description = "book";
  s.m_subaddress_labels = {{"Primary account", "a\xc3"}, {"\xe2\x82"}};
  s.m_attributes = {{"k\xe9", "v\xff"}, {"plain", "text"}, {"wallet2.description", "d\xed\xa0\x80"}};
  // A tag in the accounts' list only is a tag as well.
  s.m_account_tags = {{{"t\xe9", "d\xff"}, {"other", "fine"}}, {"t\xe9", "", "other", "u\xf5"}};
  // A copy from before the mending, to compare the untouched fields with.
  const wallet_cache_state stored = s;

  // Mended names are UTF-8: a second pass finds nothing and changes nothing.
  for (const std::size_t renamed : {3u, 0u})
  {
    SCOPED_TRACE(renamed);
    const stored_name_mending m = mend_stored_names(s);
    // Three on the first pass: one attribute name and the tags t and u with their bad bytes. The t
    // tag is in the tag list and on an account but counts once. The second pass runs on the mended
    // state and finds 0.
    EXPECT_EQ(m.renamed, renamed);
    EXPECT_TRUE(m.kept_attribute_names.empty());
    EXPECT_TRUE(m.kept_tag_names.empty());
    EXPECT_EQ(s.m_tx_notes, stored.m_tx_notes);
    EXPECT_EQ(s.m_address_book[0].m_description, "\xff\xfe");
    EXPECT_EQ(s.m_address_book[1].m_description, "book");
    EXPECT_EQ(s.m_subaddress_labels, stored.m_subaddress_labels);
    EXPECT_EQ(s.m_attributes,
              (attributes_t{{"k" + r, "v\xff"}, {"plain", "text"}, {"wallet2.description", "d\xed\xa0\x80"}}));
    // The u tag is renamed on its account but gains no entry in the tag list.
    EXPECT_EQ(s.m_account_tags, (tags_t{{{"t" + r, "d\xff"}, {"other", "fine"}}, {"t" + r, "", "other", "u" + r}}));
  }
}

TEST(stored_text, a_name_whose_mended_form_is_taken_keeps_its_bytes_and_its_value)
{
  struct attributes_case
  {
    const char* what;
    attributes_t stored;
    attributes_t mended;
    std::size_t renamed;
    std::vector<std::string> kept;
  };
  // Bytes e9 and ff after k both mend to the same name, so only one can have it, and none if a
  // valid name already does. Since e9 sorts before ff, k e9 wins whatever order the unordered map
  // yields. Two bad bytes give two U+FFFD, so the names in the last case stay apart.
  const attributes_case cases[] = {
    {"a UTF-8 name holds the form", {{"k" + r, "valid"}, {"k\xe9", "a"}, {"k\xff", "b"}},
     {{"k" + r, "valid"}, {"k\xe9", "a"}, {"k\xff", "b"}}, 0, {"k\xe9", "k\xff"}},
    {"the first in byte order takes it", {{"k\xff", "b"}, {"k\xe9", "a"}}, {{"k" + r, "a"}, {"k\xff", "b"}}, 1,
     {"k\xff"}},
    {"different forms do not meet", {{"k\xe9", "a"}, {"k\xe9\xe9", "b"}}, {{"k" + r, "a"}, {"k" + r + r, "b"}}, 2, {}},
  };
  for (const attributes_case& c : cases)
  {
    wallet_cache_state s;
    s.m_attributes = c.stored;
    const stored_name_mending m = mend_stored_names(s);
    EXPECT_EQ(s.m_attributes, c.mended) << c.what;
    EXPECT_EQ(m.renamed, c.renamed) << c.what;
    EXPECT_EQ(m.kept_attribute_names, c.kept) << c.what;
    EXPECT_TRUE(m.kept_tag_names.empty()) << c.what;
  }

  // A tag is renamed, or kept, in the tag list and on every account alike.
  wallet_cache_state s;
  // The accounts list t ff first, yet t e9 takes the mended form: byte order decides here too, not
  // position.
  s.m_account_tags = {{{"t\xff", "y"}, {"t\xe9", "x"}}, {"t\xff", "t\xe9", "t\xff"}};
  const stored_name_mending m = mend_stored_names(s);
  EXPECT_EQ(s.m_account_tags, (tags_t{{{"t" + r, "x"}, {"t\xff", "y"}}, {"t\xff", "t" + r, "t\xff"}}));
  EXPECT_EQ(m.renamed, 1u);
  // Reported once, though the name is in the tag list and on two accounts.
  EXPECT_EQ(m.kept_tag_names, std::vector<std::string>{"t\xff"});
  EXPECT_TRUE(m.kept_attribute_names.empty());
}
