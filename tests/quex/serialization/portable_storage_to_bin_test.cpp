// The binary form as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "byte_stream.h"
#include "log_capture.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_to_bin.h"
#include "test_support.h"

using kavrel_test::to_hex;
using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::harray;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // The nine bytes, in hex, that open each stored document in these tests; the entry count of the
  // root section comes straight after them.
  const std::string header = "011101010101020101";

  std::string stored_hex(portable_storage& ps)
  {
    quex::byte_slice out;
    EXPECT_TRUE(ps.store_to_binary(out));
    return to_hex(out.data(), out.size());
  }

  // The stream starts empty, so its size must equal the byte count that pack_varint returns.
  std::string varint_hex(std::size_t v)
  {
    quex::byte_stream s;
    const std::size_t n = quex::serialization::pack_varint(s, v);
    EXPECT_EQ(n, s.size());
    return to_hex(s.data(), s.size());
  }
}

TEST(storage_binary_writer, writes_the_worked_examples)
{
  {
    portable_storage ps;
    EXPECT_EQ(stored_hex(ps), header + "00");
  }
  {
    portable_storage ps;
    ps.set_value("b", std::string("hi"), nullptr);
    ps.set_value("a", std::uint32_t(5), nullptr);
    // "b" was set first, yet "a" is written first because entries go out in name order. The count
    // 2 is written as 08 (2 shifted left by two bits). Then 01 61 is the name length and 'a', 06
    // the type, and 05000000 the value 5, low byte first; "hi" has type 0a and length 2, again 08.
    EXPECT_EQ(stored_hex(ps), header + "08" + "01610605000000" + "01620a086869");
  }
  {
    portable_storage ps;
    harray h = ps.insert_first_value("v", std::uint16_t(1), nullptr);
    ps.insert_next_value(h, std::uint16_t(2));
    // An array's type byte is the element's type with the top bit set: 07 becomes 87. The element
    // count follows, then the bare values without a type byte each.
    EXPECT_EQ(stored_hex(ps), header + "04" + "0176870801000200");
  }
  {
    portable_storage ps;
    hsection child = nullptr;
    ps.insert_first_section("s", child, nullptr);
    ps.set_value("x", std::int8_t(-1), child);
    // After 8c and the count 1 (04), the section in the array is written as its own entry count
    // (04) followed by its entries, with no type byte of its own.
    EXPECT_EQ(stored_hex(ps), header + "04" + "01738c04040178" "04ff");
  }
}

TEST(storage_binary_writer, writes_each_kind_of_value)
{
  struct value_case
  {
    storage_entry value;
    std::string hex;
  };
  // Expected bytes start with the type, followed by the value. Integers are little-endian and
  // two's complement, so an int16 of -2 is feff. The string with a NUL is built with its length,
  // since the literal alone would end at "a"; length 3 gives 0c. Empty arrays still write their
  // element type and a zero count.
  const std::vector<value_case> cases = {
    {std::uint64_t(0x0102030405060708ull), "050807060504030201"},
    {std::uint32_t(5), "0605000000"},
    {std::uint16_t(0x1234), "073412"},
    {std::uint8_t(255), "08ff"},
    {std::int64_t(-2), "01feffffffffffffff"},
    {std::int32_t(-2), "02feffffff"},
    {std::int16_t(-2), "03feff"},
    {std::int8_t(-1), "04ff"},
    {1.5, "09000000000000f83f"},
    {false, "0b00"},
    {true, "0b01"},
    {std::string(), "0a00"},
    {std::string("a\0b", 3), "0a0c610062"},
    {section(), "0c00"},
    {array_entry(array_entry_t<std::string>()), "8a00"},
    {array_entry(array_entry_t<section>()), "8c00"},
    {array_entry(array_entry_t<array_entry>()), "8d00"},
  };
  for (const auto& c : cases)
  {
    portable_storage ps;
    ASSERT_TRUE(ps.set_value("k", storage_entry(c.value), nullptr));
    // The prefix is the same for all cases: 04 for one entry, 01 for the name length and 6b for
    // "k".
    EXPECT_EQ(stored_hex(ps), header + "04016b" + c.hex);
  }
}

TEST(storage_binary_writer, writes_arrays_with_their_element_encoding)
{
  portable_storage ps;
  harray h = ps.insert_first_value("b", true, nullptr);
  ps.insert_next_value(h, false);
  h = ps.insert_first_value("s", std::string("x"), nullptr);
  ps.insert_next_value(h, std::string(""));
  h = ps.insert_first_value("d", 1.5, nullptr);
  h = ps.insert_first_value("i", std::int64_t(-1), nullptr);
  ps.insert_next_value(h, std::int64_t(2));
  // Four entries give the count 10 (4 times 4 is 16). They appear as b, d, i, s, although "s" was
  // added second. In the string array each element carries its own length: 0478 is "x" and 00 the
  // empty string.
  EXPECT_EQ(stored_hex(ps), header + "10" + "01628b080100" + "0164" "8904000000000000f83f" +
                              "0169" "8108ffffffffffffffff0200000000000000" + "01738a08" "0478" "00");

  // An array of 64 elements has a two-byte count.
  portable_storage big;
  h = big.insert_first_value("u", std::uint8_t(7), nullptr);
  for (int i = 1; i < 64; ++i)
    big.insert_next_value(h, std::uint8_t(7));
  // Compares only the first six bytes after the header. 64 no longer fits in one byte, so it is
  // written as 64 * 4 + 1 = 257, which is 0101.
  EXPECT_EQ(stored_hex(big).substr(0, header.size() + 12), header + "04" "0175" "88" "0101");

  // An array of arrays holds complete inner arrays.
  array_entry_t<array_entry> outer;
  array_entry_t<std::uint8_t> inner;
  inner.m_array = {1, 2};
  outer.m_array.push_back(array_entry(inner));
  outer.m_array.push_back(array_entry(array_entry_t<std::string>()));
  portable_storage nested;
  ASSERT_TRUE(nested.set_value("n", array_entry(std::move(outer)), nullptr));
  // Unlike sections in an array, each inner array repeats its type byte, so one outer array can
  // hold a uint8 array (88) next to an empty string array (8a).
  EXPECT_EQ(stored_hex(nested), header + "04016e" "8d08" "88080102" "8a00");
}

TEST(storage_binary_writer, varint_widths_and_limit)
{
  struct varint_case
  {
    std::size_t value;
    const char* hex;
  };
  // The low two bits give the width (0, 1, 2, 3 for 1, 2, 4 or 8 bytes) and the value sits above
  // them, low byte first. For 300: 300 * 4 + 1 = 1201 = 0x04b1, written b1 04. The pairs 63/64,
  // 16383/16384 and 1073741823/1073741824 stand on either side of each change of width.
  const std::vector<varint_case> cases = {
    {0, "00"},
    {2, "08"},
    {63, "fc"},
    {64, "0101"},
    {300, "b104"},
    {16383, "fdff"},
    {16384, "02000100"},
    {1073741823, "feffffff"},
    {1073741824, "0300000001000000"},
    {4611686018427387903ull, "ffffffffffffffff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(varint_hex(c.value), c.hex) << c.value;

  log_capture logs("*:ERROR");
  quex::byte_stream s;
  // This is 2 to the power 62, one more than fits in the 62 bits left beside the width bits.
  EXPECT_THROW(quex::serialization::pack_varint(s, 4611686018427387904ull), std::runtime_error);
  EXPECT_EQ(logs.count("serialization", "failed to pack varint - too big amount = 4611686018427387904"), 1u)
    << logs.all_text();
}

TEST(storage_binary_writer, bounds_entry_names)
{
  {
    portable_storage ps;
    // 254 is the longest name accepted. Its length is a plain byte, fe, and not a varint, which
    // would have been f903.
    ASSERT_TRUE(ps.set_value(std::string(254, 'n'), true, nullptr));
    const std::string hex = stored_hex(ps);
    EXPECT_EQ(hex.substr(header.size(), 4), "04fe");
  }
  struct bad_name
  {
    std::string name;
    std::string message;
  };
  const std::vector<bad_name> cases = {
    {std::string(255, 'n'), "storage_entry_name is too long: 255, val: " + std::string(255, 'n')},
    {std::string(), "storage_entry_name is empty"},
  };
  for (const auto& c : cases)
  {
    // Made anew for each case so that the counts below start from zero.
    log_capture logs("*:ERROR");
    portable_storage ps;
    // The insert operations refuse empty names; the writer checks anyway.
    ps.root_section()->m_entries[c.name] = std::uint8_t(1);
    quex::byte_slice slice;
    EXPECT_FALSE(ps.store_to_binary(slice));
    quex::byte_stream stream;
    // Failure does not roll the stream back: the header and the count stay in it, so after a false
    // result the caller must not use what was appended.
    EXPECT_FALSE(ps.store_to_binary(stream));
    // The section's count was written before its names were looked at.
    EXPECT_EQ(to_hex(stream.data(), stream.size()), header + "04");
    EXPECT_EQ(logs.count("serialization", c.message), 4u) << logs.all_text();
    EXPECT_EQ(logs.count("serialization", "Exception at [portable_storage::store_to_binary], what=" + c.message), 2u);
  }
}

TEST(storage_binary_writer, appends_after_bytes_already_in_a_stream)
{
  portable_storage ps;
  ps.set_value("a", std::uint8_t(1), nullptr);
  quex::byte_stream stream;
  // The bytes 7879 must survive in front of the document, as the stream form only appends; the
  // slice form discards what its target held.
  stream.write("xy", 2);
  ASSERT_TRUE(ps.store_to_binary(stream));
  EXPECT_EQ(to_hex(stream.data(), stream.size()), "7879" + header + "04" "0161" "0801");
}

TEST(storage_binary_writer, byte_slice_form_replaces_the_target)
{
  portable_storage ps;
  ps.set_value("a", std::uint8_t(1), nullptr);
  quex::byte_slice slice(std::string("previous content"));
  ASSERT_TRUE(ps.store_to_binary(slice, 16384));
  EXPECT_EQ(to_hex(slice.data(), slice.size()), header + "04" "0161" "0801");
}

TEST(storage_binary_writer, leaves_the_document_unchanged)
{
  portable_storage ps;
  hsection child = nullptr;
  harray h = ps.insert_first_section("list", child, nullptr);
  hsection second = nullptr;
  ps.insert_next_section(h, second);
  hsection walk = nullptr;
  ASSERT_NE(ps.get_first_section("list", walk, nullptr), nullptr);
  const std::string first = stored_hex(ps);
  // The walk position is untouched by writing.
  EXPECT_TRUE(ps.get_next_section(h, walk));
  // The writer must not use the array's own walk to visit elements. If it did, the position would
  // have moved to the end and the step above would fail instead of yielding the second section.
  EXPECT_EQ(walk, second);
  EXPECT_EQ(stored_hex(ps), first);
}
