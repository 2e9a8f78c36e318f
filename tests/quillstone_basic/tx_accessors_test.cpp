/*
 * Checks the helpers that read and build parts of a transaction: ring offset conversion, output
 * targets, coinbase detection and the caches a transaction carries. The offset tests work on
 * literal lists. The cache test hashes a genesis fixture first, so that there are valid caches to
 * copy, and then follows them through copying, assignment, self-assignment and reset.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "log_capture.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"

using namespace quillstone;
using offsets = std::vector<std::uint64_t>;

TEST(tx_accessors, offsets_convert_between_relative_and_absolute)
{
  // The input need not be sorted: 7, 3, 10 is put in order as 3, 7, 10, and the steps from 0 are
  // then 3, 4, 3. A duplicate becomes a step of 0.
  EXPECT_EQ(absolute_output_offsets_to_relative({7, 3, 10}), (offsets{3, 4, 3}));
  EXPECT_EQ(relative_output_offsets_to_absolute({3, 4, 3}), (offsets{3, 7, 10}));
  EXPECT_EQ(absolute_output_offsets_to_relative({}), offsets{});
  EXPECT_EQ(relative_output_offsets_to_absolute({}), offsets{});
  EXPECT_EQ(absolute_output_offsets_to_relative({5, 5}), (offsets{5, 0}));
}

// The plain form wraps as the chain resolves old rings; the unwrapped form
// refuses a running sum past 2^64 - 1 but keeps repeats; only rings with
// neither strictly ascend.
TEST(tx_accessors, wrapping_and_repeating_rings_in_each_form)
{
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // Sums are taken modulo 2^64, so a step of top moves back by one (5 + top gives 4) and a step of
  // top - 149 moves back by 150 (200 becomes 50).
  const struct
  {
    const char* name;
    offsets relative;
    offsets wrapped;  // what the plain form gives
    bool wraps;
    bool ascends;
  } cases[] = {
      {"empty", {}, {}, false, true},
      {"one member", {7}, {7}, false, true},
      {"honest", {3, 4, 3}, {3, 7, 10}, false, true},
      {"up to the last index", {top - 2, 1, 1}, {top - 2, top - 1, top}, false, true},
      {"a repeat", {5, 0, 3}, {5, 5, 8}, false, false},
      {"a step back by wrapping", {5, top, 1, 1}, {5, 4, 5, 6}, true, false},
      {"past the last index", {top - 1, 1, 1}, {top - 1, top, 0}, true, false},
      {"young first, then old ones", {200, top - 149, 10}, {200, 50, 60}, true, false},
      {"two outputs named eight times", {9, 3, top - 2, 3, top - 2, 3, top - 2, 3}, {9, 12, 9, 12, 9, 12, 9, 12},
       true, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relative_output_offsets_to_absolute(c.relative), c.wrapped);
    EXPECT_EQ(output_offsets_ascend(c.relative), c.ascends);
    const auto unwrapped = unwrapped_output_offsets_to_absolute(c.relative);
    // A wrapping ring yields no value at all. The ring with a repeat does not wrap, so it still
    // yields 5, 5, 8 although it fails the ascent check.
    ASSERT_EQ(unwrapped.has_value(), !c.wraps);
    if (unwrapped)
    {
      EXPECT_EQ(*unwrapped, c.wrapped);
    }
  }
}

TEST(tx_accessors, output_keys_and_view_tags)
{
  const crypto::public_key key = format_fixtures::random_pub();
  tx_out tagged, plain, scripthash;
  set_tx_out(10, key, true, crypto::view_tag{0x3c}, tagged);
  // With the flag false the view tag argument is ignored and the target is a plain txout_to_key.
  set_tx_out(11, key, false, crypto::view_tag{0x3c}, plain);
  scripthash.target = txout_to_scripthash{};

  crypto::public_key got;
  ASSERT_TRUE(get_output_public_key(tagged, got));
  EXPECT_EQ(got, key);
  EXPECT_EQ(tagged.amount, 10u);
  ASSERT_TRUE(get_output_view_tag(tagged).has_value());
  EXPECT_EQ(get_output_view_tag(tagged)->data, 0x3c);
  ASSERT_TRUE(get_output_public_key(plain, got));
  EXPECT_TRUE(std::holds_alternative<txout_to_key>(plain.target));
  EXPECT_FALSE(get_output_view_tag(plain).has_value());
  // Starts from a known value, so that a failed lookup can be seen to leave its output argument as
  // it was.
  crypto::public_key untouched = crypto::null_pkey;
  kavrel_test::log_capture logs("qs:ERROR");
  EXPECT_FALSE(get_output_public_key(scripthash, untouched));
  EXPECT_EQ(logs.count("qs", "Unexpected output target type found: quillstone::txout_to_scripthash"), 1u);
  EXPECT_EQ(untouched, crypto::null_pkey);
}

TEST(tx_accessors, coinbase_is_exactly_one_generation_input)
{
  transaction tx;
  EXPECT_FALSE(is_coinbase(tx));
  tx.vin = {txin_gen{1}};
  EXPECT_TRUE(is_coinbase(tx));
  // The number of inputs matters as well as their kind: a second generation input rules the
  // transaction out.
  tx.vin = {txin_gen{1}, txin_gen{2}};
  EXPECT_FALSE(is_coinbase(tx));
  tx.vin = {txin_to_key{}};
  EXPECT_FALSE(is_coinbase(tx));
}

TEST(tx_accessors, copies_carry_valid_caches_and_self_assignment_drops_them)
{
  transaction tx = format_fixtures::genesis_tx(format_fixtures::genesis_tx_a);
  const crypto::hash id = get_transaction_hash(tx);
  ASSERT_TRUE(tx.hash_valid && tx.blob_size_valid);

  const transaction copy(tx);
  EXPECT_TRUE(copy.hash_valid);
  EXPECT_EQ(copy.hash, id);
  EXPECT_EQ(copy.prefix_size, tx.prefix_size.load());

  transaction assigned;
  assigned = tx;
  EXPECT_TRUE(assigned.hash_valid);
  EXPECT_EQ(tx_to_blob(assigned), tx_to_blob(tx));

  // Self-assignment clears the cache flags but must keep the contents, so the blob stays the same
  // and hashing again gives the same id.
  const blobdata before = tx_to_blob(tx);
  transaction& self = tx;
  tx = self;
  EXPECT_FALSE(tx.hash_valid);
  EXPECT_FALSE(tx.blob_size_valid);
  EXPECT_EQ(tx_to_blob(tx), before);
  EXPECT_EQ(get_transaction_hash(tx), id);

  tx.set_null();
  EXPECT_EQ(tx.version, 1u);
  EXPECT_TRUE(tx.vin.empty() && tx.extra.empty() && tx.signatures.empty());
  EXPECT_EQ(tx.prefix_size, 0u);
  EXPECT_FALSE(tx.hash_valid);
}
