// Records of the wallet lifecycle: create, open, close, restore, store, stop,
// password change, seed languages and key queries.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "rpc_record_reader.h"
#include "rpc_record_table.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using rpc_table::field;
using rpc_table::kind;

// Pins down how the wallet lifecycle records look as JSON, both when a request is read and when an
// answer is written. The function here builds a table of rows, each with a method name, its
// request fields and its response fields, and field_tables_match hands that table to the shared
// checker. The other tests go past the table: they read real params text through read_request,
// build one record over dirty memory, and compare write_result output with exact compact JSON. A
// field added to one of these records therefore needs its row here and, where an answer is spelled
// out, its key in that text.
std::vector<rpc_table::command> rpc_table::lifecycle_commands()
{
  // Within a row the first list is the request and the second the response, so an empty second
  // list means the answer is an empty object. The "true" given with autosave_current agrees with
  // what the autosave test expects when the key is absent; enable_multisig_experimental carries no
  // such text and is expected to read as false.
  return {
    rpc_table::make<COMMAND_RPC_CREATE_WALLET>("create_wallet",
      {{"filename", kind::str}, {"password", kind::str}, {"language", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_OPEN_WALLET>("open_wallet",
      {{"filename", kind::str}, {"password", kind::str}, {"autosave_current", kind::boolean, "true"}},
      {}),
    rpc_table::make<COMMAND_RPC_CLOSE_WALLET>("close_wallet",
      {{"autosave_current", kind::boolean, "true"}},
      {}),
    rpc_table::make<COMMAND_RPC_CHANGE_WALLET_PASSWORD>("change_wallet_password",
      {{"old_password", kind::str}, {"new_password", kind::str}},
      {}),
    rpc_table::make<COMMAND_RPC_GENERATE_FROM_KEYS>("generate_from_keys",
      {{"restore_height", kind::u64}, {"filename", kind::str}, {"address", kind::str}, {"spendkey", kind::str},
       {"viewkey", kind::str}, {"password", kind::str}, {"autosave_current", kind::boolean, "true"},
       {"language", kind::str}},
      {{"address", kind::str}, {"info", kind::str}}),
    rpc_table::make<COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET>("restore_deterministic_wallet",
      {{"restore_height", kind::u64}, {"filename", kind::str}, {"seed", kind::str}, {"seed_offset", kind::str},
       {"password", kind::str}, {"language", kind::str}, {"autosave_current", kind::boolean, "true"},
       {"enable_multisig_experimental", kind::boolean}},
      {{"address", kind::str}, {"seed", kind::str}, {"info", kind::str}, {"was_deprecated", kind::boolean}}),
    rpc_table::make<COMMAND_RPC_STORE>("store", {}, {}),
    rpc_table::make<COMMAND_RPC_STOP_WALLET>("stop_wallet", {}, {}),
    rpc_table::make<COMMAND_RPC_GET_LANGUAGES>("get_languages",
      {},
      {{"languages", kind::strs}, {"languages_local", kind::strs}}),
    rpc_table::make<COMMAND_RPC_QUERY_KEY>("query_key", {{"key_type", kind::str}}, {{"key", kind::str}}),
  };
}

TEST(wallet_rpc_lifecycle_commands, field_tables_match)
{
  rpc_table::check_commands(rpc_table::lifecycle_commands());
}

TEST(wallet_rpc_lifecycle_commands, autosave_defaults_to_true_only_within_params)
{
  // The three cases are params without the key, params with an explicit false, and no params at
  // all, for which the pointer is null.
  struct
  {
    const char* params;
    bool autosave;
  } cases[] = {
    {R"({"filename": "w", "password": "p"})", true},
    {R"({"autosave_current": false})", false},
    {nullptr, true},
  };
  for (const auto& c : cases)
  {
    // Streaming a null char pointer is undefined, so the absent case needs a printable label of
    // its own.
    const char* label = c.params ? c.params : "(absent)";
    // All four commands read the same text. In the first case close_wallet is given filename and
    // password, which its record does not list, and must still load.
    const auto open = rpc_test::read_request<COMMAND_RPC_OPEN_WALLET>(c.params);
    const auto close = rpc_test::read_request<COMMAND_RPC_CLOSE_WALLET>(c.params);
    const auto keys = rpc_test::read_request<COMMAND_RPC_GENERATE_FROM_KEYS>(c.params);
    const auto seed = rpc_test::read_request<COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET>(c.params);
    // This asserts rather than expects, because the values of a request that failed to load would
    // prove nothing.
    ASSERT_TRUE(open.loaded && close.loaded && keys.loaded && seed.loaded) << label;
    EXPECT_EQ(open.params.autosave_current, c.autosave) << label;
    EXPECT_EQ(close.params.autosave_current, c.autosave) << label;
    EXPECT_EQ(keys.params.autosave_current, c.autosave) << label;
    EXPECT_EQ(seed.params.autosave_current, c.autosave) << label;
    // No case gives restore_height, so it must be 0 whether params are present or not.
    EXPECT_EQ(keys.params.restore_height, 0u) << label;
    EXPECT_EQ(seed.params.restore_height, 0u) << label;
    EXPECT_FALSE(seed.params.enable_multisig_experimental) << label;
  }
}

// The key records are plain, not wrapped: even default-initialised over
// garbage they must start at zero, false and empty.
TEST(wallet_rpc_lifecycle_commands, generate_from_keys_records_start_value_initialised)
{
  // Raw bytes stand in for the record so that the test decides what the memory holds before
  // construction; alignas makes the placement new below valid.
  alignas(COMMAND_RPC_GENERATE_FROM_KEYS::request) unsigned char storage[sizeof(COMMAND_RPC_GENERATE_FROM_KEYS::request)];
  // A member left uninitialised would show this pattern. Over memory that happened to be zero, the
  // checks could pass by luck.
  std::memset(storage, 0xA5, sizeof(storage));
  // There are no parentheses after the type on purpose: with them the language could zero the
  // members first and hide a missing initialiser.
  auto* request = new (storage) COMMAND_RPC_GENERATE_FROM_KEYS::request;
  EXPECT_EQ(request->restore_height, 0u);
  // A constructed record holds false, while one read without the key holds true. The default of
  // true belongs to reading, not to construction.
  EXPECT_FALSE(request->autosave_current);
  EXPECT_TRUE(request->filename.empty() && request->address.empty() && request->spendkey.empty() &&
              request->viewkey.empty() && request->password.empty() && request->language.empty());
  // Placement new owns no memory, so the destructor is called by hand and nothing is deleted.
  request->~request();

  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_GENERATE_FROM_KEYS::response()), R"({"address":"","info":""})");
}

TEST(wallet_rpc_lifecycle_commands, answers)
{
  EXPECT_EQ(rpc_test::write_result(COMMAND_RPC_STORE::response()), "{}");

  // The seed and was_deprecated are left unset to show that they are written anyway. Keys come out
  // in alphabetical order, so info precedes seed although the table lists seed first.
  COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::response restored;
  restored.address = "A";
  restored.info = "Wallet has been restored successfully.";
  EXPECT_EQ(rpc_test::write_result(restored),
            R"({"address":"A","info":"Wallet has been restored successfully.","seed":"","was_deprecated":false})");

  COMMAND_RPC_GET_LANGUAGES::response languages;
  languages.languages = {"English", "German"};
  languages.languages_local = {"English", "Deutsch"};
  EXPECT_EQ(rpc_test::write_result(languages),
            R"({"languages":["English","German"],"languages_local":["English","Deutsch"]})");
}
