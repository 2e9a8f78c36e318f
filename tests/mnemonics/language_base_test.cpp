/*
 * Tests what the word-list languages share: cutting prefixes by code point, folding case, hashing
 * and comparing folded words, and filling the lookup maps. Some expected folds and hashes are
 * computed by a Python process, so the C++ results are held against an independent implementation.
 * Small helpers turn a thrown std::runtime_error into its message, which lets one comparison cover
 * both acceptance and the exact refusal. The map tests copy a faultless synthetic list and spoil
 * one entry, or the length, at a time.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mnemonics/language_base.h"
#include "test_support.h"

namespace
{
  std::string str(const quex::wipeable_string& s) { return std::string(s.data(), s.size()); }

  // A list of 1626 words made of four distinct letters each and a tail, to
  // build language objects with chosen faults.
  std::vector<std::string> synthetic_words()
  {
    std::vector<std::string> words;
    // The index is written in base 26, lowest digit first: 0 gives "aaaa", 3 gives "daaa" and 900
    // gives "qiba". As 26^4 is far above 1626, no two words share a four-letter prefix, so the
    // unspoiled list passes the duplicate check.
    for (int i = 0; i < 1626; ++i)
    {
      std::string w;
      for (int k = 0, v = i; k < 4; ++k, v /= 26)
        w += char('a' + v % 26);
      words.push_back(w + "xy");
    }
    return words;
  }

  struct test_language : Language::Base
  {
    // The maps are filled in the constructor body, so a list that breaks a rule shows up as an
    // exception from construction. The 4 is the prefix length, which the four varying letters of
    // synthetic_words() match.
    test_language(const std::vector<std::string>& words, uint32_t flags) : Base("Testisch", "Testish", words, 4)
    {
      populate_maps(flags);
    }
  };

  // An empty result means the list was accepted; otherwise it is the text of the exception.
  std::string populate_error(const std::vector<std::string>& words, uint32_t flags)
  {
    return kavrel_test::what_of<std::runtime_error>([&] { test_language language(words, flags); });
  }

  std::string canonical_error(const std::string& text)
  {
    return kavrel_test::what_of<std::runtime_error>([&] { Language::canonical_form(quex::wipeable_string(text)); });
  }
}

TEST(language_base, cuts_prefixes_by_code_points)
{
  struct
  {
    std::string text;
    // Counted in code points, not bytes: "Zünd" is four code points but five bytes. A count past
    // the end gives the whole text.
    size_t count;
    std::string prefix;
  } cases[] = {
    {"abbey", 3, "abb"},
    {"ab", 3, "ab"},
    {"abc", 3, "abc"},
    {"abc", 0, ""},
    {"", 4, ""},
    {"あいこくしん", 3, "あいこ"},
    {"абажур", 4, "абаж"},
    {"Zündung", 4, "Zünd"},
    {"的", 1, "的"},
    {"noltruti'u", 4, "nolt"},
    // Only lead bytes count: stray continuation bytes ride along.
    {"\x80\x80" "ab", 1, "\x80\x80" "a"},
  };
  for (const auto& c : cases)
  {
    // The std::string and wipeable_string overloads must cut at the same place.
    EXPECT_EQ(Language::code_point_prefix(c.text, c.count), c.prefix) << c.text;
    EXPECT_EQ(str(Language::code_point_prefix(quex::wipeable_string(c.text), c.count)), c.prefix) << c.text;
  }
}

TEST(language_base, lower_case_table_agrees_with_python)
{
  // Every code point of the blocks the table covers, against Python's own
  // Unicode data. U+0130 lower-cases to two code points there; its single
  // code point form is i.
  const auto r = kavrel_test::run_python(
    "import sys\n"
    "for lo, hi in ((0, 0x24f), (0x370, 0x52f), (0x1e00, 0x1eff), (0x3040, 0x30ff), (0x4e00, 0x4eff), (0xff00, 0xff5f)):\n"
    "  for c in range(lo, hi + 1):\n"
    "    l = chr(c).lower()\n"
    "    if c == 0x130: l = 'i'\n"
    "    if len(l) != 1: l = chr(c)\n"
    "    sys.stdout.write('%x %x\\n' % (c, ord(l)))\n");
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream in(r.out);
  size_t checked = 0;
  unsigned cp, lower;
  while (in >> std::hex >> cp >> lower)
  {
    // Latin Extended-B (0x180-0x24f) is outside the table: identity there.
    const uint32_t expected = cp >= 0x180 && cp <= 0x24f ? cp : lower;
    ASSERT_EQ(Language::lower_case(cp), expected) << std::hex << cp;
    ++checked;
  }
  // 592 + 448 + 256 + 192 + 256 + 96 code points in the six ranges. The loop ends quietly at the
  // first pair it cannot read, so without this count a truncated output would pass.
  EXPECT_EQ(checked, 1840u);
}

TEST(language_base, canonical_form_folds_the_lists_capitals_in_any_locale)
{
  struct
  {
    std::string text;
    std::string folded;
  } cases[] = {
    {"ABBEY", "abbey"},
    {"Abakus", "abakus"},
    {"ÄRZTE ÖL ÜBER", "ärzte öl über"},
    {"ẞ", "ß"},
    {"ÁBACO ÑANDÚ", "ábaco ñandú"},
    {"АБАЖУР ЯЩИК ЁЖ", "абажур ящик ёж"},
    {"ΑΒΓ", "αβγ"},
    {"ĈEVALO", "ĉevalo"},
    {"ＡＢ", "ａｂ"},
    {"あいこくしん 的", "あいこくしん 的"},
  };
  // Copied into a string because a later setlocale call may overwrite the buffer the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8", "POSIX"})
  {
    // A null result means the system lacks this locale, and the one set before stays in force.
    if (!std::setlocale(LC_ALL, locale))
      continue;
    for (const auto& c : cases)
      EXPECT_EQ(str(Language::canonical_form(quex::wipeable_string(c.text))), c.folded) << locale << ": " << c.text;
  }
  // The locale is global to the process. The checks above are EXPECT, which does not leave the
  // function, so a failed row still reaches this restore.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(language_base, refuses_malformed_utf8)
{
  // The last rows sit on both sides of the Unicode limit: F4 8F BF BF decodes to 0x10FFFF and is
  // accepted, F4 90 80 80 decodes to 0x110000 and is refused. An empty error stands for
  // acceptance. "A" is a separate literal because it would otherwise be read as part of the hex
  // escape.
  struct
  {
    std::string text;
    std::string error;
  } cases[] = {
    {"\x80", "Invalid UTF-8"},
    {"ab\xC3", "Invalid UTF-8"},
    {"\xE3\x81", "Invalid UTF-8"},
    {"\xF8\x80\x80\x80\x80", "Invalid UTF-8"},
    {"\xFF", "Invalid UTF-8"},
    {"\xD0\xE1\xD0\x91", "Invalid UTF-8"},  // a lead byte where a continuation belongs
    {"\xE3\x81" "A", "Invalid UTF-8"},
    {"\xF4\x90\x80\x80", "Invalid code point UTF-8 transformation"},
    {"\xF7\xBF\xBF\xBF", "Invalid code point UTF-8 transformation"},
    {"\xF4\x8F\xBF\xBF", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical_error(c.text), c.error) << kavrel_test::to_hex(c.text);
}

TEST(language_base, hash_is_fnv1a_of_the_folded_bytes)
{
  // FNV-1a 64 published vectors: "" and "a"; "Abakus" and its capitals hash
  // like "abakus".
  const Language::canonical_hash hash;
  EXPECT_EQ(hash(quex::wipeable_string("")), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash(quex::wipeable_string("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hash(quex::wipeable_string("A")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hash(quex::wipeable_string("foobar")), 0x85944171f73967e8ull);

  const std::vector<std::string> words = {"ABAKUS", "Zündung", "АБАЖУР", "あいさつ"};
  std::string script = "import sys\nfor w in sys.stdin.read().split('\\n'):\n"
                       "  h = 0xcbf29ce484222325\n"
                       "  for b in w.lower().encode():\n"
                       "    h = ((h ^ b) * 0x100000001b3) % 2**64\n"
                       "  print('%x' % h)\n";
  // Joined without a trailing newline, since split('\n') would turn one into an extra empty word.
  std::string input;
  for (const auto& w : words)
    input += (input.empty() ? "" : "\n") + w;
  const auto r = kavrel_test::run_python(script, input);
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream in(r.out);
  for (const auto& w : words)
  {
    // Python prints one hash per line in input order, so the words are walked again in step with
    // the output.
    unsigned long long expected = 0;
    in >> std::hex >> expected;
    EXPECT_EQ(hash(quex::wipeable_string(w)), expected) << w;
  }
}

TEST(language_base, compares_words_without_case)
{
  const Language::canonical_equal equal;
  EXPECT_TRUE(equal(quex::wipeable_string("ABBEY"), quex::wipeable_string("abbey")));
  EXPECT_TRUE(equal(quex::wipeable_string("zündung"), quex::wipeable_string("ZÜNDUNG")));
  // Neither a shared beginning nor a letter without its accent is enough: folding changes case
  // only.
  EXPECT_FALSE(equal(quex::wipeable_string("abbey"), quex::wipeable_string("abbe")));
  EXPECT_FALSE(equal(quex::wipeable_string("zundung"), quex::wipeable_string("zündung")));
}

TEST(language_base, populate_maps_guards_the_list_rules)
{
  const std::vector<std::string> good = synthetic_words();
  EXPECT_EQ(populate_error(good, 0), "");

  std::vector<std::string> short_list(good.begin(), good.end() - 1);
  // One word short, 1625 in all; the flags value 3 does not lift the length rule.
  EXPECT_EQ(populate_error(short_list, 3), "Wrong word list length for Testisch");

  std::vector<std::string> with_short = good;
  // Three letters are fewer than the prefix length of 4, which only WORDS_MAY_BE_SHORT permits.
  with_short[7] = "abc";
  EXPECT_EQ(populate_error(with_short, 0), "Too short word in Testisch word list: abc");
  EXPECT_EQ(populate_error(with_short, Language::WORDS_MAY_BE_SHORT), "");

  std::vector<std::string> repeated = good;
  // Word 900 becomes "daaazz", which meets "daaaxy" at index 3 in its first four letters only.
  repeated[900] = good[3].substr(0, 4) + "zz";
  EXPECT_EQ(populate_error(repeated, 0), "Duplicate prefix in Testisch word list: " + good[3].substr(0, 4));
  // Prefixes are compared without case.
  std::vector<std::string> upper = good;
  // The message spells the prefix as the later word does, "DAAA", although the clash is with the
  // lower-case "daaa" of word 3.
  upper[900] = "DAAAQ";
  EXPECT_EQ(populate_error(upper, 0), "Duplicate prefix in Testisch word list: DAAA");

  test_language language(repeated, Language::PREFIXES_MAY_REPEAT);
  const auto it = language.get_trimmed_word_map().find(quex::wipeable_string(good[3].substr(0, 4)));
  ASSERT_NE(it, language.get_trimmed_word_map().end());
  EXPECT_EQ(it->second, 900u);  // the later word wins
  // The full words still differ, so the earlier one stays reachable here after losing its prefix
  // entry.
  EXPECT_EQ(language.get_word_map().at(quex::wipeable_string(good[3])), 3u);
}
