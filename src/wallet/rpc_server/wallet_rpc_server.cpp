#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet/rpc_server/wallet_rpc_text.h"
#include "utf8_text.h"

#include <cerrno>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "crypto/random.h"
#include "log.h"
#include "memwipe.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_basic/amount_text.h"
#include "string_encoding.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    using rpc_text::tr;

    const command_line::arg_descriptor<std::string, true> arg_rpc_bind_port = {"rpc-bind-port",
                                                                                "Sets bind port for server"};
    const command_line::arg_descriptor<bool> arg_disable_rpc_login = {
      "disable-rpc-login", "Disable HTTP authentication for RPC connections served by this process", false};
    // The methods a restricted server answers are the ones whose handlers
    // apply no restricted-mode guard; the README lists the refused ones. The
    // list's lines are short enough that the help never breaks a name.
    const command_line::arg_descriptor<bool> arg_restricted = {
      "restricted-rpc",
      "Serve the wallet for reading only. Answered:\n"
      "get_balance, get_address,\n"
      "get_address_index, get_accounts,\n"
      "get_account_tags, get_height,\n"
      "get_payments, get_bulk_payments,\n"
      "incoming_transfers\n"
      "(without key images), frozen,\n"
      "get_tx_notes, get_address_book,\n"
      "make_integrated_address,\n"
      "split_integrated_address,\n"
      "validate_address, make_uri, parse_uri,\n"
      "check_tx_key, check_tx_proof,\n"
      "check_spend_proof,\n"
      "check_reserve_proof,\n"
      "estimate_tx_size_and_weight,\n"
      "get_default_fee_priority, is_multisig,\n"
      "finalize_multisig, get_languages,\n"
      "get_version, and the old names\n"
      "getbalance, getaddress and getheight.\n"
      "Every other method is refused with -7: those that spend or sign, reveal a key, a proof or the transfer "
      "history, or change the wallet, its files or the server (the README lists them)",
      false};
    const command_line::arg_descriptor<std::uint64_t> arg_max_public = {
      "rpc-max-connections-per-public-ip", "Max RPC connections per public IP permitted", 3};
    const command_line::arg_descriptor<std::uint64_t> arg_max_private = {
      "rpc-max-connections-per-private-ip", "Max RPC connections per private and localhost IP permitted", 25};
    const command_line::arg_descriptor<std::uint64_t> arg_max_total = {"rpc-max-connections",
                                                                       "Max RPC connections permitted", 100};
    const command_line::arg_descriptor<std::uint64_t> arg_response_soft_limit = {
      "rpc-response-soft-limit", "Max response bytes that can be queued, enforced at next response attempt",
      26214400};
    const command_line::arg_descriptor<std::uint64_t> arg_max_answer_entries = {
      "rpc-max-answer-entries", "Max entries of a list answer (transfers, payments, outputs, key images)",
      wallet_rpc_server::default_max_answer_entries};
    const command_line::arg_descriptor<std::string> arg_wallet_dir = {"wallet-dir",
                                                                      "Directory for newly created wallets", ""};

    const char* const multisig_disabled_message =
      "This wallet is multisig, and multisig is disabled. Multisig is an experimental feature and may have bugs. "
      "Things that could go wrong include: funds sent to a multisig wallet can't be spent at all, can only be spent "
      "with the participation of a malicious group member, or can be stolen by a malicious group member. You can "
      "enable it by running this once in kavrel-wallet-cli: set enable-multisig-experimental 1";

    // "host:port", an IPv6 host in brackets.
    std::string endpoint_text(const std::string& host, const std::string& port)
    {
      const bool bracketed = host.find(':') != std::string::npos && host.front() != '[';
      return (bracketed ? "[" + host + "]" : host) + ":" + port;
    }

  }

  bool is_loopback_literal(const std::string& address)
  {
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
      text = text.substr(1, text.size() - 2);
    boost::system::error_code ec;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(text, ec);
    return !ec && parsed.is_loopback();
  }

  wallet_rpc_server_services::wallet_rpc_server_services()
    : clock([] { return std::chrono::steady_clock::now(); }),
      random([](std::size_t n, std::uint8_t* out) { crypto::generate_random_bytes_thread_safe(n, out); }),
      refresh([](wallet2& w, std::uint64_t max_blocks, std::uint64_t& fetched, bool& received) {
        std::uint64_t step = 0;
        w.refresh(w.is_trusted_daemon(), 0, step, received, true, true, max_blocks);
        fetched += step;
      })
  {
  }

  wallet_rpc_server::wallet_rpc_server(wallet_rpc_server_services services) : m_services(std::move(services)) {}

  wallet_rpc_server::~wallet_rpc_server()
  {
    // The I/O threads and the workers call into this object and the
    // wallet: they end first, the I/O threads before the workers, whose
    // answers then go nowhere.
    interrupt_daemon_calls();
    m_net_server.send_stop_signal();
    m_net_server.timed_wait_server_stop(10000);
    m_workers.stop();
    m_wallet.reset();
  }

  void wallet_rpc_server::interrupt_daemon_calls()
  {
    m_stopping = true;
    std::lock_guard<std::mutex> lock(m_interrupt_lock);
    if (m_waiting_wallet)
      m_waiting_wallet->interrupt_daemon_calls(true, std::chrono::milliseconds(stop_send_answer_ms));
  }

  void wallet_rpc_server::replace_wallet(std::unique_ptr<wallet2> wallet)
  {
    {
      std::lock_guard<std::mutex> lock(m_interrupt_lock);
      if (m_waiting_wallet == m_wallet.get())
        m_waiting_wallet = nullptr;
    }
    m_wallet.swap(wallet);
  }

  wallet_rpc_server::refresh_sharing_scope::refresh_sharing_scope(wallet_rpc_server& server, wallet_gate::pass& pass,
                                                                  bool automatic, bool* paused)
    : m_server(server), m_wallet(server.m_wallet.get()), m_automatic(automatic)
  {
    if (!m_wallet)
      return;
    wallet2::refresh_sharing sharing;
    sharing.reads = [&pass](bool shared) { pass.share_reads(shared); };
    sharing.pause = [&server, automatic, paused] {
      const bool pause = server.m_stopping.load() || (automatic && server.m_gate.refresh_should_yield());
      if (pause && paused)
        *paused = true;
      return pause;
    };
    m_wallet->set_refresh_sharing(std::move(sharing));
    // One call waits for a daemon that stopped answering once.
    m_wallet->hold_daemon_silence(true);
    if (m_automatic)
      m_wallet->set_daemon_timeout_cap(server.m_services.auto_refresh_daemon_timeout);
    // A stop that came first interrupts here; one that comes later finds
    // the wallet.
    std::lock_guard<std::mutex> lock(server.m_interrupt_lock);
    server.m_waiting_wallet = m_wallet;
    if (server.m_stopping.load())
      m_wallet->interrupt_daemon_calls(true, std::chrono::milliseconds(stop_send_answer_ms));
  }

  wallet_rpc_server::refresh_sharing_scope::~refresh_sharing_scope()
  {
    {
      std::lock_guard<std::mutex> lock(m_server.m_interrupt_lock);
      // A call that closed the wallet took the sharing and the interruption
      // with it.
      if (!m_wallet || m_server.m_waiting_wallet != m_wallet)
        return;
      m_server.m_waiting_wallet = nullptr;
      m_wallet->interrupt_daemon_calls(false);
    }
    m_wallet->set_refresh_sharing({});
    m_wallet->hold_daemon_silence(false);
    if (m_automatic)
      m_wallet->set_daemon_timeout_cap(std::nullopt);
  }

  bool wallet_rpc_server::valid_bind_port(const std::string& port)
  {
    // The port text names the login file, so nothing but digits may pass.
    if (port.empty() || port.size() > 16)
      return false;
    std::uint32_t value = 0;
    for (char c : port)
    {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535)
        return false;
    }
    return value != 0;
  }

  void wallet_rpc_server::attach_wallet(std::unique_ptr<wallet2> wallet) { replace_wallet(std::move(wallet)); }

  void wallet_rpc_server::init_options(boost::program_options::options_description& desc)
  {
    command_line::add_arg(desc, arg_rpc_bind_port);
    command_line::add_arg(desc, arg_disable_rpc_login);
    command_line::add_arg(desc, arg_restricted);
    command_line::add_arg(desc, arg_max_public);
    command_line::add_arg(desc, arg_max_private);
    command_line::add_arg(desc, arg_max_total);
    command_line::add_arg(desc, arg_response_soft_limit);
    command_line::add_arg(desc, arg_max_answer_entries);
    command_line::add_arg(desc, arg_wallet_dir);
  }

  bool wallet_rpc_server::init(const boost::program_options::variables_map* vm, const wallet_rpc_binding& binding)
  {
    m_options = vm;
    const std::string bind_port = command_line::get_arg(*vm, arg_rpc_bind_port);
    const bool disable_auth = command_line::get_arg(*vm, arg_disable_rpc_login);
    m_restricted_mode = command_line::get_arg(*vm, arg_restricted);

    if (vm->count(arg_wallet_dir.name) && !command_line::is_arg_defaulted(*vm, arg_wallet_dir))
    {
      if (vm->count("wallet-file") && !(*vm)["wallet-file"].defaulted())
      {
        MERROR(arg_wallet_dir.name << " and wallet-file are incompatible, use only one of them");
        return false;
      }
      m_wallet_directory = command_line::get_arg(*vm, arg_wallet_dir);
      if (!m_wallet_directory.empty() && ::mkdir(m_wallet_directory.c_str(), 0700) != 0 && errno != EEXIST)
      {
        const int error = errno;
        MERROR((boost::format(tr("Failed to create directory %s: %s")) % m_wallet_directory % std::strerror(error))
                 .str());
        return false;
      }
    }

    boost::optional<quex::net_utils::http::login> http_login;
    if (disable_auth)
    {
      if (binding.login)
      {
        MERROR(tr("Cannot specify --") << arg_disable_rpc_login.name << tr(" and --") << "rpc-login");
        return false;
      }
      // Without a login, anyone who reaches the port drives the wallet: only
      // this machine may. Confirming an external bind accepts plain text,
      // not an open door.
      for (const std::string* address : {&binding.bind_ip, binding.use_ipv6 ? &binding.bind_ipv6_address : nullptr})
      {
        if (address && !is_loopback_literal(*address))
        {
          MERROR("--" << arg_disable_rpc_login.name << " is refused on the non-loopback address " << *address
                      << ": bind to a loopback address or keep the login");
          return false;
        }
      }
      // Allowed origins let web pages call the server from a browser on
      // this machine: without a login, any page could spend.
      if (!binding.access_control_origins.empty())
      {
        MERROR("--rpc-access-control-origins needs a login: remove --" << arg_disable_rpc_login.name
                                                                       << " or the origins");
        return false;
      }
    }
    else if (binding.login)
    {
      http_login.emplace(binding.login->username, binding.login->password.password());
    }
    else
    {
      std::uint8_t random[16];
      m_services.random(sizeof(random), random);
      std::string password = quex::string_encoding::base64_encode(random, sizeof(random));
      memwipe(random, sizeof(random));
      bool written = valid_bind_port(bind_port);
      if (!written)
        MERROR("rpc-bind-port must be a port from 1 to 65535 to name the login file: " << bind_port);
      std::string where = endpoint_text(binding.bind_ip, bind_port);
      if (binding.use_ipv6)
        where += " and " + endpoint_text(binding.bind_ipv6_address, bind_port);
      written = written && m_login_file.write(bind_port, where, password);
      http_login.emplace(std::string("kavrel"), quex::wipeable_string(password));
      memwipe(&password[0], password.size());
      if (!written)
        return false;
    }

    m_max_answer_entries = command_line::get_arg(*vm, arg_max_answer_entries);
    m_browser_guard = disable_auth;
    m_bound_addresses = {binding.bind_ip};
    if (binding.use_ipv6)
      m_bound_addresses.push_back(binding.bind_ipv6_address);
    m_allowed_origins = binding.access_control_origins;

    m_refresh_period_seconds = 20;
    m_last_refresh_time = m_services.clock() - std::chrono::seconds(2 * m_refresh_period_seconds);

    check_background_mining();

    const std::uint64_t max_public = command_line::get_arg(*vm, arg_max_public);
    const std::uint64_t max_private = command_line::get_arg(*vm, arg_max_private);
    const std::uint64_t max_total = command_line::get_arg(*vm, arg_max_total);
    if (max_total < max_public)
    {
      MFATAL(arg_max_public.name << " is bigger than " << arg_max_total.name);
      return false;
    }
    if (max_total < max_private)
    {
      MFATAL(arg_max_private.name << " is bigger than " << arg_max_total.name);
      return false;
    }

    if (!m_restricted_mode)
      if (const std::size_t kept = m_store_reserve.keep(store_reserve_descriptors); kept < store_reserve_descriptors)
        MWARNING("Only " << kept << " of " << store_reserve_descriptors
                         << " descriptors kept back for storing the wallet: the process has no more");
    m_net_server.set_threads_prefix("RPC");
    if (!http_server_impl_base::init(m_services.random, bind_port, binding.bind_ip, binding.bind_ipv6_address,
                                     binding.use_ipv6, binding.ipv4_required, binding.access_control_origins,
                                     std::move(http_login), binding.ssl_options, max_public, max_private, max_total,
                                     command_line::get_arg(*vm, arg_response_soft_limit)))
    {
      m_login_file.remove();
      return false;
    }
    // A generated login takes its name only now that the port takes
    // connections: a client that waits for the file can call at once (the
    // start may spend seconds making its TLS key before it binds).
    return m_login_file.publish();
  }

  void wallet_rpc_server::check_background_mining()
  {
    if (!m_wallet || m_wallet->is_background_wallet() || m_wallet->is_background_syncing())
      return;
    const wallet2::BackgroundMiningSetupType setup = m_wallet->setup_background_mining();
    if (setup == wallet2::BackgroundMiningNo)
    {
      MWARNING("Background mining not enabled. Run \"set setup-background-mining 1\" in kavrel-wallet-cli to "
               "change.");
      return;
    }
    if (!m_wallet->is_trusted_daemon())
    {
      MDEBUG("Using an untrusted daemon, skipping background mining check");
      return;
    }
    const char* const no_connection = "No connection to daemon";
    // Start-up goes on whatever happens here.
    try
    {
      const auto status = m_wallet->mining_status();
      if (!status || status->status != quillstone::rpc_status_ok)
      {
        MERROR("Failed to query mining status: " << (status ? status->status : no_connection));
        return;
      }
      if (status->active || status->is_background_mining_enabled)
        return;
      // Mining starts at the user's word only: a value of the keys file
      // other than the two known answers counts as not chosen.
      if (setup != wallet2::BackgroundMiningYes)
      {
        MINFO("The daemon is not set up to background mine.");
        MINFO("With background mining enabled, the daemon will mine when idle and not on battery.");
        MINFO("Enabling this supports the network you are using, and makes you eligible for receiving new kavrel");
        MINFO("Set setup-background-mining to 1 in kavrel-wallet-cli to change.");
        return;
      }
      std::optional<std::string> answer;
      if (!m_wallet->start_mining(1, true, false, &answer))
        MERROR("Failed to setup background mining: " << (answer ? *answer : no_connection));
    }
    catch (const std::exception& e)
    {
      MERROR("Background mining check failed: " << e.what());
    }
  }

  bool wallet_rpc_server::run()
  {
    m_stop_requested = false;
    m_stopping = false;
    m_workers.start(wallet_workers, "RPCW");
    m_net_server.add_idle_callback([this] { return queue_auto_refresh(); }, auto_refresh_check_ms);
    m_net_server.add_idle_callback([this] { return stop_check_step(); }, stop_check_ms);
    const bool ran = http_server_impl_base::run(io_threads, true);
    // The port takes no more calls: a client must not be sent to it while
    // the wallet is still being stored.
    m_login_file.remove();
    // A daemon call under way ends now and a refresh at its next batch; a
    // call under way ends as it does, and nothing queued starts.
    interrupt_daemon_calls();
    m_workers.stop();
    // Nothing is served or answered from here on: the descriptors of the
    // port and of every connection come back before the wallet's last
    // store, which clients holding all the others would make fail.
    m_net_server.close_sockets();
    return ran;
  }

  bool wallet_rpc_server::queue_auto_refresh()
  {
    if (m_refresh_period_seconds == 0 || m_refresh_queued.exchange(true))
      return true;
    if (!m_workers.submit([this] {
          auto_refresh_step();
          m_refresh_queued = false;
        }))
      m_refresh_queued = false;
    return true;
  }

  void wallet_rpc_server::release_wallet()
  {
    if (!m_wallet)
      return;
    // A server for reading only leaves the wallet's files as it found them,
    // at its stop too. A failed store leaves the wallet open (and the error
    // to the caller).
    if (!m_restricted_mode)
      store_wallet();
    m_wallet->deinit();
    replace_wallet(nullptr);
  }

  bool wallet_rpc_server::auto_refresh_step()
  {
    const std::uint32_t period_seconds = m_refresh_period_seconds;
    if (period_seconds == 0)
      return true;
    const std::chrono::milliseconds period(std::uint64_t(period_seconds) * 1000);
    if (m_services.clock() < m_last_refresh_time + period)
      return true;
    // A client's call holds the wallet: the next round tries again.
    wallet_gate::pass pass = m_gate.enter(wallet_gate::use::write, wallet_gate::party::refresh);
    if (!pass)
      return true;

    std::uint64_t fetched = 0;
    bool received = false;
    bool paused = false;
    const auto start = m_services.clock();
    bool failed = false;
    const std::uint64_t limit = m_sync_on_start ? UINT64_MAX : auto_refresh_max_blocks;
    if (m_wallet && m_services.refresh)
    {
      try
      {
        const refresh_sharing_scope sharing(*this, pass, true, &paused);
        m_services.refresh(*m_wallet, limit, fetched, received);
      }
      catch (const std::exception& e)
      {
        MERROR("Exception at while refreshing, what=" << e.what());
        failed = true;
      }
    }
    const auto end = m_services.clock();
    if (!failed)
      MTRACE((boost::format(tr("Automated wallet block refresh took %i ms")) %
              std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count())
               .str());

    // The sync on start is done once a step reached the daemon's height.
    if (!failed && !paused && !m_stopping.load())
      m_sync_on_start = false;
    // A step cut short for a waiting client goes on soon, as a full one.
    if (fetched < limit && !paused)
    {
      m_last_refresh_time = end;
    }
    else if (m_last_refresh_time + period < end)
    {
      m_last_refresh_time = end - period + std::chrono::milliseconds(catch_up_pause_ms);
      MTRACE((boost::format(tr("Temporarily throttling wallet block refresh by around %i ms")) % catch_up_pause_ms)
               .str());
    }
    return true;
  }

  void wallet_rpc_server::give_memory_back()
  {
    if (m_large_answer.exchange(false))
    {
      m_trim_due = true;
      return;
    }
    if (!m_trim_due.exchange(false))
      return;
#if defined(__GLIBC__)
    // The allocator keeps what a large answer freed for the process; the
    // pages between requests are no one's.
    ::malloc_trim(0);
#endif
  }

  bool wallet_rpc_server::stop_check_step()
  {
    give_memory_back();
    if (!m_stop_requested && !(m_stop_flag && m_stop_flag->load()))
      return true;
    // `stop_wallet` sets the flag before its answer is made: that answer,
    // and those of the calls under way, go out before the I/O stops. The
    // calls under way lose their daemon now, so that they end soon, but a
    // send whose request has left waits for its verdict, within the bound;
    // a client that does not read holds the stop no longer than the bound.
    interrupt_daemon_calls();
    m_net_server.send_stop_signal_after_answers(std::chrono::milliseconds(stop_answers_ms));
    return false;
  }

  // ------------------------------------------------------------------ guards

  bool wallet_rpc_server::fail(quex::json_rpc::error& er, std::int64_t code, std::string message)
  {
    er.code = code;
    er.message = std::move(message);
    return false;
  }

  bool wallet_rpc_server::not_utf8(quex::json_rpc::error& er, const char* name, const std::string& text)
  {
    if (quex::utf8::valid(text))
      return false;
    fail(er, JSON_RPC_ERROR_CODE_INVALID_PARAMS, std::string("Invalid params: \"") + name + "\" is not UTF-8 text");
    return true;
  }

  bool wallet_rpc_server::seed_too_long(quex::json_rpc::error& er, const std::string& seed)
  {
    if (seed.size() <= crypto::ElectrumWords::max_phrase_text_size)
      return false;
    fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
         "The seed is longer than " + std::to_string(crypto::ElectrumWords::max_phrase_text_size) +
           " bytes, longer than any seed phrase");
    return true;
  }

  bool wallet_rpc_server::answer_too_large(quex::json_rpc::error& er, std::uint64_t entries,
                                           const char* narrower) const
  {
    if (entries <= m_max_answer_entries)
      return false;
    fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
         "The answer would hold " + std::to_string(entries) + " entries, more than --" +
           arg_max_answer_entries.name + " (" + std::to_string(m_max_answer_entries) + ") allows: ask with " +
           narrower + ", or start the server with a larger --" + arg_max_answer_entries.name);
    return true;
  }

  bool wallet_rpc_server::not_open(quex::json_rpc::error& er)
  {
    return fail(er, WALLET_RPC_ERROR_CODE_NO_WALLET, "No wallet file");
  }

  wallet_rpc_engine_state engine_state_of(const wallet2& wallet)
  {
    wallet_rpc_engine_state s;
    s.nettype = wallet.nettype();
    s.watch_only = wallet.watch_only();
    s.hardware_device = wallet.get_device_type() != hw::device::software;
    s.multisig = wallet.multisig(&s.multisig_ready, &s.multisig_threshold, &s.multisig_total);
    s.multisig_enabled = wallet.is_multisig_enabled();
    s.background_wallet = wallet.is_background_wallet();
    s.background_syncing = wallet.is_background_syncing();
    s.chain_height = wallet.get_blockchain_current_height();
    return s;
  }

  std::optional<wallet_rpc_engine_state> wallet_rpc_server::engine_state(quex::json_rpc::error& er, const char*)
  {
    if (!m_wallet)
    {
      not_open(er);
      return std::nullopt;
    }
    return engine_state_of(*m_wallet);
  }

  bool wallet_rpc_server::refused(quex::json_rpc::error& er, const char* method, std::initializer_list<guard> chain)
  {
    std::optional<wallet_rpc_engine_state> state;
    // The engine state, read once, for the guards that need it.
    const auto need_state = [&]() -> bool {
      if (!state)
        state = engine_state(er, method);
      return state.has_value();
    };
    for (const guard g : chain)
    {
      switch (g)
      {
      case guard::wallet:
        if (!m_wallet)
          return !not_open(er);
        break;
      case guard::restricted:
        if (m_restricted_mode)
          return !fail(er, WALLET_RPC_ERROR_CODE_RESTRICTED, "Command unavailable in restricted mode.");
        break;
      case guard::wallet_directory:
        if (m_wallet_directory.empty())
          return !fail(er, WALLET_RPC_ERROR_CODE_NO_WALLET_DIR, "No wallet dir configured");
        break;
      case guard::trusted_daemon:
        if (!m_wallet->is_trusted_daemon())
          return !fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "This command requires a trusted daemon.");
        break;
      case guard::background:
        if (!m_wallet)
          return !not_open(er);
        if (!need_state())
          return true;
        if (state->background_wallet)
          return !fail(er, WALLET_RPC_ERROR_CODE_BACKGROUND_WALLET, "This command is disabled for background wallets.");
        if (state->background_syncing)
          return !fail(er, WALLET_RPC_ERROR_CODE_BACKGROUND_SYNCING,
                       "This command is disabled while background syncing. Stop background syncing to use this "
                       "command.");
        break;
      case guard::hardware:
      case guard::hardware_capital:
        if (!need_state())
          return true;
        if (state->hardware_device)
          return !fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                       g == guard::hardware ? "command not supported by HW wallet"
                                            : "Command not supported by HW wallet");
        break;
      case guard::watch_only:
        if (!need_state())
          return true;
        if (state->watch_only)
          return !fail(er, WALLET_RPC_ERROR_CODE_WATCH_ONLY, "command not supported by watch-only wallet");
        break;
      case guard::multisig_enabled:
        if (!need_state())
          return true;
        if (state->multisig && !state->multisig_enabled)
          return !fail(er, WALLET_RPC_ERROR_CODE_MULTISIG_DISABLED, multisig_disabled_message);
        break;
      case guard::multisig:
        if (!need_state())
          return true;
        if (!state->multisig)
          return !fail(er, WALLET_RPC_ERROR_CODE_NOT_MULTISIG, "This wallet is not multisig");
        break;
      case guard::multisig_ready:
        if (!need_state())
          return true;
        if (state->multisig && !state->multisig_ready)
          return !fail(er, WALLET_RPC_ERROR_CODE_NOT_MULTISIG, "This wallet is multisig, but not yet finalized");
        break;
      }
    }
    return false;
  }

  void wallet_rpc_server::handle_rpc_exception(const std::exception_ptr& e, quex::json_rpc::error& er,
                                               int default_code)
  {
    try
    {
      std::rethrow_exception(e);
    }
    catch (const error::tx_outcome_unknown& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_TX_OUTCOME_UNKNOWN, x.what());
    }
    catch (const error::no_connection_to_daemon& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION, x.what());
    }
    catch (const error::daemon_busy& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_DAEMON_BUSY, x.what());
    }
    catch (const error::zero_amount& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_ZERO_AMOUNT, x.what());
    }
    catch (const error::zero_destination& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_ZERO_DESTINATION, x.what());
    }
    catch (const error::not_enough_money& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_NOT_ENOUGH_MONEY, x.what());
    }
    catch (const error::not_enough_unlocked_money& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_NOT_ENOUGH_UNLOCKED_MONEY, x.what());
    }
    catch (const error::tx_not_possible& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_TX_NOT_POSSIBLE,
           (boost::format(tr("Transaction not possible. Available only %s, transaction amount %s = %s + %s (fee)")) %
            quillstone::print_money(x.available()) % quillstone::print_money(x.tx_amount() + x.fee()) %
            quillstone::print_money(x.tx_amount()) % quillstone::print_money(x.fee()))
             .str());
    }
    catch (const error::not_enough_outs_to_mix& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_NOT_ENOUGH_OUTS_TO_MIX, std::string(x.what()) + " Please use sweep_dust.");
    }
    catch (const error::file_exists&)
    {
      fail(er, WALLET_RPC_ERROR_CODE_WALLET_EXISTS, "Cannot create wallet. Already exists.");
    }
    catch (const error::invalid_password&)
    {
      fail(er, WALLET_RPC_ERROR_CODE_INVALID_PASSWORD, "Invalid password.");
    }
    catch (const error::account_index_outofbound& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_ACCOUNT_INDEX_OUT_OF_BOUND, x.what());
    }
    catch (const error::address_index_outofbound& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_ADDRESS_INDEX_OUT_OF_BOUND, x.what());
    }
    catch (const error::signature_check_failed& x)
    {
      fail(er, WALLET_RPC_ERROR_CODE_BAD_SIGNATURE, x.what());
    }
    catch (const std::exception& x)
    {
      fail(er, default_code, failure_text(x));
    }
    catch (...)
    {
      fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR");
    }
  }

  std::string wallet_rpc_server::failure_text(const std::exception& e)
  {
    const auto* rejected = dynamic_cast<const error::tx_rejected*>(&e);
    if (!rejected)
      return e.what();
    // The reason is the daemon's flags put in words, or a light-wallet
    // server's own text: printable characters only, and not too many of
    // them, so that an answer shows it as it stands.
    const std::string& reason = rejected->reason().empty() ? rejected->status() : rejected->reason();
    std::string shown;
    for (const char c : reason)
      if (shown.size() < 256)
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    return shown.empty() ? std::string(e.what()) : std::string(e.what()) + ": " + shown;
  }

  void wallet_rpc_server::commit_failed(const std::exception_ptr& e, const std::vector<std::string>& relayed,
                                        std::size_t total, const char* road, quex::json_rpc::error& er)
  {
    try
    {
      std::rethrow_exception(e);
    }
    catch (const error::tx_outcome_unknown& unknown)
    {
      er.code = WALLET_RPC_ERROR_CODE_TX_OUTCOME_UNKNOWN;
      er.message = unknown.what();
    }
    catch (...)
    {
    }
    if (relayed.empty())
      return;
    std::string names;
    for (const std::string& hash : relayed)
      names += (names.empty() ? "" : ", ") + hash;
    er.message += ", already relayed: " + names;
    MINFO(road << " stopped after " << relayed.size() << " of " << total << " transactions, already relayed: "
               << names);
  }

  namespace
  {
    // Code points a file name must not hold: C1 controls (U+0085 included)
    // and the marks that reorder or hide text (U+202E shows "exe.txt" as
    // "txt.exe"), so a listing shows the name as it is.
    bool hidden_or_control(std::uint32_t c)
    {
      return (c >= 0x80 && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
             (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
    }

    // Whether `name` is well-formed UTF-8 without such code points; ASCII
    // controls are the caller's.
    bool readable_utf8(const std::string& name)
    {
      for (std::size_t i = 0; i < name.size();)
      {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > name.size())
          return false;
        std::uint32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k)
        {
          const unsigned char next = static_cast<unsigned char>(name[i + k]);
          if ((next & 0xc0) != 0x80)
            return false;
          c = (c << 6) | (next & 0x3f);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) || hidden_or_control(c))
          return false;
        i += length;
      }
      return true;
    }
  }

  bool wallet_rpc_server::leaves_wallet_directory(const std::string& path) const
  {
    if (m_wallet_directory.empty() || path.empty())
      return false;
    boost::system::error_code ec;
    const boost::filesystem::path directory = boost::filesystem::canonical(m_wallet_directory, ec);
    if (ec)
      return true;
    for (const char* suffix : {"", ".keys"})
    {
      const boost::filesystem::path file(path + suffix);
      if (!boost::filesystem::is_symlink(boost::filesystem::symlink_status(file, ec)))
        continue;
      // A link may lead to another file of the directory, never out of it
      // (a dangling one by where it would lead).
      boost::filesystem::path target = boost::filesystem::read_symlink(file, ec);
      if (ec)
        return true;
      if (target.is_relative())
        target = file.parent_path() / target;
      target = boost::filesystem::weakly_canonical(target, ec);
      if (ec || target.parent_path() != directory)
        return true;
    }
    return false;
  }

  void wallet_rpc_server::store_wallet()
  {
    const std::string file = m_wallet->get_wallet_file();
    if (leaves_wallet_directory(file))
      throw std::runtime_error("Refusing to store " + boost::filesystem::path(file).filename().string() +
                               ": a link in the wallet directory leads out of it");
    try
    {
      m_wallet->store();
    }
    catch (const error::file_save_error& e)
    {
      // Each of a store's files is replaced whole or not at all: one that
      // found no descriptor left can be made again once some come back.
      if (!out_of_descriptors(e.reason()) || m_store_reserve.held() == 0)
        throw;
      MWARNING("No descriptor left to store the wallet (" << e.what() << "): trying again with the "
                                                          << m_store_reserve.held() << " kept in reserve");
      const descriptor_reserve::lending lent(m_store_reserve);
      m_wallet->store();
      return;
    }
    // What a second try lent and found taken meanwhile comes back once
    // there is room again.
    m_store_reserve.keep(store_reserve_descriptors);
  }

  std::string wallet_rpc_server::relative_to_wallet_directory(std::string text) const
  {
    if (m_wallet_directory.empty())
      return text;
    std::vector<std::string> prefixes{m_wallet_directory + "/"};
    boost::system::error_code ec;
    const boost::filesystem::path directory = boost::filesystem::canonical(m_wallet_directory, ec);
    if (!ec)
      prefixes.push_back(directory.string() + "/");
    for (const std::string& prefix : prefixes)
      for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
  }

  std::optional<std::string> wallet_rpc_server::wallet_path(const std::string& filename, bool empty_allowed) const
  {
    if (filename.empty())
      return empty_allowed ? std::optional<std::string>(std::string()) : std::nullopt;
    // One plain name: no separator of either kind, no control byte (NUL
    // included), not "." or "..", nothing an option parser or a listing
    // would take for something else (a leading "-", blanks at either end,
    // marks that hide or reorder text).
    if (filename == "." || filename == ".." || filename.front() == '-' || filename.front() == ' ' ||
        filename.back() == ' ' || !readable_utf8(filename))
      return std::nullopt;
    for (const char c : filename)
    {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '/' || c == '\\')
        return std::nullopt;
    }
    const std::string path = m_wallet_directory + "/" + filename;
    // The name's folder, resolved, must be the wallet directory itself.
    boost::system::error_code ec;
    const boost::filesystem::path directory = boost::filesystem::canonical(m_wallet_directory, ec);
    if (ec)
      return std::nullopt;
    const boost::filesystem::path parent = boost::filesystem::canonical(boost::filesystem::path(path).parent_path(), ec);
    if (ec || parent != directory || leaves_wallet_directory(path))
      return std::nullopt;
    return path;
  }
}
