// TLS settings of a server or a client: whether TLS is used, how the peer is
// verified, which peer certificates are allowed by fingerprint, which file of
// trusted certificates applies and which key and certificate this side
// presents. This header stays free of Asio and OpenSSL so that option records
// can be held anywhere; the members that build and use TLS streams are
// defined with the TLS code ("net/net_ssl.h").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boost
{
  namespace asio
  {
    class io_context;
    class const_buffer;
    namespace ssl
    {
      class context;
      class verify_context;
    }
  }
}

namespace quex
{
  namespace net_utils
  {
    enum class ssl_support_t : std::uint8_t
    {
      disabled = 0,
      enabled = 1,
      autodetect = 2,
    };

    enum class ssl_verification_t : std::uint8_t
    {
      verify_none = 0,               // nobody is checked
      verify_system_ca = 1,          // chain to the system trust store, host name checked when given
      verify_user_certificates = 2,  // the peer's own certificate is in the trusted file
      verify_user_ca = 3,            // chain to a certificate in the trusted file
    };

    struct ssl_authentication_t
    {
      std::string private_key_path;
      std::string certificate_path;

      // Loads both PEM files into the context; throws the TLS layer's
      // boost::system::system_error on failure.
      void use_ssl_certificate(boost::asio::ssl::context& ssl_context) const;
    };

    class ssl_options_t
    {
    public:
      // Disabled, no verification, nothing configured.
      ssl_options_t() : fingerprints_(), ca_path(), auth(), support(ssl_support_t::disabled),
                        verification(ssl_verification_t::verify_none), trusted_peer(false)
      {}

      // A support mode with verification against the system trust store.
      explicit ssl_options_t(ssl_support_t support)
        : fingerprints_(), ca_path(), auth(), support(support), verification(ssl_verification_t::verify_system_ca),
          trusted_peer(false)
      {}

      // TLS required; peers accepted by listed SHA-256 fingerprint (sorted
      // here, duplicates kept) or by the trusted file.
      ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path);

      explicit operator bool() const noexcept { return support != ssl_support_t::disabled; }

      // Whether a peer that fails verification fails the connection. Under
      // autodetect an unverified peer is otherwise let through with a warning
      // (and a client may fall back to plain TCP); once the user named a CA
      // file or fingerprints, or marked the peer trusted, that would silently
      // undo what was asked for, so the check is enforced and nothing falls
      // back.
      bool verification_enforced() const noexcept;

      // Whether a connection to `host` counts as strongly verified: onion
      // and I2P names always do (the anonymity network authenticates the
      // peer); other hosts only under the user-file modes, and only when
      // that verification is enforced.
      bool has_strong_verification(const std::string& host) const noexcept;

      // Sorted SHA-256 digests of allowed peer certificates (DER).
      const std::vector<std::vector<std::uint8_t>>& fingerprints() const noexcept { return fingerprints_; }

      // Builds the context for these options; with support disabled the
      // context is returned as Asio makes it. Throws on bad key, certificate
      // or CA files.
      boost::asio::ssl::context create_context() const;

      // The same context for the client side of connections. Without key
      // and certificate files it generates its identity only when a server
      // asks for a client certificate, not when it is built.
      boost::asio::ssl::context create_client_context() const;

      // Prepares a stream for its handshake: no-delay, the host as server
      // name (client role), the verification mode and decision. The options
      // must outlive the handshake.
      template <typename Stream>
      void configure(Stream& socket, typename Stream::handshake_type type, const std::string& host = {}) const;

      // Whether the peer's own certificate is listed.
      bool has_fingerprint(boost::asio::ssl::verify_context& ctx) const;

      // Blocking handshake: runs `io_service` on the calling thread until the
      // handshake completes or `timeout_ms` passes; on failure the socket is
      // closed. `received` holds bytes already read from the peer.
      template <typename Stream>
      bool handshake(boost::asio::io_context& io_service, Stream& socket, typename Stream::handshake_type type,
                     const boost::asio::const_buffer& received, const std::string& host, std::uint64_t timeout_ms) const;

    private:
      boost::asio::ssl::context build_context(bool client) const;

      std::vector<std::vector<std::uint8_t>> fingerprints_;

    public:
      std::string ca_path;
      ssl_authentication_t auth;
      ssl_support_t support;
      ssl_verification_t verification;
      // Set by the owner for a peer the user marked as trusted: its
      // verification is enforced even under autodetect.
      bool trusted_peer;
    };

    // "autodetect", "disabled" or "enabled", exactly; anything else leaves
    // `ssl` unchanged and answers false.
    bool ssl_support_from_string(ssl_support_t& ssl, const std::string& text);

    // Whether the first bytes received on a connection start a TLS
    // ClientHello; needs at least 9 bytes.
    bool is_ssl(const unsigned char* data, std::size_t length);
  }
}
