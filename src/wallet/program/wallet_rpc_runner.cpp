#include "wallet/program/wallet_rpc_runner.h"

#include <atomic>
#include <csignal>
#include <stdexcept>

#include "common/dns_utils.h"
#include "common/i18n.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/address_text.h"
#include "rpc/rpc_args.h"
#include "wipeable_string.h"
#include "wallet/program/wallet_args.h"
#include "wallet/rpc_server/wallet_rpc_login_file.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace po = boost::program_options;

namespace tools
{
  namespace
  {
    const char* tr(const char* text) { return i18n_translate(text, "tools::wallet_rpc_server"); }

    // What the signal handler touches: a lock-free atomic only.
    std::atomic<bool> g_quit{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

    extern "C" void on_quit_signal(int) { g_quit.store(true); }

    // A restricted server writes no wallet file.
    bool restricted_option(const po::variables_map& vm)
    {
      return vm.count("restricted-rpc") && vm["restricted-rpc"].as<bool>();
    }

    boost::optional<password_container> password_prompter(const char* prompt, bool verify)
    {
      boost::optional<password_container> password = password_container::prompt(verify, prompt);
      if (!password)
        MERROR("failed to read wallet password");
      return password;
    }
  }

  struct t_daemon::saved_actions
  {
    struct sigaction interrupt;
    struct sigaction terminate;
    struct sigaction pipe;
  };

  wallet_rpc_runner_services::wallet_rpc_runner_services()
    : open_wallet([](const po::variables_map& vm, const std::string& path,
                     const wallet2::password_prompter& prompter) -> std::unique_ptr<wallet2> {
        // Only the wallet is kept; its password is wiped with the pair. A
        // restricted server's wallet is only read, from its load on.
        if (restricted_option(vm))
          return wallet2::make_from_file_read_only(vm, true, path, prompter).first;
        return wallet2::make_from_file(vm, true, path, prompter).first;
      }),
      generate_from_json([](const po::variables_map& vm, const std::string& path,
                            const wallet2::password_prompter& prompter) -> std::unique_ptr<wallet2> {
        // Only the wallet is kept; its password is wiped with the pair.
        return wallet2::make_from_json(vm, true, path, prompter).first;
      }),
      set_rpc_client_secret_key([](wallet2& wallet, const crypto::secret_key& key) {
        wallet.set_rpc_client_secret_key(key);
      }),
      store([](wallet2& wallet) { wallet.store(); })
  {
  }

  t_daemon::t_daemon(const po::variables_map& vm, std::unique_ptr<wallet_rpc_server> server,
                     wallet_rpc_runner_services services)
    : m_vm(vm), m_server(std::move(server)), m_services(std::move(services))
  {
    // Addresses given as alias names (transfers, the address book, verify)
    // resolve through the DNS layer; the address text below it only knows
    // the look-up it is handed, and resolves nothing without one.
    quillstone::set_alias_lookup(dns_utils::get_account_address_as_str_from_url);
  }

  t_daemon::~t_daemon()
  {
    if (m_saved_actions)
    {
      ::sigaction(SIGINT, &m_saved_actions->interrupt, nullptr);
      ::sigaction(SIGTERM, &m_saved_actions->terminate, nullptr);
      ::sigaction(SIGPIPE, &m_saved_actions->pipe, nullptr);
    }
    quillstone::set_alias_lookup({});
  }

  void t_daemon::install_signal_handlers()
  {
    if (m_handlers_installed)
      return;
    m_saved_actions = std::make_unique<saved_actions>();
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, &m_saved_actions->interrupt);
    ::sigaction(SIGTERM, &action, &m_saved_actions->terminate);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &m_saved_actions->pipe);
    m_handlers_installed = true;
  }

  bool t_daemon::run()
  {
    // The port names the login file: nothing is opened, bound or written
    // with one that is not a plain port number.
    const std::string port = m_vm.count("rpc-bind-port") ? m_vm["rpc-bind-port"].as<std::string>() : std::string();
    if (!wallet_rpc_server::valid_bind_port(port))
    {
      MERROR("--rpc-bind-port must be a decimal port from 1 to 65535, not \"" << port << "\"");
      return false;
    }
    // Before anything that takes time (the wallet's load, a daemon's
    // answers before the bind): a client that waits for the login file
    // must not find the one a killed server left on this port.
    wallet_rpc_login_file::remove_dead(port);

    std::unique_ptr<wallet2> wallet;
    if (!start_up(wallet))
      return false;

    if (wallet)
    {
      m_server->attach_wallet(std::move(wallet));
      if (!(m_vm.count("no-initial-sync") && m_vm["no-initial-sync"].as<bool>()))
        m_server->sync_on_start();
    }

    const boost::optional<quillstone::rpc_args> rpc_config = quillstone::rpc_args::process(m_vm);
    wallet_rpc_binding binding;
    if (rpc_config)
    {
      binding.bind_ip = rpc_config->bind_ip;
      binding.bind_ipv6_address = rpc_config->bind_ipv6_address;
      binding.use_ipv6 = rpc_config->use_ipv6;
      binding.ipv4_required = rpc_config->ipv4_required;
      binding.access_control_origins = rpc_config->access_control_origins;
      binding.ssl_options = rpc_config->ssl_options;
      if (rpc_config->login)
        binding.login.emplace(std::string(rpc_config->login->username),
                              password_container(rpc_config->login->password.password()));
    }
    if (!rpc_config || !m_server->init(&m_vm, binding))
    {
      MERROR(tr("Failed to initialize wallet RPC server"));
      return false;
    }
    return serve();
  }

  bool t_daemon::start_up(std::unique_ptr<wallet2>& wallet)
  {
    try
    {
      if (wallet2::has_testnet_option(m_vm) && wallet2::has_stagenet_option(m_vm))
      {
        MERROR(tr("Can't specify more than one of --testnet and --stagenet"));
        return false;
      }

      const std::string wallet_file = command_line::get_arg(m_vm, wallet_args::arg_wallet_file());
      const std::string from_json = command_line::get_arg(m_vm, wallet_args::arg_generate_from_json());
      const std::string wallet_dir = m_vm.count("wallet-dir") ? m_vm["wallet-dir"].as<std::string>() : "";
      const std::string password_file = command_line::get_arg(m_vm, wallet_args::arg_password_file());
      const bool prompt_for_password = m_vm.count("prompt-for-password") && m_vm["prompt-for-password"].as<bool>();
      const wallet2::password_prompter prompter =
        prompt_for_password ? wallet2::password_prompter(password_prompter) : wallet2::password_prompter();

      if (!wallet_file.empty() && !from_json.empty())
      {
        MERROR(tr("Can't specify more than one of --wallet-file and --generate-from-json"));
        return false;
      }
      if (!wallet_dir.empty())
      {
        if (!password_file.empty())
        {
          MERROR(tr("--password-file is not allowed in combination with --wallet-dir"));
          return false;
        }
        g_quit.store(false);
        return true;
      }
      if (wallet_file.empty() && from_json.empty())
      {
        MERROR(tr("Must specify --wallet-file or --generate-from-json or --wallet-dir"));
        return false;
      }

      MWARNING(tr("Loading wallet..."));
      if (!wallet_file.empty())
      {
        wallet = m_services.open_wallet(m_vm, wallet_file, prompter);
      }
      else
      {
        try
        {
          wallet = m_services.generate_from_json(m_vm, from_json, prompter);
        }
        catch (const std::exception& e)
        {
          MERROR("Error creating wallet: " << e.what());
          return false;
        }
      }
      if (!wallet)
        return false;

      const command_line::arg_descriptor<std::string> arg_client_key = wallet_args::arg_rpc_client_secret_key();
      if (!command_line::is_arg_defaulted(m_vm, arg_client_key))
      {
        const quex::wipeable_string client_key_text(m_vm[arg_client_key.name].as<std::string>());
        crypto::secret_key client_key;
        const bool parsed =
          client_key_text.size() == 2 * sizeof(client_key) && quex::hex_to_pod(client_key_text, client_key);
        if (!parsed)
        {
          memwipe(&client_key, sizeof(client_key));
          MERROR(arg_client_key.name << ": RPC client secret key should be 32 byte in hex format");
          return false;
        }
        m_services.set_rpc_client_secret_key(*wallet, client_key);
        memwipe(&client_key, sizeof(client_key));
      }

      g_quit.store(false);
      install_signal_handlers();
      if (g_quit.load())
      {
        if (!restricted())
        {
          MINFO(tr("Saving wallet..."));
          m_services.store(*wallet);
          MINFO(tr("Successfully saved"));
        }
        return false;
      }
      MINFO(tr("Successfully loaded"));
      return true;
    }
    catch (const std::exception& e)
    {
      MERROR(tr("Wallet initialization failed: ") << e.what());
      return false;
    }
  }

  bool t_daemon::serve()
  {
    install_signal_handlers();
    m_server->stop_on_flag(&g_quit);
    // A signal that came while the server was being set up (it may already
    // listen) stops the program here: a normal stop once the wallet is saved.
    if (g_quit.load())
      return save_wallet();

    if (m_ready)
      m_ready();
    MWARNING(tr("Starting wallet RPC server"));
    try
    {
      m_server->run();
    }
    catch (const std::exception& e)
    {
      MERROR(tr("Failed to run wallet: ") << e.what());
      return false;
    }
    MWARNING(tr("Stopped wallet RPC server"));
    return save_wallet();
  }

  bool t_daemon::restricted() const { return restricted_option(m_vm); }

  bool t_daemon::save_wallet()
  {
    try
    {
      if (restricted())
      {
        m_server->release_wallet();
        MWARNING("Closed the wallet without storing it: a restricted server writes no wallet file");
        return true;
      }
      MWARNING(tr("Saving wallet..."));
      m_server->release_wallet();
      MWARNING(tr("Successfully saved"));
    }
    catch (const std::exception& e)
    {
      MERROR(tr("Failed to save wallet: ") << e.what());
      return false;
    }
    return true;
  }
}
