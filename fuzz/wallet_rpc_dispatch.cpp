// The wallet RPC dispatcher's reading of a request body: any bytes sent to
// "/json_rpc" get an answer with HTTP status 200 (nothing thrown out of the
// dispatcher) and a body that is one strict JSON object, UTF-8, with
// "jsonrpc" "2.0", one "id" and a result or an error; and they leave no
// byte of the body behind.
// The answer's id is the call's as sent: rapidjson reads the body on its
// own, numbers kept as their text; a body that is no JSON object, or that
// names "id" twice, is answered with a null id (and the code that says
// why), an object without an id with 0, and any other with its id's value
// (only its kind where the id holds text that is not UTF-8, which the
// answer mends).
// The server runs restricted and without a wallet, so no call changes the
// process (log levels included).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/program_options.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "fuzz_check.h"
#include "utf8_text.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace
{
  using fuzz_support::check;

  tools::wallet_rpc_server& server()
  {
    static boost::program_options::variables_map vm = [] {
      boost::program_options::options_description desc;
      tools::wallet_rpc_server::init_options(desc);
      const char* argv[] = {"fuzz", "--rpc-bind-port=0", "--restricted-rpc"};
      boost::program_options::variables_map parsed;
      boost::program_options::store(boost::program_options::parse_command_line(3, argv, desc), parsed);
      return parsed;
    }();
    static tools::wallet_rpc_server* s = [] {
      auto* made = new tools::wallet_rpc_server();
      tools::wallet_rpc_binding binding;
      binding.login = tools::login{std::string("fuzz"), tools::password_container(std::string("fuzz"))};
      check(made->init(&vm, binding));
      return made;
    }();
    return *s;
  }

  constexpr unsigned strict_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

  // A JSON text read as tokens: the kind of its root, how often its
  // top-level object names "id", and the last id's value as tokens (a
  // number as its text, a text as its bytes).
  struct id_tokens : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, id_tokens>
  {
    char root = 0;  // '{', '[' or 'v'
    unsigned ids = 0;
    std::string tokens;
    bool utf8 = true;  // every text and key in the id is UTF-8

    int depth = 0;
    bool id_next = false;
    bool in_id = false;

    void put(char kind, const char* text = nullptr, rapidjson::SizeType length = 0)
    {
      if (depth == 0 && root == 0)
        root = kind == '{' || kind == '[' ? kind : 'v';
      if (depth == 1 && id_next)
      {
        in_id = true;
        id_next = false;
        tokens.clear();
        utf8 = true;
      }
      if (!in_id)
        return;
      tokens += kind;
      if (text)
      {
        tokens += std::to_string(length) + ':';
        tokens.append(text, length);
        if (kind != 'n')
          utf8 = utf8 && quex::utf8::valid(std::string_view(text, length));
      }
      // A value at the top ends there; a list or object at its bracket.
      if (depth == 1 && kind != '{' && kind != '[')
        in_id = false;
    }
    bool Null() { return put('z'), true; }
    bool Bool(bool b) { return put(b ? 't' : 'f'), true; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return put('n', text, length), true; }
    bool String(const char* text, rapidjson::SizeType length, bool) { return put('s', text, length), true; }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
      if (depth == 1 && length == 2 && std::memcmp(text, "id", 2) == 0)
      {
        ++ids;
        id_next = true;
      }
      else if (in_id)
        put('k', text, length);
      return true;
    }
    bool StartObject() { return put('{'), ++depth, true; }
    bool StartArray() { return put('['), ++depth, true; }
    bool EndObject(rapidjson::SizeType) { return close('}'); }
    bool EndArray(rapidjson::SizeType) { return close(']'); }
    bool close(char bracket)
    {
      --depth;
      if (in_id)
      {
        tokens += bracket;
        if (depth == 1)
          in_id = false;
      }
      return true;
    }
  };

  std::string error_code(const std::string& answer)
  {
    rapidjson::Document doc;
    doc.Parse<strict_flags>(answer.c_str());
    check(!doc.HasParseError() && doc.IsObject());
    const auto version = doc.FindMember("jsonrpc");
    check(version != doc.MemberEnd() && version->value == "2.0");
    const bool has_error = doc.HasMember("error");
    check(has_error != doc.HasMember("result"));
    if (!has_error)
      return "ok";
    const rapidjson::Value& error = doc["error"];
    check(error.IsObject() && error.HasMember("code") && error["code"].IsString() && error.HasMember("message") &&
          error["message"].IsString());
    return error["code"].GetString();
  }

  void check_id(const std::string& body, const std::string& answer, const std::string& code)
  {
    id_tokens answered;
    rapidjson::Reader answer_reader;
    rapidjson::StringStream answer_in(answer.c_str());
    check(!answer_reader.Parse<strict_flags>(answer_in, answered).IsError());
    check(answered.root == '{' && answered.ids == 1);

    // rapidjson takes a zero byte for the end; JSON allows one nowhere.
    if (body.find('\0') != std::string::npos)
    {
      check(code == "-32700" && answered.tokens == "z");
      return;
    }
    id_tokens sent;
    rapidjson::Reader reader;
    rapidjson::StringStream in(body.c_str());
    const rapidjson::ParseResult parsed = reader.Parse<strict_flags>(in, sent);
    // A lone surrogate escape is refused by this reader but read by the
    // server (as U+FFFD): nothing to compare.
    if (parsed.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid)
      return;
    if (parsed.IsError())
    {
      const bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
      check(code == (blank ? "-32600" : "-32700") && answered.tokens == "z");
      return;
    }
    if (sent.root != '{')
    {
      check(code == "-32600" && answered.tokens == "z");
      return;
    }
    if (sent.ids == 0)
      check(answered.tokens == "n1:0");
    else if (sent.ids > 1)
      check(code == "-32600" && answered.tokens == "z");
    else if (sent.utf8)
      check(answered.tokens == sent.tokens);
    else
      check(answered.tokens.substr(0, 1) == sent.tokens.substr(0, 1));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string body(reinterpret_cast<const char*>(data), size);
  quex::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_http_method_str = "POST";
  request.m_body = body;
  quex::net_utils::http::http_response_info response;
  quex::net_utils::connection_context_base context;
  check(server().handle_http_request(request, response, context));

  check(response.m_response_code == 200);
  check(response.m_mime_type == "application/json" && response.m_body.size() > 2 &&
        response.m_body.front() == '{' && response.m_body.back() == '}');
  check(quex::utf8::valid(response.m_body));
  check_id(body, response.m_body, error_code(response.m_body));
  check(request.m_body.empty());
  const std::string& wiped = request.m_body;
  for (std::size_t i = 0; i < wiped.capacity(); ++i)
    check(wiped.data()[i] == '\0');
  return 0;
}
