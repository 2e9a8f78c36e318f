// The program as a process: exit codes and messages of the option checks,
// secrets hidden from the process list, signals, detaching with a PID file,
// TLS as openssl and curl see it, serving beside a daemon that never answers,
// storing its wallet while clients hold every descriptor it may have.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <fstream>
#include <sstream>
#include <thread>

#include "background_process.h"
#include "silent_daemon.h"
#include "test_support.h"

namespace
{
  const std::string program = KAVREL_WALLET_RPC;

  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The generated login, once the server has put its file in place (it
  // does so after its port takes connections, renaming over the file an
  // earlier run left, whose login is `earlier`); empty after 30 s without.
  std::string wait_login_file(const std::string& path, const std::string& earlier = {})
  {
    for (int i = 0; i < 3000; ++i)
    {
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && st.st_size > 0)
      {
        std::string login = read_file(path);
        if (login != earlier)
          return login;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // The program started in `cwd` with its output (both streams) to a file;
  // with a `descriptor_limit`, under that RLIMIT_NOFILE and holding no
  // descriptor of the test's beyond the three streams.
  class program_process
  {
  public:
    program_process(const std::vector<std::string>& args, const std::string& cwd, rlim_t descriptor_limit = 0)
      : m_output(cwd + "/output." + std::to_string(++s_count))
    {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (std::string& a : argv)
        raw.push_back(&a[0]);
      raw.push_back(nullptr);
      std::vector<std::string> environment;
      for (char** e = environ; *e; ++e)
        if (descriptor_limit == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) != 0)
          environment.emplace_back(*e);
      if (descriptor_limit != 0)
      {
        // The undefined-behaviour checker of the sanitizer build tells an
        // object's dynamic type by reading its memory through a pipe, which
        // a process with no descriptor left cannot make: it would take every
        // object it had not met before for a bad one. That check is left out
        // there; the others stay.
        const std::string suppressions = cwd + "/dynamic-type.supp";
        std::ofstream(suppressions) << "vptr:*\n";
        const char* const options = std::getenv("UBSAN_OPTIONS");
        environment.push_back("UBSAN_OPTIONS=" + std::string(options ? options : "") + (options ? ":" : "") +
                              "suppressions=" + suppressions);
      }
      std::vector<char*> raw_environment;
      for (std::string& e : environment)
        raw_environment.push_back(&e[0]);
      raw_environment.push_back(nullptr);
      m_pid = ::fork();
      if (m_pid == 0)
      {
        ::setpgid(0, 0);
        if (::chdir(cwd.c_str()) != 0)
          ::_exit(126);
        const int out = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        if (descriptor_limit != 0)
        {
          for (int fd = 3; fd < 4096; ++fd)
            ::close(fd);
          const rlimit limit{descriptor_limit, descriptor_limit};
          if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(125);
        }
        ::execve(raw[0], raw.data(), raw_environment.data());
        ::_exit(127);
      }
    }
    ~program_process()
    {
      if (m_pid > 0)
      {
        ::kill(-m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
      }
    }

    pid_t pid() const { return m_pid; }
    std::string output() const { return read_file(m_output); }

    // The exit code, 128 + signal, or -1 when still running after 60 s (a
    // stop saves the wallet, which a busy disk may make slow).
    int wait()
    {
      int code = -1;
      kavrel_test::poll_until([&] {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
          return false;
        m_pid = -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      });
      return code;
    }

    // Whether the program listens on `port` within 60 s; false at once when
    // it ended.
    bool wait_listening(std::uint16_t port)
    {
      bool listening = false;
      kavrel_test::poll_until([&] {
        listening = kavrel_test::port_accepts(port);
        int status = 0;
        if (listening || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
          return listening;
        m_pid = -1;
        return true;
      });
      return listening;
    }

  private:
    static inline int s_count = 0;
    std::string m_output;
    pid_t m_pid = -1;
  };

  struct finished
  {
    int code;
    std::string output;
  };

  finished run_program(const std::vector<std::string>& args, const std::string& cwd)
  {
    program_process p(args, cwd);
    const int code = p.wait();
    return {code, p.output()};
  }

  kavrel_test::command_result curl(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"curl", "-s", "-S", "--http1.1", "--noproxy", "*", "--max-time", "15"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kavrel_test::run_command(argv);
  }

  const std::string get_version = R"({"jsonrpc":"2.0","id":1,"method":"get_version"})";

  // A wallet description for --generate-from-json, at "w.json" in `dir`,
  // of the wallet file `wallet` with the password "pw". A spend key of 1:
  // a scalar, and all a description needs.
  void write_description(const kavrel_test::temp_dir& dir, const std::string& wallet)
  {
    std::ofstream json(dir.file("w.json"));
    json << R"({"version": 1, "filename": ")" << wallet << R"(", "password": "pw", "spendkey": "01)"
         << std::string(62, '0') << R"("})";
  }
}

TEST(wallet_rpc_main, help_version_and_option_checks_exit_with_their_codes_and_messages)
{
  kavrel_test::temp_dir dir;
  const std::string log = "--log-file=" + dir.file("log");
  const std::string port = "--rpc-bind-port=" + std::to_string(kavrel_test::free_loopback_port());
  const std::string wallet_dir = "--wallet-dir=" + dir.file("wallets");
  const std::string banner = "Kavrel 'Orvane Tesk' (v";
  struct row
  {
    std::vector<std::string> args;
    int code;
    std::string message;  // in the output
    std::string absent;   // not in the output
    std::vector<std::string> more = {};  // also in the output
  };
  const row rows[] = {
    // It says what it is, and what a restricted server answers.
    {{"--help"}, 0, "Usage:\n  kavrel-wallet-rpc [--wallet-file=<file>|--generate-from-json=<file>|--wallet-dir=<directory>] "
                    "[--rpc-bind-port=<port>]", "command line kavrel wallet", {"--max-log-file-size arg (=104850000)",
                    "--max-log-files arg (=50)", "kavrel-wallet-rpc is the Kavrel wallet server: it keeps one wallet",
                    "as JSON-RPC 2.0 on /json_rpc", "--restricted-rpc", "Serve the wallet for reading only.", "make_integrated_address,\n",
                    "Every other method is refused with", "--allow-mismatched-daemon-version"}},
    {{"--version"}, 0, banner, "Usage:"},
    {{"--help", "--version"}, 0, "--rpc-ssl-ca-certificates", ""},
    {{"--version", "--no-such-option"}, 1, "Failed to parse arguments: ", banner},
    {{log}, 1, "Failed to parse arguments: ", ""},
    {{log, port, "stray"}, 1, "Failed to parse arguments: ", ""},
    {{log, port, "--rpc-ssl-allow-any-cert"}, 1, "Failed to parse arguments: ", ""},
    {{log, port, "--config-file=" + dir.file("missing.conf")}, 1, "Can't find config file ", ""},
    {{log, port, "--testnet", "--stagenet", wallet_dir}, 1, "Can't specify more than one of --testnet and --stagenet", ""},
    {{log, port, "--wallet-file=a", "--generate-from-json=b", wallet_dir}, 1,
     "Can't specify more than one of --wallet-file and --generate-from-json", ""},
    {{log, port, wallet_dir, "--password-file=" + dir.file("pw"), "--wallet-file=a"}, 1,
     "--password-file is not allowed in combination with --wallet-dir", ""},
    {{log, port}, 1, "Must specify --wallet-file or --generate-from-json or --wallet-dir", ""},
    {{log, port, "--wallet-file=" + dir.file("none")}, 1, "Wallet initialization failed: ", ""},
    {{log, port, "--generate-from-json=" + dir.file("none.json")}, 1, "Error creating wallet: ", ""},
    {{log, port, wallet_dir, "--wallet-file=a"}, 1, "Failed to initialize wallet RPC server", ""},
    {{log, port, wallet_dir, "--disable-rpc-login", "--rpc-access-control-origins=http://page.example"}, 1,
     "--rpc-access-control-origins needs a login", ""},
    {{log, port, wallet_dir, "--rpc-bind-ip=0.0.0.0"}, 1, "--rpc-bind-ip permits inbound unencrypted external", ""},
    {{log, port, wallet_dir, "--rpc-ssl=ENABLED"}, 1, "Invalid argument for rpc-ssl", ""},
    {{log, port, wallet_dir, "--rpc-max-connections=2"}, 1, "rpc-max-connections-per-public-ip is bigger than", ""},
    // Confirming an external bind accepts plain text, not a server anyone
    // on the network may drive without a password.
    {{log, port, wallet_dir, "--disable-rpc-login", "--rpc-bind-ip=0.0.0.0", "--confirm-external-bind"}, 1,
     "--disable-rpc-login is refused on the non-loopback address 0.0.0.0", ""},
    {{log, port, wallet_dir, "--disable-rpc-login", "--rpc-use-ipv6", "--rpc-bind-ipv6-address=::",
      "--confirm-external-bind"}, 1, "--disable-rpc-login is refused on the non-loopback address ::", ""},
  };
  // All at once: each start costs the process set-up, which they can share
  // the machine's cores for.
  std::vector<std::unique_ptr<program_process>> started;
  for (const row& r : rows)
    started.push_back(std::make_unique<program_process>(r.args, dir.path()));
  for (std::size_t i = 0; i < std::size(rows); ++i)
  {
    const row& r = rows[i];
    const int code = started[i]->wait();
    const finished f{code, started[i]->output()};
    const std::string what = r.args.empty() ? "" : r.args.back();
    EXPECT_EQ(f.code, r.code) << what << "\n" << f.output;
    EXPECT_NE(f.output.find(r.message), std::string::npos) << what << "\n" << f.output;
    if (!r.absent.empty())
      EXPECT_EQ(f.output.find(r.absent), std::string::npos) << what << "\n" << f.output;
    for (const std::string& text : r.more)
      EXPECT_NE(f.output.find(text), std::string::npos) << what << ": " << text;
  }
}

TEST(wallet_rpc_main, a_port_that_is_no_decimal_port_is_refused_before_any_file_is_named)
{
  kavrel_test::temp_dir dir;
  const std::vector<std::string> ports = {"0", "65536", "8o80", "../x", "-1", "+80", " 80"};
  std::vector<std::unique_ptr<program_process>> started;
  for (const std::string& port : ports)
    started.push_back(std::make_unique<program_process>(
      std::vector<std::string>{"--log-file=" + dir.file("log"), "--rpc-bind-port=" + port,
                               "--wallet-dir=" + dir.file("wallets")},
      dir.path()));
  for (std::size_t i = 0; i < ports.size(); ++i)
  {
    const std::string& port = ports[i];
    const finished f{started[i]->wait(), started[i]->output()};
    EXPECT_EQ(f.code, 1) << port;
    EXPECT_NE(f.output.find("--rpc-bind-port must be a decimal port from 1 to 65535"), std::string::npos)
      << port << "\n" << f.output;
    EXPECT_FALSE(std::ifstream(dir.file("wallets")).good()) << "the wallet directory was made for " << port;
  }
}

TEST(wallet_rpc_main, serves_with_secrets_hidden_from_the_process_list_and_stops_on_terminate)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  // The port from a configuration file: the command line still wins for
  // what both give.
  {
    std::ofstream conf(dir.file("wallet.conf"));
    conf << "rpc-bind-port=" << port << "\nrpc-bind-ip=10.0.0.1\n";
  }
  // --rpc-login's whole value is hidden, user name included.
  const std::vector<std::string> secrets = {"S3cretRpcPass", "W4lletPass", "D4emonPass", std::string(64, 'c')};
  program_process p({"--log-file=" + dir.file("log"), "--config-file=" + dir.file("wallet.conf"),
                     "--rpc-bind-ip=127.0.0.1", "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled", "--rpc-login",
                     "alice:" + secrets[0], "--password=" + secrets[1], "--daemon-login=bob:" + secrets[2],
                     "--rpc-client-secret-key", secrets[3]},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();

  const std::string cmdline = read_file("/proc/" + std::to_string(p.pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("--rpc-login"), std::string::npos);
  EXPECT_NE(cmdline.find("--rpc-bind-ip=127.0.0.1"), std::string::npos) << "only secret values are hidden";
  for (const std::string& secret : secrets)
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << "the process list shows a secret";
  const std::string output = p.output();
  for (const std::string& name : {"--password ", "--rpc-login ", "--daemon-login ", "--rpc-client-secret-key "})
    EXPECT_NE(output.find(std::string(name) + "was given on the command line"), std::string::npos) << name;
  for (const std::string& secret : secrets)
    EXPECT_EQ(output.find(secret), std::string::npos) << "the output shows a secret";

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json_rpc";
  const auto answer = curl({"--digest", "-u", "alice:" + secrets[0], "-d", get_version, url});
  EXPECT_NE(answer.out.find("\"version\": 65565"), std::string::npos) << answer.out;
  const auto wrong = curl({"--digest", "-u", "alice:nope", "-o", "/dev/null", "-w", "%{http_code}", "-d",
                           get_version, url});
  EXPECT_EQ(wrong.out, "401");
  const auto none = curl({"-o", "/dev/null", "-w", "%{http_code}", "-d", get_version, url});
  EXPECT_EQ(none.out, "401");

  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.output();
  EXPECT_NE(p.output().find("Stopped wallet RPC server"), std::string::npos);
}

TEST(wallet_rpc_main, detach_returns_once_serving_and_fails_when_the_detached_start_up_fails)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::string pidfile = dir.file("rpc.pid");
  const std::vector<std::string> common{"--log-file=" + dir.file("log"), "--rpc-bind-port=" + std::to_string(port),
                                        "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled",
                                        "--disable-rpc-login", "--detach",
                                        "--pidfile=" + pidfile};

  const finished started = run_program(common, dir.path());
  ASSERT_EQ(started.code, 0) << started.output;
  EXPECT_NE(started.output.find("Forking to background..."), std::string::npos);
  EXPECT_TRUE(kavrel_test::port_accepts(port)) << "the launcher ended before the server listened";
  const pid_t daemon_pid = std::stoi(read_file(pidfile));
  ASSERT_GT(daemon_pid, 1);
  ASSERT_EQ(::kill(daemon_pid, 0), 0);

  // A second one with the PID file of the live one is refused.
  std::vector<std::string> second = common;
  second[1] = "--rpc-bind-port=" + std::to_string(kavrel_test::free_loopback_port());
  const finished refused = run_program(second, dir.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.output.find("PID file " + pidfile + " already exists and the PID therein is valid"),
            std::string::npos)
    << refused.output;

  ASSERT_EQ(::kill(daemon_pid, SIGTERM), 0);
  EXPECT_TRUE(kavrel_test::poll_until([&] { return ::kill(daemon_pid, 0) != 0; }))
    << "the detached server did not stop on SIGTERM";

  // A start-up that fails after the fork: the launcher says so.
  std::vector<std::string> failing = common;
  failing.push_back("--wallet-file=" + dir.file("w"));
  const finished failed = run_program(failing, dir.path());
  EXPECT_EQ(failed.code, 1) << failed.output;
}

TEST(wallet_rpc_main, wallets_made_and_opened_over_rpc_warn_of_no_password_on_the_command_line)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  program_process p({"--log-file=" + dir.file("log"), "--log-level=1", "--testnet", "--offline",
                     "--rpc-bind-port=" + std::to_string(port), "--wallet-dir=" + dir.file("wallets"),
                     "--rpc-ssl=disabled", "--disable-rpc-login"},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json_rpc";
  for (const std::string body :
       {R"({"jsonrpc":"2.0","id":1,"method":"create_wallet","params":{"filename":"w","password":"pw","language":"English"}})",
        R"({"jsonrpc":"2.0","id":2,"method":"close_wallet"})",
        R"({"jsonrpc":"2.0","id":3,"method":"open_wallet","params":{"filename":"w","password":"pw"}})"})
  {
    const auto answer = curl({"-H", "Content-Type: application/json", "-d", body, url});
    EXPECT_NE(answer.out.find("\"result\""), std::string::npos) << body << "\n" << answer.out;
  }
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.output();
  for (const std::string& text : {p.output(), read_file(dir.file("log"))})
  {
    EXPECT_EQ(text.find("--password"), std::string::npos) << text;
    EXPECT_EQ(text.find("can be seen by other users"), std::string::npos) << text;
  }
}

TEST(wallet_rpc_main, tls_enabled_and_autodetected_as_openssl_and_curl_see_it)
{
  kavrel_test::temp_dir dir;
  // The server's key and certificate from files, as openssl writes them.
  const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
  ASSERT_EQ(kavrel_test::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                                      "1", "-keyout", key, "-out", cert})
              .exit_code,
            0);
  for (const std::string mode : {"enabled", "autodetect"})
  {
    const std::uint16_t port = kavrel_test::free_loopback_port();
    program_process p({"--log-file=" + dir.file("log"), "--rpc-bind-port=" + std::to_string(port),
                       "--wallet-dir=" + dir.file("wallets"), "--rpc-login=u:p", "--rpc-ssl=" + mode,
                       "--rpc-ssl-private-key=" + key, "--rpc-ssl-certificate=" + cert},
                      dir.path());
    ASSERT_TRUE(p.wait_listening(port)) << p.output();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const auto handshake = kavrel_test::run_command({"openssl", "s_client", "-connect", address, "-brief"}, "");
    EXPECT_EQ(handshake.exit_code, 0) << mode;
    const auto tls = curl({"-k", "--digest", "-u", "u:p", "-d", get_version, "https://" + address + "/json_rpc"});
    EXPECT_NE(tls.out.find("\"version\": 65565"), std::string::npos) << mode << ": " << tls.out;
    const auto plain = curl({"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "u:p", "-d", get_version,
                             "http://" + address + "/json_rpc"});
    EXPECT_EQ(plain.out, mode == "enabled" ? "000" : "200") << mode;
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
  }
}

TEST(wallet_rpc_main, a_wallet_made_from_json_is_served_and_stored_on_terminate_and_a_restricted_server_stores_nothing)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::string wallet = dir.file("w");
  write_description(dir, wallet);
  program_process p({"--log-file=" + dir.file("log"), "--testnet", "--offline", "--rpc-ssl=disabled",
                     "--disable-rpc-login", "--no-initial-sync", "--rpc-bind-port=" + std::to_string(port),
                     "--generate-from-json=" + dir.file("w.json")},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();
  struct stat before{};
  ASSERT_EQ(::stat(wallet.c_str(), &before), 0) << p.output();
  ASSERT_EQ(::stat((wallet + ".keys").c_str(), &before), 0);
  ASSERT_EQ(::stat(wallet.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.output();
  const std::string output = p.output();
  EXPECT_NE(output.find("Saving wallet..."), std::string::npos) << output;
  EXPECT_NE(output.find("Successfully saved"), std::string::npos) << output;
  struct stat after{};
  ASSERT_EQ(::stat(wallet.c_str(), &after), 0);
  EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
              (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec > before.st_mtim.tv_nsec))
    << "the wallet was not stored at the stop";

  // The same wallet served for reading only: its files keep every byte,
  // and what a store that died left beside them stays, from the open on.
  const std::string cache = read_file(wallet), keys = read_file(wallet + ".keys");
  const pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string leftover = wallet + ".tmp" + std::to_string(gone) + "-0";
  std::ofstream(leftover) << "a store that died";
  program_process restricted({"--log-file=" + dir.file("log"), "--testnet", "--offline", "--rpc-ssl=disabled",
                              "--disable-rpc-login", "--restricted-rpc", "--rpc-bind-port=" + std::to_string(port),
                              "--wallet-file=" + wallet, "--password=pw"},
                             dir.path());
  ASSERT_TRUE(restricted.wait_listening(port)) << restricted.output();
  ASSERT_EQ(::kill(restricted.pid(), SIGTERM), 0);
  EXPECT_EQ(restricted.wait(), 0) << restricted.output();
  EXPECT_NE(restricted.output().find("a restricted server writes no wallet file"), std::string::npos)
    << restricted.output();
  EXPECT_EQ(restricted.output().find("Successfully saved"), std::string::npos) << restricted.output();
  EXPECT_TRUE(read_file(wallet) == cache) << "the restricted server rewrote the wallet's cache";
  EXPECT_TRUE(read_file(wallet + ".keys") == keys) << "the restricted server rewrote the wallet's keys";
  EXPECT_EQ(read_file(leftover), "a store that died");
}

TEST(wallet_rpc_main, listens_before_its_initial_refresh_and_stops_at_once_beside_a_silent_daemon)
{
  kavrel_test::temp_dir dir;
  const std::string wallet = dir.file("w");
  write_description(dir, wallet);
  {
    const std::uint16_t port = kavrel_test::free_loopback_port();
    program_process made({"--log-file=" + dir.file("log"), "--testnet", "--offline", "--rpc-ssl=disabled",
                          "--disable-rpc-login", "--no-initial-sync", "--rpc-bind-port=" + std::to_string(port),
                          "--generate-from-json=" + dir.file("w.json")},
                         dir.path());
    ASSERT_TRUE(made.wait_listening(port)) << made.output();
    ASSERT_EQ(::kill(made.pid(), SIGTERM), 0);
    ASSERT_EQ(made.wait(), 0) << made.output();
  }

  // Untrusted: a trusted daemon is asked about background mining before
  // the server binds, which a silent one holds for that call's 15 s.
  kavrel_test::silent_daemon daemon;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  program_process p({"--log-file=" + dir.file("log"), "--testnet", "--rpc-ssl=disabled", "--disable-rpc-login",
                     "--daemon-address=" + daemon.address(), "--untrusted-daemon", "--password=pw",
                     "--wallet-file=" + wallet, "--rpc-bind-port=" + std::to_string(port)},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();
  // The initial refresh waits for the daemon while clients are answered.
  kavrel_test::poll_until([&] { return daemon.accepted > 0; });
  ASSERT_GT(daemon.accepted, 0) << "the initial refresh never called the daemon\n" << p.output();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json_rpc";
  const auto started = std::chrono::steady_clock::now();
  const auto answer = curl({"-H", "Content-Type: application/json", "-d", get_version, url});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_NE(answer.out.find("\"version\": 65565"), std::string::npos) << answer.out;

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.wait(), 0) << p.output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(4));
  EXPECT_NE(p.output().find("Successfully saved"), std::string::npos) << p.output();
}

TEST(wallet_rpc_main, without_a_login_serves_no_web_page_and_no_rebound_host)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  program_process p({"--log-file=" + dir.file("log"), "--rpc-bind-port=" + std::to_string(port),
                     "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled", "--disable-rpc-login"},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json_rpc";
  const std::string json = "Content-Type: application/json";
  const std::string host = ":" + std::to_string(port);
  const std::string create = R"({"jsonrpc":"2.0","id":1,"method":"create_wallet","params":{"filename":"web",)"
                             R"("language":"English"}})";
  struct row
  {
    std::vector<std::string> headers;
    std::string body;
    std::string status;
  };
  const row rows[] = {
    {{json}, get_version, "200"},
    {{json, "Host: localhost" + host}, get_version, "200"},
    {{json, "Host: 127.0.0.5" + host}, get_version, "200"},
    {{json, "Host: [::1]" + host}, get_version, "200"},
    // A page's form or fetch posts text/plain across origins without a
    // pre-flight, with or without its Origin.
    {{"Content-Type: text/plain", "Origin: http://page.example"}, create, "403"},
    {{"Content-Type: text/plain"}, create, "403"},
    {{"Content-Type: application/x-www-form-urlencoded"}, create, "403"},
    {{json, "Origin: http://page.example"}, create, "403"},
    {{json, "Origin: null"}, create, "403"},
    // A name the page's site rebound to this machine.
    {{json, "Host: page.example" + host}, create, "403"},
    {{json, "Host: 127.0.0.1.page.example" + host}, create, "403"},
    {{json, "Host: localhost.page.example" + host}, create, "403"},
  };
  for (const row& r : rows)
  {
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}"};
    for (const std::string& h : r.headers)
      args.insert(args.end(), {"-H", h});
    args.insert(args.end(), {"--data-binary", r.body, url});
    EXPECT_EQ(curl(args).out, r.status) << ::testing::PrintToString(r.headers);
  }
  EXPECT_FALSE(std::ifstream(dir.file("wallets/web.keys")).good()) << "a refused request made a wallet";
}

TEST(wallet_rpc_main, starts_again_on_its_port_after_being_killed)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::vector<std::string> args{"--log-file=" + dir.file("log"), "--rpc-bind-port=" + std::to_string(port),
                                      "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled"};
  const std::string login = dir.file("kavrel-wallet-rpc." + std::to_string(port) + ".login");
  std::string first_login;
  {
    program_process first(args, dir.path());
    ASSERT_TRUE(first.wait_listening(port)) << first.output();
    first_login = wait_login_file(login);
    ASSERT_FALSE(first_login.empty()) << first.output();
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
  }
  ASSERT_EQ(read_file(login), first_login) << "the killed run should have left its login file";

  program_process second(args, dir.path());
  ASSERT_TRUE(second.wait_listening(port)) << second.output();
  const std::string second_login = wait_login_file(login, first_login);
  ASSERT_FALSE(second_login.empty()) << second.output();
  struct stat st{};
  ASSERT_EQ(::lstat(login.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto answer = curl({"--digest", "-u", second_login, "-d", get_version,
                            "http://127.0.0.1:" + std::to_string(port) + "/json_rpc"});
  EXPECT_NE(answer.out.find("\"version\": 65565"), std::string::npos) << answer.out;
}

namespace
{
  // The README's first client lines: wait for the login file of a live
  // server, then call get_version with the login it holds, for the server of
  // `port` started in the folder they run in.
  std::string readme_client_lines(std::uint16_t port)
  {
    std::ifstream in(KAVREL_README);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t wait = text.find("\n    until ");
    const std::size_t end = wait == std::string::npos ? wait : text.find("\n\n", wait);
    if (end == std::string::npos)
      return {};
    std::string lines;
    std::istringstream block(text.substr(wait + 1, end - wait - 1));
    for (std::string line; std::getline(block, line);)
      lines += line.substr(4) + "\n";
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"run/kavrel-wallet-rpc.", "kavrel-wallet-rpc."},
                                   {"28090", std::to_string(port)}})
      for (std::size_t at = lines.find(from); at != std::string::npos; at = lines.find(from, at + to.size()))
        lines.replace(at, from.size(), to);
    return lines;
  }
}

TEST(wallet_rpc_main, a_killed_servers_login_is_never_handed_to_the_readmes_client_while_the_next_start_binds)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::string wallet = dir.file("w");
  write_description(dir, wallet);
  const std::vector<std::string> common{"--log-file=" + dir.file("log"), "--testnet", "--rpc-ssl=disabled",
                                        "--no-initial-sync", "--rpc-bind-port=" + std::to_string(port)};
  const std::string login = dir.file("kavrel-wallet-rpc." + std::to_string(port) + ".login");
  {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--offline", "--generate-from-json=" + dir.file("w.json")});
    program_process killed(args, dir.path());
    ASSERT_FALSE(wait_login_file(login).empty()) << killed.output();
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::ifstream(login).good()) << "the killed server should have left its login file";

  // The README's client lines as written, run as a user runs them who
  // starts again and pastes them at once: before the next start's program
  // has begun, while the dead server's file is still there.
  const std::string lines = readme_client_lines(port);
  ASSERT_NE(lines.find("curl --digest"), std::string::npos) << lines;
  kavrel_test::command_result answer;
  std::thread client([&] {
    answer = kavrel_test::run_command(
      {"timeout", "90", "sh", "-c",
       "exec 2>/dev/null; cd '" + dir.path() +
         "' && unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY && " + lines});
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The same wallet beside a trusted daemon that never answers: the mining
  // question holds the bind for its 15 s. The port written with a leading
  // zero is the same port, with the same login file.
  kavrel_test::silent_daemon daemon;
  std::vector<std::string> args{"--log-file=" + dir.file("log"), "--testnet", "--rpc-ssl=disabled",
                                "--no-initial-sync", "--rpc-bind-port=0" + std::to_string(port),
                                "--daemon-address=" + daemon.address(), "--wallet-file=" + wallet, "--password=pw"};
  program_process next(args, dir.path());
  client.join();
  EXPECT_NE(answer.out.find("\"version\": 65565"), std::string::npos) << answer.out << "\n" << next.output();
  EXPECT_GT(daemon.accepted, 0) << "the start never asked the daemon before its bind";
}

TEST(wallet_rpc_main, a_second_start_on_a_served_port_is_refused_naming_the_address_and_the_port)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  const std::string p = std::to_string(port);
  const std::vector<std::string> common{"--log-file=" + dir.file("log"), "--rpc-bind-port=" + p,
                                        "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled"};
  const std::string login_file = dir.file("kavrel-wallet-rpc." + p + ".login");
  program_process first(common, dir.path());
  ASSERT_TRUE(first.wait_listening(port)) << first.output();
  const std::string login = wait_login_file(login_file);
  ASSERT_FALSE(login.empty()) << first.output();

  struct row
  {
    std::vector<std::string> more;
    std::string message;
  };
  const std::string held = "Another server for port " + p + " holds the login file kavrel-wallet-rpc." + p + ".login";
  const row rows[] = {
    // As a newcomer does who starts the README's second server while the
    // first still runs.
    {{}, held + ": this one, for 127.0.0.1:" + p + ", does not start"},
    {{"--rpc-bind-ip=127.0.0.2"}, held + ": this one, for 127.0.0.2:" + p + ", does not start"},
    {{"--disable-rpc-login"}, "Failed to bind IPv4 127.0.0.1:" + p + ": Address already in use"},
  };
  std::vector<std::unique_ptr<program_process>> started;
  for (const row& r : rows)
  {
    std::vector<std::string> args = common;
    args.insert(args.end(), r.more.begin(), r.more.end());
    started.push_back(std::make_unique<program_process>(args, dir.path()));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i)
  {
    const finished f{started[i]->wait(), started[i]->output()};
    EXPECT_EQ(f.code, 1) << f.output;
    EXPECT_NE(f.output.find(rows[i].message), std::string::npos) << f.output;
  }
  EXPECT_EQ(read_file(login_file), login);
  const auto answer = curl({"--digest", "-u", login, "-d", get_version, "http://127.0.0.1:" + p + "/json_rpc"});
  EXPECT_NE(answer.out.find("\"version\": 65565"), std::string::npos) << answer.out;
}

TEST(wallet_rpc_main, password_guessers_keep_no_client_with_the_password_out)
{
  kavrel_test::temp_dir dir;
  const std::uint16_t port = kavrel_test::free_loopback_port();
  program_process p({"--log-file=" + dir.file("log"), "--rpc-bind-port=" + std::to_string(port),
                     "--wallet-dir=" + dir.file("wallets"), "--rpc-ssl=disabled", "--rpc-login=u:right"},
                    dir.path());
  ASSERT_TRUE(p.wait_listening(port)) << p.output();
  // As many guessers as the host has places, each on a new connection per
  // guess, whose refusals the server slows down; meanwhile a client with
  // the password calls on a new connection every 100 ms.
  const char* const script = R"(
import sys, threading, time
import requests
from requests.auth import HTTPDigestAuth

url = "http://127.0.0.1:%s/json_rpc" % sys.argv[1]
body = {"jsonrpc": "2.0", "id": 1, "method": "get_version"}
stop = time.time() + float(sys.argv[2])
guesses = [0]

def guess():
    while time.time() < stop:
        try:
            requests.post(url, json=body, auth=HTTPDigestAuth("u", "wrong"), timeout=3)
        except requests.RequestException:
            pass
        guesses[0] += 1

for _ in range(25):
    threading.Thread(target=guess, daemon=True).start()
time.sleep(1)
tries, good, bad = 0, 0, []
while time.time() < stop:
    tries += 1
    try:
        answer = requests.post(url, json=body, auth=HTTPDigestAuth("u", "right"), timeout=5)
        if answer.status_code == 200 and answer.json()["result"]["version"] == 65565:
            good += 1
        else:
            bad.append(str(answer.status_code))
    except requests.RequestException as e:
        bad.append(type(e).__name__)
    time.sleep(0.1)
print("%d of %d, %d guesses, failures: %s" % (good, tries, guesses[0], " ".join(bad)), flush=True)
import os
os._exit(0)
)";
  const auto run = kavrel_test::run_python(script, "", {std::to_string(port), "5"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  int good = -1, tries = -2;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "%d of %d", &good, &tries), 2) << run.out;
  EXPECT_GE(tries, 10) << run.out;
  EXPECT_EQ(good, tries) << run.out;
}

namespace
{
  // A client's connection to the server on loopback, kept open from one
  // call to the next as a client that keeps its connection alive does.
  class kept_connection
  {
  public:
    explicit kept_connection(std::uint16_t port) : m_port(port)
    {
      m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      {
        ::close(m_fd);
        m_fd = -1;
      }
    }
    ~kept_connection()
    {
      if (m_fd >= 0)
        ::close(m_fd);
    }
    kept_connection(const kept_connection&) = delete;
    kept_connection& operator=(const kept_connection&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends one call; false when the connection did not take it.
    bool send(const std::string& body)
    {
      const std::string request = "POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      return m_fd >= 0 && ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(request.size());
    }

    // The body of the next answer; empty when the connection ended first,
    // or after 60 s without it.
    std::string answer()
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;)
      {
        const std::size_t head_end = m_read.find("\r\n\r\n");
        if (head_end != std::string::npos)
        {
          const std::size_t field = m_read.find("Content-Length: ");
          if (field == std::string::npos || field > head_end)
            return {};
          const std::size_t length = std::stoul(m_read.substr(field + 16));
          if (m_read.size() >= head_end + 4 + length)
          {
            std::string body = m_read.substr(head_end + 4, length);
            m_read.erase(0, head_end + 4 + length);
            return body;
          }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
          return {};
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
          return {};
        m_read.append(buffer, static_cast<std::size_t>(n));
      }
    }

    std::string call(const std::string& body) { return send(body) ? answer() : std::string(); }

  private:
    std::uint16_t m_port;
    int m_fd = -1;
    std::string m_read;
  };

  // The descriptors of process `pid` numbered below `limit`: all of them
  // once it can open no more under that RLIMIT_NOFILE.
  int descriptors_below(pid_t pid, int limit)
  {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
      return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && std::atoi(entry->d_name) < limit)
        ++count;
    ::closedir(dir);
    return count;
  }

  // The names in `folder` that a store in progress or cut short leaves
  // beside its files.
  std::vector<std::string> temporaries_in(const std::string& folder)
  {
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
      return found;
    while (const dirent* entry = ::readdir(dir))
      if (std::strstr(entry->d_name, ".tmp"))
        found.emplace_back(entry->d_name);
    ::closedir(dir);
    return found;
  }

  std::string call_text(const std::string& method, const std::string& params = "{}")
  {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  }
}

TEST(wallet_rpc_main, clients_holding_every_descriptor_keep_no_store_of_a_stop_a_close_or_a_switch_from_the_wallet_file)
{
  kavrel_test::temp_dir dir;
  const std::string wallets = dir.file("wallets");
  ASSERT_EQ(::mkdir(wallets.c_str(), 0700), 0);
  const std::string wallet = wallets + "/w";
  write_description(dir, wallet);
  const std::vector<std::string> common{"--log-file=" + dir.file("log"), "--testnet", "--offline",
                                        "--rpc-ssl=disabled", "--disable-rpc-login", "--no-initial-sync",
                                        "--shared-ringdb-dir=" + dir.file("rings")};
  const auto started = [&](std::uint16_t port, std::vector<std::string> more, rlim_t limit = 0) {
    more.insert(more.begin(), common.begin(), common.end());
    more.push_back("--rpc-bind-port=" + std::to_string(port));
    return std::make_unique<program_process>(more, dir.path(), limit);
  };
  {
    const std::uint16_t port = kavrel_test::free_loopback_port();
    const auto made = started(port, {"--generate-from-json=" + dir.file("w.json")});
    ASSERT_TRUE(made->wait_listening(port)) << made->output();
    ASSERT_EQ(::kill(made->pid(), SIGTERM), 0);
    ASSERT_EQ(made->wait(), 0) << made->output();
  }
  // A second wallet to switch to: a copy of the first under another name.
  for (const std::string suffix : {"", ".keys"})
    std::ofstream(wallets + "/v" + suffix, std::ios::binary) << read_file(wallet + suffix);

  // Each stores the wallet while the server's clients hold every descriptor
  // it may have (the others wait in the port's queue): the stop after a
  // signal, the stop a client asks for, a client's close of the wallet and
  // its switch to another wallet (which then finds no descriptor to open
  // with). The call comes on a connection made before the others; after a
  // close the server has no wallet to store at its stop, and after the
  // switch it is killed: the file shows what the call alone stored.
  struct row
  {
    std::string name;
    bool from_directory;    // served from the wallet directory, opened by a call
    std::string call;       // none: the server is stopped by SIGTERM
    std::string params;
    std::string answer;     // held by the call's answer
    int end;                // the signal that ends the server after the call; 0: the call stops it
    int code;               // its exit code
  };
  const row rows[] = {
    {"terminate", false, "", "", "", SIGTERM, 0},
    {"stop_wallet", false, "stop_wallet", "{}", "\"result\"", 0, 0},
    {"close_wallet", true, "close_wallet", "{}", "\"result\"", SIGTERM, 0},
    {"switch", true, "open_wallet", R"({"filename":"v","password":"pw"})", "Failed to open wallet : ", SIGKILL,
     128 + SIGKILL},
  };
  // Beside what the server itself holds (its streams, log, loops, wallet
  // and ring store, some twenty), room for some forty clients; twice as
  // many come, well within the port's queue.
  const int limit = 64;
  const int clients = 2 * limit;
  const std::string reserve_used = "No descriptor left to store the wallet";
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.name);
    const std::uint16_t port = kavrel_test::free_loopback_port();
    std::vector<std::string> args{"--rpc-max-connections=1000", "--rpc-max-connections-per-private-ip=1000"};
    if (r.from_directory)
      args.push_back("--wallet-dir=" + wallets);
    else
      args.insert(args.end(), {"--wallet-file=" + wallet, "--password=pw"});
    const auto server = started(port, args, limit);
    ASSERT_TRUE(server->wait_listening(port)) << server->output();

    kept_connection first(port);
    ASSERT_TRUE(first.connected());
    if (r.from_directory)
    {
      ASSERT_NE(first.call(call_text("open_wallet", R"({"filename":"w","password":"pw"})")).find("\"result\""),
                std::string::npos);
    }
    const std::string value = "stored by " + r.name;
    ASSERT_NE(first.call(call_text("set_attribute", R"({"key":"last","value":")" + value + R"("})"))
                .find("\"result\""),
              std::string::npos);

    std::vector<std::unique_ptr<kept_connection>> others;
    for (int i = 0; i < clients; ++i)
    {
      others.push_back(std::make_unique<kept_connection>(port));
      others.back()->send(get_version);
    }
    ASSERT_TRUE(kavrel_test::poll_until([&] { return descriptors_below(server->pid(), limit) == limit; }))
      << descriptors_below(server->pid(), limit) << " descriptors\n" << server->output();

    int end = r.end;
    if (!r.call.empty())
    {
      const std::string answer = first.call(call_text(r.call, r.params));
      EXPECT_NE(answer.find(r.answer), std::string::npos) << answer;
      // A stop whose store failed leaves the server running.
      if (end == 0 && answer.find(r.answer) == std::string::npos)
        end = SIGTERM;
    }
    if (end != 0)
    {
      ASSERT_EQ(::kill(server->pid(), end), 0);
    }
    EXPECT_EQ(server->wait(), r.code) << server->output();
    // The stop's own store comes after the connections are closed: it needs
    // no reserve. A call's store, made while they are open, does.
    EXPECT_EQ(server->output().find(reserve_used) != std::string::npos, !r.call.empty()) << server->output();
    EXPECT_EQ(temporaries_in(wallets), std::vector<std::string>{});
    others.clear();

    // What the wallet file holds, read back by the next server that opens
    // it.
    const std::uint16_t again = kavrel_test::free_loopback_port();
    const auto reopened = started(again, {"--wallet-file=" + wallet, "--password=pw"});
    ASSERT_TRUE(reopened->wait_listening(again)) << reopened->output();
    const std::string stored = kept_connection(again).call(call_text("get_attribute", R"({"key":"last"})"));
    EXPECT_NE(stored.find("\"value\": \"" + value + "\""), std::string::npos) << stored;
    ASSERT_EQ(::kill(reopened->pid(), SIGTERM), 0);
    ASSERT_EQ(reopened->wait(), 0) << reopened->output();
  }
}
