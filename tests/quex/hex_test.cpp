/*
 * Checks hex encoding and decoding with fixed tables, and the encoding of all 256 byte values
 * against Python's own. The encoders must agree in each output form, while the decoders differ in
 * how they treat wrong sizes and in what a failure leaves in the output. The tables fix both, so a
 * change to either shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "string_tools.h"
#include "test_support.h"

namespace
{
  // The span borrows the string's memory. A string made from a literal in the call lives until the
  // end of that full expression, which is long enough for the decoder to read it.
  quex::span<const char> chars(const std::string& s)
  {
    return {s.data(), s.size()};
  }

  // A stream buffer that takes only `room` characters.
  struct small_buffer : std::streambuf
  {
    explicit small_buffer(size_t room) : room(room) {}
    // No put area is set, so every character arrives here singly. Returning eof once the room is
    // used up tells the stream that the write failed.
    int_type overflow(int_type c) override
    {
      if (room == 0)
        return traits_type::eof();
      --room;
      text.push_back(traits_type::to_char_type(c));
      return c;
    }
    size_t room;
    std::string text;
  };
}

TEST(hex, encodes_lower_case_high_nibble_first_in_every_form)
{
  const std::uint8_t bytes[] = {0x00, 0xff, 0x10, 0xab};
  EXPECT_EQ(quex::to_hex::string(bytes), "00ff10ab");
  const auto w = quex::to_hex::wipeable_string(bytes);
  EXPECT_EQ(std::string(w.data(), w.size()), "00ff10ab");

  std::ostringstream out;
  quex::to_hex::formatted(out, bytes);
  EXPECT_EQ(out.str(), "<00ff10ab>");

  char raw[8];
  // Four bytes give 8 digits with no terminator, and the returned pointer is the end of the text.
  EXPECT_EQ(quex::to_hex::buffer_unchecked(raw, bytes), raw + 8);
  EXPECT_EQ(std::string(raw, 8), "00ff10ab");

  EXPECT_EQ(quex::to_hex::string({}), "");
}

TEST(hex, refuses_sizes_whose_text_would_not_fit)
{
  // Refused before any byte is read.
  const quex::span<const std::uint8_t> huge{nullptr, std::numeric_limits<size_t>::max() / 2 + 1};
  // Twice this size is one more than size_t can hold and would wrap to 0. The null pointer makes a
  // read of the input show up as a crash.
  EXPECT_THROW(quex::to_hex::string(huge), std::range_error);
  EXPECT_THROW(quex::to_hex::wipeable_string(huge), std::range_error);
}

TEST(hex, matches_an_independent_encoder_on_every_byte_value)
{
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  const auto ref = kavrel_test::run_python("import sys; sys.stdout.write(sys.stdin.buffer.read().hex())", all);
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(quex::to_hex::string(quex::strspan(all)), ref.out);

  std::string back;
  ASSERT_TRUE(quex::from_hex::to_string(back, chars(ref.out)));
  EXPECT_EQ(back, all);
}

TEST(hex, stream_encoder_drops_what_the_buffer_refuses)
{
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56};
  small_buffer sink(3);
  std::ostream out(&sink);
  quex::to_hex::buffer(out, bytes);
  // Six digits meet room for three, so the text ends in the middle of the second byte, and no
  // exception reaches the caller.
  EXPECT_EQ(sink.text, "123");
}

TEST(hex, decodes_to_string_with_its_size_rules)
{
  struct
  {
    std::string text;
    bool ok;
    std::string out;  // what is left in the output either way
  } cases[] = {
    {"00ff10", true, std::string("\x00\xff\x10", 3)},
    {"ABcd", true, "\xab\xcd"},
    {"", true, ""},
    // Resized before any check: surplus cut, kept bytes unchanged.
    {"abc", false, "p"},
    {std::string("a\0", 2), false, "p"},
    {"41G1", false, "Ar"},
  };
  for (const auto& c : cases)
  {
    // Failures leave their trace in this text. "41G1" cuts it to 4 / 2 = 2 characters, "pr"; 41
    // puts an A over the p, and the G stops decoding with the r still in place.
    std::string out = "previous content";
    EXPECT_EQ(quex::from_hex::to_string(out, chars(c.text)), c.ok) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(hex, decodes_to_a_buffer_of_exactly_half_the_length)
{
  const std::string upper(64, 'F');
  const std::string lower(64, 'f');
  struct
  {
    std::string text;
    bool ok;
  } cases[] = {
    {upper, true}, {lower, true}, {upper.substr(0, 62), false}, {upper + "FF", false}, {upper.substr(0, 63), false},
  };
  for (const auto& c : cases)
  {
    // Starts as zeros so that a refused length, here 62, 63 or 66 digits for 32 bytes, can be seen
    // to write nothing.
    std::uint8_t key[32] = {};
    EXPECT_EQ(quex::from_hex::to_buffer(key, chars(c.text)), c.ok) << c.text.size();
    if (c.ok)
    {
      EXPECT_EQ(key[0], 0xff);
    }
    else
      EXPECT_EQ(key[0], 0) << "nothing written";
  }

  std::uint8_t out[2];
  EXPECT_TRUE(quex::from_hex::to_buffer_unchecked(out, chars("beef")));
  EXPECT_EQ(out[0], 0xbe);
  // Even the unchecked form refuses an odd number of digits.
  EXPECT_FALSE(quex::from_hex::to_buffer_unchecked(out, chars("bee")));
}

TEST(hex, separated_text_accepts_separators_between_pairs_only)
{
  struct
  {
    std::string text;
    std::vector<std::uint8_t> bytes;
    // Null marks text that must be accepted.
    const char* error;
  } cases[] = {
    {"ab:cd", {0xab, 0xcd}, nullptr},
    {" 01\t02\n03\r\n", {1, 2, 3}, nullptr},
    {"DEADbeef", {0xde, 0xad, 0xbe, 0xef}, nullptr},
    {"", {}, nullptr},
    {"a b", {}, "Invalid hexadecimal input"},
    {"ab:c", {}, "Invalid hexadecimal input length"},
    {"zz", {}, "Invalid hexadecimal input"},
    {"ab\xc3\xa9", {}, "Invalid hexadecimal input"},
  };
  for (const auto& c : cases)
  {
    if (!c.error)
    {
      EXPECT_EQ(quex::from_hex_locale::to_vector(chars(c.text)), c.bytes) << c.text;
      continue;
    }
    // The two exception types have only std::exception in common, so each gets its own handler.
    // The message tells a bad character from a missing digit.
    try
    {
      quex::from_hex_locale::to_vector(chars(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    }
    catch (const std::length_error& e)
    {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
    catch (const std::range_error& e)
    {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(hex, writes_32_bit_values_without_leading_zeros)
{
  EXPECT_EQ(quex::string_tools::to_string_hex(255), "ff");
  EXPECT_EQ(quex::string_tools::to_string_hex(0), "0");
  EXPECT_EQ(quex::string_tools::to_string_hex(0xDEADBEEF), "deadbeef");
}
