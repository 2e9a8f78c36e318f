// Records of payments, owned outputs and the transfer history.
#include <gtest/gtest.h>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

namespace
{
  // A filled record and an empty one. In the empty one the nested subaddr_index is still written
  // with both halves at zero, and so are the empty strings and false flags.
  const char* const payments_sample =
    R"([{"payment_id": "0123456789abcdef", "tx_hash": "aa", "amount": 5, "block_height": 100,
         "unlock_time": 500000000, "locked": true, "subaddr_index": {"major": 1, "minor": 2}, "address": "S"},
        {"payment_id": "", "tx_hash": "", "amount": 0, "block_height": 0, "unlock_time": 0, "locked": false,
         "subaddr_index": {"major": 0, "minor": 0}, "address": ""}])";

  // The amount is the largest u64; passing it through a signed or floating-point number would
  // change it and fail the comparison. The empty key_image shows that the key stays even when it
  // has no value.
  const char* const transfer_details_sample =
    R"([{"amount": 18446744073709551615, "spent": true, "global_index": 9, "tx_hash": "aa",
         "subaddr_index": {"major": 0, "minor": 4}, "key_image": "", "pubkey": "bb", "block_height": 3,
         "frozen": true, "unlocked": false}])";

  // Every key of an outgoing entry with both confirmation counts set.
  const char* const entry_sample =
    R"({"txid": "t", "payment_id": "0000000000000000", "height": 10, "timestamp": 1600000000, "amount": 3,
        "amounts": [1, 2], "fee": 1, "note": "n", "destinations": [{"amount": 3, "address": "D"}],
        "type": "out", "unlock_time": 0, "locked": false, "subaddr_index": {"major": 2, "minor": 0},
        "subaddr_indices": [{"major": 2, "minor": 1}, {"major": 2, "minor": 0}], "address": "A",
        "double_spend_seen": false, "confirmations": 3, "suggested_confirmations_threshold": 10})";

  // Compared with entry_sample, five keys are missing: the lists amounts, destinations and
  // subaddr_indices, and the two confirmation counts. Lists are left out when empty and the counts
  // when zero; all other keys must be there.
  const char* const empty_entry =
    R"({"txid": "", "payment_id": "", "height": 0, "timestamp": 0, "amount": 0, "fee": 0, "note": "",
        "type": "", "unlock_time": 0, "locked": false, "subaddr_index": {"major": 0, "minor": 0}, "address": "",
        "double_spend_seen": false})";

  // Builds a JSON array of n copies of entry_sample: entries(1) gives [E], entries(2) gives [E,E],
  // and entries(0) would give [].
  std::string entries(int n)
  {
    std::string out = "[";
    // The comma goes before each copy but the first, so none trails at the end, which JSON would
    // not accept.
    for (int i = 0; i < n; ++i)
      out += std::string(i ? "," : "") + entry_sample;
    return out + "]";
  }
}

// The two built texts are static because a field holds a bare const char* and owns nothing: with
// local strings, the pointers from c_str() would dangle as soon as the function returned. They
// must not be modified later either, since the table points into their buffers.
std::vector<rpc_table::command> rpc_table::history_commands()
{
  // The field table keeps pointers into these texts.
  static const std::string two_entries = entries(2), one_entry = entries(1);
  // max_height is the one request key here with a default other than zero. The lists with two
  // equal entries check that repeats are not merged. get_transfer_by_txid has both forms of an
  // entry: the single object, written even when empty and so given an empty form, and the list,
  // which then disappears.
  return {
    rpc_table::make<COMMAND_RPC_GET_PAYMENTS>("get_payments",
      {{"payment_id", kind::str}},
      {{"payments", kind::objects, nullptr, payments_sample}}),
    rpc_table::make<COMMAND_RPC_GET_BULK_PAYMENTS>("get_bulk_payments",
      {{"payment_ids", kind::strs}, {"min_block_height", kind::u64}},
      {{"payments", kind::objects, nullptr, payments_sample}}),
    rpc_table::make<COMMAND_RPC_INCOMING_TRANSFERS>("incoming_transfers",
      {{"transfer_type", kind::str}, {"account_index", kind::u32}, {"subaddr_indices", kind::u32set}},
      {{"transfers", kind::objects, nullptr, transfer_details_sample}}),
    rpc_table::make<COMMAND_RPC_GET_TRANSFERS>("get_transfers",
      {{"in", kind::boolean}, {"out", kind::boolean}, {"pending", kind::boolean}, {"failed", kind::boolean},
       {"pool", kind::boolean}, {"filter_by_height", kind::boolean}, {"min_height", kind::u64},
       {"max_height", kind::u64, "500000000"}, {"account_index", kind::u32}, {"subaddr_indices", kind::u32set},
       {"all_accounts", kind::boolean}},
      {{"in", kind::objects, nullptr, two_entries.c_str()}, {"out", kind::objects, nullptr, one_entry.c_str()},
       {"pending", kind::objects, nullptr, one_entry.c_str()}, {"failed", kind::objects, nullptr, one_entry.c_str()},
       {"pool", kind::objects, nullptr, two_entries.c_str()}}),
    rpc_table::make<COMMAND_RPC_GET_TRANSFER_BY_TXID>("get_transfer_by_txid",
      {{"txid", kind::str}, {"account_index", kind::u32}},
      {{"transfer", kind::object, empty_entry, entry_sample},
       {"transfers", kind::objects, nullptr, two_entries.c_str()}}),
  };
}

// Runs the generic checks on each entry of history_commands(), including the long entry samples
// built above.
TEST(wallet_rpc_history_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::history_commands());
}

// An explicit 0 must stay 0 and not turn into 500000000, so the default hangs on the key being
// absent, not on the value being zero. The row with 18446744073709551615 shows that the default is
// no upper limit either.
TEST(wallet_rpc_history_commands, get_transfers_max_height_defaults_only_when_absent)
{
  struct
  {
    const char* params;
    std::uint64_t min_height, max_height;
  } cases[] = {
    {"{}", 0, 500000000},
    {nullptr, 0, 500000000},
    {R"({"max_height": 0})", 0, 0},
    {R"({"min_height": 7, "max_height": 18446744073709551615})", 7, 18446744073709551615u},
    {R"({"max_height": "1234"})", 0, 1234},  // digits in a text read as the number
  };
  for (const auto& c : cases)
  {
    // Gives the call without params a name in failure messages.
    const char* label = c.params ? c.params : "(absent)";
    const auto r = rpc_test::read_request<COMMAND_RPC_GET_TRANSFERS>(c.params);
    ASSERT_TRUE(r.loaded) << label;
    const auto& p = r.params;
    EXPECT_EQ(p.min_height, c.min_height) << label;
    EXPECT_EQ(p.max_height, c.max_height) << label;
    // Seven flags in one check: with no flag sent all must be false, so a plain request selects no
    // kind of transfer. A failure names the row but not the flag.
    EXPECT_FALSE(p.in || p.out || p.pending || p.failed || p.pool || p.filter_by_height || p.all_accounts) << label;
    EXPECT_EQ(p.account_index, 0u) << label;
    EXPECT_TRUE(p.subaddr_indices.empty()) << label;
  }
  // All five keys of this answer are lists, so an empty one is just {}.
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_GET_TRANSFERS::response()), "{}");
}

// The two counts are left out independently of each other, so rows two and three set one and leave
// the other at zero.
TEST(wallet_rpc_history_commands, entry_shows_confirmations_only_when_not_zero)
{
  struct
  {
    std::uint64_t confirmations, threshold;
    // Looked for anywhere in the text. The first row's piece runs from subaddr_index to the end of
    // the entry: the threshold key would sort between subaddr_index and timestamp, so their being
    // neighbours proves it absent.
    const char* expected_tail;
  } cases[] = {
    {0, 0, R"("subaddr_index":{"major":0,"minor":0},"timestamp":0,"txid":"","type":"in","unlock_time":0})"},
    {3, 0, R"("confirmations":3,)"},
    {0, 10, R"("suggested_confirmations_threshold":10,)"},
  };
  for (const auto& c : cases)
  {
    COMMAND_RPC_GET_TRANSFER_BY_TXID::response res;
    // Set so that the first row can match "type":"in"; the other fields stay at their defaults.
    res.transfer.type = "in";
    res.transfer.confirmations = c.confirmations;
    res.transfer.suggested_confirmations_threshold = c.threshold;
    const std::string text = rpc_test::write_result(res);
    EXPECT_NE(text.find(c.expected_tail), std::string::npos) << text;
    // The quotes are part of the search: suggested_confirmations_threshold contains the same word,
    // and without them the third row would find it there.
    EXPECT_EQ(text.find("\"confirmations\"") != std::string::npos, c.confirmations != 0) << text;
    EXPECT_EQ(text.find("suggested_confirmations_threshold") != std::string::npos, c.threshold != 0) << text;
    // An incoming entry without destinations, and no amounts list on an empty one.
    EXPECT_EQ(text.find("destinations"), std::string::npos) << text;
    // The plural matters: the scalar "amount" is written and does not match.
    EXPECT_EQ(text.find("amounts"), std::string::npos) << text;
    // Likewise, the key "transfer" is present and lacks the final s, so only the empty list is
    // ruled out.
    EXPECT_EQ(text.find("transfers"), std::string::npos) << text;
  }
}

// An absent transfer_type stays an empty string; the read puts no type in its place, so the code
// that uses the record has to deal with the empty case.
TEST(wallet_rpc_history_commands, incoming_transfers_type_and_indices)
{
  const auto absent = rpc_test::read_request<COMMAND_RPC_INCOMING_TRANSFERS>("{}");
  ASSERT_TRUE(absent.loaded);
  EXPECT_EQ(absent.params.transfer_type, "");

  const auto r = rpc_test::read_request<COMMAND_RPC_INCOMING_TRANSFERS>(
    R"({"transfer_type": "available", "subaddr_indices": [3, 1, 3]})");
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.params.transfer_type, "available");
  // The indices are a set: [3, 1, 3] comes out sorted and with the repeat merged.
  EXPECT_EQ(r.params.subaddr_indices, (std::set<std::uint32_t>{1, 3}));
}
