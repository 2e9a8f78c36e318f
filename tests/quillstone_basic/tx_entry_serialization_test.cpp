/*
 * Fixes the byte layout of destination and source entries by comparing written records with
 * hand-assembled hex and reading them back. The fixtures supply entries whose keys are numbered,
 * so a swapped field shows up as the wrong number. Further tests patch single bytes of a valid
 * record to reach the reader's refusals, and cut vector input one byte short of what its count
 * needs. The last test looks at raw memory after a source is destroyed.
 */
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "quillstone_basic/tx_entry_serialization.h"
#include "record_fixtures.h"

using namespace record_fixtures;
using kavrel_test::to_hex;
using quillstone::tx_destination_entry;
using quillstone::tx_source_entry;

namespace
{
  // In order: ring size 1, pair member count 2, offset 300 as a varint (ac 02 is 44 + 2 * 128),
  // the pair's dest and mask, real_output, the transaction key, one additional key behind its
  // count, the output index 2, the amount 1000, the RingCT flag, the mask and the four multisig
  // keys. The index, amount and real_output are fixed eight-byte little-endian numbers, unlike the
  // ring offset.
  const std::string source_hex = "01" "02" "ac02" + key_hex(5) + key_hex(6) + "0000000000000000" + key_hex(7) +
                                 "01" + key_hex(8) + "0200000000000000" + "e803000000000000" + "01" + key_hex(9) +
                                 key_hex(10) + key_hex(11) + key_hex(12) + key_hex(13);
}

TEST(tx_entry_serialization, destination_is_text_amount_keys_and_two_flag_bytes)
{
  struct case_t
  {
    tx_destination_entry d;
    std::string hex;
  };
  const std::vector<case_t> cases = {
    {destination("", 0, 1, 2, false, false), "00" "00" + key_hex(1) + key_hex(2) + "00" "00"},
    {destination("ab", 300, 3, 4, true, true), "026162" "ac02" + key_hex(3) + key_hex(4) + "01" "01"},
    {destination("", 1, 5, 6, false, true), "00" "01" + key_hex(5) + key_hex(6) + "00" "01"},
  };
  for (const auto& c : cases)
  {
    const std::string wire = write_bytes(c.d, serialization::write_tx_destination_entry);
    EXPECT_EQ(to_hex(wire), c.hex);
    // Every field starts out different from the first two cases' values or gets overwritten, so a
    // field the reader skipped would keep its old content and show.
    tx_destination_entry back = destination("old", 9, 9, 9, true, true);
    ASSERT_TRUE(read_all(wire, back, serialization::read_tx_destination_entry));
    expect_same(back, c.d);
  }
}

TEST(tx_entry_serialization, flag_bytes_other_than_zero_read_as_true_and_write_back_as_one)
{
  struct case_t
  {
    std::string sub, integrated;
    bool expect_sub, expect_integrated;
  };
  const std::vector<case_t> cases = {{"02", "ff", true, true}, {"00", "80", false, true}, {"7f", "00", true, false}};
  for (const auto& c : cases)
  {
    const std::string wire = bytes_of("00" "00" + key_hex(1) + key_hex(2) + c.sub + c.integrated);
    tx_destination_entry d;
    ASSERT_TRUE(read_all(wire, d, serialization::read_tx_destination_entry));
    EXPECT_EQ(d.is_subaddress, c.expect_sub);
    EXPECT_EQ(d.is_integrated, c.expect_integrated);
    const std::string rewritten = write_bytes(d, serialization::write_tx_destination_entry);
    // The flags start at byte 66: one byte for the empty text's length, one for the amount 0 and
    // 32 for each of two keys.
    EXPECT_EQ(to_hex(rewritten.substr(66)), std::string(c.expect_sub ? "01" : "00") + (c.expect_integrated ? "01" : "00"));
  }

  // The same for the RingCT flag of a source.
  std::string wire = bytes_of(source_hex);
  // The sum is 157, the offset of the flag: ring size, pair count, varint, two keys, real_output,
  // transaction key, counted additional key, index and amount come before it.
  wire[1 + 1 + 2 + 64 + 8 + 32 + 33 + 8 + 8] = '\x40';
  tx_source_entry s;
  ASSERT_TRUE(read_all(wire, s, serialization::read_tx_source_entry));
  EXPECT_TRUE(s.rct);
  EXPECT_EQ(to_hex(write_bytes(s, serialization::write_tx_source_entry)), source_hex);
}

TEST(tx_entry_serialization, source_is_ring_pairs_then_fixed_fields_and_nonce_record)
{
  const std::string wire = write_bytes(source(), serialization::write_tx_source_entry);
  EXPECT_EQ(to_hex(wire), source_hex);

  tx_source_entry s;
  ASSERT_TRUE(read_all(wire, s, serialization::read_tx_source_entry));
  ASSERT_EQ(s.outputs.size(), 1u);
  EXPECT_EQ(s.outputs[0].first, 300u);
  EXPECT_EQ(s.outputs[0].second.dest, K(5));
  EXPECT_EQ(s.outputs[0].second.mask, K(6));
  EXPECT_EQ(s.real_out_tx_key, P(7));
  EXPECT_EQ(s.real_out_additional_tx_keys, std::vector<crypto::public_key>{P(8)});
  EXPECT_EQ(s.real_output_in_tx_index, 2u);
  EXPECT_EQ(s.amount, 1000u);
  EXPECT_EQ(s.mask, K(9));
  EXPECT_EQ(s.multisig_kLRki.k, K(10));
  EXPECT_EQ(s.multisig_kLRki.ki, K(13));
}

TEST(tx_entry_serialization, source_refuses_bad_pairs_and_a_real_output_outside_the_ring)
{
  struct case_t
  {
    const char* what;
    std::string hex;
  };
  // Byte 1 is the pair's member count; byte 68 starts real_output.
  std::string three = source_hex, one = source_hex, outside = source_hex;
  // Positions in the string count hex digits, two to a byte, so byte 1 is at 2 and byte 68 at 2 *
  // 68.
  three.replace(2, 2, "03");
  one.replace(2, 2, "01");
  outside.replace(2 * 68, 2, "01");
  // The empty ring keeps the record from real_output onwards. That field is 0, yet a ring of no
  // members has no index 0, so it is refused too.
  const std::vector<case_t> cases = {
    {"pair of three", three},
    {"pair of one", one},
    {"real output 1 of 1", outside},
    {"empty ring", "00" + source_hex.substr(2 + 2 + 4 + 128)},
  };
  for (const auto& c : cases)
  {
    tx_source_entry s;
    EXPECT_FALSE(read_all(bytes_of(c.hex), s, serialization::read_tx_source_entry)) << c.what;
  }

  tx_source_entry s = source();
  // The writer applies the same bound: index 1 in a ring of one clears ok, which starts as true so
  // that the change is visible.
  s.real_output = 1;
  bool ok = true;
  write_bytes(s, serialization::write_tx_source_entry, &ok);
  EXPECT_FALSE(ok);
}

TEST(tx_entry_serialization, vectors_refuse_counts_their_smallest_records_could_not_fill)
{
  // Two destinations need at least 136 bytes and two sources 438.
  std::vector<tx_destination_entry> dsts{destination("x", 1, 1, 1, false, false)};
  // An empty destination takes 1 + 1 + 32 + 32 + 1 + 1 = 68 bytes, so 135 bytes after the count
  // are one short of two records. The entry already in dsts must be gone after the refusal.
  const std::string dst_wire = bytes_of("02") + std::string(135, '\0');
  binary_archive<false> ar(dst_wire.data(), dst_wire.size());
  EXPECT_FALSE(serialization::read_tx_destination_entry_vector(ar, dsts));
  EXPECT_TRUE(dsts.empty());

  std::vector<tx_source_entry> srcs;
  const std::string src_wire = bytes_of("02") + std::string(437, '\0');
  binary_archive<false> ar2(src_wire.data(), src_wire.size());
  EXPECT_FALSE(serialization::read_tx_source_entry(ar2, srcs));
  // Only the count has been consumed, so the refusal comes before any record is read. The smallest
  // source, with no ring members or additional keys, is 219 bytes.
  EXPECT_EQ(ar2.position(), 1);

  std::vector<tx_destination_entry> two{destination("", 1, 1, 2, false, false), destination("ab", 2, 3, 4, true, false)};
  const std::string wire = write_bytes(two, serialization::write_tx_destination_entry_vector);
  EXPECT_EQ(wire.size(), 1u + 68u + 70u);
  std::vector<tx_destination_entry> back;
  ASSERT_TRUE(read_all(wire, back, serialization::read_tx_destination_entry_vector));
  ASSERT_EQ(back.size(), 2u);
  expect_same(back[1], two[1]);
}

TEST(tx_entry_serialization, a_source_wipes_its_multisig_nonce_when_it_dies)
{
  // The object is built in storage that outlives it, so its bytes can still be inspected after the
  // explicit destructor call. The offset of k is taken while the object is alive.
  std::aligned_storage_t<sizeof(tx_source_entry), alignof(tx_source_entry)> storage;
  auto* s = new (&storage) tx_source_entry(source());
  const auto* k = reinterpret_cast<const unsigned char*>(&s->multisig_kLRki.k);
  const std::size_t offset = k - reinterpret_cast<const unsigned char*>(&storage);
  s->~tx_source_entry();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&storage) + offset;
  EXPECT_EQ(to_hex(bytes, 32), std::string(64, '0'));
}
