// The server runner in process, with the engine's operations replaced by
// fakes: the secret-key check, the initial refresh made once the server
// listens (and a signal during it, a normal stop), a signal while serving,
// and alias names resolving only while a runner lives.
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <csignal>
#include <cstring>
#include <thread>

#include "background_process.h"
#include "dns_test_server.h"
#include "log_capture.h"
#include "quillstone_basic/address_text.h"
#include "rpc/rpc_args.h"
#include "test_support.h"
#include "wallet2_test_access.h"
#include "wallet/program/wallet_args.h"
#include "wallet/program/wallet_rpc_runner.h"

namespace
{
  namespace po = boost::program_options;

  // Runs args through the real option declarations and parser, so the tests below hand the runner
  // the same kind of map a command line gives it. An option that none of these groups declares
  // makes the parser throw, so a misspelt one fails the test.
  po::variables_map options(const std::vector<std::string>& args)
  {
    po::options_description desc;
    tools::wallet2::init_options(desc);
    tools::wallet_rpc_server::init_options(desc);
    quillstone::rpc_args::init_options(desc);
    command_line::add_arg(desc, wallet_args::arg_wallet_file());
    command_line::add_arg(desc, wallet_args::arg_generate_from_json());
    command_line::add_arg(desc, wallet_args::arg_rpc_client_secret_key());
    // These two have no shared descriptor here and are declared by name. A bool_switch defaults to
    // false, so both keys are in the map even when the option is not passed.
    desc.add_options()("prompt-for-password", po::bool_switch())("no-initial-sync", po::bool_switch());
    // The parser skips argv[0] as the program's name; without this entry the first real option
    // would be dropped. The pointers pushed after it borrow from args, which outlives the parse.
    std::vector<const char*> argv{"test"};
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    po::variables_map vm;
    po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    po::notify(vm);
    return vm;
  }

  // What the fakes saw.
  struct engine_log
  {
    // One entry per call of the fake key setter, so an empty list means the run ended before any
    // key reached the engine.
    std::vector<std::string> key_hex;
    int stores = 0;
  };

  // The lambdas keep a reference to log, so it must outlive the runner that takes these services.
  // Members not replaced here keep their defaults.
  tools::wallet_rpc_runner_services fake_engine(engine_log& log)
  {
    tools::wallet_rpc_runner_services s;
    // Ignores the file name and the password, so a test can pass --wallet-file=w with no such file
    // on disk.
    s.open_wallet = [](const po::variables_map&, const std::string&, const tools::wallet2::password_prompter&) {
      return std::make_unique<tools::wallet2>(quillstone::TESTNET);
    };
    s.set_rpc_client_secret_key = [&log](tools::wallet2&, const crypto::secret_key& key) {
      log.key_hex.push_back(kavrel_test::to_hex(&key, sizeof(key)));
    };
    s.store = [&log](tools::wallet2&) { ++log.stores; };
    return s;
  }

  // Builds a runner and blocks in its run() until the server stops or fails to start; the result
  // is run()'s own. The ready callback has to be registered before run(), and an empty one is not
  // registered at all.
  bool run(const std::vector<std::string>& args, tools::wallet_rpc_runner_services services,
           const std::function<void()>& ready = {},
           tools::wallet_rpc_server_services server_services = tools::wallet_rpc_server_services())
  {
    const po::variables_map vm = options(args);
    tools::t_daemon runner(vm, std::make_unique<tools::wallet_rpc_server>(std::move(server_services)),
                           std::move(services));
    if (ready)
      runner.on_ready(ready);
    return runner.run();
  }
}

TEST(wallet_rpc_runner, client_secret_key_must_be_64_hex_digits_in_either_case)
{
  const std::string port = std::to_string(kavrel_test::free_loopback_port());
  // 62 digits plus 2 make the 64 of a 32-byte key. Both spellings stand for the same bytes, 31
  // times aa and then 0f.
  const std::string lower = std::string(62, 'a') + "0f", upper = std::string(62, 'A') + "0F";
  struct row
  {
    std::string key;
    bool accepted;
  };
  // The refused rows have 63 digits, 65 digits, and 64 characters of which the last, g, is no hex
  // digit.
  const row rows[] = {
    {lower, true}, {upper, true}, {lower.substr(1), false}, {lower + "0", false}, {lower.substr(1) + "g", false},
  };
  for (const row& r : rows)
  {
    engine_log log;
    kavrel_test::log_capture captured("wallet.rpc:ERROR");
    // A refused bind address ends the run after the key step.
    EXPECT_FALSE(run({"--rpc-bind-port=" + port, "--wallet-file=w", "--no-initial-sync", "--rpc-bind-ip=localhost",
                      "--rpc-client-secret-key=" + r.key},
                     fake_engine(log)));
    // The run returns false for accepted and refused keys alike, so only the recorded key and the
    // logged error tell the two apart.
    if (r.accepted)
    {
      ASSERT_EQ(log.key_hex.size(), 1u) << r.key;
      // The upper-case row is compared with the lower-case text too: the fake logs the decoded
      // bytes, so the case typed must make no difference.
      EXPECT_EQ(log.key_hex[0], lower);
      EXPECT_TRUE(captured.has("Failed to initialize wallet RPC server"));
    }
    else
    {
      EXPECT_TRUE(log.key_hex.empty()) << r.key;
      EXPECT_TRUE(captured.has("rpc-client-secret-key: RPC client secret key should be 32 byte in hex format"))
        << r.key;
    }
  }
}

TEST(wallet_rpc_runner, the_initial_refresh_runs_once_listening_and_a_terminate_during_it_is_a_normal_stop)
{
  // With the initial sync skipped, the automatic refresh still calls the same fake, so the wait
  // for a first step ends in both passes.
  for (const bool skipped : {false, true})
  {
    SCOPED_TRACE(skipped ? "--no-initial-sync" : "initial sync");
    const std::uint16_t port = kavrel_test::free_loopback_port();
    engine_log log;
    // A refresh step stuck for a second, as with a daemon that answers
    // slowly; what matters is that the server already listens.
    std::atomic<int> steps{0};
    std::atomic<std::uint64_t> first_limit{0};
    std::atomic<bool> listening_during_refresh{false};
    tools::wallet_rpc_server_services server_services;
    server_services.refresh = [&](tools::wallet2&, std::uint64_t max_blocks, std::uint64_t&, bool&) {
      if (steps++ == 0)
        first_limit = max_blocks;
      // Once true it stays true, so a later step that finds the port already closed during the
      // stop cannot undo it.
      listening_during_refresh = listening_during_refresh || kavrel_test::port_accepts(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    };
    std::thread signaller;
    std::chrono::steady_clock::time_point signalled;
    std::vector<std::string> args{"--rpc-bind-port=" + std::to_string(port), "--wallet-file=w",
                                  "--disable-rpc-login", "--rpc-ssl=disabled"};
    if (skipped)
      args.push_back("--no-initial-sync");
    const bool stopped = run(
      args, fake_engine(log),
      [&] {
        // The wait has a thread of its own so that the callback returns at once and does not hold
        // up the runner.
        signaller = std::thread([&] {
          // The fake counts a step before it sleeps, so the signal is sent while that first
          // one-second step is still under way.
          kavrel_test::poll_until([&] { return steps > 0; });
          signalled = std::chrono::steady_clock::now();
          ::kill(::getpid(), SIGTERM);
        });
      },
      server_services);
    // Joining first makes the thread's write to signalled visible to the timing check below, and a
    // thread still joinable when destroyed would end the whole test program.
    signaller.join();
    EXPECT_TRUE(stopped);
    EXPECT_GE(steps, 1);
    EXPECT_TRUE(listening_during_refresh);
    // The first step runs to the daemon's height unless skipped; then the
    // automatic refresh's steps follow.
    EXPECT_EQ(first_limit, skipped ? tools::wallet_rpc_server::auto_refresh_max_blocks : UINT64_MAX);
    // A step already sleeping may have to finish, which takes up to a second; five leave room for
    // that but not for a long run of further steps.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_FALSE(kavrel_test::port_accepts(port));
  }
}

TEST(wallet_rpc_runner, terminate_while_serving_is_a_normal_stop)
{
  const std::uint16_t port = kavrel_test::free_loopback_port();
  kavrel_test::temp_dir dir;
  std::thread signaller;
  std::chrono::steady_clock::time_point signalled;
  // What is timed is the stop, from the signal on: the start of a server
  // on a busy machine is not.
  const bool stopped = run({"--rpc-bind-port=" + std::to_string(port), "--wallet-dir=" + dir.path(),
                            "--disable-rpc-login", "--rpc-ssl=disabled"},
                           tools::wallet_rpc_runner_services(), [&] {
                             signaller = std::thread([port, &signalled] {
                               // Waits for an accepted connection, so the signal reaches a server
                               // that is serving and not one still starting.
                               kavrel_test::poll_until([port] { return kavrel_test::port_accepts(port); });
                               signalled = std::chrono::steady_clock::now();
                               ::kill(::getpid(), SIGTERM);
                             });
                           });
  signaller.join();
  EXPECT_TRUE(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
  EXPECT_FALSE(kavrel_test::port_accepts(port));
}

TEST(wallet_rpc_runner, a_wallet_file_is_opened_with_its_password_and_given_the_client_key)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  std::string address;
  {
    // The block destroys this wallet object before the runner opens the same file.
    tools::wallet2 w(quillstone::TESTNET);
    tools::wallet2_test_access::set_offline(w);
    w.generate(path, quex::wipeable_string("pw"));
    address = w.get_account().get_public_address_str(quillstone::TESTNET);
  }
  const std::string port = std::to_string(kavrel_test::free_loopback_port());
  const std::string key = std::string(62, 'a') + "0f";
  struct row
  {
    std::string password;
    bool opened;
  };
  for (const row& r : {row{"pw", true}, row{"wrong", false}})
  {
    std::vector<std::string> opened;
    tools::wallet_rpc_runner_services services;
    // The default setter is copied out before it is replaced: the wrapper below calls it, and
    // going through the member instead would call the wrapper again.
    const auto set_key = services.set_rpc_client_secret_key;
    services.set_rpc_client_secret_key = [&](tools::wallet2& w, const crypto::secret_key& k) {
      // Recording the address shows that the wallet given the key is the one generated above. A
      // wrong password must leave the list empty.
      opened.push_back(w.get_account().get_public_address_str(quillstone::TESTNET));
      set_key(w, k);
    };
    kavrel_test::log_capture captured("wallet.rpc:ERROR");
    // A refused bind address ends the run after the key step.
    EXPECT_FALSE(run({"--testnet", "--offline", "--rpc-bind-port=" + port, "--wallet-file=" + path,
                      "--password=" + r.password, "--no-initial-sync", "--rpc-bind-ip=localhost",
                      "--rpc-client-secret-key=" + key},
                     services));
    if (r.opened)
    {
      EXPECT_EQ(opened, std::vector<std::string>{address});
      EXPECT_TRUE(captured.has("Failed to initialize wallet RPC server"));
    }
    else
    {
      EXPECT_TRUE(opened.empty());
      EXPECT_TRUE(captured.has("Wallet initialization failed: invalid password")) << captured.all_text();
    }
  }
}

TEST(wallet_rpc_runner, alias_names_resolve_through_dns_while_a_runner_lives)
{
  if (!kavrel_test::dns_test_server::missing_tools().empty())
    GTEST_FAIL() << kavrel_test::dns_test_server::missing_tools();
  tools::wallet2 w(quillstone::TESTNET);
  tools::wallet2_test_access::set_offline(w);
  w.generate("", quex::wipeable_string("pw"));
  const std::string address = w.get_account().get_public_address_str(quillstone::TESTNET);
  kavrel_test::dns_test_server server("pay IN TXT \"oa1:kvr recipient_address=" + address + ";\"\n");
  ASSERT_EQ(server.error(), "");
  kavrel_test::shared_resolver_on shared(server);
  // Accepts the first address found only if the answer was validated by DNSSEC; otherwise the
  // empty string refuses it. A successful lookup below therefore also proves validation.
  const auto first_validated = [](const std::string&, const std::vector<std::string>& found, bool dnssec_valid) {
    return dnssec_valid && !found.empty() ? found.front() : std::string();
  };
  // Compares the parsed address as text with the wallet's own, so resolving to some other address
  // counts as failure.
  const auto resolves = [&] {
    quillstone::address_parse_info info;
    return quillstone::get_account_address_from_str_or_url(info, quillstone::TESTNET, "pay@valid.kvrtest",
                                                           first_validated) &&
           quillstone::get_account_address_as_str(quillstone::TESTNET, false, info.address) == address;
  };
  // The DNS server and its record are already up, so this failure comes from there being no
  // runner.
  EXPECT_FALSE(resolves());
  {
    const po::variables_map vm = options({"--testnet", "--offline", "--rpc-bind-port=" + std::to_string(kavrel_test::free_loopback_port())});
    // The runner is only constructed and run() is not called: its lifetime alone must switch alias
    // lookup on, and its destruction off again.
    tools::t_daemon runner(vm, std::make_unique<tools::wallet_rpc_server>(), tools::wallet_rpc_runner_services());
    EXPECT_TRUE(resolves());
  }
  EXPECT_FALSE(resolves());
}
