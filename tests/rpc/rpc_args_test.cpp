/*
 * Runs command lines through option parsing and then through process, and compares the resulting
 * config, or the refusal it logs, with what is expected. The helper parse yields the variables_map
 * that process takes; process returns a value that tests false on refusal, while some malformed
 * input makes it throw instead. Since process also reads RPC_LOGIN, every test but the last holds
 * a no_rpc_login_env for its whole body. Where refusals are matched by text, a log_capture has to
 * exist before process runs.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "log_capture.h"
#include "rpc/rpc_args.h"
#include "test_support.h"

namespace
{
  using quex::net_utils::ssl_support_t;
  using quex::net_utils::ssl_verification_t;

  // An option that init_options did not register makes parse_command_line throw, so a misspelt or
  // unavailable option surfaces here and not in process. The flag any_cert decides which options
  // are registered; a caller that sets it passes the same flag to process.
  boost::program_options::variables_map parse(const std::vector<std::string>& args, bool any_cert = false)
  {
    boost::program_options::options_description desc;
    quillstone::rpc_args::init_options(desc, any_cert);
    // The parser skips argv[0] as the program name, so without this filler the first real argument
    // would be lost. The other pointers refer into the strings of args, which outlive the parsing.
    std::vector<const char*> argv{"test"};
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    boost::program_options::variables_map vm;
    boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    boost::program_options::notify(vm);
    return vm;
  }

  // RPC_LOGIN unset for the test's span, restored after.
  struct no_rpc_login_env
  {
    // The value is copied into a std::string before unsetenv, because the pointer from getenv need
    // not stay valid once the environment changes.
    no_rpc_login_env()
    {
      // The comma operator keeps both assignments under the one if, so had turns true just when a
      // value was saved.
      if (const char* v = std::getenv("RPC_LOGIN"))
        saved = v, had = true;
      ::unsetenv("RPC_LOGIN");
    }
    // The unset branch is needed even though the constructor already cleared the variable: a test
    // may set RPC_LOGIN itself, and that value would otherwise leak into the tests that follow.
    ~no_rpc_login_env()
    {
      if (had)
        ::setenv("RPC_LOGIN", saved.c_str(), 1);
      else
        ::unsetenv("RPC_LOGIN");
    }
    std::string saved;
    // Tells a variable that was set to empty text from one that was not set at all, which saved
    // alone cannot do.
    bool had = false;
  };
}

TEST(rpc_args, defaults_bind_loopback_with_autodetected_tls_and_no_login)
{
  no_rpc_login_env env;
  const auto config = quillstone::rpc_args::process(parse({}));
  // ASSERT, not EXPECT, because the lines below dereference config and must not run on a refusal.
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bind_ip, "127.0.0.1");
  EXPECT_EQ(config->bind_ipv6_address, "::1");
  EXPECT_EQ(config->restricted_bind_ip, "127.0.0.1");
  EXPECT_EQ(config->restricted_bind_ipv6_address, "::1");
  EXPECT_FALSE(config->use_ipv6);
  EXPECT_TRUE(config->ipv4_required);
  EXPECT_TRUE(config->access_control_origins.empty());
  EXPECT_FALSE(config->login);
  EXPECT_EQ(config->ssl_options.support, ssl_support_t::autodetect);
  EXPECT_EQ(config->ssl_options.verification, ssl_verification_t::verify_system_ca);
}

TEST(rpc_args, bind_addresses_pass_only_as_ip_addresses_with_external_ones_confirmed)
{
  no_rpc_login_env env;
  // The common tail of the refusal for a non-loopback address. Rows put the option's name in
  // front, so the match also proves which option was blamed.
  const char* const external = " permits inbound unencrypted external connections. Consider SSH tunnel or SSL "
                               "proxy instead. Override with --confirm-external-bind";
  struct row
  {
    std::vector<std::string> args;
    std::string refusal;  // empty: accepted
  };
  const row rows[] = {
    {{"--rpc-bind-ip=0.0.0.0"}, std::string("--rpc-bind-ip") + external},
    {{"--rpc-bind-ip=0.0.0.0", "--confirm-external-bind"}, ""},
    {{"--rpc-bind-ip=127.8.9.10"}, ""},
    {{"--rpc-bind-ip=::1"}, ""},
    {{"--rpc-bind-ip=::ffff:127.0.0.1"}, std::string("--rpc-bind-ip") + external},
    {{"--rpc-bind-ip=localhost"}, "Invalid IP address given for --rpc-bind-ip"},
    {{"--rpc-bind-ip=127.0.0.1:80"}, "Invalid IP address given for --rpc-bind-ip"},
    {{"--rpc-bind-ipv6-address=[::1]"}, ""},
    {{"--rpc-bind-ipv6-address=[fe80::1%lo]"}, std::string("--rpc-bind-ipv6-address") + external},
    {{"--rpc-bind-ipv6-address=[fe80::1%lo]", "--confirm-external-bind"}, ""},
    {{"--rpc-bind-ipv6-address=fe80::1%"}, "Invalid IP address given for --rpc-bind-ipv6-address"},
    {{"--rpc-bind-ipv6-address=nope"}, "Invalid IP address given for --rpc-bind-ipv6-address"},
    {{"--rpc-restricted-bind-ip=0.0.0.0"}, ""},
    {{"--rpc-restricted-bind-ip=x"}, "Invalid IP address given for --rpc-restricted-bind-ip"},
    {{"--rpc-restricted-bind-ipv6-address=[::]"}, ""},
    {{"--rpc-restricted-bind-ipv6-address=[x]"}, "Invalid IP address given for --rpc-restricted-bind-ipv6-address"},
  };
  for (const row& r : rows)
  {
    // A new capture for each row, so a refusal logged by an earlier row cannot satisfy this one.
    kavrel_test::log_capture log("default:ERROR");
    const auto config = quillstone::rpc_args::process(parse(r.args));
    // EXPECT is enough here: config is not dereferenced in this loop, and a failing row should not
    // hide the rows after it.
    EXPECT_EQ(bool(config), r.refusal.empty()) << r.args[0];
    if (!r.refusal.empty())
      EXPECT_TRUE(log.has(r.refusal)) << r.args[0];
  }
  // The table shows only that brackets are accepted; this shows that they are stripped before the
  // address is stored.
  const auto bracketed = quillstone::rpc_args::process(parse({"--rpc-bind-ipv6-address=[::1]"}));
  ASSERT_TRUE(bracketed);
  EXPECT_EQ(bracketed->bind_ipv6_address, "::1");
}

TEST(rpc_args, login_splits_at_the_first_colon_and_comes_from_the_option_before_the_environment)
{
  no_rpc_login_env env;
  struct row
  {
    std::vector<std::string> args;
    // nullptr leaves the variable unset, while "" sets it to empty text; the last row depends on
    // that difference.
    const char* env;
    bool accepted;
    std::string user;
    std::string password;
  };
  // "alice:p:w" gives user alice and password p:w, so a password may hold colons but a user name
  // may not. An empty password is accepted and an empty user name is refused. With both sources
  // present, alice from the option wins over bob from the environment.
  const row rows[] = {
    {{"--rpc-login=alice:pw"}, nullptr, true, "alice", "pw"},
    {{"--rpc-login=alice:p:w"}, nullptr, true, "alice", "p:w"},
    {{"--rpc-login=alice:"}, nullptr, true, "alice", ""},
    {{"--rpc-login=:pw"}, nullptr, false, "", ""},
    {{}, "bob:env", true, "bob", "env"},
    {{"--rpc-login=alice:pw"}, "bob:env", true, "alice", "pw"},
    {{}, "", true, "", ""},  // an empty variable is no login
  };
  for (const row& r : rows)
  {
    // Set or cleared on every row, so that no row sees the value an earlier one left behind.
    if (r.env)
      ::setenv("RPC_LOGIN", r.env, 1);
    else
      ::unsetenv("RPC_LOGIN");
    kavrel_test::log_capture log("default:ERROR");
    const auto config = quillstone::rpc_args::process(parse(r.args));
    // Rows without arguments all carry a non-null env, so the label never streams a null pointer.
    ASSERT_EQ(bool(config), r.accepted) << (r.args.empty() ? r.env : r.args[0]);
    if (!r.accepted)
    {
      EXPECT_TRUE(log.has("Username specified with --rpc-login cannot be empty"));
      continue;
    }
    // In an accepted row an empty user stands for "no login at all", so the login must be absent
    // and not merely blank.
    if (r.user.empty())
    {
      EXPECT_FALSE(config->login);
      continue;
    }
    ASSERT_TRUE(config->login);
    EXPECT_EQ(config->login->username, r.user);
    // Built from pointer and length, so the comparison does not rely on a terminating zero after
    // the password.
    EXPECT_EQ(std::string(config->login->password.password().data(), config->login->password.password().size()),
              r.password);
  }
}

TEST(rpc_args, origins_are_split_at_every_comma_and_trimmed)
{
  no_rpc_login_env env;
  // The value holds two commas in a row, which give three pieces: the empty one between them is
  // kept, and the blank and tab around the others are removed.
  const auto config =
    quillstone::rpc_args::process(parse({"--rpc-access-control-origins= http://a.example ,,https://b.example\t"}));
  ASSERT_TRUE(config);
  const std::vector<std::string> expected{"http://a.example", "", "https://b.example"};
  EXPECT_EQ(config->access_control_origins, expected);
}

TEST(rpc_args, tls_modes_words_fingerprints_and_ca_files)
{
  no_rpc_login_env env;
  // Two hex digits make a byte, so 64 digits are the 32 bytes of a SHA-256 digest.
  const std::string fp64(64, 'a');
  // The same length in the colon-separated form: 32 pairs joined by 31 colons, 95 characters in
  // all.
  std::string colons;
  for (int i = 0; i < 32; ++i)
    colons += std::string(i ? ":" : "") + "AB";
  struct row
  {
    std::vector<std::string> args;
    bool accepted;
    ssl_support_t support;
    ssl_verification_t verification;
    const char* refusal;
  };
  // A CA file or a fingerprint overrides the mode word: "disabled" with a fingerprint ends up
  // enabled, and the misspelt "ENABLED", refused alone, passes beside a CA file.
  // --rpc-ssl-allow-chained turns a fingerprint check into verify_user_ca but changes nothing by
  // itself. 62 digits decode cleanly to 31 bytes, so that row reaches the length check and is
  // refused with a message.
  const row rows[] = {
    {{"--rpc-ssl=enabled"}, true, ssl_support_t::enabled, ssl_verification_t::verify_system_ca, nullptr},
    {{"--rpc-ssl=disabled"}, true, ssl_support_t::disabled, ssl_verification_t::verify_system_ca, nullptr},
    {{"--rpc-ssl=ENABLED"}, false, {}, {}, "Invalid argument for rpc-ssl"},
    {{"--rpc-ssl=ENABLED", "--rpc-ssl-ca-certificates=/ca.pem"}, true, ssl_support_t::enabled,
     ssl_verification_t::verify_user_certificates, nullptr},
    {{"--rpc-ssl=disabled", "--rpc-ssl-allowed-fingerprints=" + fp64}, true, ssl_support_t::enabled,
     ssl_verification_t::verify_user_certificates, nullptr},
    {{"--rpc-ssl-allowed-fingerprints=" + colons, "--rpc-ssl-allow-chained"}, true, ssl_support_t::enabled,
     ssl_verification_t::verify_user_ca, nullptr},
    {{"--rpc-ssl-allow-chained"}, true, ssl_support_t::autodetect, ssl_verification_t::verify_system_ca, nullptr},
    {{"--rpc-ssl-allowed-fingerprints=" + std::string(62, 'a')}, false, {}, {},
     "SHA-256 fingerprint should be 32 bytes long."},
  };
  for (const row& r : rows)
  {
    kavrel_test::log_capture log("default:ERROR");
    const auto config = quillstone::rpc_args::process(parse(r.args));
    ASSERT_EQ(bool(config), r.accepted) << r.args.back();
    if (!r.accepted)
    {
      EXPECT_TRUE(log.has(r.refusal)) << r.args.back();
      continue;
    }
    EXPECT_EQ(config->ssl_options.support, r.support) << r.args.back();
    EXPECT_EQ(config->ssl_options.verification, r.verification) << r.args.back();
  }
  // Text that is not hex at all, by an odd digit count or by a letter past f, throws out of
  // process instead of giving a refusal, so callers have two kinds of failure to handle.
  EXPECT_ANY_THROW(quillstone::rpc_args::process(parse({"--rpc-ssl-allowed-fingerprints=" + std::string(63, 'a')})));
  EXPECT_ANY_THROW(quillstone::rpc_args::process(parse({"--rpc-ssl-allowed-fingerprints=" + std::string(64, 'g')})));

  const auto paths = quillstone::rpc_args::process(
    parse({"--rpc-ssl-private-key=/k.pem", "--rpc-ssl-certificate=/c.pem", "--rpc-ssl-ca-certificates=/ca.pem"}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->ssl_options.auth.private_key_path, "/k.pem");
  EXPECT_EQ(paths->ssl_options.auth.certificate_path, "/c.pem");
  EXPECT_EQ(paths->ssl_options.ca_path, "/ca.pem");
}

// A certificate's fingerprint is the hash of its DER encoding. The test takes it once from the
// text openssl prints and once by hashing the DER file, then requires the parsed option to hold
// those same 32 bytes.
TEST(rpc_args, fingerprint_printed_by_openssl_is_taken_as_its_digest)
{
  no_rpc_login_env env;
  kavrel_test::temp_dir dir;
  const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
  ASSERT_EQ(kavrel_test::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=kavrel-test", "-days",
                                      "1", "-keyout", key, "-out", cert})
              .exit_code,
            0);
  // Kept in a named string because the match results below hold iterators into it.
  const std::string printed =
    kavrel_test::run_command({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert}).out;
  std::smatch m;
  // Captures what follows the equals sign, upper-case pairs with colons, and stops at the line
  // end.
  ASSERT_TRUE(std::regex_search(printed, m, std::regex("=([0-9A-F:]+)")));
  const std::string der = dir.file("cert.der");
  ASSERT_EQ(kavrel_test::run_command({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", der}).exit_code, 0);
  // With -r the digest comes first on the line, so its 64 hex digits are the leading characters
  // and the file name is cut off.
  const std::string der_hex = kavrel_test::run_command({"openssl", "dgst", "-sha256", "-r", der}).out.substr(0, 64);

  const auto config = quillstone::rpc_args::process(parse({"--rpc-ssl-allowed-fingerprints=" + m[1].str()}));
  ASSERT_TRUE(config);
  ASSERT_EQ(config->ssl_options.fingerprints().size(), 1u);
  const auto& fp = config->ssl_options.fingerprints()[0];
  EXPECT_EQ(kavrel_test::to_hex(fp.data(), fp.size()), der_hex);
}

TEST(rpc_args, any_certificate_option_exists_only_when_asked_for)
{
  // Without the flag the option is unknown to the parser, so the throw comes from parse before
  // process is involved.
  EXPECT_ANY_THROW(parse({"--rpc-ssl-allow-any-cert"}));
  const auto config = quillstone::rpc_args::process(parse({"--rpc-ssl-allow-any-cert"}, true), true);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ssl_options.verification, ssl_verification_t::verify_none);
}
