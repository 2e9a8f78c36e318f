// The interface through which the wallet uses an HTTP client (to reach its
// daemon or a light-wallet server), and the factory that makes clients.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/ssl_options.h"

namespace quex
{
  namespace net_utils
  {
    namespace http
    {
      class abstract_http_client
      {
      public:
        abstract_http_client() = default;
        virtual ~abstract_http_client() {}

        // Routes later connections through a SOCKS proxy; this version
        // supports no proxy and answers false.
        virtual bool set_proxy(const std::string& address);

        virtual void set_server(std::string host, std::string port, boost::optional<login> user,
                                ssl_options_t ssl_options) = 0;
        virtual void set_auto_connect(bool auto_connect) = 0;
        virtual bool connect(std::chrono::milliseconds timeout) = 0;
        virtual bool disconnect() = 0;
        virtual bool is_connected(bool* ssl = nullptr) = 0;
        // Sends one request and reads its reply; every status counts as a
        // successful call here. The reply pointed to by `response` stays
        // valid until the next call on this client.
        virtual bool invoke(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                            std::chrono::milliseconds timeout, const http_response_info** response = nullptr,
                            const fields_list& additional_params = fields_list()) = 0;
        virtual bool invoke_get(boost::string_ref uri, std::chrono::milliseconds timeout,
                                const std::string& body = std::string(), const http_response_info** response = nullptr,
                                const fields_list& additional_params = fields_list()) = 0;
        virtual bool invoke_post(boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                                 const http_response_info** response = nullptr,
                                 const fields_list& additional_params = fields_list()) = 0;
        virtual std::uint64_t get_bytes_sent() const = 0;
        virtual std::uint64_t get_bytes_received() const = 0;

        // A bound on the time-out of every later call, whatever the caller
        // asks (0: none), for a caller that must not wait long whoever it
        // calls through. Honoured by the project's client.
        void set_timeout_cap(std::chrono::milliseconds cap) noexcept { m_timeout_cap_ms.store(cap.count()); }
        std::chrono::milliseconds capped_timeout(std::chrono::milliseconds timeout) const noexcept
        {
          const std::int64_t cap = m_timeout_cap_ms.load();
          return cap > 0 && cap < timeout.count() ? std::chrono::milliseconds(cap) : timeout;
        }

        // Ends a call under way on another thread at once, as if its time had
        // run out, and fails every later call at once, until called with
        // false: for an owner that stops while a peer keeps a call waiting.
        // Safe from any thread; honoured by the project's client.
        void interrupt_calls(bool interrupted)
        {
          m_interrupted.store(interrupted);
          on_interrupt(interrupted);
        }
        bool calls_interrupted() const noexcept { return m_interrupted.load(); }

        // The server given as a URL ("[scheme://]host[:port][/...]"); an
        // absent port is 443 for "https" and 80 for "http". Whether TLS is
        // used is decided by the TLS options alone. false, with the client
        // unchanged, when the URL does not parse.
        bool set_server(const std::string& address, boost::optional<login> user,
                        ssl_options_t ssl_options = ssl_options_t(ssl_support_t::autodetect));

      protected:
        // What a client does on another thread's behalf to end its call.
        virtual void on_interrupt(bool) {}

      private:
        std::atomic<std::int64_t> m_timeout_cap_ms{0};
        std::atomic<bool> m_interrupted{false};
      };

      class http_client_factory
      {
      public:
        virtual ~http_client_factory() {}
        virtual std::unique_ptr<abstract_http_client> create() = 0;
      };
    }
  }
}
