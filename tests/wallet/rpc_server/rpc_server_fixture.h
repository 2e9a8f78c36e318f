// The wallet RPC server in process on a loopback port with a digest login,
// serving on its own worker thread, and the clients that call it: Python
// with urllib's digest code, curl --digest, or the HTTP entry called
// directly. A test wallet's keys and state are set through the engine's test
// access.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "memwipe.h"
#include "test_support.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet2_test_access.h"

namespace tools
{
  struct wallet_rpc_server_test_access
  {
    static bool auto_refresh_step(wallet_rpc_server& s) { return s.auto_refresh_step(); }
    static bool stop_check_step(wallet_rpc_server& s) { return s.stop_check_step(); }
    static void request_stop(wallet_rpc_server& s) { s.m_stop_requested = true; }
    static bool stop_signal_sent(wallet_rpc_server& s) { return s.m_net_server.is_stop_signal_sent(); }
    static std::uint32_t port(wallet_rpc_server& s) { return s.m_net_server.get_binded_port(); }
    static std::atomic<std::uint32_t>& refresh_period(wallet_rpc_server& s) { return s.m_refresh_period_seconds; }
    static wallet2* wallet(wallet_rpc_server& s) { return s.m_wallet.get(); }
    static std::uint64_t answered_at_once(wallet_rpc_server& s) { return s.m_answered_at_once; }
    template <class t_response>
    static bool fill_response(wallet_rpc_server& s, std::vector<wallet2::pending_tx>& ptx_vector,
                              const transfer_answer_flags& flags, t_response& res, quex::json_rpc::error& er)
    {
      return s.fill_response(ptx_vector, flags, res, er);
    }
  };
}

namespace rpc_server_test
{
  using peek = tools::wallet2_test_access;
  using server_peek = tools::wallet_rpc_server_test_access;

  const char* const user = "kavrel-test";
  const char* const password = "test-pass-Zq7";

  inline tools::wallet_rpc_server_services test_services() { return tools::wallet_rpc_server_services(); }

  // A testnet wallet with fresh keys and its primary account, under a small
  // subaddress lookahead.
  inline std::unique_ptr<tools::wallet2> test_wallet()
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::TESTNET);
    peek::identity(*w).m_account.generate();
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 5;
    w->add_subaddress_account("Primary account");
    return w;
  }

  // The program's options as parsed from `args` (the server's and the
  // wallet engine's).
  inline boost::program_options::variables_map options(std::vector<std::string> args)
  {
    boost::program_options::options_description desc;
    tools::wallet_rpc_server::init_options(desc);
    tools::wallet2::init_options(desc);
    std::vector<const char*> argv{"kavrel-wallet-rpc"};
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    boost::program_options::variables_map vm;
    boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    boost::program_options::notify(vm);
    return vm;
  }

  inline tools::wallet_rpc_binding digest_binding()
  {
    tools::wallet_rpc_binding binding;
    binding.login = tools::login{std::string(user), tools::password_container(std::string(password))};
    return binding;
  }

  // A server bound to a system-chosen loopback port, serving until the
  // object dies (its stop goes through the stop check).
  struct running_server
  {
    boost::program_options::variables_map vm;
    std::unique_ptr<tools::wallet_rpc_server> server;
    std::thread worker;
    std::uint32_t port = 0;

    // `stop_flag`, when given, stops the server as the program's signal
    // handler's flag does.
    running_server(std::vector<std::string> args, std::unique_ptr<tools::wallet2> wallet,
                   tools::wallet_rpc_server_services services = test_services(),
                   tools::wallet_rpc_binding binding = digest_binding(),
                   const std::atomic<bool>* stop_flag = nullptr)
      : vm(options([&] {
          args.push_back("--rpc-bind-port=0");
          args.push_back("--testnet");
          return args;
        }())),
        server(std::make_unique<tools::wallet_rpc_server>(std::move(services)))
    {
      if (wallet)
        server->attach_wallet(std::move(wallet));
      if (!server->init(&vm, binding))
        throw std::runtime_error("the server did not start");
      server->stop_on_flag(stop_flag);
      port = server_peek::port(*server);
      worker = std::thread([this] { server->run(); });
    }

    ~running_server() { stop(); }

    // Ends the server's thread: what it changed may then be read from the
    // test's thread (a socket is no ordering the thread checker can see).
    void stop()
    {
      if (!worker.joinable())
        return;
      server_peek::request_stop(*server);
      worker.join();
    }

    std::string url(const std::string& path = "/json_rpc") const
    {
      return "http://127.0.0.1:" + std::to_string(port) + path;
    }
  };

  // One answer as the Python client saw it: the HTTP status, and the
  // error's code and message, or "ok" and the result as compact JSON with
  // sorted keys; and its id as Python writes it, each number read as "#"
  // and its text.
  struct answer
  {
    int status = 0;
    std::string code;
    std::string text;
    std::string id;
  };

  inline std::vector<std::string> split(const std::string& text, char separator)
  {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);)
      parts.push_back(field);
    return parts;
  }

  // Posts each body in turn on one keep-alive connection (Python's
  // http.client), answering the digest challenge with urllib's digest code.
  inline std::vector<answer> python_calls(const running_server& s, const std::vector<std::string>& bodies,
                                          const std::string& path = "/json_rpc",
                                          const std::string& pass = password)
  {
    static const char* const script = R"PY(
import http.client, json, sys, urllib.parse, urllib.request
url, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
target = urllib.parse.urlsplit(url)
manager = urllib.request.HTTPPasswordMgr()
manager.add_password("kavrel-rpc", url, user, password)
digest = urllib.request.AbstractDigestAuthHandler(manager)
connection = http.client.HTTPConnection(target.hostname, target.port, timeout=120)
challenge = None
def post(body):
    global challenge
    headers = {"Content-Type": "application/json"}
    if challenge is not None:
        request = urllib.request.Request(url, data=body)
        headers["Authorization"] = "Digest " + digest.get_authorization(request, challenge)
    connection.request("POST", target.path, body=body, headers=headers)
    response = connection.getresponse()
    return response, response.read()
for line in sys.stdin.read().split("\n\x1e\n"):
    if not line:
        continue
    body = line.encode()
    response, raw = post(body)
    # The nonce is the connection's: a challenge is answered on the same
    # connection with urllib's digest code, once.
    if response.status == 401:
        text = response.msg.get_all("WWW-authenticate")[0]
        challenge = urllib.request.parse_keqv_list(urllib.request.parse_http_list(text.split(" ", 1)[1]))
        response, raw = post(body)
    status = response.status
    try:
        answer = json.loads(raw)
    except ValueError:
        print("%d\tnot-json\t%r" % (status, raw))
        continue
    ident = json.dumps(json.loads(raw, parse_int=lambda t: "#" + t, parse_float=lambda t: "#" + t).get("id", "<absent>"))
    if "error" in answer:
        print("%d\t%d\t%s\t%s" % (status, answer["error"]["code"], answer["error"]["message"], ident))
    else:
        print("%d\tok\t%s\t%s" % (status, json.dumps(answer.get("result"), sort_keys=True, separators=(",", ":")), ident))
)PY";
    std::string input;
    for (const std::string& b : bodies)
      input += b + "\n\x1e\n";
    const auto r = kavrel_test::run_python(script, input, {s.url(path), user, pass});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<answer> answers;
    for (const std::string& line : split(r.out, '\n'))
    {
      const auto fields = split(line, '\t');
      if (fields.size() < 2)
        continue;
      answers.push_back({std::stoi(fields[0]), fields[1], fields.size() > 2 ? fields[2] : std::string(),
                         fields.size() > 3 ? fields[3] : std::string()});
    }
    EXPECT_EQ(answers.size(), bodies.size()) << r.out;
    return answers;
  }

  // One call as a client on its own connection saw it: the answer, and
  // the milliseconds from the first byte sent (the login's challenge and
  // the second request included) to the last byte of the answer.
  struct timed_answer
  {
    answer got;
    double ms = 0;
  };

  // Makes the calls at once, each on its own connection from its own thread
  // (so that none waits for another's answer), `path` "/json_rpc" unless a
  // body starts with '/' (then it is "<path> <body>"), and `login` false
  // for calls that stop at the login's challenge.
  inline std::vector<timed_answer> timed_calls(const running_server& s, const std::vector<std::string>& bodies,
                                               bool login = true)
  {
    static const char* const script = R"PY(
import http.client, json, sys, threading, time, urllib.parse, urllib.request
port, user, password, login = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4] == "1"
bodies = [b for b in sys.stdin.read().split("\n\x1e\n") if b]
results = [None] * len(bodies)
def one(i, text):
    path, body = "/json_rpc", text
    if text.startswith("/"):
        path, body = text.split(" ", 1)
    manager = urllib.request.HTTPPasswordMgr()
    url = "http://127.0.0.1:%d%s" % (port, path)
    manager.add_password("kavrel-rpc", url, user, password)
    digest = urllib.request.AbstractDigestAuthHandler(manager)
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    started = time.monotonic()
    headers = {"Content-Type": "application/json"}
    c.request("POST", path, body=body.encode(), headers=headers)
    r = c.getresponse(); raw = r.read()
    if r.status == 401 and login:
        text = r.msg.get_all("WWW-authenticate")[0]
        challenge = urllib.request.parse_keqv_list(urllib.request.parse_http_list(text.split(" ", 1)[1]))
        request = urllib.request.Request(url, data=body.encode())
        headers["Authorization"] = "Digest " + digest.get_authorization(request, challenge)
        c.request("POST", path, body=body.encode(), headers=headers)
        r = c.getresponse(); raw = r.read()
    ms = (time.monotonic() - started) * 1000
    try:
        a = json.loads(raw)
        if "error" in a:
            results[i] = "%d\t%d\t%s\t%.1f" % (r.status, a["error"]["code"], a["error"]["message"], ms)
        else:
            results[i] = "%d\tok\t%s\t%.1f" % (r.status, json.dumps(a.get("result"), sort_keys=True, separators=(",", ":")), ms)
    except ValueError:
        results[i] = "%d\tnot-json\t-\t%.1f" % (r.status, ms)
threads = [threading.Thread(target=one, args=(i, b)) for i, b in enumerate(bodies)]
for t in threads: t.start()
for t in threads: t.join()
print("\n".join(results))
)PY";
    std::string input;
    for (const std::string& b : bodies)
      input += b + "\n\x1e\n";
    const auto r = kavrel_test::run_python(script, input, {std::to_string(s.port), user, password, login ? "1" : "0"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<timed_answer> answers;
    for (const std::string& line : split(r.out, '\n'))
    {
      const auto fields = split(line, '\t');
      if (fields.size() < 4)
        continue;
      answers.push_back({{std::stoi(fields[0]), fields[1], fields[2], std::string()}, std::stod(fields[3])});
    }
    EXPECT_EQ(answers.size(), bodies.size()) << r.out;
    return answers;
  }

  inline answer python_call(const running_server& s, const std::string& body)
  {
    const auto answers = python_calls(s, {body});
    return answers.empty() ? answer{} : answers.front();
  }

  // A call and what it must answer: "ok" with some text of the result, or an
  // error code with the whole message.
  struct expected_answer
  {
    std::string body;
    std::string code;
    std::string text;
  };

  // A call or an answer as a failed check shows it: runs of 64 hex digits
  // or more (keys, relay metadata with its secret keys, signed sets) are
  // cut to their first 8 digits and their length, so no secret reaches the
  // test's output.
  inline std::string shown(const std::string& text)
  {
    std::string out;
    for (std::size_t i = 0; i < text.size();)
    {
      std::size_t end = i;
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
        ++end;
      if (end - i >= 64)
      {
        out += text.substr(i, 8) + "...(" + std::to_string(end - i) + " hex digits)";
        i = end;
      }
      else if (end > i)
      {
        out += text.substr(i, end - i);
        i = end;
      }
      else
        out += text[i++];
    }
    return out;
  }

  inline void expect_answers(const running_server& s, const std::vector<expected_answer>& cases)
  {
    std::vector<std::string> bodies;
    for (const auto& c : cases)
      bodies.push_back(c.body);
    const auto answers = python_calls(s, bodies);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
      const std::string body = shown(cases[i].body), text = shown(answers[i].text);
      EXPECT_EQ(answers[i].status, 200) << body;
      EXPECT_EQ(answers[i].code, cases[i].code) << body << " -> " << text;
      if (cases[i].code == "ok")
        EXPECT_TRUE(answers[i].text.find(cases[i].text) != std::string::npos)
          << body << " -> " << text << "; wanted " << shown(cases[i].text);
      else
        EXPECT_TRUE(answers[i].text == cases[i].text) << body << " -> " << text << "; wanted " << shown(cases[i].text);
    }
  }

  // A JSON-RPC call body.
  inline std::string call(const std::string& method, const std::string& params = "{}", const std::string& id = "1")
  {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
  }

  // The HTTP entry called directly, as the transport calls it.
  inline quex::net_utils::http::http_response_info direct_call(tools::wallet_rpc_server& server,
                                                               const std::string& body,
                                                               const std::string& uri = "/json_rpc")
  {
    quex::net_utils::http::http_request_info request;
    request.m_URI = uri;
    request.m_http_method_str = "POST";
    request.m_body = body;
    quex::net_utils::http::http_response_info response;
    response.m_response_code = 200;
    response.m_response_comment = "OK";
    response.m_mime_type = "text/plain";
    quex::net_utils::connection_context_base context;
    server.handle_http_request(request, response, context);
    return response;
  }

  // The HTTP entry called directly for an answer that carries secrets:
  // whether it is a result in which each of `fields` is a text that is not
  // empty, or a list whose first text is not. The body is the transport's to send and give back, so it is
  // wiped here before it goes: an allocation probe around the call sees
  // only what the server itself left behind.
  inline bool answered_with(tools::wallet_rpc_server& server, const std::string& body,
                            const std::vector<std::string>& fields)
  {
    quex::net_utils::http::http_response_info response = direct_call(server, body);
    std::string& text = response.m_body;
    // A refusal carries no secret: it is shown whole. Of a result only the
    // names of the fields missing are.
    bool answered = text.find("\r\n  \"result\": {") != std::string::npos;
    if (!answered)
      ADD_FAILURE() << text;
    for (const std::string& field : fields)
    {
      const std::string key = "\"" + field + "\": ";
      std::size_t at = text.find(key);
      if (at != std::string::npos)
        at += key.size() + (text.compare(at + key.size(), 2, "[\"") == 0 ? 2 : 1);
      const bool filled = at != std::string::npos && at < text.size() && text[at - 1] == '"' && text[at] != '"';
      if (answered && !filled)
        ADD_FAILURE() << "no " << field << " in the answer";
      answered = answered && filled;
    }
    text.resize(text.capacity());
    memwipe(&text[0], text.size());
    return answered;
  }

  // A loopback port nobody listens on right now.
  inline std::uint16_t free_port()
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
}
