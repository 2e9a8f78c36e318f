// The wallet's options and building a wallet from them: registration, the
// matrix of daemon address, TLS, proxy, KDF and trust options, the password
// from an option, a file or a prompt, the daemon login, and the ring
// database directory of each network (which a wallet only read leaves
// alone), and the message store's transport.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"

namespace po = boost::program_options;
using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::wallet_options;

namespace
{
  // Thirty-two bytes as hex pairs joined by colons. Dropping the first three characters, "AA:",
  // leaves a well-formed fingerprint of 31 bytes for the length check.
  const std::string fingerprint32 =
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";

  // The options without TLS towards the daemon: a client with TLS makes a
  // key of its own, which is slow under the sanitizers.
  po::variables_map plain_options(std::vector<std::string> args)
  {
    // Added to a copy of the caller's list. Cases that choose their own TLS mode go to
    // wallet_options directly, or the mode would be given twice.
    args.insert(args.end(), {"--daemon-ssl", "disabled"});
    return wallet_options(args);
  }

  struct option_case
  {
    const char* name;
    std::vector<std::string> args;
    // When this is set, the address, the trust and `check` are not looked at.
    std::string error;  // a part of the failure's text; empty: the wallet is built
    std::string address;
    bool trusted = false;
    // May be empty; it is called only for a wallet that was built, after the common checks.
    std::function<void(tools::wallet2&)> check;
  };
}

TEST(wallet2_setup_options, the_option_matrix_gives_the_daemon_address_trust_and_failures)
{
  const std::string remote = "http://node.example.org:18089";
  // The common tail of two failures. Only the option named in front differs, --proxy or
  // --daemon-ssl.
  const std::string needs_verification =
    "requires --daemon-ssl-allow-any-cert or --daemon-ssl-ca-certificates or --daemon-ssl-allowed-fingerprints or "
    "use of a .onion/.i2p domain";
  // Trust follows the address unless a switch overrides it, in either direction; localhost stays
  // trusted even through a proxy. A host beside an address is tolerated, but adding a port makes
  // it a conflict. The row with KDF rounds 0 carries that same conflict, so the error it gets
  // shows which check runs first. A proxy with TLS left on autodetect needs something to verify
  // against, and the onion row shows that such a host name is enough.
  const std::vector<option_case> cases = {
    {"no daemon option: localhost and the network's port, local so trusted", {}, "", "http://localhost:18081", true},
    {"testnet port", {"--testnet"}, "", "http://localhost:28081", true},
    {"stagenet port", {"--stagenet"}, "", "http://localhost:38081", true},
    {"host and port", {"--daemon-host", "node.example.org", "--daemon-port", "1234"}, "",
     "http://node.example.org:1234", false},
    {"port alone", {"--daemon-port", "5555"}, "", "http://localhost:5555", true},
    {"address wins over a host without a port", {"--daemon-address", remote, "--daemon-host", "other.example"}, "",
     remote, false},
    {"address, host and port", {"--daemon-address", remote, "--daemon-host", "h", "--daemon-port", "1"},
     "can't specify daemon host or port more than once"},
    {"kdf rounds 0 fails before the daemon options are read",
     {"--kdf-rounds", "0", "--daemon-address", remote, "--daemon-host", "h", "--daemon-port", "1"},
     "KDF rounds must not be 0"},
    {"proxy with TLS autodetect and nothing to verify against", {"--proxy", "127.0.0.1:9050"},
     "Enabling --proxy " + needs_verification},
    {"proxy to an onion host", {"--proxy", "127.0.0.1:9050", "--daemon-address", "http://abcdef.onion:18081"}, "",
     "http://abcdef.onion:18081", false,
     [](tools::wallet2& w) { EXPECT_TRUE(w.has_proxy_option()); }},
    {"proxy with any certificate allowed", {"--proxy", "127.0.0.1:9050", "--daemon-ssl-allow-any-cert"}, "",
     "http://localhost:18081", true,
     [](tools::wallet2& w) { EXPECT_EQ(peek::daemon(w).m_proxy, "127.0.0.1:9050"); }},
    {"proxy that is no IPv4 endpoint", {"--proxy", "proxy.example:9050", "--daemon-ssl-allow-any-cert"},
     "Invalid address specified for --proxy"},
    {"proxy with a pinned certificate",
     {"--proxy", "127.0.0.1:9050", "--daemon-ssl-allowed-fingerprints", fingerprint32}, "", "http://localhost:18081",
     true},
    {"TLS enabled without anything to verify against", {"--daemon-ssl", "enabled"},
     "Enabling --daemon-ssl " + needs_verification},
    {"TLS disabled", {"--daemon-ssl", "disabled"}, "", "http://localhost:18081", true},
    {"an unknown TLS mode", {"--daemon-ssl", "sometimes"}, "Invalid argument for daemon-ssl"},
    {"fingerprint of 32 bytes", {"--daemon-ssl-allowed-fingerprints", fingerprint32}, "", "http://localhost:18081",
     true},
    {"fingerprint of 31 bytes", {"--daemon-ssl-allowed-fingerprints", fingerprint32.substr(3)},
     "SHA-256 fingerprint should be 32 bytes long."},
    {"fingerprint with an odd digit count", {"--daemon-ssl-allowed-fingerprints", "abc"},
     "Invalid hexadecimal input length"},
    {"both trust switches", {"--trusted-daemon", "--untrusted-daemon"},
     "--trusted-daemon and --untrusted-daemon are both seen"},
    {"local daemon marked untrusted", {"--untrusted-daemon"}, "", "http://localhost:18081", false},
    {"remote daemon marked trusted", {"--daemon-address", remote, "--trusted-daemon"}, "", remote, true},
    {"offline, without DNS, with a device",
     {"--offline", "--no-dns", "--hw-device", "default", "--hw-device-deriv-path", "m/0"}, "",
     "http://localhost:18081", true,
     [](tools::wallet2& w) {
       EXPECT_TRUE(peek::daemon(w).m_offline);
       EXPECT_FALSE(peek::daemon(w).m_use_dns);
       EXPECT_EQ(peek::device(w).m_device_name, "default");
       EXPECT_EQ(peek::device(w).m_device_derivation_path, "m/0");
     }},
    {"version mismatch allowed", {"--allow-mismatched-daemon-version"}, "", "http://localhost:18081", true,
     [](tools::wallet2& w) { EXPECT_TRUE(peek::daemon(w).m_allow_mismatched_daemon_version); }},
    {"extra entropy from a missing file", {"--extra-entropy", "/nonexistent/entropy"},
     "Failed to load extra entropy from /nonexistent/entropy"},
    {"PyBitmessage on this machine at its own port", {"--bitmessage-address", "http://127.0.0.1:9000/"}, "",
     "http://localhost:18081", true,
     [](tools::wallet2& w) {
       // The URL is taken apart: the host comes without the scheme and the port is the 9000 given.
       EXPECT_EQ(peek::get_message_store(w).transporter().host(), "127.0.0.1");
       EXPECT_EQ(peek::get_message_store(w).transporter().port(), 9000);
     }},
    {"PyBitmessage elsewhere with the built-in login", {"--bitmessage-address", "http://192.0.2.7:8442/"},
     "the built-in PyBitmessage login is only used on this machine"},
  };

  for (const option_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The default daemon address outlives the wallet that set it. Without this reset the offline
    // row would inherit node.example.org from the row before it instead of getting localhost.
    peek::set_default_daemon_address("");
    // The cases about TLS or a proxy keep the TLS default.
    const bool about_tls = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      // rfind with position 0 is a starts-with test, so it takes --daemon-ssl itself and the
      // longer options that begin with it. --proxy counts too, because its demand for verification
      // arises only while TLS is not disabled.
      return a.rfind("--daemon-ssl", 0) == 0 || a == "--proxy";
    });
    const po::variables_map vm = about_tls ? wallet_options(c.args) : plain_options(c.args);
    std::unique_ptr<tools::wallet2> w;
    // The assignment is inside the lambda, so `w` stays null when construction throws, and the
    // text of the exception is what gets compared.
    const std::string error = kavrel_test::what_of([&] { w = peek::make_dummy(vm, true, {}); });
    if (!c.error.empty())
    {
      // A search instead of an equality test: a case lists only the telling part of the message.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(w, nullptr);
      continue;
    }
    // Fatal, because the lines below dereference the wallet. The error text is printed, since it
    // is the only clue to why an expected wallet is missing.
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(peek::get_daemon_address(*w), c.address);
    EXPECT_EQ(w->is_trusted_daemon(), c.trusted);
    EXPECT_TRUE(peek::daemon(*w).m_is_initialized);
    if (c.check)
      c.check(*w);
  }
}

TEST(wallet2_setup_options, messages_say_what_happened)
{
  peek::set_default_daemon_address("");
  {
    // Captured at INFO, as these lines report normal progress and would not show at the ERROR
    // level used elsewhere.
    log_capture logs("wallet.wallet2:INFO");
    auto w = peek::make_dummy(plain_options({}), true, {});
    EXPECT_EQ(logs.count("Daemon is local, assuming trusted"), 1u) << logs.all_text();
    EXPECT_EQ(logs.count("setting daemon to http://localhost:18081"), 1u);
  }
  {
    const std::string text = kavrel_test::what_of<tools::error::wallet_internal_error>(
      [] { peek::make_dummy(plain_options({"--trusted-daemon", "--untrusted-daemon"}), true, {}); });
    // Contradictory switches end the construction, and the error must not mention an assumed
    // trust.
    EXPECT_EQ(text.find("assuming"), std::string::npos) << text;
  }
  {
    // A command that cannot run leaves a working wallet without one.
    log_capture logs("wallet.wallet2:ERROR");
    auto w = peek::make_dummy(plain_options({"--tx-notify", "/nonexistent/notify %s"}), true, {});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(peek::tx_notify(*w), nullptr);
    EXPECT_EQ(logs.count("Failed to parse tx notify spec: "), 1u) << logs.all_text();
  }
  {
    // The counterpart to the case above: with a command that exists, the notifier is set, so the
    // null there came from the bad path.
    auto w = peek::make_dummy(plain_options({"--tx-notify", "/bin/true %s"}), true, {});
    EXPECT_NE(peek::tx_notify(*w), nullptr);
  }
}

TEST(wallet2_setup_options, a_later_wallet_without_daemon_options_reuses_the_last_daemon)
{
  // Starts from a known state, since a previous test in the same process may have left an address
  // behind.
  peek::set_default_daemon_address("");
  const std::string remote = "http://node.example.org:1234";
  // Building this wallet stores its address as the default, which the next two wallets then meet.
  auto first = peek::make_dummy(plain_options({"--daemon-address", remote}), true, {});
  EXPECT_EQ(peek::get_default_daemon_address(), remote);
  auto second = peek::make_dummy(plain_options({}), true, {});
  EXPECT_EQ(peek::get_daemon_address(*second), remote);
  // Trust is worked out from the inherited address: this one is not local, so the wallet does not
  // trust it although no daemon option was given.
  EXPECT_FALSE(second->is_trusted_daemon());
  // A port alone already counts as a daemon option, so the remembered address is dropped as a
  // whole. The host falls back to localhost; it is not node.example.org with a new port.
  auto third = peek::make_dummy(plain_options({"--daemon-port", "4321"}), true, {});
  EXPECT_EQ(peek::get_daemon_address(*third), "http://localhost:4321");
}

TEST(wallet2_setup_options, registration_keeps_an_existing_option_and_registers_the_rest)
{
  po::options_description desc;
  // Added before init_options runs, with a description of its own, so the description found
  // afterwards tells whose registration survived.
  desc.add_options()("password-file", po::value<std::string>(), "the program's own");
  log_capture logs("*:ERROR");
  tools::wallet2::init_options(desc);
  EXPECT_EQ(logs.count("Argument already exists: password-file"), 1u);
  // The false asks for the exact name; with approximate matching a longer option beginning with
  // the same text could be found instead.
  EXPECT_EQ(desc.find("password-file", false).description(), "the program's own");
  for (const char* name : {"daemon-port", "shared-ringdb-dir", "kdf-rounds", "hw-device", "tx-notify",
                           "allow-mismatched-daemon-version", "bitmessage-address", "bitmessage-login"})
    EXPECT_NE(desc.find_nothrow(name, false), nullptr) << name;

  // Options without a default are absent unless given.
  const po::variables_map vm = wallet_options({});
  for (const char* name : {"proxy", "password", "daemon-login"})
    EXPECT_EQ(vm.count(name), 0u) << name;
  // These are present although none was given, so count() cannot tell whether the user passed
  // them. Code has to look at the value, where for the options above count() is enough.
  for (const char* name : {"daemon-address", "daemon-ssl", "password-file", "extra-entropy"})
    EXPECT_EQ(vm.count(name), 1u) << name;
  EXPECT_EQ(vm["daemon-ssl"].as<std::string>(), "autodetect");
  EXPECT_EQ(vm["kdf-rounds"].as<std::uint64_t>(), 1u);
  EXPECT_TRUE(tools::wallet2::has_stagenet_option(wallet_options({"--stagenet"})));
  EXPECT_FALSE(tools::wallet2::has_testnet_option(wallet_options({"--stagenet"})));
  EXPECT_EQ(peek::device_name_option(wallet_options({"--hw-device", "x"})), "x");
  EXPECT_EQ(peek::device_derivation_path_option(wallet_options({"--hw-device-deriv-path", "p"})), "p");
}

TEST(wallet2_setup_options, the_ring_database_directory_follows_the_network)
{
  // The store is opened there: both directories are temporary ones.
  kavrel_test::temp_dir dir;
  const std::string u = dir.file("u"), rings = dir.file("rings");
  // The default directory is built from HOME, so it is redirected into the temporary one. Declared
  // after `dir`, the variable is restored before the directory is removed.
  kavrel_test::scoped_env home("HOME", u.c_str());
  EXPECT_EQ(tools::get_default_ringdb_path(), u + "/.shared-ringdb");
  // The network's name is appended to a directory given by option just as to the default one; the
  // main network adds nothing. With both switches testnet wins.
  struct
  {
    std::vector<std::string> args;
    std::string directory;
  } const cases[] = {
    {{}, u + "/.shared-ringdb"},
    {{"--testnet"}, u + "/.shared-ringdb/testnet"},
    {{"--stagenet"}, u + "/.shared-ringdb/stagenet"},
    {{"--testnet", "--stagenet"}, u + "/.shared-ringdb/testnet"},
    {{"--stagenet", "--shared-ringdb-dir", rings}, rings + "/stagenet"},
    {{"--shared-ringdb-dir", rings}, rings},
  };
  for (const auto& c : cases)
  {
    peek::set_default_daemon_address("");
    auto w = peek::make_dummy(plain_options(c.args), true, {});
    EXPECT_EQ(peek::ring_db(*w).m_ring_database, c.directory);
    // The path alone would not show it: the store has to have been opened there.
    EXPECT_NE(peek::ring_db(*w).m_ringdb, nullptr);
  }
}

TEST(wallet2_setup_options, a_wallet_whose_files_are_only_read_leaves_the_shared_ring_database_alone)
{
  kavrel_test::temp_dir dir;
  const std::string wallet = dir.file("w"), rings = dir.file("rings"), absent = dir.file("absent");
  const auto options = [](const std::string& ring_dir) {
    // Offline, so no daemon is needed, and with the password given, so the calls below can pass an
    // empty prompter.
    return plain_options({"--offline", "--password", "pw", "--shared-ringdb-dir", ring_dir});
  };
  // Reads the whole store file as bytes on each call; a file that is not there gives an empty
  // string.
  const auto data_of = [&] {
    std::ifstream in(rings + "/data.mdb", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // A spend with a ring of three, as a refresh records the wallet's own.
  const auto spend = [](std::uint8_t id) {
    quillstone::transaction tx;
    tx.version = 2;
    quillstone::txin_to_key in;
    // Offsets are relative, each counted from the one before: 5, 1, 1 means outputs 5, 6 and 7.
    in.key_offsets = {5, 1, 1};
    // The key image is filled from `id`, so spend(1) is the same spend each time and the reader
    // and the writer below are given identical input.
    in.k_image = kavrel_test::filled<crypto::key_image>(id);
    tx.vin.push_back(in);
    return tx;
  };

  peek::set_default_daemon_address("");
  {
    // The block ends the creating wallet's life, so its store is closed before the bytes are taken
    // as a reference.
    auto made = tools::wallet2::make_new(options(rings), true, {});
    ASSERT_NE(made.first, nullptr);
    made.first->generate(wallet, made.second.password());
  }
  const std::string stored = data_of();
  // Without this a missing store would read as empty both times and the comparison below would
  // pass for nothing.
  ASSERT_FALSE(stored.empty());

  // A store there or none yet: the reader neither opens nor makes one, and
  // its refresh records the spend in memory alone.
  for (const std::string& ring_dir : {rings, absent})
  {
    SCOPED_TRACE(ring_dir);
    auto reader = tools::wallet2::make_from_file_read_only(options(ring_dir), true, wallet, {}).first;
    ASSERT_NE(reader, nullptr);
    // The option names a directory, yet a read-only wallet keeps neither a store nor its path.
    // Code that records rings has to cope with this pointer being null, as the next call shows.
    EXPECT_EQ(peek::ring_db(*reader).m_ringdb, nullptr);
    EXPECT_EQ(peek::ring_db(*reader).m_ring_database, "");
    peek::process_outgoing(*reader, kavrel_test::filled<crypto::hash>(1), spend(1), 20, 1000, 10, 0, 0, {});
    // The spend itself is still processed; only the record in the shared store is left out.
    EXPECT_EQ(peek::cache(*reader).m_confirmed_txs.size(), 1u);
  }
  struct stat st{};
  // A failing stat means the directory was not even created.
  EXPECT_NE(::stat(absent.c_str(), &st), 0);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(data_of() == stored);

  // The same wallet opened to be written keeps the ring there.
  auto writer = tools::wallet2::make_from_file(options(rings), true, wallet, {}).first;
  ASSERT_NE(writer, nullptr);
  // The very call the reader made, now with a store. That the bytes change proves the earlier
  // equality meant something.
  peek::process_outgoing(*writer, kavrel_test::filled<crypto::hash>(1), spend(1), 20, 1000, 10, 0, 0, {});
  EXPECT_FALSE(data_of() == stored);
}

TEST(wallet2_setup_options, the_password_comes_from_the_option_the_file_or_the_prompt)
{
  kavrel_test::temp_dir dir;
  const auto write = [&](const char* name, const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed on.
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  };
  // Every line ending at the end of the file goes, whatever the mix of \r and \n, leaving
  // "secret". In the second file only the last one goes: the leading and the inner line breaks
  // belong to the password.
  const std::string trailing = write("trailing", "secret\r\n\n\r\n");
  const std::string inner = write("inner", "\nse\ncret\n");

  // Records each question with its verify flag, so the test can also show that nothing was asked.
  std::vector<std::pair<std::string, bool>> prompts;
  const tools::wallet2::password_prompter prompter = [&](const char* prompt, bool verify) {
    prompts.emplace_back(prompt, verify);
    return boost::make_optional(tools::password_container(std::string("typed")));
  };
  const auto password_of = [&](const std::vector<std::string>& args) {
    peek::set_default_daemon_address("");
    auto made = tools::wallet2::make_new(plain_options(args), true, prompter);
    // Not the fatal form, because that returns void and this lambda returns a string.
    EXPECT_NE(made.first, nullptr);
    return std::string(made.second.password().data(), made.second.password().size());
  };

  {
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(password_of({"--password", "given"}), "given");
    // The engine cannot tell the command line from a client's call: the
    // program's start-up warns of a password on the command line, not this.
    EXPECT_EQ(logs.count("--password-file"), 0u) << logs.all_text();
  }
  EXPECT_EQ(password_of({"--password-file", trailing}), "secret");
  EXPECT_EQ(password_of({"--password-file", inner}), "\nse\ncret");
  // The prompter was available to the three calls before this, so an option or a file must win
  // without asking.
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(password_of({}), "typed");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].first, "Enter a new password for the wallet");
  // A new password is asked for with verify set; the daemon login further down expects it unset,
  // as that password already exists.
  EXPECT_TRUE(prompts[0].second);

  // The last row gives no source at all and the call passes no prompter, so there is nothing left
  // to try and make_new throws.
  const struct
  {
    std::vector<std::string> args;
    const char* error;
  } failures[] = {
    {{"--password", "a", "--password-file", trailing}, "can't specify more than one of --password and --password-file"},
    {{"--password-file", dir.file("missing")}, "the password file specified could not be read"},
    {{}, "no password specified; use --prompt-for-password to prompt for a password"},
  };
  for (const auto& f : failures)
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
                [&] { tools::wallet2::make_new(plain_options(f.args), true, {}); }),
              f.error);

  // The prompt giving nothing gives neither wallet nor password.
  auto none = tools::wallet2::make_new(plain_options({}), true, [](const char*, bool) {
    return boost::optional<tools::password_container>();
  });
  EXPECT_EQ(none.first, nullptr);
  EXPECT_TRUE(none.second.password().empty());
}

TEST(wallet2_setup_options, the_daemon_login_password_comes_from_the_option_or_the_prompt)
{
  peek::set_default_daemon_address("");
  {
    log_capture logs("wallet.wallet2:WARNING");
    // The value is split at the colon into user name and password, so no prompter is needed.
    auto w = peek::make_dummy(plain_options({"--daemon-login", "user:pw"}), true, {});
    ASSERT_NE(w, nullptr);
    const auto& login = peek::daemon(*w).m_daemon_login;
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, "user");
    EXPECT_EQ(std::string(login->password.password().data(), login->password.password().size()), "pw");
    EXPECT_EQ(logs.count("--daemon-login"), 0u) << logs.all_text();  // warned of at start-up
  }
  {
    std::string asked;
    const auto prompter = [&](const char* prompt, bool verify) {
      asked = prompt;
      // The login must match what the daemon already has, so there is nothing to confirm by typing
      // it twice.
      EXPECT_FALSE(verify);
      return boost::make_optional(tools::password_container(std::string("typed")));
    };
    auto w = peek::make_dummy(plain_options({"--daemon-login", "user"}), true, prompter);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(asked, "Daemon client password");
    // Without a colon the whole value is the user name.
    EXPECT_EQ(peek::daemon(*w).m_daemon_login->username, "user");
  }
  {
    // Without a way to ask, no wallet is built and nothing is thrown.
    log_capture logs("wallet.wallet2:ERROR");
    // Unlike a missing wallet password, which throws, a missing login password gives a null wallet
    // and one logged error, so callers have to test the pointer as well as catch.
    EXPECT_EQ(peek::make_dummy(plain_options({"--daemon-login", "user"}), true, {}), nullptr);
    EXPECT_EQ(logs.count("Password needed without prompt function"), 1u);
  }
}
