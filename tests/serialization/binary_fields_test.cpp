#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binary_fields.h"
#include "test_support.h"

using serialization::binary_archive;

namespace
{
  template <class T>
  std::string written(const T& v)
  {
    std::ostringstream ss;
    binary_archive<true> ar(ss);
    EXPECT_TRUE(serialization::field(ar, v));
    return ss.str();
  }

  template <class T>
  bool read_back(const std::string& s, T& v)
  {
    binary_archive<false> ar(s.data(), s.size());
    return serialization::field(ar, v) && ar.good() && ar.remaining() == 0;
  }
}

TEST(binary_fields, strings_and_vectors_are_a_varint_count_then_their_elements)
{
  crypto::public_key k1, k2;
  std::memset(k1.data, 0x11, 32);
  std::memset(k2.data, 0x22, 32);
  crypto::hash h;
  std::memset(h.data, 0x33, 32);

  EXPECT_EQ(kavrel_test::to_hex(written(std::string("abc"))), "03616263");
  EXPECT_EQ(kavrel_test::to_hex(written(std::vector<std::uint8_t>{})), "00");
  EXPECT_EQ(kavrel_test::to_hex(written(std::vector<std::uint64_t>{1, 300})), "0201ac02");
  EXPECT_EQ(written(std::vector<crypto::public_key>{k1, k2}),
            std::string("\x02", 1) + std::string(32, '\x11') + std::string(32, '\x22'));
  EXPECT_EQ(written(std::vector<crypto::hash>{h}), std::string("\x01", 1) + std::string(32, '\x33'));

  std::string s;
  ASSERT_TRUE(read_back(written(std::string(200, 'x')), s));
  EXPECT_EQ(s, std::string(200, 'x'));
  std::vector<crypto::public_key> keys;
  ASSERT_TRUE(read_back(written(std::vector<crypto::public_key>{k1, k2}), keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], k2);
}

TEST(binary_fields, refuses_lengths_beyond_the_input_without_allocating)
{
  struct case_t
  {
    const char* name;
    std::string blob;
    bool string_fails;  // as a byte string; every case fails as a key vector
  };
  const case_t cases[] = {
    {"string one byte short", std::string("\x04" "abc", 4), true},
    {"huge string length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 9), true},
    {"key vector short by one key", std::string("\x02", 1) + std::string(32, 'k'), false},
    {"truncated length", std::string("\x80", 1), true},
  };
  for (const auto& c : cases)
  {
    std::string s;
    binary_archive<false> a1(c.blob.data(), c.blob.size());
    EXPECT_EQ(serialization::read_string(a1, s), !c.string_fails) << c.name;
    std::vector<crypto::public_key> keys;
    binary_archive<false> a2(c.blob.data(), c.blob.size());
    EXPECT_FALSE(serialization::read_public_key_vector(a2, keys)) << c.name;
    EXPECT_EQ(keys.capacity(), 0u) << c.name;
  }
}

TEST(binary_fields, writes_eight_byte_little_endian_integers)
{
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  ASSERT_TRUE(serialization::write_uint64(ar, 0x0102030405060708ull));
  EXPECT_EQ(kavrel_test::to_hex(ss.str()), "0807060504030201");
}

TEST(binary_fields, a_varint_vector_reads_as_its_varints_read_one_by_one)
{
  // Counts below, at and past the first run of the reader, values of one
  // byte and of several; then a bad varint (not the shortest form, wider
  // than 64 bits, cut off by the end) at the start, inside a run and at a
  // run's edge. The vector reader and a loop of single varint reads agree
  // on the outcome, the values before any failure, and where they stop.
  const std::size_t first_run = serialization::max_reserve_bytes / sizeof(std::uint64_t);
  const auto encoded = [](std::size_t count) {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < count; ++i)
      values.push_back(i % 7 == 3 ? (std::uint64_t(1) << (i % 64)) : i % 128);
    return values;
  };
  struct case_t
  {
    std::size_t count;
    std::size_t bad_at;  // the element spoiled, or count for none
    std::string bad;     // what it becomes
  };
  const std::string not_shortest("\x80\x00", 2), too_wide("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 10),
    cut("\xff", 1);
  const std::vector<case_t> cases = {
    {0, 0, ""},
    {3, 3, ""},
    {first_run, first_run, ""},
    {first_run + 1, first_run + 1, ""},
    {3 * first_run + 5, 3 * first_run + 5, ""},
    {5, 0, not_shortest},
    {5, 2, too_wide},
    {first_run + 9, first_run, not_shortest},
    {first_run + 9, first_run + 8, cut},  // the last element: the input ends inside it
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.bad_at));
    std::string blob = written(encoded(c.count));
    if (c.bad_at < c.count)
    {
      // Re-encode with the spoiled element in place of the good one.
      std::ostringstream ss;
      binary_archive<true> ar(ss);
      const std::vector<std::uint64_t> values = encoded(c.count);
      ASSERT_TRUE(ar.varint(static_cast<std::uint64_t>(c.count)));
      for (std::size_t i = 0; i < c.count; ++i)
        if (i == c.bad_at)
          ss << c.bad;
        else
          ASSERT_TRUE(ar.varint(values[i]));
      blob = ss.str();
    }
    std::vector<std::uint64_t> v;
    binary_archive<false> vector_reader(blob.data(), blob.size());
    const bool vector_ok = serialization::read_varint_vector(vector_reader, v);

    binary_archive<false> one_by_one(blob.data(), blob.size());
    std::uint64_t count = 0;
    bool ok = one_by_one.varint(count);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; ok && i < count; ++i)
    {
      std::uint64_t x;
      ok = one_by_one.varint(x);
      if (ok)
        expected.push_back(x);
    }
    EXPECT_EQ(vector_ok, ok);
    EXPECT_EQ(vector_ok, c.bad_at >= c.count);
    EXPECT_EQ(vector_reader.good(), one_by_one.good());
    EXPECT_EQ(vector_reader.data(), one_by_one.data());
    ASSERT_GE(v.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), v.begin()));
    if (vector_ok)
      EXPECT_EQ(v, encoded(c.count));
  }
}
