// Records of transaction keys, proofs and message signatures.
#include <gtest/gtest.h>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

// Pins down the JSON form of the records for transaction keys, proofs and signatures. The function
// here builds the table of rows, request fields first and response fields second, which
// field_tables_match passes to the shared checker. Two further tests cover what they spell out by
// hand: how sign and get_reserve_proof requests read when keys are missing or text is escaped, and
// how an answer to a failed check is written.
std::vector<rpc_table::command> rpc_table::proof_commands()
{
  // Index fields are listed as u32 and amounts as u64, and the kinds must follow the record's own
  // members. The check commands answer with a good flag, except check_tx_key, which has none.
  return {
    rpc_table::make<COMMAND_RPC_GET_TX_KEY>("get_tx_key", {{"txid", kind::str}}, {{"tx_key", kind::str}}),
    rpc_table::make<COMMAND_RPC_CHECK_TX_KEY>("check_tx_key",
      {{"txid", kind::str}, {"tx_key", kind::str}, {"address", kind::str}},
      {{"received", kind::u64}, {"in_pool", kind::boolean}, {"confirmations", kind::u64}}),
    rpc_table::make<COMMAND_RPC_GET_TX_PROOF>("get_tx_proof",
      {{"txid", kind::str}, {"address", kind::str}, {"message", kind::str}},
      {{"signature", kind::str}}),
    rpc_table::make<COMMAND_RPC_CHECK_TX_PROOF>("check_tx_proof",
      {{"txid", kind::str}, {"address", kind::str}, {"message", kind::str}, {"signature", kind::str}},
      {{"good", kind::boolean}, {"received", kind::u64}, {"in_pool", kind::boolean}, {"confirmations", kind::u64}}),
    rpc_table::make<COMMAND_RPC_GET_SPEND_PROOF>("get_spend_proof",
      {{"txid", kind::str}, {"message", kind::str}},
      {{"signature", kind::str}}),
    rpc_table::make<COMMAND_RPC_CHECK_SPEND_PROOF>("check_spend_proof",
      {{"txid", kind::str}, {"message", kind::str}, {"signature", kind::str}},
      {{"good", kind::boolean}}),
    rpc_table::make<COMMAND_RPC_GET_RESERVE_PROOF>("get_reserve_proof",
      {{"all", kind::boolean}, {"account_index", kind::u32}, {"amount", kind::u64}, {"message", kind::str}},
      {{"signature", kind::str}}),
    rpc_table::make<COMMAND_RPC_CHECK_RESERVE_PROOF>("check_reserve_proof",
      {{"address", kind::str}, {"message", kind::str}, {"signature", kind::str}},
      {{"good", kind::boolean}, {"total", kind::u64}, {"spent", kind::u64}}),
    rpc_table::make<COMMAND_RPC_SIGN>("sign",
      {{"data", kind::str}, {"account_index", kind::u32}, {"address_index", kind::u32},
       {"signature_type", kind::str}},
      {{"signature", kind::str}}),
    rpc_table::make<COMMAND_RPC_VERIFY>("verify",
      {{"data", kind::str}, {"address", kind::str}, {"signature", kind::str}},
      {{"good", kind::boolean}, {"version", kind::u32}, {"old", kind::boolean}, {"signature_type", kind::str}}),
  };
}

TEST(wallet_rpc_proof_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::proof_commands());
}

TEST(wallet_rpc_proof_commands, requests_read_as_given)
{
  // Only data is given, so the lines below show what each missing key leaves behind: zero for both
  // indices and an empty signature type, with no failure to load.
  const auto sign = rpc_test::read_request<COMMAND_RPC_SIGN>(R"({"data": "abc"})");
  ASSERT_TRUE(sign.loaded);
  EXPECT_EQ(sign.params.data, "abc");
  EXPECT_EQ(sign.params.account_index, 0u);
  EXPECT_EQ(sign.params.address_index, 0u);
  EXPECT_EQ(sign.params.signature_type, "");

  // The message is taken byte for byte, escapes decoded.
  const auto binary = rpc_test::read_request<COMMAND_RPC_SIGN>(R"({"data": "a\"b\\c\n\u0001"})");
  ASSERT_TRUE(binary.loaded);
  // The JSON escapes decode to seven bytes: a, a quote, b, a backslash, c, a newline and the byte
  // 0x01. The \x01 stands last because a C++ hex escape would swallow any hex digits after it.
  EXPECT_EQ(binary.params.data, std::string("a\"b\\c\n\x01"));

  // The amount is left out although all and account_index are given; it reads as 0 and does not
  // make the request fail.
  const auto reserve = rpc_test::read_request<COMMAND_RPC_GET_RESERVE_PROOF>(R"({"all": true, "account_index": 7})");
  ASSERT_TRUE(reserve.loaded);
  EXPECT_TRUE(reserve.params.all);
  EXPECT_EQ(reserve.params.account_index, 7u);
  EXPECT_EQ(reserve.params.amount, 0u);
}

TEST(wallet_rpc_proof_commands, failed_checks_still_write_every_key)
{
  // A fresh response already says false, so a handler that returns early does not report a good
  // proof by accident.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_CHECK_SPEND_PROOF::response()), R"({"good":false})");

  // Only signature_type is set. The false flags and the zero version must still appear, so a
  // client can tell a failed check from a missing key. Keys are written alphabetically, which puts
  // version last although the table lists it second.
  COMMAND_RPC_VERIFY::response bad;
  bad.signature_type = "spend";
  EXPECT_EQ(rpc_test::write_result(bad), R"({"good":false,"old":false,"signature_type":"spend","version":0})");
}
