// Posting the light-wallet requests that carry the wallet's secret view key
// ("/login", "/import_wallet_request", "/get_address_info",
// "/get_address_txs", "/get_unspent_outs", "/submit_raw_tx") to a
// light-wallet server. The key goes out only over the connection the given
// client actually makes, and only when that reaches a loopback address
// directly (no proxy) or uses TLS whose peer verification is enforced; a
// client that cannot tell where it connects (any other than the wallet's
// own net::http::client, bare or wrapped as its daemon connection) is
// refused too. A refused request sends nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/abstract_http_client.h"
#include "net/ssl_options.h"
#include "rpc/wallet_light_address_rpc.h"
#include "rpc/wallet_light_rpc.h"

namespace tools
{
  // Where a client connects.
  struct light_wallet_server
  {
    std::string host;  // name or address literal, IPv6 with or without brackets
    quex::net_utils::ssl_options_t ssl;
    bool proxied = false;  // through a SOCKS proxy
  };

  // Whether a numeric address (127.0.0.0/8, ::1, ::ffff:127.x.y.z) or
  // "localhost".
  bool is_loopback_host(const std::string& host);

  // Absent when the view key may travel to `server`, else why not.
  std::optional<std::string> light_wallet_refusal(const light_wallet_server& server);
  // The same for the connection `client` makes, as the client itself
  // reports it.
  std::optional<std::string> light_wallet_refusal(const quex::net_utils::http::abstract_http_client& client);


  using light_wallet_client = quex::net_utils::http::abstract_http_client;
  constexpr std::chrono::milliseconds light_wallet_timeout{210000};

  // Each posts its request as JSON over `client` and loads the answer: true
  // when it arrived with status 200 and loaded. A connection the view key
  // may not take is refused with error::wallet_internal_error saying so, and
  // nothing is sent.
  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_LOGIN::request& req,
                                 COMMAND_RPC_LOGIN::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_IMPORT_WALLET_REQUEST::request& req,
                                 COMMAND_RPC_IMPORT_WALLET_REQUEST::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_ADDRESS_INFO::request& req,
                                 COMMAND_RPC_GET_ADDRESS_INFO::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_ADDRESS_TXS::request& req,
                                 COMMAND_RPC_GET_ADDRESS_TXS::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
  bool post_light_wallet_request(light_wallet_client& client, const COMMAND_RPC_GET_UNSPENT_OUTS::request& req,
                                 COMMAND_RPC_GET_UNSPENT_OUTS::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
  bool post_light_wallet_request(light_wallet_client& client, const quillstone::COMMAND_RPC_SUBMIT_RAW_TX::request& req,
                                 quillstone::COMMAND_RPC_SUBMIT_RAW_TX::response& res,
                                 std::chrono::milliseconds timeout = light_wallet_timeout);
}
