// The server runner: from parsed options to a running wallet RPC server and
// back. It checks the option combinations, opens or creates the wallet (or
// starts without one when clients create and open wallets in a directory),
// binds the server, serves until a stop request or a signal, then stores and
// closes the wallet (a restricted server only closes it: it writes no wallet
// file). The initial refresh is the server's first refresh step,
// made once it listens, so that clients are answered from the start.
//
// Signals: SIGINT and SIGTERM only set a process-wide flag; the runner tests
// the flag between its steps and the server's stop check stops the server
// on it (ending a daemon call under way), so a signal is never lost between
// start-up steps and nothing runs in signal context beyond setting a flag.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/program_options/variables_map.hpp>

#include "crypto/crypto.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  // The engine operations the runner uses, handed in so that tests can put
  // fakes in place. The default record holds the engine's own operations.
  struct wallet_rpc_runner_services
  {
    using make_wallet =
      std::function<std::unique_ptr<wallet2>(const boost::program_options::variables_map& vm,
                                             const std::string& path, const wallet2::password_prompter& prompter)>;
    make_wallet open_wallet;         // a wallet file
    make_wallet generate_from_json;  // a JSON description file
    std::function<void(wallet2&, const crypto::secret_key&)> set_rpc_client_secret_key;
    std::function<void(wallet2&)> store;

    wallet_rpc_runner_services();
  };

  class t_daemon
  {
  public:
    t_daemon(const boost::program_options::variables_map& vm, std::unique_ptr<wallet_rpc_server> server,
             wallet_rpc_runner_services services = wallet_rpc_runner_services());
    // Puts back the signal dispositions found before the run.
    ~t_daemon();
    t_daemon(const t_daemon&) = delete;
    t_daemon& operator=(const t_daemon&) = delete;

    // Called once the server is bound, before it serves.
    void on_ready(std::function<void()> ready) { m_ready = std::move(ready); }

    // True after a normal stop and store; false (logged) on every failure.
    bool run();

  private:
    bool start_up(std::unique_ptr<wallet2>& wallet);
    bool serve();
    // Stores (unless restricted) and closes the served wallet; false when
    // that fails.
    bool save_wallet();
    // Started with --restricted-rpc: the wallet's files are only read.
    bool restricted() const;
    void install_signal_handlers();

    const boost::program_options::variables_map& m_vm;
    std::unique_ptr<wallet_rpc_server> m_server;
    wallet_rpc_runner_services m_services;
    std::function<void()> m_ready;
    bool m_handlers_installed = false;
    struct saved_actions;
    std::unique_ptr<saved_actions> m_saved_actions;
  };
}
