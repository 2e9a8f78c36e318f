// The Bitmessage transport of the message store: one XML-RPC call per HTTP
// request to PyBitmessage's API (POST "/", Basic login, 15 s timeout), the
// client disconnected after each answered call. A multisig message travels
// as its JSON text, base64-encoded twice, as a Bitmessage message's text.
//
// Failures are never a false result: no answer (or an HTTP status other
// than 200) throws tools::error::no_connection_to_bitmessage, a fault, an
// answer without a string result or an API error throws
// tools::error::bitmessage_api_error. Two API errors are what the call
// wanted anyway and pass: 0021 (chan already joined) for "joinChan" and 0013
// (chan not there) for "leaveChan". Addresses are checked before they are
// sent (bitmessage_xml.h); a text that is no Bitmessage address throws
// tools::error::mms_error.
//
// Login rule: PyBitmessage set-ups made with the wallet's built-in login keep
// working, but that login is public knowledge, so it is only ever used
// toward a loopback address. A daemon elsewhere needs a login of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include <vector>

#include "net/abstract_http_client.h"
#include "wallet/mms/transport_message.h"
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

    // Sends one message ("sendMessage"); true.
    bool transmit_message(const transport_message& message);
    // The inbox messages addressed to one of `own_addresses`, each with its
    // Bitmessage message id as transport id. false only when stopped while
    // reading the inbox (the messages so far are in `messages`); an inbox
    // that does not parse leaves `messages` untouched and returns true.
    bool receive_messages(const std::vector<std::string>& own_addresses, std::vector<transport_message>& messages);
    bool trash_message(const std::string& transport_id);
    // Joins the chan named by the seed and returns its address (never empty).
    std::string make_chan_address(const std::string& seed);
    bool leave_chan(const std::string& transport_address);

    // The chan name of a seed: the hex of its Keccak hash and "chan".
    static std::string chan_name(const std::string& seed);

    bool running() const { return m_running.load(std::memory_order_relaxed); }
    // May be called from another thread (the engine's stop path).
    void stop() { m_running.store(false, std::memory_order_relaxed); }

    // Ends an abandoned inbox fetch before the client goes.
    ~message_transporter();

  private:
    struct reply
    {
      bool answered = false;
      int status = 0;
      std::string body;
    };

    // Posts the request and returns the answer's string result; throws as
    // the header says. A stoppable request gives up (false) as soon as the
    // run flag is cleared; the call then finishes in the background and the
    // client is used again only once it has.
    bool post_request(const std::string& request, std::string& result, bool stoppable = false);
    reply invoke(const std::string& request);
    void finish_abandoned_call();

    std::unique_ptr<quex::net_utils::http::abstract_http_client> m_http_client;
    std::string m_url;
    std::string m_host;
    std::uint16_t m_port = 0;
    quex::wipeable_string m_login;
    std::atomic<bool> m_running;
    // A fetch given up on a stop request, still running on its own thread.
    // Declared after the client, so it ends before the client does.
    std::future<reply> m_abandoned;
  };
}
