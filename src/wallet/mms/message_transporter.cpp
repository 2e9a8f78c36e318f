#include "wallet/mms/message_transporter.h"

#include <utility>

#include "common/local_address.h"
#include "log.h"
#include "net_parse_helpers.h"
#include "wallet/errors/wallet_errors.h"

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

    m_url = url;
    m_host = parts.m_host;
    m_port = port;
    m_login = login;
    if (m_http_client)
      m_http_client->set_server(m_host, std::to_string(m_port), boost::none,
                                quex::net_utils::ssl_options_t(quex::net_utils::ssl_support_t::autodetect));
  }
}
