// UTF-8 as JSON must carry it: the well-formed text of the Unicode
// standard, and each ill-formed subpart replaced by one U+FFFD. The expected
// texts are Python's bytes.decode("utf-8", "replace") of the same bytes; the
// long row is the standard's own example of the practice.
#include <gtest/gtest.h>

#include <string>

#include "utf8_text.h"

TEST(utf8_text, keeps_well_formed_text_and_replaces_each_ill_formed_subpart)
{
  const std::string r = "\xef\xbf\xbd";
  const struct
  {
    std::string text;
    std::string replaced;  // the text itself when well formed
  } cases[] = {
    {"", ""},
    {"plain ascii, longer than eight bytes", "plain ascii, longer than eight bytes"},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
    {"caf\xe9", "caf" + r},                     // Latin-1
    {"\xff", r},
    {"a\xc3", "a" + r},                           // cut short
    {"\xc0\xaf", r + r},                          // overlong
    {"\xe0\x80\xaf", r + r + r},                  // overlong
    {"\xed\xa0\x80", r + r + r},                  // a surrogate
    {"\xf4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
    {"\xf5\x80", r + r},
    {"\xe2\x82", r},
    {"\xf0\x9f\x98", r},
    {"\xe2\x82\x41", r + "A"},
    {"\x80\x80", r + r},
    {"eight ok\xff eight ok", "eight ok" + r + " eight ok"},
    {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases)
  {
    const bool well_formed = c.text == c.replaced;
    EXPECT_EQ(quex::utf8::valid(c.text), well_formed) << c.replaced;
    EXPECT_EQ(quex::utf8::replaced(c.text), c.replaced);
    EXPECT_TRUE(quex::utf8::valid(c.replaced)) << c.replaced;
  }
}
