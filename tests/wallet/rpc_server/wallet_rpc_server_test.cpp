// The server object: its options, the generated login and its file, the
// digest login as curl and urllib speak it, the automatic-refresh schedule
// on an injected clock, the stop check, and the start-up check of
// background mining against the loopback daemon.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <thread>
#include <utility>

#include <boost/filesystem.hpp>

#include "allocation_probe.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "mnemonics/electrum-words.h"
#include "rpc_server_fixture.h"
#include "silent_daemon.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/rpc_server/wallet_rpc_browser_guard.h"
#include "wallet/errors/wallet_errors.h"

using namespace rpc_server_test;
using namespace std::chrono_literals;

namespace
{
  // Runs the test in a fresh working directory, where login files go.
  struct in_temp_dir
  {
    kavrel_test::temp_dir dir;
    std::string old;
    in_temp_dir()
    {
      char buf[4096];
      old = ::getcwd(buf, sizeof(buf)) ? buf : ".";
      EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    }
    ~in_temp_dir() { EXPECT_EQ(::chdir(old.c_str()), 0); }
  };

  std::string read_file(const std::string& name)
  {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  kavrel_test::command_result curl(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"curl", "-s", "-S", "-i", "--http1.1", "--noproxy", "*", "--max-time", "15"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kavrel_test::run_command(argv);
  }
}

TEST(wallet_rpc_server, writes_a_generated_login_owner_only_and_removes_it)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string name = "kavrel-wallet-rpc." + port + ".login";
  std::string login;
  {
    auto vm = options({"--rpc-bind-port=0" + port});  // the leading zero is no part of the name
    tools::wallet_rpc_server server(test_services());
    ASSERT_TRUE(server.init(&vm, tools::wallet_rpc_binding{}));
    login = read_file(name);
    const std::regex generated("kavrel:[A-Za-z0-9+/]{22}==");
    EXPECT_TRUE(std::regex_match(login, generated)) << login;
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The generated login is the server's: curl gets in with it, and not
    // without it.
    std::thread worker([&] { server.run(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server_peek::port(server)) + "/json_rpc";
    const auto ok = curl({"--digest", "-u", login, "-d", call("get_version"), url});
    EXPECT_NE(ok.out.find("HTTP/1.1 200 Ok\r\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("\"version\": 65565"), std::string::npos) << ok.out;
    const auto wrong = curl({"--digest", "-u", "kavrel:wrong", "-d", call("get_version"), url});
    EXPECT_NE(wrong.out.find("HTTP/1.1 401 "), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("65565"), std::string::npos) << wrong.out;
    server_peek::request_stop(server);
    worker.join();
  }
  struct stat st;
  EXPECT_NE(::lstat(name.c_str(), &st), 0) << "the login file outlived its server";
}

TEST(wallet_rpc_server, replaces_a_stale_login_file_of_its_own_and_nothing_else)
{
  in_temp_dir here;
  // What a run that was killed leaves, a link, a file of another user and
  // one with a second name. The refused ones come before binding: their
  // ports are never bound.
  const std::string stale = "kavrel-wallet-rpc." + std::to_string(free_port()) + ".login";
  std::ofstream(stale) << "stale";
  ASSERT_EQ(::symlink("target", "kavrel-wallet-rpc.41002.login"), 0);
  std::ofstream("elsewhere") << "linked";
  ASSERT_EQ(::link("elsewhere", "kavrel-wallet-rpc.41004.login"), 0);
  std::vector<std::string> refused{"41002", "41004"};
  // Only the superuser can give a file away.
  std::ofstream("kavrel-wallet-rpc.41003.login") << "foreign";
  if (::chown("kavrel-wallet-rpc.41003.login", ::geteuid() + 1, static_cast<gid_t>(-1)) == 0)
    refused.push_back("41003");

  kavrel_test::log_capture log("wallet.rpc:ERROR");
  {
    auto vm = options({"--rpc-bind-port=" + stale.substr(18, stale.size() - 24)});
    tools::wallet_rpc_server server(test_services());
    EXPECT_TRUE(server.init(&vm, tools::wallet_rpc_binding{})) << log.all_text();
    EXPECT_TRUE(std::regex_match(read_file(stale), std::regex("kavrel:[A-Za-z0-9+/]{22}==")));
    struct stat st;
    ASSERT_EQ(::lstat(stale.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  for (const std::string& port : refused)
  {
    auto vm = options({std::string("--rpc-bind-port=") + port});
    tools::wallet_rpc_server server(test_services());
    EXPECT_FALSE(server.init(&vm, tools::wallet_rpc_binding{})) << port;
  }
  EXPECT_EQ(read_file("kavrel-wallet-rpc.41003.login"), "foreign");
  EXPECT_EQ(read_file("elsewhere"), "linked");
  struct stat st;
  EXPECT_NE(::stat("target", &st), 0) << "a file was created through the link";
  EXPECT_EQ(log.count("Check permissions or remove file"), refused.size()) << log.all_text();
}

TEST(wallet_rpc_server, a_start_that_cannot_bind_leaves_the_running_servers_login_file)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string name = "kavrel-wallet-rpc." + port + ".login";
  auto vm = options({"--rpc-bind-port=" + port});
  tools::wallet_rpc_server running(test_services());
  ASSERT_TRUE(running.init(&vm, tools::wallet_rpc_binding{}));
  std::thread worker([&] { running.run(); });
  const std::string login = read_file(name);
  // A start's first step takes the live server's file for no dead one's.
  tools::wallet_rpc_login_file::remove_dead(port);
  {
    tools::wallet_rpc_server second(test_services());
    EXPECT_FALSE(second.init(&vm, tools::wallet_rpc_binding{}));
  }
  EXPECT_EQ(read_file(name), login);
  const auto ok = curl({"--digest", "-u", read_file(name), "-d", call("get_version"),
                        "http://127.0.0.1:" + port + "/json_rpc"});
  EXPECT_NE(ok.out.find("HTTP/1.1 200 Ok\r\n"), std::string::npos) << ok.out;
  std::size_t files = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(here.dir.path()))
    files += entry.path().filename() != name ? 1 : 0;
  EXPECT_EQ(files, 0u) << "the failed start left a file behind";
  server_peek::request_stop(running);
  worker.join();
}

TEST(wallet_rpc_server, removes_the_login_temporaries_of_its_port_that_dead_starts_left)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string prefix = "kavrel-wallet-rpc." + port + ".login.";
  enum kind { plain, symbolic_link, second_name, locked, fifo, foreign };
  struct leftover
  {
    std::string name;
    kind what;
    bool removed;
  };
  std::vector<leftover> leftovers{
    {prefix + "Ab3xYz", plain, true},
    {prefix + "000000", plain, true},
    {"kavrel-wallet-rpc." + port + "1.login.Ab3xYz", plain, false},
    {prefix + "Ab3xY", plain, false},
    {prefix + "Ab3xYzz", plain, false},
    {prefix + "Ab-xYz", plain, false},
    {prefix + "Ab3xYw", symbolic_link, false},
    {prefix + "Ab3xYv", second_name, false},
    // A start on its way to its bind holds its temporary locked.
    {prefix + "Ab3xYu", locked, false},
    {prefix + "Ab3xYt", fifo, false},
  };
  // Only the superuser can give a file away.
  std::ofstream(prefix + "Ab3xYs") << "kavrel:foreign";
  if (::chown((prefix + "Ab3xYs").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0)
    leftovers.push_back({prefix + "Ab3xYs", foreign, false});
  else
    ::unlink((prefix + "Ab3xYs").c_str());
  std::ofstream("target") << "target";
  int lock = -1;
  for (const leftover& l : leftovers)
  {
    switch (l.what)
    {
    case plain:
      std::ofstream(l.name) << "kavrel:dead";
      break;
    case symbolic_link:
      ASSERT_EQ(::symlink("target", l.name.c_str()), 0);
      break;
    case second_name:
      std::ofstream(l.name) << "kavrel:linked";
      ASSERT_EQ(::link(l.name.c_str(), "second-name"), 0);
      break;
    case locked:
      std::ofstream(l.name) << "kavrel:starting";
      lock = ::open(l.name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
      break;
    case fifo:
      ASSERT_EQ(::mkfifo(l.name.c_str(), 0600), 0);
      break;
    case foreign:
      break;
    }
  }

  {
    auto vm = options({"--rpc-bind-port=" + port});
    tools::wallet_rpc_server server(test_services());
    ASSERT_TRUE(server.init(&vm, tools::wallet_rpc_binding{}));
    for (const leftover& l : leftovers)
    {
      struct stat st{};
      EXPECT_EQ(::lstat(l.name.c_str(), &st) != 0, l.removed) << l.name;
    }
  }
  EXPECT_EQ(read_file("target"), "target");
  ::close(lock);
}

namespace
{
  // A server with a generated login on 127.0.0.1 or another loopback
  // address and `port`, serving on its own thread.
  struct generated_login_server
  {
    boost::program_options::variables_map vm;
    tools::wallet_rpc_server server{test_services()};
    std::thread worker;
    std::atomic<bool> ended{false};
    bool started = false;

    generated_login_server(const std::string& port, const std::string& address = "127.0.0.1")
      : vm(options({"--rpc-bind-port=" + port}))
    {
      tools::wallet_rpc_binding binding;
      binding.bind_ip = address;
      started = server.init(&vm, binding);
      if (started)
        worker = std::thread([this] {
          server.run();
          ended = true;
        });
    }
    ~generated_login_server() { stop(); }
    // Asked again until it ends: a run that starts late clears a request
    // made before it.
    void stop()
    {
      if (!worker.joinable())
        return;
      while (!ended)
      {
        server_peek::request_stop(server);
        std::this_thread::sleep_for(50ms);
      }
      worker.join();
    }
  };

  std::string get_version_status(const std::string& login, const std::string& port)
  {
    return curl({"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", login, "-d", call("get_version"),
                 "http://127.0.0.1:" + port + "/json_rpc"})
      .out;
  }

  bool held_locked(const std::string& name)
  {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
      return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }
}

TEST(wallet_rpc_server, a_second_server_on_the_port_at_another_address_leaves_the_first_ones_login_file_alone)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string name = "kavrel-wallet-rpc." + port + ".login";
  generated_login_server first(port);
  ASSERT_TRUE(first.started);
  const std::string login = read_file(name);
  EXPECT_TRUE(held_locked(name));
  {
    kavrel_test::log_capture log("wallet.rpc:ERROR");
    generated_login_server second(port, "127.0.0.2");
    EXPECT_FALSE(second.started);
    EXPECT_EQ(log.count("Another server for port " + port + " holds the login file " + name +
                        ": this one, for 127.0.0.2:" + port + ", does not start"),
              1u)
      << log.all_text();
  }
  EXPECT_EQ(read_file(name), login);
  EXPECT_EQ(get_version_status(login, port), "200");
  std::size_t files = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(here.dir.path()))
    files += entry.path().filename() != name ? 1 : 0;
  EXPECT_EQ(files, 0u) << "the refused start left a file behind";
}

TEST(wallet_rpc_server, a_dead_login_file_goes_while_a_client_tests_its_lock_however_the_port_is_written)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string name = "kavrel-wallet-rpc." + port + ".login";
  // The file a killed server left, held with a shared lock as a client's
  // wait holds it while it tests whether a server lives.
  const auto tested_dead_file = [&] {
    std::ofstream(name) << "kavrel:dead";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    return fd;
  };
  for (const std::string& given : {port, "0" + port, "00" + port})
  {
    SCOPED_TRACE(given);
    int client = tested_dead_file();
    tools::wallet_rpc_login_file::remove_dead(given);
    struct stat st{};
    EXPECT_NE(::lstat(name.c_str(), &st), 0) << "the dead file is still there";
    ::close(client);

    client = tested_dead_file();
    {
      generated_login_server s(given);
      EXPECT_TRUE(s.started);
      EXPECT_TRUE(held_locked(name));
      EXPECT_EQ(get_version_status(read_file(name), port), "200");
    }
    ::close(client);
    EXPECT_TRUE(boost::filesystem::is_empty(here.dir.path()));
  }
}

TEST(wallet_rpc_server, a_stop_removes_the_login_file_once_serving_ends_and_only_while_the_name_is_its_own)
{
  in_temp_dir here;
  for (const bool taken_over : {false, true})
  {
    SCOPED_TRACE(taken_over ? "the name taken over" : "its own");
    const std::string port = std::to_string(free_port());
    const std::string name = "kavrel-wallet-rpc." + port + ".login";
    auto s = std::make_unique<generated_login_server>(port);
    ASSERT_TRUE(s->started);
    EXPECT_EQ(get_version_status(read_file(name), port), "200");
    if (taken_over)
    {
      // What a hand or a program that knows nothing of the lock puts there.
      std::ofstream("other") << "kavrel:other";
      ASSERT_EQ(::rename("other", name.c_str()), 0);
    }
    s->stop();
    // The server object still lives, as while the program stores the
    // wallet; then it goes.
    for (const char* when : {"stopped", "destroyed"})
    {
      struct stat st{};
      EXPECT_EQ(::lstat(name.c_str(), &st) == 0, taken_over) << when;
      if (taken_over)
      {
        EXPECT_EQ(read_file(name), "kavrel:other") << when;
      }
      s.reset();
    }
    ::unlink(name.c_str());
  }
}

TEST(wallet_rpc_server, a_start_makes_its_login_file_only_while_no_other_start_judges_the_names)
{
  in_temp_dir here;
  const std::string port = std::to_string(free_port());
  const std::string prefix = "kavrel-wallet-rpc." + port + ".login";
  const auto login_names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : boost::filesystem::directory_iterator(here.dir.path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        found.push_back(entry.path().filename().string());
    return found;
  };
  // Another start's judging step holds the directory: a file made now
  // could be judged unlocked, a dead start's, before its maker locks it.
  const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_NE(directory, -1);
  ASSERT_EQ(::flock(directory, LOCK_EX), 0);
  std::unique_ptr<generated_login_server> s;
  std::thread starting([&] { s = std::make_unique<generated_login_server>(port); });
  for (int i = 0; i < 30; ++i)
  {
    EXPECT_TRUE(login_names().empty()) << login_names().front();
    std::this_thread::sleep_for(10ms);
  }
  ::flock(directory, LOCK_UN);
  ::close(directory);
  starting.join();
  ASSERT_TRUE(s->started);
  EXPECT_EQ(login_names(), std::vector<std::string>{prefix});
  EXPECT_TRUE(held_locked(prefix));
}

TEST(wallet_rpc_server, login_file_needs_a_decimal_port)
{
  in_temp_dir here;
  for (const char* port : {"0", "65536", "99999999999999999999", "12a", "-5"})
  {
    auto vm = options({std::string("--rpc-bind-port=") + port});
    tools::wallet_rpc_server server(test_services());
    EXPECT_FALSE(server.init(&vm, tools::wallet_rpc_binding{})) << port;
  }
  EXPECT_TRUE(boost::filesystem::is_empty(here.dir.path()));
}

TEST(wallet_rpc_server, login_file_appears_only_once_the_port_is_bound)
{
  in_temp_dir here;
  // A port another socket holds: the server cannot bind it, so no client
  // may be sent there by a login file, not even while the failed server
  // object lives.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(taken, -1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  {
    auto vm = options({"--rpc-bind-port=" + port});
    tools::wallet_rpc_server server(test_services());
    EXPECT_FALSE(server.init(&vm, tools::wallet_rpc_binding{}));
    EXPECT_TRUE(boost::filesystem::is_empty(here.dir.path()))
      << boost::filesystem::directory_iterator(here.dir.path())->path();
  }
  EXPECT_TRUE(boost::filesystem::is_empty(here.dir.path()));
  ::close(taken);
}

TEST(wallet_rpc_server, refuses_conflicting_options)
{
  kavrel_test::temp_dir dir;
  struct refusal
  {
    std::vector<std::string> args;
    bool with_login;
  };
  const refusal refusals[] = {
    {{"--rpc-bind-port=0", "--disable-rpc-login"}, true},
    {{"--rpc-bind-port=0", "--wallet-dir=" + dir.path() + "/no/such/parent"}, true},
    {{"--rpc-bind-port=0", "--rpc-max-connections=2"}, true},
  };
  for (const refusal& r : refusals)
  {
    auto vm = options(r.args);
    tools::wallet_rpc_server server(test_services());
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    EXPECT_FALSE(server.init(&vm, r.with_login ? digest_binding() : tools::wallet_rpc_binding{})) << r.args.back();
  }
  // Equal limits pass; an existing directory is taken as it is.
  auto vm = options({"--rpc-bind-port=0", "--rpc-max-connections=3", "--rpc-max-connections-per-private-ip=3",
                     "--wallet-dir=" + dir.path()});
  tools::wallet_rpc_server server(test_services());
  EXPECT_TRUE(server.init(&vm, digest_binding()));
}

TEST(wallet_rpc_server, digest_login_over_urllib_and_curl)
{
  running_server s({}, nullptr);
  const auto version = python_call(s, call("get_version"));
  EXPECT_EQ(version.code, "ok") << version.status << " " << version.text;
  const auto refused = python_calls(s, {call("get_version")}, "/json_rpc", "not-the-password");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 401);

  const auto wrong = curl({"--digest", "-u", std::string(user) + ":nope", "-d", call("get_version"), s.url()});
  EXPECT_NE(wrong.out.find("HTTP/1.1 401 "), std::string::npos) << wrong.out;
  const auto missing = curl({"--digest", "-u", std::string(user) + ":" + password, "-d", call("get_version"),
                             s.url("/json_rpc/")});
  EXPECT_NE(missing.out.find("HTTP/1.1 404 Not found\r\n"), std::string::npos) << missing.out;
}

TEST(wallet_rpc_server, a_password_seed_or_key_crossing_the_server_leaves_no_copy_in_freed_memory)
{
  // Over curl and its digest login: a wallet restored from its seed with a
  // password, closed and opened with the password again; another restored
  // from the same seed, and its seed and spend key asked for. Whichever
  // layer copies them on the way (the connection's read cache, the request
  // record, the handlers, the answer, the bytes sent), no block the server
  // frees meanwhile holds the secret the calls carry.
  std::vector<std::uint8_t> bytes = kavrel_test::patterned_bytes(32, 5, 11);
  bytes.back() = 0;  // below the group order: the key as it stands
  crypto::secret_key spend;
  std::memcpy(&spend, bytes.data(), sizeof(spend));
  quex::wipeable_string words;
  ASSERT_TRUE(crypto::ElectrumWords::bytes_to_words(spend, words, "English"));
  const std::string seed(words.data(), words.size());
  const std::string spend_hex = kavrel_test::hex_of(spend);
  const std::string wallet_password = "wallet-pass-" + std::string(30, 'W') + "-end";
  const auto restore = [&](const std::string& name) {
    return call("restore_deterministic_wallet", R"({"filename":")" + name + R"(","password":")" + wallet_password +
                                                  R"(","restore_height":1,"seed":")" + seed + "\"}");
  };
  // Each call with a text its answer must hold.
  struct step
  {
    kavrel_test::watched_secret secret;
    std::vector<std::pair<std::string, std::string>> calls;
  };
  const std::vector<step> steps{
    {{"password", wallet_password},
     {{restore("a"), "\"seed\": \"" + seed + "\""},
      {call("close_wallet"), "\"result\""},
      {call("open_wallet", R"({"filename":"a","password":")" + wallet_password + "\"}"), "\"result\""}}},
    {{"seed", seed.substr(0, 64)},
     {{call("close_wallet"), "\"result\""},
      {restore("b"), "\"seed\": \"" + seed + "\""},
      {call("query_key", R"({"key_type":"mnemonic"})"), "\"key\": \"" + seed + "\""}}},
    {{"spend key", spend_hex},
     {{call("query_key", R"({"key_type":"spend_key"})"), "\"key\": \"" + spend_hex + "\""},
      {call("close_wallet"), "\"result\""}}},
  };

  kavrel_test::temp_dir dir;
  running_server s({"--wallet-dir=" + dir.path(), "--offline"}, nullptr);
  const std::string login = std::string(user) + ":" + password;
  std::size_t made = 0;
  for (const step& st : steps)
  {
    SCOPED_TRACE(st.secret.name);
    // The clients are other processes, their bodies and answers files.
    std::vector<std::string> bodies, answers, statuses;
    for (const auto& c : st.calls)
    {
      bodies.push_back(dir.file("call" + std::to_string(made)));
      answers.push_back(dir.file("answer" + std::to_string(made++)));
      std::ofstream(bodies.back(), std::ios::binary) << c.first;
    }
    {
      kavrel_test::allocation_probe probe;
      probe.watch_freed(st.secret.bytes);
      for (std::size_t i = 0; i < bodies.size(); ++i)
        statuses.push_back(curl({"--digest", "-u", login, "-o", answers[i], "-w", "%{http_code}", "--data-binary",
                                 "@" + bodies[i], s.url()})
                             .out);
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
    // What the calls answered, read once the probe has ended.
    for (std::size_t i = 0; i < bodies.size(); ++i)
    {
      EXPECT_EQ(statuses[i], "200") << i;
      const std::string answer = read_file(answers[i]);
      // A refusal carries no secret and is shown; a result is not.
      const bool refused = answer.find("\"result\"") == std::string::npos;
      EXPECT_NE(answer.find(st.calls[i].second), std::string::npos)
        << i << (refused ? ": " + answer.substr(0, 400) : std::string(": a result without it"));
    }
  }
}

namespace
{
  // A clock the test moves, and a refresh that fetches what it is told.
  struct scheduled
  {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
    std::shared_ptr<std::vector<std::uint64_t>> fetches = std::make_shared<std::vector<std::uint64_t>>();
    std::shared_ptr<int> refreshes = std::make_shared<int>(0);
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);

    tools::wallet_rpc_server_services services() const
    {
      auto s = test_services();
      s.clock = [now = now] { return *now; };
      s.refresh = [fetches = fetches, refreshes = refreshes, fail = fail](tools::wallet2&, std::uint64_t max_blocks,
                                                                          std::uint64_t& fetched, bool&) {
        EXPECT_EQ(max_blocks, 256u);
        ++*refreshes;
        if (*fail)
          throw std::runtime_error("daemon gone");
        fetched += fetches->empty() ? 0 : fetches->front();
        if (!fetches->empty())
          fetches->erase(fetches->begin());
      };
      return s;
    }
    void advance(std::chrono::milliseconds d) const { *now += d; }
  };
}

TEST(wallet_rpc_server, a_restricted_server_leaves_every_byte_of_its_wallets_files_at_its_stop)
{
  in_temp_dir here;
  {
    tools::wallet2 w(quillstone::TESTNET);
    peek::set_offline(w);
    w.generate("w", quex::wipeable_string("pw"));
  }
  const auto files = [] {
    std::map<std::string, std::string> found;
    for (const auto& entry : boost::filesystem::directory_iterator("."))
      found[entry.path().filename().string()] = read_file(entry.path().string());
    return found;
  };
  // The open server is the control: its stop stores the wallet anew.
  for (const bool restricted : {true, false})
  {
    SCOPED_TRACE(restricted ? "restricted" : "open");
    const auto before = files();
    ASSERT_EQ(before.count("w.keys"), 1u);
    const auto vm = options({"--rpc-bind-port=1", "--testnet", "--offline", "--password=pw"});
    running_server s(restricted ? std::vector<std::string>{"--restricted-rpc"} : std::vector<std::string>{},
                     tools::wallet2::make_from_file(vm, true, "w", {}).first);
    // The automatic refresh's first step is due at the first round.
    std::this_thread::sleep_for(400ms);
    s.stop();
    s.server->release_wallet();
    EXPECT_EQ(server_peek::wallet(*s.server), nullptr);
    const auto after = files();
    if (restricted)
    {
      EXPECT_TRUE(after == before);
    }
    else
    {
      EXPECT_NE(after.at("w"), before.at("w"));
    }
  }
}

TEST(wallet_rpc_server, refreshes_on_its_schedule)
{
  scheduled clock;
  auto vm = options({"--rpc-bind-port=0"});
  tools::wallet_rpc_server server(clock.services());
  server.attach_wallet(test_wallet());
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  const auto step = [&] { EXPECT_TRUE(server_peek::auto_refresh_step(server)); };
  kavrel_test::log_capture log("wallet.rpc:TRACE");

  // The first check after start refreshes.
  clock.advance(200ms);
  *clock.fetches = {255, 256, 3};
  step();
  EXPECT_EQ(*clock.refreshes, 1);

  // 255 blocks: the next refresh a full period later.
  clock.advance(19999ms);
  step();
  EXPECT_EQ(*clock.refreshes, 1);
  clock.advance(100ms);
  step();
  EXPECT_EQ(*clock.refreshes, 2);

  // 256 blocks: about 300 ms later.
  EXPECT_EQ(log.count("Temporarily throttling wallet block refresh by around 300 ms"), 1u) << log.all_text();
  clock.advance(299ms);
  step();
  EXPECT_EQ(*clock.refreshes, 2);
  clock.advance(1ms);
  step();
  EXPECT_EQ(*clock.refreshes, 3);

  // A failing refresh is logged and tried again a period later.
  *clock.fail = true;
  clock.advance(20s);
  step();
  EXPECT_EQ(*clock.refreshes, 4);
  EXPECT_EQ(log.count("wallet.rpc", "Exception at while refreshing, what=daemon gone"), 1u) << log.all_text();
  clock.advance(20s);
  step();
  EXPECT_EQ(*clock.refreshes, 5);

  // Period 0: never.
  server_peek::refresh_period(server) = 0;
  clock.advance(1h);
  step();
  EXPECT_EQ(*clock.refreshes, 5);
}

TEST(wallet_rpc_server, a_full_step_is_followed_after_300_ms)
{
  scheduled clock;
  auto vm = options({"--rpc-bind-port=0"});
  tools::wallet_rpc_server server(clock.services());
  server.attach_wallet(test_wallet());
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  kavrel_test::log_capture log("wallet.rpc:TRACE");
  *clock.fetches = {256, 256};
  clock.advance(200ms);
  server_peek::auto_refresh_step(server);
  EXPECT_EQ(log.count("Temporarily throttling wallet block refresh by around 300 ms"), 1u) << log.all_text();
  EXPECT_EQ(log.count("Automated wallet block refresh took 0 ms"), 1u) << log.all_text();
  clock.advance(299ms);
  server_peek::auto_refresh_step(server);
  EXPECT_EQ(*clock.refreshes, 1);
  clock.advance(1ms);
  server_peek::auto_refresh_step(server);
  EXPECT_EQ(*clock.refreshes, 2);
}

TEST(wallet_rpc_server, the_stop_check_stops_the_server_once_asked)
{
  auto vm = options({"--rpc-bind-port=0"});
  tools::wallet_rpc_server server(test_services());
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  EXPECT_TRUE(server_peek::stop_check_step(server));
  EXPECT_FALSE(server_peek::stop_signal_sent(server));
  server_peek::request_stop(server);
  EXPECT_FALSE(server_peek::stop_check_step(server));
  EXPECT_TRUE(server_peek::stop_signal_sent(server));
}

TEST(wallet_rpc_server, the_answers_owed_when_it_stops_reach_their_clients_first)
{
  // The stop check runs over and over here, so that it sees the stop at once:
  // `stop_wallet` sets its flag before its answer is made, and a signal can
  // come while a call is under way (a pool update held until released).
  struct
  {
    const char* name;
    std::string body;
    bool by_signal;
    std::string result;
  } cases[] = {
    {"the call that asks for the stop", R"({"jsonrpc":"2.0","id":1,"method":"stop_wallet"})", false, "{}"},
    {"a call under way at a signal", R"({"jsonrpc":"2.0","id":1,"method":"get_transfers","params":{"pool":true}})",
     true, "{}"},
  };
  // Sets the flag however the case ends, before anything waits for the call.
  struct release_on_exit
  {
    std::shared_ptr<std::atomic<bool>> flag;
    ~release_on_exit() { *flag = true; }
  };
  for (const auto& c : cases)
  {
    std::atomic<bool> quit{false};
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto services = test_services();
    services.pool_update = [entered, released](tools::wallet2&) {
      *entered = true;
      while (!*released)
        std::this_thread::sleep_for(1ms);
    };
    running_server s({}, test_wallet(), services, digest_binding(), &quit);
    auto client = std::async(std::launch::async, [&] { return python_calls(s, {c.body}); });
    const release_on_exit release{released};
    if (c.by_signal)
    {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!*entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(*entered) << c.name;
      quit = true;
    }
    while (server_peek::stop_check_step(*s.server))
      std::this_thread::yield();
    if (c.by_signal)
      std::this_thread::sleep_for(200ms);
    *released = true;
    // A server that stopped without the answer closes the connection as it
    // goes, so that the client fails rather than waits.
    s.stop();
    s.server.reset();
    const auto answers = client.get();
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].code, "ok") << c.name << ": " << answers[0].text;
    EXPECT_EQ(answers[0].text, c.result) << c.name;
  }
}

TEST(wallet_rpc_server, runs_both_callbacks_on_its_loop)
{
  auto refreshes = std::make_shared<std::atomic<int>>(0);
  auto services = test_services();
  services.refresh = [refreshes](tools::wallet2&, std::uint64_t, std::uint64_t&, bool&) { ++*refreshes; };
  auto vm = options({"--rpc-bind-port=0"});
  tools::wallet_rpc_server server(services);
  server.attach_wallet(test_wallet());
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  const auto started = std::chrono::steady_clock::now();
  std::thread worker([&] { server.run(); });
  while (*refreshes == 0 && std::chrono::steady_clock::now() - started < 5s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*refreshes, 1);
  // 200 ms after the start, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  const auto asked = std::chrono::steady_clock::now();
  server_peek::request_stop(server);
  worker.join();
  // The stop check runs every 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms);
}

TEST(wallet_rpc_server, maps_wallet_errors_to_codes)
{
  namespace e = tools::error;
  struct mapping
  {
    std::exception_ptr error;
    std::int64_t code;
    std::string message;  // empty: the exception's own text
  };
  const auto raised = [](auto&& error) { return std::make_exception_ptr(error); };
  const std::vector<mapping> mappings = {
    {raised(e::no_connection_to_daemon("here", "/getheight")), -38, ""},
    {raised(e::daemon_timeout("here", "/getheight", "127.0.0.1:18081", 210000ms)), -38,
     "the daemon at 127.0.0.1:18081 did not answer within 210 s"},
    {raised(e::daemon_busy("here", "/getheight")), -3, ""},
    {raised(e::tx_outcome_unknown("here", crypto::hash{}, "no answer")), -54,
     "transaction " + std::string(64, '0') + " was sent, outcome unknown (no answer): the wallet keeps it as sent, "
     "with its key; a refresh finds it in the daemon's pool or chain, or takes it for failed once it stays out of "
     "them"},
    {raised(e::zero_amount("here")), -46, ""},
    {raised(e::zero_destination("here")), -20, ""},
    {raised(e::not_enough_money("here", 1, 2, 3)), -17, ""},
    {raised(e::not_enough_unlocked_money("here", 1, 2, 3)), -37, ""},
    {raised(e::tx_not_possible("here", 1000000000000, 2500000000000, 10)), -16,
     "Transaction not possible. Available only 1.000000000000, transaction amount 2.500000000010 = "
     "2.500000000000 + 0.000000000010 (fee)"},
    {raised(e::file_exists("here", "w")), -21, "Cannot create wallet. Already exists."},
    {raised(e::invalid_password("here")), -22, "Invalid password."},
    {raised(e::account_index_outofbound("here")), -14, "account index is out of bound"},
    {raised(e::address_index_outofbound("here")), -15, "address index is out of bound"},
    {raised(e::signature_check_failed("here", "bad")), -9, ""},
    {raised(e::wallet_internal_error("here", "inner")), -4, "inner"},
    {raised(std::runtime_error("plain")), -4, "plain"},
    {raised(42), -1, "WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR"},
  };
  for (const mapping& m : mappings)
  {
    quex::json_rpc::error er{};
    tools::wallet_rpc_server::handle_rpc_exception(m.error, er, -4);
    EXPECT_EQ(er.code, m.code) << er.message;
    if (m.message.empty())
    {
      try
      {
        std::rethrow_exception(m.error);
      }
      catch (const std::exception& x)
      {
        EXPECT_EQ(er.message, x.what());
      }
    }
    else
    {
      EXPECT_EQ(er.message, m.message);
    }
  }
  quex::json_rpc::error er{};
  tools::wallet_rpc_server::handle_rpc_exception(
    std::make_exception_ptr(e::not_enough_outs_to_mix("here", e::not_enough_outs_to_mix::scanty_outs_t{}, 15)), er, -1);
  EXPECT_EQ(er.code, -19);
  EXPECT_EQ(er.message.substr(er.message.size() - 23), " Please use sweep_dust.") << er.message;
}

TEST(wallet_rpc_server, a_fee_priority_outside_the_table_is_refused_before_anything_is_built)
{
  auto wallet = test_wallet();
  tools::wallet2_test_access::set_offline(*wallet, true);
  const std::string address = wallet->get_subaddress_as_str({0, 0});
  running_server s({}, std::move(wallet));
  const std::string to = R"("destinations":[{"address":")" + address + R"(","amount":1}])";
  const std::string sweep = R"("address":")" + address + R"(","key_image":")" + std::string(64, '0') + "\"";
  const std::string refusal = "Invalid priority %: give 0 for the default, or 1 (unimportant), 2 (normal), "
                              "3 (elevated) or 4 (priority)";
  struct row
  {
    std::string method;
    std::string params;  // without the priority
  };
  const row rows[] = {{"transfer", to}, {"transfer_split", to}, {"sweep_all", sweep}, {"sweep_single", sweep}};
  std::vector<std::string> bodies;
  for (const row& r : rows)
    for (const char* priority : {"5", "99", "4294967295", "4", "0"})
      bodies.push_back(call(r.method, "{" + r.params + R"(,"priority":)" + priority + "}"));
  const auto answers = python_calls(s, bodies);
  ASSERT_EQ(answers.size(), bodies.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
  {
    const std::string priority = i % 5 == 0 ? "5" : i % 5 == 1 ? "99" : i % 5 == 2 ? "4294967295" : "";
    if (!priority.empty())
    {
      EXPECT_EQ(answers[i].code, "-1") << bodies[i];
      EXPECT_EQ(answers[i].text, std::regex_replace(refusal, std::regex("%"), priority)) << bodies[i];
    }
    else
    {
      // The table's priorities go on to the building, which fails without
      // money for other reasons.
      EXPECT_EQ(answers[i].text.find("Invalid priority"), std::string::npos) << bodies[i] << " " << answers[i].text;
    }
  }
}

TEST(wallet_rpc_server, without_a_login_takes_requests_of_this_machine_that_no_page_made)
{
  struct row
  {
    std::string host, origin, type, uri;
    bool allowed;
  };
  const std::string json = "application/json";
  const row rows[] = {
    {"127.0.0.1:18082", "", json, "/json_rpc", true},
    {"127.0.0.1", "", "Application/JSON ; charset=utf-8", "/json_rpc", true},
    {"127.255.0.1:1", "", json, "/json_rpc", true},
    {"LOCALHOST:18082", "", json, "/json_rpc", true},
    {"[::1]:18082", "", json, "/json_rpc", true},
    {"", "", json, "/json_rpc", true},            // an HTTP/1.0 client may send none
    {"192.0.2.7:18082", "", json, "/json_rpc", true},  // the bound address
    {"[2001:db8::7]:18082", "", json, "/json_rpc", true},
    {"127.0.0.1:18082", "", "", "/other", true},  // no JSON-RPC call: the 404 says the rest
    {"192.0.2.8:18082", "", json, "/json_rpc", false},
    {"localhost.:18082", "", json, "/json_rpc", false},
    {"localhost.page.example", "", json, "/json_rpc", false},
    {"127.1", "", json, "/json_rpc", false},       // a name to a resolver, not a literal
    {"::1", "", json, "/json_rpc", false},         // an IPv6 literal needs its brackets
    {"[::1", "", json, "/json_rpc", false},
    {"127.0.0.1:80x", "", json, "/json_rpc", false},
    {"127.0.0.1@page.example", "", json, "/json_rpc", false},
    {"127.0.0.1:18082", "http://127.0.0.1:18082", json, "/json_rpc", false},
    {"127.0.0.1:18082", "", "text/plain", "/json_rpc", false},
    {"127.0.0.1:18082", "", "application/jsonp", "/json_rpc", false},
    {"127.0.0.1:18082", "", "", "/json_rpc", false},
  };
  for (const row& r : rows)
  {
    quex::net_utils::http::http_request_info request;
    request.m_http_method = quex::net_utils::http::http_method_post;
    request.m_URI = r.uri;
    request.m_header_info.m_host = r.host;
    request.m_header_info.m_origin = r.origin;
    request.m_header_info.m_content_type = r.type;
    EXPECT_EQ(tools::browser_request_refusal(request, {"192.0.2.7", "2001:db8::7"}, {}).empty(), r.allowed)
      << r.host << " | " << r.origin << " | " << r.type << " | " << r.uri;
  }
  // An origin the server was told to allow passes.
  quex::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_header_info.m_origin = "https://app.example";
  request.m_header_info.m_content_type = json;
  EXPECT_TRUE(tools::browser_request_refusal(request, {}, {"https://app.example"}).empty());
  EXPECT_FALSE(tools::browser_request_refusal(request, {}, {"https://other.example"}).empty());
}

namespace
{
  // A wallet that received `count` outputs, each in a transaction of its
  // own, with their key images known.
  std::unique_ptr<tools::wallet2> wallet_with_outputs(std::size_t count)
  {
    auto w = test_wallet();
    auto& transfers = peek::cache(*w).m_transfers;
    transfers.resize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
      tools::wallet2::transfer_details& td = transfers[i];
      quillstone::tx_out out;
      crypto::public_key key{};
      std::memcpy(&key, &i, sizeof(i));
      out.target = quillstone::txout_to_tagged_key{key, {}};
      td.m_tx.edit().vout = {out};
      td.m_amount = 1000 + i;
      td.m_global_output_index = i;
      td.m_block_height = 1 + i;
      td.m_rct = true;
      td.m_key_image_known = true;
      std::memset(&td.m_key_image, 0x40 + (i % 64), sizeof(td.m_key_image));
    }
    return w;
  }

  std::size_t occurrences(const std::string& text, const std::string& part)
  {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
}

TEST(wallet_rpc_server, list_answers_are_bounded_by_an_option_their_refusal_names)
{
  struct row
  {
    std::vector<std::string> args;
    std::string body;
    std::string expected;  // in the answer
  };
  const std::string refusal = "\"message\": \"The answer would hold 50 entries, more than --rpc-max-answer-entries (49) "
                              "allows: ask with ";
  const row rows[] = {
    {{"--rpc-max-answer-entries=49"}, call("incoming_transfers", R"({"transfer_type":"all"})"),
     refusal + "a transfer_type or subaddr_indices that select fewer, or start the server with a larger "
               "--rpc-max-answer-entries\""},
    {{"--rpc-max-answer-entries=49"}, call("export_key_images", R"({"all":true})"), refusal},
    {{"--rpc-max-answer-entries=49"}, call("export_outputs", R"({"all":true})"), refusal},
    {{"--rpc-max-answer-entries=49"}, call("incoming_transfers", R"({"transfer_type":"unavailable"})"),
     "\"result\": {\r\n"},
    {{"--rpc-max-answer-entries=50"}, call("incoming_transfers", R"({"transfer_type":"all"})"),
     "\"key_image\": \"" + kavrel_test::to_hex(std::string(32, '\x40')) + "\""},
  };
  for (const row& r : rows)
  {
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"--rpc-bind-port=0", "--testnet"});
    auto vm = options(args);
    tools::wallet_rpc_server server(test_services());
    server.attach_wallet(wallet_with_outputs(50));
    ASSERT_TRUE(server.init(&vm, digest_binding()));
    const auto answer = direct_call(server, r.body);
    EXPECT_NE(answer.m_body.find(r.expected), std::string::npos) << r.body << "\n" << answer.m_body.substr(0, 600);
  }

  // Key images tell which outputs are spent: a restricted server, which
  // refuses to export them, leaves them out of the list too.
  auto vm = options({"--rpc-bind-port=0", "--testnet", "--restricted-rpc"});
  tools::wallet_rpc_server server(test_services());
  server.attach_wallet(wallet_with_outputs(50));
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  const auto answer = direct_call(server, call("incoming_transfers", R"({"transfer_type":"all"})"));
  EXPECT_EQ(occurrences(answer.m_body, "\"key_image\": \"\""), 50u) << answer.m_body.substr(0, 600);
}

TEST(wallet_rpc_server, large_answers_are_held_twice_at_most_and_leave_nothing_behind)
{
  auto vm = options({"--rpc-bind-port=0", "--testnet"});
  tools::wallet_rpc_server server(test_services());
  server.attach_wallet(wallet_with_outputs(4000));
  ASSERT_TRUE(server.init(&vm, digest_binding()));
  const std::string request = call("incoming_transfers", R"({"transfer_type":"all"})");
  std::size_t first_peak = 0;
  for (int round = 0; round < 10; ++round)
  {
    kavrel_test::allocation_probe probe;
    std::size_t body = 0;
    {
      const auto answer = direct_call(server, request);
      body = answer.m_body.size();
    }
    ASSERT_GT(body, std::size_t(1) << 20);
    // The document the answer is written from (its tree costs several times
    // its text) and the text, within a stated bound; once the answer is
    // gone, nothing of it stays with the server, and the tenth answer costs
    // what the first did.
    if (round == 0)
      first_peak = probe.peak();
    EXPECT_LT(probe.peak(), 8 * body) << "round " << round << ": peak " << probe.peak() << " for " << body;
    EXPECT_LE(probe.peak(), first_peak + first_peak / 20) << "round " << round;
    EXPECT_LT(probe.held(), body / 100) << "round " << round;
  }
}

namespace
{
  // A wallet that declined background mining: the server's start-up asks
  // its daemon nothing, and the daemon's first caller is the refresh.
  std::unique_ptr<tools::wallet2> wallet_of_daemon(const std::string& address)
  {
    auto w = test_wallet();
    peek::settings(*w).m_setup_background_mining = tools::wallet2::BackgroundMiningNo;
    EXPECT_TRUE(tools::wallet2_test_access::init(
      *w, address, boost::none, "", 0, true, quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    return w;
  }

  // The calls that need no wallet and the ones that read it, made together.
  const std::vector<std::string> cheap_calls{call("get_version"), call("get_balance"), call("get_height"),
                                             call("get_address"), "/other {}"};
}

TEST(wallet_rpc_server, cheap_calls_answer_at_once_while_the_refresh_waits_for_a_silent_daemon)
{
  kavrel_test::silent_daemon daemon;
  auto services = test_services();
  services.auto_refresh_daemon_timeout = 2000ms;
  running_server s({}, wallet_of_daemon(daemon.address()), services);
  // The automatic refresh starts 200 ms after the start, and waits for the
  // daemon from then on (four tries of 2 s, again and again).
  for (int i = 0; i < 3000 && daemon.accepted == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(daemon.accepted, 0) << "the refresh never called the daemon";
  std::this_thread::sleep_for(200ms);
  double slowest = 0;
  for (int round = 0; round < 5; ++round)
  {
    const auto answers = timed_calls(s, cheap_calls);
    ASSERT_EQ(answers.size(), cheap_calls.size());
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
      const bool not_found = i + 1 == answers.size();
      EXPECT_EQ(answers[i].got.status, not_found ? 404 : 200) << cheap_calls[i];
      if (!not_found)
        EXPECT_EQ(answers[i].got.code, "ok") << cheap_calls[i] << ": " << answers[i].got.text;
      slowest = std::max(slowest, answers[i].ms);
    }
    // The login's challenge alone.
    const auto challenged = timed_calls(s, {call("get_balance")}, false);
    ASSERT_EQ(challenged.size(), 1u);
    EXPECT_EQ(challenged[0].got.status, 401);
    slowest = std::max(slowest, challenged[0].ms);
    std::this_thread::sleep_for(200ms);
  }
  // Far below the daemon's 2 s: nothing waited for it.
  EXPECT_LT(slowest, 1000) << "the slowest call took " << slowest << " ms";
  std::cout << "slowest cheap call beside a silent daemon: " << slowest << " ms\n";

  // A call that changes the wallet waits for the refresh's step, which ends
  // early for it, and is answered.
  const auto changed = timed_calls(s, {call("set_attribute", R"({"key":"k","value":"v"})")});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].got.code, "ok") << changed[0].got.text;
  EXPECT_LT(changed[0].ms, 4000);
}

namespace
{
  // A client's call in flight against a silent daemon. Whatever way the test
  // leaves, the daemon is closed first, which ends the call, and then the
  // client is joined.
  struct call_in_flight
  {
    kavrel_test::silent_daemon& daemon;
    std::atomic<bool> done{false};
    std::vector<timed_answer> answers;
    std::thread client;

    call_in_flight(kavrel_test::silent_daemon& d, const running_server& s, const std::string& body) : daemon(d)
    {
      client = std::thread([this, &s, body] {
        answers = timed_calls(s, {body});
        done = true;
      });
    }
    ~call_in_flight() { finish(); }
    void finish()
    {
      daemon.close();
      if (client.joinable())
        client.join();
    }
    // A loaded machine may take seconds to start the client; the call must
    // still be waiting once it has reached the daemon.
    bool reached_daemon() const
    {
      for (int i = 0; i < 3000 && daemon.accepted == 0 && !done; ++i)
        std::this_thread::sleep_for(10ms);
      return daemon.accepted > 0;
    }
  };
}

TEST(wallet_rpc_server, a_clients_long_call_leaves_others_a_quick_busy_answer_or_reads)
{
  kavrel_test::silent_daemon daemon;
  auto w = wallet_of_daemon(daemon.address());
  const std::string address = w->get_subaddress_as_str({0, 0});
  auto services = test_services();
  services.refresh = nullptr;
  running_server s({}, std::move(w), services);
  const std::string key_check = call("check_tx_key", R"({"txid":")" + std::string(64, '1') + R"(","tx_key":")" +
                                                       std::string(64, '2') + R"(","address":")" + address + "\"}");
  // A call that holds the wallet alone while it waits for the daemon: the
  // others are told at once that the wallet is busy (reads), or answered
  // (what needs no wallet).
  {
    call_in_flight holder(daemon, s, key_check);
    if (!holder.reached_daemon())
    {
      holder.finish();
      FAIL() << "the call never reached the daemon: "
             << (holder.answers.empty() ? "" : holder.answers[0].got.text);
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(holder.done);
    const auto answers = timed_calls(s, cheap_calls);
    ASSERT_EQ(answers.size(), cheap_calls.size());
    EXPECT_EQ(answers[0].got.code, "ok");
    for (std::size_t i = 1; i + 1 < answers.size(); ++i)
    {
      EXPECT_EQ(answers[i].got.code, "-53") << cheap_calls[i];
      EXPECT_EQ(answers[i].got.text, "The wallet is busy with another call or a refresh; try again");
    }
    EXPECT_EQ(answers.back().got.status, 404);
    for (const auto& a : answers)
      EXPECT_LT(a.ms, 1000) << a.got.text;
  }

  // A client's refresh lends the wallet to readers while it waits for the
  // daemon.
  kavrel_test::silent_daemon again;
  {
    const auto set = timed_calls(s, {call("set_daemon", R"({"address":")" + again.address() + R"(","trusted":true})")});
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].got.code, "ok") << set[0].got.text;
  }
  call_in_flight refresher(again, s, call("refresh"));
  ASSERT_TRUE(refresher.reached_daemon());
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(refresher.done);
  const auto reads = timed_calls(s, {call("get_balance"), call("get_transfers", R"({"in":true})")});
  ASSERT_EQ(reads.size(), 2u);
  for (const auto& a : reads)
  {
    EXPECT_EQ(a.got.code, "ok") << a.got.text;
    EXPECT_LT(a.ms, 1000);
  }
}

TEST(wallet_rpc_server, a_quiet_daemon_holds_a_refresh_or_a_transfer_one_time_out_and_the_transfer_lends_reads)
{
  kavrel_test::silent_daemon daemon;
  auto w = wallet_of_daemon(daemon.address());
  const std::string address = w->get_subaddress_as_str({0, 0});
  // The time-out every daemon call of the wallet gets, in place of 210 s.
  w->set_daemon_timeout_cap(3000ms);
  // An output locked by a time: its balance wants the daemon's clock, which
  // a reader beside the transfer must not wait for.
  tools::wallet2::transfer_details locked;
  locked.m_amount = 60;
  locked.m_block_height = 0;
  locked.m_tx.edit().unlock_time = 4000000000;
  peek::cache(*w).m_transfers.push_back(locked);
  peek::rebuild_balances(*w);
  auto services = test_services();
  services.refresh = nullptr;
  running_server s({}, std::move(w), services);
  const std::string quiet = "the daemon at " + daemon.address() + " did not answer within 3 s";

  // A refresh asks a quiet daemon once: its retries are for answers that
  // failed.
  const auto refreshed = timed_calls(s, {call("refresh")});
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].got.code, "-38");
  EXPECT_EQ(refreshed[0].got.text, quiet);
  EXPECT_GE(refreshed[0].ms, 3000);
  EXPECT_LT(refreshed[0].ms, 5000);

  // A transfer waits as long and says why, having asked once; while it
  // waits, reads are answered and changes are told the wallet is busy.
  const int connections = daemon.accepted;
  std::vector<timed_answer> sent;
  std::thread sender([&] {
    sent = timed_calls(s, {call("transfer", R"({"destinations":[{"amount":1000000,"address":")" + address + "\"}]}")});
  });
  for (int i = 0; i < 3000 && daemon.accepted == connections; ++i)
    std::this_thread::sleep_for(10ms);
  const bool reached = daemon.accepted > connections;
  std::this_thread::sleep_for(100ms);
  const auto beside =
    reached ? timed_calls(s, {call("get_balance"), call("get_address"), call("get_height"),
                              call("set_attribute", R"({"key":"k","value":"v"})")})
            : std::vector<timed_answer>{};
  sender.join();
  ASSERT_TRUE(reached) << "the transfer never asked the daemon";
  ASSERT_EQ(beside.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(beside[i].got.code, "ok") << i << ": " << beside[i].got.text;
    EXPECT_LT(beside[i].ms, 1000) << i;
  }
  EXPECT_NE(beside[0].got.text.find(R"("balance":60,)"), std::string::npos) << beside[0].got.text;
  EXPECT_NE(beside[1].got.text.find(address), std::string::npos) << beside[1].got.text;
  EXPECT_EQ(beside[3].got.code, "-53") << beside[3].got.text;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].got.code, "-38");
  EXPECT_EQ(sent[0].got.text, quiet);
  EXPECT_GE(sent[0].ms, 3000);
  EXPECT_LT(sent[0].ms, 5000);
  EXPECT_EQ(daemon.accepted, connections + 1);
}

TEST(wallet_rpc_server, the_id_comes_back_as_sent_from_calls_answered_on_the_workers)
{
  auto wallet = test_wallet();
  tools::wallet2_test_access::set_offline(*wallet, true);
  running_server s({}, std::move(wallet));
  // A read, a change and a refusal: each is answered from a worker; and a
  // balance, answered at once.
  for (const char* id : {"null", "1.50", "18446744073709551616", "{\"a\":[1,\"x\"]}"})
  {
    const std::string bodies[] = {call("get_height", "{}", id), call("get_balance", "{}", id),
                                  call("set_attribute", R"({"key":"k","value":"v"})", id),
                                  call("get_attribute", R"({"key":"missing"})", id)};
    for (const std::string& body : bodies)
    {
      const auto r = curl({"--digest", "-u", std::string(user) + ":" + password, "-d", body, s.url()});
      EXPECT_NE(r.out.find("HTTP/1.1 200 "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(std::string("\"id\": ") + id + ",\r\n"), std::string::npos) << body << " -> " << r.out;
    }
  }
}

TEST(wallet_rpc_server, a_silent_daemon_holds_a_new_wallet_for_one_bounded_call_and_a_stop_not_at_all)
{
  kavrel_test::silent_daemon daemon;
  kavrel_test::temp_dir dir;
  auto services = test_services();
  services.auto_refresh_daemon_timeout = 1000ms;
  {
    // Making a wallet asks the daemon for its height once, under the
    // automatic refresh's bound, and starts a month before the clock's
    // height without an answer: it takes what making one offline takes
    // (its key derivations and writes), and one bound more. The limit
    // leaves room for a loaded machine, whose syncs alone can stall for
    // seconds, and is still far below one call under the daemon's own
    // bound of minutes.
    const std::string body = call("create_wallet", R"({"filename":"made","password":"p","language":"English"})");
    double offline_ms = 0;
    {
      kavrel_test::temp_dir offline_dir;
      running_server s({"--wallet-dir=" + offline_dir.path(), "--offline"}, nullptr, services);
      const auto made = timed_calls(s, {body});
      ASSERT_EQ(made.size(), 1u);
      ASSERT_EQ(made[0].got.code, "ok") << made[0].got.text;
      offline_ms = made[0].ms;
    }
    running_server s({"--wallet-dir=" + dir.path(), "--daemon-address=" + daemon.address()}, nullptr, services);
    const auto made = timed_calls(s, {body});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].got.code, "ok") << made[0].got.text;
    EXPECT_LT(made[0].ms, 2 * offline_ms + 10000) << "offline: " << offline_ms << " ms";
    EXPECT_GE(daemon.accepted, 1);
  }

  // A stop ends the automatic refresh's daemon call under way, however long
  // its bound.
  services.auto_refresh_daemon_timeout = 60000ms;
  kavrel_test::silent_daemon other;
  running_server s({}, wallet_of_daemon(other.address()), services);
  for (int i = 0; i < 3000 && other.accepted == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(other.accepted, 0) << "the refresh never called the daemon";
  std::this_thread::sleep_for(200ms);
  const auto stopping = std::chrono::steady_clock::now();
  s.stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping);
  EXPECT_LT(took.count(), 3000);
  std::cout << "stop beside a silent daemon: " << took.count() << " ms\n";
}

TEST(wallet_rpc_server, a_balance_from_the_kept_totals_is_answered_on_the_connections_thread_as_a_worker_answers_it)
{
  // An offline wallet at height 1000 holding an unlocked output and one
  // still locked by its height; `time_locked` adds one locked by a time,
  // whose balance asks for the daemon's clock.
  const auto wallet_holding = [](bool time_locked) {
    auto w = test_wallet();
    peek::set_offline(*w, true);
    peek::cache(*w).m_blockchain.m_offset = 1000;
    const auto output = [&](std::uint64_t amount, std::uint64_t height, std::uint64_t unlock_time) {
      tools::wallet2::transfer_details td;
      td.m_amount = amount;
      td.m_block_height = height;
      td.m_tx.edit().unlock_time = unlock_time;
      peek::cache(*w).m_transfers.push_back(td);
    };
    output(5000, 900, 0);
    output(700, 995, 0);
    if (time_locked)
      output(60, 900, 4000000000);
    peek::rebuild_balances(*w);
    return w;
  };
  const std::vector<std::string> bodies = {
    call("get_balance"), call("get_balance", R"({"all_accounts":true})"),
    call("get_balance", R"({"address_indices":[0,1,2,3,4,5,6,7,8]})")};

  running_server s({}, wallet_holding(false));
  const auto answers = python_calls(s, bodies);
  ASSERT_EQ(answers.size(), 3u);
  // Only the first is answered at once; every account, or more indices
  // than it may name, go to the workers, and answer as they did.
  EXPECT_EQ(server_peek::answered_at_once(*s.server), 1u);
  EXPECT_EQ(answers[0].code, "ok") << answers[0].text;
  EXPECT_NE(answers[0].text.find(R"("balance":5700,)"), std::string::npos) << answers[0].text;
  EXPECT_NE(answers[0].text.find(R"("blocks_to_unlock":5,)"), std::string::npos) << answers[0].text;
  EXPECT_NE(answers[0].text.find(R"("unlocked_balance":5000})"), std::string::npos) << answers[0].text;
  EXPECT_EQ(answers[1].text, answers[0].text);
  EXPECT_EQ(answers[2].code, "-15") << answers[2].text;

  running_server locked({}, wallet_holding(true));
  const auto handed_over = python_calls(locked, {bodies[0]});
  ASSERT_EQ(handed_over.size(), 1u);
  EXPECT_EQ(server_peek::answered_at_once(*locked.server), 0u);
  EXPECT_EQ(handed_over[0].code, "ok") << handed_over[0].text;
  EXPECT_NE(handed_over[0].text.find(R"("balance":5760,)"), std::string::npos) << handed_over[0].text;
}

namespace
{
  // What the loopback daemon does when the server starts.
  enum class mining_daemon
  {
    idle,
    mining,              // mines already, in the foreground
    background_enabled,  // idle, with background mining switched on
    status_refused,      // "/mining_status" answers 404
    status_failed,       // "/mining_status" answers status "Failed"
    start_refused,       // "/start_mining" answers 404
    start_failed,        // "/start_mining" refuses, mining nothing
  };

  enum class mining_wallet
  {
    trusting,
    untrusting,
    offline,
    background_wallet,
    background_syncing,
  };

  using level_and_text = std::pair<el::Level, std::string>;

  struct mining_check_case
  {
    const char* name;
    std::int32_t setting;  // "setup_background_mining" as the keys file holds it
    mining_wallet wallet;
    mining_daemon daemon;
    std::vector<level_and_text> records;  // of "wallet.rpc", in order
    std::size_t status_calls;
    std::size_t start_calls;
  };

  std::string describe(const std::vector<level_and_text>& records)
  {
    std::string text;
    for (const auto& r : records)
      text += std::to_string(static_cast<int>(r.first)) + " " + r.second + "\n";
    return text;
  }

  // The daemon's "/mining_status" answer as built, with background mining
  // switched on.
  std::string background_enabled_answer(const std::string&, const std::function<std::string()>& builtin)
  {
    quillstone::COMMAND_RPC_MINING_STATUS::response res{};
    const std::string built = builtin();
    if (!quex::serialization::load_t_from_json(res, built))
      return built;
    res.is_background_mining_enabled = true;
    std::string body;
    quex::serialization::store_t_to_json(res, body);
    return body;
  }
}

TEST(wallet_rpc_server, the_start_up_mining_check_asks_a_trusted_daemon_and_starts_background_mining_at_the_wallets_word_only)
{
  kavrel_test::loopback_daemon daemon(quillstone::TESTNET);
  daemon.keep_pristine();
  using el::Level;
  const std::string declined =
    "Background mining not enabled. Run \"set setup-background-mining 1\" in kavrel-wallet-cli to change.";
  const std::string untrusted = "Using an untrusted daemon, skipping background mining check";
  const std::vector<level_and_text> advice = {
    {Level::Info, "The daemon is not set up to background mine."},
    {Level::Info, "With background mining enabled, the daemon will mine when idle and not on battery."},
    {Level::Info, "Enabling this supports the network you are using, and makes you eligible for receiving new kavrel"},
    {Level::Info, "Set setup-background-mining to 1 in kavrel-wallet-cli to change."},
  };
  const std::string status_failed = "Failed to query mining status: ";
  const std::string start_failed = "Failed to setup background mining: ";
  const std::string no_daemon = "No connection to daemon";
  using w = mining_wallet;
  using d = mining_daemon;
  const std::vector<mining_check_case> cases = {
    {"declined", 2, w::trusting, d::idle, {{Level::Warning, declined}}, 0, 0},
    {"declined, before the daemon's trust is asked", 2, w::untrusting, d::idle, {{Level::Warning, declined}}, 0, 0},
    {"untrusted daemon", 1, w::untrusting, d::idle, {{Level::Debug, untrusted}}, 0, 0},
    {"background wallet", 1, w::background_wallet, d::idle, {}, 0, 0},
    {"background sync", 1, w::background_syncing, d::idle, {}, 0, 0},
    {"offline wallet", 1, w::offline, d::idle, {{Level::Error, status_failed + no_daemon}}, 0, 0},
    {"status call fails", 1, w::trusting, d::status_refused, {{Level::Error, status_failed + no_daemon}}, 1, 0},
    {"status not OK", 1, w::trusting, d::status_failed, {{Level::Error, status_failed + "Failed"}}, 1, 0},
    {"already mining", 1, w::trusting, d::mining, {}, 1, 0},
    {"background mining already on", 1, w::trusting, d::background_enabled, {}, 1, 0},
    {"undecided, already mining", 0, w::trusting, d::mining, {}, 1, 0},
    {"yes starts", 1, w::trusting, d::idle, {}, 1, 1},
    {"start call fails", 1, w::trusting, d::start_refused, {{Level::Error, start_failed + no_daemon}}, 1, 1},
    {"start not OK", 1, w::trusting, d::start_failed, {{Level::Error, start_failed + "Failed, mining not started"}}, 1, 1},
    {"undecided", 0, w::trusting, d::idle, advice, 1, 0},
    // A value no wallet writes never starts mining.
    {"unknown setting", 7, w::trusting, d::idle, advice, 1, 0},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    daemon.back_to_pristine();
    auto wallet = test_wallet();
    ASSERT_TRUE(peek::init(*wallet, daemon.url(), boost::none, "", 0, c.wallet != w::untrusting,
                           quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    peek::settings(*wallet).m_setup_background_mining =
      static_cast<tools::wallet2::BackgroundMiningSetupType>(c.setting);
    peek::set_offline(*wallet, c.wallet == w::offline);
    peek::background(*wallet).m_is_background_wallet = c.wallet == w::background_wallet;
    peek::background(*wallet).m_background_syncing = c.wallet == w::background_syncing;
    const std::string address = wallet->get_account().get_public_address_str(quillstone::TESTNET);

    switch (c.daemon)
    {
    case d::mining:
    {
      quillstone::COMMAND_RPC_START_MINING::request start{};
      start.miner_address = address;
      start.threads_count = 1;
      quillstone::COMMAND_RPC_START_MINING::response started{};
      daemon.start_mining(start, started);
      ASSERT_EQ(started.status, "OK");
      break;
    }
    case d::background_enabled:
      daemon.set_handler("/mining_status", background_enabled_answer);
      break;
    case d::status_refused:
      daemon.fail("/mining_status", kavrel_test::daemon_fault::not_found);
      break;
    case d::status_failed:
      daemon.fail("/mining_status", kavrel_test::daemon_fault::rpc_error);
      break;
    case d::start_refused:
      daemon.fail("/start_mining", kavrel_test::daemon_fault::not_found);
      break;
    case d::start_failed:
      daemon.set_handler("/start_mining", [](const std::string&, const std::function<std::string()>&) {
        return std::string(R"({"status":"Failed, mining not started","untrusted":false})");
      });
      break;
    case d::idle:
      break;
    }

    kavrel_test::log_capture log("wallet.rpc:DEBUG");
    {
      auto vm = options({"--rpc-bind-port=0", "--testnet"});
      tools::wallet_rpc_server server(test_services());
      server.attach_wallet(std::move(wallet));
      // Nothing the check meets keeps the server from starting.
      EXPECT_TRUE(server.init(&vm, digest_binding()));
    }
    std::vector<level_and_text> records;
    for (const auto& r : log.records())
      if (r.category == "wallet.rpc")
        records.emplace_back(r.level, r.message);
    EXPECT_EQ(records, c.records) << describe(records);
    EXPECT_EQ(daemon.calls("/mining_status"), c.status_calls);
    EXPECT_EQ(daemon.calls("/start_mining"), c.start_calls);

    quillstone::COMMAND_RPC_MINING_STATUS::response now{};
    daemon.mining_status({}, now);
    if (c.start_calls == 1 && c.records.empty())
    {
      // Background mining with one thread, paid to the primary address.
      quillstone::COMMAND_RPC_START_MINING::request asked{};
      EXPECT_TRUE(quex::serialization::load_t_from_json(asked, daemon.last_request("/start_mining")))
        << daemon.last_request("/start_mining");
      EXPECT_EQ(asked.miner_address, address);
      EXPECT_EQ(asked.threads_count, 1u);
      EXPECT_TRUE(asked.do_background_mining);
      EXPECT_FALSE(asked.ignore_battery);
      EXPECT_TRUE(now.active);
      EXPECT_TRUE(now.is_background_mining_enabled);
      EXPECT_EQ(now.threads_count, 1u);
      EXPECT_EQ(now.address, address);
    }
    else
    {
      EXPECT_EQ(now.active, c.daemon == d::mining);
      EXPECT_FALSE(now.is_background_mining_enabled);
    }
  }
}
