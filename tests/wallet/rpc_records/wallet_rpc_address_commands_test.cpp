// Records of balances, addresses, accounts and tags.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

namespace
{
  // The first record gives each field its own non-zero value, so two keys swapped in the record
  // would show. The second is all zeros and empty strings: inside a list a record still writes
  // those fields, so one left out at zero would break the comparison. The account order 1, 0 is
  // unsorted and must come back as it stands.
  const char* const per_subaddress_sample =
    R"([{"account_index": 1, "address_index": 2, "address": "A2", "balance": 30, "unlocked_balance": 20,
         "label": "L", "num_unspent_outputs": 4, "blocks_to_unlock": 9, "time_to_unlock": 1200},
        {"account_index": 0, "address_index": 0, "address": "A0", "balance": 0, "unlocked_balance": 0,
         "label": "", "num_unspent_outputs": 0, "blocks_to_unlock": 0, "time_to_unlock": 0}])";

  // Form a nested index takes when its key is absent from a request or when an empty response is
  // written; both halves are spelt out, since a nested object is not dropped at zero.
  const char* const index_zero = R"({"major": 0, "minor": 0})";
  // 4294967295 is the largest u32, so the major half must survive the full unsigned range, and the
  // two halves differ so that they cannot be swapped unnoticed.
  const char* const index_sample = R"({"major": 4294967295, "minor": 7})";
}

// One entry per command, with request keys first and response keys second. A field's braces are
// positional: key, kind, absent value, sample. A lone third value is therefore a default, as "1"
// for count, and a nullptr there keeps the zero default while a sample follows. An empty pair of
// braces states that the side has no keys. The field texts are kept as plain pointers, which is
// fine for literals since they live as long as the program.
std::vector<rpc_table::command> rpc_table::address_commands()
{
  // The lookahead samples are given by hand because the load refuses a product above 1048576: 1024
  // * 1000 = 1024000 passes. The second account_tags record has no "accounts" key, because an
  // empty list is not written and the text must come back unchanged. Index lists are u32set where
  // repeats merge and u32s where order and repeats count; the kind has to follow the record's own
  // container.
  return {
    rpc_table::make<COMMAND_RPC_GET_BALANCE>("get_balance",
      {{"account_index", kind::u32}, {"address_indices", kind::u32set}, {"all_accounts", kind::boolean},
       {"strict", kind::boolean}},
      {{"balance", kind::u64}, {"unlocked_balance", kind::u64}, {"multisig_import_needed", kind::boolean},
       {"per_subaddress", kind::objects, nullptr, per_subaddress_sample}, {"blocks_to_unlock", kind::u64},
       {"time_to_unlock", kind::u64}}),
    rpc_table::make<COMMAND_RPC_GET_ADDRESS>("get_address",
      {{"account_index", kind::u32}, {"address_index", kind::u32s}},
      {{"address", kind::str},
       {"addresses", kind::objects, nullptr,
        R"([{"address": "S3", "label": "three", "address_index": 3, "used": true},
            {"address": "S1", "label": "", "address_index": 1, "used": false}])"}}),
    rpc_table::make<COMMAND_RPC_GET_ADDRESS_INDEX>("get_address_index",
      {{"address", kind::str}},
      {{"index", kind::object, index_zero, index_sample}}),
    rpc_table::make<COMMAND_RPC_SET_SUBADDR_LOOKAHEAD>("set_subaddress_lookahead",
      {{"password", kind::str}, {"major_idx", kind::u32, nullptr, "1024"}, {"minor_idx", kind::u32, nullptr, "1000"}},
      {}),
    rpc_table::make<COMMAND_RPC_CREATE_ADDRESS>("create_address",
      {{"account_index", kind::u32}, {"count", kind::u32, "1"}, {"label", kind::str}},
      {{"address", kind::str}, {"address_index", kind::u32}, {"addresses", kind::strs},
       {"address_indices", kind::u32s}}),
    rpc_table::make<COMMAND_RPC_LABEL_ADDRESS>("label_address",
      {{"index", kind::object, index_zero, index_sample}, {"label", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_GET_ACCOUNTS>("get_accounts",
      {{"tag", kind::str}, {"strict_balances", kind::boolean}, {"regexp", kind::boolean}},
      {{"total_balance", kind::u64}, {"total_unlocked_balance", kind::u64},
       {"subaddress_accounts", kind::objects, nullptr,
        R"([{"account_index": 0, "base_address": "B0", "balance": 5, "unlocked_balance": 4, "label": "Primary",
             "tag": ""},
            {"account_index": 1, "base_address": "B1", "balance": 0, "unlocked_balance": 0, "label": "",
             "tag": "savings"}])"}}),
    rpc_table::make<COMMAND_RPC_CREATE_ACCOUNT>("create_account",
      {{"label", kind::str}},
      {{"account_index", kind::u32}, {"address", kind::str}}),
    rpc_table::make<COMMAND_RPC_LABEL_ACCOUNT>("label_account",
      {{"account_index", kind::u32}, {"label", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_GET_ACCOUNT_TAGS>("get_account_tags",
      {},
      {{"account_tags", kind::objects, nullptr,
        R"([{"tag": "a", "label": "first", "accounts": [0, 2]}, {"tag": "b", "label": ""}])"}}),
    rpc_table::make<COMMAND_RPC_TAG_ACCOUNTS>("tag_accounts",
      {{"tag", kind::str}, {"accounts", kind::u32set}},
      {}),
    rpc_table::make<COMMAND_RPC_UNTAG_ACCOUNTS>("untag_accounts",
      {{"accounts", kind::u32set}},
      {}),
    rpc_table::make<COMMAND_RPC_SET_ACCOUNT_TAG_DESCRIPTION>("set_account_tag_description",
      {{"tag", kind::str}, {"description", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_GET_HEIGHT>("get_height",
      {},
      {{"height", kind::u64}}),
    rpc_table::make<COMMAND_RPC_MAKE_INTEGRATED_ADDRESS>("make_integrated_address",
      {{"standard_address", kind::str}, {"payment_id", kind::str}},
      {{"integrated_address", kind::str}, {"payment_id", kind::str}}),
    rpc_table::make<COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS>("split_integrated_address",
      {{"integrated_address", kind::str}},
      {{"standard_address", kind::str}, {"payment_id", kind::str}, {"is_subaddress", kind::boolean}}),
    rpc_table::make<COMMAND_RPC_VALIDATE_ADDRESS>("validate_address",
      {{"address", kind::str}, {"any_net_type", kind::boolean}, {"allow_openalias", kind::boolean}},
      {{"valid", kind::boolean}, {"integrated", kind::boolean}, {"subaddress", kind::boolean},
       {"nettype", kind::str}, {"openalias_address", kind::str}}),
  };
}

// A new address command gets all the generic checks as soon as it has an entry in
// address_commands(); the tests below pin limits and single values by hand.
TEST(wallet_rpc_address_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::address_commands());
}

// The default of 1 is applied while the fields of a params object are read. When params is no
// object that step does not happen, and count keeps the 0 of a value-initialised record, so code
// using the record can meet 0 without the caller having sent it.
TEST(wallet_rpc_address_commands, create_address_count_defaults_only_for_object_params)
{
  struct
  {
    // A null pointer stands for a call with no "params" key at all, which is a different case from
    // the text "null".
    const char* params;
    std::uint32_t count;
  } cases[] = {
    {nullptr, 1},                 // the dispatcher puts {} in place of absent params
    {"{}", 1},
    {R"({"label": "x"})", 1},
    {R"({"count": 0})", 0},       // explicit 0 stays, for the handler to refuse
    {R"({"count": 65536})", 65536},
    {"null", 1},                  // the JSON reader keeps no null member: as absent
    {"[]", 1},                    // nor an empty array
    {"3", 0},                     // not an object: nothing is read, no default
    {"[1]", 0},
  };
  for (const auto& c : cases)
  {
    // Every row must load, even "3" and "[1]": params of the wrong shape is not an error at this
    // level, it only leaves the record untouched.
    const auto r = rpc_test::read_request<COMMAND_RPC_CREATE_ADDRESS>(c.params);
    ASSERT_TRUE(r.loaded) << (c.params ? c.params : "(absent)");
    EXPECT_EQ(r.params.count, c.count) << (c.params ? c.params : "(absent)");
  }
}

// The lookahead window sizes a table of precomputed keys: accounts times
// addresses past the bound fail the read ("Invalid params"); zero passes for
// the engine to refuse with its own message.
TEST(wallet_rpc_address_commands, lookahead_window_is_bounded_where_read)
{
  // The bound is on the product and is inclusive. 1024 * 1024 and 1 * 1048576 both equal 1048576
  // and pass; 1024 * 1025 = 1049600 and 1048577 * 1 fail. With one side zero the product is 0,
  // however large the other is. The last row guards the width of the multiplication: in 32 bits
  // 4294967295 * 4294967295 wraps to 1 and would pass, while in 64 bits it fits and is refused.
  struct
  {
    const char* params;
    bool loaded;
  } cases[] = {
    {"{}", true},
    {R"({"major_idx": 50, "minor_idx": 200})", true},
    {R"({"major_idx": 1024, "minor_idx": 1024})", true},
    {R"({"major_idx": 1, "minor_idx": 1048576})", true},
    {R"({"major_idx": 4294967295, "minor_idx": 0})", true},
    {R"({"major_idx": 0, "minor_idx": 4294967295})", true},
    {R"({"major_idx": 1024, "minor_idx": 1025})", false},
    {R"({"major_idx": 1048577, "minor_idx": 1})", false},
    {R"({"major_idx": 4294967295, "minor_idx": 4294967295})", false},
  };
  for (const auto& c : cases)
  {
    // Made anew for each row and before the read, so that the count below covers this row's
    // messages alone.
    kavrel_test::log_capture logs("net.http:ERROR");
    const auto r = rpc_test::read_request<COMMAND_RPC_SET_SUBADDR_LOOKAHEAD>(c.params);
    // EXPECT rather than ASSERT, so that the log is still checked when the load result is wrong.
    EXPECT_EQ(r.loaded, c.loaded) << c.params;
    // A refused read must leave exactly one message and an accepted one none. The searched text
    // stops before the numbers, so it serves all rows.
    EXPECT_EQ(logs.count("net.http", "Exception on unserializing: subaddress lookahead of "), c.loaded ? 0u : 1u)
      << logs.all_text();
  }
  // Ties the constant to the figures in the rows: if the bound changes, this stops compiling until
  // the rows are worked out again.
  static_assert(max_subaddress_lookahead_keys == 1048576, "");
}

// The same input goes through both containers: [3, 1, 3] becomes {1, 3} in a set and stays 3, 1, 3
// in a vector.
TEST(wallet_rpc_address_commands, index_lists_keep_or_merge_repeats_by_kind)
{
  const auto balance = rpc_test::read_request<COMMAND_RPC_GET_BALANCE>(R"({"address_indices": [3, 1, 3]})");
  ASSERT_TRUE(balance.loaded);
  EXPECT_EQ(balance.params.address_indices, (std::set<std::uint32_t>{1, 3}));

  // Position matters here: turning this field into a set would lose both the caller's order and
  // the repeated 3.
  const auto address = rpc_test::read_request<COMMAND_RPC_GET_ADDRESS>(R"({"address_index": [3, 1, 3]})");
  ASSERT_TRUE(address.loaded);
  EXPECT_EQ(address.params.address_index, (std::vector<std::uint32_t>{3, 1, 3}));
}

// Each half of the nested index has its own zero default, so a partial object loads. Shape is
// treated leniently and values strictly: an index that is no object is skipped, but a bad half
// inside an object fails the whole load.
TEST(wallet_rpc_address_commands, label_address_index_misses_halves_as_zero)
{
  struct
  {
    const char* params;
    std::uint32_t major, minor;
  } cases[] = {
    {R"({"index": {"minor": 2}})", 0, 2},
    {R"({"index": {"major": 1}})", 1, 0},
    {R"({"index": {}})", 0, 0},
    {R"({"index": 7})", 0, 0},  // not an object: left as it was
    {R"({"index": {"major": 4294967295, "minor": 4294967295}})", 4294967295u, 4294967295u},
  };
  for (const auto& c : cases)
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_LABEL_ADDRESS>(c.params);
    ASSERT_TRUE(r.loaded) << c.params;
    EXPECT_EQ(r.params.index.major, c.major) << c.params;
    EXPECT_EQ(r.params.index.minor, c.minor) << c.params;
  }
  // One below the u32 range, one above it (4294967296 is 2 to the power 32), and digits in a
  // string, which a u32 does not accept.
  for (const char* bad : {R"({"index": {"minor": -1}})", R"({"index": {"major": 4294967296}})",
                          R"({"index": {"major": "1"}})"})
    EXPECT_FALSE(rpc_test::read_request<COMMAND_RPC_LABEL_ADDRESS>(bad).loaded) << bad;
}

// A reader of these answers must take a missing list key as an empty list, while a scalar is
// present even at zero or false. Keys come out in byte order, not in the order the fields are set.
TEST(wallet_rpc_address_commands, answers_leave_out_empty_lists_and_keep_zero_scalars)
{
  COMMAND_RPC_GET_BALANCE::response balance;
  balance.balance = 0;
  EXPECT_EQ(rpc_test::write_result(balance),
            R"({"balance":0,"blocks_to_unlock":0,"multisig_import_needed":false,"time_to_unlock":0,)"
            R"("unlocked_balance":0})");

  // The list is this answer's only key, so nothing remains but the braces.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_GET_ACCOUNT_TAGS::response()), "{}");

  COMMAND_RPC_GET_ACCOUNT_TAGS::response tags;
  // Filled by position: tag, then label, then an empty accounts list. The same omission holds
  // inside a nested record, so "accounts" is missing from the text below.
  tags.account_tags.push_back({"t", "d", {}});
  EXPECT_EQ(rpc_test::write_result(tags), R"({"account_tags":[{"label":"d","tag":"t"}]})");

  // is_subaddress is not set here and must still be written, as false.
  COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS::response split;
  split.standard_address = "S";
  split.payment_id = "0123456789abcdef";
  EXPECT_EQ(rpc_test::write_result(split),
            R"({"is_subaddress":false,"payment_id":"0123456789abcdef","standard_address":"S"})");
}
