// The JSON-RPC frame: the envelope's known layout, the dispatcher's own
// error codes and HTTP statuses, id echoing, the answers given without a
// wallet (version, languages, log level), a handler that throws, the
// wiping of the request body and documents, an answer carrying a key
// that leaves no copy of it behind, and the UTF-8 of text the wallet keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "allocation_probe.h"
#include "log_capture.h"
#include "mlog.h"
#include "rpc_server_fixture.h"

using namespace rpc_server_test;

namespace
{
  // A server with a wallet, bound but not serving: the entry is called
  // directly.
  struct direct_server
  {
    // Declared before the server and so destroyed after it: init is given this map's address. Port
    // 0 asks the system for a free port, which keeps cases from colliding on a fixed one.
    boost::program_options::variables_map vm = options({"--rpc-bind-port=0", "--testnet"});
    tools::wallet_rpc_server server;

    // Without a wallet the same binding is made, for the methods that must answer before one is
    // open.
    explicit direct_server(tools::wallet_rpc_server_services services = test_services(), bool with_wallet = true)
      : server(std::move(services))
    {
      if (with_wallet)
        server.attach_wallet(test_wallet());
      // A non-fatal check, because googletest's ASSERT macros return from the function and cannot
      // be used in a constructor.
      EXPECT_TRUE(server.init(&vm, digest_binding()));
    }
  };
}

// Compares the whole body, down to line ends, indentation and the order of the keys. Other cases
// here search for pieces such as "id" followed by a comma and CRLF, and those searches rest on
// this layout.
TEST(wallet_rpc_dispatch, writes_the_known_envelope_layout)
{
  direct_server s;
  // The height in the answer comes from these entries: five pushed, 5 expected.
  for (int i = 0; i < 5; ++i)
    peek::cache(*server_peek::wallet(s.server)).m_blockchain.push_back(crypto::hash{});
  const auto r = direct_call(s.server, R"({"jsonrpc":"2.0","id":7,"method":"get_height"})");
  EXPECT_EQ(r.m_response_code, 200);
  EXPECT_EQ(r.m_response_comment, "Ok");
  EXPECT_EQ(r.m_mime_type, "application/json");
  EXPECT_EQ(r.m_body, "{\r\n  \"id\": 7,\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"height\": 5\r\n  }\r\n}");
}

// Runs a table of bad requests through one server and checks three things for each: HTTP status
// 200, the code with its exact message, and the id. As the rows share the server, a bad body must
// also leave it able to answer the next one.
TEST(wallet_rpc_dispatch, answers_envelope_faults_with_its_own_codes)
{
  direct_server s;
  struct fault
  {
    std::string body;
    std::int64_t code;
    // Written as it stands in the raw answer, so quotes inside it are already escaped. A null
    // marks a row that must succeed, and then the code is not looked at.
    const char* message;
    const char* id;  // the id's JSON text in the answer
  };
  // Kept in a named string because rows of the table hold its c_str() pointer; a temporary would
  // be gone before the loop reads it.
  const std::string batches = "Invalid Request: batches are not served, send each call in a request of its own";
  const char* const lone = "Invalid Request: a call is one JSON object";
  // The rows also fix which fault wins when a request has several. Syntax comes first (-32700),
  // then the shape of the request (-32600), then the method's name (-32601), then what is inside
  // params (-32602). So a key repeated in the params of "foo" gives -32601, while one in the
  // params of "set_log_level" gives -32602. The row of 100000 opening brackets must end in a parse
  // error too, however deep the nesting.
  const fault faults[] = {
    // No id can be read: null.
    {"", -32600, "Invalid Request", "null"},
    {"   ", -32600, "Invalid Request", "null"},
    {"not json", -32700, "Parse error", "null"},
    {R"({"id":1,"method":"get_version","params":{"a":1e400}})", -32700, "Parse error", "null"},
    // One JSON text and nothing after it but blanks; no trailing comma, no
    // keyword in capitals, no raw control byte, no zero byte.
    {call("get_version") + " trailing words", -32700, "Parse error", "null"},
    {call("get_version") + "{}", -32700, "Parse error", "null"},
    {call("get_version") + std::string("\0", 1), -32700, "Parse error", "null"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version",})", -32700, "Parse error", "null"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","params":{"a":1,}})", -32700, "Parse error", "null"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","params":{"a":[1,]}})", -32700, "Parse error", "null"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","params":{"a":TRUE}})", -32700, "Parse error", "null"},
    {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_version\",\"params\":{\"a\":\"x\ty\"}}", -32700, "Parse error",
     "null"},
    // A lone value of each kind is no call.
    {"5", -32600, lone, "null"},
    {"-1.5", -32600, lone, "null"},
    {R"("get_version")", -32600, lone, "null"},
    {"true", -32600, lone, "null"},
    {"false", -32600, lone, "null"},
    {" null ", -32600, lone, "null"},
    // Batches are not served, and say so; a broken one is no JSON.
    {R"([{"jsonrpc":"2.0","id":1,"method":"get_version"},{"jsonrpc":"2.0","id":2,"method":"get_version"}])", -32600,
     batches.c_str(), "null"},
    {" []", -32600, batches.c_str(), "null"},
    {R"([{"jsonrpc":"2.0","id":1,"method":"get_version"})", -32700, "Parse error", "null"},
    {"[" + std::string(100000, '[').substr(1), -32700, "Parse error", "null"},
    // A key given twice at the top is no request; the id is echoed when it
    // is not the key given twice.
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","method":"stop_wallet"})", -32600,
     R"(Invalid Request: \"method\" is given more than once)", "1"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","m\u0065thod":"stop_wallet"})", -32600,
     R"(Invalid Request: \"method\" is given more than once)", "1"},
    {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"get_version"})", -32600,
     R"(Invalid Request: \"id\" is given more than once)", "null"},
    {R"({"jsonrpc":"2.0","id":1,"method":"get_version","params":{},"params":{}})", -32600,
     R"(Invalid Request: \"params\" is given more than once)", "1"},
    {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1,"method":"get_version"})", -32600,
     R"(Invalid Request: \"jsonrpc\" is given more than once)", "1"},
    // Inside params too, at any depth; keys repeated in the id or in
    // another object are no one's business.
    {R"({"id":2,"method":"set_log_level","params":{"level":1,"level":4}})", -32602,
     R"(Invalid params: \"level\" is given more than once)", "2"},
    {R"({"id":2,"method":"transfer","params":{"destinations":[{"amount":1,"address":"a","amount":2}]}})", -32602,
     R"(Invalid params: \"amount\" is given more than once)", "2"},
    {R"({"id":{"a":1,"a":2},"method":"get_version","x":{"b":1,"b":1}})", 0, nullptr, R"({"a":1,"a":2})"},
    // A surrogate escape without its partner is no text, wherever it is
    // in params, as a raw byte that is not UTF-8 is not.
    {call("set_attribute", R"({"key":"k","value":"\ud800"})"), -32602, R"(Invalid params: \"value\" is not UTF-8 text)",
     "1"},
    {call("set_attribute", R"({"key":"k\udc00x","value":"v"})"), -32602, R"(Invalid params: \"key\" is not UTF-8 text)",
     "1"},
    {call("set_attribute", R"({"key":"k","value":"\ud800\u0041"})"), -32602,
     R"(Invalid params: \"value\" is not UTF-8 text)", "1"},
    {call("set_attribute", R"({"key":"k","value":"\udc00\ud800"})"), -32602,
     R"(Invalid params: \"value\" is not UTF-8 text)", "1"},
    {call("set_tx_notes", R"({"txids":["00"],"notes":["a","\uDBFF"]})"), -32602,
     R"(Invalid params: \"notes\" is not UTF-8 text)", "1"},
    {call("set_attribute", R"({"key":"k","va\ud800lue":"v"})"), -32602,
     "Invalid params: \\\"va\xef\xbf\xbdlue\\\" is not UTF-8 text", "1"},
    {call("set_attribute", R"("\ud800")"), -32600, "Invalid Request: params must be an object", "1"},
    // The dispatcher's other answers, each with the id as sent.
    {R"({"id":7,"params":{}})", -32600, "Invalid Request", "7"},
    {R"({"jsonrpc":"2.0","id":"abc","method":"foo"})", -32601, "Method not found", "\"abc\""},
    {R"({"jsonrpc":"2.0","method":"foo"})", -32601, "Method not found", "0"},
    {R"({"jsonrpc":"2.0","id":3,"method":"GET_BALANCE"})", -32601, "Method not found", "3"},
    {R"({"jsonrpc":"2.0","id":3,"method":" get_balance"})", -32601, "Method not found", "3"},
    {R"({"jsonrpc":"2.0","id":3,"method":"set_subaddr_lookahead"})", -32601, "Method not found", "3"},
    {R"({"jsonrpc":"2.0","id":3,"method":"foo","params":{"a":1,"a":1}})", -32601, "Method not found", "3"},
    {R"({"jsonrpc":2,"id":4,"method":"get_version"})", -32602, "Invalid params", "4"},
    {R"({"jsonrpc":"2.0","id":4,"method":"set_log_level","params":{"level":300}})", -32602, "Invalid params", "4"},
    {R"({"jsonrpc":"2.0","id":4,"method":"set_log_level","params":{"level":"2"}})", -32602, "Invalid params", "4"},
    {R"({"jsonrpc":"2.0","id":[1,2],"method":"create_address","params":{"count":"x"}})", -32602, "Invalid params",
     "[1,2]"},
    // A "method" that is no text is no request.
    {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, "Invalid Request", "1"},
    {R"({"jsonrpc":"2.0","id":1,"method":{"name":"get_version"}})", -32600, "Invalid Request", "1"},
    // A null id comes back null, whatever the answer.
    {R"({"jsonrpc":"2.0","id":null,"method":"foo"})", -32601, "Method not found", "null"},
    {R"({"jsonrpc":"2.0","id":null})", -32600, "Invalid Request", "null"},
    {R"({"jsonrpc":"2.0","method":"set_log_level","id":null,"params":{"level":9}})", -44,
     "Error: log level not valid", "null"},
    {R"({"jsonrpc":"2.0","params":{"id":null},"method":"foo"})", -32601, "Method not found", "0"},
    // JSON whose values the reader cannot keep is params that do not fit,
    // not a body that could not be read.
    {R"({"jsonrpc":"2.0","id":5,"method":"transfer","params":{"destinations":[{"amount":18446744073709551616,)"
     R"("address":"x"}]}})",
     -32602, "Invalid params", "5"},
    {R"({"id":"k","method":"set_log_level","params":{"level":-9223372036854775809}})", -32602, "Invalid params",
     "\"k\""},
    {R"({"id":null,"method":"get_version","params":{"a":[[1]]}})", -32602, "Invalid params", "null"},
    {R"({"id":{"a":1},"method":"get_version","params":{"a":[1,"x"]}})", -32602, "Invalid params", R"({"a":1})"},
    // Params are named, in an object: a list is refused, a lone value is no
    // request.
    {R"({"jsonrpc":"2.0","id":6,"method":"get_version","params":[1,2]})", -32602,
     "Invalid params: give them by name, in an object", "6"},
    {R"({"jsonrpc":"2.0","id":6,"method":"transfer","params":[{"destinations":[]}]})", -32602,
     "Invalid params: give them by name, in an object", "6"},
    {R"({"jsonrpc":"2.0","id":7,"method":"get_version","params":5})", -32600,
     "Invalid Request: params must be an object", "7"},
    {R"({"jsonrpc":"2.0","id":7,"method":"get_version","params":"{}"})", -32600,
     "Invalid Request: params must be an object", "7"},
  };
  for (const fault& f : faults)
  {
    const auto r = direct_call(s.server, f.body);
    // A JSON-RPC error is still a served HTTP request, so the status says nothing about the
    // outcome; a client has to read the code in the body.
    EXPECT_EQ(r.m_response_code, 200) << f.body;
    if (f.message)
    {
      // The closing quote is part of the search. Without it a plain "Invalid Request" would also
      // match the longer "Invalid Request: params must be an object", and a row could pass on the
      // wrong answer.
      const std::string expected =
        "\"code\": " + std::to_string(f.code) + ",\r\n    \"message\": \"" + f.message + "\"";
      EXPECT_NE(r.m_body.find(expected), std::string::npos) << f.body << "\n" << r.m_body;
    }
    else
    {
      // For a row that must succeed, the presence of a result is enough; what it holds is left to
      // other cases.
      EXPECT_NE(r.m_body.find("\"result\""), std::string::npos) << f.body << "\n" << r.m_body;
    }
    // The comma and line end close the id, so an expected 1 cannot be met by an answer with the id
    // 12.
    EXPECT_NE(r.m_body.find(std::string("\"id\": ") + f.id + ",\r\n"), std::string::npos) << f.body << "\n"
                                                                                           << r.m_body;
  }
}

// Crosses each id with each way of being answered, since a success, a dispatcher error and a
// handler's error could each write the id on a path of its own. The id must come back as text, not
// as a value that was parsed and printed again.
TEST(wallet_rpc_dispatch, echoes_the_id_as_sent_in_every_answer)
{
  direct_server s;
  struct id_case
  {
    std::string sent;
    // Differs from what was sent only for ids that are not valid text.
    std::string echoed;
  };
  const auto as_sent = [](const std::string& id) { return id_case{id, id}; };
  // The numbers are ones that a round trip through a numeric type would change: 1.50 would lose
  // its zero, 18446744073709551616 is one above the largest unsigned 64-bit value, and
  // -9223372036854775809 is one below the smallest signed one.
  const id_case ids[] = {
    as_sent("\"seven\""),
    as_sent("\"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\"\""),  // escapes and a surrogate pair as written
    as_sent("\"\""),
    as_sent("7"),
    as_sent("0"),
    as_sent("-7"),
    as_sent("1.50"),
    as_sent("-0.0"),
    as_sent("1e3"),
    as_sent("2E-2"),
    as_sent("18446744073709551616"),
    as_sent("-9223372036854775809"),
    as_sent("123456789012345678901234567890.5"),
    as_sent("true"),
    as_sent("false"),
    as_sent("null"),
    as_sent("{\"a\":1}"),
    as_sent("{ \"a\" : [1, \"x\", [2]], \"b\": {\"c\": 18446744073709551616} }"),
    as_sent("[]"),
    as_sent("[1,2]"),
    as_sent("[[1],{\"b\":null}]"),
    // What is not UTF-8 is made so, as in every answer.
    {"\"caf\xe9\"", "\"caf\xef\xbf\xbd\""},
    {"\"\\ud800x\"", "\"\\uFFFDx\""},
  };
  struct way
  {
    const char* method;
    const char* params;
    const char* shows;  // a piece of the answer
  };
  // One success and five refusals: an unknown method, a parameter of the wrong type, a value the
  // handler itself turns down, params given as a list, and a repeated key.
  const way ways[] = {
    {"get_version", "{}", "\"version\": 65565"},
    {"foo", "{}", "\"code\": -32601"},
    {"set_log_level", "{\"level\":\"x\"}", "\"code\": -32602"},
    {"set_log_level", "{\"level\":9}", "\"code\": -44"},
    {"set_log_level", "[1]", "\"code\": -32602"},
    {"set_log_level", "{\"level\":1,\"level\":2}", "\"code\": -32602"},
  };
  for (const id_case& c : ids)
    for (const way& w : ways)
    {
      // Blanks, line ends and tabs may follow the JSON text, in contrast to trailing words or a
      // second object, which are a parse error.
      const std::string body = call(w.method, w.params, c.sent) + " \r\n\t";
      const auto r = direct_call(s.server, body);
      // Checked before the id, to show that the request really took the path this row is meant
      // for.
      EXPECT_NE(r.m_body.find(w.shows), std::string::npos) << body << "\n" << r.m_body;
      EXPECT_NE(r.m_body.find("\"id\": " + c.echoed + ",\r\n"), std::string::npos) << body << "\n" << r.m_body;
    }
  // The value only, not the blanks around it; no id: 0, in every answer.
  const auto spaced = direct_call(s.server, R"({"method":"get_version", "id" :	 7 ,"params":{}})");
  EXPECT_NE(spaced.m_body.find("\"id\": 7,\r\n"), std::string::npos) << spaced.m_body;
  // A missing id is answered with 0, which differs from an id sent as null and from a body that
  // could not be read: both of those give null. The three bodies cover a success, an unknown
  // method and a handler's refusal.
  for (const char* body : {R"({"method":"get_version"})", R"({"method":"foo"})", R"({"method":"set_log_level",)"
                                                                                   R"("params":{"level":9}})"})
  {
    const auto r = direct_call(s.server, body);
    EXPECT_NE(r.m_body.find("\"id\": 0,"), std::string::npos) << body << "\n" << r.m_body;
  }
  // No params, an empty list of them and null are all none.
  for (const char* params : {"[]", "null", "{}"})
  {
    // The empty list is let through because it names nothing; a list with entries, such as [1,2],
    // is refused with -32602.
    const auto none = direct_call(s.server, call("get_version", params));
    EXPECT_NE(none.m_body.find("\"version\": 65565"), std::string::npos) << params << "\n" << none.m_body;
  }
}

// Sends the requests over HTTP and has Python's parser read each answer whole, which finds broken
// JSON that a search for substrings would miss. The last two rows write the same attribute, once
// with a lone surrogate and once with a proper pair, and the wallet is inspected afterwards.
TEST(wallet_rpc_dispatch, a_strict_json_client_reads_each_envelope_answer_with_the_id_as_sent)
{
  running_server s({}, test_wallet());
  struct shape
  {
    std::string body;
    // Holds "ok" for a result, otherwise the error code as text.
    const char* code;
    // The # in front marks a number, so that the number 0 and the string "0" cannot be confused.
    const char* id;  // as Python's json reads it, numbers kept as their text
  };
  const shape shapes[] = {
    {call("get_version", "{}", "1.50"), "ok", "\"#1.50\""},
    {call("get_version", "{}", "18446744073709551616"), "ok", "\"#18446744073709551616\""},
    {call("get_version", "{}", "{\"a\":[1,\"x\"]}"), "ok", "{\"a\": [\"#1\", \"x\"]}"},
    {call("get_version", "{}", "\"\\ud83d\\ude00\""), "ok", "\"\\ud83d\\ude00\""},
    {R"({"method":"get_version"})", "ok", "\"#0\""},
    {call("get_version", "{}", "null"), "ok", "null"},
    {call("get_version") + " x", "-32700", "null"},
    {call("get_version", R"({"a":1,})"), "-32700", "null"},
    {"[1]", "-32600", "null"},
    {"\"get_version\"", "-32600", "null"},
    {R"({"id":3,"method":"get_version","method":"stop_wallet"})", "-32600", "\"#3\""},
    {call("set_attribute", R"({"key":"k","value":"\ud800"})", "-4"), "-32602", "\"#-4\""},
    {call("set_attribute", R"({"key":"k","value":"\ud83d\ude00"})", "-4"), "ok", "\"#-4\""},
  };
  std::vector<std::string> bodies;
  for (const shape& sh : shapes)
    bodies.push_back(sh.body);
  const auto answers = python_calls(s, bodies);
  // Fatal, because the loop below uses an answer's position to index the table.
  ASSERT_EQ(answers.size(), std::size(shapes));
  for (std::size_t i = 0; i < answers.size(); ++i)
  {
    EXPECT_EQ(answers[i].status, 200) << shapes[i].body;
    EXPECT_EQ(answers[i].code, shapes[i].code) << shapes[i].body << " -> " << answers[i].text;
    EXPECT_EQ(answers[i].id, shapes[i].id) << shapes[i].body;
  }
  // The server has to be stopped before the test reads the wallet directly, or its thread could
  // still be using it.
  s.stop();
  std::string value;
  EXPECT_TRUE(server_peek::wallet(*s.server)->get_attribute("k", value));
  EXPECT_EQ(value, "\xf0\x9f\x98\x80");
}

// The path is compared exactly: another case, a trailing slash or a query string makes it a
// different path. Here the HTTP status does carry the refusal, with no JSON body, unlike a fault
// in a request to the right path.
TEST(wallet_rpc_dispatch, serves_only_json_rpc_exactly)
{
  direct_server s;
  for (const char* uri : {"/json_rpc/", "/JSON_RPC", "/Json_rpc", "/json_rpc?x=1", "/"})
  {
    const auto r = direct_call(s.server, call("get_version"), uri);
    EXPECT_EQ(r.m_response_code, 404) << uri;
    EXPECT_EQ(r.m_response_comment, "Not found");
    EXPECT_EQ(r.m_mime_type, "text/plain");
    EXPECT_TRUE(r.m_body.empty());
  }
}

// The table of envelope faults already covers the answer itself; what counts here is how it comes
// about. The refusal must be an ordinary check, not an exception that the HTTP layer catches.
TEST(wallet_rpc_dispatch, a_method_that_is_not_text_is_an_invalid_request)
{
  direct_server s;
  // Must exist before the call, as it can only count what is logged while it is there.
  kavrel_test::log_capture log("wallet.rpc:ERROR");
  const auto r = direct_call(s.server, R"({"jsonrpc":"2.0","id":1,"method":5})");
  EXPECT_EQ(r.m_response_code, 200);
  EXPECT_EQ(r.m_mime_type, "application/json");
  EXPECT_NE(r.m_body.find("\"code\": -32600"), std::string::npos) << r.m_body;
  EXPECT_EQ(log.count("wallet.rpc", "Exception in handle_http_request_map: "), 0u) << log.all_text();
}

// Uses a server with no wallet attached, so a method that began to ask for one would fail here.
TEST(wallet_rpc_dispatch, version_languages_and_log_level_need_no_wallet)
{
  direct_server s(test_services(), false);
  const auto version = direct_call(s.server, call("get_version"));
  EXPECT_NE(version.m_body.find("\"release\": true,\r\n    \"version\": 65565"), std::string::npos) << version.m_body;

  const auto languages = direct_call(s.server, call("get_languages"));
  EXPECT_NE(languages.m_body.find("\"languages\": [\"German\",\"English\","), std::string::npos) << languages.m_body;
  EXPECT_NE(languages.m_body.find(",\"Lojban\"],\r\n    \"languages_local\": [\"Deutsch\",\"English\","),
            std::string::npos)
    << languages.m_body;

  // The log settings belong to the whole process. They are saved here and put back at the end, or
  // the cases that run later would log with whatever this one set last.
  const std::string saved = mlog_get_categories();
  struct level_case
  {
    const char* level;
    const char* answer;
  };
  // 0 and 4 are the ends of the accepted range, 5 and -1 the first values outside it. Even -128
  // reaches the handler and gets its own code -44, whereas 300 in the table of envelope faults
  // does not fit the parameter and gives -32602. The last row shows that a refused level does not
  // get in the way of a good one.
  const level_case cases[] = {{"0", "\"result\""},        {"4", "\"result\""},
                              {"5", "\"code\": -44"},     {"-1", "\"code\": -44"},
                              {"-128", "\"code\": -44"},  {"1", "\"result\""}};
  for (const level_case& c : cases)
  {
    const auto r = direct_call(s.server, call("set_log_level", std::string("{\"level\":") + c.level + "}"));
    EXPECT_NE(r.m_body.find(c.answer), std::string::npos) << c.level << "\n" << r.m_body;
  }
  EXPECT_NE(direct_call(s.server, call("set_log_level", "{\"level\":5}")).m_body.find("Error: log level not valid"),
            std::string::npos);

  const auto categories = direct_call(s.server, call("set_log_categories", R"({"categories":"wallet.rpc:DEBUG"})"));
  EXPECT_NE(categories.m_body.find("\"categories\": \"wallet.rpc:DEBUG\""), std::string::npos) << categories.m_body;
  // Undoes both the level and the categories set above.
  mlog_set_log(saved.c_str());
}

TEST(wallet_rpc_dispatch, a_handler_that_throws_before_answering_says_what_failed)
{
  // An unknown network makes the address parser throw inside the handler.
  direct_server s;
  // Changed only after the server is set up, so that it is the call that meets the unknown network
  // and not init.
  peek::identity(*server_peek::wallet(s.server)).m_nettype = static_cast<quillstone::network_type>(77);
  kavrel_test::log_capture log("wallet.rpc:ERROR");
  const auto r = direct_call(s.server, call("get_address_index", R"({"address":"x"})"));
  EXPECT_EQ(r.m_response_code, 200);
  // The quote right after the handler's name shows that the client is told which handler failed
  // and nothing more. The log line goes on after the name with "(): ".
  EXPECT_NE(r.m_body.find("\"code\": -1,\r\n    \"message\": \"Failed to on_getaddress_index\""), std::string::npos)
    << r.m_body;
  // Exactly once: a failure that is caught and logged at two levels would show up here.
  EXPECT_EQ(log.count("wallet.rpc", "Failed to on_getaddress_index(): "), 1u) << log.all_text();

  // No error has code 0 or no words: a client reads 0 as success.
  const auto finalize = direct_call(s.server, call("finalize_multisig"));
  EXPECT_NE(finalize.m_body.find("\"code\": -1,\r\n    \"message\": \"finalize_multisig is no longer needed"),
            std::string::npos)
    << finalize.m_body;
}

// Follows one password through a call: no block freed on the way may still hold it, and neither
// may the request's own buffer afterwards. The server starts without a wallet, as the call is the
// one that opens a wallet.
TEST(wallet_rpc_dispatch, leaves_no_password_in_the_body_or_the_documents)
{
  kavrel_test::temp_dir dir;
  auto vm = options({"--rpc-bind-port=0", "--testnet", "--wallet-dir=" + dir.path()});
  tools::wallet_rpc_server server(test_services());
  ASSERT_TRUE(server.init(&vm, digest_binding()));

  // Long enough to live on the heap, in the body and in every copy made.
  const std::string secret = "open-sesame-" + std::string(48, 'P') + "-end";
  // Built by hand instead of through direct_call, because the test needs the request object after
  // the call to look into its body.
  quex::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_body = call("open_wallet", R"({"filename":"w","password":")" + secret + "\"}");
  quex::net_utils::http::http_response_info response;
  quex::net_utils::connection_context_base context;
  {
    kavrel_test::allocation_probe probe;
    // The probe lives only for the duration of the call. The test's own copy of the secret is
    // released later and so is not counted.
    probe.watch_freed(secret);
    server.handle_http_request(request, response, context);
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
  EXPECT_EQ(request.m_body.find(secret), std::string::npos);
  // Searches the buffer's full capacity, since a string that is cleared or shortened can keep its
  // old bytes beyond its size. The short prefix is used so that a secret wiped only in part is
  // still found.
  EXPECT_EQ(std::string(request.m_body.data(), request.m_body.capacity()).find("open-sesame"), std::string::npos);
  // The fresh directory holds no wallet named "w", so opening fails. The wiping must therefore
  // hold on the error path as well.
  EXPECT_NE(response.m_body.find("\"code\": -1"), std::string::npos) << response.m_body;
}

// Asks for the view key with ids of different lengths and checks that no buffer given up while the
// answer is put together still holds the key's text.
TEST(wallet_rpc_dispatch, an_answer_carrying_a_key_leaves_no_copy_of_it_in_freed_memory)
{
  direct_server s;
  const crypto::secret_key& view = peek::identity(*server_peek::wallet(s.server)).m_account.get_keys().m_view_secret_key;
  // The pattern to watch for is the key's hex text, the form in which it is written into the
  // answer.
  const std::string key = kavrel_test::hex_of(view);
  // The answer is written with the id 0 and given the call's own after: as
  // long, or longer, so that the answer must grow for it.
  for (const std::string id : {"1", "12345678901234567", R"("a client's own id, of some length")"})
  {
    SCOPED_TRACE(id);
    // Declared outside the probe's block: the answer rightly holds the key, so its buffer must not
    // be freed before the count is read.
    quex::net_utils::http::http_response_info answer;
    {
      kavrel_test::allocation_probe probe;
      probe.watch_freed(key);
      answer = direct_call(s.server, call("query_key", R"({"key_type":"view_key"})", id));
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
    // Proves that the key was really sent; an answer without it would pass the count above for no
    // good reason.
    EXPECT_NE(answer.m_body.find("\"key\": \"" + key + "\""), std::string::npos) << answer.m_body;
    EXPECT_NE(answer.m_body.find("\r\n  \"id\": " + id + ",\r\n"), std::string::npos) << answer.m_body;
  }
}

// Goes in three steps: bad text sent in a call is refused by the parameter's name, the wallet is
// then shown to be unchanged, and bad text put into the wallet directly comes out of the calls as
// valid UTF-8.
TEST(wallet_rpc_dispatch, text_the_wallet_keeps_goes_in_as_utf8_only_and_always_comes_back_as_utf8)
{
  direct_server s;
  tools::wallet2& w = *server_peek::wallet(s.server);
  const std::string own = w.get_subaddress_as_str({0, 0});
  const std::string txid(64, 'a');
  crypto::hash hash;
  // The same transaction id as the text above: a byte 0xaa prints as "aa", and 32 of them give the
  // 64 letters.
  std::memset(hash.data, 0xaa, sizeof(hash.data));
  // This row and the tag below give the edit and description calls something that exists to act
  // on, so their refusal can only be due to the text.
  w.add_address_book_row(w.get_account().get_keys().m_account_address, nullptr, "book", false);
  w.set_account_tag({0}, "t");

  // Refused at the door, naming the parameter: nothing is kept.
  const std::string latin1 = "caf\xe9";
  // The byte 0xe9 would open a three-byte sequence in UTF-8, but a closing quote follows it in
  // each body, so it is not valid text.
  const struct
  {
    std::string body;
    const char* name;
  } refused[] = {
    {call("set_tx_notes", R"({"txids":[")" + txid + R"("],"notes":[")" + latin1 + "\"]}"), "notes"},
    {call("set_attribute", R"({"key":")" + latin1 + R"(","value":"v"})"), "key"},
    {call("set_attribute", R"({"key":"k","value":")" + latin1 + "\"}"), "value"},
    {call("add_address_book", R"({"address":")" + own + R"(","description":")" + latin1 + "\"}"), "description"},
    {call("edit_address_book", R"({"index":0,"set_description":true,"description":")" + latin1 + "\"}"),
     "description"},
    {call("create_address", R"({"account_index":0,"label":")" + latin1 + "\"}"), "label"},
    {call("label_address", R"({"index":{"major":0,"minor":0},"label":")" + latin1 + "\"}"), "label"},
    {call("create_account", R"({"label":")" + latin1 + "\"}"), "label"},
    {call("label_account", R"({"account_index":0,"label":")" + latin1 + "\"}"), "label"},
    {call("tag_accounts", R"({"tag":")" + latin1 + R"(","accounts":[0]})"), "tag"},
    {call("set_account_tag_description", R"({"tag":")" + latin1 + R"(","description":"d"})"), "tag"},
    {call("set_account_tag_description", R"({"tag":"t","description":")" + latin1 + "\"}"), "description"},
  };
  // Recorded before the calls, to be compared afterwards: the refused calls include ones that
  // would relabel this address or add another.
  const std::string label = w.get_subaddress_label({0, 0});
  const std::size_t subaddresses = w.get_num_subaddresses(0);
  for (const auto& c : refused)
  {
    const auto r = direct_call(s.server, c.body);
    // The quotes around the name are escaped once more because the message is itself a JSON string
    // in the raw answer.
    const std::string expected = "\"code\": -32602,\r\n    \"message\": \"Invalid params: \\\"" + std::string(c.name) +
                                 "\\\" is not UTF-8 text\"";
    EXPECT_NE(r.m_body.find(expected), std::string::npos) << c.body << "\n" << r.m_body;
  }
  std::string value;
  EXPECT_EQ(w.get_tx_note(hash), "");
  // Looks under the bad key as well, since one of the refused calls tried to use it as the
  // attribute's name.
  EXPECT_FALSE(w.get_attribute("k", value) || w.get_attribute(latin1, value));
  // Fatal, because the next line reads the first row. The size also shows that the refused
  // add_address_book call left no entry.
  ASSERT_EQ(w.get_address_book().size(), 1u);
  EXPECT_EQ(w.get_address_book()[0].m_description, "book");
  EXPECT_EQ(w.get_subaddress_label({0, 0}), label);
  EXPECT_EQ(w.get_num_subaddresses(0), subaddresses);
  EXPECT_EQ(w.get_num_subaddress_accounts(), 1u);
  // Still just the tag made at the start, so tag_accounts did not add one with the bad name.
  EXPECT_EQ(w.get_account_tags().first.size(), 1u);
  EXPECT_EQ(w.get_account_tags().first.begin()->second, "");

  // Text kept from before (or read from a file) comes back with each bad
  // byte as U+FFFD, in answers a strict JSON reader (Python's) takes whole.
  w.set_tx_note(hash, "caf\xe9 \xff");
  // These texts go in through the wallet's own setters, as a call carrying them would be refused
  // before it reached the wallet.
  w.set_attribute("k", latin1);
  w.set_subaddress_label({0, 0}, latin1);
  w.set_address_book_row(0, w.get_account().get_keys().m_account_address, nullptr, latin1, false);
  w.set_account_tag_description("t", latin1);
  // One call for each text just set, so that each kind of stored text is read back through its own
  // answer.
  const std::string bodies[] = {
    call("get_tx_notes", R"({"txids":[")" + txid + "\"]}"),
    call("get_attribute", R"({"key":"k"})"),
    call("get_address", R"({"account_index":0,"address_index":[0]})"),
    call("get_address_book"),
    call("get_account_tags"),
  };
  std::string answers;
  // The separator contains the control byte 0x1e, which JSON does not allow unescaped, so it
  // cannot occur inside a valid answer and splitting on it cannot cut one in two.
  for (const std::string& body : bodies)
    answers += direct_call(s.server, body).m_body + "\n\x1e\n";
  // The script reads raw bytes, so the parser has to decode them as UTF-8 itself. It prints with
  // sorted keys, no blanks and non-ASCII characters as escapes, which makes the output plain ASCII
  // that can be searched. The last piece of the split is empty and is dropped.
  const auto read = kavrel_test::run_python(R"PY(
import json, sys
for raw in sys.stdin.buffer.read().split(b"\n\x1e\n")[:-1]:
    print(json.dumps(json.loads(raw)["result"], sort_keys=True, separators=(",", ":")))
)PY",
                                            answers);
  // An answer that is not valid UTF-8 or JSON, or that has an error in place of a result, raises
  // an exception in the script and so gives a non-zero exit code.
  EXPECT_EQ(read.exit_code, 0) << read.out;
  // Each bad byte is replaced on its own: the note's 0xe9 and 0xff become two replacement
  // characters, with the blank between them kept.
  for (const char* shown : {R"({"notes":["caf\ufffd \ufffd"]})", R"({"value":"caf\ufffd"})",
                            R"("label":"caf\ufffd")", R"("description":"caf\ufffd")", R"("label":"caf\ufffd","tag":"t")"})
    EXPECT_NE(read.out.find(shown), std::string::npos) << shown << "\n" << read.out;
}
