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
        // A call whose answer is owed (owe_answers) and whose whole request
        // has been written is not ended: it may read its answer for
        // `owed_answer_grace` more (never past its own time-out), and ends
        // then. Safe from any thread; honoured by the project's client.
        void interrupt_calls(bool interrupted,
                             std::chrono::milliseconds owed_answer_grace = std::chrono::milliseconds(0))
        {
          m_interrupted.store(interrupted);
          on_interrupt(interrupted, owed_answer_grace);
        }
        bool calls_interrupted() const noexcept { return m_interrupted.load(); }

        // The calls made while set (by the calling thread, between calls)
        // are ones whose request the server may act on, a payment say: once
        // such a request has left, its answer is what the caller must have,
        // so an interruption bounds its wait instead of ending it.
        void owe_answers(bool owed) { on_answers_owed(owed); }

        // How many whole requests the last call wrote to the server (each
        // attempt of it counts: a request sent again on a new connection, a
        // login's second round), less those the server refused at the login
        // (401): what the server may have acted on. 0 when nothing whole was
        // written (no connection, an interruption first, a write cut short:
        // a server cannot act on a request it has only part of); above 1
        // when an earlier attempt may have been acted on unseen. A client
        // that cannot tell answers 1.
        virtual unsigned last_call_requests_delivered() const { return 1; }

        // The server given as a URL ("[scheme://]host[:port][/...]"); an
        // absent port is 443 for "https" and 80 for "http". Whether TLS is
        // used is decided by the TLS options alone. false, with the client
        // unchanged, when the URL does not parse.
        bool set_server(const std::string& address, boost::optional<login> user,
                        ssl_options_t ssl_options = ssl_options_t(ssl_support_t::autodetect));

      protected:
        // What a client does on another thread's behalf to end its call.
        virtual void on_interrupt(bool, std::chrono::milliseconds) {}
        virtual void on_answers_owed(bool) {}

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
