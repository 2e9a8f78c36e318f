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
