// The table of method names: which command record and which handler each of
// the 97 names reaches, and that every command's envelopes read and write.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "rpc_record_reader.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;

namespace
{
  // Checks the list of wallet RPC methods against the naming rule that ties a method to its record
  // and handler, then sends an envelope through every method. The list is a macro that applies
  // another macro to each entry, so this code expands it twice: once into rows of names and type
  // identities, once into function pointers. The first test compares the rows with the rule, a map
  // of departures and a map of aliases. The second calls each pointer with a small JSON request
  // and looks at the method read and the start of the answer. Adding a method means changing the
  // counts, and the departures too if its names break the rule.
  struct method_row
  {
    const char* name;
    const char* command;
    const char* handler;
    const std::type_info* request;
    const std::type_info* response;
  };

// The handler is only turned into text, so no handler has to be declared here. The type_info
// addresses may be kept because those objects live until the program ends. The trailing comma lets
// the expansions follow one another inside an array initialiser.
#define KAVREL_TEST_METHOD_ROW(name, command, handler) \
  {name, #command, #handler, &typeid(command::request), &typeid(command::response)},

  const method_row all_methods[] = {KAVREL_WALLET_RPC_METHODS(KAVREL_TEST_METHOD_ROW)};
  // This second list gives 93 rows against 97 above; the difference is the four second names
  // checked at the end of the test.
  const method_row first_names[] = {KAVREL_WALLET_RPC_COMMANDS(KAVREL_TEST_METHOD_ROW)};

  std::string upper(std::string s)
  {
    // The cast to unsigned char comes first because toupper is undefined for a negative char
    // value.
    for (char& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
}

TEST(wallet_rpc_method_table, names_records_and_handlers)
{
  const std::vector<method_row> methods(std::begin(all_methods), std::end(all_methods));
  ASSERT_EQ(methods.size(), 97u);
  // The difference of two pointers is signed, so it is compared with a plain 93 and not with 93u.
  ASSERT_EQ(std::end(first_names) - std::begin(first_names), 93);

  // Where the record or handler departs from "COMMAND_RPC_" + NAME and "on_" + name.
  const std::map<std::string, std::pair<const char*, const char*>> departures = {
    {"get_balance", {nullptr, "on_getbalance"}},
    {"getbalance", {"COMMAND_RPC_GET_BALANCE", nullptr}},
    {"get_address", {nullptr, "on_getaddress"}},
    {"getaddress", {"COMMAND_RPC_GET_ADDRESS", nullptr}},
    {"get_address_index", {nullptr, "on_getaddress_index"}},
    {"get_height", {nullptr, "on_getheight"}},
    {"getheight", {"COMMAND_RPC_GET_HEIGHT", nullptr}},
    {"set_subaddress_lookahead", {"COMMAND_RPC_SET_SUBADDR_LOOKAHEAD", "on_set_subaddr_lookahead"}},
    {"sweep_unmixable", {"COMMAND_RPC_SWEEP_DUST", "on_sweep_dust"}},
    {"get_address_book", {"COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY", nullptr}},
    {"add_address_book", {"COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY", nullptr}},
    {"edit_address_book", {"COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY", nullptr}},
    {"delete_address_book", {"COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY", nullptr}},
    {"export_multisig_info", {"COMMAND_RPC_EXPORT_MULTISIG", "on_export_multisig"}},
    {"import_multisig_info", {"COMMAND_RPC_IMPORT_MULTISIG", "on_import_multisig"}},
  };

  std::set<std::string> names;
  std::set<std::string> commands;
  for (const method_row& m : methods)
  {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // is caught.
    EXPECT_TRUE(names.insert(m.name).second) << "twice: " << m.name;
    commands.insert(m.command);
    // For "store" the rule gives COMMAND_RPC_STORE and on_store.
    std::string command = "COMMAND_RPC_" + upper(m.name), handler = std::string("on_") + m.name;
    const auto d = departures.find(m.name);
    // A null half of a departure means that the rule still holds for that half: get_balance keeps
    // COMMAND_RPC_GET_BALANCE but expects on_getbalance.
    if (d != departures.end())
    {
      if (d->second.first)
        command = d->second.first;
      if (d->second.second)
        handler = d->second.second;
    }
    EXPECT_EQ(std::string(m.command), command) << m.name;
    EXPECT_EQ(std::string(m.handler), handler) << m.name;
  }
  // Duplicates fall away in the set: 97 names less 4 second names leaves 93 distinct records.
  EXPECT_EQ(commands.size(), 93u);

  // A second name reaches the very records of the first.
  const std::map<std::string, std::string> aliases = {
    {"getbalance", "get_balance"}, {"getaddress", "get_address"}, {"getheight", "get_height"},
    {"sweep_unmixable", "sweep_dust"}};
  for (const auto& a : aliases)
  {
    const method_row* alias = nullptr;
    const method_row* first = nullptr;
    // Each comparison has a std::string on its left, so the text is compared and not the pointers.
    for (const method_row& m : methods)
    {
      if (a.first == m.name)
        alias = &m;
      if (a.second == m.name)
        first = &m;
    }
    ASSERT_TRUE(alias && first) << a.first;
    // The type_info objects are compared by value, since the language does not promise one address
    // per type.
    EXPECT_TRUE(*alias->request == *first->request && *alias->response == *first->response) << a.first;
  }
}

// Every command's request envelope loads from {} params and its result
// envelope writes with the request's id.
namespace
{
  // Per command only the envelope calls; the checks are shared.
  template <class t_command>
  bool read_and_answer(const std::string& text, std::string& method, std::string& answer)
  {
    quex::serialization::portable_storage doc;
    if (!doc.load_from_json(text))
      return false;
    quex::json_rpc::request<typename t_command::request> request;
    if (!request.load(doc))
      return false;
    method = request.method;
    quex::json_rpc::response<typename t_command::response> response;
    response.jsonrpc = "2.0";
    // The answer takes its id from the request, which is why the caller can expect "id":"x" back.
    rpc_test::copy_id(response.id, request.id);
    quex::serialization::portable_storage out;
    response.store(out);
    out.dump_as_json(answer, 0, true);
    return true;
  }

  // Each instantiation of read_and_answer has the same signature, so a plain function pointer can
  // hold any command and the loop needs no templates.
  struct round_trip
  {
    const char* name;
    bool (*run)(const std::string&, std::string&, std::string&);
  };
// The handler goes unused, but the parameter must stay because the method list passes three
// arguments per entry.
#define KAVREL_TEST_ROUND_TRIP(name, command, handler) {name, &read_and_answer<command>},
}

TEST(wallet_rpc_method_table, every_command_reads_and_answers)
{
  const round_trip methods[] = {KAVREL_WALLET_RPC_METHODS(KAVREL_TEST_ROUND_TRIP)};
  ASSERT_EQ(sizeof(methods) / sizeof(methods[0]), 97u);
  for (const round_trip& m : methods)
  {
    // Both texts are declared inside the loop so that one method's output cannot satisfy the
    // checks of the next.
    std::string method, answer;
    ASSERT_TRUE(m.run(std::string(R"({"jsonrpc": "2.0", "id": "x", "method": ")") + m.name + R"(", "params": {}})",
                      method, answer))
      << m.name;
    EXPECT_EQ(method, m.name);
    answer = rpc_test::compact(answer);
    // Searching backwards from position 0 can match only at the very start, so 0 means "begins
    // with" and anything else gives npos. The prefix ends at the opening brace of result: the
    // result must be an object, but its fields are not checked here.
    EXPECT_EQ(answer.rfind(R"({"id":"x","jsonrpc":"2.0","result":{)", 0), 0u) << m.name << ": " << answer;
  }
}
