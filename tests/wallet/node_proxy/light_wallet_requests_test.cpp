// The light-wallet account queries posted to a server on the loopback
// interface (the loopback daemon answering with JSON fixtures, times in
// ISO-8601), and refused, before anything is sent, to a server the secret
// view key may not reach.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "loopback_daemon.h"
#include "net/http_client.h"
#include "test_support.h"
#include "wallet/node_proxy/light_wallet_requests.h"
#include "wallet/errors/wallet_errors.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using kavrel_test::daemon_fault;

namespace
{
  const char address_info_fixture[] = R"({
    "locked_funds": "2000000000",
    "total_received": 150000000000,
    "total_sent": "50000000000",
    "scanned_height": 2900001,
    "scanned_block_height": 2900001,
    "start_height": "2023-01-01T00:00:00Z",
    "transaction_height": 2900000,
    "blockchain_height": 2900010,
    "spent_outputs": [
      {"amount": 50000000000, "key_image": "ki", "tx_pub_key": "pk", "out_index": 0, "mixin": 15}
    ]
  })";

  const char history_fixture[] = R"({
    "total_received": "150000000000",
    "scanned_height": 2900001,
    "status": "success",
    "transactions": [
      {"id": 1, "hash": "h1", "timestamp": "2023-01-01T00:00:00Z", "total_received": 100000000000, "height": 2899990,
       "spent_outputs": [{"amount": 5, "mixin": 15}, {"amount": "6"}], "coinbase": true},
      {"id": 2, "hash": "h2", "timestamp": "2024-02-29T23:59:59Z", "mempool": true}
    ]
  })";

  struct light_wallet_requests : ::testing::Test
  {
    kavrel_test::loopback_daemon server;
    http::http_simple_client client;
    tools::light_wallet_server where{"127.0.0.1", nu::ssl_options_t{nu::ssl_support_t::disabled}};

    light_wallet_requests()
    {
      EXPECT_TRUE(client.set_server(server.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
      server.set_handler("/get_address_info", [](const std::string&, const auto&) { return address_info_fixture; });
      server.set_handler("/get_address_txs", [](const std::string&, const auto&) { return history_fixture; });
    }
  };

  tools::COMMAND_RPC_GET_ADDRESS_TXS::request account()
  {
    tools::COMMAND_RPC_GET_ADDRESS_TXS::request req;
    req.address = "4Aaddr";
    req.view_key = std::string(64, 'b');
    return req;
  }
}

TEST(light_wallet_refusal, view_key_goes_only_to_loopback_or_verified_tls)
{
  const nu::ssl_options_t plain{nu::ssl_support_t::disabled};
  nu::ssl_options_t verified{nu::ssl_support_t::enabled};
  nu::ssl_options_t unverified{nu::ssl_support_t::enabled};
  unverified.verification = nu::ssl_verification_t::verify_none;
  const nu::ssl_options_t autodetect{nu::ssl_support_t::autodetect};  // falls back to plain text

  const struct
  {
    const char* host;
    const nu::ssl_options_t* ssl;
    bool allowed;
  } cases[] = {
    {"127.0.0.1", &plain, true},       {"127.8.9.10", &plain, true},  {"::1", &plain, true},
    {"[::1]", &plain, true},           {"localhost", &plain, true},   {"::ffff:127.0.0.1", &plain, true},
    {"lws.example.org", &plain, false}, {"10.0.0.1", &plain, false},  {"128.0.0.1", &plain, false},
    {"localhost.evil.org", &plain, false}, {"::2", &plain, false},
    {"lws.example.org", &verified, true}, {"lws.example.org", &unverified, false},
    {"lws.example.org", &autodetect, false},
  };
  for (const auto& c : cases)
  {
    const auto refusal = tools::light_wallet_refusal({c.host, *c.ssl});
    EXPECT_EQ(!refusal, c.allowed) << c.host;
    if (refusal)
    {
      EXPECT_NE(refusal->find(c.host), std::string::npos) << *refusal;
    }
  }
}

TEST_F(light_wallet_requests, address_info_and_history_load_from_the_server)
{
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response info{};
  ASSERT_TRUE(tools::post_light_wallet_request(where, client, account(), info));
  EXPECT_EQ(info.locked_funds, 2000000000u);
  EXPECT_EQ(info.total_sent, 50000000000u);
  EXPECT_EQ(info.start_height, 1672531200u);  // the ISO-8601 time in seconds
  ASSERT_EQ(info.spent_outputs.size(), 1u);
  EXPECT_EQ(info.spent_outputs.front().mixin, 15u);

  // The request carried both keys.
  const std::string body = server.last_request("/get_address_info");
  EXPECT_NE(body.find(R"("address": "4Aaddr")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("view_key": ")" + std::string(64, 'b')), std::string::npos) << body;

  tools::COMMAND_RPC_GET_ADDRESS_TXS::response history{};
  ASSERT_TRUE(tools::post_light_wallet_request(where, client, account(), history));
  ASSERT_EQ(history.transactions.size(), 2u);
  EXPECT_EQ(history.total_received, 150000000000u);
  EXPECT_EQ(history.transactions[0].timestamp, 1672531200u);
  EXPECT_EQ(history.transactions[1].timestamp, 1709251199u);
  EXPECT_EQ(history.transactions[0].spent_outputs.size(), 2u);
  EXPECT_EQ(history.transactions[0].spent_outputs.back().amount, 6u);
  EXPECT_TRUE(history.transactions[0].coinbase);
  EXPECT_TRUE(history.transactions[1].spent_outputs.empty());
  EXPECT_TRUE(history.transactions[1].mempool);
}

TEST_F(light_wallet_requests, a_404_fails_with_its_code)
{
  server.fail("/get_address_txs", daemon_fault::not_found);
  kavrel_test::log_capture logs("*:WARNING,net.http:INFO");
  tools::COMMAND_RPC_GET_ADDRESS_TXS::response history{};
  EXPECT_FALSE(tools::post_light_wallet_request(where, client, account(), history));
  EXPECT_EQ(logs.count("net.http", "Failed to invoke http request to  /get_address_txs, wrong response code: 404"), 1u)
    << logs.all_text();
}

TEST_F(light_wallet_requests, a_remote_server_without_verified_tls_gets_nothing)
{
  // The client reaches the loopback server, but the caller says the server
  // is remote and plain: the view key must not leave.
  const tools::light_wallet_server remote{"203.0.113.5", nu::ssl_options_t{nu::ssl_support_t::disabled}};
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response info{};
  const std::string what =
    kavrel_test::what_of([&] { tools::post_light_wallet_request(remote, client, account(), info); });
  EXPECT_NE(what.find("refusing to send the secret view key"), std::string::npos) << what;
  EXPECT_EQ(server.calls("/get_address_info"), 0u);
  EXPECT_THROW(tools::post_light_wallet_request(remote, client, account(), info), tools::error::wallet_internal_error);
}
