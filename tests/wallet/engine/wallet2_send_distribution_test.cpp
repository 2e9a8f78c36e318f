// The counts decoy selection starts from, against loopback daemons: the
// RingCT distribution made cumulative and its refusals, the number of RingCT
// outputs, the segregation fork (its height per network, its distribution
// asked with the common time-out and its lowest height), and the fetch of
// planned outputs in requests of at most 1000.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_slice.h"
#include "log_capture.h"
#include "net/http.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

namespace http = quex::net_utils::http;
using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::scoped_handler;
using distribution_response = quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response;

namespace
{
  // The store is checked with EXPECT, so a failed encoding marks the test as failed but a body
  // still goes back to the client. The string is built from pointer and length because the binary
  // form may hold zero bytes.
  std::string binary_body(const distribution_response& res)
  {
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  }

  // One argument sets both flags: answers for the binary endpoint are marked binary and
  // compressed, while the JSON handler further down passes false for a plain list of counts. The
  // value-initialised entry leaves the fields not set here at zero.
  quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution_entry entry(std::uint64_t amount, std::uint64_t start,
                                                                           std::vector<std::uint64_t> counts,
                                                                           bool binary = true)
  {
    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution_entry e{};
    e.amount = amount;
    e.start_height = start;
    e.distribution = std::move(counts);
    e.binary = binary;
    e.compress = binary;
    return e;
  }

  // A daemon client that notes the time-out of every request it sends.
  struct recording_client : http::abstract_http_client
  {
    // Holds copies in std::string, since the string_ref arguments of invoke do not own their text
    // and the records are read after the request has ended.
    struct call
    {
      std::string uri, body;
      std::chrono::milliseconds timeout;
    };
    // The client that does the network work. Each override hands its call on to it, so the wallet
    // still talks to the loopback daemon over HTTP.
    std::unique_ptr<http::abstract_http_client> real = net::http::client_factory().create();
    // Shared with the factory, so the records outlive the client and stay readable by the test
    // whenever the wallet drops it.
    std::shared_ptr<std::vector<call>> calls;

    // Inside the initialiser the name in brackets is the parameter, which hides the member, so
    // this moves the caller's pointer into the member.
    explicit recording_client(std::shared_ptr<std::vector<call>> calls) : calls(std::move(calls)) {}
    bool set_proxy(const std::string& address) override { return real->set_proxy(address); }
    void set_server(std::string host, std::string port, boost::optional<http::login> user,
                    quex::net_utils::ssl_options_t ssl_options) override
    {
      real->set_server(std::move(host), std::move(port), std::move(user), std::move(ssl_options));
    }
    void set_auto_connect(bool auto_connect) override { real->set_auto_connect(auto_connect); }
    bool connect(std::chrono::milliseconds timeout) override { return real->connect(timeout); }
    bool disconnect() override { return real->disconnect(); }
    bool is_connected(bool* ssl) override { return real->is_connected(ssl); }
    bool invoke(boost::string_ref uri, boost::string_ref method, boost::string_ref body,
                std::chrono::milliseconds timeout, const http::http_response_info** response,
                const http::fields_list& additional_params) override
    {
      // Noted before the request is sent, so one that fails or times out is listed too.
      calls->push_back({std::string(uri), std::string(body), timeout});
      return real->invoke(uri, method, body, timeout, response, additional_params);
    }
    bool invoke_get(boost::string_ref uri, std::chrono::milliseconds timeout, const std::string& body,
                    const http::http_response_info** response, const http::fields_list& additional_params) override
    {
      return real->invoke_get(uri, timeout, body, response, additional_params);
    }
    // Passed to the wrapped client without a note, as in invoke_get. The list therefore holds what
    // was sent through invoke, and a test that counts requests counts those.
    bool invoke_post(boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                     const http::http_response_info** response, const http::fields_list& additional_params) override
    {
      return real->invoke_post(uri, body, timeout, response, additional_params);
    }
    std::uint64_t get_bytes_sent() const override { return real->get_bytes_sent(); }
    std::uint64_t get_bytes_received() const override { return real->get_bytes_received(); }
  };

  // Given to a wallet through its services, this makes a recording client for each create call.
  // All of them append to the one list, so a test need not know which client sent a request.
  struct recording_factory : http::http_client_factory
  {
    std::shared_ptr<std::vector<recording_client::call>> calls = std::make_shared<std::vector<recording_client::call>>();
    std::unique_ptr<http::abstract_http_client> create() override { return std::make_unique<recording_client>(calls); }
  };
}

TEST(wallet2_distribution, the_rct_distribution_is_made_cumulative_and_any_other_answer_is_refused_without_a_throw)
{
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);

  // The accepted answer. Each of the refused ones is a copy of it with a single change, so a
  // refusal can come from nothing but that change.
  distribution_response good{};
  good.status = "OK";
  good.distributions.push_back(entry(0, 7, {3, 0, 2, 5}));
  distribution_response two = good;
  two.distributions.push_back(entry(0, 7, {1}));
  distribution_response none = good;
  none.distributions.clear();
  distribution_response of_5 = good;
  of_5.distributions[0].amount = 5;
  distribution_response busy = good;
  busy.status = "BUSY";
  distribution_response failed = good;
  failed.status = "Failed";

  struct case_t
  {
    const char* name;
    const distribution_response* answer;
    // Null where the return value and the untouched arguments are checked but no log record is
    // looked for.
    const char* warning;
  };
  const case_t cases[] = {
    {"two distributions", &two, "Failed to request output distribution: not the expected single result"},
    {"none", &none, "Failed to request output distribution: not the expected single result"},
    {"amount 5", &of_5, "Failed to request output distribution: results are not for amount 0"},
    {"busy", &busy, nullptr},
    {"not OK", &failed, nullptr},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    scoped_handler answer(daemon, "/get_output_distribution.bin",
                          [&](const std::string&, const std::function<std::string()>&) { return binary_body(*c.answer); });
    // Values no answer here contains, 99 and 42, so that a refusal which had already written to
    // either output argument would show.
    std::uint64_t start = 99;
    std::vector<std::uint64_t> distribution{42};
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_FALSE(peek::get_rct_distribution(*w, start, distribution));
    EXPECT_EQ(start, 99u);
    EXPECT_EQ(distribution, std::vector<std::uint64_t>{42});
    if (c.warning)
      EXPECT_EQ(logs.count(c.warning), 1u) << logs.all_text();
    // The daemon lock was let go: another thread can take it.
    std::thread other([&] {
      // Tried from a second thread because the mutex is recursive: the test's own thread could
      // take it again even if the call had left it locked.
      std::unique_lock<std::recursive_mutex> lock(peek::daemon(*w).m_daemon_rpc_mutex, std::try_to_lock);
      EXPECT_TRUE(lock.owns_lock());
    });
    // Joined inside the iteration, as the thread uses the wallet by reference and its expectation
    // belongs to this case.
    other.join();
  }

  {
    scoped_handler answer(daemon, "/get_output_distribution.bin",
                          [&](const std::string&, const std::function<std::string()>&) { return binary_body(good); });
    std::uint64_t start = 0;
    std::vector<std::uint64_t> distribution;
    ASSERT_TRUE(peek::get_rct_distribution(*w, start, distribution));
    EXPECT_EQ(start, 7u);
    // Running sums of the per-block counts 3, 0, 2, 5: 3, then 3 + 0 = 3, 3 + 2 = 5 and 5 + 5 =
    // 10. A block without outputs repeats the sum before it, and the start height passes through
    // unchanged.
    EXPECT_EQ(distribution, (std::vector<std::uint64_t>{3, 3, 5, 10}));
    // Asked for amount 0 over the whole chain, compressed.
    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request asked{};
    ASSERT_TRUE(quex::serialization::load_t_from_binary(
      asked, quex::strspan(daemon.last_request("/get_output_distribution.bin"))));
    EXPECT_EQ(asked.amounts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(asked.from_height, 0u);
    EXPECT_EQ(asked.to_height, 0u);
    // The daemon is asked for plain per-block counts, which is why the wallet has to add them up
    // itself. Asking for cumulative counts and still summing would count outputs twice.
    EXPECT_FALSE(asked.cumulative);
    EXPECT_TRUE(asked.binary);
    EXPECT_TRUE(asked.compress);
  }

  // A failure of the request itself must also end in false and not in an exception, like the
  // refused answers above.
  daemon.fail("/get_output_distribution.bin", kavrel_test::daemon_fault::not_found);
  std::uint64_t start = 0;
  std::vector<std::uint64_t> distribution;
  EXPECT_FALSE(peek::get_rct_distribution(*w, start, distribution));
}

TEST(wallet2_distribution, the_number_of_rct_outputs_is_the_daemons_single_histogram_entry_for_amount_0)
{
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  using histogram_response = quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response;
  // Builds an answer from pairs of amount and count. The count fills both middle fields of an
  // entry and the last one is 0.
  const auto histogram = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> entries) {
    histogram_response res{};
    res.status = "OK";
    for (const auto& e : entries)
      res.histogram.push_back({e.first, e.second, e.second, 0});
    return res;
  };
  struct case_t
  {
    const char* name;
    histogram_response answer;
    std::string error;  // empty: the count
  };
  // Exactly one entry is accepted, and it must be for amount 0. The second case does contain
  // amount 0 but is refused for the extra entry; the third has the right number of entries for the
  // wrong amount.
  const case_t cases[] = {
    {"one entry", histogram({{0, 1234}}), ""},
    {"two entries", histogram({{0, 1}, {5, 1}}), "failed to get output histogram"},
    {"amount 5", histogram({{5, 1}}), "failed to get output histogram"},
    {"none", histogram({}), "failed to get output histogram"},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    scoped_handler answer(daemon, "json_rpc:get_output_histogram",
                          [&](const std::string&, const std::function<std::string()>&) {
                            return kavrel_test::rpc_result(c.answer);
                          });
    // An empty error text marks the accepted case, whose expected count is the 1234 of the first
    // row.
    if (c.error.empty())
      EXPECT_EQ(peek::get_num_rct_outputs(*w), 1234u);
    else
      EXPECT_EQ(kavrel_test::what_of<tools::error::get_histogram_error>([&] { peek::get_num_rct_outputs(*w); }),
                c.error);
  }
}

TEST(wallet2_distribution, the_segregation_fork_height_is_the_mainnet_setting_only)
{
  struct case_t
  {
    quillstone::network_type net;
    std::uint64_t setting;
    std::uint64_t height;
  };
  // On mainnet 0 means not set and gives 99999999, while another value is taken as it is. Testnet
  // and stagenet give 99999999 even though 1234567 is set.
  const case_t cases[] = {
    {quillstone::MAINNET, 0, 99999999},         {quillstone::MAINNET, 1234567, 1234567},
    {quillstone::TESTNET, 1234567, 99999999},  {quillstone::STAGENET, 1234567, 99999999},
  };
  for (const case_t& c : cases)
  {
    tools::wallet2 w(c.net);
    peek::settings(w).m_segregation_height = c.setting;
    EXPECT_EQ(peek::get_segregation_fork_height(w), c.height) << c.net << " " << c.setting;
  }
  // A network type outside those three has no fork height at all: the call throws instead of
  // falling back to the large default.
  tools::wallet2 w(quillstone::FAKECHAIN);
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::get_segregation_fork_height(w); }),
            "Invalid network type");
}

TEST(wallet2_distribution, past_the_segregation_fork_its_counts_are_asked_with_the_common_time_out)
{
  kavrel_test::send_chain& chain = kavrel_test::shared_chain();
  // The daemon says its chain is 1400 blocks high, so the forks below are
  // behind it; its distribution up to the fork is made up, one output a
  // block.
  scoped_handler info(*chain.daemon, "json_rpc:get_info",
                      [](const std::string&, const std::function<std::string()>&) {
                        return kavrel_test::info_answer(1400);
                      });
  // Answers whatever range the wallet asks for, so the same handler serves each fork height below.
  // The entry is marked as not binary because it travels as JSON.
  scoped_handler counts(*chain.daemon, "json_rpc:get_output_distribution",
                        [](const std::string& body, const std::function<std::string()>&) {
                          quex::json_rpc::request<quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request> asked;
                          EXPECT_TRUE(quex::serialization::load_t_from_json(asked, body));
                          const auto& req = asked.params;
                          distribution_response res{};
                          res.status = "OK";
                          std::vector<std::uint64_t> cumulative;
                          // Both ends are included. For fork 1297 the wallet asks for heights 1 to
                          // 1298 and gets 1298 sums, from 2 up to 1299.
                          for (std::uint64_t h = req.from_height; h <= req.to_height; ++h)
                            cumulative.push_back(h + 1);
                          res.distributions.push_back(entry(0, req.from_height, cumulative, false));
                          return kavrel_test::rpc_result(res);
                        });

  struct case_t
  {
    std::uint64_t fork;
    const char* error;  // null: rings are made
    std::uint64_t from_height;
  };
  // The first height asked for is the fork less 1296 blocks: 1297 gives 1 and 1350 gives 54. At
  // 1296 nothing is left before the window, and the fork is refused as too low.
  const case_t cases[] = {{1296, "Fork height too low", 0}, {1297, nullptr, 1}, {1350, nullptr, 54}};
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.fork);
    tools::wallet2_services services;
    auto factory = std::make_shared<recording_factory>();
    // Has to be set before the wallet is made from these services, or its requests would not pass
    // through the recording client.
    services.http_client_factory = factory;
    auto w = kavrel_test::owner_wallet(services);
    // As the test before this one shows, the setting counts on mainnet alone, so the wallet has to
    // be a mainnet one for the fork to take effect.
    peek::settings(*w).m_segregation_height = c.fork;
    std::unordered_set<crypto::public_key> valid_keys;
    std::vector<std::vector<tools::wallet2::get_outs_entry>> outs;
    const std::string what = kavrel_test::what_of<tools::error::wallet_internal_error>(
      [&] { peek::get_outs(*w, outs, {0}, 15, false, valid_keys); });
    if (c.error)
      EXPECT_EQ(what, c.error);
    else
    {
      EXPECT_EQ(what, "");
      ASSERT_EQ(outs.size(), 1u);
      // The 15 decoys asked for and the output being spent make a ring of 16.
      EXPECT_EQ(outs[0].size(), 16u);
    }

    quex::json_rpc::request<quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request> asked;
    ASSERT_TRUE(
      quex::serialization::load_t_from_json(asked, chain.daemon->last_request("json_rpc:get_output_distribution")));
    EXPECT_EQ(asked.params.amounts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(asked.params.from_height, c.from_height);
    // The range ends one block after the fork: 1351 for a fork at 1350. These checks also run for
    // the refused fork, since its request goes out before the height is found too low.
    EXPECT_EQ(asked.params.to_height, c.fork + 1);
    // Here the daemon does the summing, unlike the RingCT distribution, which is asked for per
    // block.
    EXPECT_TRUE(asked.params.cumulative);
    std::size_t seen = 0;
    // JSON-RPC calls share one address, so the request is found by the method name in its body.
    // The quotes make it match the whole name.
    for (const auto& call : *factory->calls)
      if (call.body.find("\"get_output_distribution\"") != std::string::npos)
      {
        ++seen;
        // 210000 milliseconds are three and a half minutes.
        EXPECT_EQ(call.timeout, std::chrono::milliseconds(210000));
      }
    // Without this count the loop would pass even if no request had been recorded. It holds for
    // the refused fork as well.
    EXPECT_EQ(seen, 1u);
  }
}

TEST(wallet2_distribution, planned_outputs_are_fetched_in_requests_of_at_most_1000_each_answered_in_full)
{
  kavrel_test::loopback_daemon daemon;
  kavrel_test::test_account miner;
  for (int i = 0; i < 4; ++i)
    daemon.add_block(miner.address());
  auto w = kavrel_test::wallet_for(daemon);

  // 2500 requests over just 40 indexes, all for amount 0. Repeats must not be merged: the answer
  // has to be as long as the request.
  std::vector<quillstone::get_outputs_out> request;
  for (std::uint64_t i = 0; i < 2500; ++i)
    request.push_back({0, i % 40});
  std::vector<std::size_t> sizes;
  // The handler may run on a thread of the daemon, so the list is guarded while it grows. It is
  // compared once the handler's block has ended.
  std::mutex sizes_lock;
  {
    scoped_handler count(daemon, "/get_outs.bin", [&](const std::string& body, const std::function<std::string()>& builtin) {
      quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request asked{};
      EXPECT_TRUE(quex::serialization::load_t_from_binary(asked, quex::strspan(body)));
      std::lock_guard<std::mutex> lock(sizes_lock);
      sizes.push_back(asked.outputs.size());
      // Counts and then lets the daemon answer as usual, so the keys compared below are its own.
      return builtin();
    });
    const auto fetched = peek::fetch_decoy_outputs(*w, request);
    // An ASSERT, because the loop below indexes the result by the positions of the request.
    ASSERT_EQ(fetched.size(), request.size());
    // In request order: the same index answers the same key wherever it is.
    for (std::size_t i = 40; i < fetched.size(); ++i)
      EXPECT_EQ(fetched[i].key, fetched[i % 40].key) << i;
  }
  // 2500 is split into two full requests and a last one with the 500 left over, sent in that
  // order.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));

  // A chunk answered one short is refused, naming both counts.
  scoped_handler short_answer(daemon, "/get_outs.bin", [](const std::string&, const std::function<std::string()>& builtin) {
    const std::string body = builtin();
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response res{};
    EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(body)));
    // The daemon's valid answer loses its last output and keeps its status, so the count is the
    // one thing wrong with it.
    res.outs.pop_back();
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
  // Cut to a single full request, which makes the counts in the message 999 and 1000.
  request.resize(1000);
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { peek::fetch_decoy_outputs(*w, request); }),
            "daemon returned wrong response for get_outs.bin, wrong amounts count = 999, expected 1000");
}
