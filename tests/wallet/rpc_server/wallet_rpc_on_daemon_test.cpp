// The daemon connection, mining, refresh, rescans and background sync over
// HTTP: set_daemon against the loopback daemon behind nginx over TLS,
// pinned by the fingerprint openssl prints for its certificate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "background_process.h"
#include "common/process_settings.h"
#include "hex.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/address_text.h"
#include "byte_slice.h"
#include "rpc_json_text.h"
#include "storages/portable_storage_template_helper.h"
#include "rpc_server_fixture.h"
#include "wallet2_proof_test_support.h"

using namespace rpc_server_test;
using kavrel_test::shared_proof_chain;

namespace
{
  // nginx on loopback with a certificate for 127.0.0.1, passing requests on
  // to the shared chain's daemon; and a second certificate nobody serves.
  struct tls_daemon
  {
    // Members are destroyed in reverse order, so the directory outlives the nginx object declared
    // below it, whose process reads its configuration, certificate and key from here.
    kavrel_test::temp_dir dir;
    // Picked before the constructor body runs, because the same number goes into the
    // configuration, to background_process and into url().
    std::uint16_t port = kavrel_test::free_loopback_port();
    // A pointer because the process can start only once its files are written; it stays empty
    // until the last step of the constructor.
    std::unique_ptr<kavrel_test::background_process> nginx;

    // The steps must keep this order: certificates, then the configuration that names them, then
    // nginx. If openssl fails, the constructor throws before a process has been started.
    tls_daemon()
    {
      // Both certificates are self-signed and made for the same IP address, so what tells them
      // apart for a pin is the key and hence the fingerprint. -nodes leaves the key file
      // unencrypted, since nginx has nobody to ask for a passphrase.
      for (const std::string name : {"server", "other"})
        if (kavrel_test::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                                      "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.file(name + ".key"),
                                      "-out", dir.file(name + ".crt")})
              .exit_code != 0)
          throw std::runtime_error("openssl req failed");
      {
        // The stream lives in a block of its own so that its destructor flushes and closes the
        // file before nginx is told to read it.
        std::ofstream conf(dir.file("nginx.conf"));
        // With daemon off and master_process off nginx stays one foreground process, so the
        // process that was started is also the one that serves. The pid file and the temporary
        // paths point into the test's directory, which spares the test the system-wide defaults
        // that may need other rights. TLS ends here: the server listens with ssl and hands
        // requests on to the daemon's own URL.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir.file("nginx.pid")
             << ";\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n  client_body_temp_path "
             << dir.file("body") << ";\n  proxy_temp_path " << dir.file("proxy") << ";\n  server {\n    listen 127.0.0.1:"
             << port << " ssl;\n    ssl_certificate " << dir.file("server.crt") << ";\n    ssl_certificate_key "
             << dir.file("server.key") << ";\n    location / { proxy_pass " << shared_proof_chain().daemon->url()
             << "; }\n  }\n}\n";
      }
      // -e names the error log from the start, before the configuration is read, so early errors
      // land in the test's directory too.
      nginx = std::make_unique<kavrel_test::background_process>(
        std::vector<std::string>{"nginx", "-c", dir.file("nginx.conf"), "-e", dir.file("error.log"), "-p", dir.path()},
        dir.file("nginx.out"), port);
    }

    // "sha256 Fingerprint=AB:CD:..." as openssl prints it: the part after '='.
    std::string fingerprint(const std::string& name)
    {
      // Reads the fingerprint from the certificate file and not from the running server, so the
      // value pinned comes from openssl alone and owes nothing to the code under test.
      const auto r = kavrel_test::run_command(
        {"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", dir.file(name + ".crt")});
      const std::size_t eq = r.out.find('=');
      // The npos check has to come before eq + 1 is used: npos + 1 wraps to 0, and the whole
      // output, label included, would pass for a fingerprint.
      if (r.exit_code != 0 || eq == std::string::npos)
        throw std::runtime_error("openssl x509 failed");
      std::string text = r.out.substr(eq + 1);
      // openssl ends its line with a newline. Left in place it would make the text 96 characters
      // long instead of 95 and put a raw line break into the JSON built from it.
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
      return text;
    }

    // The host is the IP literal that the certificate's subjectAltName names.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port); }
  };

  // A call that needs the daemon: a transaction fetched by id. Any key
  // will do; the answer says whether the daemon was reached.
  std::string daemon_reaching_call()
  {
    // The transaction exists on the shared chain, so a daemon that is reached can supply it. The
    // key is 64 hex digits, well formed but unrelated to the transaction, which is why the callers
    // expect "received":0 as the sign of success and a connection error otherwise.
    auto& chain = shared_proof_chain();
    return call("check_tx_key",
                R"({"txid":")" + quex::hex_of(quillstone::get_transaction_hash(chain.fund_tx)) + R"(","tx_key":")" +
                  std::string(64, '1') + R"(","address":")" +
                  quillstone::get_account_address_as_str(quillstone::MAINNET, false, chain.miner.address()) + "\"}");
  }
}

TEST(wallet_rpc_on_daemon, set_daemon_pins_the_certificate_openssl_prints)
{
  // Declared before the server, so that the proxy is still there until the server that talks to it
  // has been destroyed.
  tls_daemon tls;
  // Each daemon call gives up after 20 s, so a stalled handshake or proxy
  // shows as a wrong answer naming the call, not as the test's time limit;
  // no automatic refresh lifts that bound between the calls.
  auto wallet = kavrel_test::proof_owner_wallet();
  wallet->set_daemon_timeout_cap(std::chrono::seconds(20));
  auto services = test_services();
  services.refresh = nullptr;
  running_server s({}, std::move(wallet), services);
  const std::string server_print = tls.fingerprint("server");
  const std::string other_print = tls.fingerprint("other");
  ASSERT_EQ(server_print.size(), 95u) << server_print;  // 32 bytes, ':' between pairs
  // `extra` begins with its own comma, as it is appended after the last fixed field. Address and
  // trust stay the same in these calls, so a different answer can come only from the TLS and proxy
  // fields.
  const auto set = [&](const std::string& extra) {
    return call("set_daemon", R"({"address":")" + tls.url() + R"(","trusted":true)" + extra + "}");
  };
  // The same 32 bytes with another separator: "AB:CD" becomes "AB CD". The length stays 95, so
  // only the reading of separators is put to the test.
  std::string spaced = server_print;
  for (char& c : spaced)
    if (c == ':')
      c = ' ';
  // The rows run in order against one server, and each accepted set_daemon decides what the
  // daemon_reaching_call after it meets. An "ok" from set_daemon means just that the settings were
  // taken: with the wrong pin it still answers "ok", and the failure shows at the next call. The
  // refused fingerprint made by substr(3) lacks its first "AB:" and so has 31 bytes, valid hex but
  // too short. In the row with two pins the wrong one comes first, so a match further down the
  // list has to count.
  expect_answers(s, {
    {set(R"(,"ssl_support":"on")"), "-38", "Invalid ssl support mode"},
    {set(R"(,"ssl_support":"enabled")"), "-38", "SSL is enabled but no user certificate or fingerprints were provided"},
    {set(R"(,"ssl_allowed_fingerprints":["zz"])"), "-38",
     "Invalid SSL fingerprint: expected the 32 bytes of a SHA-256 digest in hex"},
    {set(R"(,"ssl_allowed_fingerprints":[")" + server_print.substr(3) + "\"]"), "-38",
     "Invalid SSL fingerprint: expected the 32 bytes of a SHA-256 digest in hex"},
    {set(R"(,"ssl_support":"autodetect","proxy":"127.0.0.1:9")"), "-38",
     "A daemon proxy needs ssl_allow_any_cert, ssl_ca_file or ssl_allowed_fingerprints, or an onion or I2P address"},
    // Pinned to a certificate the server does not hold: no daemon.
    {set(R"(,"ssl_support":"enabled","ssl_allowed_fingerprints":)" + json_list({other_print})), "ok", "{}"},
    {daemon_reaching_call(), "-1", "Failed to connect to daemon: " + tls.url()},
    // Pinned, in openssl's form and with spaces in place of colons.
    {set(R"(,"ssl_support":"enabled","ssl_allowed_fingerprints":)" + json_list({other_print, spaced})), "ok", "{}"},
    {daemon_reaching_call(), "ok", R"("received":0)"},
    {set(R"(,"ssl_support":"enabled","ssl_allowed_fingerprints":)" + json_list({server_print})), "ok", "{}"},
    {daemon_reaching_call(), "ok", R"("received":0)"},
    {set(R"(,"ssl_support":"enabled","ssl_allow_any_cert":true)"), "ok", "{}"},
    {daemon_reaching_call(), "ok", R"("received":0)"},
  });
}

TEST(wallet_rpc_on_daemon, set_daemon_refuses_a_proxy_when_one_is_set_for_all)
{
  // The proxy for all connections reaches the wallet through the options it is built from, while
  // the server below gets no flags of its own. The refusal therefore rests on what the wallet was
  // made with.
  const auto vm = options({"--testnet", "--rpc-bind-port=0", "--proxy=127.0.0.1:9", "--daemon-ssl-allow-any-cert"});
  auto wallet = tools::wallet2_test_access::make_dummy(vm, true, {});
  ASSERT_TRUE(wallet);
  running_server s({}, std::move(wallet));
  expect_answers(s, {
    {call("set_daemon", R"({"address":"http://127.0.0.1:1","proxy":"127.0.0.1:10","ssl_allow_any_cert":true})"), "-49",
     "It is not possible to set daemon specific proxy when --proxy is defined."},
  });
}

TEST(wallet_rpc_on_daemon, set_daemon_says_which_tls_file_it_could_not_use_without_its_contents)
{
  kavrel_test::temp_dir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the file is written and
  // closed before the server is asked to load it.
  std::ofstream(dir.file("ca.pem")) << "SECRET-CONTENT, no certificate";
  const auto vm = options({"--testnet", "--rpc-bind-port=0"});
  auto wallet = tools::wallet2_test_access::make_dummy(vm, true, {});
  ASSERT_TRUE(wallet);
  running_server s({}, std::move(wallet));
  // Asked through python_call and not expect_answers, because the test also has to look for text
  // that must be absent from the answer.
  const auto answer = python_call(
    s, call("set_daemon", R"({"address":"https://127.0.0.1:1","ssl_support":"enabled","ssl_ca_file":")" +
                            dir.file("ca.pem") + "\"}"));
  EXPECT_EQ(answer.code, "-38");
  // rfind with start position 0 can match only at the very beginning, so this says that the
  // message starts with the given text; what follows the path is left open.
  EXPECT_EQ(answer.text.rfind("Unable to set daemon: Failed to load user CA file at " + dir.file("ca.pem"), 0), 0u)
    << answer.text;
  // The marker word stands in the file and not in its name, so finding it here would mean that
  // file contents had reached the client.
  EXPECT_EQ(answer.text.find("SECRET"), std::string::npos) << answer.text;
}

TEST(wallet_rpc_on_daemon, mining_asks_the_daemon_with_the_wallet_address)
{
  auto& chain = shared_proof_chain();
  running_server s({}, kavrel_test::proof_owner_wallet());
  // One more than the larger of the machine's concurrency and 2: 9 on a machine with 8 threads, 3
  // on one with a single thread. The same floor of 2 is why the request for two threads below can
  // be expected to pass on a small machine too.
  const std::string too_many = std::to_string(std::max(tools::get_max_concurrency(), 2u) + 1);
  // The daemon is shared with other tests of the program, so its counter may already stand above
  // zero; the check below compares against this starting value.
  const std::size_t starts = chain.daemon->calls("/start_mining");
  expect_answers(s, {
    {call("start_mining", R"({"threads_count":0})"), "-1", "The specified number of threads is inappropriate."},
    {call("start_mining", R"({"threads_count":)" + too_many + "}"), "-1",
     "The specified number of threads is inappropriate."},
    {call("start_mining", R"({"threads_count":2})"), "ok", "{}"},
    {call("stop_mining"), "ok", "{}"},
  });
  // Three start_mining calls were made and one arrived: the counts 0 and too_many were refused by
  // the wallet server without asking the daemon.
  EXPECT_EQ(chain.daemon->calls("/start_mining"), starts + 1);
  EXPECT_EQ(chain.daemon->last_request("/start_mining").find(
              quillstone::get_account_address_as_str(quillstone::MAINNET, false, chain.owner.address())) !=
              std::string::npos,
            true);

  // A daemon that answers another status, or nothing usable.
  chain.daemon->fail("/start_mining", kavrel_test::daemon_fault::rpc_error);
  // The two paths get different faults, one a well-formed answer with a bad status and the other
  // no JSON at all, so both ways of failing are covered by one pair of calls.
  chain.daemon->fail("/stop_mining", kavrel_test::daemon_fault::not_json);
  // One thread is an acceptable count, so this refusal has to come from the daemon's answer and
  // not from the range check seen above.
  expect_answers(s, {
    {call("start_mining", R"({"threads_count":1})"), "-1", "Couldn't start mining due to unknown error."},
    {call("stop_mining"), "-1", "Couldn't stop mining due to unknown error."},
  });
  // The faults sit on the shared daemon and would otherwise make later tests fail.
  chain.daemon->clear_faults();

  auto untrusted = kavrel_test::proof_owner_wallet();
  // The third argument is the trust flag; apart from it the wallet is the same proof owner's
  // wallet as before.
  untrusted->set_daemon(chain.daemon->url(), boost::none, false, quex::net_utils::ssl_options_t{});
  running_server u({}, std::move(untrusted));
  // The thread count of 0 is wrong as well, yet the answer speaks of trust, which shows that trust
  // is checked before the count.
  expect_answers(u, {
    {call("start_mining", R"({"threads_count":0})"), "-1", "This command requires a trusted daemon."},
  });
}

TEST(wallet_rpc_on_daemon, scan_tx_checks_every_id_first)
{
  auto& chain = shared_proof_chain();
  running_server s({}, kavrel_test::proof_owner_wallet());
  const std::string fund = quex::hex_of(quillstone::get_transaction_hash(chain.fund_tx));
  // In the first call the good id comes first and the second lacks a digit, 63 instead of 64, so
  // the call is refused even though it begins with an id that could be scanned. The second call
  // shows that a repeated id is no error.
  expect_answers(s, {
    {call("scan_tx", R"({"txids":[")" + fund + R"(",")" + fund.substr(1) + "\"]}"), "-8", "TX ID has invalid format"},
    {call("scan_tx", R"({"txids":[")" + fund + R"(",")" + fund + "\"]}"), "ok", "{}"},
  });
}

TEST(wallet_rpc_on_daemon, auto_refresh_sets_the_period_without_a_wallet)
{
  // A period of 0 means two things here. In a request it asks for the default, so 0 gives 20; in
  // the server's own field it means that refreshing is off, which is what "enable":false leaves
  // even with a period of 7 beside it. An empty request counts as enabled with the default.
  const struct
  {
    std::string params;
    std::uint32_t period;
  } cases[] = {
    {R"({"enable":true,"period":0})", 20},
    {R"({"period":7})", 7},
    {R"({"enable":false,"period":7})", 0},
    {"{}", 20},
  };
  for (const auto& c : cases)
  {
    // A new server for each case, so that a period left by the case before cannot make this one
    // pass.
    running_server s({}, nullptr);
    expect_answers(s, {{call("auto_refresh", c.params), "ok", "{}"}});
    // The server is stopped before its field is read directly from the test's thread.
    s.stop();
    EXPECT_EQ(server_peek::refresh_period(*s.server), c.period) << c.params;
  }
  running_server r({"--restricted-rpc"}, nullptr);
  expect_answers(r, {{call("auto_refresh"), "-7", "Command unavailable in restricted mode."}});
}

TEST(wallet_rpc_on_daemon, refresh_and_rescans_follow_the_daemon)
{
  auto& chain = shared_proof_chain();
  {
    // The inner block ends this server and its wallet before the owner's server, which takes the
    // same name, is made.
    auto fresh = kavrel_test::wallet_for(*chain.daemon);
    tools::wallet2_test_access::setup_new_blockchain(*fresh);
    running_server s({}, std::move(fresh));
    // How many blocks the first refresh fetches depends on the shared chain, so the test looks for
    // the field's name and fixes no number. The second refresh starts at the top and can be held
    // to exactly 0.
    const answer first = python_call(s, call("refresh"));
    EXPECT_EQ(first.code, "ok") << first.text;
    EXPECT_NE(first.text.find("\"blocks_fetched\":"), std::string::npos) << first.text;
    EXPECT_NE(first.text.find("\"received_money\":false"), std::string::npos) << first.text;
    expect_answers(s, {
      {call("refresh"), "ok", R"({"blocks_fetched":0,"received_money":false})"},
      {call("rescan_blockchain", R"({"hard":true})"), "ok", "{}"},
      {call("rescan_blockchain"), "ok", "{}"},
    });
  }
  // The owner's outputs have key images: one request asks about all.
  running_server s({}, kavrel_test::proof_owner_wallet());
  // A starting value again, since the shared daemon may have been asked before this test.
  const std::size_t asked = chain.daemon->calls("/is_key_image_spent");
  expect_answers(s, {{call("rescan_spent"), "ok", "{}"}});
  EXPECT_EQ(chain.daemon->calls("/is_key_image_spent") - asked, 1u);
  // A rescan that gets an error from the daemon has to report it and not answer "ok" with statuses
  // it could not learn.
  chain.daemon->fail("/is_key_image_spent", kavrel_test::daemon_fault::rpc_error);
  EXPECT_EQ(python_call(s, call("rescan_spent")).code, "-1");
  chain.daemon->clear_faults();

  running_server r({"--restricted-rpc"}, kavrel_test::proof_owner_wallet());
  running_server none({}, nullptr);
  // The methods are called without parameters. Restricted mode and a missing wallet give different
  // codes, -7 and -13, so each refusal can be told from the other.
  for (const char* method : {"refresh", "rescan_blockchain", "rescan_spent"})
  {
    expect_answers(r, {{call(method), "-7", "Command unavailable in restricted mode."}});
    expect_answers(none, {{call(method), "-13", "No wallet file"}});
  }
}

TEST(wallet_rpc_on_daemon, reads_run_side_by_side_while_the_automatic_refresh_follows_the_chain)
{
  // A chain of 40 coinbases paying the wallet, served two blocks at a time,
  // each answer 20 ms late: the automatic refresh takes many steps while
  // four clients read the wallet all along.
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  tools::wallet2_test_access::setup_new_blockchain(*w);
  // Scanning from height 0 leaves no coinbase out. With a later start the wallet's balance would
  // fall short of the total summed from the whole chain at the end.
  w->set_refresh_from_block_height(0);
  // Dated now: no older than the wallet, so scanned.
  daemon.date_blocks_by_the_clock();
  // Copied out now, because the wallet is moved into the server below while the keys are still
  // needed at the end to work out the expected balance.
  const quillstone::account_keys keys = w->get_account().get_keys();
  const quillstone::account_public_address address = keys.m_account_address;
  for (int i = 0; i < 40; ++i)
    daemon.add_block(address);
  // Lets the daemon build its own answer, then decodes it, cuts it to two blocks and encodes it
  // again. Forty blocks at two an answer need at least 20 answers, so at 20 ms each the refresh
  // lasts 400 ms or longer, time enough for the readers to fall between its steps.
  daemon.set_handler("/getblocks.bin", [](const std::string&, const std::function<std::string()>& builtin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
    if (res.blocks.size() > 2)
    {
      res.blocks.resize(2);
      // The output indices run parallel to the blocks, one entry for each, so both lists must be
      // cut to the same length.
      res.output_indices.resize(2);
    }
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    // Built with an explicit length because the binary answer may hold zero bytes, at which a
    // plain C string would end.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
  // Started once the handler is in place, so the first blocks already arrive slowly. Being
  // declared after the daemon, the server is destroyed before it and cannot be left refreshing
  // from a daemon that is gone.
  running_server s({}, std::move(w));

  // Four threads each keep one connection and go through the six calls from a different start, (n
  // + k) % 6, so different methods meet at the server. The first request carries no credentials;
  // its 401 brings the digest challenge, with which the second attempt is signed, and later
  // requests reuse it until another 401 replaces it. Two lines are printed: the outcomes by kind,
  // with the varying number of successes replaced by "all", then the lowest and highest height
  // seen.
  static const char* const script = R"PY(
import http.client, json, sys, threading, time, urllib.request
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
calls = [("get_balance", {"all_accounts": True}), ("get_transfers", {"in": True, "out": True}),
         ("incoming_transfers", {"transfer_type": "all"}), ("get_address", {}), ("get_height", {}),
         ("get_bulk_payments", {"payment_ids": [], "min_block_height": 0})]
url = "http://127.0.0.1:%d/json_rpc" % port
codes, lock, heights = {}, threading.Lock(), []
# Each client reads at least 60 times, and on until the clients saw the
# refresh move (an optimised build answers 240 reads before its first step).
deadline = time.monotonic() + 60
def moved():
    with lock:
        return len(heights) > 1 and min(heights) < max(heights)
def client(k):
    manager = urllib.request.HTTPPasswordMgr()
    manager.add_password("kavrel-rpc", url, user, password)
    digest = urllib.request.AbstractDigestAuthHandler(manager)
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    challenge = None
    n = 0
    while n < 60 or (not moved() and time.monotonic() < deadline):
        method, params = calls[(n + k) % len(calls)]
        n += 1
        body = json.dumps({"jsonrpc": "2.0", "id": n, "method": method, "params": params}).encode()
        for attempt in range(2):
            headers = {"Content-Type": "application/json"}
            if challenge is not None:
                headers["Authorization"] = "Digest " + digest.get_authorization(urllib.request.Request(url, data=body), challenge)
            c.request("POST", "/json_rpc", body=body, headers=headers)
            r = c.getresponse(); raw = r.read()
            if r.status != 401:
                break
            text = r.msg.get_all("WWW-authenticate")[0]
            challenge = urllib.request.parse_keqv_list(urllib.request.parse_http_list(text.split(" ", 1)[1]))
        a = json.loads(raw)
        key = "ok" if "result" in a else str(a["error"]["code"]) + " " + a["error"]["message"]
        with lock:
            codes[key] = codes.get(key, 0) + 1
            if method == "get_height" and "result" in a:
                heights.append(a["result"]["height"])
threads = [threading.Thread(target=client, args=(k,)) for k in range(4)]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps({k: ("all" if k == "ok" else v) for k, v in codes.items()}, sort_keys=True))
print(min(heights), max(heights))
)PY";
  const auto r = kavrel_test::run_python(script, "", {std::to_string(s.port), user, password});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Every read answered, none told the wallet was busy: only the refresh
  // held it, one step at a time, lending it while it waited.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "{\"ok\": \"all\"}") << r.out;
  // The clients saw the refresh move.
  std::istringstream heights(r.out.substr(r.out.find('\n') + 1));
  // Starting from zeros, a missing second line of output leaves 0 < 0 and fails the check below.
  std::uint64_t low = 0, high = 0;
  heights >> low >> high;
  EXPECT_LT(low, high) << r.out;

  // Once at the top, the balance is the coinbases'.
  for (int i = 0; i < 600 && python_call(s, call("get_height")).text != "{\"height\":" + std::to_string(daemon.height()) + "}"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 600 pauses of 50 ms, 30 s of sleeping, without failing by
  // itself. A wallet still behind by then shows up here as a wrong balance.
  const answer balance = python_call(s, call("get_balance"));
  ASSERT_EQ(balance.code, "ok");
  // The expected sum is worked out from the daemon's chain with the wallet's keys, not from what
  // the wallet recorded. The comma after the number in the check matters: without it a total of 12
  // would also match a balance of 123.
  std::uint64_t total = 0;
  for (const auto& out : daemon.find_outputs(keys, {{address.m_spend_public_key, {0, 0}}}))
    total += out.amount;
  EXPECT_NE(balance.text.find("\"balance\":" + std::to_string(total) + ","), std::string::npos) << balance.text;
  daemon.set_handler("/getblocks.bin", {});
}

TEST(wallet_rpc_on_daemon, a_long_rescan_leaves_other_clients_quick_answers)
{
  // 40 coinbases paying the wallet; once it is at the top, the daemon
  // serves blocks two at a time, each answer 60 ms late, so a rescan takes
  // a second or more.
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  tools::wallet2_test_access::setup_new_blockchain(*w);
  w->set_refresh_from_block_height(0);
  daemon.date_blocks_by_the_clock();
  const quillstone::account_keys keys = w->get_account().get_keys();
  for (int i = 0; i < 40; ++i)
    daemon.add_block(keys.m_account_address);
  running_server s({}, std::move(w));
  // Brings the wallet to the top while the daemon still answers at full speed, so the slow handler
  // set below affects the rescan and not this preparation.
  ASSERT_EQ(python_call(s, call("refresh")).code, "ok");
  const answer before = python_call(s, call("get_balance"));
  ASSERT_EQ(before.code, "ok");

  // Counted where the daemon's handler runs and polled by the test's thread, hence atomic. The
  // handler holds a reference to it, so the handler is taken off again before the test ends.
  std::atomic<int> pulls{0};
  daemon.set_handler("/getblocks.bin", [&pulls](const std::string&, const std::function<std::string()>& builtin) {
    ++pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(builtin())));
    if (res.blocks.size() > 2)
    {
      res.blocks.resize(2);
      res.output_indices.resize(2);
    }
    quex::byte_slice out;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
  // Set after the answers are stored, so a true value means that the rescan call has returned. The
  // vector itself is not atomic: the thread fills it, and the test reads it only after the join.
  std::atomic<bool> done{false};
  std::vector<timed_answer> rescan;
  std::thread rescanner([&] {
    rescan = timed_calls(s, {call("rescan_blockchain")});
    done = true;
  });
  // Waits up to 500 pauses of 10 ms, 5 s, for the third request for blocks. Without it the calls
  // below could be made before the rescan had begun.
  for (int i = 0; i < 500 && pulls < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked while the rescan runs: what needs no wallet is answered, what
  // reads it is answered or told the wallet is busy, all at once.
  const auto answers = timed_calls(s, {call("get_version"), call("get_balance"), call("get_height")});
  // Read directly after the calls and before the join, since after the join it would be false in
  // every run.
  const bool still_running = !done;
  // Joined before the next ASSERT: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable terminates the program.
  rescanner.join();
  daemon.set_handler("/getblocks.bin", {});
  ASSERT_TRUE(still_running) << "the rescan ended before the other calls were made";
  ASSERT_EQ(answers.size(), 3u);
  // get_version needs no wallet, so "busy" is not accepted for it, although the loop below allows
  // -53 for the three answers alike.
  EXPECT_EQ(answers[0].got.code, "ok");
  for (const auto& a : answers)
  {
    EXPECT_TRUE(a.got.code == "ok" || a.got.code == "-53") << a.got.code << " " << a.got.text;
    EXPECT_LT(a.ms, 1000) << a.got.text;
  }
  ASSERT_EQ(rescan.size(), 1u);
  EXPECT_EQ(rescan[0].got.code, "ok") << rescan[0].got.text;
  // Forty blocks at two an answer are at least 20 answers of 60 ms, 1200 ms together. This
  // confirms that the rescan was slow enough for the quick answers above to mean something.
  EXPECT_GT(rescan[0].ms, 1000);
  // The rescan found everything again.
  EXPECT_EQ(python_call(s, call("get_balance")).text, before.text);
}

TEST(wallet_rpc_on_daemon, background_sync_methods_check_then_take_the_spend_key_out_and_back)
{
  auto& chain = shared_proof_chain();
  auto wallet = kavrel_test::wallet_for(*chain.daemon);
  // The same password is sent in the calls below; the wallet needs one for a wrong password to be
  // refused.
  tools::wallet2_test_access::setup_keys(*wallet, quex::wipeable_string("wallet pw"));
  tools::wallet2_test_access::setup_new_blockchain(*wallet);
  quex::wipeable_string words;
  // The seed is taken while the wallet still holds its spend key and is in the test's hands. It is
  // what brings the key back at the end, after background sync has taken it out.
  ASSERT_TRUE(crypto::ElectrumWords::bytes_to_words(
    wallet->get_account().get_keys().m_spend_secret_key, words, "English"));
  const std::string seed(words.data(), words.size());
  running_server s({}, std::move(wallet));

  // The code must match exactly, the text only has to occur in the answer, so longer messages and
  // answers with varying numbers can be checked too.
  const auto code_and_text = [&](const std::string& body, const std::string& code, const std::string& text) {
    const answer a = python_call(s, body);
    EXPECT_EQ(a.code, code) << body << " -> " << a.text;
    EXPECT_NE(a.text.find(text), std::string::npos) << body << " -> " << a.text;
  };
  // Sends the right wallet password; `extra` starts with its own comma. The case of a wrong
  // password is therefore written out by hand below.
  const auto setup = [](const std::string& type, const std::string& extra = "") {
    return call("setup_background_sync",
                R"({"background_sync_type":")" + type + R"(","wallet_password":"wallet pw")" + extra + "}");
  };
  // These refusals come before the one setup that succeeds, so each starts from a wallet without
  // background sync.
  code_and_text(call("start_background_sync"), "-1", "must setup background sync first");
  code_and_text(setup("Off"), "-1", "Unknown background sync type");
  code_and_text(setup("custom-background-password", R"(,"background_cache_password":"wallet pw")"), "-1",
                "custom background password must be different than wallet password");
  code_and_text(call("setup_background_sync", R"({"background_sync_type":"reuse-wallet-password",)"
                                              R"("wallet_password":"wrong"})"),
                "-22", "Invalid password.");
  // A cache password given with another mode is not looked at.
  code_and_text(setup("reuse-wallet-password", R"(,"background_cache_password":"ignored")"), "ok", "{}");
  code_and_text(call("start_background_sync"), "ok", "{}");
  // While syncing the wallet refreshes, but rescans are refused.
  code_and_text(call("refresh"), "ok", "blocks_fetched");
  // The same call is made again after the successful stop, where it must answer "ok"; the pair
  // shows the state being entered and left.
  expect_answers(s, {{call("rescan_spent"), "-52", "This command is disabled while background syncing. Stop background syncing to use this command."}});

  const auto stop = [](const std::string& params) { return call("stop_background_sync", params); };
  // No seed is given here either, yet the answer is about the password, so the password is checked
  // before the key.
  code_and_text(stop(R"({"wallet_password":"wrong"})"), "-22", "Invalid password.");
  // No wallet file: only the key itself can bring the spend key back.
  code_and_text(stop(R"({"wallet_password":"wallet pw"})"), "-1", "invalid spend key");
  code_and_text(stop(R"({"wallet_password":"wallet pw","seed":"not a seed at all"})"), "-1",
                "Electrum-style word list failed verification");
  // The text has 17 characters, with 1025 spaces 1042 bytes, over the limit of 1024. The words are
  // the same bad ones as before but the message differs, so the length is checked before the words
  // are read.
  code_and_text(stop(R"({"wallet_password":"wallet pw","seed":"not a seed at all)" + std::string(1025, ' ') + "\"}"),
                "-1", "The seed is longer than 1024 bytes, longer than any seed phrase");
  // The words are the right ones, but the offset turns them into another key, so the list passes
  // its check and the comparison with the wallet's key fails.
  code_and_text(stop(R"({"wallet_password":"wallet pw","seed":")" + seed + R"(","seed_offset":"x"})"), "-1",
                "invalid spend key");
  // Succeeds after five refused tries, so a failed stop leaves the wallet syncing and open to
  // another attempt.
  code_and_text(stop(R"({"wallet_password":"wallet pw","seed":")" + seed + "\"}"), "ok", "{}");
  code_and_text(call("rescan_spent"), "ok", "{}");

  running_server r({"--restricted-rpc"}, kavrel_test::proof_owner_wallet());
  running_server none({}, nullptr);
  // None of the calls has parameters, so the answers also show that these two guards come before
  // the fields are looked at.
  for (const char* method : {"setup_background_sync", "start_background_sync", "stop_background_sync"})
  {
    expect_answers(r, {{call(method), "-7", "Command unavailable in restricted mode."}});
    expect_answers(none, {{call(method), "-13", "No wallet file"}});
  }
}
