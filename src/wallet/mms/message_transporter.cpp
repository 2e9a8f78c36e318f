#include "wallet/mms/message_transporter.h"

#include <utility>

#include "common/local_address.h"
#include "crypto/hash.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "net_parse_helpers.h"
#include "storages/portable_storage.h"
#include "string_encoding.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/mms/bitmessage_xml.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  message_transporter::message_transporter(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client)
    : m_http_client(std::move(http_client)), m_running(true)
  {
  }

  void message_transporter::configure(const std::string& url, const quex::wipeable_string& login,
                                      bool login_is_builtin)
  {
    quex::net_utils::http::url_content parts{};
    // A URL that does not parse leaves the host empty: the failure shows
    // when the transport is used.
    if (!quex::net_utils::parse_url(url, parts))
      parts = quex::net_utils::http::url_content{};
    const std::uint16_t port = parts.m_port == 0 ? default_bitmessage_port : static_cast<std::uint16_t>(parts.m_port);

    if (login_is_builtin && !parts.m_host.empty())
    {
      // The built-in login is known to everyone: sent to another machine it
      // would be an open door, and it would travel in the clear.
      RAISE_WALLET_ERROR_IF(!tools::is_local_address(url), tools::error::mms_error,
                            "the built-in PyBitmessage login is only used on this machine: give "
                            "--bitmessage-login for the PyBitmessage API at " + parts.m_host);
      MWARNING("Using the built-in PyBitmessage login; set a login of your own with --bitmessage-login");
    }

    // The client and the login are not touched while an abandoned fetch
    // still uses them.
    finish_abandoned_call();
    m_url = url;
    m_host = parts.m_host;
    m_port = port;
    m_login = login;
    if (m_http_client)
      m_http_client->set_server(m_host, std::to_string(m_port), boost::none,
                                quex::net_utils::ssl_options_t(quex::net_utils::ssl_support_t::autodetect));
  }

  namespace
  {
    namespace xml = bitmessage_xml;

    constexpr std::chrono::milliseconds bitmessage_timeout{15000};
    // How much of a request a failure log shows: enough for the method and
    // the first addresses, not a whole message.
    constexpr std::size_t logged_request_size = 300;

    std::string base64_of(const std::string& bytes)
    {
      return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    void check_address(const std::string& address)
    {
      RAISE_WALLET_ERROR_IF(!xml::is_bitmessage_address(address), tools::error::mms_error,
                            "not a Bitmessage address: " + address.substr(0, 64));
    }
  }

  std::string message_transporter::chan_name(const std::string& seed)
  {
    const crypto::hash h = crypto::qs_fast_hash(seed.data(), seed.size());
    return quex::hex_of(h) + "chan";
  }

  message_transporter::~message_transporter() { finish_abandoned_call(); }

  void message_transporter::finish_abandoned_call()
  {
    if (m_abandoned.valid())
      m_abandoned.get();
  }

  message_transporter::reply message_transporter::invoke(const std::string& request)
  {
    quex::net_utils::http::fields_list fields;
    fields.emplace_back("Authorization", "Basic ");
    {
      std::string encoded =
        quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(m_login.data()), m_login.size());
      fields.front().second += encoded;
      tools::wipe_contents(encoded);
    }
    fields.emplace_back("Content-Type", "application/xml; charset=utf-8");
    const quex::net_utils::http::http_response_info* response = nullptr;
    reply r;
    r.answered = m_http_client->invoke("/", "POST", request, bitmessage_timeout, &response, fields) && response;
    // The header carries the login in the clear.
    tools::wipe_contents(fields.front().second);
    if (r.answered)
    {
      r.status = response->m_response_code;
      r.body = response->m_body;
      m_http_client->disconnect();
    }
    return r;
  }

  bool message_transporter::post_request(const std::string& request, std::string& result, bool stoppable)
  {
    RAISE_WALLET_ERROR_IF(!m_http_client, tools::error::no_connection_to_bitmessage, m_url);
    finish_abandoned_call();
    reply r;
    if (!stoppable)
      r = invoke(request);
    else
    {
      // The inbox can be large and the daemon slow: the fetch runs on its
      // own thread so that a stop request ends the wait at once.
      std::future<reply> call = std::async(std::launch::async, [this, request] { return invoke(request); });
      while (call.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (!m_running.load(std::memory_order_relaxed))
        {
          m_abandoned = std::move(call);
          return false;
        }
      r = call.get();
    }
    if (!r.answered)
    {
      MERROR("POST request to Bitmessage failed: " << request.substr(0, logged_request_size));
      RAISE_WALLET_ERROR_IF(true, tools::error::no_connection_to_bitmessage, m_url);
    }
    const xml::answer a = xml::read_answer(r.body);
    // A refused login or a wrong URL is the daemon not being reached as
    // configured, whatever the body says.
    if (r.status != 200)
    {
      MERROR("PyBitmessage answered HTTP status " << r.status);
      RAISE_WALLET_ERROR_IF(r.status != 200, tools::error::no_connection_to_bitmessage, m_url);
    }
    RAISE_WALLET_ERROR_IF(a.kind == xml::answer_kind::fault, tools::error::bitmessage_api_error, a.text);
    RAISE_WALLET_ERROR_IF(a.kind == xml::answer_kind::no_result, tools::error::bitmessage_api_error,
                          std::string("an answer without a result"));
    if (xml::is_api_error(a.text))
    {
      const bool tolerated =
        (a.text.compare(0, 14, "API Error 0021") == 0 && request.find("joinChan") != std::string::npos) ||
        (a.text.compare(0, 14, "API Error 0013") == 0 && request.find("leaveChan") != std::string::npos);
      RAISE_WALLET_ERROR_IF(!tolerated, tools::error::bitmessage_api_error, a.text);
    }
    result = a.text;
    return true;
  }

  bool message_transporter::transmit_message(const transport_message& message)
  {
    check_address(message.destination_transport_address);
    check_address(message.source_transport_address);
    quex::serialization::portable_storage stg;
    message.store(stg);
    std::string json;
    RAISE_WALLET_ERROR_IF(!stg.dump_as_json(json, 0, true), tools::error::mms_error,
                          std::string("Failed to write the message as JSON"));
    std::string request;
    xml::open_call(request, "sendMessage");
    xml::append_string_param(request, message.destination_transport_address);
    xml::append_string_param(request, message.source_transport_address);
    xml::append_base64_param(request, message.subject);
    xml::append_base64_param(request, base64_of(json));
    xml::append_int_param(request, 2);
    xml::close_call(request);
    std::string result;
    post_request(request, result);
    return true;
  }

  bool message_transporter::receive_messages(const std::vector<std::string>& own_addresses,
                                             std::vector<transport_message>& messages)
  {
    m_running.store(true, std::memory_order_relaxed);
    std::string request;
    xml::open_call(request, "getAllInboxMessages");
    xml::close_call(request);
    std::string json;
    if (!post_request(request, json, true))
      return false;
    bool parsed = false;
    return xml::read_inbox(json, own_addresses, messages, parsed,
                           [this] { return m_running.load(std::memory_order_relaxed); });
  }

  bool message_transporter::trash_message(const std::string& transport_id)
  {
    std::string request;
    xml::open_call(request, "trashMessage");
    xml::append_string_param(request, transport_id);
    xml::close_call(request);
    std::string result;
    post_request(request, result);
    return true;
  }

  std::string message_transporter::make_chan_address(const std::string& seed)
  {
    const std::string name = chan_name(seed);
    std::string request;
    xml::open_call(request, "getDeterministicAddress");
    xml::append_base64_param(request, name);
    xml::append_int_param(request, 4);
    xml::append_int_param(request, 1);
    xml::close_call(request);
    std::string address;
    post_request(request, address);
    // An empty or odd answer would become the chan every auto-config
    // message goes to.
    RAISE_WALLET_ERROR_IF(address.empty(), tools::error::bitmessage_api_error, std::string("an empty chan address"));
    check_address(address);

    xml::open_call(request, "joinChan");
    xml::append_base64_param(request, name);
    xml::append_string_param(request, address);
    xml::close_call(request);
    std::string joined;
    post_request(request, joined);
    return address;
  }

  bool message_transporter::leave_chan(const std::string& transport_address)
  {
    check_address(transport_address);
    std::string request;
    xml::open_call(request, "leaveChan");
    xml::append_string_param(request, transport_address);
    xml::close_call(request);
    std::string result;
    post_request(request, result);
    return true;
  }
}
