// HTTP digest login (MD5 and MD5-sess, qop "auth" or none): the
// credentials, the grammar of the "Authorization" and "WWW-authenticate"
// values, the server's per-connection check and challenge, and the client's
// answer to a challenge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

      // One connection's login check. Built without a login it asks for
      // nothing.
      class http_server_auth
      {
      public:
        // The realm of every challenge; the client's own realm is never used.
        static constexpr const char* realm = "kavrel-rpc";

        http_server_auth() = default;
        http_server_auth(const login& credentials, random_source rng);

        bool is_enabled() const noexcept { return m_user.has_value(); }

        // Empty when the request may pass; otherwise the 401 challenge to send
        // in place of the handler's answer.
        boost::optional<http_response_info> do_get_response(const http_request_info& request);

      private:
        struct protocol_user
        {
          login credentials;
          std::string nonce;  // of the last challenge on this connection
          std::uint32_t counter = 0;  // requests with credentials since then
        };

        http_response_info challenge(bool stale);

        boost::optional<protocol_user> m_user;
        random_source m_rng;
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
