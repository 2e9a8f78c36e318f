// The Bitmessage transport: the XML-RPC requests read back by Python's
// xmlrpc.client, the calls against a scripted HTTP server on 127.0.0.1
// (exact answers, every request recorded), the answers that must count as
// failures, and the inbox reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mms_store_fixtures.h"
#include "net/http_client.h"
#include "scripted_server.h"
#include "storages/portable_storage.h"
#include "string_encoding.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/mms/bitmessage_xml.h"
#include "wallet/mms/message_transporter.h"

namespace xml = mms::bitmessage_xml;
namespace http = quex::net_utils::http;
using kavrel_test::read_request;
using kavrel_test::scripted_server;
using kavrel_test::send_bytes;
using mms_fixture::address_a;
using mms_fixture::address_b;
using mms_fixture::plain_client;

namespace
{
  // The transporter owns its client but not the server, whose port is fixed into the URL here. The
  // server therefore has to outlive every call made through the result.
  std::unique_ptr<mms::message_transporter> transporter_for(const scripted_server& server,
                                                            const std::string& login = "alice:s3cret")
  {
    auto t = std::make_unique<mms::message_transporter>(std::make_unique<plain_client>());
    t->configure("http://127.0.0.1:" + server.port_text() + "/", quex::wipeable_string(login));
    return t;
  }

  // The length is counted from the body, so the client can tell where the answer ends without the
  // connection being closed.
  std::string http_reply(const std::string& status, const std::string& body)
  {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // As Python's xmlrpc.server answers.
  std::string string_answer(const std::string& result)
  {
    // The result is escaped, so a text such as a<b or an inbox full of JSON quotes stays inside
    // the string element, and callers can pass it in plain form.
    return "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><string>" + xml::escape(result) +
           "</string></value>\n</param>\n</params>\n</methodResponse>\n";
  }

  // The fault code is always 1; only the text of faultString varies, and that is what read_answer
  // is expected to hand back.
  std::string fault_answer(const std::string& text)
  {
    return "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n<member>\n<name>faultCode</name>\n"
           "<value><int>1</int></value>\n</member>\n<member>\n<name>faultString</name>\n<value><string>" +
           xml::escape(text) + "</string></value>\n</member>\n</struct></value>\n</fault>\n</methodResponse>\n";
  }

  // The request is read before the reply goes out. A test that expects two requests passes two of
  // these, in the order of the calls. With an empty reply, nothing is sent after the request.
  kavrel_test::script answers(const std::string& reply) { return {read_request(), send_bytes(reply)}; }

  // The 4 skips the blank line that ends the headers. The request must contain one: a failed find
  // gives npos, and npos + 4 wraps round to 3.
  std::string request_body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

  // Hex keeps spaces, line breaks and quotes out of the line format that the Python scripts split
  // on.
  std::string hex(const std::string& s) { return kavrel_test::to_hex(s); }

  // Python reads each request with xmlrpc.client.loads and compares method
  // and parameters with what was given: "s:<hex>" a string, "b:<hex>" the
  // base64 of the bytes, "i:<n>" an int. Prints one line per request.
  constexpr const char* python_reader = R"(
import sys, base64, xmlrpc.client
for line in sys.stdin.read().split('\n'):
    if not line: continue
    f = line.split(' ')
    try:
        params, method = xmlrpc.client.loads(bytes.fromhex(f[0]).decode('utf-8'))
    except Exception as e:
        print('unreadable', type(e).__name__); continue
    want = f[2:]
    ok = method == bytes.fromhex(f[1]).decode('utf-8') and len(params) == len(want)
    for p, w in zip(params, want):
        kind, v = w.split(':', 1)
        if kind == 's': ok = ok and p.encode('utf-8') == bytes.fromhex(v)
        elif kind == 'b': ok = ok and base64.b64decode(p, validate=True) == bytes.fromhex(v)
        else: ok = ok and p == int(v)
    print('same' if ok else 'changed %r %r' % (method, params))
)";

  // One request under test together with what Python should find in it. The request is built by
  // the xml functions, while method and params are written down independently.
  struct call
  {
    std::string request;
    std::string method;
    std::vector<std::string> params;  // as the reader above takes them
  };

  // For trashMessage with the text "plain", the line holds the request in hex, the method in hex
  // and then s:706c61696e, separated by single spaces. An empty text still leaves "s:", so the
  // number of parameters stays right.
  std::string reader_line(const call& c)
  {
    std::string line = hex(c.request) + " " + hex(c.method);
    for (const std::string& p : c.params)
      line += " " + p;
    return line + "\n";
  }

  mms::transport_message sample_message()
  {
    mms::transport_message m{};
    m.source_transport_address = address_a;
    m.destination_transport_address = address_b;
    m.subject = "MMS V0 2024-05-01 12:00:00";
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end. The other bytes are a control character and the five characters that XML treats
    // specially.
    m.content = std::string("\x00\x01<&>\"'", 7);
    m.type = 2;
    // The same moment as in the subject, read as UTC.
    m.timestamp = 1714564800;
    m.round = 3;
    return m;
  }

  // Makes the message text of an inbox entry: the record as JSON, put through base64 twice. The
  // sending test undoes the same two layers when it decodes the message parameter.
  std::string inbox_entry_text(const mms::transport_message& m)
  {
    quex::serialization::portable_storage stg;
    m.store(stg);
    std::string json;
    stg.dump_as_json(json, 0, true);
    const auto b64 = [](const std::string& s) {
      return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    return b64(b64(json));
  }
}

TEST(bitmessage_xml, requests_carry_hostile_texts_as_given)
{
  // Each text would change the structure of the request, or come back altered, if it were pasted
  // in without escaping. The third already holds entities, which must arrive as typed and not be
  // decoded one time too many.
  const std::vector<std::string> hostile = {
    "plain",
    "</string></value></param><param><value><string>BM-injected",
    "a & b &amp; &lt;x&gt; &#60;",
    "\"quoted\" and 'single'",
    "]]><![CDATA[x",
    "<?xml version=\"1.0\"?><methodCall><methodName>leaveChan</methodName>",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
    "",
  };
  std::vector<call> calls;
  for (const std::string& text : hostile)
  {
    // The request starts empty and the calls below append to it, so they have to run in this
    // order: open, parameters, close.
    call trash{{}, "trashMessage", {"s:" + hex(text)}};
    xml::open_call(trash.request, "trashMessage");
    xml::append_string_param(trash.request, text);
    xml::close_call(trash.request);
    calls.push_back(trash);

    // Puts all three kinds of parameter into one call, so their order is checked too. The text
    // goes in once as base64 and once escaped, and the negative number checks the sign.
    call join{{}, "joinChan", {"b:" + hex(text), "s:" + hex(text), "i:-7"}};
    xml::open_call(join.request, "joinChan");
    xml::append_base64_param(join.request, text);
    xml::append_string_param(join.request, text);
    xml::append_int_param(join.request, -7);
    xml::close_call(join.request);
    calls.push_back(join);
  }
  // All calls go to one Python process, one line each, instead of starting an interpreter per
  // text.
  std::string input;
  for (const call& c : calls)
    input += reader_line(c);
  const auto r = kavrel_test::run_python(python_reader, input);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Eight texts with two calls each make 16 lines. Comparing the whole output also notices a
  // missing line, and a failure prints the method and parameters that Python read.
  std::string expected;
  for (std::size_t i = 0; i < calls.size(); ++i)
    expected += "same\n";
  EXPECT_EQ(r.out, expected);

  // A call without parameters still carries an empty params element.
  std::string inbox;
  xml::open_call(inbox, "getAllInboxMessages");
  xml::close_call(inbox);
  EXPECT_EQ(inbox,
            "<?xml version=\"1.0\"?><methodCall><methodName>getAllInboxMessages</methodName><params></params>"
            "</methodCall>");
}

TEST(bitmessage_xml, accepts_only_bitmessage_addresses)
{
  struct row
  {
    std::string text;
    bool accepted;
  };
  const std::vector<row> rows = {
    {address_a, true},
    {address_b, true},
    {"BM-GtovgYdgs7qXPkoYaRgrLFuFKz1SFpsw", true},
    {"", false},
    {"bm-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy6</string>", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z&amp;", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy630", false},  // 0 is not in the alphabet
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63O", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63l", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63I", false},
    {"BM-2cTux3PGRq HTEH6wyUP2sWeT4LrsGgy63z", false},
    {"BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z\n", false},
    {"BM-" + std::string(19, 'a'), false},
    {"BM-" + std::string(20, 'a'), true},
    {"BM-" + std::string(40, 'a'), true},
    {"BM-" + std::string(41, 'a'), false},
    {"xBM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(xml::is_bitmessage_address(r.text), r.accepted) << r.text;
}

TEST(bitmessage_xml, reads_string_results_faults_and_nothing_else)
{
  struct row
  {
    const char* name;
    std::string body;
    xml::answer_kind kind;
    std::string text;
  };
  // For no_result the text must be empty, even when the body holds a string element in the wrong
  // place, as the HTML page does, or one that is never closed.
  const std::vector<row> rows = {
    {"result", string_answer("a<b & \"c\" 'd'"), xml::answer_kind::result, "a<b & \"c\" 'd'"},
    {"empty result", string_answer(""), xml::answer_kind::result, ""},
    {"fault", fault_answer("no such method"), xml::answer_kind::fault, "no such method"},
    {"int result", "<methodResponse><params><param><value><int>1</int></value></param></params></methodResponse>",
     xml::answer_kind::no_result, ""},
    {"html error page", "<html><body><string>API Error 0001</string></body></html>", xml::answer_kind::no_result, ""},
    {"unclosed string", "<methodResponse><params><param><value><string>abc", xml::answer_kind::no_result, ""},
    {"end before start", "<methodResponse></string><string>abc", xml::answer_kind::no_result, ""},
    {"empty body", "", xml::answer_kind::no_result, ""},
  };
  for (const row& r : rows)
  {
    const xml::answer a = xml::read_answer(r.body);
    EXPECT_EQ(a.kind, r.kind) << r.name;
    EXPECT_EQ(a.text, r.text) << r.name;
  }
  // API errors come as ordinary string results and are told apart by how the text begins. The same
  // words further on, as in the third check, are not an error.
  EXPECT_TRUE(xml::is_api_error("API Error 0013: x"));
  EXPECT_TRUE(xml::is_api_error("RPC failed"));
  EXPECT_FALSE(xml::is_api_error("see API Error 0013"));
}

TEST(bitmessage_transport, sends_a_message_as_xml_rpc_with_the_basic_login)
{
  scripted_server server{{answers(http_reply("200 OK", string_answer("ackdata")))}};
  // The password has a character outside ASCII, so the test also settles that the login is encoded
  // as UTF-8 bytes.
  const auto t = transporter_for(server, "alice:s3cr\xc3\xa9t");
  const mms::transport_message m = sample_message();
  EXPECT_TRUE(t->transmit_message(m));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  // The 16 characters compared include the carriage return, so nothing may follow the HTTP version
  // on that line.
  EXPECT_EQ(req.compare(0, 16, "POST / HTTP/1.1\r"), 0) << req;
  const std::size_t auth = req.find("\r\nAuthorization: ");
  const std::size_t type = req.find("\r\nContent-Type: application/xml; charset=utf-8\r\n");
  ASSERT_NE(auth, std::string::npos);
  ASSERT_NE(type, std::string::npos);
  EXPECT_LT(auth, type);
  // The 17 is the length of "\r\nAuthorization: ". The search for the end starts at auth + 2,
  // since from auth it would find the line break in front of the header again.
  const std::string auth_value = req.substr(auth + 17, req.find("\r\n", auth + 2) - auth - 17);

  // Python decodes the login, reads the call, and decodes the message
  // parameter twice into the JSON text of the record.
  const auto r = kavrel_test::run_python(R"(
import sys, base64, json, xmlrpc.client
auth, body = sys.stdin.buffer.read().split(b'\n', 1)
kind, value = auth.decode().split(' ')
print(kind, base64.b64decode(value, validate=True).decode('utf-8') == 'alice:s3cr\u00e9t')
params, method = xmlrpc.client.loads(body.decode('utf-8'))
print(method, params[0], params[1], base64.b64decode(params[2]).decode(), params[4])
d = json.loads(base64.b64decode(base64.b64decode(params[3])).decode('latin-1'))
print(d['timestamp'], d['type'], d['round'], repr(d['content'].encode('latin-1')))
)",
                                         auth_value + "\n" + request_body(req));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The destination comes before the source in the call. The last number of the second line is the
  // fifth parameter, while the third line comes from the decoded record: timestamp, type, round
  // and the seven content bytes, with the zero byte intact.
  EXPECT_EQ(r.out, "Basic True\nsendMessage " + address_b + " " + address_a +
                     " MMS V0 2024-05-01 12:00:00 2\n1714564800 2 3 b'\\x00\\x01<&>\"\\''\n");
}

TEST(bitmessage_transport, failed_answers_are_errors_never_success)
{
  // Says which of two exceptions a row must cause: no_connection_to_bitmessage for an answer that
  // is absent or has a bad status, bitmessage_api_error for a 200 whose body reports a failure or
  // holds no result.
  enum class error
  {
    connection,
    api
  };
  struct row
  {
    const char* name;
    std::string reply;
    error expected;
  };
  // The 404 and 500 rows carry a body that would read as a success, so they pass only if the
  // status decides before the body is looked at.
  const std::vector<row> rows = {
    {"401", http_reply("401 Unauthorized", "authentication failed"), error::connection},
    {"404", http_reply("404 Not Found", string_answer("ok")), error::connection},
    {"500", http_reply("500 Internal Server Error", string_answer("ok")), error::connection},
    {"fault", http_reply("200 OK", fault_answer("<class 'TypeError'>")), error::api},
    {"api error", http_reply("200 OK", string_answer("API Error 0001: the specified number of parameters")), error::api},
    {"rpc error", http_reply("200 OK", string_answer("RPC failed")), error::api},
    {"no result", http_reply("200 OK", "<methodResponse></methodResponse>"), error::api},
    {"closed without answer", "", error::connection},
  };
  for (const row& r : rows)
  {
    scripted_server server{{answers(r.reply)}};
    const auto t = transporter_for(server);
    try
    {
      t->transmit_message(sample_message());
      // Reached only when the call returns without throwing, which would mean that the failure was
      // taken for a success.
      ADD_FAILURE() << r.name << ": taken as sent";
    }
    catch (const tools::error::no_connection_to_bitmessage&)
    {
      EXPECT_EQ(r.expected, error::connection) << r.name;
    }
    catch (const tools::error::bitmessage_api_error&)
    {
      EXPECT_EQ(r.expected, error::api) << r.name;
    }
  }

  // An empty or odd chan address is refused before the chan is joined.
  for (const std::string& address : {std::string(), std::string("BM-</string>")})
  {
    // The second script would let the join succeed. The count of one request below thus shows that
    // the address was refused before joinChan went out, not that the join failed.
    scripted_server server{{answers(http_reply("200 OK", string_answer(address))), answers(http_reply("200 OK", string_answer("success")))}};
    const auto t = transporter_for(server);
    EXPECT_THROW(t->make_chan_address("mms0123456789"), tools::error::mms_error) << address;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(bitmessage_transport, tolerates_only_the_api_errors_the_call_wanted)
{
  {
    // The chan may have been joined earlier, so error 0021 on the second call is accepted and the
    // address from the first call is still returned.
    scripted_server server{{answers(http_reply("200 OK", string_answer(address_a))),
                            answers(http_reply("200 OK", string_answer("API Error 0021: already joined")))}};
    const auto t = transporter_for(server);
    EXPECT_EQ(t->make_chan_address("mms0123456789"), address_a);
  }
  {
    // Leaving a chan that isn't there already has the wanted outcome, so error 0013 counts as
    // success here.
    scripted_server server{{answers(http_reply("200 OK", string_answer("API Error 0013: not there")))}};
    EXPECT_TRUE(transporter_for(server)->leave_chan(address_a));
  }
  {
    // The same answer to trashMessage is an error: what is tolerated depends on the call, not on
    // the code alone.
    scripted_server server{{answers(http_reply("200 OK", string_answer("API Error 0013: not there")))}};
    EXPECT_THROW(transporter_for(server)->trash_message("abc"), tools::error::bitmessage_api_error);
  }
  {
    // The reverse case: 0021 is accepted when joining but not when leaving.
    scripted_server server{{answers(http_reply("200 OK", string_answer("API Error 0021: already joined")))}};
    EXPECT_THROW(transporter_for(server)->leave_chan(address_a), tools::error::bitmessage_api_error);
  }
}

TEST(bitmessage_transport, joins_the_chan_named_by_the_keccak_of_the_seed)
{
  scripted_server server{{answers(http_reply("200 OK", string_answer(address_a))),
                          answers(http_reply("200 OK", string_answer("success")))}};
  const auto t = transporter_for(server);
  EXPECT_EQ(t->make_chan_address("mms00112233aa"), address_a);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  // The name is worked out again with an independent Keccak. It has to be the original Keccak-256;
  // the standard SHA3-256 pads its input differently and gives another digest.
  const auto r = kavrel_test::run_python(R"(
import sys, base64, xmlrpc.client
from Cryptodome.Hash import keccak
name = keccak.new(digest_bits=256, data=b'mms00112233aa').hexdigest() + 'chan'
a, b = sys.stdin.read().split('\n')
p1, m1 = xmlrpc.client.loads(bytes.fromhex(a).decode())
p2, m2 = xmlrpc.client.loads(bytes.fromhex(b).decode())
print(m1, base64.b64decode(p1[0]).decode() == name, p1[1:])
print(m2, base64.b64decode(p2[0]).decode() == name, p2[1])
)",
                                         hex(request_body(requests[0])) + "\n" + hex(request_body(requests[1])));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Both calls carry the same name as base64. The first has 4 and 1 as its remaining parameters,
  // the second the address returned by the first, which is why the two can't be swapped.
  EXPECT_EQ(r.out, "getDeterministicAddress True (4, 1)\njoinChan True " + address_a + "\n");
  // 32 digest bytes make 64 hex digits, and "chan" adds 4.
  EXPECT_EQ(mms::message_transporter::chan_name("mms00112233aa").size(), 68u);
}

TEST(bitmessage_transport, inbox_gives_own_decodable_messages_with_their_msgid)
{
  mms::transport_message first = sample_message();
  // The sender can put any id into the record. The check for "m1" below shows that the msgid of
  // the inbox entry replaces it.
  first.transport_id = "from the sender";
  mms::transport_message second = sample_message();
  second.round = 9;
  // Of the four entries, m2 is addressed to someone else and m3 holds no record that the reader
  // accepts. Both are passed over without failing the call, and m4 shows that reading goes on
  // after them.
  const std::string inbox =
    R"({"inboxMessages": [)"
    R"({"msgid": "m1", "toAddress": ")" + address_a + R"(", "message": ")" + inbox_entry_text(first) + R"("},)"
    R"({"msgid": "m2", "toAddress": ")" + address_b + R"(", "message": ")" + inbox_entry_text(first) + R"("},)"
    R"({"msgid": "m3", "toAddress": ")" + address_a + R"(", "message": "bm90IGpzb24="},)"
    R"({"msgid": "m4", "toAddress": ")" + address_a + R"(", "message": ")" + inbox_entry_text(second) + R"("}]})";
  scripted_server server{{answers(http_reply("200 OK", string_answer(inbox)))}};
  const auto t = transporter_for(server);
  // Starts with one element, so the size of 2 below also proves that old content is dropped and
  // not added to.
  std::vector<mms::transport_message> got(1);
  ASSERT_TRUE(t->receive_messages({address_a}, got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].transport_id, "m1");
  EXPECT_EQ(got[0].content, first.content);
  EXPECT_EQ(got[1].transport_id, "m4");
  EXPECT_EQ(got[1].round, 9u);
}

namespace
{
  // Records the one call it is given and answers with a fixed reply.
  class call_recorder : public plain_client
  {
  public:
    std::string uri, method;
    std::chrono::milliseconds timeout{0};
    http::fields_list fields;
    // A member and not a local, because the caller receives a pointer to it and reads it after
    // invoke has returned.
    http::http_response_info reply;

    bool invoke(boost::string_ref u, boost::string_ref m, boost::string_ref, std::chrono::milliseconds t,
                const http::http_response_info** response, const http::fields_list& f) override
    {
      // The arguments only refer to the caller's text, so they are copied into strings that the
      // test can still read after the call.
      uri = std::string(u);
      method = std::string(m);
      timeout = t;
      fields = f;
      reply.m_response_code = 200;
      reply.m_body = string_answer("ok");
      // The caller may pass null when it has no use for the response.
      if (response)
        *response = &reply;
      return true;
    }
  };
}

TEST(bitmessage_transport, posts_to_the_root_with_a_fifteen_second_timeout)
{
  auto owned = std::make_unique<call_recorder>();
  // The reference is taken before the pointer is moved away. Moving a unique_ptr leaves the object
  // where it is, so this stays valid for as long as t lives.
  call_recorder& client = *owned;
  mms::message_transporter t(std::move(owned));
  // The address is never contacted, since the recorder answers by itself. The path is there to
  // show that it is not used: the request goes to "/" all the same.
  t.configure("http://127.0.0.1:1/some/path", quex::wipeable_string(""));
  EXPECT_TRUE(t.trash_message("id"));
  EXPECT_EQ(client.uri, "/");
  EXPECT_EQ(client.method, "POST");
  EXPECT_EQ(client.timeout.count(), 15000);
  ASSERT_EQ(client.fields.size(), 2u);
  // The order counts as well: the login comes first and the content type second, as in the request
  // seen by the server in the sending test.
  EXPECT_EQ(client.fields.front(), std::make_pair(std::string("Authorization"), std::string("Basic ")));
  EXPECT_EQ(client.fields.back(),
            std::make_pair(std::string("Content-Type"), std::string("application/xml; charset=utf-8")));
}
