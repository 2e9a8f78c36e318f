// Generated TLS identities: a fresh key with a self-signed certificate for
// contexts configured without key and certificate files, and the writer that
// saves a context's key and certificate as PEM files.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>
#include <openssl/types.h>

namespace boost
{
  namespace asio
  {
    namespace ssl
    {
      class context;
    }
  }
}

namespace quex
{
  namespace net_utils
  {
    // A 4096-bit RSA key (exponent 65537) and a certificate for it: serial 1,
    // empty subject and issuer, valid from now for 182 days, signed with
    // SHA-256. On success the caller owns and frees both objects; on failure
    // nothing is left allocated and the outputs must not be used.
    bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert);
    // The same certificate over a key on the curve with OpenSSL number `nid`.
    bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int nid);

    // Writes the context's private key to `base` + ".key" (owner read only)
    // and its certificate to `base` + ".crt" (read only for everybody).
    boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const std::string& base);
  }
}
