/*
 * Checks the compiled word lists and the functions that offer them by name. A table with one row
 * per language drives the general test of names, sizes, end words, letters and prefix counts, and
 * compares each compiled list with its text file. Other tests cover counts particular to one list,
 * lookups by word and by prefix, the names offered to callers, and where the text files come from.
 * The last one bounds how many words of one language could be taken for words of another that is
 * tried earlier. The language objects are shared singletons that the tests only read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mnemonics/electrum-words.h"
#include "mnemonics/languages.h"
#include "test_support.h"

namespace
{
  using Language::Singleton;

  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
  // rather than an error, so two missing files would compare equal.
  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string wordlist_path(const std::string& name)
  {
    return kavrel_test::source_dir() + "/src/mnemonics/wordlists/" + name + ".txt";
  }

  // Every word, the last included, is followed by a newline, so the text files must end with one
  // to match.
  std::string joined(const std::vector<std::string>& words)
  {
    std::string s;
    for (const auto& w : words)
      s += w + "\n";
    return s;
  }

  // Splits UTF-8 into code points (the lists are well formed).
  std::vector<uint32_t> code_points(const std::string& s)
  {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();)
    {
      // Held as unsigned, because bytes from 0x80 up would be negative in a signed char and pass
      // for ASCII in the next line.
      const unsigned char c = s[i];
      const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // The lead byte gives its low bits and each continuation byte adds six more. For "ä", bytes
      // C3 A4, that is 0x03, then 0x03 << 6 | 0x24 = 0xE4.
      uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out.push_back(cp);
      i += n;
    }
    return out;
  }

  // Compares whole code points, since a byte search could match half of one letter and half of
  // another.
  bool in(uint32_t cp, const char* letters)
  {
    for (uint32_t l : code_points(letters))
      if (l == cp)
        return true;
    return false;
  }

  bool ascii_lower(uint32_t cp) { return cp >= 'a' && cp <= 'z'; }

  // The letters each list may use, code point by code point (position 0 is
  // the first letter).
  typedef std::function<bool(uint32_t cp, size_t position)> letter_rule;

  // What one language must look like. The words in first and last follow list order, which need
  // not be alphabetical. The field distinct_prefixes falls below 1626 only where a list may repeat
  // prefixes.
  struct list_case
  {
    const Language::Base* language;
    const char* file;
    const char* native;
    const char* english;
    uint32_t prefix_length;
    std::vector<std::string> first;
    std::vector<std::string> last;
    size_t distinct_prefixes;
    letter_rule letters;
  };

  // Adding a language to the general test means adding a row here. The letter rules get the
  // position because two of them depend on it: German allows capitals only as the first letter,
  // and Chinese accepts nothing past position 0, which limits its words to one character. The old
  // English list expects 1626 - 292 = 1334 prefixes, as later words take over the entries of
  // earlier ones.
  std::vector<list_case> list_cases()
  {
    const letter_rule latin = [](uint32_t cp, size_t) { return ascii_lower(cp); };
    return {
      {Singleton<Language::German>::instance(), "german", "Deutsch", "German", 4, {"Abakus", "Abart", "abbilden"},
       {"Zündung", "Zweck", "Zyklop"}, 1626,
       [](uint32_t cp, size_t i) {
         return ascii_lower(cp) || in(cp, "äöüß") || (i == 0 && ((cp >= 'A' && cp <= 'Z') || in(cp, "ÄÖÜ")));
       }},
      {Singleton<Language::English>::instance(), "english", "English", "English", 3, {"abbey", "abducts", "ability"},
       {"zombie", "zones", "zoom"}, 1626, latin},
      {Singleton<Language::Spanish>::instance(), "spanish", "Español", "Spanish", 4, {"ábaco", "abdomen", "abeja"},
       {"risa", "ritmo", "rito"}, 1626, [](uint32_t cp, size_t) { return ascii_lower(cp) || in(cp, "áéíñóú"); }},
      {Singleton<Language::French>::instance(), "french", "Français", "French", 4, {"abandon", "abattre", "aboi"},
       {"zinc", "zone", "zoom"}, 1626, latin},
      {Singleton<Language::Italian>::instance(), "italian", "Italiano", "Italian", 4, {"abbinare", "abbonato", "abisso"},
       {"zolfo", "zombie", "zucchero"}, 1626, latin},
      {Singleton<Language::Dutch>::instance(), "dutch", "Nederlands", "Dutch", 4, {"aalglad", "aalscholver", "aambeeld"},
       {"zwiep", "zwijmel", "zworen"}, 1626, latin},
      {Singleton<Language::Portuguese>::instance(), "portuguese", "Português", "Portuguese", 4,
       {"abaular", "abdominal", "abeto"}, {"zeloso", "zenite", "zumbi"}, 1626, latin},
      {Singleton<Language::Russian>::instance(), "russian", "русский язык", "Russian", 4, {"абажур", "абзац", "абонент"},
       {"яхта", "ячейка", "ящик"}, 1626, [](uint32_t cp, size_t) { return (cp >= 0x430 && cp <= 0x44F) || cp == 0x451; }},
      {Singleton<Language::Japanese>::instance(), "japanese", "日本語", "Japanese", 3,
       {"あいこくしん", "あいさつ", "あいだ"}, {"ひさん", "びじゅつかん", "ひしょ"}, 1626,
       [](uint32_t cp, size_t) { return cp >= 0x3040 && cp <= 0x30FF; }},
      {Singleton<Language::Chinese_Simplified>::instance(), "chinese_simplified", "简体中文 (中国)",
       "Chinese (simplified)", 1, {"的", "一", "是"}, {"秒", "浙", "貌"}, 1626,
       [](uint32_t cp, size_t i) { return i == 0 && cp >= 0x4E00 && cp <= 0x9FFF; }},
      {Singleton<Language::Esperanto>::instance(), "esperanto", "Esperanto", "Esperanto", 4, {"abako", "abdiki", "abelo"},
       {"zorgi", "zukino", "zumilo"}, 1626, latin},
      {Singleton<Language::Lojban>::instance(), "lojban", "Lojban", "Lojban", 4, {"backi", "bacru", "badna"},
       {"noltruti'u", "samtci", "snaxa'a"}, 1626, [](uint32_t cp, size_t) { return ascii_lower(cp) || cp == '\''; }},
      {Singleton<Language::EnglishOld>::instance(), "english_old", "EnglishOld", "English (old)", 4,
       {"like", "just", "love"}, {"unseen", "weapon", "weary"}, 1626 - 292, latin},
    };
  }

  size_t count_if(const std::vector<std::string>& words, const std::function<bool(const std::string&)>& f)
  {
    // The predicate's bool adds 0 or 1.
    size_t n = 0;
    for (const auto& w : words)
      n += f(w);
    return n;
  }
}

TEST(word_lists, every_list_has_its_names_ends_and_letters)
{
  for (const list_case& c : list_cases())
  {
    // Names the list in each failure message, as the checks below are the same for every row.
    SCOPED_TRACE(c.file);
    const Language::Base& l = *c.language;
    EXPECT_EQ(l.get_language_name(), c.native);
    EXPECT_EQ(l.get_english_language_name(), c.english);
    EXPECT_EQ(l.get_unique_prefix_length(), c.prefix_length);
    const auto& words = l.get_word_list();
    // Fatal, because the iterator arithmetic on the next lines needs at least three words.
    ASSERT_EQ(words.size(), 1626u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3), c.first);
    EXPECT_EQ(std::vector<std::string>(words.end() - 3, words.end()), c.last);
    // Distinct whatever the case, and as many prefixes as the rules allow.
    EXPECT_EQ(l.get_word_map().size(), 1626u);
    // Equals the word count when prefixes are unique; each word whose prefix was already taken
    // lowers it by one.
    EXPECT_EQ(l.get_trimmed_word_map().size(), c.distinct_prefixes);
    for (const auto& w : words)
    {
      // The rule is applied per code point, so a letter of several bytes counts as one position.
      const auto cps = code_points(w);
      for (size_t i = 0; i < cps.size(); ++i)
        ASSERT_TRUE(c.letters(cps[i], i)) << w;
    }
    // The compiled table is the committed file, in order.
    EXPECT_EQ(joined(words), read_file(wordlist_path(c.file)));
  }
}

TEST(word_lists, lists_hold_the_counts_their_rules_state)
{
  const auto& german = Singleton<Language::German>::instance()->get_word_list();
  // The first byte of Ä, Ö and Ü is 0xC3, outside 'A' to 'Z', so the two counts cannot overlap and
  // their sum is the number of capitalised words: 1448 + 5 = 1453.
  EXPECT_EQ(count_if(german, [](const std::string& w) { return w[0] >= 'A' && w[0] <= 'Z'; }) +
              count_if(german, [](const std::string& w) { return w.rfind("Ä", 0) == 0 || w.rfind("Ö", 0) == 0 || w.rfind("Ü", 0) == 0; }),
            1453u);
  EXPECT_EQ(count_if(german, [](const std::string& w) { return w.rfind("Ä", 0) == 0 || w.rfind("Ö", 0) == 0 || w.rfind("Ü", 0) == 0; }),
            5u);

  const auto& spanish = Singleton<Language::Spanish>::instance()->get_word_list();
  std::vector<std::string> spanish_short;
  for (const auto& w : spanish)
    if (w.size() < 4)
      spanish_short.push_back(w);
  // Fatal, so that front() and back() are not reached on an empty vector.
  ASSERT_EQ(spanish_short.size(), 31u);
  EXPECT_EQ(spanish_short.front(), "asa");
  EXPECT_EQ(spanish_short.back(), "rey");

  const auto& old = Singleton<Language::EnglishOld>::instance()->get_word_list();
  // These words are shorter than the list's prefix length of 4, so the whole word serves as its
  // prefix. The list holds only ASCII letters, which makes bytes and letters the same.
  EXPECT_EQ(count_if(old, [](const std::string& w) { return w.size() < 4; }), 108u);

  const auto& english = Singleton<Language::English>::instance()->get_word_list();
  const std::set<std::string> english_set(english.begin(), english.end());
  // Words that stand in both English lists with the same spelling, whatever their index.
  EXPECT_EQ(count_if(old, [&](const std::string& w) { return english_set.count(w) != 0; }), 227u);
}

TEST(word_lists, maps_find_words_and_prefixes_whatever_their_case)
{
  const Language::Base* english = Singleton<Language::English>::instance();
  const Language::Base* german = Singleton<Language::German>::instance();
  const Language::Base* russian = Singleton<Language::Russian>::instance();
  const Language::Base* old = Singleton<Language::EnglishOld>::instance();
  const Language::Base* chinese = Singleton<Language::Chinese_Simplified>::instance();
  const Language::Base* japanese = Singleton<Language::Japanese>::instance();
  struct
  {
    const Language::Base* language;
    // Picks the map. Neither cuts the key itself: "abbey" is absent from the prefix map and "abb"
    // from the word map, so a caller must cut a word to the language's prefix length before a
    // prefix lookup.
    bool trimmed;
    std::string key;
    // Position in the list, counted from 0. "ZÜNDUNG" gives 1623 because it is the first of the
    // last three of 1626 words.
    int index;  // -1: absent
  } cases[] = {
    {english, false, "abbey", 0},
    {english, false, "ABBEY", 0},
    {english, false, "Abbey", 0},
    {english, false, "abb", -1},
    {english, true, "abb", 0},
    {english, true, "ABB", 0},
    {english, true, "ab", -1},
    {english, true, "abbey", -1},
    {german, false, "abakus", 0},
    {german, false, "ZÜNDUNG", 1623},
    {german, true, "abak", 0},
    {russian, false, "АБАЖУР", 0},
    {russian, true, "абаж", 0},
    {russian, true, "ЯЩИК", 1625},
    {chinese, true, "的", 0},
    {chinese, false, "的", 0},
    {japanese, true, "あいこ", 0},
    // In the old list "thing" (25) repeats the prefix of "think" (14); the
    // later word keeps it.
    {old, false, "think", 14},
    {old, false, "thing", 25},
    {old, true, "thin", 25},
    {old, true, "THIN", 25},
    {old, false, "out", 7},
    {old, true, "out", 7},
  };
  for (const auto& c : cases)
  {
    const auto& map = c.trimmed ? c.language->get_trimmed_word_map() : c.language->get_word_map();
    const auto it = map.find(quex::wipeable_string(c.key));
    SCOPED_TRACE(c.language->get_english_language_name() + (c.trimmed ? " prefix " : " word ") + c.key);
    // An absent key must give end(), which may not be dereferenced; hence also the fatal check in
    // the other branch.
    if (c.index < 0)
      EXPECT_EQ(it, map.end());
    else
    {
      ASSERT_NE(it, map.end());
      EXPECT_EQ(it->second, static_cast<uint32_t>(c.index));
    }
  }

  // Prefix lengths in bytes, where the prefix is a whole number of letters.
  EXPECT_EQ(Language::code_point_prefix(japanese->get_word_list()[0], 3).size(), 9u);
  // Four Cyrillic letters at two bytes each; the three kana above take three bytes each.
  EXPECT_EQ(Language::code_point_prefix(russian->get_word_list()[0], 4).size(), 8u);
  // Stored keys keep the list's spelling (the checksum hashes them).
  EXPECT_EQ(german->get_trimmed_word_map().find(quex::wipeable_string("abak"))->first, quex::wipeable_string("Abak"));

  // A key that is not valid UTF-8 makes find() throw instead of reporting it absent, so code that
  // looks up raw input must be ready for the exception.
  for (const char* bad : {"\x80", "ab\xC3"})
  {
    EXPECT_THROW(english->get_word_map().find(quex::wipeable_string(bad)), std::runtime_error);
    EXPECT_THROW(english->get_trimmed_word_map().find(quex::wipeable_string(bad)), std::runtime_error);
  }
}

TEST(word_lists, offered_languages_and_their_names)
{
  std::vector<std::string> names;
  crypto::ElectrumWords::get_language_list(names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"Deutsch", "English", "Español", "Français", "Italiano", "Nederlands",
                                             "Português", "русский язык", "日本語", "简体中文 (中国)", "Esperanto",
                                             "Lojban"}));
  std::vector<std::string> english;
  // Called twice on one vector to show that the function appends: 12 names become 24, the second
  // dozen repeating the first. A caller that wants a fresh list must pass an empty vector.
  crypto::ElectrumWords::get_language_list(english, true);
  crypto::ElectrumWords::get_language_list(english, true);
  ASSERT_EQ(english.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(english.begin(), english.begin() + 12),
            (std::vector<std::string>{"German", "English", "Spanish", "French", "Italian", "Dutch", "Portuguese",
                                      "Russian", "Japanese", "Chinese (simplified)", "Esperanto", "Lojban"}));
  EXPECT_EQ(std::vector<std::string>(english.begin() + 12, english.end()),
            std::vector<std::string>(english.begin(), english.begin() + 12));

  struct
  {
    // Native and English names are both accepted, but the spelling must match exactly, so "german"
    // fails. The old English list is not among the offered languages and is refused under either
    // name.
    const char* name;
    bool valid;
  } cases[] = {{"Deutsch", true}, {"German", true}, {"日本語", true}, {"Chinese (simplified)", true},
               {"german", false}, {"EnglishOld", false}, {"English (old)", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(crypto::ElectrumWords::is_valid_language(c.name), c.valid) << c.name;

  // Looks up by native name only. "German" is an English name and gets the not-found text, while
  // "English" or "Esperanto" would pass as both.
  EXPECT_EQ(Language::english_name_of("русский язык"), "Russian");
  EXPECT_EQ(Language::english_name_of("Deutsch"), "German");
  EXPECT_EQ(Language::english_name_of("German"), "<language not found>");
  EXPECT_EQ(Language::english_name_of("EnglishOld"), "<language not found>");
}

TEST(word_lists, published_lists_are_embedded_unchanged)
{
  const std::string shared = kavrel_test::source_dir() + "/../shared/wordlists";
  // Only a missing directory skips the test. If it exists but lacks a file, read_file() gives an
  // empty string and the comparison fails.
  if (!std::filesystem::exists(shared))
    GTEST_SKIP() << "no copy of the published word lists beside the tree (" << shared << ")";
  for (const char* name : {"english_old", "japanese", "spanish", "chinese_simplified"})
    EXPECT_EQ(read_file(wordlist_path(name)), read_file(shared + "/" + name + ".txt")) << name;
}

TEST(word_lists, composition_script_reproduces_the_committed_lists)
{
  // The script writes into a temporary directory, so the committed lists are not touched by the
  // run.
  kavrel_test::temp_dir out;
  const auto r = kavrel_test::run_command(
    {kavrel_test::python3(), kavrel_test::source_dir() + "/tools/wordlists/compose.py", out.path()});
  // Exit code 2 gets its own message, naming the packages to install; other failures stop at the
  // plain exit code check.
  if (r.exit_code == 2)
    GTEST_FAIL() << "a dictionary package is missing (see the script's message above); install wamerican, "
                    "wngerman, wfrench, witalian, wdutch, wportuguese, hunspell-ru, myspell-eo and lojban-common";
  ASSERT_EQ(r.exit_code, 0);
  // These nine names and the four of the previous test together cover the thirteen lists.
  for (const char* name :
       {"german", "english", "french", "italian", "dutch", "portuguese", "russian", "esperanto", "lojban"})
  {
    const std::string made = read_file(out.file(std::string(name) + ".txt"));
    // Needed because read_file() also returns an empty string for a file the script did not write.
    EXPECT_FALSE(made.empty()) << name;
    // A bare equality inside EXPECT_TRUE keeps a mismatch from printing two whole lists.
    EXPECT_TRUE(made == read_file(wordlist_path(name))) << name << " differs from the committed list";
  }
}

TEST(word_lists, phrases_are_rarely_found_whole_in_an_earlier_language)
{
  // A 25-word phrase is read in the first language, in detection order,
  // that holds every word's prefix and whose checksum holds. If a share f of
  // a list's words is found in an earlier list, a random phrase is misread
  // with a chance near f^25 / 24: f <= 1/2 keeps that below 10^-9.
  const std::vector<const Language::Base*> order = {
    Singleton<Language::Chinese_Simplified>::instance(), Singleton<Language::English>::instance(),
    Singleton<Language::Dutch>::instance(),              Singleton<Language::French>::instance(),
    Singleton<Language::Spanish>::instance(),            Singleton<Language::German>::instance(),
    Singleton<Language::Italian>::instance(),            Singleton<Language::Portuguese>::instance(),
    Singleton<Language::Japanese>::instance(),           Singleton<Language::Russian>::instance(),
    Singleton<Language::Esperanto>::instance(),          Singleton<Language::Lojban>::instance(),
  };
  for (size_t later = 0; later < order.size(); ++later)
  {
    // Only earlier languages are compared, since a later one does not get its turn once a phrase
    // has been accepted. Twelve languages give 66 pairs.
    for (size_t earlier = 0; earlier < later; ++earlier)
    {
      const Language::Base& e = *order[earlier];
      size_t found = 0;
      // Each word is cut to the earlier language's prefix length, not its own. Against English,
      // "abandon" and "abattre" both become "aba". Words are counted, not distinct prefixes, so
      // both would add to the total if English holds that prefix.
      for (const std::string& w : order[later]->get_word_list())
        found += e.get_trimmed_word_map().count(
          quex::wipeable_string(Language::code_point_prefix(w, e.get_unique_prefix_length())));
      // Apart from English, only the fixed first and last words may meet.
      const size_t bound = earlier == 1 ? 1626 / 2 : 3;
      EXPECT_LE(found, bound) << order[later]->get_english_language_name() << " in "
                              << e.get_english_language_name();
    }
  }
}
