// Records of exports and imports, notes, attributes, the address book and
// payment URIs.
#include <gtest/gtest.h>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

namespace
{
  // Serves both as an answer of export_key_images and as a request of import_key_images, so one
  // text passes through both records. The second entry has two empty strings, which must be
  // written back and not dropped.
  const char* const signed_key_images_sample =
    R"([{"key_image": "aa", "signature": "bb"}, {"key_image": "", "signature": ""}])";
}

// Most keys here default to the zero of their kind. The exception is count of export_outputs,
// whose absent value is the largest u32 and whose sample is 0: the full record thus proves that an
// explicit 0 is kept and not replaced by the default.
std::vector<rpc_table::command> rpc_table::data_commands()
{
  // The key "entries" of get_address_book has two kinds: a list of numbers in the request and a
  // list of records in the response. Its response sample repeats one record, so merging equal rows
  // would fail the check. The amount 1000000000000 in parse_uri does not fit in 32 bits. The uri
  // object needs its empty form written out, because nested objects appear in full even in an
  // empty answer.
  return {
    rpc_table::make<COMMAND_RPC_SET_TX_NOTES>("set_tx_notes", {{"txids", kind::strs}, {"notes", kind::strs}}, {}),
    rpc_table::make<COMMAND_RPC_GET_TX_NOTES>("get_tx_notes", {{"txids", kind::strs}}, {{"notes", kind::strs}}),
    rpc_table::make<COMMAND_RPC_SET_ATTRIBUTE>("set_attribute", {{"key", kind::str}, {"value", kind::str}}, {}),
    rpc_table::make<COMMAND_RPC_GET_ATTRIBUTE>("get_attribute", {{"key", kind::str}}, {{"value", kind::str}}),
    rpc_table::make<COMMAND_RPC_EXPORT_OUTPUTS>("export_outputs",
      {{"all", kind::boolean}, {"start", kind::u32}, {"count", kind::u32, "4294967295", "0"}},
      {{"outputs_data_hex", kind::str}}),
    rpc_table::make<COMMAND_RPC_IMPORT_OUTPUTS>("import_outputs",
      {{"outputs_data_hex", kind::str}},
      {{"num_imported", kind::u64}}),
    rpc_table::make<COMMAND_RPC_EXPORT_KEY_IMAGES>("export_key_images",
      {{"all", kind::boolean}},
      {{"offset", kind::u32}, {"signed_key_images", kind::objects, nullptr, signed_key_images_sample}}),
    rpc_table::make<COMMAND_RPC_IMPORT_KEY_IMAGES>("import_key_images",
      {{"offset", kind::u32}, {"signed_key_images", kind::objects, nullptr, signed_key_images_sample}},
      {{"height", kind::u64}, {"spent", kind::u64}, {"unspent", kind::u64}}),
    rpc_table::make<COMMAND_RPC_MAKE_URI>("make_uri",
      {{"address", kind::str}, {"payment_id", kind::str}, {"amount", kind::u64}, {"tx_description", kind::str},
       {"recipient_name", kind::str}},
      {{"uri", kind::str}}),
    rpc_table::make<COMMAND_RPC_PARSE_URI>("parse_uri",
      {{"uri", kind::str}},
      {{"uri", kind::object,
        R"({"address": "", "payment_id": "", "amount": 0, "tx_description": "", "recipient_name": ""})",
        R"({"address": "A", "payment_id": "p", "amount": 1000000000000, "tx_description": "d e",
            "recipient_name": "r"})"},
       {"unknown_parameters", kind::strs}}),
    rpc_table::make<COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY>("get_address_book",
      {{"entries", kind::u64s}},
      {{"entries", kind::objects, nullptr,
        R"([{"index": 2, "address": "A", "description": "d"}, {"index": 2, "address": "A", "description": "d"}])"}}),
    rpc_table::make<COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY>("add_address_book",
      {{"address", kind::str}, {"description", kind::str}},
      {{"index", kind::u64}}),
    rpc_table::make<COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY>("edit_address_book",
      {{"index", kind::u64}, {"set_address", kind::boolean}, {"address", kind::str},
       {"set_description", kind::boolean}, {"description", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY>("delete_address_book", {{"index", kind::u64}}, {}),
  };
}

// Runs the generic checks on each entry of data_commands(); the tests below look at single
// defaults and odd shapes.
TEST(wallet_rpc_data_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::data_commands());
}

// These requests can all be sent with nothing in them, so what an empty call means rests on the
// defaults alone.
TEST(wallet_rpc_data_commands, export_and_import_defaults)
{
  const auto outputs = rpc_test::read_request<COMMAND_RPC_EXPORT_OUTPUTS>("{}");
  ASSERT_TRUE(outputs.loaded);
  EXPECT_FALSE(outputs.params.all);
  EXPECT_EQ(outputs.params.start, 0u);
  // The value to expect when no count is sent; 0 would be a different request, since an explicit 0
  // is kept.
  EXPECT_EQ(outputs.params.count, 4294967295u);

  // Sending start alone must not switch all on.
  const auto incremental = rpc_test::read_request<COMMAND_RPC_EXPORT_OUTPUTS>(R"({"start": 5})");
  ASSERT_TRUE(incremental.loaded);
  EXPECT_FALSE(incremental.params.all);
  EXPECT_EQ(incremental.params.start, 5u);

  const auto key_images = rpc_test::read_request<COMMAND_RPC_EXPORT_KEY_IMAGES>("{}");
  ASSERT_TRUE(key_images.loaded);
  EXPECT_FALSE(key_images.params.all);

  // A missing list reads as an empty one and is no error, so refusing an import without key images
  // is not done by the read.
  const auto import = rpc_test::read_request<COMMAND_RPC_IMPORT_KEY_IMAGES>("{}");
  ASSERT_TRUE(import.loaded);
  EXPECT_EQ(import.params.offset, 0u);
  EXPECT_TRUE(import.params.signed_key_images.empty());
}

// A value that is no list of records, be it a string, a list of strings or a single object, loads
// as zero entries. Once an entry is an object its fields are checked: the number 5 for key_image
// fails the whole load.
TEST(wallet_rpc_data_commands, signed_key_images_read_leniently_by_shape_strictly_by_kind)
{
  struct
  {
    const char* params;
    bool loaded;
    // Entries expected after the read. The first row gives 3, as even {} makes an entry, with both
    // strings empty.
    std::size_t count;
  } cases[] = {
    {R"({"signed_key_images": [{"key_image": "K"}, {"signature": "S"}, {}]})", true, 3},
    {R"({"signed_key_images": "K"})", true, 0},
    {R"({"signed_key_images": ["K", "S"]})", true, 0},
    {R"({"signed_key_images": {"key_image": "K"}})", true, 0},
    {R"({"signed_key_images": [{"key_image": 5}]})", false, 0},
  };
  for (const auto& c : cases)
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_IMPORT_KEY_IMAGES>(c.params);
    ASSERT_EQ(r.loaded, c.loaded) << c.params;
    // The size means something only for a record that loaded.
    if (c.loaded)
    {
      EXPECT_EQ(r.params.signed_key_images.size(), c.count) << c.params;
    }
  }
  // Two half-filled entries stay two entries at their own positions: the missing half becomes an
  // empty string and is not taken from the neighbour.
  const auto r = rpc_test::read_request<COMMAND_RPC_IMPORT_KEY_IMAGES>(
    R"({"signed_key_images": [{"key_image": "K"}, {"signature": "S"}]})");
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.params.signed_key_images[0].key_image, "K");
  EXPECT_EQ(r.params.signed_key_images[0].signature, "");
  EXPECT_EQ(r.params.signed_key_images[1].key_image, "");
  EXPECT_EQ(r.params.signed_key_images[1].signature, "S");
}

// An answer made only of an empty list shrinks to {}, while an answer with a scalar keeps that key
// at zero.
TEST(wallet_rpc_data_commands, answers_leave_out_empty_lists)
{
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_GET_TX_NOTES::response()), "{}");
  // A list holding one empty string is not an empty list, so the key is written. This keeps an
  // empty note apart from no notes at all.
  COMMAND_RPC_GET_TX_NOTES::response one_empty_note;
  one_empty_note.notes = {""};
  EXPECT_EQ(rpc_test::write_result(one_empty_note), R"({"notes":[""]})");

  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY::response()), "{}");
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_EXPORT_KEY_IMAGES::response()), R"({"offset":0})");
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY::response()), R"({"index":0})");

  // Only the address is set, yet the five keys of the nested uri are all written;
  // unknown_parameters, an empty list beside it, is left out.
  COMMAND_RPC_PARSE_URI::response plain;
  plain.uri.address = "A";
  EXPECT_EQ(rpc_test::write_result(plain),
            R"({"uri":{"address":"A","amount":0,"payment_id":"","recipient_name":"","tx_description":""}})");
}

// After the read an absent index and an explicit 0 look the same, so the record cannot tell
// whether the caller named a row. For an edit, the two set_ flags stay false, which marks neither
// the address nor the description as to be changed.
TEST(wallet_rpc_data_commands, address_book_requests_default_to_row_zero)
{
  const auto edit = rpc_test::read_request<COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY>("{}");
  ASSERT_TRUE(edit.loaded);
  EXPECT_EQ(edit.params.index, 0u);
  EXPECT_FALSE(edit.params.set_address);
  EXPECT_FALSE(edit.params.set_description);
  // An empty delete request loads too, and its index is row 0.
  const auto del = rpc_test::read_request<COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY>("{}");
  ASSERT_TRUE(del.loaded);
  EXPECT_EQ(del.params.index, 0u);
  // Rows are asked for by position, and [2, 0, 2] must keep both its order and the repeated 2.
  const auto get = rpc_test::read_request<COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY>(R"({"entries": [2, 0, 2]})");
  ASSERT_TRUE(get.loaded);
  EXPECT_EQ(get.params.entries, (std::vector<std::uint64_t>{2, 0, 2}));
}
