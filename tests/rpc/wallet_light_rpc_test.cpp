// The light-wallet server's records: request keys, counters given as
// numbers, digits or UTC times, the answers that fail their load, and the
// view keys wiped with their requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "memwipe.h"
#include "net/http_abstract_invoke.h"
#include "rpc/wallet_light_address_rpc.h"
#include "rpc/wallet_light_rpc.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace kv = quex::serialization;
using kavrel_test::log_capture;
using quex::net_utils::load_http_json_reply;

namespace
{
  // The JSON text of a request without its layout blanks (no value here holds one).
  template <class t_request>
  std::string json_of(const t_request& request)
  {
    std::string text;
    EXPECT_TRUE(kv::store_t_to_json(request, text, 0, false));
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n'; }),
               text.end());
    return text;
  }
}

TEST(light_wallet_records, requests_write_their_keys_as_json)
{
  tools::COMMAND_RPC_LOGIN::request login;
  EXPECT_EQ(R"({"address":"","create_account":false,"view_key":""})", json_of(login));

  tools::COMMAND_RPC_GET_RANDOM_OUTS::request outs;
  outs.count = 11;
  EXPECT_EQ(R"({"count":11})", json_of(outs));
  outs.amounts = {"0", "1000"};
  EXPECT_EQ(R"({"amounts":["0","1000"],"count":11})", json_of(outs));

  tools::COMMAND_RPC_GET_UNSPENT_OUTS::request unspent;
  unspent.amount = "0";
  unspent.mixin = 15;
  EXPECT_EQ(R"({"address":"","amount":"0","dust_threshold":"","mixin":15,"use_dust":false,"view_key":""})", json_of(unspent));

  quillstone::COMMAND_RPC_SUBMIT_RAW_TX::request submit;
  submit.tx = "00ff";
  EXPECT_EQ(R"({"address":"","tx":"00ff","view_key":""})", json_of(submit));
}

TEST(light_wallet_records, counters_read_as_numbers_digits_or_utc_times)
{
  tools::COMMAND_RPC_GET_UNSPENT_OUTS::response res;
  ASSERT_TRUE(load_http_json_reply(R"({"amount":"1000000","per_kb_fee":5,"outputs":[
      {"amount":"1000000","timestamp":"2017-05-06T16:27:06Z","height":12,"spend_key_images":["aa","bb"]},
      {"amount":7,"index":2}]})",
                                   res));
  EXPECT_EQ(1000000u, res.amount);
  EXPECT_EQ(5u, res.per_kb_fee);
  ASSERT_EQ(2u, res.outputs.size());
  EXPECT_EQ(1000000u, res.outputs[0].amount);
  EXPECT_EQ(1494088026u, res.outputs[0].timestamp);
  EXPECT_EQ((std::vector<std::string>{"aa", "bb"}), res.outputs[0].spend_key_images);
  EXPECT_TRUE(res.outputs[1].spend_key_images.empty());
  EXPECT_EQ(2u, res.outputs[1].index);

  ASSERT_TRUE(load_http_json_reply(R"({"outputs":{"amount":1}})", res));
  EXPECT_TRUE(res.outputs.empty());

  tools::COMMAND_RPC_GET_RANDOM_OUTS::response outs;
  ASSERT_TRUE(load_http_json_reply(
    R"({"amount_outs":[{"amount":"0","outputs":[{"public_key":"k","global_index":"9","rct":"r"}]}],"error":"x"})",
    outs));
  ASSERT_EQ(1u, outs.amount_outs.size());
  ASSERT_EQ(1u, outs.amount_outs[0].outputs.size());
  EXPECT_EQ(9u, outs.amount_outs[0].outputs[0].global_index);
  EXPECT_EQ("", outs.Error);
  ASSERT_TRUE(load_http_json_reply(R"({"Error":"no outputs"})", outs));
  EXPECT_EQ("no outputs", outs.Error);
}

TEST(light_wallet_records, unconvertible_values_fail_the_whole_answer)
{
  struct fail_case
  {
    const char* name;
    std::function<bool()> load;
  };
  const auto json = [](const char* text, auto record) {
    return [text, record]() mutable { return load_http_json_reply(text, record); };
  };
  const std::vector<fail_case> cases = {
    {"amount 1e6 as text", json(R"({"outputs":[{"amount":"1e6"}]})", tools::COMMAND_RPC_GET_UNSPENT_OUTS::response())},
    {"negative import fee", json(R"({"import_fee":-5})", tools::COMMAND_RPC_IMPORT_WALLET_REQUEST::response())},
    {"fractional height", json(R"({"outputs":[{"height":1.5}]})", tools::COMMAND_RPC_GET_UNSPENT_OUTS::response())},
    {"key image as number",
     json(R"({"outputs":[{"spend_key_images":[3]}]})", tools::COMMAND_RPC_GET_UNSPENT_OUTS::response())},
    {"status as number", json(R"({"status":0})", tools::COMMAND_RPC_LOGIN::response())},
    {"flag as text", json(R"({"new_address":"true"})", tools::COMMAND_RPC_LOGIN::response())},
    {"error as number", json(R"({"error":1})", quillstone::COMMAND_RPC_SUBMIT_RAW_TX::response())},
  };
  for (const fail_case& c : cases)
  {
    log_capture log{"*:ERROR"};
    EXPECT_FALSE(c.load()) << c.name;
    EXPECT_EQ(1u, log.count("Exception on unserializing: ")) << c.name << "\n" << log.all_text();
  }
}

namespace
{
  // Short enough to sit inside the string object itself, so that its bytes
  // stay readable in the record's storage after the record is destroyed.
  const std::string marker = "v13w-K3y";

  // Whether the marker's bytes from `from` on are left in the record's
  // storage once it is destroyed, after `fill`. The storage starts zeroed:
  // what a member's constructor leaves unwritten (the rest of an empty
  // string's inline buffer) would otherwise show an earlier frame's bytes.
  // Zeroed by memwipe: an optimiser drops plain stores made before an
  // object's lifetime begins.
  template <class t_record>
  bool marker_survives(const std::function<void(t_record&)>& fill, std::size_t from = 0)
  {
    alignas(t_record) unsigned char storage[sizeof(t_record)];
    memwipe(storage, sizeof(storage));
    t_record* record = new (storage) t_record();
    fill(*record);
    record->~t_record();
    const std::string rest = marker.substr(from);
    return std::search(storage, storage + sizeof(storage), rest.begin(), rest.end()) != storage + sizeof(storage);
  }

  template <class t_request>
  void expect_view_key_wiped(const char* what)
  {
    // The key itself, and what a shorter text left of it in the buffer.
    EXPECT_FALSE(marker_survives<t_request>([](t_request& r) { r.view_key = marker; })) << what;
    EXPECT_FALSE(marker_survives<t_request>(
      [](t_request& r) {
        r.view_key = marker;
        r.view_key = "x";
      },
      2))
      << what << ", bytes past a shorter text";
  }
}

TEST(light_wallet_records, view_keys_are_wiped_with_their_requests)
{
  expect_view_key_wiped<tools::COMMAND_RPC_LOGIN::request>("login");
  expect_view_key_wiped<tools::COMMAND_RPC_IMPORT_WALLET_REQUEST::request>("import");
  expect_view_key_wiped<tools::COMMAND_RPC_GET_UNSPENT_OUTS::request>("unspent outputs");
  expect_view_key_wiped<quillstone::COMMAND_RPC_SUBMIT_RAW_TX::request>("submission");
  expect_view_key_wiped<tools::COMMAND_RPC_GET_ADDRESS_INFO::request>("address info");
  expect_view_key_wiped<tools::COMMAND_RPC_GET_ADDRESS_TXS::request>("history");

  // The check sees a text that stays.
  EXPECT_TRUE(marker_survives<tools::COMMAND_RPC_GET_RANDOM_OUTS::response>(
    [](tools::COMMAND_RPC_GET_RANDOM_OUTS::response& r) { r.Error = marker; }));
}
