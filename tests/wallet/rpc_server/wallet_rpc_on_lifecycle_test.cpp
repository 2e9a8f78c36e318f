// The wallet-making methods' checks (file names, languages, keys, seeds)
// before any file is touched, closing, key queries; and the history
// methods' id checks, their entries and the entries' confirmation rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include <malloc.h>

#include <boost/filesystem.hpp>

#include "allocation_probe.h"
#include "mnemonics/electrum-words.h"
#include "mnemonics/languages.h"
#include "quillstone_basic/address_text.h"
#include "lmdb_dir.h"
#include "rpc_server_fixture.h"

using namespace rpc_server_test;

namespace
{
  // Every entry under a directory, recursively.
  std::vector<std::string> listing(const std::string& dir)
  {
    // Directories are listed as well as files, and the order is whatever the file system gives.
    // Callers therefore compare a count, a single entry or each path's start, not a longer
    // sequence.
    std::vector<std::string> names;
    for (boost::filesystem::recursive_directory_iterator it(dir), end; it != end; ++it)
      names.push_back(it->path().string());
    return names;
  }

  std::string hex_key(const crypto::secret_key& key)
  {
    // hex_of turns the object's bytes into digits, so the key must be nothing but its 32 bytes for
    // the text to be the 64 digits a call expects.
    static_assert(sizeof(key) == 32, "a secret key is its 32 bytes");
    return kavrel_test::hex_of(key);
  }
}

// Sends each refused name to the four methods that take a file name, then checks that nothing
// appeared on disk. Names that are merely unusual must still work.
TEST(wallet_rpc_on_lifecycle, file_names_are_one_plain_name_in_the_wallet_directory)
{
  // The wallet directory sits one level below the temporary one. A name such as ../x that got
  // through would land in the parent, where the listing sees it.
  kavrel_test::temp_dir parent;
  const std::string wallets = parent.file("wallets");
  ASSERT_TRUE(boost::filesystem::create_directory(wallets));
  running_server s({"--wallet-dir=" + wallets, "--offline"}, nullptr);

  // JSON texts of names that are refused.
  const char* const names[] = {R"("a/b")",       R"("../x")",     R"("..")",  R"(".")",   R"("a\\b")",
                               R"("a\u0000b")", R"("\u0000/x")", R"("x\n")", R"("\t")", R"("x\u007f")",
                               R"("/etc/x")",   R"("..\\x")",
                               // Names a listing or a shell shows as something else.
                               R"("a\u0085b")", R"("\u202Etxt.exe")", R"("x\u200f")", R"("\u2066x")",
                               R"("a\u009bb")", R"(" w")",      R"("w ")",   R"("-w")",  R"("--help")"};
  std::vector<expected_answer> cases;
  for (const char* name : names)
  {
    const std::string n = std::string("\"filename\":") + name;
    cases.push_back({call("create_wallet", "{" + n + R"(,"language":"English"})"), "-1", "Invalid filename"});
    cases.push_back({call("open_wallet", "{" + n + "}"), "-1", "Invalid filename"});
    // The view key and address are unusable as well. Getting the file name error shows that the
    // name is checked before them.
    cases.push_back({call("generate_from_keys", "{" + n + R"(,"viewkey":"00","address":"x"})"), "-1",
                     "Invalid filename"});
    cases.push_back({call("restore_deterministic_wallet", "{" + n + R"(,"seed":"x"})"), "-1", "Invalid filename"});
  }
  // An empty name is refused for opening, while create_wallet without a name, further down, makes
  // a wallet in memory.
  cases.push_back({call("open_wallet", R"({"filename":""})"), "-1", "Invalid filename"});
  expect_answers(s, cases);
  // The wallet directory itself is the single entry expected, so neither it nor its parent has
  // gained a file.
  EXPECT_EQ(listing(parent.path()), std::vector<std::string>{wallets});

  // A plain name makes its files in the directory; no name, a wallet in
  // memory only.
  expect_answers(s, {{call("create_wallet", R"({"filename":"..a.b","language":"English"})"), "ok", "{}"},
                     {call("create_wallet", R"({"language":"English"})"), "ok", "{}"}});
  // rfind with position 0 matches at the start alone, so this is a prefix test: each path must
  // begin with the wallet directory.
  for (const std::string& path : listing(parent.path()))
    EXPECT_EQ(path.rfind(wallets, 0), 0u) << path;
  // A name that begins with two dots but goes on is a plain name. The ones refused are "." and
  // "..", not every name starting with a dot.
  EXPECT_TRUE(boost::filesystem::exists(wallets + "/..a.b.keys"));
}

// First a server without a wallet directory, which refuses both methods with code -23, then one
// with a directory, where language, existing names and passwords decide the answer.
TEST(wallet_rpc_on_lifecycle, wallet_making_needs_a_wallet_directory_and_checks_its_language)
{
  {
    running_server s({}, nullptr);
    expect_answers(s, {{call("create_wallet", R"({"filename":"w","language":"English"})"), "-23",
                         "No wallet dir configured"},
                        {call("open_wallet", R"({"filename":"w"})"), "-23", "No wallet dir configured"}});
  }
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  // The calls run in order and lean on each other: "w" must exist before it can be refused as
  // existing. Later "w" with the language "germans" answers with the language error, not -21, so
  // the language is checked before the name.
  expect_answers(s, {
    {call("create_wallet", R"({"filename":"w","language":"German"})"), "ok", "{}"},
    {call("create_wallet", R"({"filename":"w2","language":"Deutsch"})"), "ok", "{}"},
    {call("create_wallet", R"({"filename":"w","language":"English"})"), "-21", "Cannot create wallet. Already exists."},
    // No password is a password too: the empty one.
    {call("open_wallet", R"({"filename":"w"})"), "ok", "{}"},
    {call("open_wallet", R"({"filename":"w2","password":"x"})"), "-1", "Failed to open wallet : Invalid password."},
    {call("create_wallet", R"({"filename":"w","language":"germans"})"), "-1", "Unknown language: germans"},
    {call("create_wallet", R"({"filename":"w"})"), "-1", "Unknown language: "},
  });
  // Names are taken whatever the case of their letters, and the seed is in
  // the language named.
  const auto seeds = python_calls(s, {call("create_wallet", R"({"filename":"w3","language":"german"})"),
                                      call("query_key", R"({"key_type":"mnemonic"})"),
                                      call("create_wallet", R"({"filename":"w4","language":"ENGLISH"})"),
                                      call("query_key", R"({"key_type":"mnemonic"})")});
  // The checks below index the answers, so a missing one has to stop the test here.
  ASSERT_EQ(seeds.size(), 4u);
  EXPECT_EQ(seeds[0].code, "ok") << seeds[0].text;
  EXPECT_EQ(seeds[2].code, "ok") << seeds[2].text;
  // Finds out which language a seed is written in by decoding its words, so the test doesn't
  // depend on what the server says about it. The text is cut from the answer by position: 8
  // characters before the words and 2 after, 10 together.
  const auto language_of = [](const answer& a) {
    // {"key":"<words>"}, Latin-1 letters escaped as \u00XX.
    const std::string text = a.text.size() > 10 ? a.text.substr(8, a.text.size() - 10) : std::string();
    std::string seed;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      if (text.compare(i, 4, "\\u00") != 0 || i + 6 > text.size())
      {
        seed += text[i];
        continue;
      }
      const unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 4, 2), nullptr, 16));
      seed += static_cast<char>(0xc0 | (code >> 6));
      seed += static_cast<char>(0x80 | (code & 0x3f));
      // Five here and one from the loop's own step pass over the six characters of the escape.
      i += 5;
    }
    quex::wipeable_string bytes;
    std::string language;
    // The word decoder reports the language through its last argument, and that name is what the
    // test compares.
    crypto::ElectrumWords::words_to_bytes(quex::wipeable_string(seed), bytes, 32, true, language);
    return language;
  };
  // The wallet was asked for as "german", yet the decoder reports the language by its own name,
  // Deutsch.
  EXPECT_EQ(language_of(seeds[1]), "Deutsch") << seeds[1].text;
  EXPECT_EQ(language_of(seeds[3]), "English") << seeds[3].text;
}

// Tries the lookup on a made-up list, because the clash of two names that differ in case alone
// needs entries chosen for it.
TEST(wallet_rpc_on_lifecycle, a_language_is_named_in_any_case_unless_two_names_meet)
{
  // Each language has two names, and either may be given. "Lang" and "lang" belong to different
  // languages on purpose, which makes "LANG" ambiguous.
  const std::vector<std::pair<std::string, std::string>> languages = {
    {"English", "English"}, {"German", "Deutsch"}, {"Spanish", "Español"}, {"Lang", "LANG2"}, {"Other", "lang"}};
  struct row
  {
    const char* given;
    const char* named;
  };
  // The result is the listed spelling of the name that matched: "german" gives "German", while
  // "DEUTSCH" gives "Deutsch". An empty result means no match or more than one. "Englis" shows
  // that the start of a name is not enough.
  const row rows[] = {
    {"English", "English"}, {"english", "English"}, {"eNGLISH", "English"}, {"DEUTSCH", "Deutsch"},
    {"español", "Español"}, {"ESPAñOL", "Español"}, {"german", "German"}, {"Englis", ""}, {"", ""},
    // "lang" names one language exactly, "LANG" two by their letters.
    {"lang", "lang"}, {"Lang", "Lang"}, {"LANG", ""}, {"lang2", "LANG2"},
  };
  for (const row& r : rows)
    EXPECT_EQ(tools::seed_language_named(r.given, languages), r.named) << r.given;
}

// Each refused request has one thing wrong, so its message tells which check answered. The
// directory is then counted, and the name "w", refused many times, must still be free.
TEST(wallet_rpc_on_lifecycle, generate_from_keys_checks_every_input_before_any_file)
{
  kavrel_test::temp_dir dir;
  // Two ways for a name to be taken: "taken" has just the file of that name, "taken2" just the
  // .keys file. Either must be enough to refuse it. Each temporary stream closes its file at the
  // end of its statement.
  std::ofstream(dir.file("taken")) << "x";
  std::ofstream(dir.file("taken2.keys")) << "x";
  auto mine = test_wallet();
  auto other = test_wallet();
  // A reference into the wallet object, so mine has to stay alive as long as keys is used.
  const auto& keys = peek::identity(*mine).m_account.get_keys();
  const std::string address = mine->get_subaddress_as_str({0, 0});
  const std::string view = hex_key(keys.m_view_secret_key);
  const std::string spend = hex_key(keys.m_spend_secret_key);
  // The other wallet's keys are well formed but belong to a different address. They get past the
  // parsing and reach the checks that compare key and address.
  const std::string other_view = hex_key(peek::identity(*other).m_account.get_keys().m_view_secret_key);
  const std::string other_spend = hex_key(peek::identity(*other).m_account.get_keys().m_spend_secret_key);
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);

  // Sends every field, with empty text for what a case leaves out. The expected messages show that
  // an empty view key or address counts as missing, and that an empty spend key asks for a
  // watch-only wallet.
  const auto request = [&](const std::string& name, const std::string& a, const std::string& v,
                           const std::string& sp, const std::string& language) {
    return call("generate_from_keys", R"({"filename":")" + name + R"(","address":")" + a + R"(","viewkey":")" + v +
                                        R"(","spendkey":")" + sp + R"(","language":")" + language + "\"}");
  };
  // The order of the checks shows in the answers: with both missing, the view key is named before
  // the address. A key of 63 digits and one ending in "zz" are refused alike, for length and for
  // digits.
  expect_answers(s, {
    {request("w", "", "", "", ""), "-1",
     "field 'viewkey' is mandatory. Please provide a view key you want to restore from."},
    {request("w", "", view, "", ""), "-1", "field 'address' is mandatory. Please provide a public address."},
    {request("taken", address, view, "", ""), "-1", "Wallet already exists."},
    {request("taken2", address, view, "", ""), "-1", "Wallet already exists."},
    {request("w", "kavrel", view, "", ""), "-1", "Failed to parse public address"},
    {request("w", address, view.substr(1), "", ""), "-1", "Failed to parse view key secret key"},
    {request("w", address, view.substr(0, 62) + "zz", "", ""), "-1", "Failed to parse view key secret key"},
    {request("w", address, view, spend.substr(1), ""), "-1", "Failed to parse spend key secret key"},
    {request("w", address, view, spend, "Klingon"), "-1", "The specified seed language is invalid."},
    {request("w", address, view, spend, "Klingon"), "-1", "The specified seed language is invalid."},
    {request("w", address, other_view, "", ""), "-1", "The view key does not match the address."},
    {request("w", address, view, other_spend, ""), "-1", "The spend key does not match the address."},
  });
  // Nothing was written by a refused call.
  EXPECT_EQ(listing(dir.path()).size(), 2u);

  // The same name, once the inputs are right, is free to use.
  expect_answers(s, {
    {request("w", address, view, "", ""), "ok", R"("address":")" + address + R"(","info":"Watch-only wallet)"},
    {request("w2", address, view, spend, "English"), "ok",
     R"("info":"Wallet has been generated successfully.")"},
    {request("w2", address, view, spend, "English"), "-1", "Wallet already exists."},
    {call("query_key", R"({"key_type":"spend_key"})"), "ok", spend},
  });
  // The name w was given without a spend key and w2 with one. Both must leave a keys file.
  EXPECT_TRUE(boost::filesystem::exists(dir.file("w.keys")));
  EXPECT_TRUE(boost::filesystem::exists(dir.file("w2.keys")));
}

// Every call here is refused, and the empty directory at the end shows that the seed is judged
// before a wallet is made.
TEST(wallet_rpc_on_lifecycle, restore_checks_its_seed_first)
{
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  // The two long texts stand on either side of the limit: "not a seed" and 1014 spaces make
  // exactly 1024 bytes and reach the word check, while 1025 letters are refused for their length.
  // The multisig text of 1102 characters passes that limit and fails on the letter g.
  expect_answers(s, {
    {call("restore_deterministic_wallet", R"({"filename":"w"})"), "-1",
     "field 'seed' is mandatory. Please provide a seed you want to restore from."},
    {call("restore_deterministic_wallet", R"({"filename":"w","seed":"not a seed"})"), "-1",
     "Electrum-style word list failed verification"},
    // A seed text past any phrase's length is refused before its words are
    // looked at; a multisig seed is no phrase.
    {call("restore_deterministic_wallet", R"({"filename":"w","seed":"not a seed)" + std::string(1014, ' ') + "\"}"),
     "-1", "Electrum-style word list failed verification"},
    {call("restore_deterministic_wallet", R"({"filename":"w","seed":")" + std::string(1025, 'x') + "\"}"), "-1",
     "The seed is longer than 1024 bytes, longer than any seed phrase"},
    {call("restore_deterministic_wallet",
          R"({"filename":"w","enable_multisig_experimental":true,"seed":"0g)" + std::string(1100, '0') + "\"}"),
     "-1", "Multisig seed not represented as hexadecimal string"},
    {call("restore_deterministic_wallet",
          R"({"filename":"w","seed":"00ff","enable_multisig_experimental":true,"seed_offset":"x"})"),
     "-1", "Multisig seeds are not compatible with seed offsets"},
    {call("restore_deterministic_wallet", R"({"filename":"w","seed":"0g","enable_multisig_experimental":true})"),
     "-1", "Multisig seed not represented as hexadecimal string"},
  });
  EXPECT_TRUE(listing(dir.path()).empty());
}

// Follows stored text that is not UTF-8 through open, answer, store and reopen. Answers show
// U+FFFD in place of a bad byte, and a client must be able to use the name it was shown to reach
// the entry.
TEST(wallet_rpc_on_lifecycle, text_stored_before_the_utf8_check_is_named_as_answers_show_it_and_keeps_its_bytes)
{
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  expect_answers(s, {{call("create_wallet", R"({"filename":"w","language":"English"})"), "ok", "{}"},
                     {call("close_wallet"), "ok", "{}"}});
  // The hash needs no real transaction, as a note can be stored for any id. The request built from
  // it is sent again after the second opening.
  const crypto::hash txid = kavrel_test::filled<crypto::hash>(0x07);
  const std::string note = call("get_tx_notes", R"({"txids":[")" + kavrel_test::hex_of(txid) + R"("]})");
  {
    // Stored by an older server, which took any bytes.
    tools::wallet2 w(quillstone::TESTNET, 1, true);
    // The wallet is changed directly, past the server's checks on text. The server closed it
    // first, and the block's end releases it before the server opens it again.
    peek::load(w, dir.file("w"), "");
    w.set_attribute("k\xe9", "v\xff");
    w.set_tx_note(txid, "caf\xe9");  // Latin-1
    // The pair holds the descriptions by tag and then the tag of each account, so account 0
    // carries the tag whose last byte is not valid UTF-8.
    peek::cache(w).m_account_tags = {{{"t\xe9", "d"}}, {"t\xe9"}};
    w.store();
  }
  expect_answers(s, {
    {call("open_wallet", R"({"filename":"w"})"), "ok", "{}"},
    {note, "ok", R"({"notes":["caf\ufffd"]})"},
    {call("get_attribute", R"({"key":"k\ufffd"})"), "ok", R"({"value":"v\ufffd"})"},
    {call("get_account_tags"), "ok", R"("label":"d","tag":"t\ufffd")"},
    {call("set_account_tag_description", R"({"tag":"t\ufffd","description":"e"})"), "ok", "{}"},
    {call("get_account_tags"), "ok", R"({"account_tags":[{"accounts":[0],"label":"e","tag":"t\ufffd"}]})"},
    {call("store"), "ok", "{}"},
    {call("close_wallet"), "ok", "{}"},
  });
  // The store kept the note's and the value's own bytes.
  {
    // Reads the stored file without the server, since an answer would show U+FFFD whether or not
    // the bytes had been kept.
    tools::wallet2 w(quillstone::TESTNET, 1, true);
    peek::load(w, dir.file("w"), "");
    EXPECT_EQ(peek::cache(w).m_tx_notes.at(txid), "caf\xe9");
    // The three bytes are U+FFFD in UTF-8. The attribute is filed under the name as shown, while
    // its value keeps the raw byte 0xff.
    EXPECT_EQ(peek::cache(w).m_attributes.at("k\xef\xbf\xbd"), "v\xff");
  }
  // Setting the attribute by its shown name must replace the old value. A second entry beside it
  // would leave the old one to be found.
  expect_answers(s, {
    {call("open_wallet", R"({"filename":"w"})"), "ok", "{}"},
    {note, "ok", R"({"notes":["caf\ufffd"]})"},
    {call("set_attribute", R"({"key":"k\ufffd","value":"new"})"), "ok", "{}"},
    {call("get_attribute", R"({"key":"k\ufffd"})"), "ok", R"({"value":"new"})"},
  });
}

// Covers the key queries of a watch-only wallet and then the state with no wallet open, where a
// second close and a query answer code -13.
TEST(wallet_rpc_on_lifecycle, close_wallet_and_query_key)
{
  auto watch_only = test_wallet();
  // The flag is set on an ordinary test wallet before the server takes it over, so the refusals
  // come from the flag and not from a missing key.
  peek::identity(*watch_only).m_watch_only = true;
  running_server s({}, std::move(watch_only));
  expect_answers(s, {
    // Never code 0, which a client takes for success.
    {call("query_key", R"({"key_type":"VIEW_KEY"})"), "-1", "key_type VIEW_KEY not found"},
    {call("query_key", R"({"key_type":""})"), "-1", "key_type  not found"},
    {call("query_key", R"({"key_type":"spend_key"})"), "-29", "The wallet is watch-only. Cannot retrieve spend key."},
    {call("query_key", R"({"key_type":"mnemonic"})"), "-29", "The wallet is watch-only. Cannot retrieve seed."},
    {call("close_wallet"), "ok", "{}"},
    {call("close_wallet", R"({"autosave_current":false})"), "-13", "No wallet file"},
    {call("query_key", R"({"key_type":"view_key"})"), "-13", "No wallet file"},
  });
}

// Malformed ids, transfer types and account indices sent to a wallet with no history. A
// well-formed id then answers ok or "not found", which sets the two kinds of failure apart.
TEST(wallet_rpc_on_history, ids_are_checked_before_the_history_is_read)
{
  running_server s({}, test_wallet());
  const std::string id64 = std::string(64, 'a');
  // An odd number of digits can't make whole bytes, so 15 or 63 digits answer "invalid format". An
  // even but wrong count, such as 18 or 62, answers "invalid size". Digits may be upper case, but
  // the transfer type must match exactly. The account index is checked before the transaction is
  // looked for.
  expect_answers(s, {
    {call("get_payments", R"({"payment_id":""})"), "-5", "Payment ID has invalid size: "},
    {call("get_payments", R"({"payment_id":"0123456789abcde"})"), "-5", "Payment ID has invalid format"},
    {call("get_payments", R"({"payment_id":"0123456789abcdef01"})"), "-5",
     "Payment ID has invalid size: 0123456789abcdef01"},
    {call("get_payments", R"({"payment_id":"0123456789ABCDEF"})"), "ok", ""},
    {call("get_bulk_payments", R"({"payment_ids":["0123456789abcdef0123"]})"), "-5",
     "Payment ID has invalid size: 0123456789abcdef0123"},
    {call("get_bulk_payments", R"({"payment_ids":[")" + std::string(63, 'a') + "g\"]}"), "-5",
     "Payment ID has invalid format: " + std::string(63, 'a') + "g"},
    {call("incoming_transfers", R"({"transfer_type":"All"})"), "-6",
     "Transfer type must be one of: all, available, or unavailable"},
    {call("incoming_transfers"), "-6", "Transfer type must be one of: all, available, or unavailable"},
    {call("incoming_transfers", R"({"transfer_type":"available"})"), "ok", ""},
    {call("get_transfer_by_txid", R"({"txid":""})"), "-8", "Transaction ID has invalid size: "},
    {call("get_transfer_by_txid", R"({"txid":")" + std::string(62, 'a') + "\"}"), "-8",
     "Transaction ID has invalid size: " + std::string(62, 'a')},
    {call("get_transfer_by_txid", R"({"txid":")" + std::string(63, 'a') + "\"}"), "-8",
     "Transaction ID has invalid format"},
    {call("get_transfer_by_txid", R"({"txid":")" + id64 + R"(","account_index":1})"), "-14",
     "Account index is out of bound"},
    {call("get_transfer_by_txid", R"({"txid":")" + id64 + "\"}"), "-8", "Transaction not found."},
  });
}

// A table for set_confirmations alone, with no wallet or server. Chain height and clock are passed
// in, so the results don't depend on when the test runs.
TEST(wallet_rpc_on_history, confirmations_and_their_suggested_count)
{
  struct entry_case
  {
    const char* type;
    std::uint64_t height, amount, reward, unlock_time;
    std::uint64_t confirmations, threshold;
  };
  // An unlock value near H is read as a height and one near now as a time. Both sorts appear below
  // as offsets from these two.
  const std::uint64_t H = 1000, now = 1700000000;
  // At height 990 the chain height 1000 gives 10 confirmations. The threshold is the larger of the
  // two needs: for amount 1 and reward 10 the amount asks for 1 block, the lock at H + 15 asks for
  // 15, so 15 is expected. The row at height 2000 lies above the chain and must give 0, not a
  // wrapped unsigned difference.
  const entry_case cases[] = {
    {"in", 990, 25, 10, 0, 10, 3},                // ceiling of 25 / 10
    {"in", 990, 20, 10, 0, 10, 2},
    {"in", 990, 25, 0, 0, 10, 0},                 // no reward known
    {"in", 990, 1, 10, H + 15, 10, 15},           // unlock height H + 15
    {"in", 1000, 1, 10, 0, 0, 1},                 // at the chain height
    {"out", 2000, 1, 10, 0, 0, 1},
    {"pending", 0, 1, 10, 0, 0, 1},
    {"failed", 0, 0, 10, 0, 0, 0},
    {"pool", 0, 0, 0, now + 121, 0, 2},           // 121 s: two 120-second blocks
    {"in", 10, 0, 0, now - 5, 990, 0},            // a time already past
  };
  for (const entry_case& c : cases)
  {
    // A fresh zeroed entry for each case, so no value set for the one before can make this one
    // pass.
    tools::wallet_rpc::transfer_entry e{};
    e.type = c.type;
    e.height = c.height;
    e.amount = c.amount;
    tools::set_confirmations(e, H, c.reward, c.unlock_time, now);
    EXPECT_EQ(e.confirmations, c.confirmations) << c.type << " " << c.height;
    EXPECT_EQ(e.suggested_confirmations_threshold, c.threshold) << c.type << " " << c.amount << "/" << c.reward;
  }
}

// The length shown depends on the bytes after the eighth. While they are zero the id is written
// short, otherwise in full.
TEST(wallet_rpc_on_history, payment_ids_of_eight_bytes_show_sixteen_digits)
{
  crypto::hash id{};
  EXPECT_EQ(tools::payment_id_text(id), "0000000000000000");
  // Byte 7 is the last of the short form, so setting it changes the digits but not their number.
  id.data[7] = 0x5a;
  EXPECT_EQ(tools::payment_id_text(id), "000000000000005a");
  // One non-zero byte past the eighth switches to the long form: 16 digits, then 01, then 46
  // zeros, 64 together.
  id.data[8] = 1;
  EXPECT_EQ(tools::payment_id_text(id), "000000000000005a01" + std::string(46, '0'));
}

namespace
{
  // Stands in for a wallet: what the entry builders would ask it for comes from fixed values and
  // three small functions. None of the functions captures anything, so the context can be returned
  // and used freely.
  tools::transfer_entry_context entry_context()
  {
    tools::transfer_entry_context c;
    c.nettype = quillstone::TESTNET;
    c.blockchain_height = 1000;
    c.block_reward = 10;
    c.now = 1700000000;
    // Only hashes whose first byte is 1 have a note, so an entry that shows "rent" must have asked
    // with its own transaction id.
    c.note = [](const crypto::hash& txid) { return txid.data[0] == 1 ? std::string("rent") : std::string(); };
    // A plain rule of ten blocks: height 990 is unlocked at chain height 1000, height 995 is not.
    // A non-zero unlock time counts as locked here, whatever its value.
    c.unlocked = [](std::uint64_t unlock_time, std::uint64_t height) { return unlock_time == 0 && height + 10 <= 1000; };
    // Writes the index into the text, so an expected address such as addr1.4 shows directly which
    // subaddress was asked for.
    c.address = [](const quillstone::subaddress_index& i) {
      return "addr" + std::to_string(i.major) + "." + std::to_string(i.minor);
    };
    return c;
  }
}

// Builds one entry from each kind of record and checks the fields that are derived, not just
// copied. The context gives chain height 1000 and block reward 10 for the sums.
TEST(wallet_rpc_on_history, entries_of_each_kind)
{
  const auto context = entry_context();
  crypto::hash txid{};
  txid.data[0] = 1;
  crypto::hash short_id{};
  short_id.data[0] = 0xab;

  tools::wallet2_records::payment_details in;
  in.m_tx_hash = txid;
  in.m_amount = 25;
  in.m_amounts = {20, 5};
  in.m_fee = 3;
  in.m_block_height = 995;
  in.m_timestamp = 77;
  // The coinbase flag turns the type into "block". The pool case below reuses this record and has
  // to clear the flag first.
  in.m_coinbase = true;
  in.m_subaddr_index = {1, 4};
  tools::wallet_rpc::transfer_entry e{};
  // With height 995 there are 1000 - 995 = 5 confirmations, and the amount 25 against a reward of
  // 10 suggests 3.
  tools::fill_transfer_entry(e, short_id, in, context);
  EXPECT_EQ(e.type, "block");
  EXPECT_EQ(e.txid, kavrel_test::hex_of(txid));
  EXPECT_EQ(e.payment_id, "ab00000000000000");
  EXPECT_EQ(e.note, "rent");
  EXPECT_EQ(e.amounts, (std::vector<std::uint64_t>{20, 5}));
  EXPECT_EQ(e.address, "addr1.4");
  ASSERT_EQ(e.subaddr_indices.size(), 1u);
  EXPECT_TRUE(e.locked);  // 995 + 10 is beyond 1000
  EXPECT_EQ(e.confirmations, 5u);
  EXPECT_EQ(e.suggested_confirmations_threshold, 3u);

  // An outgoing transfer whose change the wallet did not learn.
  tools::wallet2_records::confirmed_transfer_details out;
  out.m_amount_in = 100;
  out.m_amount_out = 90;
  // The largest value marks change that is not known. Nothing is then subtracted, so the amount is
  // the whole 90, and the fee is still 100 - 90 = 10.
  out.m_change = std::numeric_limits<std::uint64_t>::max();
  out.m_block_height = 900;
  out.m_payment_id = short_id;
  out.m_subaddr_account = 2;
  // Given as 3 and 1, expected as 1 and 3. The entry's own address is neither of them but index 0
  // of account 2, addr2.0.
  out.m_subaddr_indices = {3, 1};
  // This wallet does no more than supply a well-formed address that the integrated form can be
  // built from.
  auto keys = test_wallet();
  const auto address = peek::identity(*keys).m_account.get_keys().m_account_address;
  quillstone::tx_destination_entry given("as typed", 40, address, false);
  quillstone::tx_destination_entry integrated(50, address, false);
  integrated.is_integrated = true;
  out.m_dests = {given, integrated};
  // The entry is reused, so it is reset before each fill. Otherwise destinations or flags of the
  // kind before could stay in it.
  e = {};
  tools::fill_transfer_entry_out(e, txid, out, context);
  EXPECT_EQ(e.type, "out");
  EXPECT_EQ(e.amount, 90u);
  EXPECT_EQ(e.fee, 10u);
  EXPECT_FALSE(e.locked);
  EXPECT_EQ(e.confirmations, 100u);
  ASSERT_EQ(e.destinations.size(), 2u);
  EXPECT_EQ(e.destinations[0].address, "as typed");
  // The 8-byte id repeats the first byte of short_id, which is the payment id of this transfer.
  // The expected address is built from the two in the same way as a client would see it.
  crypto::hash8 id8{};
  id8.data[0] = 0xab;
  EXPECT_EQ(e.destinations[1].address,
            quillstone::get_account_integrated_address_as_str(quillstone::TESTNET, address, id8));
  EXPECT_EQ(e.address, "addr2.0");
  ASSERT_EQ(e.subaddr_indices.size(), 2u);
  EXPECT_EQ(e.subaddr_indices[0].minor, 1u);
  EXPECT_EQ(e.subaddr_indices[1].minor, 3u);

  // Pending and failed transfers: unmined, locked, from the prefix's lock.
  tools::wallet2_records::unconfirmed_transfer_details pending;
  // The change is known here, so the amount is 90 - 30 = 60, unlike the 90 of the confirmed
  // transfer above.
  pending.m_amount_in = 100;
  pending.m_amount_out = 90;
  pending.m_change = 30;
  // The lock is read from the transaction itself: 1015 against the chain height 1000 gives the
  // suggested 15.
  pending.m_tx.unlock_time = 1015;
  // A transfer already in the pool is still called "pending". The two states differ in the type
  // alone, so the same checks serve both.
  for (const auto state : {tools::wallet2_records::unconfirmed_transfer_details::pending_in_pool,
                           tools::wallet2_records::unconfirmed_transfer_details::failed})
  {
    pending.m_state = state;
    e = {};
    tools::fill_transfer_entry_pending(e, txid, pending, context);
    EXPECT_EQ(e.type, state == tools::wallet2_records::unconfirmed_transfer_details::failed ? "failed" : "pending");
    EXPECT_EQ(e.amount, 60u);
    EXPECT_EQ(e.height, 0u);
    EXPECT_TRUE(e.locked);
    EXPECT_EQ(e.confirmations, 0u);
    EXPECT_EQ(e.suggested_confirmations_threshold, 15u);
    EXPECT_EQ(e.payment_id, "0000000000000000");
  }

  tools::wallet2_records::pool_payment_details pool;
  // The copied record still holds height 995. The entry must show height 0 and no confirmations
  // all the same, because a pool payment is in no block.
  pool.m_pd = in;
  pool.m_pd.m_coinbase = false;
  pool.m_double_spend_seen = true;
  e = {};
  tools::fill_transfer_entry_pool(e, short_id, pool, context);
  EXPECT_EQ(e.type, "pool");
  EXPECT_TRUE(e.double_spend_seen);
  EXPECT_EQ(e.height, 0u);
  EXPECT_EQ(e.confirmations, 0u);
}

namespace
{
  // The "key" of a query_key answer.
  std::string key_of(const answer& a)
  {
    // An answer that doesn't start this way, such as an error, gives an empty text. Callers notice
    // it by its length or by checking for empty.
    const std::string start = "{\"key\":\"";
    if (a.text.rfind(start, 0) != 0)
      return {};
    // Leaves out the start and the closing quote and brace, hence the 2.
    return a.text.substr(start.size(), a.text.size() - start.size() - 2);
  }
}

// One wallet's life through the server: made, stored, closed, opened with right and wrong
// passwords, given a new password, and made again from its seed under another name.
TEST(wallet_rpc_on_lifecycle, create_store_close_open_and_restore)
{
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  // These answers are kept because the seed and the address are needed later, to recognise the
  // wallet after it is reopened and restored.
  const auto made = python_calls(s, {
    call("create_wallet", R"({"filename":"alpha","password":"pw1","language":"English"})"),
    call("query_key", R"({"key_type":"mnemonic"})"),
    call("query_key", R"({"key_type":"view_key"})"),
    call("get_address"),
    call("store"),
  });
  ASSERT_EQ(made.size(), 5u);
  ASSERT_EQ(made[0].code, "ok") << made[0].text;
  const std::string seed = key_of(made[1]);
  // 25 words are 24 for the key and one checksum word.
  EXPECT_EQ(split(seed, ' ').size(), 25u) << made[1].text;
  EXPECT_EQ(key_of(made[2]).size(), 64u);
  // The address begins after the 12 characters {"address":" and runs to the next quote.
  const std::string address = made[3].text.substr(12, made[3].text.find('"', 12) - 12);
  EXPECT_EQ(made[4].code, "ok");
  // A file that is not there is said so, after the fixed start.
  const auto missing = python_call(s, call("open_wallet", R"({"filename":"missing","password":"pw1"})"));
  EXPECT_EQ(missing.text.rfind("Failed to open wallet : ", 0), 0u) << missing.text;

  // The order matters. After the password change pw1 must fail and pw2 must work, and the wallet
  // has to be closed first, because opening it while open gives another error. Restoring from
  // alpha's seed must give alpha's address, and beta is then the open wallet, as the seed query
  // shows.
  expect_answers(s, {
    {call("close_wallet"), "ok", "{}"},
    {call("get_address"), "-13", "No wallet file"},
    {call("open_wallet", R"({"filename":"alpha","password":"wrong"})"), "-1",
     "Failed to open wallet : Invalid password."},
    {call("open_wallet", R"({"filename":"alpha","password":"pw1"})"), "ok", "{}"},
    {call("get_address"), "ok", R"({"address":")" + address + "\""},
    {call("set_subaddress_lookahead", R"({"password":"wrong","major_idx":2,"minor_idx":4})"), "-22",
     "Invalid password."},
    {call("set_subaddress_lookahead", R"({"password":"pw1","major_idx":2,"minor_idx":4})"), "ok", "{}"},
    {call("change_wallet_password", R"({"old_password":"wrong","new_password":"pw2"})"), "-22",
     "Invalid original password."},
    {call("change_wallet_password", R"({"old_password":"pw1","new_password":"pw2"})"), "ok", "{}"},
    // The keys file stays locked while its wallet is open; opening that
    // wallet again is said to be just that.
    {call("open_wallet", R"({"filename":"alpha","password":"pw2"})"), "-1",
     "Failed to open wallet : alpha is the wallet already open"},
    {call("close_wallet"), "ok", "{}"},
    {call("open_wallet", R"({"filename":"alpha","password":"pw1"})"), "-1",
     "Failed to open wallet : Invalid password."},
    {call("open_wallet", R"({"filename":"alpha","password":"pw2"})"), "ok", "{}"},
    {call("restore_deterministic_wallet",
          R"({"filename":"beta","password":"pw3","restore_height":7,"seed":")" + seed + "\"}"),
     "ok", R"({"address":")" + address + R"(","info":"Wallet has been restored successfully.","seed":")" + seed +
             R"(","was_deprecated":false})"},
    {call("restore_deterministic_wallet", R"({"filename":"beta","seed":")" + seed + "\"}"), "-1",
     "Wallet already exists."},
    {call("query_key", R"({"key_type":"mnemonic"})"), "ok", seed},
    {call("stop_wallet"), "ok", "{}"},
  });
  EXPECT_TRUE(boost::filesystem::exists(dir.file("beta.keys")));
}

// Mend: a wallet made or opened while another was open opened the shared
// ring store a second time in the server's process, and so did an open
// refused for its password; when either copy closed, the server held no
// lock on the store, and another wallet program took the first opener's
// lock and set the store's lock file up anew under the server's writer.
// Now the wallets of the server share the store's one environment: after
// each call another process is still refused that lock, until no wallet is
// open.
TEST(wallet_rpc_on_lifecycle, switching_wallets_keeps_the_ring_stores_locks)
{
  // The ring store is placed inside the temporary directory, so the test neither uses nor disturbs
  // one that belongs to the user.
  kavrel_test::temp_dir dir;
  const std::string rings = dir.file("rings");
  // The test network's store is a folder of its own in the one named.
  const std::string store = rings + "/testnet";
  running_server s({"--wallet-dir=" + dir.path(), "--offline", "--shared-ringdb-dir=" + rings}, nullptr);
  const auto made =
    python_calls(s, {call("create_wallet", R"({"filename":"alpha","password":"pw1","language":"English"})"),
                     call("query_key", R"({"key_type":"mnemonic"})")});
  ASSERT_EQ(made.size(), 2u);
  ASSERT_EQ(made[0].code, "ok") << made[0].text;
  const std::string seed = key_of(made[1]);
  // The seed is put into a later request. An empty one would make that step fail for a reason that
  // has nothing to do with locks.
  ASSERT_FALSE(seed.empty()) << shown(made[1].text);
  // The helper answers 0 when the first opener's lock is refused and 1 when it is granted. A
  // refusal means the server still holds its lock on the store.
  EXPECT_EQ(0, kavrel_test::lmdb_first_opener_lock_granted(store)) << "one wallet open";

  // Supplies an address with matching keys for the step that makes a wallet from keys. It must
  // outlive the reference taken from it.
  auto keys_wallet = test_wallet();
  const auto& keys = peek::identity(*keys_wallet).m_account.get_keys();
  const std::string address = keys_wallet->get_subaddress_as_str({0, 0});
  struct step
  {
    const char* what;
    expected_answer wanted;
  };
  // Each step starts from the wallet the one before left open. The refused open leaves beta open,
  // and the next step then switches to alpha. Wallets made from keys and from a seed are included
  // because they, too, replace the open wallet.
  const step steps[] = {
    {"a wallet made while one is open",
     {call("create_wallet", R"({"filename":"beta","password":"pw2","language":"English"})"), "ok", "{}"}},
    {"an open refused for its password",
     {call("open_wallet", R"({"filename":"alpha","password":"wrong"})"), "-1",
      "Failed to open wallet : Invalid password."}},
    {"a switch to another wallet", {call("open_wallet", R"({"filename":"alpha","password":"pw1"})"), "ok", "{}"}},
    {"a wallet made from keys",
     {call("generate_from_keys", R"({"filename":"gamma","address":")" + address + R"(","viewkey":")" +
                                   hex_key(keys.m_view_secret_key) + R"(","spendkey":")" +
                                   hex_key(keys.m_spend_secret_key) + R"("})"),
      "ok", "Wallet has been generated successfully."}},
    {"a wallet restored from a seed",
     {call("restore_deterministic_wallet", R"({"filename":"delta","password":"pw3","seed":")" + seed + "\"}"), "ok",
      "Wallet has been restored successfully."}},
    {"a switch back", {call("open_wallet", R"({"filename":"beta","password":"pw2"})"), "ok", "{}"}},
  };
  for (const step& st : steps)
  {
    // The call has answered before the lock is tried, so the lock is checked after the old wallet
    // has gone and not during the change.
    expect_answers(s, {st.wanted});
    EXPECT_EQ(0, kavrel_test::lmdb_first_opener_lock_granted(store)) << st.what;
  }
  expect_answers(s, {{call("close_wallet"), "ok", "{}"}});
  // The opposite result matters as much: it shows that the helper can be granted the lock, so the
  // refusals above were real.
  EXPECT_EQ(1, kavrel_test::lmdb_first_opener_lock_granted(store)) << "no wallet open: the store is closed";
}

// A small history with known amounts and ids, read back through each method that lists or looks up
// payments. The expected texts are pieces of the answers that tell one record from another.
TEST(wallet_rpc_on_history, the_wallet_records_are_listed_by_kind_and_id)
{
  auto wallet = test_wallet();
  // Creates index {0, 1}, which the received payments below are credited to.
  wallet->add_subaddress(0, "");
  crypto::hash received{}, sent{}, long_id{}, short_id{};
  received.data[0] = 0x11;
  sent.data[0] = 0x22;
  long_id.data[0] = 0x33;
  // The last byte makes this id a full 32-byte one. The other id has zeros after its first byte
  // and is shown with 16 digits.
  long_id.data[31] = 0x01;
  short_id.data[0] = 0xab;
  tools::wallet2::payment_details in;
  in.m_tx_hash = received;
  in.m_amount = 40;
  in.m_block_height = 3;
  in.m_subaddr_index = {0, 1};
  // The same transaction again, under the other payment id, with amount 2 at height 9. Payment id
  // and height are what the requests below tell the two apart by.
  tools::wallet2::payment_details second = in;
  second.m_amount = 2;
  second.m_block_height = 9;
  auto& cache = peek::cache(*wallet);
  cache.m_payments.insert({short_id, in});
  cache.m_payments.insert({long_id, second});
  tools::wallet2::confirmed_transfer_details out;
  // The fee is 30 - 29 = 1 and the amount sent 29 - 4 = 25, the two values looked for in the
  // answers.
  out.m_amount_in = 30;
  out.m_amount_out = 29;
  out.m_change = 4;
  out.m_block_height = 6;
  out.m_subaddr_account = 0;
  out.m_subaddr_indices = {0};
  cache.m_confirmed_txs.insert({sent, out});
  wallet->set_tx_note(sent, "rent");
  wallet->set_attribute("colour", "blue");
  const std::string a01 = wallet->get_subaddress_as_str({0, 1});
  running_server s({}, std::move(wallet));

  const std::string received_hex = kavrel_test::hex_of(received);
  const std::string sent_hex = kavrel_test::hex_of(sent);
  const std::string long_hex = kavrel_test::hex_of(long_id);
  // A minimum height of 4 or 5 leaves out the payment at height 3 and keeps the one at 9. The bulk
  // request with no ids looks through every id, so the height alone selects the long one. Looking
  // up a transaction id finds sent and received records alike.
  expect_answers(s, {
    {call("get_payments", R"({"payment_id":"ab00000000000000"})"), "ok",
     R"({"payments":[{"address":")" + a01 + R"(","amount":40,"block_height":3,"locked":true,"payment_id":"ab00000000000000","subaddr_index":{"major":0,"minor":1},"tx_hash":")" +
       received_hex + R"(","unlock_time":0}]})"},
    {call("get_bulk_payments", R"({"payment_ids":[")" + long_hex + R"("],"min_block_height":4})"), "ok",
     R"("amount":2,"block_height":9,)"},
    {call("get_bulk_payments", R"({"min_block_height":5})"), "ok", R"("payment_id":")" + long_hex + "\""},
    {call("get_transfers", R"({"in":true,"out":true})"), "ok", R"("amount":25,)"},
    {call("get_transfers", R"({"in":true,"out":true})"), "ok", R"("note":"rent",)"},
    {call("get_transfers", R"({"in":true,"filter_by_height":true,"min_height":4,"max_height":100})"), "ok",
     R"({"in":[{"address":")" + a01 + R"(","amount":2,)"},
    {call("get_transfer_by_txid", R"({"txid":")" + sent_hex + "\"}"), "ok",
     R"("fee":1,"height":6,)"},
    {call("get_transfer_by_txid", R"({"txid":")" + received_hex + "\"}"), "ok", R"("type":"in",)"},
    {call("get_attribute", R"({"key":"colour"})"), "ok", R"({"value":"blue"})"},
    {call("get_attribute", R"({"key":"shape"})"), "-45", "Attribute not found."},
  });
}

namespace
{
  // The first byte decides how these hashes sort among themselves, which lets the test choose an
  // order by hash that disagrees with the order wanted.
  crypto::hash txid_of(std::uint8_t first)
  {
    crypto::hash h{};
    h.data[0] = first;
    h.data[31] = 0x5a;
    return h;
  }

  // Whether the hashes stand in `text` in this order, each once.
  ::testing::AssertionResult in_order(const std::string& text, const std::vector<crypto::hash>& order)
  {
    // Each search starts where the last match ended. A hash found earlier in the text than its
    // predecessor therefore counts as missing.
    std::size_t last = 0;
    for (const crypto::hash& h : order)
    {
      const std::string hex = kavrel_test::hex_of(h);
      const std::size_t at = text.find(hex, last);
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << hex << " is missing or out of order in " << text;
      // Moving past the match is what lets a hash be listed twice in the wanted order: the second
      // search can't find the first occurrence again.
      last = at + hex.size();
    }
    return ::testing::AssertionSuccess();
  }
}

// Fills a wallet with records whose order by hash, timestamp and insertion differs from the order
// wanted. It then reads each list before and after the wallet is stored, closed and opened, and
// wants the same text both times.
TEST(wallet_rpc_on_history, every_list_keeps_one_order_across_store_close_and_open)
{
  kavrel_test::temp_dir dir;
  auto wallet = std::make_unique<tools::wallet2>(quillstone::TESTNET);
  // The wallet is made with a file, unlike the test wallets elsewhere, since it has to be stored
  // and opened again by name.
  wallet->generate(dir.file("h"), quex::wipeable_string("pw"), crypto::secret_key(), false, false, false);
  // No refresh may run: a wallet's first one forgets the pool it knew.
  tools::wallet2_test_access::set_offline(*wallet, true);
  auto& cache = peek::cache(*wallet);
  // Transactions by their place in the chain; their hashes sort otherwise.
  const crypto::hash t1 = txid_of(0x90), t2 = txid_of(0x10), t3 = txid_of(0x50), change = txid_of(0x05),
                     t5 = txid_of(0x30), no_change = txid_of(0x01), earlier = txid_of(0xee);
  // The outputs in the order the chain gave them. t2 occurs twice because it pays two
  // subaddresses, and change holds what the wallet got back from its own transfer.
  const std::pair<crypto::hash, std::uint64_t> received[] = {{t1, 5}, {t2, 5}, {t2, 5}, {t3, 7}, {change, 7}, {t5, 9}};
  for (const auto& [txid, height] : received)
  {
    tools::wallet2::transfer_details td;
    quillstone::tx_out out;
    crypto::public_key key{};
    key.data[0] = static_cast<char>(1 + cache.m_transfers.size());
    // Gives each output its own key, 1 to 6, from the number of transfers already there. The
    // amounts 100 to 105 follow the same count.
    out.target = quillstone::txout_to_tagged_key{key, {}};
    td.m_tx.edit().vout = {out};
    td.m_txid = txid;
    td.m_block_height = height;
    td.m_amount = 100 + cache.m_transfers.size();
    td.m_rct = true;
    cache.m_transfers.push_back(td);
  }
  const auto payment = [](const crypto::hash& txid, std::uint64_t height, std::uint32_t minor) {
    tools::wallet2::payment_details pd;
    pd.m_tx_hash = txid;
    pd.m_amount = 10 + minor;
    pd.m_block_height = height;
    pd.m_subaddr_index = {0, minor};
    return pd;
  };
  crypto::hash short_id{};
  short_id.data[0] = 0xab;
  // Entered last first, as a multimap of equal keys may list them.
  cache.m_payments.insert({crypto::hash{}, payment(t5, 9, 0)});
  cache.m_payments.insert({crypto::hash{}, payment(t3, 7, 0)});
  // The payment to subaddress 2 goes in before the one to subaddress 1 and under another payment
  // id. The answers must still list 1 first.
  cache.m_payments.insert({short_id, payment(t2, 5, 2)});
  cache.m_payments.insert({crypto::hash{}, payment(t2, 5, 1)});
  tools::wallet2::payment_details mined = payment(t1, 5, 0);
  mined.m_coinbase = true;
  cache.m_payments.insert({crypto::hash{}, mined});
  // Height and timestamp are set apart from each other, so the test can tell which of them orders
  // the sent transfers.
  const auto sent = [](std::uint64_t height, std::uint64_t timestamp) {
    tools::wallet2::confirmed_transfer_details ctd;
    ctd.m_amount_in = 50;
    ctd.m_amount_out = 40;
    ctd.m_change = 0;
    ctd.m_block_height = height;
    ctd.m_timestamp = timestamp;
    ctd.m_subaddr_account = 0;
    ctd.m_subaddr_indices = {0};
    return ctd;
  };
  // Both transactions at height 7 need a rule to separate them. The wanted order is change, then
  // no_change, though no_change has the lower hash and the earlier timestamp. change has an output
  // among the wallet's transfers and no_change has none.
  cache.m_confirmed_txs.insert({no_change, sent(7, 1)});
  cache.m_confirmed_txs.insert({change, sent(7, 2)});
  // The highest hash and the latest timestamp, but the lowest height. It must come first.
  cache.m_confirmed_txs.insert({earlier, sent(6, 3)});
  const auto unmined = [](std::uint64_t sent_time, bool failed) {
    tools::wallet2::unconfirmed_transfer_details utd;
    utd.m_amount_in = 50;
    utd.m_amount_out = 40;
    utd.m_sent_time = sent_time;
    utd.m_state = failed ? tools::wallet2::unconfirmed_transfer_details::failed
                         : tools::wallet2::unconfirmed_transfer_details::pending;
    return utd;
  };
  const crypto::hash u1 = txid_of(0x11), u2 = txid_of(0x22), u3 = txid_of(0x33), u4 = txid_of(0x44);
  // The sent times run against the hashes: u3 at 200 goes before u1 at 300, and among the failed
  // ones u4 at 50 goes before u2 at 100.
  cache.m_unconfirmed_txs.insert({u1, unmined(300, false)});
  cache.m_unconfirmed_txs.insert({u2, unmined(100, true)});
  cache.m_unconfirmed_txs.insert({u3, unmined(200, false)});
  cache.m_unconfirmed_txs.insert({u4, unmined(50, true)});
  const crypto::hash p1 = txid_of(0x66), p2 = txid_of(0x77);
  // p2 was seen at 40 and p1 at 50, so p2 is listed first although its hash is the higher one.
  for (const auto& [txid, seen] : {std::make_pair(p1, 50), std::make_pair(p2, 40)})
  {
    tools::wallet2::pool_payment_details ppd;
    ppd.m_pd = payment(txid, 0, 0);
    ppd.m_pd.m_timestamp = seen;
    cache.m_unconfirmed_payments.insert({txid, ppd});
  }
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, std::move(wallet));

  const std::vector<std::string> lists = {
    call("get_transfers", R"({"in":true,"out":true,"pending":true,"failed":true,"pool":true})"),
    call("get_payments", R"({"payment_id":"0000000000000000"})"),
    call("get_bulk_payments", R"({"payment_ids":[]})"),
    call("get_bulk_payments", R"({"payment_ids":["0000000000000000","ab00000000000000"]})"),
    call("incoming_transfers", R"({"transfer_type":"all"})"),
    call("get_transfer_by_txid", "{\"txid\":\"" + kavrel_test::hex_of(t2) + "\"}"),
  };
  // The same requests are sent twice, with store, close and open between them. The three extra
  // calls are the 3 in the index used for the second set of answers.
  std::vector<std::string> calls = lists;
  calls.push_back(call("store"));
  calls.push_back(call("close_wallet"));
  calls.push_back(call("open_wallet", R"({"filename":"h","password":"pw"})"));
  calls.insert(calls.end(), lists.begin(), lists.end());
  const auto answers = python_calls(s, calls);
  // Six lists twice and the three calls between make 15 answers.
  ASSERT_EQ(answers.size(), 2 * lists.size() + 3);
  for (std::size_t i = 0; i < lists.size(); ++i)
  {
    const answer& before = answers[i];
    const answer& after = answers[lists.size() + 3 + i];
    ASSERT_EQ(before.code, "ok") << lists[i] << " " << before.text;
    // The whole text is compared, so a change of any field after reopening shows up as well as a
    // change of order.
    EXPECT_EQ(before.text, after.text) << lists[i];
  }
  const std::string& transfers = answers[0].text;
  // The places where the sections start. Cutting the answer at them makes sure a hash is looked
  // for in its own list and not in the next one.
  const std::size_t out = transfers.find("\"out\":"), pending = transfers.find("\"pending\":"),
                    failed = transfers.find("\"failed\":"), pool = transfers.find("\"pool\":");
  ASSERT_TRUE(out != std::string::npos && pending != std::string::npos && failed != std::string::npos &&
              pool != std::string::npos)
    << transfers;
  // Keys are sorted: failed, in, out, pending, pool.
  EXPECT_TRUE(in_order(transfers.substr(failed, transfers.find("\"in\":") - failed), {u4, u2}));
  // change is absent from the wanted order because no payment record was added for it. As an
  // outgoing transfer it is expected under "out".
  EXPECT_TRUE(in_order(transfers.substr(transfers.find("\"in\":"), out - transfers.find("\"in\":")),
                       {t1, t2, t2, t3, t5}));
  EXPECT_TRUE(in_order(transfers.substr(out, pending - out), {earlier, change, no_change}));
  EXPECT_TRUE(in_order(transfers.substr(pending, pool - pending), {u3, u1}));
  EXPECT_TRUE(in_order(transfers.substr(pool), {p2, p1}));
  // This request names the zero payment id, so t2 occurs once: its other payment is filed under
  // the short id.
  EXPECT_TRUE(in_order(answers[1].text, {t1, t2, t3, t5}));
  EXPECT_TRUE(in_order(answers[2].text, {t1, t2, t2, t3, t5}));
  // With several ids the answer follows the order of the ids asked for. The payment under the
  // second id comes last, although its height is 5.
  EXPECT_TRUE(in_order(answers[3].text, {t1, t2, t3, t5, t2}));
  // This list comes from the wallet's outputs and not from its payments, so change stands in it,
  // between t3 and t5.
  EXPECT_TRUE(in_order(answers[4].text, {t1, t2, t2, t3, change, t5}));
  // Both payments of t2 are in one answer, told apart by their subaddress index, since the
  // transaction id is the same for both.
  const std::size_t first = answers[5].text.find("\"subaddr_index\":{\"major\":0,\"minor\":1}");
  const std::size_t second = answers[5].text.find("\"subaddr_index\":{\"major\":0,\"minor\":2}");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << answers[5].text;
}

namespace
{
  // The 24 words of the old English list (no checksum word) for 32 bytes:
  // each 4-byte little-endian group as three word indices.
  std::string old_english_words(const std::uint8_t (&bytes)[32])
  {
    // The list comes from the library, and its size is the base of the sums below, so the words
    // fit whatever list the decoder uses.
    const auto& list = Language::Singleton<Language::EnglishOld>::instance()->get_word_list();
    const std::uint32_t n = static_cast<std::uint32_t>(list.size());
    std::string words;
    for (int i = 0; i < 8; ++i)
    {
      // The bytes are put together by shifts, lowest first, so the value doesn't depend on the
      // byte order of the machine.
      const std::uint32_t value = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                                  std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
      // Three digits of the value in base n, each shifted by the index before it. With n = 10 and
      // the value 123 the digits are 3, 2 and 1, and the indices 3, (12 + 3) % 10 = 5 and (1 + 5)
      // % 10 = 6.
      const std::uint32_t w1 = value % n;
      const std::uint32_t w2 = (value / n + w1) % n;
      const std::uint32_t w3 = (value / n / n + w2) % n;
      // Eight groups of three words give the 24, joined by single spaces with none at the start.
      for (const std::uint32_t w : {w1, w2, w3})
        words += (words.empty() ? "" : " ") + list[w];
    }
    return words;
  }
}

// Encodes one known key in both lists. The old words go in and the current English words must come
// out, which shows that the wallet was made from the same key.
TEST(wallet_rpc_on_lifecycle, a_seed_in_the_old_english_list_is_restored_into_a_current_language)
{
  std::uint8_t bytes[32];
  // A pattern of differing bytes, from 3 up to 213 for the last one kept, so a mix-up in byte or
  // group order would change the words.
  for (int i = 0; i < 32; ++i)
    bytes[i] = static_cast<std::uint8_t>(7 * i + 3);
  bytes[31] = 0;  // below the group order: the key as it stands
  crypto::secret_key key;
  std::memcpy(&key, bytes, sizeof(key));
  quex::wipeable_string english;
  // The words for the same key in the current list, which the answers' seed is compared with.
  ASSERT_TRUE(crypto::ElectrumWords::bytes_to_words(key, english, "English"));
  const std::string old = old_english_words(bytes);

  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  // The first two calls are refused, for no language and for an unknown one, and must leave the
  // name "w" free for the third. The answers that succeed also say that the seed was in a
  // deprecated list.
  expect_answers(s, {
    {call("restore_deterministic_wallet", R"({"filename":"w","seed":")" + old + "\"}"), "-1",
     "Wallet was using the old seed language. You need to specify a new seed language."},
    {call("restore_deterministic_wallet", R"({"filename":"w","language":"Old","seed":")" + old + "\"}"), "-1",
     "Wallet was using the old seed language, and the specified new seed language is invalid."},
    {call("restore_deterministic_wallet", R"({"filename":"w","language":"English","seed":")" + old + "\"}"), "ok",
     R"("seed":")" + std::string(english.data(), english.size()) + R"(","was_deprecated":true})"},
    // The new language named in any case of its letters.
    {call("restore_deterministic_wallet", R"({"filename":"w2","language":"english","seed":")" + old + "\"}"), "ok",
     R"("seed":")" + std::string(english.data(), english.size()) + R"(","was_deprecated":true})"},
  });
}

// Replaces wallet files with symbolic links between calls and checks that nothing outside the
// directory is opened, made or written through them.
TEST(wallet_rpc_on_lifecycle, links_out_of_the_wallet_directory_are_never_followed)
{
  kavrel_test::temp_dir parent;
  const std::string wallets = parent.file("wallets"), outside = parent.file("outside");
  ASSERT_TRUE(boost::filesystem::create_directory(wallets));
  ASSERT_TRUE(boost::filesystem::create_directory(outside));
  running_server s({"--wallet-dir=" + wallets, "--offline"}, nullptr);
  // The wallets are made by the server itself, then stored and closed, so that both files of each
  // are on disk and not in use when they are moved.
  expect_answers(s, {
    {call("create_wallet", R"({"filename":"away","password":"p","language":"English"})"), "ok", "{}"},
    {call("create_wallet", R"({"filename":"home","password":"p","language":"English"})"), "ok", "{}"},
    {call("store"), "ok", "{}"},
    {call("close_wallet"), "ok", "{}"},
  });
  // A wallet moved out, and links to it left in its place; a link to a
  // wallet of the directory itself stays usable.
  for (const char* suffix : {"", ".keys"})
  {
    // Both files of the wallet are moved and linked, since the wallet consists of the pair. What
    // the links lead to is a complete wallet that would open with the right password.
    boost::filesystem::rename(wallets + "/away" + suffix, outside + "/away" + suffix);
    boost::filesystem::create_symlink(outside + "/away" + suffix, wallets + "/away" + suffix);
    // The target is a bare name, which is resolved from the directory the link is in. The alias
    // therefore leads to the home wallet and stays inside the directory.
    boost::filesystem::create_symlink("home" + std::string(suffix), wallets + "/alias" + suffix);
  }
  // The target doesn't exist. Making a wallet of this name through the link would create the file
  // outside, which is checked for below.
  boost::filesystem::create_symlink(outside + "/nothing.keys", wallets + "/dangling.keys");
  expect_answers(s, {
    {call("open_wallet", R"({"filename":"away","password":"p"})"), "-1", "Invalid filename"},
    {call("create_wallet", R"({"filename":"dangling","password":"p","language":"English"})"), "-1",
     "Invalid filename"},
    {call("open_wallet", R"({"filename":"alias","password":"p"})"), "ok", "{}"},
    {call("close_wallet"), "ok", "{}"},
    {call("open_wallet", R"({"filename":"home","password":"p"})"), "ok", "{}"},
  });
  EXPECT_FALSE(boost::filesystem::exists(outside + "/nothing.keys"));

  // A link planted in place of the open wallet's file is not written
  // through.
  const std::string victim = outside + "/victim";
  // Known contents to read back after the refused store, to show that the file was neither emptied
  // nor replaced.
  std::ofstream(victim) << "kept";
  // The home wallet is still open at this point, so the server meets the link when it stores and
  // not when it opens.
  boost::filesystem::remove(wallets + "/home");
  boost::filesystem::create_symlink(victim, wallets + "/home");
  expect_answers(s, {{call("store"), "-1", "Refusing to store home: a link in the wallet directory leads out of it"}});
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");

  // A save that fails names the file as the client does, relative to the
  // wallet directory.
  boost::filesystem::remove(wallets + "/home");
  // A directory under the wallet file's name makes the save fail for a reason other than a link.
  boost::filesystem::create_directory(wallets + "/home");
  const auto failed = python_call(s, call("store"));
  EXPECT_NE(failed.code, "ok");
  EXPECT_NE(failed.text.find("home"), std::string::npos) << failed.text;
  // The message may name the file but not the path of the directory on the server's machine.
  EXPECT_EQ(failed.text.find(parent.path()), std::string::npos) << failed.text;
}

// Two cases where the file itself is the trouble: a keys file that can't be written, and one
// removed while its wallet is open. In both the message must name the file.
TEST(wallet_rpc_on_lifecycle, a_wallet_that_cannot_be_written_is_told_from_one_held_elsewhere)
{
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  expect_answers(s, {
    {call("create_wallet", R"({"filename":"fixed","password":"p","language":"English"})"), "ok", "{}"},
    {call("close_wallet"), "ok", "{}"},
  });
  // Read-only to its owner, and, for the superuser, whom no mode stops,
  // immutable.
  const std::string keys = dir.file("fixed.keys");
  // The mode is enough for an ordinary user. The superuser may write in spite of it, which is why
  // the attribute is set as well in that case.
  ASSERT_EQ(::chmod(keys.c_str(), 0400), 0);
  const bool immutable = ::geteuid() == 0;
  if (immutable)
    ASSERT_EQ(kavrel_test::run_command({"chattr", "+i", keys}).exit_code, 0);
  // The answer is kept and the attribute taken off again before anything is checked. An immutable
  // file would otherwise remain and stop the temporary directory from being removed.
  const auto answer = python_call(s, call("open_wallet", R"({"filename":"fixed","password":"p"})"));
  if (immutable)
    kavrel_test::run_command({"chattr", "-i", keys});
  EXPECT_EQ(answer.code, "-1");
  // The fixed part of the message is compared up to the colon. The reason after it comes from the
  // system and may differ.
  EXPECT_EQ(answer.text.rfind("Failed to open wallet : \"fixed.keys\" cannot be opened for writing: ", 0), 0u)
    << answer.text;

  // A keys file gone from under its open wallet: the password change says
  // what it could not do, not only that it failed.
  expect_answers(s, {
    {call("create_wallet", R"({"filename":"gone","password":"p","language":"English"})"), "ok", "{}"},
  });
  // A file can be removed while a process has it open, so the server notices the loss only when it
  // tries to use the name.
  ASSERT_TRUE(boost::filesystem::remove(dir.file("gone.keys")));
  const auto change = python_call(s, call("change_wallet_password", R"({"old_password":"p","new_password":"q"})"));
  EXPECT_EQ(change.code, "-1");
  EXPECT_EQ(change.text.rfind("Failed to change the wallet password: ", 0), 0u) << change.text;
  EXPECT_NE(change.text.find("gone.keys"), std::string::npos) << change.text;
  EXPECT_EQ(change.text.find(dir.path()), std::string::npos) << change.text;
}

// A call whose slow hash finds no memory for the scratchpad of the server's
// worker (its first): create_wallet answers the error and makes no file;
// the wallet open before stays open, answers and stores, and the server
// goes on. With memory back the same call makes the wallet, storing the
// one it replaces.
TEST(wallet_rpc_on_lifecycle, a_call_short_of_memory_for_its_slow_hash_answers_an_error_and_the_server_goes_on)
{
  // Ends the test early where the allocation ceiling is not available.
  KAVREL_NEEDS_ALLOCATION_CEILING();
  if (kavrel_test::huge_pages_free())
    GTEST_SKIP() << "scratchpads may come from huge pages, which the heap's ceiling does not bound";
  kavrel_test::temp_dir dir;
  // Made here without the server, so the server's worker has not yet computed a slow hash when
  // create_wallet arrives.
  auto alpha = std::make_unique<tools::wallet2>(quillstone::TESTNET);
  alpha->generate(dir.file("alpha"), quex::wipeable_string("pw1"), crypto::secret_key(), false, false, false);
  tools::wallet2_test_access::set_offline(*alpha, true);
  // Kept to show later which wallet is open: the same address after the failed call, another one
  // after the call that succeeds.
  const std::string address = alpha->get_account().get_public_address_str(quillstone::TESTNET);
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, std::move(alpha));
  const std::string create = call("create_wallet", R"({"filename":"beta","password":"pw2","language":"English"})");
  // The word lists are built once per process, the first time a language
  // is named: built here, so that the call's first large allocation is the
  // worker's scratchpad.
  std::vector<std::string> languages;
  crypto::ElectrumWords::get_language_list(languages);
  answer refused;
  {
    // The ceiling is 1 MiB and holds until the block ends. The call has been answered by then, and
    // the checks that follow run with memory back.
    kavrel_test::allocation_probe probe(1 << 20);
    refused = python_call(s, create);
    // Shows that an allocation really was refused. Without it, an error from some other cause
    // could pass for the one wanted.
    EXPECT_TRUE(probe.refused());
  }
  EXPECT_EQ(refused.code, "-1") << refused.text;
  EXPECT_EQ(refused.text, "std::bad_alloc");
  EXPECT_FALSE(boost::filesystem::exists(dir.file("beta")));
  EXPECT_FALSE(boost::filesystem::exists(dir.file("beta.keys")));
  // The order shows the recovery: the earlier wallet still answers and stores, and then the very
  // request that failed goes through.
  expect_answers(s, {
    {call("get_address"), "ok", R"({"address":")" + address + "\""},
    {call("store"), "ok", "{}"},
    {create, "ok", "{}"},
  });
  EXPECT_TRUE(boost::filesystem::exists(dir.file("beta.keys")));
  const answer now = python_call(s, call("get_address"));
  EXPECT_EQ(now.code, "ok");
  // The address of the first wallet must be gone from the answer, since the new wallet has taken
  // its place.
  EXPECT_EQ(now.text.find(address), std::string::npos) << "beta is open";
}

// The same lack of memory from the system itself, as an operator sees it:
// a server whose address space is held to what it maps and 1 MiB more
// (in a process of its own) answers create_wallet with the error and goes
// on; with the limit lifted the same call makes the wallet.
TEST(wallet_rpc_on_lifecycle, a_server_out_of_address_space_answers_an_error_and_goes_on)
{
  if (kavrel_test::sanitizer_allocator())
    GTEST_SKIP() << "the sanitizer's allocator ends a process that runs out of memory";
  // The test runs itself again in a process of its own with the variable set. The first process
  // takes this branch, judges the result and returns; the second goes on to the code below.
  if (!std::getenv("KAVREL_SERVER_SHORT_OF_MEMORY"))
  {
    const auto r = kavrel_test::run_case_alone(
        "wallet_rpc_on_lifecycle.a_server_out_of_address_space_answers_an_error_and_goes_on",
        "KAVREL_SERVER_SHORT_OF_MEMORY", "1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The exit code alone is not enough, because a run in which no test was chosen or the test was
    // skipped also ends with 0.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  // One heap for every thread: a thread's heap of its own grows inside
  // address space it reserved when it began, which a new limit does not
  // hold back.
  ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  // Built before the limit, so that the word lists don't use up the small room left and the
  // refusal falls on the call's later work.
  std::vector<std::string> languages;
  crypto::ElectrumWords::get_language_list(languages);
  const std::string create = call("create_wallet", R"({"filename":"beta","password":"pw2","language":"English"})");
  answer refused;
  {
    // Leaves 1 MiB beyond what the process has mapped, for this block alone. If the limit could
    // not be set the test stops at the next check, as the call would then simply succeed.
    kavrel_test::address_space_limit limit(1 << 20);
    ASSERT_TRUE(limit.held());
    refused = python_call(s, create);
  }
  EXPECT_EQ(refused.code, "-1") << refused.text;
  // The failed call must leave no keys file, or the same name would be refused as existing when it
  // is tried again.
  EXPECT_FALSE(boost::filesystem::exists(dir.file("beta.keys")));
  // The same request and then a store, with the limit gone, show that the server's worker came
  // through the failure and can still write.
  expect_answers(s, {{create, "ok", "{}"}, {call("store"), "ok", "{}"}});
}
