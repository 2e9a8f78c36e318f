// Records of offline transaction sets and multisig wallets.
#include <gtest/gtest.h>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

namespace
{
  // The two entries cover opposite ends of a description. The first fills every key and sets
  // ring_size to 4294967295, the largest unsigned 32-bit value. The second is all zeros and empty
  // texts apart from ring_size and unlock_time, and has no "recipients" key: an empty text is
  // spelled out, an empty list is not.
  const char* const description_sample =
    R"([{"amount_in": 10, "amount_out": 9, "ring_size": 4294967295, "unlock_time": 0,
         "recipients": [{"address": "R1", "amount": 5}], "payment_id": "0123456789abcdef", "change_amount": 4,
         "change_address": "C", "fee": 1, "dummy_outputs": 1, "extra": "01ab"},
        {"amount_in": 0, "amount_out": 0, "ring_size": 16, "unlock_time": 7, "payment_id": "",
         "change_amount": 0, "change_address": "", "fee": 0, "dummy_outputs": 0, "extra": ""}])";
}

// Each row gives the record type, its method name, the request's fields and then the response's.
// An empty pair of braces means the row lists no field on that side, as for both sides of
// finalize_multisig. The summary row's first text is the record at its defaults, with no
// recipients; desc passes nullptr in that place, since an empty desc is left out of the answer
// altogether.
std::vector<rpc_table::command> rpc_table::txset_commands()
{
  return {
    rpc_table::make<COMMAND_RPC_SIGN_TRANSFER>("sign_transfer",
      {{"unsigned_txset", kind::str}, {"export_raw", kind::boolean}, {"get_tx_keys", kind::boolean}},
      {{"signed_txset", kind::str}, {"tx_hash_list", kind::strs}, {"tx_raw_list", kind::strs},
       {"tx_key_list", kind::strs}}),
    rpc_table::make<COMMAND_RPC_DESCRIBE_TRANSFER>("describe_transfer",
      {{"unsigned_txset", kind::str}, {"multisig_txset", kind::str}},
      {{"summary", kind::object,
        R"({"amount_in": 0, "amount_out": 0, "change_amount": 0, "change_address": "", "fee": 0})",
        R"({"amount_in": 10, "amount_out": 9, "recipients": [{"address": "R1", "amount": 5}], "change_amount": 4,
            "change_address": "C", "fee": 1})"},
       {"desc", kind::objects, nullptr, description_sample}}),
    rpc_table::make<COMMAND_RPC_SUBMIT_TRANSFER>("submit_transfer",
      {{"tx_data_hex", kind::str}},
      {{"tx_hash_list", kind::strs}}),
    rpc_table::make<COMMAND_RPC_IS_MULTISIG>("is_multisig",
      {},
      {{"multisig", kind::boolean}, {"ready", kind::boolean}, {"threshold", kind::u32}, {"total", kind::u32}}),
    rpc_table::make<COMMAND_RPC_PREPARE_MULTISIG>("prepare_multisig",
      {{"enable_multisig_experimental", kind::boolean}},
      {{"multisig_info", kind::str}}),
    rpc_table::make<COMMAND_RPC_MAKE_MULTISIG>("make_multisig",
      {{"multisig_info", kind::strs}, {"threshold", kind::u32}, {"password", kind::str}},
      {{"address", kind::str}, {"multisig_info", kind::str}}),
    rpc_table::make<COMMAND_RPC_EXPORT_MULTISIG>("export_multisig_info", {}, {{"info", kind::str}}),
    rpc_table::make<COMMAND_RPC_IMPORT_MULTISIG>("import_multisig_info",
      {{"info", kind::strs}},
      {{"n_outputs", kind::u64}}),
    rpc_table::make<COMMAND_RPC_FINALIZE_MULTISIG>("finalize_multisig", {}, {}),
    rpc_table::make<COMMAND_RPC_EXCHANGE_MULTISIG_KEYS>("exchange_multisig_keys",
      {{"password", kind::str}, {"multisig_info", kind::strs}, {"force_update_use_with_caution", kind::boolean}},
      {{"address", kind::str}, {"multisig_info", kind::str}}),
    rpc_table::make<COMMAND_RPC_SIGN_MULTISIG>("sign_multisig",
      {{"tx_data_hex", kind::str}},
      {{"tx_data_hex", kind::str}, {"tx_hash_list", kind::strs}}),
    rpc_table::make<COMMAND_RPC_SUBMIT_MULTISIG>("submit_multisig",
      {{"tx_data_hex", kind::str}},
      {{"tx_hash_list", kind::strs}}),
  };
}

TEST(wallet_rpc_txset_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::txset_commands());
}

// Requests are only parsed here, no wallet acts on them, so "00" need not be a real set.
TEST(wallet_rpc_txset_commands, optional_flags_read_false_when_absent)
{
  const auto sign = rpc_test::read_request<COMMAND_RPC_SIGN_TRANSFER>(R"({"unsigned_txset": "00"})");
  const auto prepare = rpc_test::read_request<COMMAND_RPC_PREPARE_MULTISIG>("{}");
  const auto exchange = rpc_test::read_request<COMMAND_RPC_EXCHANGE_MULTISIG_KEYS>("{}");
  // The threshold is left out on purpose, to see what a missing number reads as.
  const auto make = rpc_test::read_request<COMMAND_RPC_MAKE_MULTISIG>(R"({"multisig_info": ["a", "b"]})");
  // Loading has to be confirmed first: a request that failed to load could still hold false flags,
  // and the checks below would then pass without proving anything.
  ASSERT_TRUE(sign.loaded && prepare.loaded && exchange.loaded && make.loaded);
  EXPECT_FALSE(sign.params.export_raw);
  EXPECT_FALSE(sign.params.get_tx_keys);
  EXPECT_FALSE(prepare.params.enable_multisig_experimental);
  EXPECT_FALSE(exchange.params.force_update_use_with_caution);
  // A request without a threshold loads and gives 0, so the record alone cannot tell a missing
  // threshold from one sent as 0.
  EXPECT_EQ(make.params.threshold, 0u);
  EXPECT_EQ(make.params.multisig_info, (std::vector<std::string>{"a", "b"}));
}

// The whole-text comparisons fix the key order and the compact spacing as well as the omissions,
// so reordering a record's fields can fail them too.
TEST(wallet_rpc_txset_commands, answers_leave_out_lists_nobody_asked_for)
{
  // tx_raw_list and tx_key_list stay empty, and their keys must then be missing, not written as
  // "[]".
  COMMAND_RPC_SIGN_TRANSFER::response signed_set;
  signed_set.signed_txset = "ab";
  signed_set.tx_hash_list = {"h"};
  EXPECT_EQ(rpc_test::write_result(signed_set), R"({"signed_txset":"ab","tx_hash_list":["h"]})");

  // An empty set: four zero totals and no change address in the summary, no descriptions.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_DESCRIBE_TRANSFER::response()),
            R"({"summary":{"amount_in":0,"amount_out":0,"change_address":"","change_amount":0,"fee":0}})");

  // One default description with only ring_size set: the value must come out unsigned, where a
  // signed 32-bit field would print -1.
  COMMAND_RPC_DESCRIBE_TRANSFER::response no_inputs;
  no_inputs.desc.resize(1);
  no_inputs.desc[0].ring_size = 4294967295u;
  const std::string text = rpc_test::write_result(no_inputs);
  // Only this key matters here, so the text is searched instead of compared whole.
  EXPECT_NE(text.find(R"("ring_size":4294967295)"), std::string::npos) << text;

  // With no transaction hash yet, the answer is the set's text alone.
  COMMAND_RPC_SIGN_MULTISIG::response incomplete;
  incomplete.tx_data_hex = "cd";
  EXPECT_EQ(rpc_test::write_result(incomplete), R"({"tx_data_hex":"cd"})");
}
