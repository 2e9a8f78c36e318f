/*
 * Forwards HTTP calls to a wrapped client and records when the daemon let a call run out its whole
 * time-out. The GET and POST forms both go through invoke(), which first checks for a held
 * silence, then times the inner call between two observer notifications and stores a silence if
 * the failure came late enough. Callers then read the outcome through last_silence() or
 * throw_if_silent(). A mutex guards the server label, the silence and the hold flag, and it is not
 * held while the inner client runs.
 */
#include "wallet/node_proxy/daemon_client.h"

#include <utility>

#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace http = quex::net_utils::http;

  daemon_client::daemon_client(std::unique_ptr<http::abstract_http_client> inner) : m_inner(std::move(inner)) {}

  bool daemon_client::set_proxy(const std::string& address) { return m_inner->set_proxy(address); }

  void daemon_client::set_server(std::string host, std::string port, boost::optional<http::login> user,
                                 quex::net_utils::ssl_options_t ssl_options)
  {
    {
      // The label has to be built before host and port are moved into the inner client below. For
      // example, "::1" and "18081" give "[::1]:18081".
      std::lock_guard<std::mutex> lock(m_lock);
      // A literal IPv6 address is shown as a URL writes it.
      m_daemon = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
      m_silence.reset();
    }
    m_inner->set_server(std::move(host), std::move(port), std::move(user), std::move(ssl_options));
  }

  void daemon_client::set_auto_connect(bool auto_connect) { m_inner->set_auto_connect(auto_connect); }

  // The time-out is capped as in invoke(), but a connect that fails records no silence.
  bool daemon_client::connect(std::chrono::milliseconds timeout) { return m_inner->connect(capped_timeout(timeout)); }

  bool daemon_client::disconnect() { return m_inner->disconnect(); }

  bool daemon_client::is_connected(bool* ssl) { return m_inner->is_connected(ssl); }

  bool daemon_client::invoke(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                             std::chrono::milliseconds timeout, const http::http_response_info** response,
                             const http::fields_list& additional_params)
  {
    // Cleared before the held check, so a call refused there reports 0 requests delivered instead
    // of a count left from an earlier call.
    m_last_call_made = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // The silence is left in place, so later calls keep failing here until set_server() or
      // hold_silence() clears it. The caller's response pointer is not written on this path.
      if (m_held && m_silence)
        return false;
      m_silence.reset();
    }
    m_last_call_made = true;
    // The cap must come before the timing: the comparison below and the stored silence both use
    // the time-out the call really ran with.
    timeout = capped_timeout(timeout);
    // A scope guard, so the observer gets its closing false even when the inner call throws. It
    // holds a reference to the observer, which therefore must not be replaced during a call.
    struct waiting
    {
      const std::function<void(bool)>& observer;
      explicit waiting(const std::function<void(bool)>& o) : observer(o)
      {
        if (observer)
          observer(true);
      }
      ~waiting()
      {
        if (observer)
          observer(false);
      }
    };
    bool answered = false;
    {
      const waiting wait(m_observer);
      const auto start = std::chrono::steady_clock::now();
      answered = m_inner->invoke(uri, method, body, timeout, response, additional_params);
      // The client's deadline is its time-out from when it started, later
      // than `start`: a failure this late is the deadline's.
      if (!answered && !calls_interrupted() && std::chrono::steady_clock::now() - start >= timeout)
      {
        // With a time-out of 200 ms, a connection refused after 5 ms is an ordinary failure and
        // stores nothing, while a failure at 201 ms is a silence. An interrupted call is not
        // counted, however long it ran. This lock ends before the guard above notifies the
        // observer.
        std::lock_guard<std::mutex> lock(m_lock);
        m_silence = silence{m_daemon, timeout};
        MWARNING("The daemon at " << m_daemon << " did not answer " << std::string(uri.data(), uri.size())
                                  << " within " << timeout.count() << " ms");
      }
    }
    return answered;
  }

  bool daemon_client::invoke_get(boost::string_ref uri, std::chrono::milliseconds timeout, const std::string& body,
                                 const http::http_response_info** response,
                                 const http::fields_list& additional_params)
  {
    // Goes through this class's invoke() rather than the inner client's invoke_get(), which would
    // bypass the silence check, the timing and the observer.
    return invoke(uri, "GET", body, timeout, response, additional_params);
  }

  bool daemon_client::invoke_post(boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                                  const http::http_response_info** response,
                                  const http::fields_list& additional_params)
  {
    return invoke(uri, "POST", body, timeout, response, additional_params);
  }

  unsigned daemon_client::last_call_requests_delivered() const
  {
    return m_last_call_made ? m_inner->last_call_requests_delivered() : 0;
  }

  std::uint64_t daemon_client::get_bytes_sent() const { return m_inner->get_bytes_sent(); }

  std::uint64_t daemon_client::get_bytes_received() const { return m_inner->get_bytes_received(); }

  std::optional<daemon_client::silence> daemon_client::last_silence() const
  {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_silence;
  }

  void daemon_client::hold_silence(bool held)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = held;
    // A silence met before the hold (a call of its own, outside any held
    // work) says nothing of the daemon now: held, it would fail the first
    // call of the work at once, however long ago it was.
    m_silence.reset();
  }

  void daemon_client::throw_if_silent(const char* method) const
  {
    // Works on a copy, so the lock is already released when the error is raised.
    const std::optional<silence> quiet = last_silence();
    RAISE_WALLET_ERROR_IF(quiet, error::daemon_timeout, method, quiet->daemon, quiet->timeout);
  }
}
