#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binary_archive.h"
#include "test_support.h"

using serialization::binary_archive;

namespace
{
  std::vector<unsigned char> bytes(const std::string& hex) { return kavrel_test::from_hex(hex); }

  binary_archive<false> reader(const std::vector<unsigned char>& b) { return binary_archive<false>(b.data(), b.size()); }

  template <class T>
  std::string written_varint(T v)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    EXPECT_TRUE(ar.varint(v));
    return kavrel_test::to_hex(ss.str());
  }

  struct varint_case
  {
    const char* hex;
    unsigned bits;
    bool ok;
    std::uint64_t value;
    std::int64_t consumed;
  };

  template <class T>
  bool read_as(binary_archive<false>& ar, std::uint64_t& out)
  {
    T v = 0;
    const bool ok = ar.varint(v);
    out = v;
    return ok;
  }
}

TEST(binary_archive, writes_shortest_varints)
{
  const std::pair<std::uint64_t, const char*> cases[] = {
    {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16384, "808001"},
    {std::numeric_limits<std::uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written_varint(c.first), c.second) << c.first;
  EXPECT_EQ(written_varint(std::uint8_t(200)), "c801");
}

TEST(binary_archive, reads_only_canonical_varints_that_fit_their_width)
{
  const varint_case cases[] = {
    {"00", 64, true, 0, 1},
    {"7f", 64, true, 127, 1},
    {"ac02", 64, true, 300, 2},
    {"ffffffffffffffffff01", 64, true, std::numeric_limits<std::uint64_t>::max(), 10},
    {"ffffffffffffffffff02", 64, false, 0, 10},   // an 11th bit past 64
    {"8000", 64, false, 0, 2},                    // zero group after the first
    {"ff00", 64, false, 0, 2},
    {"ffffffff0f", 32, true, 0xffffffffu, 5},
    {"ffffffff10", 32, false, 0, 5},
    {"8101", 8, true, 129, 2},
    {"8102", 8, false, 0, 2},
    {"ff01", 8, true, 255, 2},
    {"8001ff", 8, true, 128, 2},                  // stops at the first clear bit 7
    // Cut short by the end of the input: never a partial value.
    {"80", 64, false, 0, 1},
    {"ffff", 32, false, 0, 2},
    {"", 64, false, 0, 0},
  };
  for (const auto& c : cases)
  {
    const auto b = bytes(c.hex);
    auto ar = reader(b);
    std::uint64_t v = 0;
    const bool ok = c.bits == 64 ? read_as<std::uint64_t>(ar, v)
                    : c.bits == 32 ? read_as<std::uint32_t>(ar, v)
                                   : read_as<std::uint8_t>(ar, v);
    EXPECT_EQ(ok, c.ok) << c.hex;
    EXPECT_EQ(ar.good(), c.ok) << c.hex;
    EXPECT_EQ(ar.position(), c.consumed) << c.hex;
    if (c.ok)
    {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
}

TEST(binary_archive, varints_round_trip_at_every_length)
{
  for (unsigned shift = 0; shift < 64; ++shift)
    for (const std::uint64_t v : {std::uint64_t(1) << shift, (std::uint64_t(1) << shift) - 1,
                                  (std::uint64_t(1) << shift) | 0x5a})
    {
      std::ostringstream ss;
      binary_archive<true> w(ss);
      ASSERT_TRUE(w.varint(v));
      const std::string s = ss.str();
      binary_archive<false> r(s.data(), s.size());
      std::uint64_t back = 0;
      ASSERT_TRUE(r.varint(back)) << v;
      EXPECT_EQ(back, v);
      EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(binary_archive, failure_is_permanent_and_hides_the_bytes_left)
{
  const auto b = bytes("8000" "05");
  auto ar = reader(b);
  std::uint64_t v;
  EXPECT_FALSE(ar.varint(v));
  EXPECT_EQ(ar.remaining(), 0u);
  EXPECT_FALSE(ar.varint(v));  // the 05 that follows is never read
  EXPECT_EQ(ar.position(), 2);
  std::uint8_t t;
  EXPECT_FALSE(ar.tag(t));
}

TEST(binary_archive, short_fixed_width_and_blob_reads_consume_the_rest_and_fail)
{
  {
    const auto b = bytes("0102030405060708");
    auto ar = reader(b);
    std::uint32_t v = 0;
    ASSERT_TRUE(ar.fixed(v));
    EXPECT_EQ(v, 0x04030201u);
    std::uint64_t w = 7;
    EXPECT_FALSE(ar.fixed(w));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(ar.position(), 8);
  }
  {
    const auto b = bytes("00112233445566778899");
    auto ar = reader(b);
    unsigned char key[32] = {};
    EXPECT_FALSE(ar.raw(key, sizeof(key)));
    EXPECT_EQ(ar.position(), 10);
    EXPECT_EQ(kavrel_test::to_hex(key, 10), "00112233445566778899");
  }
}

TEST(binary_archive, writes_fixed_width_little_endian)
{
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  ASSERT_TRUE(ar.fixed(std::uint32_t(0x01020304)));
  ASSERT_TRUE(ar.fixed(std::uint64_t(0x1122334455667788ull)));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "04030201" "8877665544332211");
  EXPECT_EQ(ar.position(), 12);
}

TEST(binary_archive, container_counts_are_checked_against_the_bytes_left_before_reserving)
{
  auto elem = [](binary_archive<false>& a, std::uint64_t& x) { return a.varint(x); };
  {
    const auto b = bytes("05" "01020304");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_FALSE(serialization::vector_field(ar, v, elem));
    EXPECT_EQ(v.capacity(), 0u);
  }
  {
    // A count the input could never fill, at 32 bytes an element.
    const auto b = bytes("ffffffffffffffff7f" "00");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_FALSE(serialization::vector_field(ar, v, elem, 32));
    EXPECT_EQ(v.capacity(), 0u);
  }
  {
    const auto b = bytes("00");
    auto ar = reader(b);
    std::vector<std::uint64_t> v{1, 2};
    EXPECT_TRUE(serialization::vector_field(ar, v, elem));
    EXPECT_TRUE(v.empty());
  }
  {
    const auto b = bytes("03" "01" "8001" "7f");
    auto ar = reader(b);
    std::vector<std::uint64_t> v;
    EXPECT_TRUE(serialization::vector_field(ar, v, elem));
    EXPECT_EQ(v, (std::vector<std::uint64_t>{1, 128, 127}));
  }
}

TEST(binary_archive, known_count_sequences_carry_no_count_and_must_match)
{
  std::ostringstream ss;
  binary_archive<true> w(ss);
  const std::vector<std::uint64_t> v{5, 300};
  auto welem = [](binary_archive<true>& a, std::uint64_t x) { return a.varint(x); };
  EXPECT_FALSE(serialization::fixed_count_field(w, v, 3, welem));
  EXPECT_TRUE(ss.str().empty());
  ASSERT_TRUE(serialization::fixed_count_field(w, v, 2, welem));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "05ac02");

  const std::string s = ss.str();
  binary_archive<false> r(s.data(), s.size());
  std::vector<std::uint64_t> back;
  auto relem = [](binary_archive<false>& a, std::uint64_t& x) { return a.varint(x); };
  ASSERT_TRUE(serialization::fixed_count_field(r, back, 2, relem));
  EXPECT_EQ(back, v);

  binary_archive<false> short_input(s.data(), s.size());
  EXPECT_FALSE(serialization::fixed_count_field(short_input, back, 2, relem, 32));
}

TEST(binary_archive, whole_object_read_must_consume_every_byte)
{
  const auto b = bytes("2a" "00");
  std::uint64_t v = 0;
  auto read = [&v](binary_archive<false>& ar) { return ar.varint(v); };
  EXPECT_FALSE(serialization::read_whole_blob({b.data(), b.size()}, read));
  EXPECT_TRUE(serialization::read_whole_blob({b.data(), 1}, read));
  EXPECT_EQ(v, 42u);
}

TEST(binary_archive, object_to_blob_keeps_the_bytes_of_a_failed_write)
{
  std::string blob;
  const bool ok = serialization::write_to_blob(blob, [](binary_archive<true>& ar) {
    ar.varint(std::uint64_t(300));
    return false;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(kavrel_test::to_hex(blob), "ac02");
}

TEST(binary_archive, failed_writer_reports_no_position)
{
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  ar.tag(1);
  EXPECT_EQ(ar.position(), 1);
  ar.set_fail();
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(ar.position(), -1);
  EXPECT_FALSE(ar.tag(2));
}
