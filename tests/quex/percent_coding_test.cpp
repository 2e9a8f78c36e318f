/*
 * Checks URL percent coding in both directions: which bytes get escaped, the exact text of the
 * escapes, and that decoding gives the bytes back. The escaped set is compared with one written
 * out by hand, and the encoder's output is also decoded by Python, so a mistake shared by encoder
 * and decoder would still show. Malformed escapes are fed to the decoder last.
 */
#include <gtest/gtest.h>

#include <string>

#include "percent_coding.h"
#include "test_support.h"

TEST(percent_coding, escapes_exactly_the_unsafe_characters)
{
  // Independent statement of the safe set: letters, digits and ' ( ) * - . / = ? _
  const std::string safe_punctuation = "'()*-./=?_";
  for (int c = 0; c < 256; ++c)
  {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      safe_punctuation.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(quex::net_utils::is_unsafe_url_char(static_cast<unsigned char>(c)), !safe) << c;
  }
}

TEST(percent_coding, encodes_with_upper_case_digits)
{
  // The zero byte case passes its length, 3, because a plain C string would end at the first byte.
  struct
  {
    std::string in, out;
  } cases[] = {
    {"a=b/c?d'e", "a=b/c?d'e"},
    {"x&y z", "x%26y%20z"},
    {"~{}|", "%7E%7B%7D%7C"},
    {std::string("\x00\x0a\xff", 3), "%00%0A%FF"},
    {"100%", "100%25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quex::net_utils::convert_to_url_format(c.in), c.out) << c.out;
  EXPECT_EQ(quex::net_utils::percent_encode_all("aZ/"), "%61%5A%2F");
  EXPECT_EQ(quex::net_utils::byte_to_hex_digits(5, 16), "05");
  EXPECT_EQ(quex::net_utils::byte_to_hex_digits(5, 2), "101");
  EXPECT_EQ(quex::net_utils::hex_digit_index('F'), 15);
  // Lower case has no index here, yet the decoder must take it: "%4a" is expected to give J below.
  EXPECT_EQ(quex::net_utils::hex_digit_index('f'), -1);
}

TEST(percent_coding, unsafe_characters_decode_as_pythons_unquote_does)
{
  std::string all;
  for (int c = 1; c < 256; ++c)
    all.push_back(static_cast<char>(c));
  const std::string encoded = quex::net_utils::convert_to_url_format(all);
  const auto ref = kavrel_test::run_python(
    "import sys, urllib.parse; sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read()))", encoded);
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(ref.out, all);
  EXPECT_EQ(quex::net_utils::convert_from_url_format(encoded), all);
}

TEST(percent_coding, decoding_keeps_invalid_escapes)
{
  // A bad escape passes through and scanning goes on behind it, so "%g0%41" gives "%g0A". A plus
  // sign is not turned into a blank.
  struct
  {
    std::string in, out;
  } cases[] = {
    {"%4a%4A", "JJ"},
    {"a%4", "a%4"},
    {"%", "%"},
    {"%zz1", "%zz1"},
    {"%g0%41", "%g0A"},
    {"a+b", "a+b"},
    {"%2", "%2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quex::net_utils::convert_from_url_format(c.in), c.out) << c.in;
}
