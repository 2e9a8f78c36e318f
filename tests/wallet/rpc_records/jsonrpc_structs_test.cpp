// The JSON-RPC envelopes as the wallet server uses them: loading a request
// envelope, echoing its id, the error envelope, and the value conversions a
// request key goes through.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include <boost/variant/get.hpp>

#include "log_capture.h"
#include "net/jsonrpc_structs.h"
#include "rpc_record_reader.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"

using namespace tools::wallet_rpc;
using kavrel_test::log_capture;

namespace
{
  // The request is kept beside the load's result because a refused load still leaves some members
  // filled, and failed_load_keeps_only_what_was_read_before looks at those. The braces start the
  // request from zeros.
  template <class t_command>
  struct call
  {
    bool loaded = false;
    quex::json_rpc::request<typename t_command::request> request{};
  };

  // Works in two steps: the text is parsed into a document, then the envelope reads itself from
  // that document. Only the second result goes into loaded. Text that is not JSON fails the test
  // through EXPECT_TRUE, since gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  template <class t_command>
  call<t_command> load_envelope(const std::string& text)
  {
    call<t_command> c;
    quex::serialization::portable_storage doc;
    EXPECT_TRUE(doc.load_from_json(text)) << text;
    c.loaded = c.request.load(doc);
    return c;
  }

  // The result envelope as the dispatcher fills it: version, the request's id.
  template <class t_command>
  std::string answer(const quex::json_rpc::request<typename t_command::request>& request,
                     const typename t_command::response& result = typename t_command::response())
  {
    quex::json_rpc::response<typename t_command::response> envelope;
    envelope.jsonrpc = "2.0";
    rpc_test::copy_id(envelope.id, request.id);
    envelope.result = result;
    std::string text;
    // The true asks for line breaks. The text is returned as written, not compacted, so callers
    // can check the spacing; those that care only about the content pass it through
    // rpc_test::compact.
    quex::serialization::store_t_to_json(envelope, text, 0, true);
    return text;
  }

  // A record used without the value-initialising wrapper.
  struct plain
  {
    // Neither member has an initialiser, and that is the point of this record: default-initialised
    // on its own it would hold indeterminate values. envelopes_start_value_initialised relies on
    // this, so do not add "= 0" here.
    std::uint64_t height;
    bool flag;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(height)
      KV_SERIALIZE(flag)
    END_KV_SERIALIZE_MAP()
  };

  // Takes the id as a storage entry, so a test can hand over whatever a failed load left in
  // request.id. Unlike answer(), it returns the text already compacted.
  std::string error_answer(const quex::serialization::storage_entry& id, std::int64_t code, const std::string& message)
  {
    quex::json_rpc::error_response envelope{};
    envelope.jsonrpc = "2.0";
    envelope.id = id;
    envelope.error.code = code;
    envelope.error.message = message;
    std::string text;
    quex::serialization::store_t_to_json(envelope, text, 0, true);
    return rpc_test::compact(text);
  }
}

TEST(jsonrpc_structs, request_without_params_reads_initial_values_and_echoes_the_id)
{
  auto c = load_envelope<COMMAND_RPC_CREATE_ADDRESS>(R"({"jsonrpc": "2.0", "id": 7, "method": "create_address"})");
  ASSERT_TRUE(c.loaded);
  EXPECT_EQ(c.request.jsonrpc, "2.0");
  EXPECT_EQ(c.request.method, "create_address");
  // The envelope's own load reads nothing without "params", so no default
  // either; the server puts {} in first (load_call, tested below).
  EXPECT_EQ(c.request.params.count, 0u);

  const std::string text = answer<COMMAND_RPC_CREATE_ADDRESS>(c.request);
  // The empty address and the index 0 come from answer()'s default argument, a value-initialised
  // response; no address is created here.
  EXPECT_EQ(rpc_test::compact(text), R"({"id":7,"jsonrpc":"2.0","result":{"address":"","address_index":0}})");
  // Line breaks as asked, keys in ascending order.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // The comparison above has already shown that all three keys are present, so find() gives real
  // positions here and not npos.
  EXPECT_LT(text.find("\"id\""), text.find("\"jsonrpc\""));
  EXPECT_LT(text.find("\"jsonrpc\""), text.find("\"result\""));
}

// The id is echoed by value, not as the client's text: an object comes back with its keys sorted
// and the spaces gone. Where nothing was stored for the id, the entry keeps its initial unsigned
// 0, and that is what the answer carries.
TEST(jsonrpc_structs, id_is_echoed_in_the_kind_it_came)
{
  struct
  {
    const char* id;  // null: no "id" key
    const char* echoed;
  } cases[] = {
    {nullptr, "0"},
    {"7", "7"},
    {"18446744073709551615", "18446744073709551615"},
    {"-5", "-5"},
    {"1.5", "1.5"},
    {R"("abc")", R"("abc")"},
    {"true", "true"},
    {R"({"b": [1, 2], "a": "x"})", R"({"a":"x","b":[1,2]})"},
    {"[1, 2]", "[1,2]"},
    {"[]", "0"},  // the JSON reader stores nothing for an empty array
    {"null", "0"},  // nor for null
  };
  for (const auto& c : cases)
  {
    // The text is left without its closing brace so that the id can be appended as the last key;
    // the brace follows in either case.
    std::string text = R"({"jsonrpc": "2.0", "method": "get_height", "params": {})";
    if (c.id)
      text += std::string(", \"id\": ") + c.id;
    text += "}";
    auto loaded = load_envelope<COMMAND_RPC_GET_HEIGHT>(text);
    ASSERT_TRUE(loaded.loaded) << text;
    EXPECT_EQ(rpc_test::compact(answer<COMMAND_RPC_GET_HEIGHT>(loaded.request)),
              std::string(R"({"id":)") + c.echoed + R"(,"jsonrpc":"2.0","result":{"height":0}})")
      << text;
  }
}

TEST(jsonrpc_structs, version_text_is_read_never_checked)
{
  // The raw strings carry their own quotes, so the third entry is a JSON empty string, while the
  // null leaves the key out. The null needs the cast: a bare nullptr has a type of its own, and
  // the list's element type could not be deduced.
  for (const char* version : {R"("2.0")", R"("1.0")", R"("")", static_cast<const char*>(nullptr)})
  {
    std::string text = R"({"id": 1, "method": "get_height")";
    if (version)
      text += std::string(", \"jsonrpc\": ") + version;
    text += "}";
    EXPECT_TRUE(load_envelope<COMMAND_RPC_GET_HEIGHT>(text).loaded) << text;
  }
}

// The rows show the order in which the envelope reads its members: jsonrpc, id, method, params. A
// wrong type stops the load at that member. With "method": 5 the id 9 is already read and the
// method stays empty; with "count": "2" inside params both id and method are there.
TEST(jsonrpc_structs, failed_load_keeps_only_what_was_read_before)
{
  struct
  {
    const char* text;
    const char* echoed_id;
    const char* method;
  } cases[] = {
    // "jsonrpc" comes first: its failure leaves the id at 0.
    {R"({"jsonrpc": 2, "id": 9, "method": "create_address", "params": {}})", "0", ""},
    {R"({"jsonrpc": "2.0", "id": 9, "method": 5, "params": {}})", "9", ""},
    {R"({"jsonrpc": "2.0", "id": "q", "method": "create_address", "params": {"count": "2"}})", R"("q")",
     "create_address"},
  };
  for (const auto& c : cases)
  {
    // The capture has to exist before the load, which writes the one error line counted below.
    log_capture logs("net.http:ERROR");
    auto loaded = load_envelope<COMMAND_RPC_CREATE_ADDRESS>(c.text);
    EXPECT_FALSE(loaded.loaded) << c.text;
    EXPECT_EQ(loaded.request.method, c.method) << c.text;
    EXPECT_EQ(logs.count("net.http", "Exception on unserializing: "), 1u) << logs.all_text();
    // The error answer takes its id from the half-read request. So a client with a bad method or
    // bad params gets its own id back, and one with a bad version gets 0.
    EXPECT_EQ(error_answer(loaded.request.id, -32602, "Invalid params"),
              std::string(R"({"error":{"code":-32602,"message":"Invalid params"},"id":)") + c.echoed_id +
                R"(,"jsonrpc":"2.0"})")
      << c.text;
  }
}

TEST(jsonrpc_structs, params_that_are_not_an_object_are_not_read)
{
  // The last value is an array with an object inside. It is not unwrapped: only an object directly
  // under "params" is read.
  for (const char* params : {"5", R"("x")", "true", "[{\"count\": 3}]"})
  {
    const std::string text = std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "m", "params": )") + params + "}";
    auto open = load_envelope<COMMAND_RPC_OPEN_WALLET>(text);
    // The load succeeds although nothing was read from params, so loaded alone does not tell a
    // caller that its parameters were taken.
    ASSERT_TRUE(open.loaded) << text;
    EXPECT_FALSE(open.request.params.autosave_current) << text;  // the default applies only to an object
  }
  // The counterpart: an empty object is enough to turn autosave_current from its zero value to its
  // default. "jsonrpc" and "id" are absent here too, and their absence does not fail the load.
  auto with_object = load_envelope<COMMAND_RPC_OPEN_WALLET>(R"({"method": "m", "params": {}})");
  ASSERT_TRUE(with_object.loaded);
  EXPECT_TRUE(with_object.request.params.autosave_current);
}

// Each field kind with the values it accepts and refuses, through real request keys.
TEST(jsonrpc_structs, values_convert_only_into_fields_that_hold_them)
{
  // The numbers sit on the edges of the fields: 4294967295 is the largest 32-bit value and
  // 4294967296 is one too many; 18446744073709551615 is the largest 64-bit value and the text
  // ending in 616 is one past it. Text of digits is taken by the 64-bit field only, and as
  // decimal, so "007" is 7. A number written as a double is refused even when it is whole, as 5.0
  // and 1e3 are.
  struct
  {
    const char* params;
    bool loaded;
    std::uint32_t u32;
    std::uint64_t u64;
  } cases[] = {
    {R"({"account_index": 4294967295})", true, 4294967295u, 0},
    {R"({"account_index": 4294967296})", false, 0, 0},
    {R"({"account_index": -1})", false, 0, 0},
    {R"({"account_index": 5.0})", false, 0, 0},
    {R"({"account_index": "5"})", false, 0, 0},
    {R"({"account_index": true})", false, 0, 0},
    {R"({"account_index": {}})", false, 0, 0},
    {R"({"account_index": [5]})", false, 0, 0},
    {R"({"min_height": 18446744073709551615})", true, 0, 18446744073709551615u},
    {R"({"min_height": "18446744073709551615"})", true, 0, 18446744073709551615u},
    {R"({"min_height": "0"})", true, 0, 0},
    {R"({"min_height": "007"})", true, 0, 7},
    {R"({"min_height": "18446744073709551616"})", false, 0, 0},
    {R"({"min_height": ""})", false, 0, 0},
    {R"({"min_height": "12a"})", false, 0, 0},
    {R"({"min_height": "-1"})", false, 0, 0},
    {R"({"min_height": " 1"})", false, 0, 0},
    {R"({"min_height": "2020-01-02"})", false, 0, 0},
    {R"({"min_height": "2020-01-02T03:04:05"})", false, 0, 0},
    {R"({"min_height": -1})", false, 0, 0},
    {R"({"min_height": 1e3})", false, 0, 0},
    {R"({"min_height": false})", false, 0, 0},
  };
  for (const auto& c : cases)
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_GET_TRANSFERS>(c.params);
    ASSERT_EQ(r.loaded, c.loaded) << c.params;
    // After a refused load the record is not compared, so the zeros in those rows are only
    // fillers. In an accepted row, the field that params does not name must still be 0.
    if (c.loaded)
    {
      EXPECT_EQ(r.params.account_index, c.u32) << c.params;
      EXPECT_EQ(r.params.min_height, c.u64) << c.params;
    }
  }

  // A bool field takes neither numbers nor text. In the last entry the refusal comes from "out":
  // the reader stores nothing for a null, so "in" counts as absent.
  for (const char* refused : {R"({"in": 1})", R"({"in": "true"})", R"({"in": 0})", R"({"in": null, "out": "x"})"})
    EXPECT_FALSE(rpc_test::read_request<COMMAND_RPC_GET_TRANSFERS>(refused).loaded) << refused;
  // A text field takes text only; numbers and bools are not turned into their spelling.
  for (const char* refused : {R"({"address": 5})", R"({"address": true})", R"({"address": ["a"]})",
                              R"({"address": {"a": 1}})", R"({"address": 1.5})"})
    EXPECT_FALSE(rpc_test::read_request<COMMAND_RPC_GET_ADDRESS_INDEX>(refused).loaded) << refused;
}

// A date and time with seconds and a closing Z reads as seconds since 1970,
// the same count Python's calendar module gives for it.
TEST(jsonrpc_structs, date_text_reads_as_seconds_since_1970)
{
  // Each date tests one spot: the epoch itself must give 0; 29 February 2000 exists because a
  // century divisible by 400 is a leap year; 2038-01-19T03:14:08Z is 2147483648, one more than a
  // signed 32-bit count holds; and 2100 is not a leap year, so code that took it for one would be
  // 86400 seconds off by its December.
  const char* dates[] = {"1970-01-01T00:00:00Z", "2020-01-02T03:04:05Z", "2000-02-29T23:59:59Z",
                         "2038-01-19T03:14:08Z", "2100-12-31T12:00:00Z"};
  std::string input;
  for (const char* d : dates)
    input += std::string(d) + "\n";
  // The dates go in one per line and the counts come out in the same order, so the two are matched
  // by position alone.
  const auto py = kavrel_test::run_python(
    "import sys, calendar, time\n"
    "for line in sys.stdin.read().split():\n"
    "    print(calendar.timegm(time.strptime(line, '%Y-%m-%dT%H:%M:%SZ')))\n",
    input);
  ASSERT_EQ(py.exit_code, 0);
  std::size_t pos = 0;
  for (const char* d : dates)
  {
    // Walks the output one line at a time. For the first date the output starts with "0" and a
    // line break: pos is 0, end is 1, the text between them is "0", and pos moves on to 2, the
    // start of the next count.
    const std::size_t end = py.out.find('\n', pos);
    const std::uint64_t expected = std::stoull(py.out.substr(pos, end - pos));
    pos = end + 1;
    const auto r = rpc_test::read_request<COMMAND_RPC_GET_TRANSFERS>(
      (std::string(R"({"max_height": ")") + d + "\"}").c_str());
    ASSERT_TRUE(r.loaded) << d;
    EXPECT_EQ(r.params.max_height, expected) << d;
  }
}

// A value of the wrong shape under a list's key does not fail the load, unlike one under a number,
// bool or text key; the list just stays empty. Repeated elements are kept ("aa", "bb", "aa" gives
// 3), and unknown keys are passed over whatever they hold.
TEST(jsonrpc_structs, lists_read_from_arrays_only)
{
  struct
  {
    const char* params;
    std::size_t txids;
  } cases[] = {
    {R"({"txids": "aa"})", 0},
    {R"({"txids": []})", 0},
    {R"({"txids": {"a": "b"}})", 0},
    {R"({"txids": ["aa", "bb", "aa"]})", 3},
    {R"({"txids": ["aa"], "unknown": [1, 2], "other": {"x": true}})", 1},
  };
  for (const auto& c : cases)
  {
    const auto r = rpc_test::read_request<COMMAND_RPC_SCAN_TX>(c.params);
    ASSERT_TRUE(r.loaded) << c.params;
    EXPECT_EQ(r.params.txids.size(), c.txids) << c.params;
  }
}

TEST(jsonrpc_structs, error_envelope_orders_error_id_version)
{
  quex::serialization::storage_entry id = std::string("req-1");
  EXPECT_EQ(error_answer(id, -13, "No wallet file"),
            R"({"error":{"code":-13,"message":"No wallet file"},"id":"req-1","jsonrpc":"2.0"})");
  // A default-constructed entry holds the unsigned 0, so an error for a request whose id could not
  // be read carries "id":0.
  EXPECT_EQ(error_answer(quex::serialization::storage_entry(), 0, ""),
            R"({"error":{"code":0,"message":""},"id":0,"jsonrpc":"2.0"})");
  // INT64_MIN has no positive counterpart in 64 bits, so a writer that printed a minus sign and
  // then the negated value would fail here.
  EXPECT_EQ(error_answer(quex::serialization::storage_entry(std::uint64_t(3)), INT64_MIN, "m"),
            R"({"error":{"code":-9223372036854775808,"message":"m"},"id":3,"jsonrpc":"2.0"})");
}

// A client's view of an answer may carry "error" beside "result".
TEST(jsonrpc_structs, client_response_reads_result_or_error)
{
  // The second template argument is what gives the response its error member. A key that is absent
  // does not fail the load, so each envelope's other half stays at zero, and error.code tells the
  // two answers apart.
  quex::json_rpc::response<COMMAND_RPC_GET_HEIGHT::response, quex::json_rpc::error> ok{}, failed{};
  ASSERT_TRUE(quex::serialization::load_t_from_json(ok, R"({"jsonrpc": "2.0", "id": 1, "result": {"height": 42}})"));
  EXPECT_EQ(ok.result.height, 42u);
  EXPECT_EQ(ok.error.code, 0);
  ASSERT_TRUE(quex::serialization::load_t_from_json(
    failed, R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32601, "message": "Method not found"}})"));
  EXPECT_EQ(failed.error.code, -32601);
  EXPECT_EQ(failed.error.message, "Method not found");
  EXPECT_EQ(failed.result.height, 0u);
}

// The envelopes start every member at zero, a record that is not wrapped
// for value-initialisation included.
TEST(jsonrpc_structs, envelopes_start_value_initialised)
{
  typedef quex::json_rpc::request<plain> request_type;
  typedef quex::json_rpc::response<plain, quex::json_rpc::error> response_type;
  alignas(request_type) unsigned char request_storage[sizeof(request_type)];
  alignas(response_type) unsigned char response_storage[sizeof(response_type)];
  // The storage is filled with a non-zero pattern first, so a member that no constructor sets
  // reads as that pattern. In fresh memory it could happen to be 0, and the test would pass by
  // luck.
  std::memset(request_storage, 0xA5, sizeof(request_storage));
  std::memset(response_storage, 0xA5, sizeof(response_storage));

  // No parentheses after the type, on purpose: with "()" the language itself could zero the object
  // before its constructor runs, and the test would no longer show that the envelope sets its own
  // members.
  auto* request = new (request_storage) request_type;
  EXPECT_EQ(request->params.height, 0u);
  EXPECT_FALSE(request->params.flag);
  EXPECT_EQ(request->id.which(), 0);  // the unsigned 64-bit alternative
  EXPECT_EQ(boost::get<std::uint64_t>(request->id), 0u);
  // An object placed in a local array has to be destroyed by hand. Its members may own memory, and
  // delete must not be used on storage that did not come from the heap.
  request->~request_type();

  auto* response = new (response_storage) response_type;
  EXPECT_EQ(response->result.height, 0u);
  EXPECT_EQ(response->error.code, 0);
  EXPECT_TRUE(response->error.message.empty());
  response->~response_type();
}

// The call as the server reads it: without "params" (absent, null, or an
// empty array, which the JSON reader keeps no entry for) the empty object is
// put in, so the record's defaults apply; other "params" that are not an
// object leave the record at its zeros.
TEST(jsonrpc_structs, call_without_params_reads_the_defaults)
{
  struct
  {
    const char* params;  // null: no "params" key
    bool autosave;
    std::uint32_t count;
  } cases[] = {
    {nullptr, true, 1}, {"null", true, 1}, {"[]", true, 1},  {"{}", true, 1},
    {"5", false, 0},    {"[1]", false, 0}, {"\"{}\"", false, 0},
  };
  for (const auto& c : cases)
  {
    std::string text = R"({"jsonrpc": "2.0", "id": 3, "method": "open_wallet")";
    if (c.params)
      text += std::string(", \"params\": ") + c.params;
    text += "}";
    // Each call gets its own parsed document: load_call supplies the missing params, and with a
    // shared document the second call could find what the first had put in.
    quex::serialization::portable_storage open_doc, address_doc;
    ASSERT_TRUE(open_doc.load_from_json(text) && address_doc.load_from_json(text)) << text;
    quex::json_rpc::request<COMMAND_RPC_OPEN_WALLET::request> open;
    quex::json_rpc::request<COMMAND_RPC_CREATE_ADDRESS::request> address;
    ASSERT_TRUE(tools::wallet_rpc::load_call(open_doc, open)) << text;
    ASSERT_TRUE(tools::wallet_rpc::load_call(address_doc, address)) << text;
    // The two fields tell defaults from zeros: with an object, autosave_current is true and count
    // is 1; without one they are false and 0. The text "{}" in quotes is a string, not an object,
    // and gives the zeros.
    EXPECT_EQ(open.params.autosave_current, c.autosave) << text;
    EXPECT_EQ(address.params.count, c.count) << text;
    // boost::get on a reference throws if the variant holds another kind, so this checks the id's
    // type as well as its value.
    EXPECT_EQ(boost::get<std::uint64_t>(open.id), 3u) << text;
  }
}

// The answers byte for byte: keys in ascending order, two spaces per level,
// CR LF after "{" and after each member with line breaks on, the spaces
// alone with them off.
TEST(jsonrpc_structs, envelopes_are_written_byte_for_byte)
{
  // The request uses tabs and CR LF between its tokens, and the answer below shows none of that
  // spacing: the layout is the writer's own.
  auto c = load_envelope<COMMAND_RPC_GET_HEIGHT>("{\r\n\t\"jsonrpc\": \"2.0\",\r\n\t\"id\": 7,\r\n\t\"method\": "
                                                 "\"get_height\"\r\n}\r\n");
  ASSERT_TRUE(c.loaded);
  COMMAND_RPC_GET_HEIGHT::response height;
  height.height = 1234567;
  EXPECT_EQ(answer<COMMAND_RPC_GET_HEIGHT>(c.request, height),
            "{\r\n  \"id\": 7,\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"height\": 1234567\r\n  }\r\n}");

  quex::json_rpc::response<COMMAND_RPC_GET_HEIGHT::response> flat;
  flat.jsonrpc = "2.0";
  flat.id = std::string("a");
  flat.result.height = 0;
  std::string text;
  quex::serialization::store_t_to_json(flat, text, 0, false);
  EXPECT_EQ(text, "{  \"id\": \"a\",  \"jsonrpc\": \"2.0\",  \"result\": {    \"height\": 0  }}");

  auto store = load_envelope<COMMAND_RPC_STORE>(R"({"jsonrpc": "2.0", "id": "s", "method": "store"})");
  ASSERT_TRUE(store.loaded);
  // A result without members still opens and closes on separate lines, so "{" is followed by a
  // line break and the indented "}".
  EXPECT_EQ(answer<COMMAND_RPC_STORE>(store.request),
            "{\r\n  \"id\": \"s\",\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n  }\r\n}");

  // Objects in an array are indented one level deeper than the array's key.
  auto tags_call = load_envelope<COMMAND_RPC_GET_ACCOUNT_TAGS>(R"({"id": [1, 2], "method": "get_account_tags"})");
  ASSERT_TRUE(tags_call.loaded);
  COMMAND_RPC_GET_ACCOUNT_TAGS::response tags;
  // The initialisers are tag, label and accounts in that order, while the output sorts them as
  // accounts, label, tag. The second entry's empty accounts list is left out altogether, key
  // included, whereas its empty label is written as "".
  tags.account_tags.push_back({"t", "line\r\nbreak", {0, 2}});
  tags.account_tags.push_back({"u", "", {}});
  EXPECT_EQ(answer<COMMAND_RPC_GET_ACCOUNT_TAGS>(tags_call.request, tags),
            "{\r\n  \"id\": [1,2],\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"account_tags\": [{\r\n"
            "      \"accounts\": [0,2],\r\n      \"label\": \"line\\r\\nbreak\",\r\n      \"tag\": \"t\"\r\n    },{\r\n"
            "      \"label\": \"\",\r\n      \"tag\": \"u\"\r\n    }]\r\n  }\r\n}");

  quex::json_rpc::error_response error{};
  error.jsonrpc = "2.0";
  error.error.code = -32602;
  error.error.message = "Invalid params";
  // text still holds the flat answer from above; it is cleared so that the comparison covers the
  // error envelope alone.
  text.clear();
  quex::serialization::store_t_to_json(error, text, 0, true);
  EXPECT_EQ(text, "{\r\n  \"error\": {\r\n    \"code\": -32602,\r\n    \"message\": \"Invalid params\"\r\n  },\r\n"
                  "  \"id\": 0,\r\n  \"jsonrpc\": \"2.0\"\r\n}");
}

// Line breaks inside a request's texts are the client's bytes: an escaped
// CR LF reads as those two bytes and is written back escaped.
TEST(jsonrpc_structs, escaped_line_breaks_in_texts_round_trip)
{
  // In this raw string \r and \n are a backslash and a letter, that is, JSON escapes. The ordinary
  // literals in the two comparisons below hold the real control bytes, so those lines check that
  // the reader decoded them.
  const auto r = rpc_test::read_request<COMMAND_RPC_SET_ATTRIBUTE>(R"({"key": "k\r\n", "value": "a\rb\nc"})");
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.params.key, "k\r\n");
  EXPECT_EQ(r.params.value, "a\rb\nc");
  COMMAND_RPC_GET_ATTRIBUTE::response value;
  value.value = r.params.value;
  EXPECT_EQ(rpc_test::write_result(value), R"({"value":"a\rb\nc"})");
}
