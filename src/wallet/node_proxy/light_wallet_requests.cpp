/*
 * Sends light-wallet requests as JSON over POST, but only after checking that the client's
 * connection may carry the secret view key. Each public overload picks a path and passes through
 * one shared template, which asks light_wallet_refusal() first and throws if it returns a reason.
 * That check unwraps the engine's daemon connection, reads the real client's target and accepts
 * either a direct loopback host or TLS with enforced verification.
 */
#include "wallet/node_proxy/light_wallet_requests.h"

#include <boost/asio/ip/address.hpp>

#include "log.h"
#include "net/http.h"
#include "net/http_abstract_invoke.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/node_proxy/daemon_client.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // A refusal is thrown as wallet_internal_error before the request is handed to the HTTP layer;
    // the returned bool is the result of the exchange alone. The check runs on every request, so a
    // server changed between two calls is judged anew. A new request type should be sent through
    // here too.
    template <class t_command>
    bool post(light_wallet_client& client, const char* uri, const typename t_command::request& req,
              typename t_command::response& res, std::chrono::milliseconds timeout)
    {
      const std::optional<std::string> refusal = light_wallet_refusal(client);
      RAISE_WALLET_ERROR_IF(refusal, error::wallet_internal_error, *refusal);
      return quex::net_utils::invoke_http_json(uri, req, res, client, timeout, "POST");
    }
  }

  bool is_loopback_host(const std::string& host)
  {
    if (host == "localhost")
      return true;
    std::string literal = host;
    // The size test comes first because front() and back() need a non-empty string. "[::1]"
    // becomes "::1"; "[]" becomes empty, which fails to parse and gives false.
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
    // Through a proxy, a loopback name is the proxy's own machine.
    if ((is_loopback_host(server.host) && !server.proxied) || server.ssl.verification_enforced())
      return std::nullopt;
    return "refusing to send the secret view key to the light-wallet server " + server.host +
           ": it is not on a loopback address reached directly and the connection does not use TLS with enforced "
           "certificate verification";
  }

  // Judges the client by its own target, not by what the caller says about it. The wrapper case
  // recurses on the inner client, and a client type that is not recognised is refused, so a new
  // client class is rejected until it is handled here.
  std::optional<std::string> light_wallet_refusal(const quex::net_utils::http::abstract_http_client& client)
  {
    // The engine's daemon connection connects through the client it wraps.
    if (const auto* wrapping = dynamic_cast<const daemon_client*>(&client))
      return light_wallet_refusal(wrapping->inner());
    const auto* own = dynamic_cast<const net::http::client*>(&client);
    if (!own)
      return std::string("refusing to send the secret view key through an HTTP client that cannot tell where it "
                         "connects");
    const net::http::client_target target = own->target();
    return light_wallet_refusal(light_wallet_server{target.host, target.ssl, target.proxied});
  }

  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_LOGIN::request& req,
                                 COMMAND_RPC_LOGIN::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_LOGIN>(client, "/login", req, res, timeout);
  }

  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_IMPORT_WALLET_REQUEST::request& req,
                                 COMMAND_RPC_IMPORT_WALLET_REQUEST::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_IMPORT_WALLET_REQUEST>(client, "/import_wallet_request", req, res, timeout);
  }

  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_ADDRESS_INFO::request& req,
                                 COMMAND_RPC_GET_ADDRESS_INFO::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_GET_ADDRESS_INFO>(client, "/get_address_info", req, res, timeout);
  }

  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_ADDRESS_TXS::request& req,
                                 COMMAND_RPC_GET_ADDRESS_TXS::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_GET_ADDRESS_TXS>(client, "/get_address_txs", req, res, timeout);
  }

  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_UNSPENT_OUTS::request& req,
                                 COMMAND_RPC_GET_UNSPENT_OUTS::response& res, std::chrono::milliseconds timeout)
  {
    return post<COMMAND_RPC_GET_UNSPENT_OUTS>(client, "/get_unspent_outs", req, res, timeout);
  }

  // Submitting a transaction passes the same check as the other requests, so a refused connection
  // throws here as well.
  bool post_light_wallet_request(light_wallet_client& client, const quillstone::COMMAND_RPC_SUBMIT_RAW_TX::request& req,
                                 quillstone::COMMAND_RPC_SUBMIT_RAW_TX::response& res,
                                 std::chrono::milliseconds timeout)
  {
    return post<quillstone::COMMAND_RPC_SUBMIT_RAW_TX>(client, "/submit_raw_tx", req, res, timeout);
  }
}
