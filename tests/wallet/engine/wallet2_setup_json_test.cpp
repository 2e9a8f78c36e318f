// Generating a wallet from a JSON description: a table of descriptions the
// reader refuses or throws on, each leaving the wallet's directory empty,
// and one description of each wallet kind, opened again through load.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <set>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "file_io_utils.h"
#include "hex.h"
#include "log_capture.h"
#include "mnemonics/electrum-words.h"
#include "mnemonics/languages.h"
#include "test_support.h"
#include "wallet/engine/wallet2_setup_json.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_account_fixtures.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::temp_dir;
using kavrel_test::what_of;

namespace
{
  // One freshly generated account in the text forms a description can use. All of them belong to
  // the same account, so rows may combine them, and a second instance gives values that do not
  // match. The address is the testnet form, as the options below select testnet.
  struct keys
  {
    quillstone::account_base account;
    std::string seed, address, viewkey, spendkey;

    keys()
    {
      account.generate();
      quex::wipeable_string words;
      // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be
      // used in a constructor.
      EXPECT_TRUE(crypto::ElectrumWords::bytes_to_words(account.get_keys().m_spend_secret_key, words, "English"));
      seed.assign(words.data(), words.size());
      address = account.get_public_address_str(quillstone::TESTNET);
      viewkey = kavrel_test::hex_of(account.get_keys().m_view_secret_key);
      spendkey = kavrel_test::hex_of(account.get_keys().m_spend_secret_key);
    }
  };

  std::set<std::string> files_in(const std::string& dir)
  {
    std::set<std::string> names;
    // Only the directory's own entries are listed, by bare name, so results can be compared
    // without the temporary path.
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The program's options for a testnet wallet on the loopback daemon
  // (plain HTTP: a TLS client would make itself a certificate each time),
  // its ring database in `ringdb`.
  boost::program_options::variables_map options(const std::string& ringdb)
  {
    // The ring database gets a directory of its own because the tests check the exact contents of
    // the wallet's directory, and a store created there would spoil that.
    return kavrel_test::wallet_options({"--testnet", "--daemon-address", account_test::daemon().url(),
                                        "--daemon-ssl", "disabled", "--shared-ringdb-dir", ringdb});
  }

  // Nothing is escaped, so `s` must not contain a quote or a backslash.
  std::string quoted(const std::string& s) { return "\"" + s + "\""; }

  std::string repeated(const std::string& s, std::size_t n)
  {
    std::string out;
    // One allocation up front: the deepest row asks for 500000 copies of a six-character piece,
    // about 3 MB.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
      out += s;
    return out;
  }

  // The 24 words of a 25-word seed, its checksum word left out.
  std::string without_checksum(const std::string& seed)
  {
    // Cuts at the last space, so the 25th word goes together with the space before it.
    return seed.substr(0, seed.rfind(' '));
  }

  // A 25-word phrase of the old English list: one word three times makes
  // four bytes, eight times over, and a checksum word ends it. The word is
  // one the newer lists, tried first, do not hold.
  std::string old_english_seed()
  {
    const Language::EnglishOld old;
    // Words are tried in turn until the decoder accepts a phrase made of that word alone and
    // attributes it to the old list.
    for (const char* word : Language::EnglishOld::words)
    {
      const std::vector<quex::wipeable_string> words(24, quex::wipeable_string(word));
      // The checksum selects one of the 24 words to be repeated at the end. Since they are all the
      // same word, the finished phrase is that word 25 times, whichever index comes out.
      const std::uint32_t checksum = crypto::ElectrumWords::detail::checksum_index(words, old);
      std::string phrase;
      for (const auto& w : words)
        phrase += std::string(w.data(), w.size()) + " ";
      phrase += std::string(words[checksum].data(), words[checksum].size());
      crypto::secret_key key;
      std::string language;
      // The decoder's own verdict decides. A word that an earlier list also holds may be reported
      // under that other language, and the loop then moves on to the next word.
      if (crypto::ElectrumWords::words_to_bytes(phrase, key, language) && language == "EnglishOld")
        return phrase;
    }
    // Reached only when no word qualifies. The failure is recorded here, so the empty phrase
    // returned next does not pass unnoticed into the table.
    ADD_FAILURE() << "no phrase of the old English list alone";
    return {};
  }
}

TEST(wallet2_json, descriptions_refused_or_failing_leave_nothing_behind)
{
  const keys k;
  // A second account, needed for the rows whose address belongs to somebody else's keys.
  const keys other;
  // WALLET is a marker that the loop below replaces with a path in the row's own directory. The
  // braces are left out so that rows can append members, or wrap the whole thing wrongly on
  // purpose.
  const std::string head = "\"version\": 1, \"filename\": \"WALLET\", \"password\": \"pw\"";
  const std::string zero64(64, '0');
  // Valid scalars lie below the order, so the order itself is the smallest value that is not
  // reduced. It is written little-endian, lowest byte first.
  const std::string l_hex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";  // the group order

  struct row
  {
    const char* what;
    std::string json;
    // Compared exactly in every row, so a row that expects a refusal fails if the reader throws
    // instead. `logged` is compared only when it is not empty.
    std::string thrown;  // empty: refused without an exception
    std::string logged;
  };
  // A key is 32 bytes, 64 hex digits: the rows try 62, 63, 66 and none. Number types are judged by
  // how the JSON is written, so 1.0 is no Uint and 5.0 no Uint64. In the 62-digit row the spend
  // key has a wrong type as well, and the view key's error must win, which fixes the reading
  // order. The deeply nested rows expect the ordinary refusals, so the parser has to get through a
  // million levels without exhausting the stack.
  const std::vector<row> rows = {
    {"no version", "{\"filename\": \"WALLET\", \"seed\": " + quoted(k.seed) + "}", "",
     "Field version not found in JSON"},
    {"version as a string", "{\"version\": \"1\", \"filename\": \"WALLET\"}", "",
     "Field version found in JSON, but not Uint"},
    {"version 1.0", "{\"version\": 1.0, \"filename\": \"WALLET\"}", "", "Field version found in JSON, but not Uint"},
    {"version 2", "{\"version\": 2, \"filename\": \"WALLET\"}", "Version 2 too new, we can only grok up to 1", ""},
    {"no filename", "{\"version\": 1, \"seed\": " + quoted(k.seed) + "}", "", "Field filename not found in JSON"},
    {"scan height 5.0", "{" + head + ", \"scan_from_height\": 5.0, \"seed\": " + quoted(k.seed) + "}", "",
     "Field scan_from_height found in JSON, but not Uint64"},
    {"password a number", "{\"version\": 1, \"filename\": \"WALLET\", \"password\": 5}", "",
     "Field password found in JSON, but not String"},
    {"address file true", "{" + head + ", \"create_address_file\": true, \"seed\": " + quoted(k.seed) + "}", "",
     "Field create_address_file found in JSON, but not Int"},
    {"passphrase a number", "{" + head + ", \"seed\": " + quoted(k.seed) + ", \"seed_passphrase\": 3}", "",
     "Field seed_passphrase found in JSON, but not String"},
    {"view key of 62 digits, before the spend key's type",
     "{" + head + ", \"viewkey\": " + quoted(k.viewkey.substr(2)) + ", \"spendkey\": 5}",
     "failed to parse view key secret key", ""},
    {"view key of 66 digits", "{" + head + ", \"viewkey\": " + quoted(k.viewkey + "00") + "}",
     "failed to parse view key secret key", ""},
    {"view key empty", "{" + head + ", \"viewkey\": \"\"}", "failed to parse view key secret key", ""},
    {"view key not hex", "{" + head + ", \"viewkey\": " + quoted("zz" + k.viewkey.substr(2)) + "}",
     "failed to parse view key secret key", ""},
    {"view key zero", "{" + head + ", \"viewkey\": " + quoted(zero64) + "}", "view secret key may not be all zeroes",
     ""},
    {"view key not reduced", "{" + head + ", \"viewkey\": " + quoted(l_hex) + "}",
     "failed to verify view key secret key", ""},
    {"spend key zero", "{" + head + ", \"spendkey\": " + quoted(zero64) + "}",
     "spend secret key may not be all zeroes", ""},
    {"spend key not reduced", "{" + head + ", \"spendkey\": " + quoted(l_hex) + "}",
     "failed to verify spend key secret key", ""},
    {"spend key of 63 digits", "{" + head + ", \"spendkey\": " + quoted(k.spendkey.substr(1)) + "}",
     "failed to parse spend key secret key", ""},
    {"seed not words", "{" + head + ", \"seed\": \"not a seed at all\"}",
     "Electrum-style word list failed verification", ""},
    {"seed not UTF-8", "{" + head + ", \"seed\": \"abbey \xf1\xf1 abbey\"}", "Electrum-style word list failed verification",
     ""},
    {"no keys", "{" + head + "}",
     "At least one of either an Electrum-style word list, private view key, or private spend key must be specified",
     ""},
    {"seed with a spend key", "{" + head + ", \"seed\": " + quoted(k.seed) + ", \"spendkey\": " +
                                 quoted(k.spendkey) + "}",
     "Both Electrum-style word list and private key(s) specified", ""},
    {"undecodable address", "{" + head + ", \"seed\": " + quoted(k.seed) + ", \"address\": \"9abc\"}",
     "invalid address", ""},
    {"view key of another address", "{" + head + ", \"viewkey\": " + quoted(k.viewkey) + ", \"address\": " +
                                        quoted(other.address) + "}",
     "view key does not match standard address", ""},
    {"spend key of another address", "{" + head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"address\": " +
                                         quoted(other.address) + "}",
     "spend key does not match standard address", ""},
    {"24 words", "{" + head + ", \"seed\": " + quoted(without_checksum(k.seed)) + "}",
     "Cannot generate deprecated wallets from JSON", ""},
    {"old English words", "{" + head + ", \"seed\": " + quoted(old_english_seed()) + "}",
     "Cannot generate deprecated wallets from JSON", ""},
    {"view key alone", "{" + head + ", \"viewkey\": " + quoted(k.viewkey) + "}",
     "failed to generate new wallet: Address must be specified in order to create watch-only wallet", ""},
    {"not an object", "[{" + head + ", \"seed\": " + quoted(k.seed) + "}]", "", "The JSON document is not an object"},
    {"not JSON", "{" + head + ", ", "Failed to parse JSON", ""},
    {"arrays a million deep", std::string(1000000, '[') + std::string(1000000, ']'), "",
     "The JSON document is not an object"},
    {"objects half a million deep", repeated("{\"a\": ", 500000) + "1" + std::string(500000, '}'), "",
     "Field version not found in JSON"},
    {"two documents", "{" + head + "} {}", "Failed to parse JSON", ""},
  };

  // Shared by all rows; it lies outside the wallet directories, so what is written there does not
  // count against them.
  temp_dir ringdb;
  for (const row& r : rows)
  {
    // New directories for each row. The description has its own, because even the JSON file would
    // make the wallet directory non-empty.
    temp_dir wallet_dir, json_dir;
    std::string json = r.json;
    const std::string name = wallet_dir.file("w");
    // The search restarts at the beginning after each replacement, so it ends only if the inserted
    // path does not itself contain WALLET. The 6 is the marker's length.
    for (std::size_t at; (at = json.find("WALLET")) != std::string::npos;)
      json.replace(at, 6, name);
    ASSERT_TRUE(quex::file_io_utils::save_string_to_file(json_dir.file("w.json"), json));

    log_capture logs("wallet.wallet2:ERROR");
    // Declared outside the lambda: when make_from_json throws, the assignment does not happen and
    // the pair keeps its null wallet and empty password, so the same checks serve rows that throw
    // and rows that are refused.
    std::pair<std::unique_ptr<tools::wallet2>, tools::password_container> made;
    const std::string thrown = what_of<tools::error::wallet_internal_error>([&] {
      made = tools::wallet2::make_from_json(options(ringdb.path()), true, json_dir.file("w.json"), {});
    });
    EXPECT_EQ(thrown, r.thrown) << r.what;
    EXPECT_EQ(made.first, nullptr) << r.what;
    EXPECT_TRUE(made.second.password().empty()) << r.what;
    if (!r.logged.empty())
      EXPECT_TRUE(logs.has(r.logged)) << r.what << "\n" << logs.all_text();
    // Some rows fail late, after valid keys were read, or inside wallet creation as with "view key
    // alone"; even those must leave no file.
    EXPECT_TRUE(files_in(wallet_dir.path()).empty()) << r.what;
  }

  // Nothing was written under this name. A description that cannot be loaded is an exception, not
  // a quiet refusal, and the text carries the full path.
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] {
              tools::wallet2::make_from_json(options(ringdb.path()), true, ringdb.file("none.json"), {});
            }),
            "Failed to load file " + ringdb.file("none.json"));
}

TEST(wallet2_json, each_kind_of_description_makes_its_wallet)
{
  const keys k;
  temp_dir ringdb, dir;
  // No filename here: the loop puts it in front of the row's members, because each wallet gets its
  // own path.
  const std::string head = "\"version\": 1, \"password\": \"pw\"";

  struct row
  {
    const char* name;
    std::string members;
    // The exact set of files expected, so an extra file fails the row just as a missing one does.
    std::set<std::string> files;
    bool watch_only;
    std::uint64_t refresh_height;
    bool explicit_height;
    std::string seed_language;
  };
  // All four describe the same account, so they must arrive at the same address. In "seed" the
  // second version, a string, would be refused if it were looked at, and version 0 is accepted
  // because only versions above 1 are too new. In "spend" the numeric passphrase passes because
  // there is no seed, whereas beside a seed the table above has it refused. Only the row that
  // gives a scan height, 7, has it marked explicit, and only the seed row has a language.
  const std::vector<row> rows = {
    // Keys not in the table are ignored, and a repeated key counts first.
    {"seed", "\"version\": 0, \"password\": \"pw\", \"seed\": " + quoted(k.seed) +
               ", \"scan_from_height\": 7, \"create_address_file\": 1, \"colour\": \"blue\", \"version\": \"x\"",
     {"seed", "seed.keys", "seed.address.txt"}, false, 7, true, "English"},
    {"spend", head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"seed_passphrase\": 5",
     {"spend", "spend.keys", "spend.address.txt"}, false, 0, false, ""},
    // The full-keys form writes no address file unasked, even here.
    {"full", head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"viewkey\": " + quoted(k.viewkey) +
               ", \"address\": " + quoted(k.address) + ", \"create_address_file\": 0",
     {"full", "full.keys"}, false, 0, false, ""},
    {"view", head + ", \"viewkey\": " + quoted(k.viewkey) + ", \"address\": " + quoted(k.address),
     {"view", "view.keys", "view.address.txt"}, true, 0, false, ""},
  };
  for (const row& r : rows)
  {
    const std::string path = dir.file(r.name);
    // The second filename must be ignored. If it counted, the wallet would not be at `path`, and
    // both the file list and the load below would fail.
    const std::string json = "{\"filename\": " + quoted(path) + ", " + r.members + ", \"filename\": \"elsewhere\"}";
    // The JSON goes into the ring directory so that `dir` holds wallet files only.
    ASSERT_TRUE(quex::file_io_utils::save_string_to_file(ringdb.file("w.json"), json));
    auto made = tools::wallet2::make_from_json(options(ringdb.path()), true, ringdb.file("w.json"), {});
    ASSERT_NE(made.first, nullptr) << r.name;
    EXPECT_TRUE(made.second.password() == quex::wipeable_string("pw")) << r.name;
    EXPECT_EQ(made.first->get_account().get_public_address_str(quillstone::TESTNET), k.address) << r.name;
    EXPECT_EQ(peek::get_refresh_from_block_height(*made.first), r.refresh_height) << r.name;
    EXPECT_EQ(peek::settings(*made.first).m_explicit_refresh_from_block_height, r.explicit_height) << r.name;
    EXPECT_EQ(peek::get_seed_language(*made.first), r.seed_language) << r.name;
    // The wallet is destroyed before its files are listed and opened again, so the checks see what
    // it left on disk and two wallets do not hold the same files at once.
    made.first.reset();

    std::set<std::string> files;
    // The rows share one directory, so only this row's files are picked. For "seed" the first five
    // characters must be "seed.", which takes seed.keys and seed.address.txt; the file named just
    // "seed" has no dot and is matched separately.
    for (const std::string& f : files_in(dir.path()))
      if (f.compare(0, std::string(r.name).size() + 1, std::string(r.name) + ".") == 0 || f == r.name)
        files.insert(f);
    EXPECT_EQ(files, r.files) << r.name;

    // A different wallet object reads the files back, so the address, the watch-only mark and the
    // height are shown to have been stored and not just kept in memory.
    auto opened = account_test::wallet(false);
    peek::load(*opened, path, "pw");
    EXPECT_EQ(opened->get_account().get_public_address_str(quillstone::TESTNET), k.address) << r.name;
    EXPECT_EQ(peek::identity(*opened).m_watch_only, r.watch_only) << r.name;
    EXPECT_EQ(peek::get_refresh_from_block_height(*opened), r.refresh_height) << r.name;
  }

  // A wallet of that name exists: the creation's error behind the prefix.
  const std::string json = "{\"version\": 1, \"filename\": " + quoted(dir.file("view")) + ", \"spendkey\": " +
                           quoted(k.spendkey) + "}";
  // "view" was created by the last row of the loop. The description is otherwise a good one, the
  // same kind as the "spend" row, so the existing file is the only reason to fail.
  ASSERT_TRUE(quex::file_io_utils::save_string_to_file(ringdb.file("w.json"), json));
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] {
              tools::wallet2::make_from_json(options(ringdb.path()), true, ringdb.file("w.json"), {});
            }),
            "failed to generate new wallet: file already exists \"" + dir.file("view") + "\"");
}

TEST(wallet2_json, the_reader_wipes_the_text_it_read)
{
  const keys k;
  // Not const: the reader takes the text by reference and empties it.
  std::string text = "{\"version\": 1, \"filename\": \"w\", \"spendkey\": " + quoted(k.spendkey) + "}";
  const auto description = tools::read_json_wallet_description(text, quillstone::TESTNET);
  ASSERT_TRUE(description);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(description->spendkey, k.account.get_keys().m_spend_secret_key);
  EXPECT_TRUE(description->has_spendkey);
  // The flags tell a key that was given from one that was not; the key's value alone would not
  // say.
  EXPECT_FALSE(description->has_viewkey);

  // The text has to be emptied on each way out: a description returned, a refusal and an
  // exception. The wipe therefore must not depend on reaching a normal return.
  std::string refused = "{\"version\": \"1\", \"spendkey\": " + quoted(k.spendkey) + "}";
  EXPECT_FALSE(tools::read_json_wallet_description(refused, quillstone::TESTNET));
  EXPECT_TRUE(refused.empty());
  // "00" is one byte instead of 32, so parsing the spend key throws.
  std::string failing = "{\"version\": 1, \"filename\": \"w\", \"spendkey\": \"00\"}";
  EXPECT_THROW(tools::read_json_wallet_description(failing, quillstone::TESTNET), tools::error::wallet_internal_error);
  EXPECT_TRUE(failing.empty());
}

TEST(wallet2_json, a_seed_passphrase_takes_its_offset_off_and_an_address_beside_a_seed_is_only_decoded)
{
  const keys k;
  const crypto::secret_key& spend = k.account.get_keys().m_spend_secret_key;
  const quex::wipeable_string passphrase("words of power");
  quex::wipeable_string offset_words;
  // These are the words of the shifted key, not of the real one. Only a reader that applies the
  // passphrase in the opposite direction gets `spend` back.
  ASSERT_TRUE(crypto::ElectrumWords::bytes_to_words(quillstone::encrypt_key(spend, passphrase), offset_words,
                                                    "English"));
  struct row
  {
    std::string seed;
    std::string extra;
  };
  // The first row needs the passphrase to recover the key. In the second an empty passphrase must
  // leave the plain seed's key unchanged. The third passes with another account's address, whereas
  // the refusal table has an address that does not decode fail beside a seed: the address is
  // parsed but not compared with the seed.
  for (const row& r : std::vector<row>{
         {std::string(offset_words.data(), offset_words.size()), ", \"seed_passphrase\": \"words of power\""},
         {k.seed, ", \"seed_passphrase\": \"\""},
         {k.seed, ", \"address\": " + quoted(keys().address)},  // another wallet's
       })
  {
    // Each `extra` begins with its own comma, so it can follow the seed directly.
    std::string text = "{\"version\": 1, \"filename\": \"w\", \"seed\": " + quoted(r.seed) + r.extra + "}";
    const auto d = tools::read_json_wallet_description(text, quillstone::TESTNET);
    ASSERT_TRUE(d) << r.extra;
    EXPECT_EQ(d->recovery_key, spend) << r.extra;
    EXPECT_EQ(d->seed_language, "English");
  }
}

// The description's text, the parser's buffers and the description itself
// hold the password, the seed and the keys: none of the blocks they give
// back to the heap may still hold one, whether the description is used,
// refused or fails.
TEST(wallet2_json, no_freed_block_keeps_a_secret_of_the_description)
{
  const keys k;
  const std::string password = "a password only this test knows";
  // The binary form is watched as well as the hex one. The length is given explicitly because the
  // raw key may contain zero bytes, at which a C string would end.
  const std::string raw_spend(k.account.get_keys().m_spend_secret_key.data, 32);
  // Only the first 48 characters of the seed are watched, so a block that holds just the beginning
  // of the phrase is caught too.
  const std::vector<std::string> secrets = {password, k.spendkey, raw_spend, k.seed.substr(0, 48)};
  const std::string head = "\"version\": 1, \"filename\": \"w\", \"password\": " + quoted(password);

  // Read whole, then the description dropped. (The texts are made before
  // the probe watches: the test's own temporaries are no concern.)
  for (const std::string& members : {", \"spendkey\": " + quoted(k.spendkey),
                                     ", \"seed\": " + quoted(k.seed) + ", \"seed_passphrase\": \"\""})
    for (const std::string& secret : secrets)
    {
      // Rebuilt for each secret, because the reader empties the text it is given.
      std::string text = "{" + head + members + "}";
      // One probe per secret, created once the text exists; what was freed while putting the text
      // together is not counted.
      kavrel_test::allocation_probe probe;
      probe.watch_freed(secret);
      // The returned description is a temporary that is gone when this statement ends, so the
      // blocks it owned have been freed by the time the count is read.
      ASSERT_TRUE(tools::read_json_wallet_description(text, quillstone::TESTNET)) << members;
      EXPECT_EQ(probe.freed_with_pattern(), 0u) << members << ", secret of " << secret.size() << " bytes";
    }

  // Refused, failing after every key was read, and not JSON: through the
  // file, as the program reads it.
  temp_dir dir;
  // Three different ways to fail. The first returns null because true is no Int. The second
  // throws, but only after both secrets were read, since the clash is between them. The third
  // breaks off after a comma, so the parser gives up with the secrets already in its buffers.
  const std::vector<std::string> texts = {
    "{" + head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"create_address_file\": true}",
    "{" + head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"seed\": " + quoted(k.seed) + "}",
    "{" + head + ", \"spendkey\": " + quoted(k.spendkey) + ", \"seed\": " + quoted(k.seed) + ",",
  };
  for (const std::string& text : texts)
  {
    // Written before the probe exists, and once for all secrets, because the file is read anew on
    // every call and not changed by it.
    ASSERT_TRUE(quex::file_io_utils::save_string_to_file(dir.file("w.json"), text));
    for (const std::string& secret : secrets)
    {
      kavrel_test::allocation_probe probe;
      probe.watch_freed(secret);
      try
      {
        // `made` lives inside the try block. Whether the call returns or throws, everything it
        // held has been released before the count below.
        const auto made = tools::wallet2::make_from_json(options(dir.path()), true, dir.file("w.json"), {});
        // Reached by the refused text only; the other two leave through the exception, which is
        // expected and so swallowed.
        EXPECT_EQ(made.first, nullptr);
      }
      catch (const tools::error::wallet_internal_error&)
      {
      }
      EXPECT_EQ(probe.freed_with_pattern(), 0u) << text.substr(text.size() - 30) << ", secret of " << secret.size()
                                                << " bytes";
    }
  }
}
