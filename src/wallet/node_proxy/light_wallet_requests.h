// Posting the light-wallet account queries ("/get_address_info",
// "/get_address_txs") to a light-wallet server. Both requests carry the
// wallet's secret view key, so they go out only to a loopback address, or
// over TLS whose peer verification is enforced; anything else is refused
// before a byte is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/abstract_http_client.h"
#include "net/ssl_options.h"
#include "rpc/wallet_light_address_rpc.h"

namespace tools
{
  // The server as the client was pointed at it.
  struct light_wallet_server
  {
    std::string host;  // name or address literal, IPv6 with or without brackets
    quex::net_utils::ssl_options_t ssl;
  };

  // Whether a numeric address (127.0.0.0/8, ::1, ::ffff:127.x.y.z) or
  // "localhost".
  bool is_loopback_host(const std::string& host);

  // Absent when the view key may travel to `server`, else why not.
  std::optional<std::string> light_wallet_refusal(const light_wallet_server& server);

  // Posts the query as JSON and loads the answer: true when it arrived with
  // status 200 and loaded. A server the view key may not go to is refused
  // with error::wallet_internal_error saying so, and nothing is sent.
  bool post_light_wallet_request(const light_wallet_server& server,
                                 quex::net_utils::http::abstract_http_client& client,
                                 const COMMAND_RPC_GET_ADDRESS_INFO::request& req,
                                 COMMAND_RPC_GET_ADDRESS_INFO::response& res,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(210000));
  bool post_light_wallet_request(const light_wallet_server& server,
                                 quex::net_utils::http::abstract_http_client& client,
                                 const COMMAND_RPC_GET_ADDRESS_TXS::request& req,
                                 COMMAND_RPC_GET_ADDRESS_TXS::response& res,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(210000));
}
