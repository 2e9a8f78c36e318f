// The daemon connection, refresh and rescans, mining, logging and
// background synchronisation.
//
// The log categories are the logging engine's.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <unordered_set>

#include "hex.h"
#include "common/process_settings.h"
#include "log.h"
#include "memwipe.h"
#include "mlog.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_account/account.h"
#include "net/ssl_options.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  namespace
  {
    // A certificate fingerprint as people copy it (openssl prints
    // "AB:CD:..."): hex digits, pairs optionally separated by ':' or spaces,
    // 32 bytes in all. Nothing when the text is not one.
    std::optional<std::vector<std::uint8_t>> parse_fingerprint(const std::string& text)
    {
      try
      {
        std::vector<std::uint8_t> bytes = quex::from_hex_locale::to_vector(quex::span<const char>(text.data(), text.size()));
        if (bytes.size() == 32)
          return bytes;
      }
      catch (const std::exception&)
      {
      }
      return std::nullopt;
    }
  }

  bool wallet_rpc_server::on_set_daemon(const wallet_rpc::COMMAND_RPC_SET_DAEMON::request& req,
                                        wallet_rpc::COMMAND_RPC_SET_DAEMON::response&, quex::json_rpc::error& er,
                                        const connection_context*)
  {
    using quex::net_utils::ssl_options_t;
    using quex::net_utils::ssl_support_t;
    using quex::net_utils::ssl_verification_t;
    if (refused(er, "set_daemon", {guard::wallet, guard::restricted}))
      return false;
    if (m_wallet->has_proxy_option() && !req.proxy.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_PROXY_ALREADY_SET,
                  "It is not possible to set daemon specific proxy when --proxy is defined.");

    // Pinned peers are compared by digest, so the texts are decoded here
    // exactly as the command line decodes them; raw text would never match.
    std::vector<std::vector<std::uint8_t>> fingerprints;
    for (const std::string& text : req.ssl_allowed_fingerprints)
    {
      std::optional<std::vector<std::uint8_t>> bytes = parse_fingerprint(text);
      if (!bytes)
        return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION,
                    "Invalid SSL fingerprint: expected the 32 bytes of a SHA-256 digest in hex");
      fingerprints.push_back(std::move(*bytes));
    }

    ssl_options_t ssl_options{ssl_support_t::enabled};
    if (req.ssl_allow_any_cert)
      ssl_options.verification = ssl_verification_t::verify_none;
    else if (!fingerprints.empty() || !req.ssl_ca_file.empty())
      ssl_options = ssl_options_t(std::move(fingerprints), req.ssl_ca_file);

    if (!quex::net_utils::ssl_support_from_string(ssl_options.support, req.ssl_support))
      return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION, "Invalid ssl support mode");
    ssl_options.auth = quex::net_utils::ssl_authentication_t{req.ssl_private_key_path, req.ssl_certificate_path};

    const bool verifying = ssl_options.verification != ssl_verification_t::verify_none;
    if (verifying && ssl_options.support == ssl_support_t::enabled && !ssl_options.has_strong_verification({}))
      return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION,
                  "SSL is enabled but no user certificate or fingerprints were provided");
    // Through a proxy the peer cannot be told apart from the proxy's own
    // choice unless its certificate is pinned (or the name authenticates it,
    // as onion and I2P names do): the command line refuses the same.
    if (!req.proxy.empty() && verifying &&
        !ssl_options.has_strong_verification(req.address.substr(0, req.address.rfind(':'))))
      return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION,
                  "A daemon proxy needs ssl_allow_any_cert, ssl_ca_file or ssl_allowed_fingerprints, or an onion or "
                  "I2P address");

    boost::optional<tools::login> daemon_login;
    if (!req.username.empty() || !req.password.empty())
      daemon_login.emplace(std::string(req.username), password_container(quex::wipeable_string(req.password)));

    try
    {
      if (!m_wallet->set_daemon(req.address, std::move(daemon_login), req.trusted, std::move(ssl_options), req.proxy))
        return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION, "Unable to set daemon");
    }
    catch (const std::exception& e)
    {
      // A TLS file that cannot be read or used: the text names the file and
      // the library's reason, never what the file holds.
      return fail(er, WALLET_RPC_ERROR_CODE_NO_DAEMON_CONNECTION, std::string("Unable to set daemon: ") + e.what());
    }
    return true;
  }

  bool wallet_rpc_server::on_refresh(const wallet_rpc::COMMAND_RPC_REFRESH::request& req, wallet_rpc::COMMAND_RPC_REFRESH::response& res,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "refresh", {guard::wallet, guard::restricted}))
      return false;
    try
    {
      res.blocks_fetched = 0;
      res.received_money = false;
      m_wallet->refresh(m_wallet->is_trusted_daemon(), req.start_height, res.blocks_fetched, res.received_money, true,
                        true, UINT64_MAX);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_auto_refresh(const wallet_rpc::COMMAND_RPC_AUTO_REFRESH::request& req,
                                          wallet_rpc::COMMAND_RPC_AUTO_REFRESH::response&, quex::json_rpc::error& er,
                                          const connection_context*)
  {
    if (refused(er, "auto_refresh", {guard::restricted}))
      return false;
    // The last refresh time stays: a shorter period may make the next
    // automatic refresh due at once.
    m_refresh_period_seconds = !req.enable ? 0 : req.period == 0 ? 20 : req.period;
    if (m_refresh_period_seconds)
      MCINFO("wallet.rpc", "Auto refresh now " << m_refresh_period_seconds << " seconds");
    else
      MCINFO("wallet.rpc", "Auto refresh now disabled");
    return true;
  }

  bool wallet_rpc_server::on_rescan_blockchain(const wallet_rpc::COMMAND_RPC_RESCAN_BLOCKCHAIN::request& req, wallet_rpc::COMMAND_RPC_RESCAN_BLOCKCHAIN::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "rescan_blockchain", {guard::wallet, guard::restricted, guard::background}))
      return false;
    try
    {
      m_wallet->rescan_blockchain(req.hard, true, false);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_rescan_spent(const wallet_rpc::COMMAND_RPC_RESCAN_SPENT::request&, wallet_rpc::COMMAND_RPC_RESCAN_SPENT::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "rescan_spent", {guard::wallet, guard::restricted, guard::background}))
      return false;
    try
    {
      m_wallet->rescan_spent();
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_scan_tx(const wallet_rpc::COMMAND_RPC_SCAN_TX::request& req,
                                     wallet_rpc::COMMAND_RPC_SCAN_TX::response&, quex::json_rpc::error& er,
                                     const connection_context*)
  {
    if (refused(er, "scan_tx", {guard::wallet, guard::restricted, guard::background}))
      return false;
    std::unordered_set<crypto::hash> txids;
    for (const std::string& text : req.txids)
    {
      crypto::hash txid;
      if (text.size() != 2 * sizeof(txid) ||
          !quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&txid), sizeof(txid)),
                                     quex::span<const char>(text.data(), text.size())))
        return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "TX ID has invalid format");
      txids.insert(txid);
    }
    try
    {
      m_wallet->scan_tx(txids);
    }
    catch (const error::wont_reprocess_recent_txs_via_untrusted_daemon& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  std::string(e.what()) + ". Either connect to a trusted daemon or rescan the chain.");
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_start_mining(const wallet_rpc::COMMAND_RPC_START_MINING::request& req,
                                          wallet_rpc::COMMAND_RPC_START_MINING::response&, quex::json_rpc::error& er,
                                          const connection_context*)
  {
    if (refused(er, "start_mining", {guard::wallet, guard::restricted, guard::trusted_daemon}))
      return false;
    const std::uint64_t limit = std::max<std::uint64_t>(tools::get_max_concurrency(), 2);
    if (req.threads_count == 0 || req.threads_count > limit)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "The specified number of threads is inappropriate.");
    if (!m_wallet->start_mining(req.threads_count, req.do_background_mining, req.ignore_battery))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Couldn't start mining due to unknown error.");
    return true;
  }

  bool wallet_rpc_server::on_stop_mining(const wallet_rpc::COMMAND_RPC_STOP_MINING::request&,
                                         wallet_rpc::COMMAND_RPC_STOP_MINING::response&, quex::json_rpc::error& er,
                                         const connection_context*)
  {
    if (refused(er, "stop_mining", {guard::wallet, guard::restricted}))
      return false;
    if (!m_wallet->stop_mining())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Couldn't stop mining due to unknown error.");
    return true;
  }

  bool wallet_rpc_server::on_setup_background_sync(const wallet_rpc::COMMAND_RPC_SETUP_BACKGROUND_SYNC::request& req, wallet_rpc::COMMAND_RPC_SETUP_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused_background_sync(er, "setup_background_sync"))
      return false;
    try
    {
      const wallet2::BackgroundSyncType type = wallet2::background_sync_type_from_str(req.background_sync_type);
      boost::optional<quex::wipeable_string> background_cache_password;
      if (type == wallet2::BackgroundSyncCustomPassword)
        background_cache_password = quex::wipeable_string(req.background_cache_password);
      m_wallet->setup_background_sync(type, quex::wipeable_string(req.wallet_password), background_cache_password);
    }
    catch (...)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_start_background_sync(const wallet_rpc::COMMAND_RPC_START_BACKGROUND_SYNC::request&, wallet_rpc::COMMAND_RPC_START_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused_background_sync(er, "start_background_sync"))
      return false;
    try
    {
      m_wallet->start_background_sync();
    }
    catch (...)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::on_stop_background_sync(const wallet_rpc::COMMAND_RPC_STOP_BACKGROUND_SYNC::request& req, wallet_rpc::COMMAND_RPC_STOP_BACKGROUND_SYNC::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused_background_sync(er, "stop_background_sync"))
      return false;
    // The keys met on the way are wiped on every path.
    crypto::secret_key spend_key = crypto::null_skey;
    crypto::secret_key recovery_key = crypto::null_skey;
    struct wipe_on_exit
    {
      crypto::secret_key& a;
      crypto::secret_key& b;
      ~wipe_on_exit()
      {
        memwipe(&a, sizeof(a));
        memwipe(&b, sizeof(b));
      }
    } wipe_keys{spend_key, recovery_key};
    try
    {
      if (!req.seed.empty())
      {
        if (seed_too_long(er, req.seed))
          return false;
        std::string language;
        if (!crypto::ElectrumWords::words_to_bytes(quex::wipeable_string(req.seed), recovery_key, language))
          return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Electrum-style word list failed verification");
        if (!req.seed_offset.empty())
          recovery_key = quillstone::decrypt_key(recovery_key, quex::wipeable_string(req.seed_offset));
        quillstone::account_base account;
        account.generate(recovery_key, true, false);
        spend_key = account.get_keys().m_spend_secret_key;
      }
      m_wallet->stop_background_sync(quex::wipeable_string(req.wallet_password), spend_key);
    }
    catch (...)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    return true;
  }

  bool wallet_rpc_server::refused_background_sync(quex::json_rpc::error& er, const char* method)
  {
    if (refused(er, method, {guard::wallet, guard::restricted, guard::hardware_capital}))
      return true;
    if (m_wallet->multisig())
      return !fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Multisig wallet cannot enable background sync");
    if (m_wallet->watch_only())
      return !fail(er, WALLET_RPC_ERROR_CODE_WATCH_ONLY, "Watch-only wallet cannot enable background sync");
    return false;
  }

  bool wallet_rpc_server::on_set_log_categories(const wallet_rpc::COMMAND_RPC_SET_LOG_CATEGORIES::request& req,
                                                wallet_rpc::COMMAND_RPC_SET_LOG_CATEGORIES::response& res,
                                                quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "set_log_categories", {guard::restricted}))
      return false;
    mlog_set_log(req.categories.c_str());
    res.categories = mlog_get_categories();
    return true;
  }
}
