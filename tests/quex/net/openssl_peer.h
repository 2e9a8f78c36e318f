// The openssl tool as a TLS peer on the loopback interface: `s_server` and
// `s_client` run as child processes whose standard input stays open (so they
// never quit on their own before the test is done with them) and whose output
// is collected in a file.
#pragma once

#include "test_dependencies.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "test_support.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves declaring this
// variable to the program.
extern char** environ;

namespace net_test
{
  // The object's life is the child's life: the constructor starts it, `accept_port` and `output`
  // read its file while it runs, and `finish` or the destructor ends and reaps it. A value of -1
  // in `m_pid` or `m_stdin` means that part has been dealt with, so the destructor has nothing
  // left to do after `finish`.
  class openssl_peer
  {
  public:
    explicit openssl_peer(const std::vector<std::string>& args) : m_output(m_dir.file("output.txt"))
    {
      if (const testing::AssertionResult found = kavrel_test::have_program("openssl"); !found)
        throw std::runtime_error(found.message());
      int in[2];
      if (::pipe(in) != 0)
        throw std::runtime_error("pipe failed");
      // The write end stays with the test. It is closed on exec, because a copy held by the child
      // would keep its own standard input from ever reaching end of file.
      m_stdin = in[1];
      ::fcntl(m_stdin, F_SETFD, FD_CLOEXEC);

      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // The child carries these actions out in the order they are added. Standard error is
      // duplicated from descriptor 1 last, after the file has been opened there; earlier it would
      // still point at the test's own output.
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_addclose(&actions, in[0]);
      posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);

      // The list of strings is complete before pointers into it are taken, as a later insertion
      // could move them.
      std::vector<std::string> argv_text{"openssl"};
      argv_text.insert(argv_text.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& arg : argv_text)
        argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      const int spawned = ::posix_spawnp(&m_pid, "openssl", &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(in[0]);
      // posix_spawnp returns an error number instead of setting errno. No destructor runs for a
      // constructor that throws, so the write end is closed by hand.
      if (spawned != 0)
      {
        ::close(m_stdin);
        throw std::runtime_error("cannot start openssl");
      }
    }

    ~openssl_peer()
    {
      if (m_stdin >= 0)
        ::close(m_stdin);
      // waitpid reaps the child, so no zombie stays behind and nothing writes to the file any more
      // when `m_dir` is destroyed after this body.
      if (m_pid > 0)
      {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
      }
    }

    openssl_peer(const openssl_peer&) = delete;
    openssl_peer& operator=(const openssl_peer&) = delete;

    // Opens the file afresh on each call and so returns what has been written up to now; a file
    // that cannot be opened gives an empty text.
    std::string output() const
    {
      std::ifstream file(m_output);
      std::ostringstream text;
      text << file.rdbuf();
      return text.str();
    }

    // The port `s_server -accept 127.0.0.1:0` chose, from its "ACCEPT" line.
    std::uint16_t accept_port(std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
      std::uint16_t port = 0;
      const bool started = kavrel_test::poll_until(
        [&] {
          const std::string text = output();
          const auto at = text.find("ACCEPT 127.0.0.1:");
          const auto end = at == std::string::npos ? at : text.find('\n', at);
          if (end != std::string::npos)
            port = static_cast<std::uint16_t>(std::stoul(text.substr(at + 17, end - at - 17)));
          return port != 0;
        },
        limit);
      if (!started)
        throw std::runtime_error("openssl s_server did not start: " + output());
      return port;
    }

    // Ends the peer's input, waits for it to leave (killing it after
    // `limit`) and returns its output.
    std::string finish(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
      if (m_stdin >= 0)
      {
        ::close(m_stdin);
        m_stdin = -1;
      }
      const auto until = std::chrono::steady_clock::now() + limit;
      int status = 0;
      // With WNOHANG, waitpid returns 0 as long as the child is still running.
      while (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0)
      {
        if (std::chrono::steady_clock::now() >= until)
        {
          ::kill(m_pid, SIGTERM);
          ::waitpid(m_pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The system may give a reaped process id to another process, so the destructor must not
      // signal it.
      m_pid = -1;
      return output();
    }

  private:
    // Declared before `m_output`, whose initialiser asks it for the path; members are initialised
    // in this order.
    kavrel_test::temp_dir m_dir;
    std::string m_output;
    pid_t m_pid = -1;
    int m_stdin = -1;
  };

  // Accepts one connection within `limit`; false when none came.
  inline bool accept_one(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor,
                         boost::asio::ip::tcp::socket& socket,
                         std::chrono::milliseconds limit = std::chrono::seconds(60))
  {
    bool accepted = false;
    acceptor.async_accept(socket, [&accepted](const boost::system::error_code& ec) { accepted = !ec; });
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this.
    io.restart();
    io.run_for(limit);
    if (!accepted)
    {
      // The handler refers to the local `accepted`, so it has to run before this function returns;
      // cancelling completes it and run() carries it out.
      acceptor.cancel();
      io.restart();
      io.run();
    }
    io.restart();
    return accepted;
  }
}
