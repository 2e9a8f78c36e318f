#include "net/ssl_certificates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "file_io_utils.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.ssl"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      // 182 days.
      constexpr long certificate_lifetime = 15724800;

      struct generation
      {
        EVP_PKEY* pkey = nullptr;
        X509* cert = nullptr;
        EVP_PKEY_CTX* ctx = nullptr;
        BIGNUM* exponent = nullptr;
        EC_GROUP* group = nullptr;

        ~generation()
        {
          EVP_PKEY_CTX_free(ctx);
          BN_free(exponent);
          EC_GROUP_free(group);
          EVP_PKEY_free(pkey);
          X509_free(cert);
        }

        bool failed(const char* text)
        {
          MERROR(text);
          return false;
        }

        // Hands both objects to the caller.
        bool release(EVP_PKEY*& out_pkey, X509*& out_cert)
        {
          out_pkey = pkey;
          out_cert = cert;
          pkey = nullptr;
          cert = nullptr;
          return true;
        }

        // The certificate over the generated key.
        bool certify()
        {
          cert = X509_new();
          if (!cert)
            return failed("Failed to create new X509 certificate");
          ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
          X509_gmtime_adj(X509_getm_notBefore(cert), 0);
          X509_gmtime_adj(X509_getm_notAfter(cert), certificate_lifetime);
          if (!X509_set_pubkey(cert, pkey))
            return failed("Error setting pubkey on certificate");
          X509_set_issuer_name(cert, X509_get_subject_name(cert));
          if (X509_sign(cert, pkey, EVP_sha256()) == 0)
            return failed("Error signing certificate");
          return true;
        }
      };

      boost::system::error_code errno_code(int value)
      {
        return boost::system::error_code(value, boost::system::system_category());
      }

      boost::system::error_code openssl_code()
      {
        return boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
      }

      bool exists(const std::string& path) noexcept
      {
        try
        {
          return file_io_utils::is_file_exist(path);
        }
        catch (...)
        {
          return false;
        }
      }

      // Creates the file owner-only (0600) or truncates it, then gives it
      // `mode` before the caller writes a byte: a private key is never
      // readable by others, not even between creation and the change of
      // mode.
      FILE* open_for_writing(const std::string& path, mode_t mode, boost::system::error_code& error)
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
        {
          error = errno_code(errno);
          return nullptr;
        }
        if (::fchmod(fd, mode) != 0)
        {
          error = errno_code(errno);
          ::close(fd);
          return nullptr;
        }
        FILE* const file = ::fdopen(fd, "wb");
        if (!file)
        {
          error = errno_code(errno);
          ::close(fd);
        }
        return file;
      }
    }

    bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert)
    {
      MINFO("Generating SSL certificate");
      generation g;
      g.ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
      if (!g.ctx)
        return g.failed("Error allocating RSA private key");
      g.exponent = BN_new();
      if (!g.exponent || !BN_set_word(g.exponent, RSA_F4))
        return g.failed("Error allocating exponent");
      if (EVP_PKEY_keygen_init(g.ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(g.ctx, 4096) <= 0 ||
          EVP_PKEY_CTX_set1_rsa_keygen_pubexp(g.ctx, g.exponent) <= 0 || EVP_PKEY_keygen(g.ctx, &g.pkey) <= 0 ||
          !g.pkey)
        return g.failed("Error generating RSA private key");
      if (!g.certify())
        return false;
      return g.release(pkey, cert);
    }

    bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int nid)
    {
      MINFO("Generating SSL certificate");
      generation g;
      g.group = EC_GROUP_new_by_curve_name(nid);
      if (!g.group)
      {
        MERROR("Error getting EC group " << nid);
        return false;
      }
      EC_GROUP_set_asn1_flag(g.group, OPENSSL_EC_NAMED_CURVE);
      EC_GROUP_set_point_conversion_form(g.group, POINT_CONVERSION_UNCOMPRESSED);
      if (EC_GROUP_check(g.group, nullptr) != 1)
      {
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        MERROR("Group failed check: " << (reason ? reason : ""));
        return false;
      }
      g.ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
      if (!g.ctx || EVP_PKEY_keygen_init(g.ctx) <= 0)
        return g.failed("Error allocating EC private key");
      if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(g.ctx, nid) <= 0 ||
          EVP_PKEY_CTX_set_ec_param_enc(g.ctx, OPENSSL_EC_NAMED_CURVE) <= 0)
        return g.failed("Error setting EC group");
      if (EVP_PKEY_keygen(g.ctx, &g.pkey) <= 0 || !g.pkey)
        return g.failed("Error generating EC private key");
      if (!g.certify())
        return false;
      return g.release(pkey, cert);
    }

    boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const std::string& base)
    {
      const auto invalid = errno_code(EINVAL);
      SSL_CTX* const ctx = ssl.native_handle();
      if (!ctx)
      {
        MERROR("Context is null");
        return invalid;
      }
      if (base.empty())
      {
        MERROR("Need filename");
        return invalid;
      }

      struct connection_object
      {
        SSL* ssl;
        ~connection_object() { SSL_free(ssl); }
      } connection{SSL_new(ctx)};
      if (!connection.ssl)
        return invalid;
      EVP_PKEY* const key = SSL_get_privatekey(connection.ssl);
      X509* const cert = SSL_get_certificate(connection.ssl);
      if (!key || !cert)
        return invalid;

      const std::string key_path = base + ".key";
      boost::system::error_code error;
      FILE* file = open_for_writing(key_path, S_IRUSR, error);
      if (!file)
      {
        if (exists(key_path))
          MERROR("Permission denied to overwrite SSL private key file: '" << key_path << "'");
        else
          MERROR("Could not open SSL private key file for writing: '" << key_path << "'");
        return error;
      }
      if (!PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr))
      {
        std::fclose(file);
        return openssl_code();
      }
      if (std::fclose(file) != 0)
        return errno_code(errno);

      const std::string cert_path = base + ".crt";
      file = open_for_writing(cert_path, S_IRUSR | S_IRGRP | S_IROTH, error);
      if (!file)
        return error;
      if (!PEM_write_X509(file, cert))
      {
        std::fclose(file);
        return openssl_code();
      }
      if (std::fclose(file) != 0)
        return errno_code(errno);
      return {};
    }
  }
}
