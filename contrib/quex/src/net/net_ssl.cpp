/*
 * Turns TLS settings into OpenSSL contexts and runs handshakes that check the peer by them.
 * build_context fixes protocol versions, ciphers, the CA source and the own certificate; configure
 * then equips one stream with its verification rule, and handshake calls configure before it
 * drives the negotiation under a timeout. How strict the check is depends on support,
 * verification, the fingerprints and the CA path together, which verification_enforced sums up for
 * this code and for clients that consider going on without TLS.
 */
#include "net/net_ssl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/rfc2818_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "file_io_utils.h"
#include "log.h"
#include "net/ssl_certificates.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.ssl"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      // TLS 1.2 suites with forward secrecy and AEAD only; TLS 1.3 keeps its
      // defaults.
      constexpr const char tls12_ciphers[] =
        "ECDHE-ECDSA-CHACHA20-POLY1305-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
        "ECDHE-RSA-AES128-GCM-SHA256";

      // Logs and throws the same text, so a failed setup is visible even where the exception is
      // swallowed.
      [[noreturn]] void fail(const std::string& text)
      {
        MERROR(text);
        throw std::runtime_error(text);
      }

      // An empty path and a lookup that throws both give false, so callers must test for an empty
      // path themselves where the difference matters.
      bool file_exists(const std::string& path) noexcept
      {
        try
        {
          return !path.empty() && file_io_utils::is_file_exist(path);
        }
        catch (...)
        {
          return false;
        }
      }

      // Owns a generated pair until it is handed on. Both free functions accept null, so a
      // half-filled pair is released correctly too.
      struct pkey_and_cert
      {
        EVP_PKEY* pkey = nullptr;
        X509* cert = nullptr;
        ~pkey_and_cert()
        {
          EVP_PKEY_free(pkey);
          X509_free(cert);
        }
      };
    }

    // Giving fingerprints or a CA path through this constructor means TLS is mandatory and the
    // peer is checked against them.
    ssl_options_t::ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path)
      : fingerprints_(std::move(fingerprints)),
        ca_path(std::move(ca_path)),
        auth(),
        support(ssl_support_t::enabled),
        verification(ssl_verification_t::verify_user_certificates),
        trusted_peer(false)
    {
      // has_fingerprint uses a binary search, which needs sorted input.
      std::sort(fingerprints_.begin(), fingerprints_.end());
    }

    // Tells whether an unverified peer is refused. Mandatory TLS with any verification mode
    // enforces it; autodetect does so only when there is something to check against. Autodetect
    // with a CA path gives true, and blocked_mode_client then does not fall back to plain TCP;
    // autodetect with nothing set gives false.
    bool ssl_options_t::verification_enforced() const noexcept
    {
      if (support == ssl_support_t::disabled || verification == ssl_verification_t::verify_none)
        return false;
      if (support == ssl_support_t::enabled)
        return true;
      return !fingerprints_.empty() || !ca_path.empty() || trusted_peer;
    }

    // Onion and I2P hosts count as strong even with TLS off, because those networks tie the
    // address to the key of the host. The suffix match is case-sensitive: "abc.onion" passes,
    // "abc.ONION" does not. Verification by the system's CAs is not counted as strong.
    bool ssl_options_t::has_strong_verification(const std::string& host) const noexcept
    {
      const auto ends_with = [&host](const char* suffix, std::size_t length) {
        return host.size() >= length && host.compare(host.size() - length, length, suffix) == 0;
      };
      if (ends_with(".onion", 6) || ends_with(".i2p", 4))
        return true;
      return (verification == ssl_verification_t::verify_user_certificates ||
              verification == ssl_verification_t::verify_user_ca) &&
             verification_enforced();
    }

    // Matches the exact lower-case words; for any other text it returns false and leaves ssl
    // unchanged.
    bool ssl_support_from_string(ssl_support_t& ssl, const std::string& text)
    {
      if (text == "autodetect")
        ssl = ssl_support_t::autodetect;
      else if (text == "disabled")
        ssl = ssl_support_t::disabled;
      else if (text == "enabled")
        ssl = ssl_support_t::enabled;
      else
        return false;
      return true;
    }

    // Guesses from the first bytes of a connection whether the peer speaks TLS. Nine bytes are
    // needed: five of the record header and four of the handshake header.
    bool is_ssl(const unsigned char* data, std::size_t length)
    {
      if (length < 9)
        return false;
      MDEBUG("SSL detection buffer, " << length << " bytes: " << unsigned(data[0]) << " " << unsigned(data[1]) << " "
                                       << unsigned(data[2]) << " " << unsigned(data[3]) << " " << unsigned(data[4])
                                       << " " << unsigned(data[5]) << " " << unsigned(data[6]) << " "
                                       << unsigned(data[7]) << " " << unsigned(data[8]));
      // A handshake record of version 3.x carrying a ClientHello whose
      // message fits the record exactly.
      const unsigned record_length = unsigned(data[3]) << 8 | data[4];
      // Both lengths are big-endian, and the record also holds the 4-byte handshake header. Record
      // bytes 2 and 0 give 2 * 256 + 0 = 512; message bytes 1 and 252 give 256 + 252 = 508, and
      // 508 + 4 = 512 matches. A ClientHello split over several records does not match.
      const unsigned message_length = unsigned(data[7]) << 8 | data[8];
      return data[0] == 0x16 && data[1] == 3 && data[5] == 1 && data[6] == 0 && record_length == message_length + 4;
    }

    // Loads the key and then the certificate chain, both as PEM. Either failure reaches the caller
    // as an exception.
    void ssl_authentication_t::use_ssl_certificate(boost::asio::ssl::context& ssl_context) const
    {
      try
      {
        ssl_context.use_private_key_file(private_key_path, boost::asio::ssl::context::pem);
      }
      catch (const boost::system::system_error&)
      {
        MERROR("Failed to load private key file '" << private_key_path << "' into SSL context");
        throw;
      }
      // The chain form also loads intermediate certificates that follow the own one in the file,
      // so peers can build the path to their CA.
      ssl_context.use_certificate_chain_file(certificate_path);
    }

    namespace
    {
      // A client shows a certificate only to a server that asks for one,
      // which servers rarely do: its generated identity is made then, by
      // OpenSSL's client-certificate callback, instead of with every
      // context (a 4096-bit key takes about a second; a wallet builds a
      // client context whenever it opens or changes its daemon). OpenSSL
      // takes ownership of what the callback hands over.
      int generate_client_identity(SSL*, X509** cert, EVP_PKEY** pkey)
      {
        // Frees whatever was created if generation fails halfway.
        pkey_and_cert generated;
        if (!create_rsa_ssl_certificate(generated.pkey, generated.cert))
          return 0;
        *cert = generated.cert;
        *pkey = generated.pkey;
        // OpenSSL now owns both objects; without clearing the pointers the destructor would free
        // them a second time.
        generated.cert = nullptr;
        generated.pkey = nullptr;
        return 1;
      }
    }

    // For the accepting side: with no certificate configured, one is generated right here, which
    // makes the call slow.
    boost::asio::ssl::context ssl_options_t::create_context() const
    {
      return build_context(false);
    }

    // For the connecting side: a missing identity is generated later, if a server asks for it.
    boost::asio::ssl::context ssl_options_t::create_client_context() const
    {
      return build_context(true);
    }

    // Works in a fixed order: protocol options, then what the peer is checked against, then the
    // own identity. The identity steps return early, so settings meant for every context have to
    // come before them.
    boost::asio::ssl::context ssl_options_t::build_context(const bool client) const
    {
      boost::asio::ssl::context ssl_context{boost::asio::ssl::context::sslv23};
      // With TLS off the key, certificate and CA paths are not looked at, so wrong ones raise no
      // error.
      if (support == ssl_support_t::disabled)
        return ssl_context;

      // The sslv23 method negotiates any version the library supports; these options remove the
      // old ones, so that TLS 1.2 is the lowest left.
      ssl_context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                              boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                              boost::asio::ssl::context::no_tlsv1_1);

      SSL_CTX* const ctx = ssl_context.native_handle();
      if (ctx)
        SSL_CTX_set_cipher_list(ctx, tls12_ciphers);
      if (!ctx)
        fail("Failed to get SSL context");

      // No resumption of any kind, no renegotiation, no compression, and the
      // server's cipher order.
      SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
      // A resumed session skips the certificate exchange, and with it the peer check that
      // configure installs.
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
      SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
      SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
      SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
      SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
      // Records are decrypted in place: what was read of them (a password,
      // a seed) is wiped once taken, not left for the read buffer's free.
      SSL_CTX_set_options(ctx, SSL_OP_CLEANSE_PLAINTEXT);

      switch (verification)
      {
      case ssl_verification_t::verify_system_ca:
        ssl_context.set_default_verify_paths();
        break;
      case ssl_verification_t::verify_user_certificates:
        // Depth 0 allows no intermediate certificates between the peer's own and a trusted one, as
        // fits a list of the user's own certificates.
        ssl_context.set_verify_depth(0);
        /* fallthrough */
      case ssl_verification_t::verify_user_ca:
        if (!ca_path.empty())
        {
          // OpenSSL keeps old errors in a queue per thread; clearing it makes sure the error read
          // below comes from this load.
          ERR_clear_error();
          if (SSL_CTX_load_verify_locations(ctx, ca_path.c_str(), nullptr) != 1)
          {
            const unsigned long error = ERR_get_error();
            if (error != 0)
              throw boost::system::system_error(
                boost::system::error_code(static_cast<int>(error), boost::asio::error::get_ssl_category()),
                "Failed to load user CA file at " + ca_path);
          }
        }
        break;
      default:
        break;
      }

      const std::string& key_path = auth.private_key_path;
      const std::string& cert_path = auth.certificate_path;
      // One path without the other is a mistake in the settings and is reported instead of being
      // replaced by a generated certificate.
      if (key_path.empty() != cert_path.empty())
        fail("private key and certificate must be either both given or both empty");
      const bool key_exists = file_exists(key_path), cert_exists = file_exists(cert_path);
      if (key_exists && !cert_exists)
        fail("private key is present, but certificate file '" + cert_path + "' is missing");
      if (cert_exists && !key_exists)
        fail("certificate is present, but private key file '" + key_path + "' is missing");

      // Tests the path and not the file: if both paths are given and both files are missing,
      // use_ssl_certificate throws, rather than a temporary identity being used in silence.
      if (!key_path.empty())
      {
        auth.use_ssl_certificate(ssl_context);
        return ssl_context;
      }

      if (client)
      {
        // From here on this context offers a certificate just when the server requests one.
        SSL_CTX_set_client_cert_cb(ctx, generate_client_identity);
        return ssl_context;
      }

      // A server shows its certificate in the handshake, so unlike a client it needs one before
      // the first connection.
      pkey_and_cert generated;
      if (!create_rsa_ssl_certificate(generated.pkey, generated.cert))
        fail("Failed to create certificate");
      // The context takes its own references to certificate and key, so the local pair still frees
      // its own at the end.
      if (SSL_CTX_use_certificate(ctx, generated.cert) != 1)
        fail("Failed to use generated certificate");
      if (SSL_CTX_use_PrivateKey(ctx, generated.pkey) != 1)
      {
        MERROR("Failed to use generated RSA private key for RSA");
        fail("Failed to use any generated certificate");
      }
      return ssl_context;
    }

    // Tells whether the peer's certificate has one of the configured SHA-256 digests. Any failure
    // on the way counts as no match.
    bool ssl_options_t::has_fingerprint(boost::asio::ssl::verify_context& ctx) const
    {
      if (fingerprints_.empty())
        return false;
      X509_STORE_CTX* const store = ctx.native_handle();
      if (!store)
      {
        MERROR("Error getting verify_context handle");
        return false;
      }
      // The peer's own certificate heads the chain, whatever depth is being
      // checked now.
      STACK_OF(X509)* const chain = X509_STORE_CTX_get0_chain(store);
      X509* const cert = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
      if (!cert)
      {
        MERROR("No certificate found in verify_context");
        return false;
      }
      std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
      unsigned int length = 0;
      if (!X509_digest(cert, EVP_sha256(), digest.data(), &length))
      {
        MERROR("Failed to create certificate fingerprint");
        return false;
      }
      // The buffer was sized for the longest digest; cut to the 32 bytes of SHA-256 it can equal a
      // stored fingerprint. Entries of another length cannot match.
      digest.resize(length);
      return std::binary_search(fingerprints_.begin(), fingerprints_.end(), digest);
    }

    // Prepares a connected stream for one handshake. The no-delay option is set with the throwing
    // overload, so an unusable socket ends in an exception.
    template <typename Stream>
    void ssl_options_t::configure(Stream& socket, typename Stream::handshake_type type, const std::string& host) const
    {
      socket.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));

      // Sends the host name in the ClientHello, by which a server with several names picks its
      // certificate.
      if (type == boost::asio::ssl::stream_base::client && !host.empty() && socket.native_handle())
        SSL_set_tlsext_host_name(socket.native_handle(), host.c_str());

      // A server with neither fingerprints nor a CA has nothing to check clients against, so it
      // does not ask them for a certificate.
      if (verification == ssl_verification_t::verify_none ||
          (type == boost::asio::ssl::stream_base::server && fingerprints_.empty() && ca_path.empty()))
      {
        socket.set_verify_mode(boost::asio::ssl::verify_none);
        return;
      }

      // The second flag matters on a server: a client that sends no certificate is refused instead
      // of being let through unchecked.
      socket.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
      // The callback stays in the stream and holds a pointer to these options, so they must
      // outlive the handshake; the host is copied.
      socket.set_verify_callback([this, host](bool preverified, boost::asio::ssl::verify_context& ctx) {
        if (preverified)
        {
          // A chain that leads to a user's own CA or certificate is enough by itself. System CAs
          // vouch for any site, so there the certificate must also be issued for this host.
          if (verification != ssl_verification_t::verify_system_ca || host.empty())
            return true;
          if (boost::asio::ssl::rfc2818_verification(host)(preverified, ctx))
            return true;
        }
        // Reached when the chain or the name did not convince: a self-signed certificate still
        // passes if its digest is listed.
        if (has_fingerprint(ctx))
          return true;
        // Nothing was configured to check against, so the connection is encrypted but the peer
        // stays unknown; the warning records that.
        if (support == ssl_support_t::autodetect && !verification_enforced())
        {
          MWARNING("SSL peer has not been verified");
          return true;
        }
        MERROR("SSL certificate is not in the allowed list, connection dropped");
        return false;
      });
    }

    // Blocks until the handshake ends or timeout_ms passes, running handlers of io_service on this
    // thread meanwhile, including ones that belong to other work. The bytes in received are input
    // already read from the socket, which the handshake consumes first; their memory must stay
    // valid until it ends. On failure the socket is closed.
    template <typename Stream>
    bool ssl_options_t::handshake(boost::asio::io_context& io_service, Stream& socket,
                                  typename Stream::handshake_type type, const boost::asio::const_buffer& received,
                                  const std::string& host, std::uint64_t timeout_ms) const
    {
      configure(socket, type, host);

      // A context that has stopped would run neither handler, and the loop below would not be
      // entered.
      if (io_service.stopped())
        io_service.restart();

      // Shared with the two handlers, so that neither can outlive it even
      // when somebody else stops the I/O context.
      struct handshake_state
      {
        std::mutex lock;
        std::condition_variable condition;
        // A handshake whose handler never ran did not succeed: should the
        // I/O context be stopped first, the call reports the abort.
        boost::system::error_code result = boost::asio::error::operation_aborted;
        // The call is finished when both handlers have run, as both refer to the stream. Whichever
        // comes first sets a cancel flag and ends the other: a handshake done after 200 ms sets
        // cancel_timer and cancels the timer, whose handler then leaves the socket alone.
        bool wait_timer = true;
        bool wait_handshake = true;
        bool cancel_timer = false;
        bool cancel_handshake = false;
        // Set when the call returns with a handler still pending: from then
        // on no handler may touch the stream, which the caller may destroy.
        bool abandoned = false;
      };
      const auto state = std::make_shared<handshake_state>();

      const auto strand = std::make_shared<boost::asio::io_context::strand>(io_service);
      const auto deadline = std::make_shared<boost::asio::steady_timer>(io_service);
      const auto now = std::chrono::steady_clock::now();
      const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
      // Adding a huge timeout to the current time would overflow the clock's signed count. The
      // largest 64-bit value therefore means no limit in practice, while 5000 gives now plus 5 s.
      if (timeout_ms >= static_cast<std::uint64_t>(room.count()))
        deadline->expires_at(std::chrono::steady_clock::time_point::max());
      else
        deadline->expires_at(now + std::chrono::milliseconds(timeout_ms));

      deadline->async_wait([state, deadline, &socket](const boost::system::error_code&) {
        std::lock_guard<std::mutex> guard(state->lock);
        state->wait_timer = false;
        state->condition.notify_all();
        if (!state->cancel_timer && !state->abandoned)
        {
          state->cancel_handshake = true;
          boost::system::error_code ignored;
          // Cancelling makes the pending handshake operation complete with an error, so its
          // handler still runs and clears wait_handshake.
          if (socket.next_layer().is_open())
            socket.next_layer().cancel(ignored);
        }
      });

      // Starts the handshake from within the strand that its completion handler is bound to, so
      // the two cannot run at the same time.
      boost::asio::post(*strand, [state, deadline, &socket, strand, type, received] {
        {
          std::lock_guard<std::mutex> guard(state->lock);
          if (state->abandoned)
            return;
        }
        socket.async_handshake(type, received,
                               boost::asio::bind_executor(*strand, [state, deadline](const boost::system::error_code& ec,
                                                                                     std::size_t) {
                                 std::lock_guard<std::mutex> guard(state->lock);
                                 state->wait_handshake = false;
                                 state->condition.notify_all();
                                 state->result = ec;
                                 // If the timer fired first it is already done and needs no
                                 // cancelling.
                                 if (!state->cancel_handshake)
                                 {
                                   state->cancel_timer = true;
                                   deadline->cancel();
                                 }
                               }));
      });

      while (!io_service.stopped())
      {
        const bool ran = io_service.run_one() != 0;
        // The flags may be changed by handlers on other threads, so they are read under the lock,
        // which wait_for gives up while it waits.
        std::unique_lock<std::mutex> lock(state->lock);
        const auto done = [&state] { return !state->wait_timer && !state->wait_handshake; };
        // A handler that ran here may have finished the work; otherwise
        // another thread may be running it, so wait a little for that one.
        if (done() || (!ran && state->condition.wait_for(lock, std::chrono::milliseconds(30), done)))
          break;
      }

      {
        std::lock_guard<std::mutex> guard(state->lock);
        // Still waiting here means the context was stopped from elsewhere. The result then keeps
        // its initial operation_aborted unless the handshake had already finished.
        if (state->wait_timer || state->wait_handshake)
        {
          state->abandoned = true;
          state->cancel_timer = true;
          deadline->cancel();
        }
      }

      boost::system::error_code result;
      {
        std::lock_guard<std::mutex> guard(state->lock);
        result = state->result;
      }
      if (result.value())
      {
        boost::system::error_code ignored;
        socket.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket.next_layer().close(ignored);
      }
      if (result)
      {
        MERROR("SSL handshake failed, connection dropped: " << result.message());
        return false;
      }
      MDEBUG("SSL handshake success");
      return true;
    }

    // The template bodies live in this source file, so other files can link against them just for
    // the stream type instantiated here.
    template void ssl_options_t::configure<ssl_stream>(ssl_stream&, ssl_stream::handshake_type,
                                                       const std::string&) const;
    template bool ssl_options_t::handshake<ssl_stream>(boost::asio::io_context&, ssl_stream&,
                                                       ssl_stream::handshake_type, const boost::asio::const_buffer&,
                                                       const std::string&, std::uint64_t) const;
  }
}
