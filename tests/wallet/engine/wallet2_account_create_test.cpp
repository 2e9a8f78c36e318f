// Creating and restoring wallets in a temporary directory against the
// loopback daemon: a new wallet and the same one restored from its words,
// view-only and full-key wallets, each opened again through load; a
// multisig signer's wallet from its multisig seed; the refresh height of a
// new wallet with and without a daemon; refusals that leave no file; two
// creators of one name; a key device double; which device a keys file
// names.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "device/device_default.h"
#include "file_io_utils.h"
#include "log_capture.h"
#include "mnemonics/electrum-words.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_file_format.h"
#include "wallet2_account_fixtures.h"
#include "wallet2_account_multisig.h"

using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::temp_dir;
using kavrel_test::what_of;

namespace
{
  // Returns bare names, directories included, in a set, so that comparisons don't depend on the
  // order in which the file system lists them.
  std::set<std::string> files_in(const temp_dir& dir)
  {
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Reads at most 1 MiB. A failed read is recorded as a test failure, but the caller goes on with
  // whatever text there is.
  std::string read_file(const std::string& path)
  {
    std::string text;
    EXPECT_TRUE(quex::file_io_utils::load_file_to_string(path, text, 1 << 20)) << path;
    return text;
  }

  std::string address_of(const tools::wallet2& w)
  {
    return w.get_account().get_public_address_str(quillstone::TESTNET);
  }

  // Six addresses in a fixed order, accounts 0 and 1 with minors 0 to 2. Equal lists from two
  // wallets show that both derive the same subaddresses, not just the same main address.
  std::vector<std::string> subaddresses_of(const tools::wallet2& w)
  {
    std::vector<std::string> texts;
    for (std::uint32_t major = 0; major < 2; ++major)
      for (std::uint32_t minor = 0; minor < 3; ++minor)
        texts.push_back(w.get_subaddress_as_str({major, minor}));
    return texts;
  }

  // A wallet object opened from the files of `path`.
  std::unique_ptr<tools::wallet2> reopened(const std::string& path, const quex::wipeable_string& password)
  {
    auto w = account_test::wallet();
    peek::load(*w, path, password);
    return w;
  }

  // A key device that shows the keys it was given, as a hardware device
  // shows its own, and says it is a Ledger.
  class device_double : public hw::core::device_default
  {
  public:
    // To be filled in before a wallet is restored from the device; both getters below answer from
    // it.
    quillstone::account_keys keys;

    // This type ends up in the wallet's device state and in its keys file, where query_device
    // finds it again.
    device_type get_type() const override { return device_type::ledger; }
    bool get_public_address(quillstone::account_public_address& address) override
    {
      address = keys.m_account_address;
      return true;
    }
    // Handing over both secret keys lets restore build an ordinary account from the device, whose
    // address can then be compared with that of the source keys.
    bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) override
    {
      viewkey = keys.m_view_secret_key;
      spendkey = keys.m_spend_secret_key;
      return true;
    }
  };

  // The same device, lost once it was asked for its keys.
  class failing_device : public device_double
  {
  public:
    // Called when the table of subaddresses is derived. The key getters of the base class still
    // work, so a wallet gets past reading its keys before it fails here.
    std::vector<crypto::public_key> get_subaddress_spend_public_keys(const quillstone::account_keys&, uint32_t,
                                                                     uint32_t, uint32_t) override
    {
      throw std::runtime_error("device lost");
    }
  };
}

TEST(wallet2_create, a_wallet_restored_from_its_words_is_the_same_wallet_and_each_form_opens_again)
{
  temp_dir dir;
  const std::string a_path = dir.file("a");

  // New: the refresh height is the daemon's height (its target height, 0,
  // is below the clock estimate), and the test network writes the address
  // file unasked.
  auto a = account_test::wallet();
  a->set_seed_language("English");
  a->generate(a_path, "pass a");
  EXPECT_EQ(peek::get_refresh_from_block_height(*a), account_test::daemon().height());
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"a", "a.keys", "a.address.txt"}));
  EXPECT_EQ(read_file(a_path + ".address.txt"), address_of(*a));
  // An open wallet holds a lock on its keys file; the objects are therefore closed further down
  // before the same files are opened again.
  EXPECT_TRUE(peek::keys_file_locked(*a));
  EXPECT_EQ(a->get_num_subaddress_accounts(), 1u);
  EXPECT_EQ(a->get_subaddress_label({0, 0}), "Primary account");
  EXPECT_EQ(peek::cache(*a).m_blockchain.size(), 1u);
  a->add_subaddress_account("second");
  a->add_subaddress(0, "x");

  quex::wipeable_string words;
  ASSERT_TRUE(a->get_seed(words));
  // 24 spaces separate 25 words: 24 that encode the key and a checksum word.
  EXPECT_EQ(std::count(words.data(), words.data() + words.size(), ' '), 24);
  crypto::secret_key recovery;
  std::string language;
  // Decoding also tells the language of the words. It is passed on to the second wallet so that
  // the words of both can be compared.
  ASSERT_TRUE(crypto::ElectrumWords::words_to_bytes(words, recovery, language));

  // Restored at a height of the user's choosing: no estimate.
  auto b = account_test::wallet();
  b->set_refresh_from_block_height(1);
  b->set_seed_language(language);
  // The last argument says that the key is to be recovered, not made at random. The key returned
  // is the wallet's spend secret, so it has to equal the one decoded from the words.
  EXPECT_EQ(b->generate(dir.file("b"), "pass b", recovery, true), recovery);
  EXPECT_EQ(peek::get_refresh_from_block_height(*b), 1u);
  b->add_subaddress_account("second");
  b->add_subaddress(0, "x");
  EXPECT_EQ(address_of(*b), address_of(*a));
  EXPECT_EQ(subaddresses_of(*b), subaddresses_of(*a));
  // References into the two accounts: they are valid only while a and b live, so c and d are made
  // from them before anything is reset.
  const auto& ka = a->get_account().get_keys();
  const auto& kb = b->get_account().get_keys();
  EXPECT_EQ(kb.m_spend_secret_key, ka.m_spend_secret_key);
  EXPECT_EQ(kb.m_view_secret_key, ka.m_view_secret_key);
  quex::wipeable_string words_b;
  ASSERT_TRUE(b->get_seed(words_b));
  EXPECT_TRUE(words_b == words);

  // View-only, and full from both keys; the full form writes no address
  // file unless asked, on every network.
  auto c = account_test::wallet();
  // The argument list picks the form: an address and one secret key make a view-only wallet, an
  // address and two make a full one.
  c->generate(dir.file("c"), "pass c", ka.m_account_address, ka.m_view_secret_key);
  EXPECT_EQ(address_of(*c), address_of(*a));
  // A view-only wallet marks the missing spend secret with the null key.
  EXPECT_EQ(c->get_account().get_keys().m_spend_secret_key, crypto::null_skey);
  // This form makes no estimate even with a daemon at hand. The height stays 0, so no earlier
  // output is skipped.
  EXPECT_EQ(peek::get_refresh_from_block_height(*c), 0u);
  auto d = account_test::wallet();
  // The spend secret comes before the view secret. Both have the same type, so the compiler would
  // not notice them swapped.
  d->generate(dir.file("d"), "pass d", ka.m_account_address, ka.m_spend_secret_key, ka.m_view_secret_key);
  EXPECT_EQ(address_of(*d), address_of(*a));
  EXPECT_EQ(peek::get_refresh_from_block_height(*d), 0u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"a", "a.keys", "a.address.txt", "b", "b.keys", "b.address.txt",
                                                  "c", "c.keys", "c.address.txt", "d", "d.keys"}));
  // Taken now, because the wallet they come from is closed below.
  const std::string address = address_of(*a);
  const std::vector<std::string> subaddresses = subaddresses_of(*a);
  // Only this wallet is stored again: its second account was added after generate had written the
  // files, and is expected back in the first check after reopening.
  a->store();
  a.reset();
  b.reset();
  c.reset();
  d.reset();

  struct reopen_row
  {
    std::string name;
    quex::wipeable_string password;
    bool watch_only;
    std::uint64_t refresh_height;
  };
  // The accounts added to "a" before it was stored come back with it.
  EXPECT_EQ(reopened(dir.file("a"), "pass a")->get_num_subaddress_accounts(), 2u);
  // All four share one address and differ in password, in the view-only flag and in refresh
  // height, which must come back from the files: 1 for the height chosen by the user, 0 for the
  // forms made from given keys.
  for (const reopen_row& r : std::vector<reopen_row>{{"a", "pass a", false, account_test::daemon().height()},
                                                     {"b", "pass b", false, 1},
                                                     {"c", "pass c", true, 0},
                                                     {"d", "pass d", false, 0}})
  {
    auto w = reopened(dir.file(r.name), r.password);
    EXPECT_EQ(address_of(*w), address) << r.name;
    // The view-only wallet passes this too: subaddresses derive from the view secret and the
    // public spend key.
    EXPECT_EQ(subaddresses_of(*w), subaddresses) << r.name;
    EXPECT_EQ(peek::identity(*w).m_watch_only, r.watch_only) << r.name;
    EXPECT_EQ(peek::get_refresh_from_block_height(*w), r.refresh_height) << r.name;
    EXPECT_EQ(w->get_subaddress_label({0, 0}), "Primary account") << r.name;
  }
}

TEST(wallet2_create, a_new_wallet_without_a_daemon_starts_a_month_below_the_clock_estimate)
{
  // Testnet counts from 624634 at 1448285909 and lowers the estimate by
  // 342100: 100000 blocks after the anchor the estimate is 382534.
  struct row
  {
    std::time_t now;
    std::uint64_t refresh_height;
  };
  // The month is 21600 blocks, 30 days of 720 at 120 s each. The first row gives 624634 + 100000 -
  // 342100 = 382534, less the month 360934. The second gives 624634 - 262534 - 342100 = 20000,
  // less than a month, so the result must stop at 0 and not wrap around as an unsigned number.
  for (const row& r : std::vector<row>{{1448285909 + 120 * 100000, 382534 - 21600},
                                       {1448285909 - 120 * 262534, 0}})  // an estimate of 20000
  {
    auto w = account_test::wallet(false, account_test::clock_at(r.now));
    // An empty path makes the wallet in memory only, so this test needs no directory.
    w->generate("", "");
    EXPECT_EQ(peek::get_refresh_from_block_height(*w), r.refresh_height) << r.now;
  }

  // A height set before is kept; a restored wallet gets none.
  auto set = account_test::wallet(false);
  set->set_refresh_from_block_height(77);
  set->generate("", "");
  EXPECT_EQ(peek::get_refresh_from_block_height(*set), 77u);
  auto restored = account_test::wallet(false);
  // The last argument marks a recovery. Its outputs may be older than today's estimate, so the
  // height is left at 0.
  restored->generate("", "", crypto::secret_key{}, true);
  EXPECT_EQ(peek::get_refresh_from_block_height(*restored), 0u);
}

TEST(wallet2_create, a_wallet_in_memory_writes_no_file_and_existing_files_are_never_replaced)
{
  temp_dir dir;
  const boost::filesystem::path cwd = boost::filesystem::current_path();
  // A file written under an empty or relative name would land in the current directory. Moving
  // that into the temporary directory makes such a file visible to the check below.
  boost::filesystem::current_path(dir.path());
  auto memory = account_test::wallet(false);
  memory->generate("", "pw");
  // Moved back before the checks, so that the process doesn't stay in a directory that is removed
  // at the end of the test.
  boost::filesystem::current_path(cwd);
  EXPECT_TRUE(files_in(dir).empty());
  EXPECT_EQ(memory->get_num_subaddress_accounts(), 1u);
  EXPECT_EQ(peek::cache(*memory).m_blockchain.size(), 1u);
  EXPECT_FALSE(peek::keys_file_locked(*memory));

  auto first = account_test::wallet(false);
  first->generate(dir.file("w"), "pw");
  const std::string keys_before = read_file(dir.file("w.keys"));
  // A keys file without a cache beside it: its presence alone has to stop a new wallet of that
  // name.
  ASSERT_TRUE(quex::file_io_utils::save_string_to_file(dir.file("k.keys"), "someone's keys"));

  struct row
  {
    std::string path;
    std::string file;
  };
  // The file named by the error is the one found first. For "w" both files exist and the cache is
  // reported; "w.keys" is taken as the same wallet, so the answer is the same; for "k" only the
  // keys file is there to report.
  for (const row& r : std::vector<row>{{dir.file("w"), dir.file("w")},
                                       {dir.file("w.keys"), dir.file("w")},
                                       {dir.file("k"), dir.file("k.keys")}})
  {
    auto again = account_test::wallet(false);
    log_capture logs("wallet.wallet2:ERROR");
    try
    {
      again->generate(r.path, "other");
      ADD_FAILURE() << r.path << " was created over an existing file";
    }
    catch (const tools::error::file_exists& e)
    {
      // The error carries the path of the file in the way, so a caller can show it without taking
      // the message apart.
      EXPECT_EQ(e.file(), r.file);
    }
    EXPECT_EQ(logs.count("boost::filesystem::exists("), 1u) << logs.all_text();
  }
  // Compared by content: a file of the right name alone would not show that it was left as it was.
  EXPECT_EQ(read_file(dir.file("w.keys")), keys_before);
  EXPECT_EQ(read_file(dir.file("k.keys")), "someone's keys");
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"w", "w.keys", "w.address.txt", "k.keys"}));

  // An address file that cannot be written is only reported: the wallet
  // is whole without it.
  boost::filesystem::create_directory(dir.file("a.address.txt"));
  auto unaddressed = account_test::wallet(false);
  // Captured from warnings up, since this failure doesn't end the creation and so may be logged
  // below error level.
  log_capture logs("wallet.wallet2:WARNING");
  unaddressed->generate(dir.file("a"), "pw");
  EXPECT_TRUE(logs.has("String with address text not saved")) << logs.all_text();
  EXPECT_EQ(logs.count("The wallet was created without its address file"), 1u) << logs.all_text();
  EXPECT_TRUE(boost::filesystem::is_regular_file(dir.file("a.keys")));
  EXPECT_TRUE(boost::filesystem::is_regular_file(dir.file("a")));
}

TEST(wallet2_create, a_multisig_signer_is_made_again_from_its_multisig_seed)
{
  temp_dir dir;
  const account_test::multisig_group group(2, 3);
  auto original = account_test::wallet(false);
  // The second of the three signers, so that a mix-up with the first place in the group would show
  // in the signer list.
  group.install(*original, 1);
  quex::wipeable_string seed;
  ASSERT_TRUE(original->get_multisig_seed(seed));
  // The seed is handed out as hex text, while generate takes the raw bytes.
  const std::vector<unsigned char> bytes = kavrel_test::from_hex(std::string(seed.data(), seed.size()));
  const quex::wipeable_string blob(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  auto made = account_test::wallet();
  made->generate(dir.file("m"), "pw", blob);
  bool ready = false;
  std::uint32_t threshold = 0, total = 0;
  ASSERT_TRUE(made->multisig(&ready, &threshold, &total));
  EXPECT_TRUE(ready);
  EXPECT_EQ(threshold, 2u);
  EXPECT_EQ(total, 3u);
  // The address alone is shared by the whole group; the list of signers is compared as well, and
  // the seed taken from the new wallet further down covers the signer's own keys.
  EXPECT_EQ(peek::identity(*made).m_multisig_signers, peek::identity(*original).m_multisig_signers);
  EXPECT_EQ(address_of(*made), address_of(*original));
  quex::wipeable_string seed_again;
  ASSERT_TRUE(made->get_multisig_seed(seed_again));
  EXPECT_TRUE(seed_again == seed);
  // Closed first, so that what follows is read from the files and the lock on the keys file is
  // free.
  made.reset();

  auto loaded = reopened(dir.file("m"), "pw");
  ASSERT_TRUE(loaded->multisig(&ready, &threshold, &total));
  EXPECT_TRUE(ready);
  EXPECT_EQ(threshold, 2u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(address_of(*loaded), address_of(*original));
}

TEST(wallet2_create, a_blob_that_is_no_multisig_seed_is_refused_before_any_file)
{
  const account_test::multisig_group group(2, 3);
  auto signer = account_test::wallet(false);
  group.install(*signer, 0);
  quex::wipeable_string seed;
  ASSERT_TRUE(signer->get_multisig_seed(seed));
  const std::vector<unsigned char> good = kavrel_test::from_hex(std::string(seed.data(), seed.size()));
  // The layout behind the offsets below: 8 bytes for threshold and total, then 32 for each key.
  // 296 = 8 + 32 * (4 + 2 + 3): four fixed keys, two multisig keys and three signers.
  ASSERT_EQ(good.size(), 296u);

  // Overwrites bytes in a copy of the good seed, so each row differs from it in one place. The
  // threshold lies at offset 0 and the total at 4, both four bytes with the lowest first.
  auto with = [&](std::size_t at, std::vector<unsigned char> bytes) {
    std::vector<unsigned char> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  std::vector<unsigned char> other_signers = good;
  // The last 96 bytes are the three signer keys of 32 bytes each.
  for (std::size_t i = 296 - 96; i < 296; ++i)
    other_signers[i] ^= 0x5a;  // no longer this signer's keys (nor, mostly, keys)
  std::vector<unsigned char> other_view = good;
  // Offset 104 = 8 + 3 * 32 is the start of the fourth fixed key.
  other_view[104] ^= 1;  // the view public key no longer the view secret key's
  struct row
  {
    const char* what;
    std::vector<unsigned char> blob;
    const char* check;
  };
  // Each row has to pass the checks before its own. 17 of 20 is a valid order of threshold and
  // total and so reaches the upper bound; 2 of 4 passes every bound and fails on size, since with
  // two multisig keys it would take 8 + 32 * 10 = 328 bytes. The largest 32-bit total tests that
  // the size sum is not fooled by a count no blob could hold.
  const std::vector<row> rows = {
    {"31 bytes", std::vector<unsigned char>(good.begin(), good.begin() + 31), "multisig_data.size() < 32"},
    {"threshold 0", with(0, {0, 0, 0, 0}), "threshold < 1"},
    {"2 of 1", with(4, {1, 0, 0, 0}), "total < threshold"},
    {"17 of 20", with(0, {17, 0, 0, 0, 20, 0, 0, 0}), "threshold > 16"},
    {"a byte too many", [&] { auto b = good; b.push_back(0); return b; }(),
     "multisig_data.size() != 8 + 32 * (4 + n_multisig_keys + total)"},
    {"2 of 4 in the size of 2 of 3", with(4, {4, 0, 0, 0}),
     "multisig_data.size() != 8 + 32 * (4 + n_multisig_keys + total)"},
    {"16 of 2^32 - 1", with(0, {16, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),
     "multisig_data.size() != 8 + 32 * (4 + n_multisig_keys + total)"},
    {"another view key", other_view, "view_public_key != calculated_view_public_key"},
    {"not among the signers", other_signers, "multisig_signers.end()"},
  };
  for (const row& r : rows)
  {
    temp_dir dir;
    auto w = account_test::wallet(false);
    log_capture logs("wallet.wallet2:ERROR");
    const quex::wipeable_string blob(reinterpret_cast<const char*>(r.blob.data()), r.blob.size());
    // Callers get the same message for every refusal. Which check refused shows only in the log,
    // where the failed condition is written out; that is why the table holds the conditions as
    // text.
    EXPECT_EQ(what_of<tools::error::invalid_multisig_seed>([&] { w->generate(dir.file("m"), "pw", blob); }),
              "invalid multisig seed")
      << r.what;
    EXPECT_EQ(logs.count(std::string(r.check)), 1u) << r.what << "\n" << logs.all_text();
    // The blob is checked in full before the first write, so there is nothing to clean up.
    EXPECT_TRUE(files_in(dir).empty()) << r.what;
  }
}

TEST(wallet2_create, a_device_wallet_takes_its_keys_from_the_device_and_looks_ahead_less)
{
  temp_dir dir;
  {
    // The software device shows no keys: an error, and no file.
    auto w = account_test::wallet(false);
    EXPECT_NE(what_of<std::runtime_error>([&] { peek::restore(*w, dir.file("soft"), "pw", "default"); }), "");
    EXPECT_NE(what_of<std::runtime_error>([&] { peek::restore(*w, dir.file("soft"), "pw", "no such device"); }), "");
    EXPECT_TRUE(files_in(dir).empty());
  }

  // Static, so it outlives every wallet that gets a reference to it, and the lambda below can name
  // it without a capture.
  static device_double device;
  quillstone::account_base keys;
  keys.generate();
  device.keys = keys.get_keys();
  tools::wallet2_services services;
  // Replaces the lookup of devices by name for this wallet. Names other than "double" still go to
  // the library's own lookup.
  services.get_device = [](const std::string& name) -> hw::device& {
    if (name == "double")
      return device;
    return hw::get_device(name);
  };
  auto w = account_test::wallet(false, services);
  // 50 and 200 are the defaults. Restoring from a device shrinks the lookahead only when it finds
  // this pair, so the test sets it explicitly.
  peek::settings(*w).m_subaddress_lookahead_major = 50;
  peek::settings(*w).m_subaddress_lookahead_minor = 200;
  peek::restore(*w, dir.file("dev"), "pw", "double");
  EXPECT_EQ(address_of(*w), keys.get_public_address_str(quillstone::TESTNET));
  EXPECT_EQ(peek::device(*w).m_key_device_type, hw::device::ledger);
  EXPECT_EQ(peek::device(*w).m_device_name, "double");
  EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_major, 5u);
  EXPECT_EQ(peek::settings(*w).m_subaddress_lookahead_minor, 20u);
  // The table is filled from the reduced lookahead: 5 * 20 = 100 entries in place of 50 * 200 =
  // 10000, each of which is derived through the device.
  EXPECT_EQ(peek::cache(*w).m_subaddresses.size(), 5u * 20u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"dev", "dev.keys", "dev.address.txt"}));

  hw::device::device_type type = hw::device::software;
  // Needs only the file and its password, no wallet object, and works while the wallet is still
  // open.
  EXPECT_TRUE(peek::query_device(type, dir.file("dev.keys"), "pw"));
  EXPECT_EQ(type, hw::device::ledger);
  w.reset();
  // The keys file recorded the defaults it was written with.
  auto loaded = account_test::wallet(false, services);
  peek::load(*loaded, dir.file("dev"), "pw");
  EXPECT_EQ(peek::settings(*loaded).m_subaddress_lookahead_major, 50u);
  EXPECT_EQ(peek::settings(*loaded).m_subaddress_lookahead_minor, 200u);

  // A lookahead changed before is kept.
  auto narrow = account_test::wallet(false, services);
  // Only the minor value differs from the default, yet both are kept: the two are judged as a
  // pair.
  peek::settings(*narrow).m_subaddress_lookahead_major = 50;
  peek::settings(*narrow).m_subaddress_lookahead_minor = 7;
  peek::restore(*narrow, "", "pw", "double");
  EXPECT_EQ(peek::settings(*narrow).m_subaddress_lookahead_major, 50u);
  EXPECT_EQ(peek::settings(*narrow).m_subaddress_lookahead_minor, 7u);
}

TEST(wallet2_create, query_device_tells_the_device_a_keys_file_names)
{
  temp_dir dir;
  auto w = account_test::wallet(false);
  w->generate(dir.file("w"), "pw");
  // Preset to another type than the expected one, so the answer must really have been written.
  hw::device::device_type type = hw::device::ledger;
  EXPECT_TRUE(peek::query_device(type, dir.file("w.keys"), "pw"));
  EXPECT_EQ(type, hw::device::software);
  // A wrong password is an ordinary answer, false. A file that can't be read or is no keys file
  // throws instead, as the next checks show.
  EXPECT_FALSE(peek::query_device(type, dir.file("w.keys"), "wrong"));

  EXPECT_THROW(peek::query_device(type, dir.file("none.keys"), "pw"), tools::error::file_read_error);
  // Five bytes are too few for the envelope of a keys file, so this fails before the password
  // matters.
  ASSERT_TRUE(quex::file_io_utils::save_string_to_file(dir.file("short.keys"), "12345"));
  EXPECT_EQ(
    what_of<tools::error::wallet_internal_error>([&] { peek::query_device(type, dir.file("short.keys"), "pw"); }),
    "internal error: failed to deserialize \"" + dir.file("short.keys") + "\"");

  // Documents of our own making, enciphered as a keys file is.
  std::string record;
  // The account in its binary form, which a keys document carries as a string under key_data.
  ASSERT_TRUE(tools::wallet2_records::store_account_record(w->get_account(), record));
  // Writes a keys file from any plain text: a nonce, then the text enciphered under the key
  // derived from "pw" (2 is its length, 1 the number of rounds). Each call replaces the same file,
  // so its path is good only until the next call.
  auto keys_file = [&](const std::string& json, bool chacha8) {
    tools::wallet2_records::keys_file_data data;
    data.iv.data[0] = 9;
    crypto::chacha_key key;
    crypto::generate_chacha_key("pw", 2, key, 1);
    data.account_data.resize(json.size());
    if (chacha8)
      crypto::chacha8(json.data(), json.size(), key, data.iv, &data.account_data[0]);
    else
      crypto::chacha20(json.data(), json.size(), key, data.iv, &data.account_data[0]);
    std::string bytes;
    EXPECT_TRUE(tools::wallet2_records::dump_keys_file_data_to_str(data, bytes));
    EXPECT_TRUE(quex::file_io_utils::save_string_to_file(dir.file("crafted.keys"), bytes));
    return dir.file("crafted.keys");
  };
  // A byte string as the keys document writes one: quote, backslash and
  // control bytes escaped, every other byte as it is.
  auto json_string = [](const std::string& bytes) {
    std::string out = "\"";
    // Taken as unsigned: a signed char of 0x80 or more would be negative, count as less than 0x20
    // and be escaped by mistake.
    for (unsigned char c : bytes)
    {
      if (c >= 0x20 && c != '"' && c != '\\')
      {
        out += static_cast<char>(c);
        continue;
      }
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    }
    return out + "\"";
  };
  struct row
  {
    std::string json;
    bool chacha8;
    bool result;
    hw::device::device_type type;
  };
  // The first two rows hold the same document under either cipher, so the reader has to try both.
  // A missing key_on_device means a software wallet, but one of the wrong type makes the query
  // fail, as does a document without a usable key_data.
  const std::vector<row> rows = {
    {"{\"key_data\":" + json_string(record) + ",\"key_on_device\":1}", false, true, hw::device::ledger},
    {"{\"key_data\":" + json_string(record) + ",\"key_on_device\":1}", true, true, hw::device::ledger},
    {"{\"key_data\":" + json_string(record) + "}", false, true, hw::device::software},
    {"{\"key_data\":" + json_string(record) + ",\"key_on_device\":\"1\"}", false, false, hw::device::software},
    {"{\"key_data\":7}", false, false, hw::device::software},
    {"[1, 2]", false, false, hw::device::software},
    {record, true, true, hw::device::software},  // the oldest form: the record alone, 8 rounds
  };
  for (const row& r : rows)
  {
    // No row expects this value, so it shows that each call sets the type, even one that returns
    // false.
    type = hw::device::cold_signing;
    EXPECT_EQ(peek::query_device(type, keys_file(r.json, r.chacha8), "pw"), r.result) << r.json.substr(0, 40);
    EXPECT_EQ(type, r.type) << r.json.substr(0, 40);
  }
  log_capture logs("wallet.wallet2:ERROR");
  // Row 3 is the one whose key_on_device is a string; the index has to follow if rows are added
  // before it.
  peek::query_device(type, keys_file(rows[3].json, false), "pw");
  EXPECT_TRUE(logs.has("Field key_on_device found in JSON, but not Int")) << logs.all_text();
}

TEST(wallet2_create, keys_that_are_no_keys_and_an_unknown_language_are_refused_before_any_file)
{
  quillstone::account_base keys;
  keys.generate();
  const quillstone::account_keys& k = keys.get_keys();
  quillstone::account_public_address no_point = k.m_account_address;
  no_point.m_spend_public_key = crypto::public_key{};
  // Searches for bytes that are no curve point. The key starts as zeros, which the second
  // condition rejects, so the first byte becomes 2, then 3 and so on until check_key refuses the
  // result.
  for (char y = 2; crypto::check_key(no_point.m_spend_public_key) || no_point.m_spend_public_key.data[0] == 0; ++y)
    no_point.m_spend_public_key.data[0] = y;
  crypto::secret_key not_reduced;
  // All bits set is 2^256 - 1, far above the group order of about 2^252, so it is not a reduced
  // scalar.
  std::memset(&not_reduced, 0xff, sizeof(not_reduced));

  struct row
  {
    const char* what;
    std::function<void(tools::wallet2&, const std::string&)> create;
    std::string message;
  };
  const std::vector<row> rows = {
    {"view-only, spend key no point",
     [&](tools::wallet2& w, const std::string& p) { w.generate(p, "pw", no_point, k.m_view_secret_key); },
     "invalid address"},
    {"view-only, view key no scalar",
     [&](tools::wallet2& w, const std::string& p) { w.generate(p, "pw", k.m_account_address, not_reduced); },
     "invalid view secret key"},
    {"full, spend key no scalar",
     [&](tools::wallet2& w, const std::string& p) {
       w.generate(p, "pw", k.m_account_address, not_reduced, k.m_view_secret_key);
     },
     "invalid spend secret key"},
    {"seed, unknown language",
     [&](tools::wallet2& w, const std::string& p) {
       // The setter takes any name; the language is checked only when the wallet is generated.
       w.set_seed_language("Klingon");
       w.generate(p, "pw");
     },
     "Invalid seed language: Klingon"},
  };
  for (const row& r : rows)
  {
    temp_dir dir;
    auto w = account_test::wallet(false);
    // Warnings are captured because removing files after a failed creation is logged. An empty
    // directory alone could also mean that files were written and removed again; a count of 0
    // rules that out.
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { r.create(*w, dir.file("w")); }), r.message)
      << r.what;
    EXPECT_EQ(logs.count("of the wallet that could not be created"), 0u) << r.what;  // nothing was written
    EXPECT_TRUE(files_in(dir).empty()) << r.what;
  }
}

TEST(wallet2_create, a_wallet_that_fails_after_its_keys_file_was_written_leaves_no_file)
{
  // A device lost while the new wallet derives its subaddresses: the keys
  // file is written by then.
  static failing_device device;
  quillstone::account_base keys;
  keys.generate();
  device.keys = keys.get_keys();
  tools::wallet2_services services;
  // Answers every name with the failing device, so the name given to restore below doesn't matter.
  services.get_device = [](const std::string&) -> hw::device& { return device; };

  temp_dir dir;
  // Only the wallet and keys files stop a creation. This one doesn't, so the second round gets as
  // far as the first and its clean-up meets a file that it did not write.
  ASSERT_TRUE(quex::file_io_utils::save_string_to_file(dir.file("old.address.txt"), "an earlier wallet's"));
  for (const std::string name : {"new", "old"})
  {
    auto w = account_test::wallet(false, services);
    log_capture logs("wallet.wallet2:WARNING");
    // The device's own exception reaches the caller unchanged; the clean-up on the way must not
    // replace it.
    EXPECT_EQ(what_of<std::runtime_error>([&] { peek::restore(*w, dir.file(name), "pw", "failing"); }), "device lost")
      << name;
    // The keys file; the cache was not written yet.
    EXPECT_EQ(logs.count("of the wallet that could not be created"), 1u) << name << "\n" << logs.all_text();
    // The lock on the keys file goes with the file, so a second attempt under the same name would
    // not find it held.
    EXPECT_FALSE(peek::keys_file_locked(*w)) << name;
  }
  // An address file that was there before is as it was.
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"old.address.txt"}));
  EXPECT_EQ(read_file(dir.file("old.address.txt")), "an earlier wallet's");
}

TEST(wallet2_create, the_test_networks_write_the_address_file_unasked_except_for_the_full_keys_form)
{
  quillstone::account_base keys;
  keys.generate();
  const quillstone::account_keys& k = keys.get_keys();
  const account_test::multisig_group group(2, 2);
  auto signer = account_test::wallet(false);
  group.install(*signer, 0);
  quex::wipeable_string seed;
  ASSERT_TRUE(signer->get_multisig_seed(seed));
  const std::vector<unsigned char> bytes = kavrel_test::from_hex(std::string(seed.data(), seed.size()));
  const quex::wipeable_string blob(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  // One way of creating a wallet, with the request for an address file passed through as the last
  // argument.
  struct form
  {
    const char* name;
    bool unasked_on_test_networks;
    std::function<void(tools::wallet2&, const std::string&, bool)> create;
  };
  const std::vector<form> forms = {
    {"seed", true, [](tools::wallet2& w, const std::string& p, bool ask) { w.generate(p, "pw", {}, false, false, ask); }},
    {"view", true,
     [&](tools::wallet2& w, const std::string& p, bool ask) {
       w.generate(p, "pw", k.m_account_address, k.m_view_secret_key, ask);
     }},
    {"full", false,
     [&](tools::wallet2& w, const std::string& p, bool ask) {
       w.generate(p, "pw", k.m_account_address, k.m_spend_secret_key, k.m_view_secret_key, ask);
     }},
    {"multisig", true, [&](tools::wallet2& w, const std::string& p, bool ask) { w.generate(p, "pw", blob, ask); }},
  };
  temp_dir dir;
  // Three networks, four forms, asked or not: 24 wallets.
  for (const quillstone::network_type net : {quillstone::MAINNET, quillstone::TESTNET, quillstone::STAGENET})
    for (const form& f : forms)
      for (const bool ask : {false, true})
      {
        // Form, network and request are all part of the name, so no wallet meets the files of
        // another.
        const std::string path = dir.file(std::string(f.name) + std::to_string(net) + (ask ? "asked" : ""));
        // Built directly, because the network changes from one wallet to the next.
        auto w = std::make_unique<tools::wallet2>(net, 1, true);
        // A lookahead of one by one keeps the subaddress table at a single entry, which matters
        // with this many wallets.
        peek::settings(*w).m_subaddress_lookahead_major = 1;
        peek::settings(*w).m_subaddress_lookahead_minor = 1;
        peek::set_offline(*w, true);
        f.create(*w, path, ask);
        // Asking always wins. Unasked, "seed" gets the file on the test network and not on the
        // main one, and "full" gets it on neither.
        const bool expected = ask || (net != quillstone::MAINNET && f.unasked_on_test_networks);
        // Fatal on a mismatch, so the file is read below only where it exists.
        ASSERT_EQ(boost::filesystem::exists(path + ".address.txt"), expected)
          << f.name << " on network " << net << (ask ? ", asked" : "");
        if (expected)
          EXPECT_EQ(read_file(path + ".address.txt"), w->get_account().get_public_address_str(net));
      }
}

TEST(wallet2_create, of_two_creators_of_one_name_one_fails_and_leaves_the_others_wallet_whole)
{
  temp_dir dir;
  const quex::wipeable_string passwords[2] = {"first", "second"};
  crypto::secret_key seeds[2];
  std::string addresses[2];
  for (int c = 0; c < 2; ++c)
  {
    // Small numbers, 0x21 and 0x22 in the lowest byte, are reduced scalars already and stay as
    // they are when used as keys. The addresses are worked out here, before the race, so the
    // winner's files can be matched to one creator.
    std::memset(&seeds[c], 0, sizeof(seeds[c]));
    seeds[c].data[0] = static_cast<char>(0x21 + c);
    quillstone::account_base account;
    account.generate(seeds[c], true);
    addresses[c] = account.get_public_address_str(quillstone::TESTNET);
  }
  for (int round = 0; round < 3; ++round)
  {
    const std::string name = dir.file("race" + std::to_string(round));
    // Both wallets are built before the forks, so that the children have only generate left to do
    // when they start.
    std::unique_ptr<tools::wallet2> creators[2] = {account_test::wallet(false), account_test::wallet(false)};
    int go[2];
    // The starting signal. Nothing is ever written: each child blocks in read until the last write
    // end is closed, and then gets 0 for the end of the file. Each child must therefore close its
    // own copy of the write end first, or it would wait for itself.
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (int c = 0; c < 2; ++c)
    {
      // Processes, not threads, so that the two creators share nothing but the file system, as two
      // running wallets would.
      pids[c] = ::fork();
      if (pids[c] == 0)
      {
        char byte;
        ::close(go[1]);
        // Exit codes: 0 created the wallet, 1 found the files of the other, 2 failed in another
        // way, 3 never got the signal. The child leaves through _exit, so it doesn't run the test
        // program's own exit handlers.
        int code = 3;
        if (::read(go[0], &byte, 1) == 0)
        {
          try
          {
            creators[c]->generate(name, passwords[c], seeds[c], true);
            code = 0;
          }
          catch (const tools::error::file_exists&)
          {
            code = 1;
          }
          catch (...)
          {
            code = 2;
          }
        }
        ::_exit(code);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // both creators start at once
    int codes[2];
    for (int c = 0; c < 2; ++c)
    {
      int status = 0;
      ::waitpid(pids[c], &status, 0);
      // A child ended by a signal has no exit code to read, so this is checked first.
      ASSERT_TRUE(WIFEXITED(status)) << round;
      codes[c] = WEXITSTATUS(status);
    }
    // No code is negative, so a sum of 1 means exactly one 0 and one 1. Two winners would give 0,
    // two refusals 2, and any other failure at least 2.
    ASSERT_EQ(codes[0] + codes[1], 1) << "round " << round << ": " << codes[0] << " " << codes[1];
    const int winner = codes[0] == 0 ? 0 : 1;
    // Opening with the winner's password and finding the winner's address shows that the loser
    // neither replaced the files nor removed them when it gave up.
    EXPECT_EQ(address_of(*reopened(name, passwords[winner])), addresses[winner]) << round;
    EXPECT_EQ(read_file(name + ".address.txt"), addresses[winner]) << round;
  }
  // Three rounds with a cache, a keys file and an address file each. A tenth name would be
  // something a loser left behind.
  EXPECT_EQ(files_in(dir).size(), 9u) << "three files a wallet, nothing left over";
}
