// The wallet engine's connection to its daemon: the HTTP client it was made
// with, passed through, and what the engine needs to know of each call
// besides its outcome.
//
// Silence: a call that failed after waiting its whole time-out (the time-out
// as the call ran it, after the cap) got no answer: the daemon took it and
// kept quiet, or never took the connection. The last call's silence is kept
// until the next call starts, the server is set again, or a hold starts or
// ends; read it under the lock that serialises the calls. While silence is
// held (hold_silence), every later call after a silence met within the hold
// fails at once as the same silence, without contacting the daemon: one
// caller's work waits for a quiet daemon once, not once per call it would
// make, and a silence from before the hold is no reason to skip a call.
//
// Waits: an observer is told, on the calling thread, that a call is about to
// wait for the daemon (true) and that it no longer does (false), in pairs,
// whatever the outcome; a failure held by silence is no wait. It runs with
// the caller's locks held.
//
// Deliveries: how many whole requests the last call left with the daemon is
// the inner client's count, or 0 for a call failed by a held silence; a
// send reads it to tell a request that never left from one whose answer
// was lost. Answers owed and the interruption's grace for them are passed
// to the inner client.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/abstract_http_client.h"

namespace tools
{
  class daemon_client final : public quex::net_utils::http::abstract_http_client
  {
  public:
    struct silence
    {
      std::string daemon;  // "host:port" as the server was set
      std::chrono::milliseconds timeout{0};
    };

    explicit daemon_client(std::unique_ptr<quex::net_utils::http::abstract_http_client> inner);

    bool set_proxy(const std::string& address) override;
    using abstract_http_client::set_server;
    void set_server(std::string host, std::string port, boost::optional<quex::net_utils::http::login> user,
                    quex::net_utils::ssl_options_t ssl_options) override;
    void set_auto_connect(bool auto_connect) override;
    bool connect(std::chrono::milliseconds timeout) override;
    bool disconnect() override;
    bool is_connected(bool* ssl = nullptr) override;
    bool invoke(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                std::chrono::milliseconds timeout, const quex::net_utils::http::http_response_info** response = nullptr,
                const quex::net_utils::http::fields_list& additional_params = {}) override;
    bool invoke_get(boost::string_ref uri, std::chrono::milliseconds timeout, const std::string& body = std::string(),
                    const quex::net_utils::http::http_response_info** response = nullptr,
                    const quex::net_utils::http::fields_list& additional_params = {}) override;
    bool invoke_post(boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                     const quex::net_utils::http::http_response_info** response = nullptr,
                     const quex::net_utils::http::fields_list& additional_params = {}) override;
    std::uint64_t get_bytes_sent() const override;
    std::uint64_t get_bytes_received() const override;

    // The client the calls go through.
    const quex::net_utils::http::abstract_http_client& inner() const { return *m_inner; }
    // Set once, before any call is made.
    void set_wait_observer(std::function<void(bool waiting)> observer) { m_observer = std::move(observer); }

    // Whether the last call got no answer in time.
    std::optional<silence> last_silence() const;
    // From now on a silence fails every later call at once (true), or not
    // (false). Either way the silence kept so far is forgotten.
    void hold_silence(bool held);
    // error::daemon_timeout naming `method` when the last call got no
    // answer in time; nothing otherwise.
    void throw_if_silent(const char* method) const;

    // 0 for a call failed by a held silence (it never reached the client).
    unsigned last_call_requests_delivered() const override;

  protected:
    void on_interrupt(bool interrupted, std::chrono::milliseconds owed_answer_grace) override
    {
      m_inner->interrupt_calls(interrupted, owed_answer_grace);
    }
    void on_answers_owed(bool owed) override { m_inner->owe_answers(owed); }

  private:
    std::unique_ptr<quex::net_utils::http::abstract_http_client> m_inner;
    std::function<void(bool)> m_observer;
    mutable std::mutex m_lock;  // the fields below
    std::string m_daemon;
    std::optional<silence> m_silence;
    bool m_held = false;
    // Whether the last call was passed to the inner client; the calling
    // thread's, as the call itself.
    std::atomic<bool> m_last_call_made{false};
  };
}
