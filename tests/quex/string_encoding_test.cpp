#include <gtest/gtest.h>

#include <random>
#include <string>

#include "string_encoding.h"
#include "test_support.h"

namespace
{
  std::string encode(const std::string& bytes)
  {
    return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
}

TEST(base64, rfc4648_test_vectors_hold_both_ways)
{
  const std::pair<std::string, std::string> vectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors)
  {
    EXPECT_EQ(encode(v.first), v.second);
    EXPECT_EQ(quex::string_encoding::base64_decode(v.second), v.first);
  }
  EXPECT_EQ(quex::string_encoding::base64_chars(),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(base64, matches_openssl_on_random_bytes_of_every_tail_length)
{
  std::mt19937 rng(4648);
  for (size_t len : {1u, 2u, 3u, 16u, 17u, 100u, 1000u})
  {
    std::string bytes(len, '\0');
    for (auto& b : bytes)
      b = static_cast<char>(rng());
    const auto ref = kavrel_test::run_command({"openssl", "base64", "-A"}, bytes);
    ASSERT_EQ(ref.exit_code, 0);
    EXPECT_EQ(encode(bytes), ref.out) << len;
    EXPECT_EQ(quex::string_encoding::base64_decode(ref.out), bytes) << len;
  }
  std::string sixteen(16, '\x5a');
  const std::string text = encode(sixteen);
  EXPECT_EQ(text.size(), 24u);
  EXPECT_EQ(text.substr(22), "==");
}

TEST(base64, decoding_stops_at_the_first_character_outside_the_alphabet)
{
  struct
  {
    std::string text;
    std::string bytes;
  } cases[] = {
    {"Zm9v\nYmFy", "foo"},
    {"Zm9v YmFy", "foo"},
    {"=Zm9v", ""},
    {"Zm9vYg==Zm9v", "foob"},
    {"Zm9vY", "foo"},        // a single leftover character gives nothing
    {"Zm9vYmE", "fooba"},    // missing padding is no error
    {"Zm9v\xe9YmFy", "foo"}, // bytes from 0x80 up end the text too
    {"Zm9v\xffYmFy", "foo"},
    {"-_", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quex::string_encoding::base64_decode(c.text), c.bytes) << c.text;
}
