/*
 * Loads JSON answers into the response records for address history and address info, and writes
 * the history request back out as JSON. The cases fix which spellings of a value are accepted,
 * what an absent field becomes, and which mismatches fail the load. Responses go through the load
 * helper into a fresh record, whose fields are then compared; failed loads are also checked by the
 * error they log.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "log_capture.h"
#include "rpc/wallet_light_address_rpc.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace
{
  // Returns false when a value cannot be converted, and res may then be partly filled, so a failed
  // record should not be read as an answer.
  template <class t_response>
  bool load(const std::string& json, t_response& res)
  {
    return quex::serialization::load_t_from_json(res, json);
  }

  // As a light-wallet server writes them: counters as numbers or decimal
  // text, times as ISO-8601 UTC text.
  const char history_fixture[] = R"({
    "total_received": "150000000000",
    "total_received_unlocked": 100000000000,
    "scanned_height": 2900001,
    "scanned_block_height": "2900001",
    "blockchain_height": 2900010,
    "status": "success",
    "transactions": [
      {
        "id": 7,
        "hash": "a3f1",
        "timestamp": "2023-01-01T00:00:00Z",
        "total_received": "100000000000",
        "total_sent": 0,
        "unlock_time": 0,
        "height": 2899990,
        "spent_outputs": [
          {"amount": "5000", "key_image": "k1", "tx_pub_key": "p1", "out_index": 1, "mixin": 15},
          {"amount": 6000, "key_image": "k2", "tx_pub_key": "p2", "out_index": "2"}
        ],
        "payment_id": "0123456789abcdef",
        "coinbase": false,
        "mempool": false,
        "mixin": 15
      },
      {
        "id": 8,
        "hash": "b4e2",
        "timestamp": "2024-02-29T23:59:59Z",
        "total_received": 50000000000,
        "coinbase": true,
        "mempool": true
      }
    ]
  })";
}

TEST(wallet_light_address_rpc, history_fixture_loads_with_iso_times_and_text_counters)
{
  tools::COMMAND_RPC_GET_ADDRESS_TXS::response res;
  ASSERT_TRUE(load(history_fixture, res));
  // Sent as text, while the unlocked total below is sent as a plain number; both must arrive as
  // the same kind of integer.
  EXPECT_EQ(res.total_received, 150000000000u);
  EXPECT_EQ(res.total_received_unlocked, 100000000000u);
  EXPECT_EQ(res.scanned_block_height, 2900001u);
  EXPECT_EQ(res.blockchain_height, 2900010u);
  EXPECT_EQ(res.status, "success");
  ASSERT_EQ(res.transactions.size(), 2u);

  const auto& first = res.transactions[0];
  EXPECT_EQ(first.id, 7u);
  EXPECT_EQ(first.hash, "a3f1");
  EXPECT_EQ(first.timestamp, 1672531200u);
  EXPECT_EQ(first.total_received, 100000000000u);
  EXPECT_EQ(first.payment_id, "0123456789abcdef");
  EXPECT_EQ(first.mixin, 15u);
  ASSERT_EQ(first.spent_outputs.size(), 2u);
  const auto& a = first.spent_outputs.front();
  // Reached by iterator, so the check does not need a container that can be indexed.
  const auto& b = *std::next(first.spent_outputs.begin());
  EXPECT_EQ(a.amount, 5000u);
  EXPECT_EQ(a.key_image, "k1");
  EXPECT_EQ(a.mixin, 15u);
  EXPECT_EQ(b.amount, 6000u);
  EXPECT_EQ(b.out_index, 2u);
  EXPECT_EQ(b.mixin, 0u);  // absent

  const auto& second = res.transactions[1];
  // One second before 2024-03-01T00:00:00Z, which is 1709251200; a conversion that skipped 29
  // February would be a day off.
  EXPECT_EQ(second.timestamp, 1709251199u);  // a leap day
  EXPECT_TRUE(second.spent_outputs.empty());
  EXPECT_TRUE(second.coinbase);
  EXPECT_TRUE(second.mempool);
  // This transaction has no height in the fixture, so the field keeps its zero default.
  EXPECT_EQ(second.height, 0u);
}

TEST(wallet_light_address_rpc, address_info_defaults_and_lenient_lists)
{
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response empty;
  ASSERT_TRUE(load("{}", empty));
  // Added up so that one comparison covers all eight counters: a single nonzero default would make
  // the sum nonzero.
  EXPECT_EQ(empty.locked_funds + empty.total_received + empty.total_sent + empty.scanned_height +
              empty.scanned_block_height + empty.start_height + empty.transaction_height + empty.blockchain_height,
            0u);
  EXPECT_TRUE(empty.spent_outputs.empty());

  tools::COMMAND_RPC_GET_ADDRESS_INFO::response object_list;
  // An object where a list is expected does not fail the load; the list just stays empty. The time
  // text goes into a height field, which shows that the ISO-8601 conversion belongs to counters in
  // general and not just to fields named as times.
  ASSERT_TRUE(load(R"({"spent_outputs": {"amount": 1}, "start_height": "2021-06-01T12:30:00Z"})", object_list));
  EXPECT_TRUE(object_list.spent_outputs.empty());
  EXPECT_EQ(object_list.start_height, 1622550600u);

  tools::COMMAND_RPC_GET_ADDRESS_INFO::response full;
  // Every number differs, so a compared field that was filled from the wrong key would show it.
  ASSERT_TRUE(load(R"({"locked_funds": 1, "total_received": 2, "total_sent": 3, "scanned_height": 4,
    "scanned_block_height": 5, "start_height": 6, "transaction_height": 7, "blockchain_height": 8,
    "spent_outputs": [{"amount": 9, "key_image": "ki", "tx_pub_key": "tp", "out_index": 10, "mixin": 11}]})",
                   full));
  EXPECT_EQ(full.blockchain_height, 8u);
  ASSERT_EQ(full.spent_outputs.size(), 1u);
  EXPECT_EQ(full.spent_outputs.front().tx_pub_key, "tp");
  EXPECT_EQ(full.spent_outputs.front().mixin, 11u);
}

TEST(wallet_light_address_rpc, a_value_of_the_wrong_kind_fails_the_whole_answer)
{
  // The leniency has limits: counters take decimal text, but mixin does not, and "1.5" is refused
  // because the text must be a whole number. A time needs its trailing Z. Several of the bad
  // values sit two lists deep, and the whole load must still return false.
  const struct
  {
    const char* what;
    const char* json;
  } cases[] = {
    {"negative mixin", R"({"transactions": [{"spent_outputs": [{"mixin": -1}]}]})"},
    {"number for a flag", R"({"transactions": [{"coinbase": 1}]})"},
    {"amount with a decimal point", R"({"transactions": [{"spent_outputs": [{"amount": "1.5"}]}]})"},
    {"time without its zone", R"({"transactions": [{"timestamp": "2023-01-01T00:00:00"}]})"},
    {"text for the 32-bit mixin", R"({"transactions": [{"mixin": "15"}]})"},
    {"number for a text", R"({"status": 5})"},
  };
  for (const auto& c : cases)
  {
    kavrel_test::log_capture logs("*:ERROR");
    tools::COMMAND_RPC_GET_ADDRESS_TXS::response res;
    EXPECT_FALSE(load(c.json, res)) << c.what;
    // Exactly one record, so an error deep inside nested lists is not logged again at each level
    // on the way out.
    EXPECT_EQ(logs.count("wallet.mms", "Exception on unserializing: "), 1u) << c.what << "\n" << logs.all_text();
  }

  // Fields read before the failing one keep what they read.
  tools::COMMAND_RPC_GET_ADDRESS_INFO::response partial;
  // locked_funds is read before total_sent, where true cannot become a counter. The 4 stays in the
  // record although the load fails, because nothing is rolled back.
  EXPECT_FALSE(load(R"({"locked_funds": 4, "total_sent": true})", partial));
  EXPECT_EQ(partial.locked_funds, 4u);
}

TEST(wallet_light_address_rpc, request_always_carries_both_keys)
{
  // Both keys, in this order, also when empty.
  const auto keys_of = [](const tools::COMMAND_RPC_GET_ADDRESS_TXS::request& req) {
    std::string json;
    EXPECT_TRUE(quex::serialization::store_t_to_json(req, json, 0, false));
    quex::serialization::portable_storage stg;
    EXPECT_TRUE(stg.load_from_json(json)) << json;
    // Preset to a word that no request here holds, so a key that is missing can be told from one
    // present with empty text.
    std::string address = "absent", view_key = "absent";
    stg.get_value("address", address, nullptr);
    stg.get_value("view_key", view_key, nullptr);
    // The order is checked on the raw text, by the positions of the quoted names, since looking
    // values up by name says nothing about it.
    EXPECT_LT(json.find("\"address\""), json.find("\"view_key\"")) << json;
    return address + "|" + view_key;
  };
  tools::COMMAND_RPC_GET_ADDRESS_TXS::request req;
  // Both keys are there with empty values; a missing one would leave "absent" in its place.
  EXPECT_EQ(keys_of(req), "|");
  req.address = "4Aaddr";
  req.view_key = std::string(64, 'a');
  EXPECT_EQ(keys_of(req), "4Aaddr|" + std::string(64, 'a'));
}
