// HTTP digest login (MD5 and MD5-sess, qop "auth" or none): the
// credentials, the grammar of the "Authorization" and "WWW-authenticate"
// values, the server's check and challenge with its nonce table and failure
// brake, and the client's answer to a challenge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/http_base.h"
#include "wipeable_string.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      struct login
      {
        login() : username(), password() {}
        login(std::string username_, wipeable_string password_)
          : username(std::move(username_)), password(std::move(password_))
        {}

        std::string username;
        wipeable_string password;
      };

      // Fills `size` bytes at the pointer with random bytes.
      using random_source = std::function<void(std::size_t, std::uint8_t*)>;

      namespace detail
      {
        // One parsed digest header value. Each field is a stretch of the
        // parsed text (empty when the parameter was absent), valid only while
        // that text lives.
        struct auth_message
        {
          boost::string_ref algorithm;
          boost::string_ref cnonce;
          boost::string_ref nc;
          boost::string_ref nonce;
          boost::string_ref opaque;
          boost::string_ref qop;
          boost::string_ref realm;
          boost::string_ref response;
          boost::string_ref stale;
          boost::string_ref uri;
          boost::string_ref username;

          // Present only when the whole text is a digest value of known
          // parameters; never throws, allocates nothing.
          static boost::optional<auth_message> parse(boost::string_ref text) noexcept;
        };
      }

      // Bounds of the server's login state.
      struct digest_limits
      {
        // A nonce stays valid this long after its last use; the table keeps
        // at most `max_nonces`, the least recently used going first.
        std::chrono::milliseconds nonce_lifetime{300000};
        std::size_t max_nonces = 4096;
        // Failed logins of one host: the first `free_failures` are answered
        // at once, each further one waits twice as long as the one before,
        // from `first_delay` up to `max_delay`. A host's count is forgotten
        // after `failure_memory` without failures; a good login takes back
        // only the failures of its own connection (a client polling from a
        // guesser's address clears nothing of the guesser's).
        std::size_t free_failures = 3;
        std::chrono::milliseconds first_delay{250};
        std::chrono::milliseconds max_delay{8000};
        std::chrono::seconds failure_memory{600};
        std::size_t max_hosts = 4096;
      };

      // The server's login check. Nonces are kept for the whole server (all
      // copies of one object share them), each with the request counts
      // ("nc") already used, so a client may answer a challenge on another
      // connection than the one that brought it, and a replayed request is
      // still refused. Safe to use from several threads. Built without a
      // login it asks for nothing.
      class http_server_auth
      {
      public:
        // The realm of every challenge; the client's own realm is never used.
        static constexpr const char* realm = "kavrel-rpc";

        http_server_auth() = default;
        http_server_auth(const login& credentials, random_source rng, const digest_limits& limits = digest_limits{});

        bool is_enabled() const noexcept { return static_cast<bool>(m_state); }

        // Empty when the request may pass; otherwise the 401 challenge to send
        // in place of the handler's answer.
        boost::optional<http_response_info> do_get_response(const http_request_info& request);

        // The same, counting wrong credentials against the peer's `host`:
        // `failed` tells whether this request failed so, and `delay` how long
        // its refusal should wait before it goes out. `connection_failures`
        // counts the failures of the request's connection: each adds one,
        // and a good login takes that many off the host's count and sets it
        // to zero.
        boost::optional<http_response_info> do_get_response(const http_request_info& request, const std::string& host,
                                                            std::size_t& connection_failures, bool& failed,
                                                            std::chrono::milliseconds& delay);

      private:
        struct state;
        std::shared_ptr<state> m_state;
      };

      // A client's login: the "Authorization" field of each request and the
      // verdict on a 401. Supports MD5 with qop "auth" or without qop.
      class http_client_auth
      {
      public:
        enum status
        {
          accepted = 0,         // a usable challenge was taken: send again
          bad_credentials = 1,  // the server refused what was sent
          bad_challenge = 2,    // no usable challenge in a first 401
        };

        http_client_auth() = default;
        explicit http_client_auth(login credentials);

        bool is_enabled() const noexcept { return m_user.has_value(); }

        // What to make of a 401 answer; without a login it is always
        // bad_credentials.
        status handle_401(const http_response_info& response);
        // The field to add to the next request, once a challenge has been
        // accepted (none without a login).
        boost::optional<std::pair<std::string, std::string>> get_auth_field(boost::string_ref method,
                                                                             boost::string_ref uri);

      private:
        enum generator_kind
        {
          no_generator,
          old_algorithm,   // challenge without qop
          auth_algorithm,  // challenge offering qop "auth"
        };

        struct session
        {
          explicit session(login credentials_) : credentials(std::move(credentials_)) {}
          login credentials;
          std::string nonce;
          std::string opaque;
          std::string realm;
          generator_kind generator = no_generator;
          std::uint32_t counter = 0;  // header values made since the challenge
        };

        boost::optional<session> m_user;
      };
    }
  }
}
