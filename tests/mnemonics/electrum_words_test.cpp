/*
 * Tests the turning of key bytes into word phrases and back, in the offered languages and the old
 * English list. Four bytes become three words, and a 25th word, picked by a CRC-32 over word
 * prefixes, serves as checksum. Decoding counts the words, finds the first list that holds them
 * all, checks the checksum if there is one, then rebuilds the bytes. With a checksum word prefixes
 * are enough, without one whole words must match, so many tests run both lengths. The helpers turn
 * phrases into plain strings, and Python scripts act as independent models of the encoding and the
 * checksum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mnemonics/electrum-words.h"
#include "mlog.h"
#include "mnemonics/languages.h"
#include "test_support.h"

namespace
{
  namespace ew = crypto::ElectrumWords;
  using Language::Singleton;

  // Makes an ordinary copy that is not wiped, which is fine only for the made-up keys used here.
  std::string str(const quex::wipeable_string& s) { return std::string(s.data(), s.size()); }

  // Splits at any run of white space and yields no empty words, so joining the result again shows
  // whether a phrase had exactly single spaces.
  std::vector<std::string> split(const std::string& phrase)
  {
    std::istringstream in(phrase);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
      words.push_back(w);
    return words;
  }

  std::string join(const std::vector<std::string>& words, const char* separator = " ")
  {
    std::string s;
    for (const auto& w : words)
      s += (s.empty() ? "" : separator) + w;
    return s;
  }

  // mt19937's output is fixed by the C++ standard, so a seed gives the same bytes on every
  // platform and a failure can be repeated.
  std::string random_bytes(size_t n, uint32_t seed)
  {
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += static_cast<char>(gen() & 0xFF);
    return s;
  }

  // A refusal is reported as a failure but does not end the test; the caller then gets whatever
  // was written. Meant for input that must encode.
  std::string encode(const std::string& bytes, const std::string& language)
  {
    quex::wipeable_string words;
    EXPECT_TRUE(ew::bytes_to_words(bytes.data(), bytes.size(), words, language)) << language;
    return str(words);
  }

  struct decoded
  {
    bool ok = false;
    std::string bytes;
    std::string language;
  };

  // The language starts as a marker no list is named by, so a test can tell "refused before a
  // language was found" from "language found, then refused". The bytes are returned on failure
  // too, which shows what a failed decode left behind.
  decoded decode(const std::string& phrase, size_t len = 32, bool duplicate = false)
  {
    decoded d;
    quex::wipeable_string dst;
    d.language = "(unset)";
    d.ok = ew::words_to_bytes(quex::wipeable_string(phrase), dst, len, duplicate, d.language);
    d.bytes = str(dst);
    return d;
  }

  // With `false` the list gives the languages' names for themselves, the spelling that
  // language_named() compares with.
  std::vector<std::string> offered_names()
  {
    std::vector<std::string> names;
    ew::get_language_list(names, false);
    return names;
  }

  // Gives a null pointer for an unknown name. Its callers use the result unchecked, so they pass
  // only names from offered_names().
  const Language::Base* language_named(const std::string& native)
  {
    for (const Language::Base* l : Language::known_languages())
      if (l->get_language_name() == native)
        return l;
    return nullptr;
  }

  // Upper case of the lists' letters that have one, for typing tests.
  std::string upper(const std::string& s)
  {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
      // Unsigned, because the UTF-8 bytes above 0x7F would be negative in a signed char and fail
      // the range checks.
      const unsigned char c = s[i];
      if (c >= 'a' && c <= 'z')
        out += char(c - 32);
      else if (c == 0xC3 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0xA0 && (unsigned char)s[i + 1] <= 0xBE &&
               (unsigned char)s[i + 1] != 0xB7 && (unsigned char)s[i + 1] != 0x9F)
      {
        // The lead byte stays and the second drops by 0x20: é is C3 A9, É is C3 89. C3 B7 is the
        // division sign, which has no upper case.
        out += char(c);
        out += char(s[++i] - 0x20);  // à-þ -> À-Þ
      }
      else if (c == 0xD0 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0xB0 && (unsigned char)s[i + 1] <= 0xBF)
      {
        out += char(c);
        out += char(s[++i] - 0x20);  // а-п -> А-П
      }
      else if (c == 0xD1 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 && (unsigned char)s[i + 1] <= 0x8F)
      {
        // These capitals lie under another lead byte: р is D1 80 and Р is D0 A0, so the lead byte
        // changes and the second rises by 0x20.
        out += char(0xD0);
        out += char(s[++i] + 0x20);  // р-я -> Р-Я
      }
      else
        out += char(c);
    }
    return out;
  }

  // Leaves bytes outside ASCII alone, so in German it lowers the plain capitals and keeps the
  // umlauts as they are.
  std::string lower_ascii(std::string s)
  {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z')
        c += 32;
    return s;
  }
}

TEST(electrum_words, zero_bytes_give_the_first_word_25_times)
{
  // The fixed first words of two lists share their prefix with the first
  // word of a list looked at earlier ("abbinare" and "abbey", "abako" and
  // "Abakus"). Such a phrase is read in the earlier list, at the same index,
  // so the bytes still come back.
  const std::map<std::string, std::string> read_as = {{"Italiano", "English"}, {"Esperanto", "Deutsch"}};
  const std::string zeros(32, '\0');
  for (const std::string& name : offered_names())
  {
    const std::string& first = language_named(name)->get_word_list()[0];
    const std::string phrase = encode(zeros, name);
    // A zero group gives index 0 three times. The checksum word repeats one of the 24 words, so it
    // has to be the same word again.
    EXPECT_EQ(split(phrase), std::vector<std::string>(25, first)) << name;
    const decoded d = decode(phrase);
    EXPECT_TRUE(d.ok) << name;
    EXPECT_EQ(d.bytes, zeros) << name;
    EXPECT_EQ(d.language, read_as.count(name) ? read_as.at(name) : name);
  }
}

TEST(electrum_words, all_ones_group_uses_indices_489_1296_1294)
{
  std::string bytes(32, '\0');
  // As a number the group is 4294967295. Modulo 1626 that is 489; the quotient 2641431 plus 489 is
  // 1296 modulo 1626; the next quotient, 1624, plus 1296 is 1294. The second and third index build
  // on the one before.
  bytes.replace(0, 4, "\xFF\xFF\xFF\xFF");
  for (const std::string& name : offered_names())
  {
    const auto& list = language_named(name)->get_word_list();
    const auto words = split(encode(bytes, name));
    ASSERT_EQ(words.size(), 25u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3),
              (std::vector<std::string>{list[489], list[1296], list[1294]}))
      << name;
    const decoded d = decode(join(words));
    EXPECT_TRUE(d.ok) << name;
    EXPECT_EQ(d.bytes, bytes) << name;
  }
}

TEST(electrum_words, refuses_a_triple_beyond_32_bits_keeping_earlier_groups)
{
  const auto& list = Singleton<Language::English>::instance()->get_word_list();
  std::vector<std::string> words(24, list[0]);
  words[8] = list[1625];  // third group: first, first, last
  decoded d;
  // Starts with content, to show that the decoder appends and that a failure does not clear what
  // was there.
  quex::wipeable_string dst("xy");
  // Indices 0, 0, 1625 stand for 1625 * 1626 * 1626 = 4296298500, just above the largest 32-bit
  // value, 4294967295. The two groups before it have already been written as eight zero bytes.
  d.ok = ew::words_to_bytes(quex::wipeable_string(join(words)), dst, 32, false, d.language);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.language, "English");
  EXPECT_EQ(str(dst), "xy" + std::string(8, '\0'));
}

TEST(electrum_words, round_trips_32_bytes_in_every_offered_language)
{
  uint32_t seed = 1;
  for (const std::string& name : offered_names())
  {
    for (int round = 0; round < 40; ++round)
    {
      // The seed moves on with each round and language, so no two phrases come from the same
      // bytes.
      const std::string bytes = random_bytes(32, seed++);
      const std::string phrase = encode(bytes, name);
      EXPECT_EQ(split(phrase).size(), 25u);
      EXPECT_EQ(join(split(phrase)), phrase) << "single spaces, nothing trailing";
      const decoded d = decode(phrase);
      ASSERT_TRUE(d.ok) << name;
      EXPECT_EQ(d.bytes, bytes) << name;
      // Lists share some prefixes, so this also shows that 25 words are enough to settle on the
      // language that wrote them.
      EXPECT_EQ(d.language, name);
      EXPECT_EQ(encode(d.bytes, name), phrase);
      // Appends to what the caller already holds.
      quex::wipeable_string words("> ");
      ASSERT_TRUE(ew::bytes_to_words(bytes.data(), bytes.size(), words, name));
      EXPECT_EQ(str(words), "> " + phrase);
    }
  }
}

TEST(electrum_words, checksum_word_matches_zlib_crc32_of_the_prefixes)
{
  // Python computes the position from the 24 words with zlib; the list's
  // own spelling is what encoding writes, so its prefixes are the words'.
  std::string input;
  std::vector<std::string> expected_checksums;
  uint32_t seed = 100;
  for (const Language::Base* l : Language::known_languages())
  {
    for (int round = 0; round < 4; ++round)
    {
      const auto words = split(encode(random_bytes(32, seed++), l->get_language_name()));
      // One line per phrase: the prefix length, then the 24 words without their checksum. Python
      // cuts strings by code point, so the lists outside ASCII show that prefixes are counted in
      // characters, not bytes.
      input += std::to_string(l->get_unique_prefix_length()) + " " +
               join(std::vector<std::string>(words.begin(), words.begin() + 24)) + "\n";
      // The checksum word is one of the 24 before it, at position CRC modulo 24, which lets Python
      // print the word itself.
      expected_checksums.push_back(words[24]);
    }
  }
  const auto r = kavrel_test::run_python(
    "import sys, zlib\n"
    "for line in sys.stdin.read().splitlines():\n"
    "  fields = line.split(' ')\n"
    "  n, words = int(fields[0]), fields[1:]\n"
    "  crc = zlib.crc32(''.join(w[:n] for w in words).encode('utf-8'))\n"
    "  print(words[crc % len(words)])\n",
    input);
  ASSERT_EQ(r.exit_code, 0);
  // Both sides are in the order of the input lines, so a mismatch points to its language and
  // round.
  EXPECT_EQ(split(r.out), expected_checksums);
}

TEST(electrum_words, reads_old_english_phrases_like_electrum)
{
  // The published old-style encoding, written out independently: each 32-bit
  // group x, as 8 hex digits most significant first, gives the indices
  // w1 = x mod n, w2 = (x / n + w1) mod n, w3 = (x / n^2 + w2) mod n. This
  // system stores the group least significant first.
  const auto r = kavrel_test::run_python(
    "import random\n"
    "rng = random.Random(7)\n"
    "n = 1626\n"
    "for i in range(40):\n"
    "  h = '%032x' % rng.getrandbits(128)\n"
    "  idx = []\n"
    "  for g in range(4):\n"
    "    x = int(h[8 * g:8 * g + 8], 16)\n"
    "    w1 = x % n\n"
    "    w2 = (x // n + w1) % n\n"
    "    w3 = (x // n // n + w2) % n\n"
    "    idx += [w1, w2, w3]\n"
    "  print(h, ' '.join(map(str, idx)))\n");
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<std::string>& old_words =
    Language::Singleton<Language::EnglishOld>::instance()->get_word_list();
  std::istringstream lines(r.out);
  std::vector<std::pair<std::string, std::string>> cases;  // bytes, phrase
  for (std::string line; std::getline(lines, line);)
  {
    const std::string hex = line.substr(0, 32);
    std::string bytes;
    // Reverses each group to the stored order: the hex digits 01020304 become the bytes 04 03 02
    // 01.
    for (size_t g = 0; g < 4; ++g)
      for (int b = 3; b >= 0; --b)
        bytes += static_cast<char>(std::stoi(hex.substr(8 * g + 2 * b, 2), nullptr, 16));
    // The indices begin after the 32 hex digits and one space.
    std::istringstream indices(line.substr(33));
    std::string phrase;
    // at() throws on an index outside the list, so a broken model cannot go unnoticed.
    for (size_t index; indices >> index;)
      phrase += (phrase.empty() ? "" : " ") + old_words.at(index);
    cases.emplace_back(bytes, phrase);
  }
  ASSERT_EQ(cases.size(), 40u);
  size_t old_detected = 0;
  // Takes the 40 half keys two at a time, which makes 20 pairs.
  for (size_t i = 0; i + 1 < cases.size(); i += 2)
  {
    // A 12-word phrase is half a key; two make a 24-word phrase.
    const decoded half = decode(cases[i].second);
    ASSERT_TRUE(half.ok) << cases[i].second;
    EXPECT_EQ(half.bytes, cases[i].first);
    const decoded whole = decode(cases[i].second + " " + cases[i + 1].second);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.bytes, cases[i].first + cases[i + 1].first);
    old_detected += whole.language == ew::old_language_name;
  }
  // Phrases whose words all happen to be in an earlier list are read in that
  // list, as the detection order says; random ones almost never are.
  EXPECT_GE(old_detected, 18u);
}

TEST(electrum_words, typed_case_does_not_matter)
{
  // Copied into a string at once: the pointer setlocale returns may be overwritten by the next
  // call.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");  // folding must not depend on the locale
  struct
  {
    const char* language;
    // A plain function pointer, which takes upper() as well as a lambda that captures nothing.
    std::string (*retype)(const std::string&);
  } cases[] = {
    {"English", upper},
    {"Deutsch", upper},
    {"Deutsch", [](const std::string& s) { return lower_ascii(s); }},
    {"русский язык", upper},
    {"Español", upper},
  };
  uint32_t seed = 200;
  for (const auto& c : cases)
  {
    const std::string bytes = random_bytes(32, seed++);
    const std::string phrase = encode(bytes, c.language);
    const std::string typed = c.retype(phrase);
    // Guards the case itself: if retyping changed nothing, decoding would prove nothing about
    // case.
    ASSERT_NE(typed, phrase) << c.language;
    const decoded d = decode(typed);
    EXPECT_TRUE(d.ok) << c.language << ": " << typed;
    EXPECT_EQ(d.bytes, bytes) << c.language;
    EXPECT_EQ(d.language, c.language);
    // Written back in the list's own spelling.
    EXPECT_EQ(encode(d.bytes, c.language), phrase);
    // Whole words are matched without case too.
    const auto words = split(typed);
    // Dropping the checksum word moves the decoder from comparing prefixes to comparing whole
    // words, which has to fold case by itself.
    const decoded no_checksum = decode(join(std::vector<std::string>(words.begin(), words.begin() + 24)));
    EXPECT_TRUE(no_checksum.ok) << c.language;
    EXPECT_EQ(no_checksum.bytes, bytes);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(electrum_words, with_a_checksum_only_prefixes_count)
{
  const std::string bytes = random_bytes(32, 300);
  const auto words = split(encode(bytes, "English"));
  std::vector<std::string> cut, longer;
  for (const auto& w : words)
  {
    // English words are told apart by three letters, and being ASCII they can be cut by bytes.
    cut.push_back(w.substr(0, 3));
    // Letters after the prefix are ignored, so even a wrong ending leaves the word readable.
    longer.push_back(w + "zzq");
  }
  for (const auto& phrase : {join(cut), join(longer)})
  {
    const decoded d = decode(phrase);
    EXPECT_TRUE(d.ok) << phrase;
    EXPECT_EQ(d.bytes, bytes);
  }
  // Without the checksum word, whole words must match.
  const decoded d = decode(join(std::vector<std::string>(cut.begin(), cut.begin() + 24)));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.language, "(unset)");
}

TEST(electrum_words, wrong_checksum_word_is_refused_but_names_the_language)
{
  const auto& list = Singleton<Language::English>::instance()->get_word_list();
  auto words = split(encode(random_bytes(32, 400), "English"));
  // Takes another word if the chosen one happens to be the true checksum, so the phrase is always
  // wrong.
  words[24] = words[24] == list[5] ? list[6] : list[5];
  const decoded d = decode(join(words));
  EXPECT_FALSE(d.ok);
  // The language is settled before the checksum is checked, hence it is reported although the
  // phrase is refused.
  EXPECT_EQ(d.language, "English");
}

TEST(electrum_words, detection_prefers_earlier_languages)
{
  const auto& english = Singleton<Language::English>::instance()->get_word_list();
  const auto& french = Singleton<Language::French>::instance()->get_word_list();
  const std::set<std::string> french_set(french.begin(), french.end());
  std::string shared;
  uint32_t shared_index = 0;
  // Stops at the first English word that French has too; one is enough.
  for (uint32_t i = 0; i < english.size() && shared.empty(); ++i)
    if (french_set.count(english[i]))
    {
      shared = english[i];
      shared_index = i;
    }
  ASSERT_FALSE(shared.empty());
  // 24 words, so whole words are compared and both lists would accept the phrase; the order of the
  // lists decides.
  const decoded both = decode(join(std::vector<std::string>(24, shared)));
  EXPECT_TRUE(both.ok);
  EXPECT_EQ(both.language, "English");
  std::string expected_both(32, '\0');
  // When a group repeats one index i, the differences between its words are 0 and its value is
  // simply i, written least significant byte first.
  for (size_t g = 0; g < 8; ++g)
    for (int b = 0; b < 4; ++b)
      expected_both[4 * g + b] = static_cast<char>(shared_index >> (8 * b));
  EXPECT_EQ(both.bytes, expected_both);

  // An old-list word found in no other list makes the phrase old English.
  const auto& old = Singleton<Language::EnglishOld>::instance()->get_word_list();
  std::string only_old;
  uint32_t only_old_index = 0;
  for (uint32_t i = 0; i < old.size() && only_old.empty(); ++i)
  {
    // known_languages() does not include the old list; if it did, every old word would be found
    // elsewhere and none would be left.
    bool elsewhere = false;
    for (const Language::Base* l : Language::known_languages())
      elsewhere = elsewhere || l->get_word_map().count(quex::wipeable_string(old[i]));
    if (!elsewhere)
    {
      only_old = old[i];
      only_old_index = i;
    }
  }
  ASSERT_FALSE(only_old.empty());
  std::vector<std::string> words(24, old[0]);
  // One such word would be enough to rule out the other lists. Filling the whole group with it
  // keeps the expected value equal to its index; the remaining groups use index 0 and give zero
  // bytes.
  words[0] = words[1] = words[2] = only_old;
  const decoded d = decode(join(words));
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.language, "EnglishOld");
  std::string expected(32, '\0');
  for (int b = 0; b < 4; ++b)
    expected[b] = static_cast<char>(only_old_index >> (8 * b));
  EXPECT_EQ(d.bytes, expected);
}

TEST(electrum_words, refuses_bad_word_counts_and_lengths)
{
  const auto words = split(encode(random_bytes(32, 500), "English"));
  const std::string w23 = join(std::vector<std::string>(words.begin(), words.begin() + 23));
  const std::string w26 = join(words) + " " + words[0];
  // Wrong word counts, lengths that are not a multiple of four, zero lengths and an empty phrase.
  // In each case the refusal comes before a language is looked for, so bytes and language stay
  // untouched.
  struct
  {
    std::string phrase;
    size_t len;
  } cases[] = {{w23, 32}, {w26, 32}, {join(words), 30}, {join(words), 0}, {"", 32}, {words[0], 0},
               // Half of 3 words is no whole group: it used to give 0 bytes
               // and succeed.
               {words[0], 4}};
  for (const auto& c : cases)
  {
    const decoded d = decode(c.phrase, c.len);
    EXPECT_FALSE(d.ok) << c.len << ": " << c.phrase;
    EXPECT_EQ(d.bytes, "");
    EXPECT_EQ(d.language, "(unset)");
  }
  // Words from no list at all.
  const decoded d = decode(join(std::vector<std::string>(25, "qqqq")));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.language, "(unset)");
}

TEST(electrum_words, white_space_between_words_changes_nothing)
{
  const std::string bytes = random_bytes(32, 600);
  const auto words = split(encode(bytes, "Italiano"));
  for (const char* separator : {"  ", "\t", "\n", " \r\n\t "})
  {
    // White space before the first word and after the last must not count as further words.
    const decoded d = decode("\n " + join(words, separator) + "\t\n");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, bytes);
  }
  // The answer follows the number of words: 25 means a checksum word is present, and the other
  // counts tried here, 26 among them, are taken as old style.
  struct
  {
    size_t count;
    bool old_style;
  } cases[] = {{25, false}, {24, true}, {12, true}, {26, true}};
  for (const auto& c : cases)
  {
    std::vector<std::string> some(c.count, words[0]);
    EXPECT_EQ(ew::get_is_old_style_seed(quex::wipeable_string(join(some, "\t "))), c.old_style) << c.count;
  }
}

TEST(electrum_words, a_phrase_of_any_lists_longest_words_pasted_with_line_ends_fits_the_seed_text_limit)
{
  std::vector<const Language::Base*> lists = Language::known_languages();
  // The old list is no part of known_languages(), yet its phrases can be typed in too, so it is
  // added by hand.
  lists.push_back(Singleton<Language::EnglishOld>::instance());
  for (const Language::Base* list : lists)
  {
    std::string longest;
    for (const std::string& word : list->get_word_list())
      if (word.size() > longest.size())
        longest = word;
    // Comes to 25 words plus 26 line ends of two bytes, so 52 bytes on top of the words.
    const std::string pasted = "\r\n" + join(std::vector<std::string>(25, longest), "\r\n") + "\r\n";
    EXPECT_LE(pasted.size(), ew::max_phrase_text_size) << list->get_english_language_name();
  }
}

TEST(electrum_words, half_phrases_are_doubled_on_request)
{
  const std::string half = random_bytes(16, 700);
  auto words = split(encode(half, "English"));
  // 16 bytes are four groups, so 12 words and the checksum word.
  ASSERT_EQ(words.size(), 13u);
  words.pop_back();  // a 12-word phrase has no checksum word
  const std::string phrase = join(words);
  EXPECT_EQ(decode(phrase, 32, true).bytes, half + half);
  EXPECT_EQ(decode(phrase, 32, false).bytes, half);

  crypto::secret_key key;
  // A known filling shows afterwards that all 32 bytes were replaced.
  std::memset(static_cast<void*>(&key), 0x5A, sizeof(key));
  std::string language;
  // The overload for keys takes no length or doubling argument: it has to fill a whole key, so it
  // doubles a half phrase by itself.
  ASSERT_TRUE(ew::words_to_bytes(quex::wipeable_string(phrase), key, language));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&key), sizeof(key)), half + half);
  EXPECT_EQ(language, "English");

  // A failed decode leaves the key alone.
  std::memset(static_cast<void*>(&key), 0x5A, sizeof(key));
  // Two words are no valid count, so this fails while the key still holds the filling.
  EXPECT_FALSE(ew::words_to_bytes(quex::wipeable_string("abbey abbey"), key, language));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&key), sizeof(key)), std::string(32, '\x5A'));
}

TEST(electrum_words, secret_keys_encode_like_their_bytes)
{
  const std::string bytes = random_bytes(32, 800);
  crypto::secret_key key;
  std::memcpy(static_cast<void*>(&key), bytes.data(), sizeof(key));
  quex::wipeable_string words;
  ASSERT_TRUE(ew::bytes_to_words(key, words, "Lojban"));
  // The overload for keys must write exactly what the one for raw bytes writes.
  EXPECT_EQ(str(words), encode(bytes, "Lojban"));

  crypto::secret_key back;
  std::string language;
  ASSERT_TRUE(ew::words_to_bytes(words, back, language));
  EXPECT_EQ(std::memcmp(&back, &key, sizeof(key)), 0);
  EXPECT_EQ(language, "Lojban");
}

TEST(electrum_words, encoding_accepts_only_offered_names_and_whole_groups)
{
  const std::string bytes = random_bytes(32, 900);
  // A language can be asked for by its own name or by its English name.
  EXPECT_EQ(encode(bytes, "Deutsch"), encode(bytes, "German"));
  struct
  {
    std::string name;
    // Never above 32, the number of bytes the test holds. 30 is no whole number of groups, and 0
    // would give an empty phrase.
    size_t len;
  } refused[] = {{"EnglishOld", 32}, {"English (old)", 32}, {"german", 32}, {"", 32}, {"English", 30}, {"English", 0}};
  for (const auto& c : refused)
  {
    // Earlier content shows that a refusal leaves the output untouched. The refused names show
    // that case counts and that the old list can be read but not written.
    quex::wipeable_string words("kept");
    EXPECT_FALSE(ew::bytes_to_words(bytes.data(), c.len, words, c.name)) << c.name << " " << c.len;
    EXPECT_EQ(str(words), "kept");
  }
}

TEST(electrum_words, malformed_utf8_is_thrown_not_swallowed)
{
  auto words = split(encode(random_bytes(32, 1000), "English"));
  // C3 announces a second byte that never comes, as when a word is cut in the middle of a letter.
  words[3] = "ab\xC3";
  std::string language;
  quex::wipeable_string dst;
  EXPECT_THROW(ew::words_to_bytes(quex::wipeable_string(join(words)), dst, 32, false, language), std::runtime_error);
  // With 24 words the whole-word path is taken, which must throw on the same bad byte as the
  // prefix path did.
  words.pop_back();
  EXPECT_THROW(ew::words_to_bytes(quex::wipeable_string(join(words)), dst, 32, false, language), std::runtime_error);

  // A lead byte where a continuation byte belongs: read loosely, "\xD0\xE1"
  // would be a capital Cyrillic letter and the word a whole word of the
  // Russian list, while its prefix, counted by lead bytes, is not.
  std::string russian;
  // Only the seventh word is malformed. Read loosely, D0 E1 keeps the low six bits of E1, 0x21,
  // and gives U+0421, a capital Cyrillic letter.
  for (int i = 0; i < 25; ++i)
    russian += i == 6 ? "\xD0\xE1\xD0\x91\xD0\x9E\xD0\xA0 " : "\xD0\x90\xD0\x91\xD0\x9E\xD0\xA0 ";
  try
  {
    ew::words_to_bytes(quex::wipeable_string(russian), dst, 32, false, language);
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "a phrase with malformed UTF-8 was read";
  }
  catch (const std::runtime_error& e)
  {
    // The whole text is compared, so nothing of the phrase can have been added to it.
    EXPECT_STREQ(e.what(), "Invalid UTF-8");
  }
}

TEST(electrum_words, no_log_line_carries_a_seed_word)
{
  kavrel_test::temp_dir dir;
  const std::string log = dir.file("wallet.log");
  ::unsetenv("KAVREL_LOGS");
  mlog_configure(log, false, 0, 0);
  // The most detailed level for all categories, so that no message of the seed code is held back.
  mlog_set_log("*:TRACE");

  // Cyrillic and kana phrases: any byte of theirs in the log is a leak,
  // since every message text is ASCII.
  std::vector<std::string> phrases;
  for (const char* language : {"русский язык", "日本語"})
  {
    const std::string bytes = random_bytes(32, 1100);
    auto words = split(encode(bytes, language));
    phrases.push_back(join(words));                                                // full match
    phrases.push_back(join(std::vector<std::string>(words.begin(), words.begin() + 24)));
    // The checksum word always equals one of the others, so it is swapped with the second word
    // when it equals the first; swapping equal words would leave the phrase valid.
    std::swap(words[24], words[words[24] == words[0] ? 1 : 0]);
    phrases.push_back(join(words));                                                // bad checksum
    words.pop_back();
    // Two more Cyrillic letters make a word that is in no list. With 24 words whole words are
    // compared, so no language is found.
    words[5] += "\xD0\xB6\xD0\xB6";
    phrases.push_back(join(words));                                                // no language
  }
  const auto& russian = Singleton<Language::Russian>::instance()->get_word_list();
  std::vector<std::string> mumble(24, russian[0]);
  // The first group is 0, 0, 1625, beyond 32 bits, so this phrase gets past the language search
  // and fails in the arithmetic.
  mumble[2] = russian[1625];
  phrases.push_back(join(mumble));
  for (const std::string& phrase : phrases)
  {
    // Both ways of decoding are run for each phrase, since each can log on its own.
    decode(phrase);
    crypto::secret_key key;
    std::string language;
    ew::words_to_bytes(quex::wipeable_string(phrase), key, language);
  }
  // The log has to be on disk before it is read back below.
  el::Loggers::flushAll();
  mlog_set_log("0");

  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These messages show that the phrases reached the branches they were made for; a log without
  // them would hold no leak simply because nothing was logged.
  for (const char* expected : {"Full match for language Russian", "Invalid seed: invalid checksum",
                               "Invalid seed: language not found", "Invalid seed: mumble mumble",
                               "Invalid seed: failed to convert words to bytes", "Checksum is invalid"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // Lines of the seed code itself; building the word lists logs list words
  // under "default", which are no secret.
  std::istringstream lines(text);
  size_t checked = 0;
  for (std::string line; std::getline(lines, line);)
  {
    // Keeps only the lines of the seed code's own log category, which stands between tabs.
    if (line.find("\tmnemonic\t") == std::string::npos)
      continue;
    ++checked;
    // Unsigned, since a plain char may be signed and would then always be below 0x80.
    for (unsigned char c : line)
      ASSERT_LT(c, 0x80) << "a non-ASCII byte in the log line: " << line;
  }
  // If the category name or line layout changed, the filter would match nothing and the loop would
  // pass without checking a line.
  EXPECT_GT(checked, 20u);
}

TEST(electrum_words, old_english_phrases_restore_their_key_whatever_words_share_a_prefix)
{
  // An independent model writes 25-word phrases from the published old list
  // (read as text, one word a line): groups of 4 bytes least significant
  // first, three words each, and the checksum word picked by zlib's CRC-32 of
  // the 4-letter prefixes. The old list has words sharing their first 4
  // letters ("think", "thing"), so almost every random phrase holds one of
  // them.
  const auto r = kavrel_test::run_python(
    "import random, sys, zlib\n"
    "wordlist = [w.strip() for w in open(sys.argv[1], encoding='utf-8') if w.strip()]\n"
    "n = len(wordlist)\n"
    "assert n == 1626\n"
    "shared = set()\n"
    "first = {}\n"
    "for w in wordlist:\n"
    "  if w[:4] in first: shared.update([w, first[w[:4]]])\n"
    "  first.setdefault(w[:4], w)\n"
    "rng = random.Random(14)\n"
    "for i in range(400):\n"
    "  key = bytes(rng.getrandbits(8) for _ in range(32))\n"
    "  words = []\n"
    "  for g in range(8):\n"
    "    v = int.from_bytes(key[4 * g:4 * g + 4], 'little')\n"
    "    w1 = v % n\n"
    "    w2 = (v // n + w1) % n\n"
    "    w3 = (v // n // n + w2) % n\n"
    "    words += [wordlist[w1], wordlist[w2], wordlist[w3]]\n"
    "  crc = zlib.crc32(''.join(w[:4] for w in words).encode())\n"
    "  words.append(words[crc % 24])\n"
    "  print(key.hex(), int(any(w in shared for w in words)), ' '.join(words))\n",
    {}, {kavrel_test::source_dir() + "/src/mnemonics/wordlists/english_old.txt"});
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  size_t phrases = 0, with_shared_prefix = 0;
  for (std::string line; std::getline(lines, line);)
  {
    // Each line is 64 hex digits, a space, the flag at position 65, another space, and the phrase
    // from position 67.
    const std::string key_hex = line.substr(0, 64);
    with_shared_prefix += line[65] == '1';
    const std::string phrase = line.substr(67);
    ++phrases;
    crypto::secret_key key;
    std::string language;
    ASSERT_TRUE(ew::words_to_bytes(quex::wipeable_string(phrase), key, language)) << phrase;
    EXPECT_EQ(kavrel_test::to_hex(&key, sizeof(key)), key_hex) << phrase;
    EXPECT_EQ(language, ew::old_language_name);
  }
  // An early end of the script's output would otherwise pass with fewer phrases.
  EXPECT_EQ(phrases, 400u);
  // Shows that most phrases really hold a word with a shared prefix, the case under test.
  EXPECT_GT(with_shared_prefix, 300u);
}

TEST(electrum_words, words_typed_short_still_fall_back_to_their_prefix_in_the_old_list)
{
  // "thing" and "think" share "thin": written whole each is itself; a word
  // cut to its prefix can only stand for the later one.
  const Language::Base& old = *Singleton<Language::EnglishOld>::instance();
  const auto& list = old.get_word_list();
  // Gives the list's size for a word that is not there; the assertions on the order of the two
  // indices rule that out.
  const auto index_of = [&](const std::string& word) {
    return static_cast<uint32_t>(std::find(list.begin(), list.end(), word) - list.begin());
  };
  // Cuts with the given list's own prefix length, as lists differ in it.
  const auto prefix_of = [](const std::string& w, const Language::Base& l) {
    return Language::code_point_prefix(quex::wipeable_string(w), l.get_unique_prefix_length());
  };
  const uint32_t think = index_of("think"), thing = index_of("thing");
  ASSERT_LT(think, thing);
  ASSERT_LT(thing, list.size());

  // The other groups repeat a word whose prefix names it alone and is in
  // no other list, so that only the old list can hold the phrase.
  std::string filler;
  for (uint32_t i = 0; i < list.size() && filler.empty(); ++i)
  {
    // For words sharing a prefix the trimmed map keeps one index. If it is not this word's own,
    // the cut word would be read as another.
    bool ambiguous = old.get_trimmed_word_map().at(prefix_of(list[i], old)) != i;
    // Checks the prefixes of the other lists, since the phrase has a checksum word and is
    // therefore searched for by prefix.
    for (const Language::Base* l : Language::known_languages())
      ambiguous = ambiguous || l->get_trimmed_word_map().count(prefix_of(list[i], *l));
    if (!ambiguous)
      filler = list[i];
  }
  ASSERT_FALSE(filler.empty());

  // Groups: think, thing, thing; then filler three times over.
  const uint32_t n = 1626;
  const auto group_bytes = [](uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i)
      b += static_cast<char>(v >> (8 * i));
    return b;
  };
  // Undoes the encoding for think, thing, thing. The second term restores the step from the first
  // index to the second; the step from second to third is 0, so the term with n * n falls away.
  std::string bytes = group_bytes(think + n * ((n - think + thing) % n));
  for (int g = 1; g < 8; ++g)
    bytes += group_bytes(index_of(filler));
  std::vector<std::string> words = {"think", "thing", "thing"};
  words.resize(24, filler);
  std::vector<std::string> cut;
  for (const auto& w : words)
    cut.push_back(w.substr(0, 4));
  // The checksum is taken over prefixes, so the whole and the cut phrase have it at the same
  // position and one calculation serves both.
  const uint32_t at =
    ew::detail::checksum_index(std::vector<quex::wipeable_string>(cut.begin(), cut.end()), old);
  words.push_back(words[at]);
  cut.push_back(cut[at]);

  const decoded whole = decode(join(words));
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.bytes, bytes);
  EXPECT_EQ(whole.language, "EnglishOld");

  // Cut to "thin", all three read as "thing".
  const decoded shortened = decode(join(cut));
  ASSERT_TRUE(shortened.ok);
  EXPECT_EQ(shortened.language, "EnglishOld");
  // The first group becomes three times the index of "thing", so its value is that index. The
  // filler's prefix is not ambiguous, so the bytes from the fifth on stay the same.
  EXPECT_EQ(shortened.bytes, group_bytes(thing) + bytes.substr(4));
}

TEST(electrum_words, a_word_missing_from_the_list_is_not_named_in_the_error)
{
  const Language::Base& english = *Singleton<Language::English>::instance();
  // The first word is in the list and the second is not, so the error has to come from the second.
  const std::vector<quex::wipeable_string> words = {quex::wipeable_string("abbey"),
                                                    quex::wipeable_string("qzxsecret")};
  try
  {
    ew::detail::checksum_index(words, english);
    // Ends the test when nothing was thrown.
    FAIL() << "no error for a word outside the list";
  }
  catch (const std::runtime_error& e)
  {
    const std::string what = e.what();
    // Looks for the first three letters only, so a message carrying just the word's prefix is
    // caught as well.
    EXPECT_EQ(what.find("qzx"), std::string::npos) << what;
    EXPECT_NE(what.find("English"), std::string::npos) << what;
  }
}
