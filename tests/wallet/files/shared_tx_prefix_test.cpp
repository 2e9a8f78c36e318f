/*
 * Checks a holder that keeps a transaction prefix as its serialized bytes and parses them on the
 * first get(). Copies share one held prefix until edit() is called, which gives a sharing copy its
 * own and drops the bytes, as they no longer match. The tests follow a prefix through both ways
 * in, from a parsed prefix and from_bytes(), and then through changes, unreadable bytes and
 * threads racing for the first parse.
 */
#include "wallet/files/shared_tx_prefix.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixtures.h"
#include "quillstone_basic/quillstone_serialization.h"

using namespace file_fixtures;
using tools::wallet2_records::shared_tx_prefix;
using kavrel_test::to_hex;

namespace
{
  // The yardstick for the tests: a fresh run of the prefix writer, independent of any bytes a
  // holder keeps.
  std::string prefix_bytes(const quillstone::transaction_prefix& p)
  {
    return written([&](binary_archive<true>& ar) { return serialization::write_transaction_prefix(ar, p); });
  }

  std::string held_bytes(const shared_tx_prefix& p)
  {
    // A null pointer means no bytes are held; it becomes an empty string here, as a std::string
    // must not be built from null.
    const auto held = p.bytes();
    return held.first ? std::string(reinterpret_cast<const char*>(held.first), held.second) : std::string();
  }
}

TEST(shared_tx_prefix, a_prefix_is_held_as_the_bytes_writing_it_gives_and_reads_back_equal)
{
  struct row
  {
    const char* name;
    quillstone::transaction_prefix prefix;
  };
  quillstone::transaction_prefix locked = v2_tx();
  // Seven bits go in each byte, so two bytes end at 16383 and three at 2097151; 300000 is written
  // e0 a7 12.
  locked.unlock_time = 300000;  // a varint of three bytes
  const std::vector<row> rows = {{"version 1", v1_tx()}, {"version 2", v2_tx()}, {"locked", locked}};
  for (const row& r : rows)
  {
    const shared_tx_prefix held = r.prefix;
    EXPECT_EQ(to_hex(held_bytes(held)), to_hex(prefix_bytes(r.prefix))) << r.name;
    // Asked before the first get(), so the holder answers while it may still have only the bytes.
    EXPECT_EQ(held.unlock_time(), r.prefix.unlock_time) << r.name;
    EXPECT_EQ(to_hex(prefix_bytes(held.get())), to_hex(prefix_bytes(r.prefix))) << r.name;
    EXPECT_EQ(&held.get(), &held.get()) << r.name << ": parsed once, then kept";
    // Read from bytes, as an open does.
    const std::string bytes = prefix_bytes(r.prefix);
    const shared_tx_prefix read = shared_tx_prefix::from_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                               bytes.size(), r.prefix.unlock_time);
    EXPECT_EQ(to_hex(held_bytes(read)), to_hex(bytes)) << r.name;
    EXPECT_EQ(to_hex(prefix_bytes(*read)), to_hex(bytes)) << r.name;
  }
  // A default holder has no bytes, yet can still be read, as an empty prefix.
  const shared_tx_prefix none;
  EXPECT_EQ(none.bytes().first, nullptr);
  EXPECT_EQ(none.unlock_time(), 0u);
  EXPECT_TRUE(none->vin.empty());
}

TEST(shared_tx_prefix, a_changed_prefix_drops_its_bytes_and_reads_as_changed)
{
  shared_tx_prefix mine = v2_tx();
  const shared_tx_prefix other = mine;
  ASSERT_TRUE(mine.shares_with(other));

  // Shared: the change goes to a copy of its own.
  mine.edit().unlock_time = 40;
  EXPECT_FALSE(mine.shares_with(other));
  EXPECT_EQ(mine.bytes().first, nullptr);
  EXPECT_EQ(mine.unlock_time(), 40u);
  EXPECT_EQ(other.unlock_time(), 0u);
  // The other holder keeps both its value and its bytes after the change to mine.
  EXPECT_EQ(to_hex(held_bytes(other)), to_hex(prefix_bytes(v2_tx())));

  // Held alone, even parsed already: changed in place, the bytes dropped.
  shared_tx_prefix alone = v1_tx();
  // Taken before the edit, to show by its address that a sole holder is changed without a copy.
  const quillstone::transaction_prefix* parsed = &alone.get();
  alone.edit().unlock_time = 41;
  EXPECT_EQ(&alone.get(), parsed);
  EXPECT_EQ(alone.bytes().first, nullptr);
  EXPECT_EQ(alone.unlock_time(), 41u);
  EXPECT_EQ(alone->unlock_time, 41u);

  // edit() also works on a holder that was never given a prefix.
  shared_tx_prefix empty;
  empty.edit().version = 2;
  EXPECT_EQ(empty->version, 2u);
}

TEST(shared_tx_prefix, a_prefix_the_format_cannot_hold_stays_parsed)
{
  quillstone::transaction_prefix odd = v2_tx();
  // The writer refuses version 7, so there are no bytes to hold and the parsed prefix is kept as
  // the only form.
  odd.version = 7;
  odd.unlock_time = 5;
  const shared_tx_prefix held = odd;
  EXPECT_EQ(held.bytes().first, nullptr);
  EXPECT_EQ(held->version, 7u);
  EXPECT_EQ(held.unlock_time(), 5u);
}

TEST(shared_tx_prefix, bytes_that_do_not_read_are_refused_on_the_first_read)
{
  // No bytes at all, an unknown version, and a good prefix with one byte left over, which shows
  // that a parse must use up its input. The length 5 is given because the zeros would otherwise
  // end the string early.
  for (const std::string& bytes : {std::string(), std::string("\x07\x00\x00\x00\x00", 5), prefix_bytes(v1_tx()) + "x"})
  {
    // Building from bad bytes does not throw; only reading does.
    const shared_tx_prefix held =
      shared_tx_prefix::from_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
    EXPECT_THROW(held.get(), std::logic_error) << to_hex(bytes);
  }
}

TEST(shared_tx_prefix, readers_meeting_on_the_first_read_all_see_one_prefix)
{
  for (int round = 0; round < 20; ++round)
  {
    // A new holder each round, because only the first get() on one has a parse to race for.
    const shared_tx_prefix held = v2_tx();
    // Sized up front, so each thread writes its own element and the vector never reallocates under
    // them.
    std::vector<const quillstone::transaction_prefix*> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i)
      readers.emplace_back([&, i] { seen[i] = &held.get(); });
    for (std::thread& t : readers)
      t.join();
    for (const auto* p : seen)
      EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->vout.size(), 2u);
  }
}
