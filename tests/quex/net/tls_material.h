// Keys and certificates made once per test process with the openssl tool: a
// server identity for "localhost" and 127.0.0.1, a CA with a client
// certificate it signed, and an unrelated self-signed identity.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace net_test
{
  // key and cert are file paths, not PEM text, so they can go straight into openssl arguments;
  // fingerprint holds raw bytes, two hex digits to a byte.
  struct tls_identity
  {
    std::string key;
    std::string cert;
    std::vector<std::uint8_t> fingerprint;  // SHA-256 of the DER certificate
  };

  // The paths inside the four identities point into dir, so dir has to live as long as they are
  // used.
  struct tls_material
  {
    kavrel_test::temp_dir dir;
    tls_identity server, ca, client, other;
  };

  // Runs the tool to completion and throws on a non-zero exit, so later steps can rely on the
  // files it writes.
  inline void openssl(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = kavrel_test::run_command(argv);
    if (result.exit_code != 0)
      throw std::runtime_error("openssl " + args.at(0) + " failed");
  }

  // The fingerprint of a certificate given as PEM text.
  inline std::vector<std::uint8_t> fingerprint_of_pem(const std::string& pem)
  {
    const auto result =
      kavrel_test::run_command({"openssl", "x509", "-noout", "-fingerprint", "-sha256"}, pem);
    // Only the text after '=' is kept, because the label before it contains letters and digits
    // that would pass the hex filter below.
    const auto eq = result.out.find('=');
    if (result.exit_code != 0 || eq == std::string::npos)
      throw std::runtime_error("no fingerprint");
    std::string hex;
    // Drops the colons and the line end: "AB:CD\n" becomes "ABCD", which is two bytes.
    for (const char c : result.out.substr(eq + 1))
      if (std::isxdigit(static_cast<unsigned char>(c)))
        hex += c;
    const auto bytes = kavrel_test::from_hex(hex);
    return {bytes.begin(), bytes.end()};
  }

  // The fingerprint of a certificate file as the openssl tool prints it.
  inline std::vector<std::uint8_t> fingerprint_of(const std::string& cert)
  {
    // A file that cannot be opened gives empty text; the tool then fails on it and
    // fingerprint_of_pem throws.
    std::ifstream file(cert);
    std::ostringstream pem;
    pem << file.rdbuf();
    return fingerprint_of_pem(pem.str());
  }

  inline const tls_material& tls()
  {
    // The static is initialised once, even with several threads calling. If a step throws, nothing
    // is stored and the next call starts again.
    static const std::unique_ptr<tls_material> material = [] {
      auto owner = std::make_unique<tls_material>();
      tls_material& m = *owner;
      const auto path = [&m](const std::string& name) { return m.dir.file(name); };
      // "-days" and "2" must stay the last two elements, since the client request below cuts them
      // off by position. "-nodes" leaves the keys unencrypted, so nothing asks for a passphrase.
      const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
      const auto self_signed = [&](tls_identity& id, const std::string& name, const std::string& subject,
                                   const std::vector<std::string>& extra) {
        id.key = path(name + ".key");
        id.cert = path(name + ".crt");
        std::vector<std::string> args{"req", "-x509", "-subj", subject, "-keyout", id.key, "-out", id.cert};
        args.insert(args.end(), ec.begin(), ec.end());
        args.insert(args.end(), extra.begin(), extra.end());
        openssl(args);
        // Has to follow the openssl call, which writes the certificate read here.
        id.fingerprint = fingerprint_of(id.cert);
      };
      self_signed(m.server, "server", "/CN=localhost", {"-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
      self_signed(m.ca, "ca", "/CN=test-ca", {});
      self_signed(m.other, "other", "/CN=other", {});

      m.client.key = path("client.key");
      m.client.cert = path("client.crt");
      std::vector<std::string> request{"req", "-new", "-subj", "/CN=client", "-keyout", m.client.key, "-out", path("client.csr")};
      // A plain request carries no validity period; the signing step below sets it.
      request.insert(request.end(), ec.begin(), ec.end() - 2);
      openssl(request);
      // Needs the CA files from self_signed as well as the request just written.
      openssl({"x509", "-req", "-in", path("client.csr"), "-CA", m.ca.cert, "-CAkey", m.ca.key, "-set_serial", "2",
               "-days", "2", "-out", m.client.cert});
      m.client.fingerprint = fingerprint_of(m.client.cert);
      return owner;
    }();
    return *material;
  }
}
