#include "wallet/files/transfer_store.h"
#include "wallet/files/wallet_cache_format.h"

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "file_fixtures.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;

namespace
{
  // A transfer of output key P(key) received at `height`, holding KI(image).
  transfer_details transfer(std::uint64_t height, std::uint8_t key, std::uint8_t image, bool known = true)
  {
    transfer_details td;
    td.m_block_height = height;
    td.m_tx.edit().vout.push_back({1, quillstone::txout_to_key{P(key)}});
    td.m_internal_output_index = 0;
    td.m_key_image = KI(image);
    td.m_key_image_known = known;
    return td;
  }

  // The cache holds the list and its look-ups; the store changes them.
  wallet_cache_state three_transfers()
  {
    wallet_cache_state s;
    s.owned_outputs().add_transfer(transfer(10, 0x01, 0x11), P(0x01), true);
    s.owned_outputs().add_transfer(transfer(20, 0x02, 0x12), P(0x02), true);
    s.owned_outputs().add_transfer(transfer(30, 0x03, 0x13), P(0x03), true);
    return s;
  }

  // The secrets a transfer holds in plain members, each in bytes no other
  // fixture here holds (the output keys below run from 0x01 to 0x64).
  const rct::key secret_mask = K(0xd5);
  const rct::key secret_nonce = K(0xd6);

  std::string bytes_of(const rct::key& k) { return std::string(reinterpret_cast<const char*>(k.bytes), sizeof(k.bytes)); }

  transfer_details holding_secrets(transfer_details td)
  {
    td.m_mask = secret_mask;
    td.m_multisig_k = {secret_nonce};
    return td;
  }

  // The outputs a refresh finds one by one: transfer i at height i, under
  // output key P(i + 1), each holding the secrets.
  void add_found_outputs(wallet_cache_state& s, std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      const std::uint8_t key = static_cast<std::uint8_t>(i + 1);
      s.owned_outputs().add_transfer(holding_secrets(transfer(i, key, key)), P(key), true);
    }
  }

  // transfer_indices_hold, and every entry names the transfer that holds
  // its key: what the scan relies on when it follows an index.
  ::testing::AssertionResult indices_match(const wallet_cache_state& s)
  {
    if (!transfer_indices_hold(s))
      return ::testing::AssertionFailure() << "an index names no transfer";
    for (const auto& entry : s.m_key_images)
      if (s.m_transfers[entry.second].m_key_image != entry.first)
        return ::testing::AssertionFailure() << "key image entry names transfer " << entry.second;
    for (const auto& entry : s.m_pub_keys)
      if (s.m_transfers[entry.second].get_public_key() != entry.first)
        return ::testing::AssertionFailure() << "output key entry names transfer " << entry.second;
    return ::testing::AssertionSuccess();
  }
}

TEST(transfer_store, adding_and_truncating_from_a_height_keep_transfer_indices_hold)
{
  struct truncate_case
  {
    const char* what;
    std::uint64_t height;
    std::size_t removed;
    std::vector<std::uint8_t> keys_left;  // output keys, in list order
  };
  const std::vector<truncate_case> cases = {
    {"above every transfer", 31, 0, {0x01, 0x02, 0x03}},
    {"the last transfer", 30, 1, {0x01, 0x02}},
    {"a tail of two", 11, 2, {0x01}},
    {"everything", 0, 3, {}},
  };
  for (const auto& c : cases)
  {
    wallet_cache_state s = three_transfers();
    ASSERT_TRUE(indices_match(s)) << c.what;
    EXPECT_EQ(s.owned_outputs().truncate_from_height(c.height), c.removed) << c.what;
    ASSERT_EQ(s.m_transfers.size(), c.keys_left.size()) << c.what;
    EXPECT_EQ(s.m_key_images.size(), c.keys_left.size()) << c.what;
    EXPECT_EQ(s.m_pub_keys.size(), c.keys_left.size()) << c.what;
    for (std::size_t i = 0; i < c.keys_left.size(); ++i)
      EXPECT_EQ(s.owned_outputs().find_output(P(c.keys_left[i])), i) << c.what;
    EXPECT_TRUE(indices_match(s)) << c.what;
  }

  // A transfer replaced by a larger output under the same key keeps its
  // index and takes the later height: cutting below that height removes it
  // from the middle, and those after it move down with their entries.
  wallet_cache_state s = three_transfers();
  s.m_transfers[0].m_block_height = 40;
  EXPECT_EQ(s.owned_outputs().truncate_from_height(35), 1u);
  EXPECT_EQ(s.owned_outputs().find_output(P(0x02)), 0u);
  EXPECT_EQ(s.owned_outputs().find_output(P(0x03)), 1u);
  EXPECT_FALSE(s.owned_outputs().find_output(P(0x01)));
  EXPECT_EQ(s.m_key_images.count(KI(0x11)), 0u);
  EXPECT_TRUE(indices_match(s));

  // An image not known in full is not indexed, and a rebuild indexes only
  // full images.
  wallet_cache_state partial;
  partial.owned_outputs().add_transfer(transfer(50, 0x04, 0x14, false), P(0x04), false);
  partial.owned_outputs().add_transfer(transfer(5, 0x05, 0x15), P(0x05), true);
  EXPECT_EQ(partial.m_key_images.count(KI(0x14)), 0u);
  EXPECT_EQ(partial.owned_outputs().truncate_from_height(50), 1u);
  EXPECT_EQ(partial.m_key_images.at(KI(0x15)), 0u);
  EXPECT_TRUE(indices_match(partial));
}

TEST(transfer_store, a_replaced_key_image_leaves_no_entry_behind)
{
  struct replace_case
  {
    const char* what;
    bool old_image_is_another_transfers;
    bool old_image_known;
  };
  const std::vector<replace_case> cases = {
    {"a known image replaced", false, true},
    {"a partial image replaced", false, false},
    {"the old image is another transfer's", true, true},
  };
  for (const auto& c : cases)
  {
    wallet_cache_state s = three_transfers();
    s.m_transfers[1].m_key_image_known = c.old_image_known;
    s.m_transfers[1].m_key_image_request = true;
    s.m_transfers[1].m_key_image_partial = !c.old_image_known;
    if (c.old_image_is_another_transfers)
      s.m_key_images[KI(0x12)] = 2;
    s.owned_outputs().replace_key_image(1, KI(0x22));
    EXPECT_EQ(s.m_key_images.at(KI(0x22)), 1u) << c.what;
    EXPECT_EQ(s.m_key_images.count(KI(0x12)), c.old_image_is_another_transfers ? 1u : 0u) << c.what;
    const transfer_details& td = s.m_transfers[1];
    EXPECT_EQ(td.m_key_image, KI(0x22)) << c.what;
    EXPECT_TRUE(td.m_key_image_known && !td.m_key_image_request && !td.m_key_image_partial) << c.what;
    EXPECT_TRUE(transfer_indices_hold(s)) << c.what;
  }

  // The same image again changes nothing; an index past the end is refused
  // with nothing changed.
  wallet_cache_state s = three_transfers();
  s.owned_outputs().replace_key_image(0, KI(0x11));
  EXPECT_TRUE(indices_match(s));
  EXPECT_THROW(s.owned_outputs().replace_key_image(3, KI(0x23)), std::out_of_range);
  EXPECT_EQ(s.m_key_images.count(KI(0x23)), 0u);
  EXPECT_TRUE(indices_match(s));
}

TEST(transfer_store, replacing_a_range_keeps_transfer_indices_hold)
{
  struct range_case
  {
    const char* what;
    std::size_t offset;
    std::vector<bool> kept;
    std::size_t new_size;
  };
  const std::vector<range_case> cases = {
    {"the middle transfer replaced", 1, {false}, 3},
    {"one kept, the next replaced", 1, {true, false}, 3},
    {"replaced and the list cut after it", 0, {false}, 1},
    {"the list grown by the import", 2, {false, false}, 4},
    {"everything kept, then dropped past it", 0, {true}, 1},
  };
  for (const auto& c : cases)
  {
    wallet_cache_state s = three_transfers();
    std::vector<transfer_details> rebuilt;
    for (std::size_t i = 0; i < c.kept.size(); ++i)
    {
      const std::size_t t = c.offset + i;
      const auto byte = [t](int base) { return static_cast<std::uint8_t>(base + t); };
      rebuilt.push_back(c.kept[i] ? s.m_transfers[t] : transfer(60, byte(0x40), byte(0x50)));
    }
    s.owned_outputs().replace_range(c.offset, std::move(rebuilt), c.kept, c.new_size);
    ASSERT_EQ(s.m_transfers.size(), c.new_size) << c.what;
    for (std::size_t i = 0; i < c.kept.size(); ++i)
    {
      const std::size_t t = c.offset + i;
      const std::uint8_t key = c.kept[i] ? static_cast<std::uint8_t>(0x01 + t) : static_cast<std::uint8_t>(0x40 + t);
      EXPECT_EQ(s.owned_outputs().find_output(P(key)), t) << c.what;
    }
    // No entry outlives its transfer, and none of a replaced one stays.
    for (std::size_t t = 0; t < 3; ++t)
      if (t >= c.new_size || (t >= c.offset && t < c.offset + c.kept.size() && !c.kept[t - c.offset]))
      {
        const std::uint8_t key = static_cast<std::uint8_t>(0x01 + t);
        EXPECT_FALSE(s.owned_outputs().find_output(P(key))) << c.what << ", transfer " << t;
      }
    EXPECT_TRUE(transfer_indices_hold(s)) << c.what;
  }

  // A range that does not fit changes nothing.
  wallet_cache_state s = three_transfers();
  std::vector<transfer_details> two(2);
  EXPECT_THROW(s.owned_outputs().replace_range(2, std::move(two), {false, false}, 3), std::invalid_argument);
  std::vector<transfer_details> one(1);
  EXPECT_THROW(s.owned_outputs().replace_range(0, std::move(one), {false, false}, 3), std::invalid_argument);
  EXPECT_EQ(s.m_transfers.size(), 3u);
  EXPECT_TRUE(indices_match(s));
}

TEST(transfer_store, clearing_keeps_key_images_only_when_asked)
{
  wallet_cache_state s = three_transfers();
  s.owned_outputs().clear_transfers(true);
  EXPECT_TRUE(s.m_transfers.empty());
  EXPECT_TRUE(s.m_pub_keys.empty());
  EXPECT_EQ(s.m_key_images.size(), 3u);
  EXPECT_FALSE(transfer_indices_hold(s));  // until the rescan finds them again
  s.owned_outputs().clear_transfers();
  EXPECT_TRUE(s.m_key_images.empty());
  EXPECT_TRUE(transfer_indices_hold(s));
}

TEST(transfer_store, no_change_of_the_list_leaves_an_outputs_secrets_in_freed_memory)
{
  // The list grows by moving its records to a larger room, a detach moves
  // the records after a gap down and drops the tail in place, and an import
  // cuts, grows or overwrites it: no room given back, then or when the
  // wallet closes (which wipes the records it still lists), may hold an
  // output's mask or multisig nonce. 100 outputs are found one by one; each
  // change below runs on them and the wallet closes.
  struct change
  {
    const char* what;
    std::function<void(wallet_cache_state&)> run;
  };
  const auto replaced = [](std::size_t first, std::size_t count) {
    std::vector<transfer_details> rebuilt;
    rebuilt.reserve(count);  // the test's own growth would give masks back
    for (std::size_t t = first; t < first + count; ++t)
      rebuilt.push_back(holding_secrets(transfer(60, static_cast<std::uint8_t>(0x80 + t), 0x80)));
    return rebuilt;
  };
  const std::vector<change> changes = {
    {"none: the outputs found, then the close", [](wallet_cache_state&) {}},
    {"a detach of the last 50", [](wallet_cache_state& s) { EXPECT_EQ(s.owned_outputs().truncate_from_height(50), 50u); }},
    {"a detach of one replaced output from the middle",
     [](wallet_cache_state& s) {
       s.m_transfers[10].m_block_height = 200;
       EXPECT_EQ(s.owned_outputs().truncate_from_height(150), 1u);
     }},
    {"an import cutting the list to 50",
     [](wallet_cache_state& s) { s.owned_outputs().replace_range(0, {}, {}, 50); }},
    {"an import growing the list past its room",
     [](wallet_cache_state& s) { s.owned_outputs().replace_range(100, {}, {}, 300); }},
    {"an import overwriting ten records",
     [&](wallet_cache_state& s) { s.owned_outputs().replace_range(20, replaced(20, 10), std::vector<bool>(10), 100); }},
    {"an import keeping ten records as they were",
     [](wallet_cache_state& s) {
       std::vector<transfer_details> same(s.m_transfers.begin() + 20, s.m_transfers.begin() + 30);
       s.owned_outputs().replace_range(20, std::move(same), std::vector<bool>(10, true), 100);
     }},
    {"the list emptied", [](wallet_cache_state& s) { s.owned_outputs().clear_transfers(); }},
  };
  for (const auto& [secret, pattern] : {std::pair{"a mask", bytes_of(secret_mask)}, {"a nonce", bytes_of(secret_nonce)}})
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
      SCOPED_TRACE(std::string(changes[i].what) + ": " + secret);
      auto s = std::make_unique<wallet_cache_state>();
      kavrel_test::allocation_probe probe;
      // The growth is watched in the first case; the others watch their
      // own change alone.
      if (i == 0)
        probe.watch_freed(pattern);
      add_found_outputs(*s, 100);
      if (i != 0)
        probe.watch_freed(pattern);
      changes[i].run(*s);
      EXPECT_TRUE(indices_match(*s));
      wipe_cache_secrets(*s);
      s.reset();
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
}

TEST(transfer_store, an_output_taken_back_when_its_entry_cannot_be_made_leaves_no_secret_in_freed_memory)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  // Three outputs in a room of four: the fourth fits, and its look-up
  // entry is the first thing that needs memory.
  for (const std::string& pattern : {bytes_of(secret_mask), bytes_of(secret_nonce)})
  {
    auto s = std::make_unique<wallet_cache_state>();
    add_found_outputs(*s, 3);
    ASSERT_EQ(s->m_transfers.capacity(), 4u);
    transfer_details fourth = holding_secrets(transfer(3, 0x04, 0x04));
    bool refused = false;
    std::size_t left = 0;
    bool indices_held = false;
    std::size_t freed_with_secret = 0;
    {
      // Nothing below may take memory while the probe refuses it.
      kavrel_test::allocation_probe probe(1);
      probe.watch_freed(pattern);
      try
      {
        s->owned_outputs().add_transfer(std::move(fourth), P(0x04), true);
      }
      catch (const std::bad_alloc&)
      {
        refused = true;
      }
      left = s->m_transfers.size();
      indices_held = transfer_indices_hold(*s);
      wipe_cache_secrets(*s);
      s.reset();
      freed_with_secret = probe.freed_with_pattern();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(left, 3u);
    EXPECT_TRUE(indices_held);
    EXPECT_EQ(freed_with_secret, 0u);
  }
}
