// TLS options, detection, contexts, generated identities and the blocking
// handshake, checked against the openssl tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "log_capture.h"
#include "net/net_ssl.h"
#include "net/ssl_certificates.h"
#include "test_support.h"
#include "tls_material.h"

namespace nu = quex::net_utils;

namespace
{
  // Returns the certificate as PEM text, built in a memory BIO, so no file is needed. The caller
  // keeps ownership of cert.
  std::string pem_of(X509* cert)
  {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO and carry no terminator, so they are copied by length, and
    // before BIO_free releases them.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }

  // Runs "openssl x509" on a PEM certificate with the given output options. No -in is passed, so
  // the tool takes the certificate from its standard input, and -noout keeps it from echoing the
  // PEM back. The exit code is dropped here; a failed run shows up as text that the callers'
  // searches do not find.
  std::string openssl_text(const std::string& pem, const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"openssl", "x509", "-noout"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kavrel_test::run_command(argv, pem).out;
  }

  // The identity a context generates when given no files: a 4096-bit RSA
  // key is slow to make, so one is made per test process.
  boost::asio::ssl::context& generated_context()
  {
    // The static is initialised on the first call, whichever test makes it, and later calls return
    // the same object. Tests must therefore only read from this context, or the outcome would
    // depend on their order.
    static boost::asio::ssl::context context = [] {
      // The capture has to exist before create_context runs, since the message is logged during
      // that call.
      kavrel_test::log_capture logs("net.ssl:INFO");
      auto made = nu::ssl_options_t{nu::ssl_support_t::enabled}.create_context();
      EXPECT_TRUE(logs.has("Generating SSL certificate")) << logs.all_text();
      return made;
    }();
    return context;
  }

  // Length of the validity period, independent of the current time. ASN1_TIME_diff splits the span
  // into whole days and a remainder below one day, so both parts are added: 182 days and 0 seconds
  // give 182 * 86400 = 15724800.
  long validity_seconds(X509* cert)
  {
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    return days * 86400L + seconds;
  }
}

TEST(ssl_options, reads_support_modes_exactly)
{
  struct
  {
    const char* text;
    bool ok;
    // The mode expected after the call. In the rejected rows it is the value the variable starts
    // with, so they also check that a failed parse leaves the output alone.
    nu::ssl_support_t mode;
  } cases[] = {{"autodetect", true, nu::ssl_support_t::autodetect},
               {"enabled", true, nu::ssl_support_t::enabled},
               {"disabled", true, nu::ssl_support_t::disabled},
               {"Enabled", false, nu::ssl_support_t::enabled},
               {"AUTODETECT", false, nu::ssl_support_t::enabled},
               {"enabled ", false, nu::ssl_support_t::enabled},
               {"", false, nu::ssl_support_t::enabled}};
  for (const auto& c : cases)
  {
    nu::ssl_support_t mode = nu::ssl_support_t::enabled;
    EXPECT_EQ(nu::ssl_support_from_string(mode, c.text), c.ok) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

// Two ways lead to strong verification here: a host name ending in exactly ".onion" or ".i2p",
// whatever the mode, or one of the two user modes, whatever the host. An upper-case suffix, a
// trailing dot or a bare "i2p" does not count as such a name, so those rows are decided by the
// mode alone.
TEST(ssl_options, strong_verification_by_host_and_mode)
{
  using v = nu::ssl_verification_t;
  struct
  {
    const char* host;
    v mode;
    bool strong;
  } cases[] = {
    {"abc.onion", v::verify_none, true},
    {"abc.onion", v::verify_system_ca, true},
    {"ABC.ONION", v::verify_system_ca, false},
    {"ABC.ONION", v::verify_user_ca, true},
    {"abc.onion.", v::verify_none, false},
    {"abc.onion.", v::verify_user_certificates, true},
    {".i2p", v::verify_none, true},
    {"i2p", v::verify_none, false},
    {"node.example", v::verify_system_ca, false},
    {"node.example", v::verify_user_certificates, true},
    {"node.example", v::verify_user_ca, true},
  };
  for (const auto& c : cases)
  {
    // With support enabled each user mode is enforced without fingerprints or a CA file, which
    // leaves host and mode as the only things that vary.
    nu::ssl_options_t options{nu::ssl_support_t::enabled};
    options.verification = c.mode;
    EXPECT_EQ(options.has_strong_verification(c.host), c.strong) << c.host << " " << int(c.mode);
  }
}

TEST(ssl_options, strong_only_where_a_failed_check_fails_the_connection)
{
  // Under autodetect an unverified peer gets through with a warning unless
  // a CA file or fingerprints are given or the peer is marked trusted.
  using s = nu::ssl_support_t;
  using v = nu::ssl_verification_t;
  struct
  {
    s support;
    v mode;
    bool fingerprint, ca, trusted;
    // The expected verification_enforced() result. Under autodetect it takes a checking mode plus
    // one of the three flags; under enabled the mode is enough; under disabled, or with
    // verify_none, the flags change nothing.
    bool enforced;
  } cases[] = {
    {s::autodetect, v::verify_user_certificates, false, false, false, false},
    {s::autodetect, v::verify_user_certificates, true, false, false, true},
    {s::autodetect, v::verify_user_ca, false, true, false, true},
    {s::autodetect, v::verify_user_ca, false, false, true, true},
    {s::autodetect, v::verify_system_ca, false, false, false, false},
    {s::autodetect, v::verify_none, true, true, true, false},
    {s::enabled, v::verify_user_certificates, false, false, false, true},
    {s::enabled, v::verify_system_ca, false, false, false, true},
    {s::disabled, v::verify_user_certificates, true, true, true, false},
  };
  for (const auto& c : cases)
  {
    // The table only varies whether a fingerprint is given, so its content is arbitrary. This
    // constructor also sets support and verification itself, which is why both are assigned
    // afterwards and not before.
    nu::ssl_options_t options(c.fingerprint ? std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(32, 7)}
                                            : std::vector<std::vector<std::uint8_t>>{},
                              c.ca ? "ca.pem" : "");
    options.support = c.support;
    options.verification = c.mode;
    options.trusted_peer = c.trusted;
    const std::string label = std::to_string(int(c.support)) + "/" + std::to_string(int(c.mode)) + "/" +
                              std::to_string(c.fingerprint) + std::to_string(c.ca) + std::to_string(c.trusted);
    EXPECT_EQ(options.verification_enforced(), c.enforced) << label;
    // For an ordinary host, enforcement alone is not enough. The row with enabled and
    // verify_system_ca is enforced and still not strong, because the mode is not one of the user
    // modes.
    const bool user_mode = c.mode == v::verify_user_certificates || c.mode == v::verify_user_ca;
    EXPECT_EQ(options.has_strong_verification("node.example"), user_mode && c.enforced) << label;
    // An onion or I2P name is authenticated by its own network.
    EXPECT_TRUE(options.has_strong_verification("abc.onion")) << label;
  }
}

TEST(ssl_options, detects_a_client_hello_in_nine_bytes)
{
  struct
  {
    // Nine bytes: record type 16, version 0301, record length 00c4, handshake type 01, then a
    // three-byte message length. The message has a four-byte header of its own, so the first row
    // fits exactly: 0xc0 + 4 = 192 + 4 = 196 = 0xc4. With a length of 0000c4 the message would
    // need 200 bytes in a record of 196, and is refused.
    std::string hex;
    bool tls;
  } cases[] = {
    {"160301 00c4 01 0000c0", true},
    {"160303 0204 01 000200", true},
    {"160301 00c4 01 0100c0", false},  // handshake message of 64 KiB or more
    {"160301 00c4 01 0000c4", false},  // message larger than its record
    {"160301 00c4 02 0000c0", false},  // not a ClientHello
    {"170301 00c4 01 0000c0", false},  // not a handshake record
    {"160201 00c4 01 0000c0", false},  // record major version 2
    {"160301 00c4 01 0000", false},    // eight bytes
    {"474554 202f20 485454", false},   // "GET / HTT"
  };
  for (const auto& c : cases)
  {
    std::string hex;
    // The spaces only group the fields for the reader and are removed before decoding.
    for (const char ch : c.hex)
      if (ch != ' ')
        hex += ch;
    const auto bytes = kavrel_test::from_hex(hex);
    EXPECT_EQ(nu::is_ssl(bytes.data(), bytes.size()), c.tls) << c.hex;
  }
  // The record's minor version and later bytes do not matter.
  const auto longer = kavrel_test::from_hex("1603ff00c4010000c0ffffff");
  EXPECT_TRUE(nu::is_ssl(longer.data(), longer.size()));
}

TEST(ssl_options, keeps_fingerprints_sorted_with_duplicates)
{
  const nu::ssl_options_t options({{3, 1}, {1, 2}, {3, 1}, {0xff}, {1}}, "ca.pem");
  // The order is lexicographic by unsigned byte: {1} comes before {1, 2} because it is a prefix of
  // it, and {0xff} comes last. Both copies of {3, 1} stay, so the size equals the number of
  // fingerprints passed in.
  const std::vector<std::vector<std::uint8_t>> sorted{{1}, {1, 2}, {3, 1}, {3, 1}, {0xff}};
  EXPECT_EQ(options.fingerprints(), sorted);
  EXPECT_EQ(options.support, nu::ssl_support_t::enabled);
  EXPECT_EQ(options.verification, nu::ssl_verification_t::verify_user_certificates);
  EXPECT_EQ(options.ca_path, "ca.pem");
  // The conversion to bool tells whether TLS is in use at all: true for the enabled options above,
  // false for default-constructed ones.
  EXPECT_TRUE(static_cast<bool>(options));
  EXPECT_FALSE(static_cast<bool>(nu::ssl_options_t{}));
  // The starting verification mode depends on the constructor: none for the default one, the
  // system CAs when only a support mode is given, and user certificates when fingerprints and a CA
  // path are given.
  EXPECT_EQ(nu::ssl_options_t{}.verification, nu::ssl_verification_t::verify_none);
  EXPECT_EQ(nu::ssl_options_t{nu::ssl_support_t::autodetect}.verification, nu::ssl_verification_t::verify_system_ca);
}

TEST(ssl_context, disabled_options_leave_the_context_as_asio_makes_it)
{
  // A freshly made context serves as the reference, because the default option bits depend on the
  // OpenSSL and asio versions in use.
  boost::asio::ssl::context plain{boost::asio::ssl::context::sslv23};
  auto context = nu::ssl_options_t{}.create_context();
  EXPECT_EQ(SSL_CTX_get_options(context.native_handle()), SSL_CTX_get_options(plain.native_handle()));
  // Disabled options must not lead to a generated identity either.
  EXPECT_EQ(SSL_CTX_get0_certificate(context.native_handle()), nullptr);
}

TEST(ssl_context, hardens_versions_ciphers_and_resumption)
{
  const auto& m = net_test::tls();
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  // Supplying key files keeps create_context from generating an RSA key, which would slow the test
  // down.
  options.auth = {m.server.key, m.server.cert};
  auto context = options.create_context();
  SSL_CTX* const ctx = context.native_handle();
  const auto flags = SSL_CTX_get_options(ctx);
  for (const auto bit : {SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TICKET, SSL_OP_NO_RENEGOTIATION,
                         SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NO_COMPRESSION,
                         SSL_OP_CIPHER_SERVER_PREFERENCE})
    EXPECT_NE(flags & bit, 0u) << std::hex << bit;
  EXPECT_EQ(flags & SSL_OP_LEGACY_SERVER_CONNECT, 0u);
  // Sessions could be resumed from a ticket or from the server's cache. The ticket option above
  // closes the first way and this the second.
  EXPECT_EQ(SSL_CTX_get_session_cache_mode(ctx), SSL_SESS_CACHE_OFF);
  EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);

  // TLS 1.2 suites: forward secrecy and AEAD only.
  SSL* ssl = SSL_new(ctx);
  // The list is asked of a connection object because it is then filtered by the protocol versions
  // and security settings in force. The call hands over the stack but not the ciphers in it, so
  // only the stack is freed below.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
  {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    const std::string name = SSL_CIPHER_get_name(cipher);
    // TLS 1.3 suite names, such as TLS_AES_128_GCM_SHA256, do not mention the key exchange, so the
    // prefix check below cannot apply to them.
    if (std::string(SSL_CIPHER_get_version(cipher)) == "TLSv1.3")
      continue;
    // rfind with position 0 is a starts-with test. ECDHE-RSA-AES128-GCM-SHA256 passes both checks,
    // while ECDHE-RSA-AES128-SHA256 passes this one and fails the next, being a CBC suite.
    EXPECT_EQ(name.rfind("ECDHE-", 0), 0u) << name;
    EXPECT_TRUE(name.find("GCM") != std::string::npos || name.find("CHACHA20") != std::string::npos) << name;
  }
  sk_SSL_CIPHER_free(ciphers);
  SSL_free(ssl);

  nu::ssl_options_t pinned({m.other.fingerprint}, "");
  pinned.auth = options.auth;
  auto pinned_context = pinned.create_context();
  // With fingerprints and no CA path the depth is 0, which leaves no room for intermediate
  // certificates in the peer's chain.
  EXPECT_EQ(SSL_CTX_get_verify_depth(pinned_context.native_handle()), 0);
}

TEST(ssl_context, refuses_incomplete_or_missing_key_files)
{
  const auto& m = net_test::tls();
  kavrel_test::temp_dir dir;
  // These are only paths inside the fresh directory. Nothing creates the files, and the directory
  // keeps the names from matching anything real.
  const std::string absent_key = dir.file("absent.key"), absent_cert = dir.file("absent.crt");
  struct
  {
    std::string key, cert;
    std::string message;
  } cases[] = {
    {m.server.key, "", "private key and certificate must be either both given or both empty"},
    {"", m.server.cert, "private key and certificate must be either both given or both empty"},
    {m.server.key, absent_cert, "private key is present, but certificate file '" + absent_cert + "' is missing"},
    {absent_key, m.server.cert, "certificate is present, but private key file '" + absent_key + "' is missing"},
  };
  for (const auto& c : cases)
  {
    nu::ssl_options_t options{nu::ssl_support_t::enabled};
    options.auth = {c.key, c.cert};
    // A new capture for each row, so that a message logged for an earlier row cannot satisfy the
    // check.
    kavrel_test::log_capture logs("net.ssl:ERROR");
    try
    {
      options.create_context();
      ADD_FAILURE() << c.message;
    }
    catch (const std::runtime_error& e)
    {
      // The whole text is compared. A boost system_error is a runtime_error too and would be
      // caught here, but its text also carries a description of the error code, so it would not
      // match.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(logs.has(c.message)) << logs.all_text();
  }

  // Both absent: loading the key fails with the TLS layer's error.
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  options.auth = {absent_key, absent_cert};
  kavrel_test::log_capture logs("net.ssl:ERROR");
  EXPECT_THROW(options.create_context(), boost::system::system_error);
  EXPECT_TRUE(logs.has("Failed to load private key file '" + absent_key + "' into SSL context")) << logs.all_text();

  nu::ssl_options_t user_ca{nu::ssl_support_t::enabled};
  user_ca.verification = nu::ssl_verification_t::verify_user_ca;
  user_ca.ca_path = dir.file("no-ca.pem");
  // The identity is valid, so the CA file is the only input that can make create_context fail.
  user_ca.auth = {m.server.key, m.server.cert};
  try
  {
    user_ca.create_context();
    ADD_FAILURE() << "a missing CA file was accepted";
  }
  catch (const boost::system::system_error& e)
  {
    // Only the start is compared, because system_error appends the description of the error code
    // after the message.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load user CA file at " + user_ca.ca_path, 0), 0u) << e.what();
  }
}

TEST(ssl_certificates, generated_rsa_identity_as_openssl_reads_it)
{
  // The context generates its own identity when given no files.
  X509* const cert = SSL_CTX_get0_certificate(generated_context().native_handle());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(validity_seconds(cert), 15724800);

  const std::string pem = pem_of(cert);
  const std::string text = openssl_text(pem, {"-text", "-serial", "-subject", "-issuer"});
  EXPECT_NE(text.find("serial=01"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (4096 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
  // The line breaks on both sides show that the name is empty. Searching for "subject=" alone
  // would also match a certificate with a name.
  EXPECT_NE(text.find("\nsubject=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nissuer=\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;

  // Signed with its own key.
  kavrel_test::temp_dir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(dir.file("self.pem")) << pem;
  // The certificate is both the trust anchor and the one being checked, and -no-CApath keeps the
  // system's certificate directory from supplying another issuer.
  const auto verified = kavrel_test::run_command({"openssl", "verify", "-no-CApath", "-CAfile", dir.file("self.pem"),
                                                  dir.file("self.pem")});
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
}

TEST(ssl_certificates, elliptic_curve_identity_and_unknown_curves)
{
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // On success the key and the certificate belong to the caller, which is why both are freed
  // further down.
  ASSERT_TRUE(nu::create_ec_ssl_certificate(key, cert, NID_X9_62_prime256v1));
  const std::string text = openssl_text(pem_of(cert), {"-text"});
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_EQ(validity_seconds(cert), 15724800);
  // Checks the certificate's signature with the key returned beside it, which shows that it is
  // self-signed and that the two form a pair.
  EXPECT_EQ(X509_verify(cert, key), 1);
  EVP_PKEY_free(key);
  X509_free(cert);

  kavrel_test::log_capture logs("net.ssl:ERROR");
  // NID_sha256 is a valid OpenSSL identifier, but of a digest and not of a curve, so the group
  // lookup fails.
  EXPECT_FALSE(nu::create_ec_ssl_certificate(key, cert, NID_sha256));
  EXPECT_TRUE(logs.has("Error getting EC group " + std::to_string(NID_sha256))) << logs.all_text();
}

TEST(ssl_certificates, stores_the_generated_identity_with_an_owner_only_key)
{
  auto& context = generated_context();
  kavrel_test::temp_dir dir;

  kavrel_test::log_capture logs("net.ssl:ERROR");
  EXPECT_EQ(nu::store_ssl_keys(context, ""), boost::system::errc::invalid_argument);
  EXPECT_TRUE(logs.has("Need filename"));
  boost::asio::ssl::context empty{boost::asio::ssl::context::tlsv12};
  // A context without an identity gets the same error as an empty name, although the path itself
  // is usable.
  EXPECT_EQ(nu::store_ssl_keys(empty, dir.file("none")), boost::system::errc::invalid_argument);

  // The suffixes go after an extension the base already has.
  const std::string base = dir.file("identity.pem");
  // An error code converts to true when it holds an error, so ASSERT_FALSE asks for success.
  ASSERT_FALSE(nu::store_ssl_keys(context, base));
  struct stat key_stat{}, cert_stat{};
  ASSERT_EQ(::stat((base + ".key").c_str(), &key_stat), 0);
  ASSERT_EQ(::stat((base + ".crt").c_str(), &cert_stat), 0);
  // The mask drops the file type bits that st_mode also carries. 0400 lets only the owner read the
  // key, and 0444 lets everybody read the certificate.
  EXPECT_EQ(key_stat.st_mode & 0777, 0400u);
  EXPECT_EQ(cert_stat.st_mode & 0777, 0444u);

  // The openssl tool reads back the generated certificate and finds the key
  // to be its pair.
  const auto text = kavrel_test::run_command({"openssl", "x509", "-in", base + ".crt", "-noout", "-serial", "-enddate",
                                              "-pubkey"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("serial=01"), std::string::npos) << text.out;
  const auto key_public = kavrel_test::run_command({"openssl", "pkey", "-in", base + ".key", "-pubout"});
  EXPECT_EQ(key_public.exit_code, 0);
  EXPECT_FALSE(key_public.out.empty());
  // Both commands print the public key as the same PEM block, so the block derived from the
  // private key must appear word for word in the certificate's output.
  EXPECT_NE(text.out.find(key_public.out), std::string::npos) << text.out << key_public.out;
  // Compares the stored certificate with the one still in the context, so a different certificate
  // for the same key would be noticed.
  EXPECT_EQ(net_test::fingerprint_of(base + ".crt"),
            net_test::fingerprint_of_pem(pem_of(SSL_CTX_get0_certificate(context.native_handle()))));

  // An owner-read-only key is not overwritten (the superuser reads past
  // permissions, so the check means nothing there).
  if (::geteuid() != 0)
  {
    EXPECT_TRUE(nu::store_ssl_keys(context, base));
    EXPECT_TRUE(logs.has("Permission denied to overwrite SSL private key file: '" + base + ".key'")) << logs.all_text();
  }
}

TEST(ssl_certificates, an_existing_key_file_is_made_owner_only_before_it_is_written)
{
  kavrel_test::temp_dir dir;
  const std::string base = dir.file("reused");
  {
    // The inner block closes the stream, so the old content is on disk before the mode is changed
    // and the file is reused.
    std::ofstream(base + ".key") << "old";
  }
  // The mode is set explicitly because the one given at creation depends on the umask. Everybody
  // may read and write the file at this point, so the 0400 found later must come from
  // store_ssl_keys.
  ASSERT_EQ(::chmod((base + ".key").c_str(), 0666), 0);
  ASSERT_FALSE(nu::store_ssl_keys(generated_context(), base));
  struct stat key_stat{};
  ASSERT_EQ(::stat((base + ".key").c_str(), &key_stat), 0);
  EXPECT_EQ(key_stat.st_mode & 0777, 0400u);
  // openssl parses the file as a private key, which it could not do if the old content were still
  // all there was.
  const auto check = kavrel_test::run_command({"openssl", "pkey", "-in", base + ".key", "-noout"});
  EXPECT_EQ(check.exit_code, 0);
}

TEST(ssl_handshake, gives_up_at_its_deadline_and_closes_the_socket)
{
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The kernel completes the TCP connection from the
  // listen queue although nothing calls accept, so the client connects and then waits for an
  // answer that does not come.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  // Without verification a certificate check cannot be the reason for the failure.
  options.verification = nu::ssl_verification_t::verify_none;
  options.auth = {net_test::tls().other.key, net_test::tls().other.cert};
  auto context = options.create_context();
  nu::ssl_stream stream(io, context);
  stream.next_layer().connect(silent.local_endpoint());

  kavrel_test::log_capture logs("net.ssl:ERROR");
  const auto start = std::chrono::steady_clock::now();
  // No thread runs io in this test, so handshake has to drive it itself until it finishes or the
  // 200 ms are over.
  EXPECT_FALSE(options.handshake(io, stream, boost::asio::ssl::stream_base::client, boost::asio::const_buffer{}, "",
                                 200));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the call waited for its deadline and did not fail early. The upper
  // bound is far larger so that a busy machine does not break the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_FALSE(stream.next_layer().is_open());
  // Exactly one line: the timer expiring and the handshake being cut off must not each report the
  // failure.
  EXPECT_EQ(logs.count("SSL handshake failed, connection dropped: "), 1u) << logs.all_text();
}

TEST(ssl_handshake, an_io_context_stopped_before_the_handshake_ran_is_a_failure)
{
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  nu::ssl_options_t options{nu::ssl_support_t::enabled};
  options.verification = nu::ssl_verification_t::verify_none;
  options.auth = {net_test::tls().other.key, net_test::tls().other.cert};
  auto context = options.create_context();
  {
    // The stream lives in this inner block so that it is destroyed while handlers may still be
    // queued in io, which outlives it.
    nu::ssl_stream stream(io, context);
    stream.next_layer().connect(silent.local_endpoint());

    // Somebody stops the context before either handler of the handshake has
    // run.
    boost::asio::post(io, [&io] { io.stop(); });
    kavrel_test::log_capture logs("net.ssl:ERROR");
    // The stop was posted first, so it is queued ahead of what the handshake adds. The deadline of
    // 5000 ms only keeps the test from hanging if the stop goes unnoticed.
    EXPECT_FALSE(options.handshake(io, stream, boost::asio::ssl::stream_base::client, boost::asio::const_buffer{}, "",
                                   5000));
    EXPECT_EQ(logs.count("SSL handshake failed, connection dropped: "), 1u) << logs.all_text();
    EXPECT_FALSE(stream.next_layer().is_open());
  }
  // The handlers left behind run after the stream is gone without touching
  // it.
  io.restart();
  // A stopped context runs nothing until it is restarted, hence the call above. There is no
  // expectation to check here: the test passes if the leftover handlers finish without using the
  // destroyed stream, and the time limit bounds the wait for them.
  io.run_for(std::chrono::milliseconds(200));
}

