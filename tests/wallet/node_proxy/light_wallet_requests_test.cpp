// The light-wallet requests that carry the view key, posted to a server on
// the loopback interface (the loopback daemon answering with JSON fixtures,
// times in ISO-8601), and refused, before anything is sent, over a
// connection the secret view key may not take: the one the client itself
// reports making.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "log_capture.h"
#include "loopback_daemon.h"
#include "net/http.h"
#include "net/http_client.h"
#include "test_support.h"
#include "wallet/node_proxy/light_wallet_requests.h"
#include "wallet/errors/wallet_errors.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
using kavrel_test::daemon_fault;

namespace
{
  // Posts the light-wallet requests that carry a view key and checks both outcomes: answers whose
  // values load, and connections over which nothing may be sent. The light_wallet_requests fixture
  // starts a loopback server, gives each endpoint a canned answer and points a client at it.
  // keyed_calls() holds the requests as closures, so the accepting and the refusing test run the
  // same list; a new request needs an entry there and a handler in the fixture.
  // light_wallet_refusal() is tested on its own from a table, without a server. The server's call
  // counts and last request bodies show what really arrived.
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

  // Amounts appear both quoted and bare, here and in the address info, because the loader has to
  // take either form. The second transaction leaves out its outputs and totals to show what absent
  // entries become.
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

  // 64 characters, the length of a 32-byte key in hex.
  const std::string view_key(64, 'b');

  // gtest builds a new object for each test, so faults, handlers and call counts don't carry over.
  // The server is declared first and so outlives the client.
  struct light_wallet_requests : ::testing::Test
  {
    kavrel_test::loopback_daemon server;
    net::http::client client;

    light_wallet_requests()
    {
      // EXPECT, since a fatal check can't be used in a constructor. Plain text is acceptable here
      // because the server is on the loopback interface.
      EXPECT_TRUE(client.set_server(server.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
      // The handlers ignore the request body and answer alike whatever is sent; a test that cares
      // about the request must look at last_request().
      server.set_handler("/get_address_info", [](const std::string&, const auto&) { return address_info_fixture; });
      server.set_handler("/get_address_txs", [](const std::string&, const auto&) { return history_fixture; });
      server.set_handler("/login", [](const std::string&, const auto&) {
        return R"({"status": "success", "new_address": true})";
      });
      server.set_handler("/import_wallet_request", [](const std::string&, const auto&) {
        return R"({"import_fee": "1000", "payment_address": "4Apay", "status": "OK"})";
      });
      server.set_handler("/get_unspent_outs", [](const std::string&, const auto&) {
        return R"({"per_kb_fee": 24000, "outputs": [{"amount": "7", "spend_key_images": ["ki"]}]})";
      });
      server.set_handler("/submit_raw_tx", [](const std::string&, const auto&) { return R"({"status": "OK"})"; });
    }
  };

  // This one request type serves two endpoints, /get_address_info and /get_address_txs: the
  // callers pass the same request, and the response type beside it tells them apart.
  tools::COMMAND_RPC_GET_ADDRESS_TXS::request account()
  {
    tools::COMMAND_RPC_GET_ADDRESS_TXS::request req;
    req.address = "4Aaddr";
    req.view_key = view_key;
    return req;
  }

  // Fits any command whose request has an address and a view key. The braces leave the remaining
  // fields zero or empty for the caller to set, as the /submit_raw_tx entry does with tx.
  template <class t_command>
  typename t_command::request keyed_request()
  {
    typename t_command::request req{};
    req.address = "4Aaddr";
    req.view_key = view_key;
    return req;
  }

  // Each request that carries the view key: its endpoint, a post of it over
  // a client, and whether its answer loaded what the fixture holds.
  struct keyed_call
  {
    const char* endpoint;
    // Takes the client by its base type, so one closure runs over the fixture's client and over
    // others. A refusal is not turned into false: the exception passes through to the test.
    std::function<bool(tools::light_wallet_client&)> post;
  };

  std::vector<keyed_call> keyed_calls()
  {
    return {
      {"/login",
       [](tools::light_wallet_client& c) {
         // Value-initialised, here and in the other entries, so the values compared afterwards can
         // only come from the answer.
         tools::COMMAND_RPC_LOGIN::response res{};
         const bool ok = tools::post_light_wallet_request(c, keyed_request<tools::COMMAND_RPC_LOGIN>(), res);
         return ok && res.status == "success" && res.new_address;
       }},
      {"/import_wallet_request",
       [](tools::light_wallet_client& c) {
         tools::COMMAND_RPC_IMPORT_WALLET_REQUEST::response res{};
         const bool ok =
           tools::post_light_wallet_request(c, keyed_request<tools::COMMAND_RPC_IMPORT_WALLET_REQUEST>(), res);
         // The fixture quotes the fee as "1000"; the comparison shows that it arrives as a number.
         return ok && res.import_fee == 1000 && res.payment_address == "4Apay";
       }},
      {"/get_address_info",
       [](tools::light_wallet_client& c) {
         tools::COMMAND_RPC_GET_ADDRESS_INFO::response res{};
         return tools::post_light_wallet_request(c, account(), res) && res.locked_funds == 2000000000u;
       }},
      {"/get_address_txs",
       [](tools::light_wallet_client& c) {
         tools::COMMAND_RPC_GET_ADDRESS_TXS::response res{};
         return tools::post_light_wallet_request(c, account(), res) && res.transactions.size() == 2;
       }},
      {"/get_unspent_outs",
       [](tools::light_wallet_client& c) {
         tools::COMMAND_RPC_GET_UNSPENT_OUTS::response res{};
         const bool ok = tools::post_light_wallet_request(c, keyed_request<tools::COMMAND_RPC_GET_UNSPENT_OUTS>(), res);
         return ok && res.per_kb_fee == 24000 && res.outputs.size() == 1 && res.outputs[0].amount == 7;
       }},
      {"/submit_raw_tx",
       [](tools::light_wallet_client& c) {
         auto req = keyed_request<quillstone::COMMAND_RPC_SUBMIT_RAW_TX>();
         req.tx = "00ff";
         quillstone::COMMAND_RPC_SUBMIT_RAW_TX::response res{};
         return tools::post_light_wallet_request(c, req, res) && res.status == "OK";
       }},
    };
  }
}

TEST(light_wallet_refusal, view_key_goes_only_to_loopback_or_verified_tls)
{
  const nu::ssl_options_t plain{nu::ssl_support_t::disabled};
  // Verification is left at its default, which has to count as verified; the next options differ
  // from these in that setting alone.
  nu::ssl_options_t verified{nu::ssl_support_t::enabled};
  nu::ssl_options_t unverified{nu::ssl_support_t::enabled};
  unverified.verification = nu::ssl_verification_t::verify_none;
  const nu::ssl_options_t autodetect{nu::ssl_support_t::autodetect};  // falls back to plain text

  const struct
  {
    const char* host;
    const nu::ssl_options_t* ssl;
    bool allowed;
    // Rows that give only three values are direct connections.
    bool proxied = false;
  } cases[] = {
    {"127.0.0.1", &plain, true},       {"127.8.9.10", &plain, true},  {"::1", &plain, true},
    {"[::1]", &plain, true},           {"localhost", &plain, true},   {"::ffff:127.0.0.1", &plain, true},
    {"lws.example.org", &plain, false}, {"10.0.0.1", &plain, false},  {"128.0.0.1", &plain, false},
    {"localhost.evil.org", &plain, false}, {"::2", &plain, false},
    {"lws.example.org", &verified, true}, {"lws.example.org", &unverified, false},
    {"lws.example.org", &autodetect, false},
    // Through a proxy a loopback name is the proxy's machine.
    {"127.0.0.1", &plain, false, true}, {"localhost", &plain, false, true}, {"lws.example.org", &verified, true, true},
  };
  for (const auto& c : cases)
  {
    const auto refusal = tools::light_wallet_refusal({c.host, *c.ssl, c.proxied});
    // An empty result means the key may be sent; otherwise the result holds the reason as text.
    EXPECT_EQ(!refusal, c.allowed) << c.host << (c.proxied ? " proxied" : "");
    if (refusal)
    {
      // The reason has to name the host, so that whoever reads it knows which connection was
      // meant.
      EXPECT_NE(refusal->find(c.host), std::string::npos) << *refusal;
    }
  }
}

TEST_F(light_wallet_requests, address_info_and_history_load_from_the_server)
{
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response info{};
  ASSERT_TRUE(tools::post_light_wallet_request(client, account(), info));
  EXPECT_EQ(info.locked_funds, 2000000000u);
  EXPECT_EQ(info.total_sent, 50000000000u);
  EXPECT_EQ(info.start_height, 1672531200u);  // the ISO-8601 time in seconds
  // Fatal, because front() on an empty list is undefined; the history's size is checked the same
  // way before indexing.
  ASSERT_EQ(info.spent_outputs.size(), 1u);
  EXPECT_EQ(info.spent_outputs.front().mixin, 15u);

  // The request carried both keys.
  const std::string body = server.last_request("/get_address_info");
  // The pattern includes the space after the colon, so it depends on how the request's JSON is
  // spaced as well as on its content.
  EXPECT_NE(body.find(R"("address": "4Aaddr")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("view_key": ")" + view_key), std::string::npos) << body;

  tools::COMMAND_RPC_GET_ADDRESS_TXS::response history{};
  ASSERT_TRUE(tools::post_light_wallet_request(client, account(), history));
  ASSERT_EQ(history.transactions.size(), 2u);
  EXPECT_EQ(history.total_received, 150000000000u);
  EXPECT_EQ(history.transactions[0].timestamp, 1672531200u);
  // 2024-02-29T23:59:59Z, one second before 1 March: a conversion that missed the leap day would
  // be off by 86400.
  EXPECT_EQ(history.transactions[1].timestamp, 1709251199u);
  EXPECT_EQ(history.transactions[0].spent_outputs.size(), 2u);
  // Quoted as "6" in the fixture, next to a bare 5 in the same list.
  EXPECT_EQ(history.transactions[0].spent_outputs.back().amount, 6u);
  EXPECT_TRUE(history.transactions[0].coinbase);
  EXPECT_TRUE(history.transactions[1].spent_outputs.empty());
  EXPECT_TRUE(history.transactions[1].mempool);
}

TEST_F(light_wallet_requests, a_404_fails_with_its_code)
{
  // Takes precedence over the handler that the fixture set for this endpoint.
  server.fail("/get_address_txs", daemon_fault::not_found);
  // Opens net.http down to INFO while the other categories stay at WARNING, and must be in place
  // before the request is posted.
  kavrel_test::log_capture logs("*:WARNING,net.http:INFO");
  tools::COMMAND_RPC_GET_ADDRESS_TXS::response history{};
  EXPECT_FALSE(tools::post_light_wallet_request(client, account(), history));
  EXPECT_EQ(logs.count("net.http", "Failed to invoke http request to  /get_address_txs, wrong response code: 404"), 1u)
    << logs.all_text();
}

TEST_F(light_wallet_requests, every_request_with_the_view_key_reaches_a_loopback_server)
{
  for (const keyed_call& call : keyed_calls())
  {
    // Not fatal, so one failing endpoint doesn't hide the rest.
    EXPECT_TRUE(call.post(client)) << call.endpoint;
    const std::string body = server.last_request(call.endpoint);
    EXPECT_NE(body.find(R"("view_key": ")" + view_key), std::string::npos) << call.endpoint << ": " << body;
  }
}

// What decides is where the client connects, as it reports it: every
// request is refused, and nothing sent, once the same client goes through a
// proxy or elsewhere, and through a client that cannot tell.
TEST_F(light_wallet_requests, the_connection_the_client_makes_decides)
{
  // Works on any client by its base type; how says in a failure which connection was being tried.
  const auto refused = [&](tools::light_wallet_client& c, const char* how) {
    for (const keyed_call& call : keyed_calls())
    {
      // Read before both posts below, so equal counts at the end show that neither of them reached
      // the server.
      const std::size_t calls_before = server.calls(call.endpoint);
      // Each request is posted twice, once for the text of the exception and once for its type.
      const std::string what = kavrel_test::what_of([&] { call.post(c); });
      EXPECT_NE(what.find("refusing to send the secret view key"), std::string::npos) << how << ": " << what;
      EXPECT_THROW(call.post(c), tools::error::wallet_internal_error) << how;
      EXPECT_EQ(server.calls(call.endpoint), calls_before) << how << ", " << call.endpoint;
    }
  };

  // The loopback server, reached through a SOCKS proxy.
  client.set_proxy("127.0.0.1:1");
  // Nothing needs to listen at the proxy's address, since the refusal has to come before any
  // connection is made.
  refused(client, "through a proxy");
  client.set_proxy("");
  // The client that was just refused succeeds again, so the decision follows its present
  // connection and isn't remembered from an earlier one.
  for (const keyed_call& call : keyed_calls())
    EXPECT_TRUE(call.post(client)) << "direct again, " << call.endpoint;

  // The same client pointed at a remote server in plain text.
  net::http::client remote;
  // An address from a range reserved for documentation: no server is expected there, and the test
  // must not need one.
  remote.set_server("203.0.113.5", "8443", boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled});
  refused(remote, "remote in plain text");

  // A client that cannot tell where it connects, pointed at the loopback
  // server all the same.
  http::http_simple_client other;
  // Same URL and same TLS setting as the fixture's client, so the kind of client is all that
  // differs: a loopback target is not enough if the client can't report it.
  EXPECT_TRUE(other.set_server(server.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
  refused(other, "a client that cannot tell");
}
