// The Bitmessage transport of the message store: where the PyBitmessage
// daemon is and the login it is spoken to with. Only construction,
// configuration and the stop flag live here; the transport calls come with
// the message exchange.
//
// Login rule: PyBitmessage set-ups made with the wallet's built-in login keep
// working, but that login is public knowledge, so it is only ever used
// toward a loopback address. A daemon elsewhere needs a login of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/abstract_http_client.h"
#include "wipeable_string.h"

namespace mms
{
  // The port PyBitmessage's API listens on by default; a URL without a port
  // gets it.
  constexpr std::uint16_t default_bitmessage_port = 8442;

  class message_transporter
  {
  public:
    // Takes the client over; the caller's handle is left empty.
    explicit message_transporter(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client);

    // Points the client at `url` (an unparsable URL leaves the host empty;
    // port 0 becomes 8442). `login_is_builtin` tells that `login` is the
    // built-in default rather than one the user gave: it is refused with
    // tools::error::mms_error for a host that is not a loopback address, and
    // accepted with a warning for one that is. Nothing is changed when it
    // throws.
    void configure(const std::string& url, const quex::wipeable_string& login, bool login_is_builtin = false);

    const std::string& url() const { return m_url; }
    const std::string& host() const { return m_host; }
    std::uint16_t port() const { return m_port; }
    const quex::wipeable_string& login() const { return m_login; }

    bool running() const { return m_running.load(std::memory_order_relaxed); }
    // May be called from another thread (the engine's stop path).
    void stop() { m_running.store(false, std::memory_order_relaxed); }

  private:
    std::unique_ptr<quex::net_utils::http::abstract_http_client> m_http_client;
    std::string m_url;
    std::string m_host;
    std::uint16_t m_port = 0;
    quex::wipeable_string m_login;
    std::atomic<bool> m_running;
  };
}
