// The binary form as read: the bounded reader, its limits and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "byte_slice.h"
#include "log_capture.h"
#include "span.h"
#include "storages/portable_storage.h"
#include "test_support.h"

using kavrel_test::from_hex;
using kavrel_test::to_hex;
using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // The nine bytes that come before the root section. As header_tests shows, a change in the
  // fourth or the eighth byte gives a signature mismatch, while the ninth is the format version,
  // here 1.
  const std::string header = "011101010101020101";

  // A small encoder of the format, written here from its description, so
  // the reader is not only checked against its own writer.
  std::string varint(std::uint64_t v)
  {
    // The two low bits of the first byte tell the width, 0 to 3 for 1, 2, 4 or 8 bytes, and the
    // value sits above them. So 63 becomes the single byte fc, while 64 becomes 257, written 0101.
    // The shift pushes out the top two bits of v, so v has to stay below 2^62.
    std::uint64_t word;
    std::size_t bytes;
    // Each bound is what the width holds less the two tag bits: 6 bits reach 63, 14 reach 16383
    // and 30 reach 1073741823. The narrowest width is picked, so a test that wants a wider one
    // spells out its bytes by hand.
    if (v <= 63) { word = v << 2; bytes = 1; }
    else if (v <= 16383) { word = (v << 2) | 1; bytes = 2; }
    else if (v <= 1073741823) { word = (v << 2) | 2; bytes = 4; }
    else { word = (v << 2) | 3; bytes = 8; }
    return to_hex(&word, bytes);  // little-endian host
  }
  // A name has a plain length byte in front, not a varint: name("a") is 0161. The length must fit
  // that one byte.
  std::string name(const std::string& n) { return to_hex(std::string(1, char(n.size())) + n); }
  // Unlike a name, a string value has a varint length: str("x") is 0478, where 04 is 1 shifted
  // past the tag bits.
  std::string str(const std::string& s) { return varint(s.size()) + to_hex(s); }
  // Copies the bytes as they lie in memory, low byte first, so u64(7) is 0700000000000000. A
  // signed value is cast by the caller.
  std::string u64(std::uint64_t v) { return to_hex(&v, 8); }
  std::string u32(std::uint32_t v) { return to_hex(&v, 4); }

  // What one load left behind, kept apart from the document so that it can outlive it.
  struct load_result
  {
    bool ok;
    // Stays empty when nothing was logged at error level, which the tests use as the sign of a
    // clean load.
    std::string error;  // the reader's text, from the wrapper's record
    std::size_t root_entries;
  };

  // Decodes the hex, loads it into the caller's document and gathers the outcome. Taking the
  // document from outside lets a test fill it beforehand or look into it afterwards.
  load_result load(portable_storage& ps, const std::string& hex, const portable_storage::limits_t* limits = nullptr)
  {
    // Has to exist before the load, since it collects the records written while it is alive.
    log_capture logs("*:ERROR");
    const std::vector<unsigned char> bytes = from_hex(hex);
    load_result r;
    r.ok = ps.load_from_binary(quex::span<const std::uint8_t>(bytes.data(), bytes.size()), limits);
    // Read after failed loads too, because entries read before the error stay in the document.
    r.root_entries = ps.root_section()->m_entries.size();
    // The wrapper's record wins wherever it stands among the others, and its prefix is cut off.
    // Without one, the first record is kept, so refusals logged without an exception, as well as
    // thrown ones, end up in the same field.
    for (const auto& l : logs.records())
    {
      EXPECT_EQ(l.category, "serialization");
      const std::string wrapper = "Exception at [portable_storage::load_from_binary], what=";
      if (l.message.compare(0, wrapper.size(), wrapper) == 0)
        r.error = l.message.substr(wrapper.size());
      else if (r.error.empty())
        r.error = l.message;
    }
    return r;
  }

  load_result load(const std::string& hex, const portable_storage::limits_t* limits = nullptr)
  {
    // A fresh document for each call, for tests that need only the result and not the tree.
    portable_storage ps;
    return load(ps, hex, limits);
  }

  // Nested sections, each "n" inside the one before; `leaf` is the body of
  // the innermost section (entry count and entries).
  std::string nested_sections(int levels, const std::string& leaf)
  {
    // Built from the inside out: each round puts an entry count of 1, the name and the section
    // type 0c in front of what is there.
    std::string hex = leaf;
    // The root counts as the first level, so the loop runs levels - 1 times. Three levels around
    // an empty leaf "00" give 04016e0c, twice, and then 00.
    for (int level = levels; level > 1; --level)
      hex = varint(1) + name("n") + "0c" + hex;
    return header + hex;
  }
}

// Walks through the header checks in order: size, signature, version. A bare header is long enough
// to pass them and fails only when the root's entry count is read. Bytes after a complete root
// section are ignored, as the case ending in ffff shows.
TEST(storage_binary_reader, header_tests)
{
  struct header_case
  {
    std::string hex;
    bool ok;
    std::string error;
  };
  const std::vector<header_case> cases = {
    {"", false, "portable_storage: wrong binary format, packet size = 0 less than expected sizeof(storage_block_header)=9"},
    {"0111010101010201", false,
     "portable_storage: wrong binary format, packet size = 8 less than expected sizeof(storage_block_header)=9"},
    {header, false, "throwable_buffer_reader: sz==0"},
    {header + "00", true, ""},
    {header + "00" + "ffff", true, ""},
    {"011101020101020101" "00", false, "portable_storage: wrong binary format - signature mismatch"},
    {"011101010101020201" "00", false, "portable_storage: wrong binary format - signature mismatch"},
    {"011101010101020102" "00", false, "portable_storage: wrong binary format - unknown format ver = 2"},
  };
  for (const auto& c : cases)
  {
    const load_result r = load(c.hex);
    EXPECT_EQ(r.ok, c.ok) << c.hex;
    EXPECT_EQ(r.error, c.error) << c.hex;
    EXPECT_EQ(r.root_entries, 0u);
  }
}

// A load replaces the document instead of merging into it, and the clearing comes before the
// header check: the one-byte input "00" is refused for its size, yet the old entry is gone.
TEST(storage_binary_reader, empties_the_document_first)
{
  portable_storage ps;
  ps.set_value("old", std::uint64_t(1), nullptr);
  ASSERT_TRUE(load(ps, header + "04" + name("new") + "0b01").ok);
  EXPECT_EQ(ps.find_storage_entry("old", ps.root_section()), nullptr);
  ps.set_value("old", std::uint64_t(1), nullptr);
  EXPECT_FALSE(load(ps, "00").ok);
  EXPECT_TRUE(ps.root_section()->m_entries.empty());
}

TEST(storage_binary_reader, reads_every_kind_of_entry)
{
  // One entry for each type code from 1 to 13. boost::get on a reference throws when the variant
  // holds another type, so each line below checks the stored type as well as the value.
  portable_storage ps;
  // Numbers are little-endian: feff is -2 as an int16, 0900 is 9. The string under "j" is built
  // with an explicit length, because a plain literal would end at its zero byte.
  const std::string hex = header + varint(13) +
    name("a") + "01" + u64(std::uint64_t(-2)) + name("b") + "02feffffff" + name("c") + "03feff" + name("d") + "04ff" +
    name("e") + "05" + u64(7) + name("f") + "06" + u32(8) + name("g") + "070900" + name("h") + "08ff" +
    name("i") + "09000000000000f83f" + name("j") + "0a" + str(std::string("x\0y", 3)) + name("k") + "0b01" +
    name("l") + "0c" + varint(1) + name("z") + "0b00" + name("m") + "0d87" + varint(1) + "0500";
  ASSERT_TRUE(load(ps, hex).ok);
  const auto& e = ps.root_section()->m_entries;
  EXPECT_EQ(boost::get<std::int64_t>(e.at("a")), -2);
  EXPECT_EQ(boost::get<std::int32_t>(e.at("b")), -2);
  EXPECT_EQ(boost::get<std::int16_t>(e.at("c")), -2);
  EXPECT_EQ(boost::get<std::int8_t>(e.at("d")), -1);
  EXPECT_EQ(boost::get<std::uint64_t>(e.at("e")), 7u);
  EXPECT_EQ(boost::get<std::uint32_t>(e.at("f")), 8u);
  EXPECT_EQ(boost::get<std::uint16_t>(e.at("g")), 9u);
  EXPECT_EQ(boost::get<std::uint8_t>(e.at("h")), 255u);
  EXPECT_EQ(boost::get<double>(e.at("i")), 1.5);
  EXPECT_EQ(boost::get<std::string>(e.at("j")), std::string("x\0y", 3));
  EXPECT_EQ(boost::get<bool>(e.at("k")), true);
  EXPECT_EQ(boost::get<bool>(boost::get<section>(e.at("l")).m_entries.at("z")), false);
  // Type 13 followed by a flagged byte reads the same array as the flagged byte alone.
  EXPECT_EQ(boost::get<array_entry_t<std::uint16_t>>(boost::get<array_entry>(e.at("m"))).m_array,
            std::vector<std::uint16_t>{5});
}

TEST(storage_binary_reader, refuses_malformed_input)
{
  // One refusal, or one odd but valid form when the error text is empty.
  struct bad_case
  {
    std::string body;  // after the header
    std::string error;
    // Entries completed before the error remain in the root; the one being read does not. With
    // keys a, b and a again, the second a fails and 2 are left.
    std::size_t root_entries_left;
  };
  // The first byte is the entry count as a varint: 04 is one entry, 08 two, 0c three. The string
  // length has two separate checks: 2000000000 is refused as such, while 1999999999 gets past that
  // and fails against the bytes that remain. Unprintable bytes of a duplicate key are logged as \x
  // escapes.
  const std::vector<bad_case> cases = {
    // A count written wider than it needs is fine; one cut short is not.
    {"0700000000000000" + name("a") + "0b01", "", 1},
    {"0700000000", " attempt to read 8 bytes from buffer with 5 bytes remained", 0},
    {"04" "00", "Section name is missing", 0},
    {"0c" + name("a") + "0b01" + name("b") + "0b01" + name("a") + "0b00", "duplicate key: a", 2},
    {"08" + name("\x01\xff") + "0b01" + name("\x01\xff") + "0b01", "duplicate key: \\x01\\xff", 1},
    {"04" + name("a") + "0b02", "Invalid bool value 2", 0},
    {"04" + name("a") + "00", "unknown entry_type code = 0", 0},
    {"04" + name("a") + "0e", "unknown entry_type code = 14", 0},
    {"04" + name("a") + "0d05", "wrong type sequenses", 0},
    {"04" + name("a") + "0a" + varint(2000000000) + std::string(64, 'a'), "to big string len value in storage: 2000000000", 0},
    {"04" + name("a") + "0a" + varint(1999999999), "string len count value 1999999999 goes out of remain storage len 0", 0},
    {"04" + name("a") + "0a", "empty buff, expected place for varint", 0},
    {"04" + name("a") + "05" "0102", " attempt to read 8 bytes from buffer with 2 bytes remained", 0},
    // A nested section that fails is not left behind.
    {"08" + name("a") + "0b01" + name("b") + "0c" "04" + name("x") + "0b09", "Invalid bool value 9", 1},
  };
  for (const auto& c : cases)
  {
    const load_result r = load(header + c.body);
    EXPECT_EQ(r.ok, c.error.empty()) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.root_entries, c.root_entries_left) << c.body;
  }
}

TEST(storage_binary_reader, logs_input_bytes_as_numbers)
{
  // Type and bool bytes from the input never reach a log line raw.
  for (const std::string& body : {"04" + name("a") + "0b1b", "04" + name("a") + "1b", "04" + name("a") + "9b" "00"})
  {
    // The three bodies carry 1b as a bool value, as a type code and as a type code with the array
    // flag 80 set. In ASCII that byte is the escape character, which terminals act on.
    log_capture logs("*:ERROR");
    portable_storage ps;
    const std::vector<unsigned char> bytes = from_hex(header + body);
    EXPECT_FALSE(ps.load_from_binary(quex::span<const std::uint8_t>(bytes.data(), bytes.size())));
    // Without a record the loop below would check nothing and still pass.
    ASSERT_FALSE(logs.empty());
    for (const auto& l : logs.records())
    {
      EXPECT_EQ(l.message.find('\x1b'), std::string::npos) << l.message;
      // 1b is 27 in decimal. The flagged byte 9b has to show 27 as well, because the flag is taken
      // off before the code is reported.
      EXPECT_NE(l.message.find("27"), std::string::npos) << l.message;
    }
  }
}

TEST(storage_binary_reader, enforces_the_whole_load_limits)
{
  // The order of the caps is objects, fields, strings, as the cases further down show by lowering
  // one at a time.
  const portable_storage::limits_t http_limits{196608, 196608, 196608};
  // The declared count is charged before any entry is read.
  EXPECT_EQ(load(header + varint(196609), &http_limits).error, "Too many object fields");
  // A count equal to the cap passes, so the load goes on to the first name and finds the buffer
  // empty.
  EXPECT_EQ(load(header + varint(196608), &http_limits).error, " attempt to read 1 bytes from buffer with 0 bytes remained");

  struct limit_case
  {
    portable_storage::limits_t limits;
    std::string body;
    std::string error;
  };
  const std::string two_strings = "08" + name("a") + "0a" + str("x") + name("b") + "0a" + str("y");
  const std::string two_sections = "08" + name("a") + "0c00" + name("b") + "0c00";
  // One field in the root and two in the nested section make 3 in total: a fields cap of 3 passes
  // and one of 2 fails, so the cap covers the whole load and not each section.
  const std::string nested_fields = "04" + name("a") + "0c" "08" + name("x") + "0b01" + name("y") + "0b01";
  // The root section is not charged as an object: with all caps at 0 an empty root loads, and two
  // child sections fit an objects cap of 2. Sections in an array are charged like named ones.
  const std::vector<limit_case> cases = {
    {{0, 0, 0}, "00", ""},
    {{0, 0, 0}, "04" + name("a") + "0b01", "Too many object fields"},
    {{10, 10, 2}, two_strings, ""},
    {{10, 10, 1}, two_strings, "Too many strings"},
    {{2, 10, 10}, two_sections, ""},
    {{1, 10, 10}, two_sections, "Too many objects"},
    {{10, 3, 10}, nested_fields, ""},
    {{10, 2, 10}, nested_fields, "Too many object fields"},
    // Names count against nothing; strings inside arrays count in bulk.
    {{10, 10, 3}, "04" + name("a") + "8a" "0c" "0461" "0462" "0463", ""},
    {{10, 10, 2}, "04" + name("a") + "8a" "0c" "0461" "0462" "0463", "Too many strings"},
    {{3, 10, 10}, "04" + name("a") + "8c" "0c" "00" "00" "00", ""},
    {{2, 10, 10}, "04" + name("a") + "8c" "0c" "00" "00" "00", "Too many objects"},
    // A strings cap of 10 with 7 read: 3 more pass, 4 more do not.
    {{10, 20, 10}, varint(8) + name("1") + "0a00" + name("2") + "0a00" + name("3") + "0a00" + name("4") + "0a00" +
                     name("5") + "0a00" + name("6") + "0a00" + name("7") + "0a00" + name("8") + "8a" "0c" "000000" "0000000000000000",
     ""},
    {{10, 20, 10}, varint(8) + name("1") + "0a00" + name("2") + "0a00" + name("3") + "0a00" + name("4") + "0a00" +
                     name("5") + "0a00" + name("6") + "0a00" + name("7") + "0a00" + name("8") + "8a" "10" "00000000" "0000000000000000",
     "Too many strings"},
  };
  for (const auto& c : cases)
  {
    const load_result r = load(header + c.body, &c.limits);
    EXPECT_EQ(r.ok, c.error.empty()) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
}

TEST(storage_binary_reader, nesting_limit_counts_reading_operations)
{
  // The limit of 100 counts guards taken while reading, not sections, so far fewer than 100 nested
  // sections reach it.
  const std::string recursion = "Wrong blob data in portable storage: recursion limitation (100) exceeded";
  struct nesting_case
  {
    int levels;
    std::string leaf;
    std::string error;
  };
  // With plain numbers or nothing in the innermost section, 32 levels pass and 33 do not. A string
  // or an array there needs more guards, so with those 31 levels pass and 32 fail.
  const std::vector<nesting_case> cases = {
    {32, varint(2) + name("b") + "0b01" + name("u") + "05" + u64(1), ""},
    {32, "00", ""},
    {31, varint(1) + name("s") + "0a" + str("x"), ""},
    {32, varint(1) + name("s") + "0a" + str("x"), recursion},
    {33, "00", recursion},
    // An array's count takes three guards more than a plain value's.
    {31, varint(1) + name("a") + "85" + varint(1) + u64(1), ""},
    {32, varint(1) + name("a") + "85" + varint(1) + u64(1), recursion},
  };
  for (const auto& c : cases)
  {
    const load_result r = load(nested_sections(c.levels, c.leaf));
    EXPECT_EQ(r.error, c.error) << c.levels;
  }
}

TEST(storage_binary_reader, reads_arrays_of_every_kind)
{
  portable_storage ps;
  std::string body;
  // Type codes 1 to 13, each with the array flag 80 added.
  const std::vector<std::string> types = {"81", "82", "83", "84", "85", "86", "87", "88", "89", "8a", "8b", "8c", "8d"};
  body += varint(types.size());
  // Names run from "a" to "m", each with a count of zero. An empty array in the binary form still
  // makes an entry of its own element type.
  for (std::size_t i = 0; i < types.size(); ++i)
    body += name(std::string(1, char('a' + i))) + types[i] + "00";
  ASSERT_TRUE(load(ps, header + body).ok);
  const auto& e = ps.root_section()->m_entries;
  // which() gives the position in the variant, and that order is not the order of the wire codes:
  // code 1 sits at 4 and code 5 at 0. Reordering the variant's types would break these lines.
  EXPECT_EQ(boost::get<array_entry>(e.at("a")).which(), 4);   // int64
  EXPECT_EQ(boost::get<array_entry>(e.at("e")).which(), 0);   // uint64
  EXPECT_EQ(boost::get<array_entry>(e.at("k")).which(), 9);   // bool
  EXPECT_EQ(boost::get<array_entry>(e.at("l")).which(), 11);  // section
  EXPECT_EQ(boost::get<array_entry>(e.at("m")).which(), 12);  // arrays

  // Three bools 00 01 00 under "b", and under "s" two sections, the first with one entry and the
  // second empty.
  ASSERT_TRUE(load(ps, header + "08" + name("b") + "8b" "0c" "000100" + name("s") + "8c" "08" "04" + name("x") +
                         "0b01" "00").ok);
  EXPECT_EQ(boost::get<array_entry_t<bool>>(boost::get<array_entry>(ps.root_section()->m_entries.at("b"))).m_array,
            (quex::serialization::bool_elements{false, true, false}));
  const auto& sections = boost::get<array_entry_t<section>>(boost::get<array_entry>(ps.root_section()->m_entries.at("s")));
  // Stops the test here if the size is wrong, since the next lines index both elements.
  ASSERT_EQ(sections.m_array.size(), 2u);
  EXPECT_EQ(sections.m_array[0].m_entries.size(), 1u);
  EXPECT_TRUE(sections.m_array[1].m_entries.empty());
}

TEST(storage_binary_reader, array_size_sanity_check_uses_the_unread_bytes)
{
  // Sixteen bytes follow the count in every case.
  const std::string sixteen(32, '0');
  struct sanity_case
  {
    const char* type;
    std::size_t count;
    bool passes_check;
  };
  // The count times the smallest size of an element must fit the unread bytes. Two 8-byte numbers
  // fill the sixteen exactly and three would need 24. Strings and sections are taken at one byte
  // each, the least their own count can occupy.
  const std::vector<sanity_case> cases = {
    {"81", 2, true}, {"81", 3, false}, {"89", 2, true}, {"89", 3, false}, {"82", 4, true}, {"82", 5, false},
    {"8a", 16, true}, {"8a", 17, false}, {"8c", 16, true}, {"8c", 17, false}, {"8b", 16, true}, {"8b", 17, false},
    {"84", 16, true}, {"84", 17, false}, {"88", 16, true}, {"88", 17, false},
  };
  for (const auto& c : cases)
  {
    const load_result r = load(header + "04" + name("a") + c.type + varint(c.count) + sixteen);
    // Compares only with this check's text, so the test is about where the check draws its line
    // and not about whether the elements then load.
    EXPECT_EQ(r.error == "Size sanity check failed", !c.passes_check) << c.type << " " << c.count << ": " << r.error;
  }
  // Empty strings take one byte each: an array of them may end the document.
  EXPECT_EQ(load(header + "04" + name("a") + "8a" "0c" "000000").error, "");
  // Count 4 over three bytes: one short even if each string were empty.
  EXPECT_EQ(load(header + "04" + name("a") + "8a" "10" "000000").error, "Size sanity check failed");
  // A count that passes, over elements cut short, fails in the element read.
  EXPECT_EQ(load(header + "04" + name("a") + "8a" "04" "0c" "6162").error,
            "string len count value 3 goes out of remain storage len 2");
}

TEST(storage_binary_reader, refuses_bad_array_contents)
{
  struct bad_array
  {
    std::string body;
    std::string error;
  };
  // The flag is removed before the code is judged, so 80 is reported as 0 and ff as 127. An array
  // of arrays is refused when its first element is read; with a count of zero it loads, as
  // reads_arrays_of_every_kind shows.
  std::vector<bad_array> cases = {
    {"04" + name("a") + "8b" "04" "02", "Invalid bool value 2"},
    {"04" + name("a") + "80" "00", "unknown entry_type code = 0"},
    {"04" + name("a") + "8e" "00", "unknown entry_type code = 14"},
    {"04" + name("a") + "ff" "00", "unknown entry_type code = 127"},
    {"04" + name("a") + "8d" "04" "8500", "Reading array entry is not supported"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load(header + c.body).error, c.error) << c.body;
}

TEST(storage_binary_reader, round_trips_its_writers_output)
{
  portable_storage ps;
  ps.set_value("text", std::string("\x00\xff", 2), nullptr);
  // Set by insert_first_section to the new section and moved on by insert_next_section. So "n"
  // lands in the first section of the list and "d" in the second.
  quex::serialization::hsection child = nullptr;
  auto h = ps.insert_first_section("list", child, nullptr);
  ps.set_value("n", std::int32_t(-7), child);
  ps.insert_next_section(h, child);
  ps.insert_first_value("d", 2.5, child);
  // Empty strings at the very end: the array size check must let them pass.
  auto strings = ps.insert_first_value("zz", std::string(), nullptr);
  ps.insert_next_value(strings, std::string());
  ps.insert_next_value(strings, std::string());
  quex::byte_slice first;
  ASSERT_TRUE(ps.store_to_binary(first));
  portable_storage back;
  ASSERT_TRUE(back.load_from_binary(quex::span<const std::uint8_t>(first.data(), first.size())));
  quex::byte_slice second;
  ASSERT_TRUE(back.store_to_binary(second));
  // Compares what was written before and after a load, so a value that is lost or changes type on
  // the way shows up as differing bytes. Hex keeps a failure readable.
  EXPECT_EQ(to_hex(first.data(), first.size()), to_hex(second.data(), second.size()));
}
