/*
 * Builds each seed-word language from its static word table and offers the set to callers. Each
 * constructor hands its names and prefix length to Base with an empty list, copies its table into
 * word_list, then has populate_maps index it. The objects live in Singleton, so the pointers given
 * out here stay valid for the whole run.
 */
#include "mnemonics/languages.h"

namespace Language
{
  namespace
  {
    // The array is taken by reference so that its length N is deduced from the table, and the
    // vector gets one string per entry.
    template <size_t N>
    std::vector<std::string> to_vector(const char* const (&words)[N])
    {
      return std::vector<std::string>(words, words + N);
    }
  }

  German::German() : Base("Deutsch", "German", {}, 4)
  {
    word_list = to_vector(words);
    // Must follow the assignment above: populate_maps reads word_list and throws unless it holds
    // 1626 words.
    populate_maps(0);
  }

  English::English() : Base("English", "English", {}, 3)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Spanish::Spanish() : Base("Español", "Spanish", {}, 4)
  {
    word_list = to_vector(words);
    // Lets the list hold words of fewer than 4 characters, which would otherwise make the
    // constructor throw.
    populate_maps(WORDS_MAY_BE_SHORT);
  }

  French::French() : Base("Français", "French", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Italian::Italian() : Base("Italiano", "Italian", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Dutch::Dutch() : Base("Nederlands", "Dutch", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Portuguese::Portuguese() : Base("Português", "Portuguese", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Russian::Russian() : Base("русский язык", "Russian", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Japanese::Japanese() : Base("日本語", "Japanese", {}, 3)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Chinese_Simplified::Chinese_Simplified() : Base("简体中文 (中国)", "Chinese (simplified)", {}, 1)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Esperanto::Esperanto() : Base("Esperanto", "Esperanto", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  Lojban::Lojban() : Base("Lojban", "Lojban", {}, 4)
  {
    word_list = to_vector(words);
    populate_maps(0);
  }

  EnglishOld::EnglishOld() : Base("EnglishOld", "English (old)", {}, 4)
  {
    word_list = to_vector(words);
    // Waives both rules: words may be shorter than 4 characters, and two words may share their
    // first 4.
    populate_maps(WORDS_MAY_BE_SHORT | PREFIXES_MAY_REPEAT);
  }

  std::vector<const Base*> known_languages()
  {
    // Built on the first call, which also constructs the twelve language objects. If one of them
    // throws, the static stays unset and the next call tries again.
    static const std::vector<const Base*> languages = {
      Singleton<German>::instance(),
      Singleton<English>::instance(),
      Singleton<Spanish>::instance(),
      Singleton<French>::instance(),
      Singleton<Italian>::instance(),
      Singleton<Dutch>::instance(),
      Singleton<Portuguese>::instance(),
      Singleton<Russian>::instance(),
      Singleton<Japanese>::instance(),
      Singleton<Chinese_Simplified>::instance(),
      Singleton<Esperanto>::instance(),
      Singleton<Lojban>::instance(),
    };
    return languages;
  }

  std::string english_name_of(const std::string& native_name)
  {
    // The match is exact, byte for byte: "Deutsch" gives "German", while "deutsch" or "EnglishOld"
    // falls through to the text below.
    for (const Base* language : known_languages())
      if (language->get_language_name() == native_name)
        return language->get_english_language_name();
    return "<language not found>";
  }
}
