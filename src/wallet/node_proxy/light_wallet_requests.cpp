#include "wallet/node_proxy/light_wallet_requests.h"

#include <boost/asio/ip/address.hpp>

#include "log.h"
#include "net/http_abstract_invoke.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    template <class t_command>
    bool post(const light_wallet_server& server, quex::net_utils::http::abstract_http_client& client,
              const char* uri, const typename t_command::request& req, typename t_command::response& res,
              std::chrono::milliseconds timeout)
    {
      const std::optional<std::string> refusal = light_wallet_refusal(server);
      RAISE_WALLET_ERROR_IF(refusal, error::wallet_internal_error, *refusal);
      return quex::net_utils::invoke_http_json(uri, req, res, client, timeout, "POST");
    }
  }

  bool is_loopback_host(const std::string& host)
  {
    if (host == "localhost")
      return true;
    std::string literal = host;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(literal, ec);
    if (ec)
      return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
  }

  std::optional<std::string> light_wallet_refusal(const light_wallet_server& server)
  {
    if (is_loopback_host(server.host) || server.ssl.verification_enforced())
      return std::nullopt;
    return "refusing to send the secret view key to the light-wallet server " + server.host +
           ": it is not on a loopback address and the connection does not use TLS with enforced certificate "
           "verification";
  }

  bool post_light_wallet_request(const light_wallet_server& server,
                                 quex::net_utils::http::abstract_http_client& client,
                                 const COMMAND_RPC_GET_ADDRESS_INFO::request& req,
                                 COMMAND_RPC_GET_ADDRESS_INFO::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_GET_ADDRESS_INFO>(server, client, "/get_address_info", req, res, timeout);
  }

  bool post_light_wallet_request(const light_wallet_server& server,
                                 quex::net_utils::http::abstract_http_client& client,
                                 const COMMAND_RPC_GET_ADDRESS_TXS::request& req,
                                 COMMAND_RPC_GET_ADDRESS_TXS::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_GET_ADDRESS_TXS>(server, client, "/get_address_txs", req, res, timeout);
  }
}
