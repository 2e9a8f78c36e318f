/*
 * Starts one thread per offered language and has each turn random bytes into a phrase and back
 * while also querying the language list, so that first-time construction happens under contention.
 * Results are gathered per thread and judged after all have joined.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mnemonics/electrum-words.h"
#include "mnemonics/languages.h"

namespace ew = crypto::ElectrumWords;

// Each test runs in a process of its own, so the language objects are built
// here, by several threads at once.
TEST(languages, first_use_from_many_threads_builds_each_language_once)
{
  const std::vector<std::string> names = {"Deutsch", "English", "Español", "Français", "Italiano", "Nederlands",
                                          "Português", "русский язык", "日本語", "简体中文 (中国)", "Esperanto",
                                          "Lojban"};
  // Each thread writes its own element, so no lock is needed.
  std::vector<int> failures(names.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < names.size(); ++t)
  {
    // The index is captured by value because the loop goes on changing it; the rest is by
    // reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      // Seeding with the index makes each thread's bytes repeatable.
      std::mt19937 gen(static_cast<uint32_t>(t));
      for (int round = 0; round < 4; ++round)
      {
        char bytes[32];
        for (char& b : bytes)
          b = static_cast<char>(gen());
        quex::wipeable_string phrase, back;
        std::string language;
        if (!ew::bytes_to_words(bytes, sizeof(bytes), phrase, names[t]) ||
            !ew::words_to_bytes(phrase, back, sizeof(bytes), false, language) || language != names[t] ||
            back != quex::wipeable_string(bytes, sizeof(bytes)))
          ++failures[t];
        // Declared anew each round, as get_language_list appends to what it is given.
        std::vector<std::string> listed;
        ew::get_language_list(listed, true);
        if (listed.size() != 12 || !ew::is_valid_language(names[t]))
          ++failures[t];
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, std::vector<int>(names.size(), 0));

  // One object per class, shared by every caller.
  EXPECT_EQ(Language::known_languages()[1], Language::Singleton<Language::English>::instance());
}
