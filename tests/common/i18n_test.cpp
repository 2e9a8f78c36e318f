/*
 * Builds translation catalogues byte by byte, or has lrelease make one, and checks what
 * i18n_set_language accepts and what i18n_translate then returns. The helpers nest: be32 gives the
 * lengths in a chunk, chunks form a message, and catalogue puts messages behind an index.
 * i18n_set_language has to succeed before the lookups, because they read the table it loaded. The
 * crafted-catalogue test needs no file and hands its bytes to i18n_detail::read_catalogue with a
 * table of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <fstream>
#include <string>

#include "common/command_line.h"
#include "common/i18n.h"
#include "test_support.h"

namespace
{
  const std::string magic("\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD", 16);

  std::string be32(uint32_t v)
  {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  }

  // One tag byte, four length bytes, then the payload, so an empty chunk takes 5 bytes, which the
  // linear-time test relies on. The length counts neither the tag nor itself.
  std::string chunk(char tag, const std::string& payload)
  {
    return tag + be32(static_cast<uint32_t>(payload.size())) + payload;
  }

  // One message of a hand-made catalogue; `translation` is UTF-16BE bytes.
  std::string message(const std::string& context, const std::string& source, const std::string& translation)
  {
    return chunk('\x03', translation) + chunk('\x06', source) + chunk('\x07', context) + '\x01';
  }

  // Each index entry is 8 bytes: a word left at zero here, then where the message starts in the
  // data chunk. The offset is taken before the message is appended, so the first entry holds 0 and
  // the second the size of the first message.
  std::string catalogue(const std::vector<std::string>& messages)
  {
    std::string index, data;
    for (const std::string& m : messages)
    {
      index += be32(0) + be32(static_cast<uint32_t>(data.size()));
      data += m;
    }
    // Like lrelease, end with a chunk this reader skips, so that the last
    // message's end record is not at the very end of the file.
    return magic + chunk('\x42', index) + chunk('\x69', data) + chunk('\x88', "\x03\x01");
  }

  void write_file(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Saves and restores the two language variables.
  class language_env : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      save("LANG", m_lang);
      save("LC_ALL", m_lc_all);
    }
    void TearDown() override
    {
      restore("LANG", m_lang);
      restore("LC_ALL", m_lc_all);
    }

  private:
    // The flag keeps an unset variable apart from an empty one, and the text is copied because a
    // later setenv may invalidate getenv's pointer.
    static void save(const char* name, std::pair<bool, std::string>& v)
    {
      const char* value = std::getenv(name);
      v = {value != nullptr, value ? value : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& v)
    {
      if (v.first)
        ::setenv(name, v.second.c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::pair<bool, std::string> m_lang, m_lc_all;
  };

  TEST_F(language_env, language_comes_from_lang_then_lc_all)
  {
    // LC_ALL counts only when LANG is unset or empty. The name ends at a dot or @ and is put in
    // lower case. A space, a digit or too great a length gives "en": 17 letters are refused, 16
    // accepted.
    struct
    {
      const char* lang;    // null: unset
      const char* lc_all;  // null: unset
      const char* expected;
    } cases[] = {
      {"pt_BR.UTF-8@latin", nullptr, "pt_br"},
      {"DE", "fr_FR", "de"},
      {"", "fr_FR.UTF-8", "fr_fr"},
      {nullptr, nullptr, "en"},
      {"en US", nullptr, "en"},
      {"fr2", nullptr, "en"},
      {"abcdefghijklmnopq", nullptr, "en"},
      {"abcdefghijklmnop", nullptr, "abcdefghijklmnop"},
      {"sr@latin", nullptr, "sr"},
    };
    for (const auto& c : cases)
    {
      c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
      c.lc_all ? ::setenv("LC_ALL", c.lc_all, 1) : ::unsetenv("LC_ALL");
      EXPECT_EQ(i18n_get_language(), c.expected) << (c.lang ? c.lang : "(unset)");
    }
  }

  TEST(i18n, loads_a_catalogue_made_by_lrelease)
  {
    kavrel_test::temp_dir dir;
    write_file(dir.file("kavrel_fr.ts"), R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>i18n_test</name>
    <message>
        <source>Hello</source>
        <translation>Bonjour &#x1F600; é</translation>
    </message>
    <message>
        <source>Wallet %s is open.</source>
        <translation>Le portefeuille %s est ouvert.</translation>
    </message>
</context>
<context>
    <name>command_line</name>
    <message>
        <source>yes</source>
        <translation>oui</translation>
    </message>
</context>
</TS>
)");
    const auto r = kavrel_test::run_command({"lrelease", "-silent", dir.file("kavrel_fr.ts"), "-qm", dir.file("kavrel_fr.qm")});
    ASSERT_EQ(r.exit_code, 0) << "lrelease (qttools5-dev-tools) is needed";

    // A region without its own catalogue falls back to the language.
    ASSERT_EQ(i18n_set_language(dir.path().c_str(), "kavrel", "fr_ca"), 0);
    // U+1F600 does not fit in one UTF-16 unit, so this also covers a surrogate pair turned into
    // four UTF-8 bytes.
    EXPECT_STREQ(i18n_translate("Hello", "i18n_test"), "Bonjour \xF0\x9F\x98\x80 \xC3\xA9");
    EXPECT_STREQ(i18n_translate("Wallet %s is open.", "i18n_test"), "Le portefeuille %s est ouvert.");
    const char* untranslated = "Goodbye";
    // Both sides are char pointers, so this compares addresses: without a translation the caller
    // gets back the very pointer passed in.
    EXPECT_EQ(i18n_translate(untranslated, "i18n_test"), untranslated);
    const char* other_context = "Hello";
    EXPECT_EQ(i18n_translate(other_context, "tools::wallet2"), other_context);
    // The catalogue's command_line context turns "yes" into "oui", so is_yes has to look up the
    // translation and ignore case.
    EXPECT_TRUE(command_line::is_yes("OUI"));

    EXPECT_EQ(i18n_set_language(dir.path().c_str(), "kavrel", "de"), -1);
    EXPECT_EQ(i18n_set_language(dir.path().c_str(), "kavrel", "de_de"), -1);
    EXPECT_EQ(i18n_set_language(nullptr, "kavrel", "fr"), -1);
    EXPECT_EQ(i18n_set_language(dir.path().c_str(), nullptr, "fr"), -1);
  }

  TEST(i18n, refuses_malformed_catalogues)
  {
    kavrel_test::temp_dir dir;
    const std::string ok_message = message("i18n_bad", "a", std::string("\0b", 2));
    const std::string good = catalogue({ok_message});
    // The end record with only three bytes after it.
    const std::string end_tag_too_late =
      magic + chunk('\x42', be32(0) + be32(0)) + chunk('\x69', ok_message + std::string(3, '\0'));
    // 16 magic bytes, a tag and a length make 21 bytes, so a chunk that claims 21 more overruns
    // the file although that number is no larger than the file size. An index without entries is
    // accepted, but a missing index or data chunk is not.
    struct
    {
      const char* name;
      std::string bytes;
      int expected;
    } cases[] = {
      {"empty", "", -1},
      {"short", magic.substr(0, 15), -1},
      {"magic only", magic, -1},
      {"wrong magic", std::string(16, 'x') + chunk('\x42', "") + chunk('\x69', ""), -1},
      {"no messages", magic + chunk('\x42', be32(0) + be32(0)), -1},
      {"no index", magic + chunk('\x69', ok_message), -1},
      {"empty index", magic + chunk('\x42', "") + chunk('\x69', "x"), 0},
      {"truncated chunk header", good + "\x33\x00", -1},
      {"chunk longer than the file", magic + '\x42' + be32(100), -1},
      {"chunk length equal to the file size", magic + '\x42' + be32(21), -1},
      {"good", good, 0},
      {"end tag among the last four bytes", end_tag_too_late, -1},
      {"offset past the end", magic + chunk('\x42', be32(0) + be32(1000)) + chunk('\x69', ok_message), -1},
      {"record longer than the file", magic + chunk('\x42', be32(0) + be32(0)) + chunk('\x69', '\x06' + be32(500)), -1},
    };
    for (const auto& c : cases)
    {
      write_file(dir.file("kavrel_xx.qm"), c.bytes);
      EXPECT_EQ(i18n_set_language(dir.path().c_str(), "kavrel", "xx"), c.expected) << c.name;
    }
  }

  TEST(i18n, converts_utf16_with_surrogates)
  {
    kavrel_test::temp_dir dir;
    // In the first row D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
    // without its partner is not refused but encoded in three bytes. "B" has a literal of its own
    // because the hex escape before it would otherwise swallow it.
    struct
    {
      const char* source;
      std::string utf16;
      std::string utf8;
    } cases[] = {
      {"pair", std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {"lone high at end", std::string("\x00\x41\xD8\x00", 4), "A\xED\xA0\x80"},
      {"lone low", std::string("\xDC\x00\x00\x42", 4), "\xED\xB0\x80" "B"},
      {"odd byte dropped", std::string("\x00\xE9\x20", 3), "\xC3\xA9"},
      {"three bytes", std::string("\x20\xAC", 2), "\xE2\x82\xAC"},
      {"no translation record", "", ""},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
      messages.push_back(c.utf16.empty() ? chunk('\x06', c.source) + chunk('\x07', "i18n_utf16") + '\x01'
                                         : message("i18n_utf16", c.source, c.utf16));
    write_file(dir.file("kavrel_yy.qm"), catalogue(messages));
    ASSERT_EQ(i18n_set_language(dir.path().c_str(), "kavrel", "yy"), 0);
    for (const auto& c : cases)
      EXPECT_EQ(std::string(i18n_translate(c.source, "i18n_utf16")), c.utf8) << c.source;
  }
}

namespace
{
  // A megabyte of catalogue whose index entries all lead into one long run
  // of skipped records: read entry by entry, each walk would cross the whole
  // run again.
  TEST(i18n, reads_a_crafted_catalogue_in_linear_time)
  {
    const size_t skipped = 100000;  // 5-byte records of an unknown tag
    std::string data;
    for (size_t i = 0; i < skipped; ++i)
      data += chunk('\x02', "");
    // 100000 * 5 = 500000, where the translation record starts. That record takes 5 + 4 bytes, so
    // source_at is 500009.
    const uint32_t tail = static_cast<uint32_t>(data.size());
    data += chunk('\x03', std::string("\x00\x6F\x00\x6B", 4));  // "ok"
    const uint32_t source_at = static_cast<uint32_t>(data.size());
    data += chunk('\x06', "long") + chunk('\x07', "i18n_long") + '\x01';

    std::string index;
    // One entry for each skipped record, at 0, 5, 10 and so on, then 30000 that all start at 0:
    // neither different nor repeated starting points may cost a full walk each.
    for (size_t i = 0; i < skipped; ++i)
      index += be32(0) + be32(static_cast<uint32_t>(5 * i));
    for (int i = 0; i < 30000; ++i)
      index += be32(0) + be32(0);
    // An entry that starts after the translation stores an empty one; the
    // entry after it puts the translation back.
    index += be32(0) + be32(source_at);
    index += be32(0) + be32(tail);
    const std::string bytes = magic + chunk('\x42', index) + chunk('\x69', data) + chunk('\x88', "\x03\x01");
    ASSERT_GT(bytes.size(), 1000000u);

    std::map<std::string, std::string> table;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(i18n_detail::read_catalogue(bytes, table), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 10.0);  // quadratic reading takes minutes here
    // All 130002 entries reach the same source and context, so they share one row. Its key is the
    // context, a zero byte and the source: 9 + 1 + 4 = 14 bytes.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[std::string("i18n_long\0long", 14)], "ok");

    // Entries apply in index order, and those before a bad one stay.
    const std::string two = be32(0) + be32(0) + be32(0) + be32(source_at);
    const std::string bad = be32(0) + be32(tail) + be32(0) + be32(static_cast<uint32_t>(data.size()) + 1000);
    // The first index finds "ok" from offset 0, then starts behind the translation, which leaves
    // an empty text. The second finds "ok" from tail, then points 1000 bytes past the data: the
    // call fails, but "ok" stays in the table.
    struct
    {
      std::string index;
      int result;
      const char* translation;
    } cases[] = {{two, 0, ""}, {bad, -1, "ok"}};
    for (const auto& c : cases)
    {
      std::map<std::string, std::string> t;
      EXPECT_EQ(i18n_detail::read_catalogue(magic + chunk('\x42', c.index) + chunk('\x69', data) + chunk('\x88', "\x03\x01"), t),
                c.result);
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t.begin()->second, c.translation);
    }
  }
}
