/*
 * Exercises the reading, writing and editing of a transaction's extra field, a byte string of
 * tagged entries. Inputs are spelled as hex and turned into bytes by the local helpers, and
 * results are turned back into hex for comparison. Parsing comes first, since lookup, sorting and
 * removal all depend on splitting the bytes into entries. A repeated theme is what survives a
 * failure: entries before a bad byte are kept by the parser, while editing functions leave their
 * target unchanged.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "log_capture.h"
#include "test_support.h"

using namespace quillstone;
using bytes = std::vector<std::uint8_t>;

namespace
{
  bytes hexb(const std::string& h)
  {
    const auto v = kavrel_test::from_hex(h);
    return bytes(v.begin(), v.end());
  }

  std::string hex(const bytes& b) { return kavrel_test::to_hex(b.data(), b.size()); }

  std::string rep(const char* byte_hex, std::size_t n)
  {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += byte_hex;
    return s;
  }

  crypto::public_key pub(unsigned char v)
  {
    crypto::public_key k;
    std::memset(k.data, v, 32);
    return k;
  }

  // A public key entry is the tag 01 and 32 key bytes with no length, 33 bytes in all.
  std::string pk_entry(const char* b) { return "01" + rep(b, 32); }

  // Each readable entry written back.
  bytes rewritten(const std::vector<tx_extra_field>& fields)
  {
    // All fields go through one archive, so the result is their encodings joined in order and can
    // be compared with the whole input.
    std::ostringstream ss;
    serialization::binary_archive<true> ar(ss);
    for (const auto& f : fields)
      EXPECT_TRUE(serialization::write_tx_extra_field(ar, f));
    const std::string s = ss.str();
    return bytes(s.begin(), s.end());
  }
}

TEST(tx_extra, parses_each_entry_kind_and_rewrites_it_byte_for_byte)
{
  struct case_t
  {
    const char* name;
    std::string hex;
    std::size_t entries;
  };
  // Lengths and counts are varints: ff 01 is 255 and e8 07 is 104 + 7 * 128 = 1000. Padding has no
  // length; its size includes the tag, so 255 means the tag and 254 zeros. A merge-mining block of
  // 0x21 = 33 bytes holds one depth byte and a 32-byte root. In the mixed case the two final zeros
  // are one padding entry.
  const case_t cases[] = {
    {"empty", "", 0},
    {"padding of one", "00", 1},
    {"padding of 255", "00" + rep("00", 254), 1},
    {"public key", pk_entry("11"), 1},
    {"two public keys", pk_entry("11") + pk_entry("22"), 2},
    {"nonce of 255", "02ff01" + rep("ab", 255), 1},
    {"empty nonce", "0200", 1},
    {"merge-mining tag", "0321" "05" + rep("cd", 32), 1},
    {"additional keys", "0402" + rep("33", 64), 1},
    {"no additional keys", "0400", 1},
    {"minergate of 1000", "dee807" + rep("01", 1000), 1},
    {"mixed", pk_entry("11") + "020901" + rep("ee", 8) + "0401" + rep("44", 32) + "0000", 4},
  };
  for (const auto& c : cases)
  {
    const bytes extra = hexb(c.hex);
    std::vector<tx_extra_field> fields;
    ASSERT_TRUE(parse_tx_extra(extra, fields)) << c.name;
    EXPECT_EQ(fields.size(), c.entries) << c.name;
    EXPECT_EQ(hex(rewritten(fields)), c.hex) << c.name;
  }
}

TEST(tx_extra, refuses_malformed_entries_keeping_those_before)
{
  struct case_t
  {
    const char* name;
    std::string hex;
    std::size_t kept;
  };
  // Each input breaks one rule. 80 02 announces 256 nonce bytes, one above the limit; 02 05
  // promises five bytes with two left; 04 03 needs 96 key bytes and has 64. A merge-mining block
  // must be filled exactly by depth and root, so 32 and 34 both fail with a one-byte depth. 80 00
  // spells depth 0 in two bytes where one is enough.
  const case_t cases[] = {
    {"short key", "01" + rep("11", 31), 0},
    {"padding of 256", "00" + rep("00", 255), 0},
    {"non-zero in padding", "000005", 0},
    {"key then bad tag", pk_entry("11") + "05", 1},
    {"nonce of 256", "028002" + rep("ab", 256), 0},
    {"nonce longer than input", "0205" "0102", 0},
    {"merge-mining block of 34", "0322" "05" + rep("cd", 33), 0},
    {"merge-mining block of 32", "0320" + rep("cd", 32), 0},
    {"merge-mining depth not canonical", "0322" "8000" + rep("cd", 32), 0},
    {"tag 03 last", "03", 0},
    {"additional count beyond input", "0403" + rep("33", 64), 0},
    // A length or count cut off by the end of the extra: reading it as 0
    // would not rewrite to the same bytes.
    {"tag 02 last", pk_entry("11") + "02", 1},
    {"tag 04 last", "04", 0},
    {"tag de last", "de", 0},
    {"truncated nonce length", "0280", 0},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("qs:INFO");
    const bytes extra = hexb(c.hex);
    std::vector<tx_extra_field> fields;
    EXPECT_FALSE(parse_tx_extra(extra, fields)) << c.name;
    // Entries read before the fault stay in the list, which is why the cases with a leading key
    // expect 1.
    EXPECT_EQ(fields.size(), c.kept) << c.name;
    EXPECT_EQ(logs.count("qs", "failed to deserialize extra field. extra = " + c.hex), 1u) << c.name;
  }
}

TEST(tx_extra, public_keys_are_found_by_index_even_before_a_bad_byte)
{
  EXPECT_EQ(get_tx_pub_key_from_extra(bytes{}), crypto::null_pkey);
  EXPECT_TRUE(get_additional_tx_pub_keys_from_extra(bytes{}).empty());

  // The index counts public key entries only: the additional keys between the two do not shift the
  // second key from index 1.
  const bytes two = hexb(pk_entry("11") + "0401" + rep("33", 32) + pk_entry("22"));
  EXPECT_EQ(get_tx_pub_key_from_extra(two, 0), pub(0x11));
  EXPECT_EQ(get_tx_pub_key_from_extra(two, 1), pub(0x22));
  EXPECT_EQ(get_tx_pub_key_from_extra(two, 2), crypto::null_pkey);
  const auto additional = get_additional_tx_pub_keys_from_extra(two);
  ASSERT_EQ(additional.size(), 1u);
  EXPECT_EQ(additional[0], pub(0x33));

  // The parse fails at the tag 05, but the lookup still searches the entries read before it.
  const bytes broken = hexb(pk_entry("11") + "05");
  EXPECT_EQ(get_tx_pub_key_from_extra(broken), pub(0x11));
  transaction_prefix p;
  p.extra = broken;
  EXPECT_EQ(get_tx_pub_key_from_extra(p), pub(0x11));

  std::vector<tx_extra_field> fields;
  parse_tx_extra(two, fields);
  // Holds a marker, as the search must not write to its output when no entry of that type exists.
  tx_extra_nonce nonce{"untouched"};
  EXPECT_FALSE(find_tx_extra_field_by_type(fields, nonce));
  EXPECT_EQ(nonce.nonce, "untouched");
}

TEST(tx_extra, payment_ids_travel_in_the_nonce)
{
  crypto::hash id;
  std::memset(id.data, 0x5a, 32);
  crypto::hash8 short_id;
  std::memset(short_id.data, 0x6b, 8);
  blobdata nonce;
  // The first nonce byte tells the two forms apart: 00 with a 32-byte id, 01 with an 8-byte one. A
  // reader for one form refuses the other.
  set_payment_id_to_tx_extra_nonce(nonce, id);
  EXPECT_EQ(kavrel_test::to_hex(nonce), "00" + rep("5a", 32));
  crypto::hash got_id{};
  crypto::hash8 got_short{};
  EXPECT_TRUE(get_payment_id_from_tx_extra_nonce(nonce, got_id));
  EXPECT_EQ(got_id, id);
  EXPECT_FALSE(get_encrypted_payment_id_from_tx_extra_nonce(nonce, got_short));

  // The setter replaces the earlier 33 bytes instead of appending to them, leaving 9.
  set_encrypted_payment_id_to_tx_extra_nonce(nonce, short_id);
  EXPECT_EQ(kavrel_test::to_hex(nonce), "01" + rep("6b", 8));
  EXPECT_TRUE(get_encrypted_payment_id_from_tx_extra_nonce(nonce, got_short));
  EXPECT_EQ(got_short, short_id);

  // The first nonce has the right tag but is one byte short, the second has the right length but
  // an unknown tag. The explicit length 1 is needed because a string built from a literal alone
  // would stop at the zero byte.
  for (const std::string& bad : {std::string("\x00", 1) + std::string(31, 'x'), std::string("\x02", 1) + std::string(8, 'x')})
  {
    crypto::hash keep{};
    crypto::hash8 keep8{};
    EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(bad, keep));
    EXPECT_FALSE(get_encrypted_payment_id_from_tx_extra_nonce(bad, keep8));
    EXPECT_EQ(keep, crypto::hash{});
  }
}

TEST(tx_extra, writer_bounds_padding_and_nonces)
{
  std::ostringstream ss;
  serialization::binary_archive<true> ar(ss);
  // Size 0 and size 1 would look alike on the wire, because the tag itself is the first padding
  // byte and is written in any case.
  EXPECT_TRUE(serialization::write_tx_extra_field(ar, tx_extra_padding{0}));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "00");
  EXPECT_FALSE(serialization::write_tx_extra_field(ar, tx_extra_padding{256}));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "0000");  // the tag went out first
  EXPECT_FALSE(ar.good());

  // A fresh stream and archive are needed, since the failed write left the first archive in a bad
  // state.
  std::ostringstream ss2;
  serialization::binary_archive<true> ar2(ss2);
  EXPECT_FALSE(serialization::write_tx_extra_field(ar2, tx_extra_nonce{std::string(256, 'n')}));
  EXPECT_FALSE(ar2.good());
}

TEST(tx_extra, appending_entries)
{
  bytes extra;
  EXPECT_TRUE(add_tx_pub_key_to_extra(extra, pub(0x11)));
  EXPECT_EQ(extra.size(), 33u);
  EXPECT_TRUE(add_tx_pub_key_to_extra(extra, pub(0x22)));
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 1), pub(0x22));

  bytes n;
  EXPECT_TRUE(add_extra_nonce_to_tx_extra(n, std::string(200, 'a')));
  // Lengths above 127 take two bytes: c8 01 is 72 + 128 = 200.
  EXPECT_EQ(kavrel_test::to_hex(n.data(), 3), "02c801");
  n.clear();
  EXPECT_TRUE(add_extra_nonce_to_tx_extra(n, std::string(255, 'a')));
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(n, fields));
  EXPECT_EQ(std::get<tx_extra_nonce>(fields[0]).nonce.size(), 255u);
  const bytes before = n;
  // 255 bytes is the longest nonce accepted. One more is refused and nothing is appended, not even
  // the tag.
  EXPECT_FALSE(add_extra_nonce_to_tx_extra(n, std::string(256, 'a')));
  EXPECT_EQ(n, before);
  n.clear();
  EXPECT_TRUE(add_extra_nonce_to_tx_extra(n, ""));
  EXPECT_EQ(hex(n), "0200");

  bytes mm;
  crypto::hash root;
  std::memset(root.data, 0x77, 32);
  EXPECT_TRUE(add_mm_merkle_root_to_tx_extra(mm, root, 31));
  EXPECT_EQ(hex(mm), "03211f" + rep("77", 32));
  // The list still holds the nonce parsed earlier; parsing replaces it, so index 0 is the new
  // entry.
  ASSERT_TRUE(parse_tx_extra(mm, fields));
  EXPECT_EQ(std::get<tx_extra_merge_mining_tag>(fields[0]).depth, 31u);
  EXPECT_EQ(std::get<tx_extra_merge_mining_tag>(fields[0]).merkle_root, root);
  // Depth 31 is the largest accepted here. After the refusal the size is still 35: tag, length,
  // depth and a 32-byte root.
  EXPECT_FALSE(add_mm_merkle_root_to_tx_extra(mm, root, 32));
  EXPECT_EQ(mm.size(), 35u);

  bytes add;
  EXPECT_TRUE(add_additional_tx_pub_keys_to_extra(add, {}));
  EXPECT_EQ(hex(add), "0400");
  // Appends a second entry of the same kind behind the empty one.
  EXPECT_TRUE(add_additional_tx_pub_keys_to_extra(add, {pub(1), pub(2)}));
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(add).size(), 0u);  // the first entry counts
}

TEST(tx_extra, sorting_groups_kinds_in_canonical_order)
{
  const std::string nonce = "020301" "0203";
  const std::string additional = "0401" + rep("33", 32);
  struct case_t
  {
    const char* name;
    std::string in;
    bool keep_unparsed;
    bool ok;
    std::string out;
  };
  // The order is public keys, additional keys, nonce, merge mining, minergate, padding, and
  // entries of one kind keep their relative order. Padding has to come last because the parser
  // takes a zero tag as running to the end and refuses any other byte after it. With
  // keep_unparsed, the bytes from the first unreadable tag onwards are appended as they stand, so
  // an input bad from its first byte comes back whole.
  const case_t cases[] = {
    {"nonce before key", nonce + pk_entry("11"), false, true, pk_entry("11") + nonce},
    {"two keys around additional keys", pk_entry("11") + additional + pk_entry("22"), false, true,
     pk_entry("11") + pk_entry("22") + additional},
    {"every kind", "de0101" + std::string("0321") + "01" + rep("cd", 32) + nonce + additional + pk_entry("11") + "0000",
     false, true, pk_entry("11") + additional + nonce + "0321" "01" + rep("cd", 32) + "de0101" "0000"},
    {"empty", "", false, true, ""},
    {"bad tag refused", pk_entry("11") + "05", false, false, "unchanged"},
    {"unparsed tail kept", nonce + pk_entry("11") + "070102", true, true, pk_entry("11") + nonce + "070102"},
    {"bad first tag kept as is", "07" + nonce, true, true, "07" + nonce},
  };
  for (const auto& c : cases)
  {
    const bytes in = hexb(c.in);
    // A marker byte shows whether a refused sort wrote to the output.
    bytes out = hexb("aa");
    EXPECT_EQ(sort_tx_extra(in, out, c.keep_unparsed), c.ok) << c.name;
    EXPECT_EQ(hex(out), c.ok ? c.out : "aa") << c.name;

    // Input and output may be the same vector, and a refusal must then leave the input intact.
    bytes in_place = in;
    EXPECT_EQ(sort_tx_extra(in_place, in_place, c.keep_unparsed), c.ok) << c.name;
    EXPECT_EQ(hex(in_place), c.ok ? c.out : c.in) << c.name;
  }
}

TEST(tx_extra, removing_every_entry_of_one_kind)
{
  const std::string nonce = "020201" "02";
  const std::string additional = "0401" + rep("33", 32);
  bytes extra = hexb(pk_entry("11") + nonce + additional);
  EXPECT_TRUE(remove_field_from_tx_extra(extra, typeid(tx_extra_nonce)));
  EXPECT_EQ(hex(extra), pk_entry("11") + additional);
  const bytes before = extra;
  // Removing a kind that does not occur counts as success and changes nothing; an empty extra
  // behaves the same way.
  EXPECT_TRUE(remove_field_from_tx_extra(extra, typeid(tx_extra_mysterious_minergate)));
  EXPECT_EQ(extra, before);

  bytes broken = hexb(pk_entry("11") + nonce + "05");
  const bytes broken_before = broken;
  // The nonce could be found here, but the tag 05 after it makes the parse fail, so the removal is
  // refused as a whole.
  EXPECT_FALSE(remove_field_from_tx_extra(broken, typeid(tx_extra_nonce)));
  EXPECT_EQ(broken, broken_before);

  bytes empty;
  EXPECT_TRUE(remove_field_from_tx_extra(empty, typeid(tx_extra_pub_key)));
}
