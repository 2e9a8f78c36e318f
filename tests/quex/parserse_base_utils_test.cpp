/*
 * Tests the low-level JSON scanners for strings, numbers and words, the escaping function that is
 * the reverse of the string scanner, and the lookup tables. A scanner takes an iterator by
 * reference, fills in a value and leaves the iterator on the last character of the token, not
 * behind it; on bad input it throws std::runtime_error. The tables therefore list an end position
 * beside each expected value. Where JSON itself sets the answer, Python's json module serves as a
 * second opinion.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "log_capture.h"
#include "parserse_base_utils.h"
#include "test_support.h"

namespace parse = quex::misc_utils::parse;

namespace
{
  struct scanned
  {
    std::string val;
    // Index of the closing quote after success: for "abc" in quotes it is 4. After a failure it is
    // 0, the place where the scan began.
    size_t end = 0;  // position left by the scanner
    std::string error;
  };

  // Turns the exception into a field, so that good and bad inputs can be checked in the same way.
  // The position is taken after the try block and is thus recorded in both cases.
  scanned scan_string(const std::string& text)
  {
    scanned r;
    auto it = text.cbegin();
    try
    {
      parse::match_string2(it, text.cend(), r.val);
    }
    catch (const std::runtime_error& e)
    {
      r.error = e.what();
    }
    r.end = static_cast<size_t>(it - text.cbegin());
    return r;
  }

  // Comparing hex keeps NUL and other unprintable bytes readable in a failure message.
  std::string bytes_hex(const std::string& s)
  {
    return kavrel_test::to_hex(s);
  }
}

TEST(json_scanner, decodes_strings)
{
  struct
  {
    std::string text;
    std::string val;
    size_t end;
  } cases[] = {
    {"\"\"", "", 1},
    {"\"abc\",", "abc", 4},
    {"\"a\\\"b\\\\c\\/d\\'e\"", "a\"b\\c/d'e", 14},
    {"\"\\b\\f\\n\\r\\t\\v\"", "\b\f\n\r\t\v", 13},
    {"\"tab\there\nline\"", "tab\there\nline", 14},
    {"\"\\u0041\\u00e9\\u20AC\"", "A\xc3\xa9\xe2\x82\xac", 19},
    {"\"\\u0000\"", std::string(1, '\0'), 7},
    {"\"\xc3\xa9\"", "\xc3\xa9", 3},
    {"\"\\x\"", "x", 3},
  };
  for (const auto& c : cases)
  {
    const scanned r = scan_string(c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(bytes_hex(r.val), bytes_hex(c.val)) << c.text;
    EXPECT_EQ(r.end, c.end) << c.text;
  }
}

TEST(json_scanner, surrogates_never_produce_invalid_utf8)
{
  struct
  {
    std::string text;
    // A surrogate without its partner becomes U+FFFD, the bytes ef bf bd. For the pair D83D DE00
    // the sum is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, or f0 9f 98 80. Some literals are split
    // in two because a C++ hex escape would otherwise swallow a following "a" or "b" as further
    // digits.
    std::string val;
  } cases[] = {
    {"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},           // one character, four bytes
    {"\"\\ud800\\udc00\"", "\xf0\x90\x80\x80"},           // lowest pair
    {"\"\\uDBFF\\uDFFF\"", "\xf4\x8f\xbf\xbf"},           // highest pair
    {"\"\\uD83D\"", "\xef\xbf\xbd"},                       // lone high
    {"\"\\uDE00x\"", "\xef\xbf\xbd" "x"},                  // lone low
    {"\"\\uD83Dab\"", "\xef\xbf\xbd" "ab"},                // high, then text
    {"\"\\uD83D\\u0041\"", "\xef\xbf\xbd" "A"},            // high, then no low
    {"\"\\uD83D\\uD83D\\uDE00\"", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases)
  {
    const scanned r = scan_string(c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(bytes_hex(r.val), bytes_hex(c.val)) << c.text;
    // The whole text is consumed up to the closing quote, so a failed pairing neither skips nor
    // loses the characters behind it.
    EXPECT_EQ(r.end, c.text.size() - 1) << c.text;
  }

  // Python's decoder agrees on every pair.
  const auto ref = kavrel_test::run_python(
    "import json, sys; sys.stdout.buffer.write(json.loads(sys.stdin.read()).encode('utf-8'))",
    "\"\\uD83D\\uDE00\\ud800\\udc00\\uDBFF\\uDFFF\"");
  // Stops here if Python did not run properly, since its output would then mean nothing.
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(bytes_hex(scan_string("\"\\uD83D\\uDE00\\ud800\\udc00\\uDBFF\\uDFFF\"").val), bytes_hex(ref.out));
}

TEST(json_scanner, refuses_unterminated_strings_and_bad_unicode_escapes)
{
  kavrel_test::log_capture logs("serialization:ERROR");
  struct
  {
    std::string text;
    std::string error;
  } cases[] = {
    {"\"abc", "Failed to match string in json entry: \"abc"},
    {"\"abc\\", "Failed to match string in json entry: \"abc\\"},
    {"\"a\\\"", "Failed to match string in json entry: \"a\\\""},
    {"\"\\u00", "Invalid Unicode escape sequence"},
    {"\"\\u00e\"", "Bad Unicode encoding"},
    {"\"\\u00G1\"", "Bad Unicode encoding"},
  };
  for (const auto& c : cases)
  {
    // Counted before and after, because two cases share the same message and the capture spans the
    // whole loop.
    const size_t logged = logs.count(c.error);
    const scanned r = scan_string(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.end, 0u) << "position not moved: " << c.text;
    EXPECT_EQ(logs.count(c.error), logged + 1) << c.error;
  }
}

TEST(json_scanner, unknown_escape_is_a_warning_that_names_only_its_offset)
{
  kavrel_test::log_capture logs("serialization:WARNING");
  const scanned r = scan_string("\"\\q\"");
  EXPECT_EQ(r.val, "q");
  EXPECT_TRUE(logs.has("Unknown escape sequence at offset 1")) << logs.all_text();

  // Inside a larger text the offset is that of the backslash in the text.
  const std::string text = "{\"p\": \"ab\\Zc\"}";
  // Index 6 is the opening quote of the value. The same number is passed to the scanner as the
  // base offset: the backslash is 3 characters further on, so the warning must say 9.
  auto it = text.cbegin() + 6;
  std::string val;
  quex::misc_utils::parse::match_string2(it, text.cend(), val, 6);
  EXPECT_EQ(val, "abZc");
  EXPECT_TRUE(logs.has("Unknown escape sequence at offset 9")) << logs.all_text();
  // The warning must not carry the escaped character, so that input text does not reach the log
  // this way.
  for (const auto& record : logs.records())
    EXPECT_EQ(record.message.find('Z'), std::string::npos) << record.message;
}

TEST(json_scanner, escapes_every_control_byte_as_valid_json)
{
  struct
  {
    std::string in, out;
  } cases[] = {
    {"plain text", "plain text"},
    {"a/b", "a\\/b"},
    {"q\"b\\", "q\\\"b\\\\"},
    {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
    {"\x0b", "\\u000b"},
    {std::string(1, '\0'), "\\u0000"},
    {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
    {"\xc3\xa9\xff", "\xc3\xa9\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse::transform_to_escape_sequence(c.in), c.out) << bytes_hex(c.in);

  // Python's strict parser reads back every byte below 0x80.
  std::string all;
  for (int c = 0; c < 0x80; ++c)
    all.push_back(static_cast<char>(c));
  // Strict mode rejects raw control characters, so one left unescaped would make Python fail.
  // Encoding as latin-1 turns each character back into the single byte it came from.
  const std::string doc = "\"" + parse::transform_to_escape_sequence(all) + "\"";
  const auto ref = kavrel_test::run_python(
    "import json, sys; sys.stdout.buffer.write(json.loads(sys.stdin.read(), strict=True).encode('latin-1'))", doc);
  ASSERT_EQ(ref.exit_code, 0);
  EXPECT_EQ(bytes_hex(ref.out), bytes_hex(all));

  // And the scanner reads its own output back to the same bytes.
  for (int c = 0x80; c < 0x100; ++c)
    all.push_back(static_cast<char>(c));
  // The upper half is checked only with our scanner, as these bytes in a row are not valid UTF-8
  // text.
  const std::string own = "\"" + parse::transform_to_escape_sequence(all) + "\"";
  EXPECT_EQ(bytes_hex(scan_string(own).val), bytes_hex(all));
}

TEST(json_scanner, numbers_are_runs_of_number_characters)
{
  struct
  {
    std::string text;
    std::string val;
    // A '.', 'e' or 'E' anywhere makes the run a float, while only a leading '-' makes it signed:
    // "1-2+3" is neither. The scanner does not check the grammar of a number, so "-" and "-e" pass
    // as well.
    bool is_float, is_signed;
    size_t end;
  } cases[] = {
    {"-12.5e3,", "-12.5e3", true, true, 6},
    {"-,", "-", false, true, 0},
    {"42}", "42", false, false, 1},
    {"+7 ", "+7", false, false, 1},
    {"1E5]", "1E5", true, false, 2},
    {"0.0x", "0.0", true, false, 2},
    {"1-2+3 ", "1-2+3", false, false, 4},
    {"-e,", "-e", true, true, 1},
  };
  for (const auto& c : cases)
  {
    auto it = c.text.cbegin();
    boost::string_ref val;
    bool is_float = false, is_signed = false;
    parse::match_number2(it, c.text.cend(), val, is_float, is_signed);
    EXPECT_EQ(std::string(val), c.val) << c.text;
    EXPECT_EQ(is_float, c.is_float) << c.text;
    EXPECT_EQ(is_signed, c.is_signed) << c.text;
    EXPECT_EQ(static_cast<size_t>(it - c.text.cbegin()), c.end) << c.text;
  }

  // A number has to be followed by some other character. "42" is refused because the text ends
  // with it, whereas "42}" is accepted above.
  for (const std::string bad : {"42", "", "x1", "-"})
  {
    auto it = bad.cbegin();
    boost::string_ref val;
    bool is_float, is_signed;
    try
    {
      parse::match_number2(it, bad.cend(), val, is_float, is_signed);
      ADD_FAILURE() << "accepted " << bad;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), "wrong number in json entry: " + bad);
    }
    // As with strings, a refused number leaves the iterator where it was.
    EXPECT_EQ(it, bad.cbegin());
  }
}

TEST(json_scanner, words_are_runs_of_letters)
{
  struct
  {
    std::string text;
    std::string val;
    // A digit or an underscore ends the word, so "tru3" gives "tru" without an error; the scanner
    // does not compare the word with the JSON literals, and letter case is kept.
    size_t end;
  } cases[] = {
    {"true}", "true", 3},
    {"tru3", "tru", 2},
    {"null_", "null", 3},
    {"False,", "False", 4},
  };
  for (const auto& c : cases)
  {
    auto it = c.text.cbegin();
    boost::string_ref val;
    parse::match_word2(it, c.text.cend(), val);
    EXPECT_EQ(std::string(val), c.val) << c.text;
    EXPECT_EQ(static_cast<size_t>(it - c.text.cbegin()), c.end) << c.text;
  }
  // As with numbers, a word that runs to the end of the text is refused, and so is a text that
  // does not begin with a letter.
  for (const std::string bad : {"true", "1abc", ""})
  {
    auto it = bad.cbegin();
    boost::string_ref val;
    try
    {
      parse::match_word2(it, bad.cend(), val);
      ADD_FAILURE() << "accepted " << bad;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), "failed to match word number in json entry: " + bad);
    }
  }
}

// The entries are bit sets, so one character can belong to several classes: the 0x16 of 'e'
// contains both the 0x12 of '.' and the 0x04 of 'q'.
TEST(json_scanner, class_table_marks_the_documented_classes)
{
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('5')], 0x11);
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('.')], 0x12);
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('e')], 0x16);
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('-')], 0x10);
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('q')], 0x04);
  EXPECT_EQ(parse::char_class_table[0x0b], 0x08);
  EXPECT_EQ(parse::char_class_table[static_cast<unsigned char>('"')], 0x20);
  EXPECT_EQ(parse::char_class_table[0xc3], 0x00);
  EXPECT_EQ(parse::hex_value_table[static_cast<unsigned char>('F')], 15);
  // 0xFF lies outside 0 to 15 and so cannot be confused with the value of a real hex digit.
  EXPECT_EQ(parse::hex_value_table[static_cast<unsigned char>('g')], 0xFF);
}
