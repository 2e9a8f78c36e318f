// Giving the server its wallet and taking it away: create, open, restore
// from keys or seed, close, store, stop, change the password, and hand out
// the seed or a secret key. The wallet-making methods work only inside the
// wallet directory and on one plain file name there, and check every input
// before a file is written.
#include <boost/filesystem.hpp>

#include "crypto/crypto.h"
#include "log.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wipeable_string.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    // A wallet file or its keys file already there (a failed query counts
    // as absent).
    bool wallet_exists(const std::string& path)
    {
      if (path.empty())
        return false;
      boost::system::error_code ignored;
      if (!boost::filesystem::exists(path, ignored) && !boost::filesystem::exists(path + ".keys", ignored))
        return false;
      MERROR("boost::filesystem::exists(wallet_file, ignored_ec). THROW EXCEPTION: error::file_exists");
      return true;
    }

    bool parse_secret_key(const std::string& hex, crypto::secret_key& key)
    {
      return hex.size() == 2 * sizeof(key) && quex::hex_to_pod(quex::wipeable_string(hex), key);
    }

    // The key's public half is the given one.
    bool key_matches(const crypto::secret_key& secret, const crypto::public_key& expected)
    {
      crypto::public_key derived;
      return crypto::secret_key_to_public_key(secret, derived) && derived == expected;
    }

    const char* const old_english = "EnglishOld";
  }

  bool wallet_rpc_server::on_store(const wallet_rpc::COMMAND_RPC_STORE::request&,
                                   wallet_rpc::COMMAND_RPC_STORE::response&, quex::json_rpc::error& er,
                                   const connection_context*)
  {
    return stub(er, "store", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_stop_wallet(const wallet_rpc::COMMAND_RPC_STOP_WALLET::request&,
                                         wallet_rpc::COMMAND_RPC_STOP_WALLET::response&, quex::json_rpc::error& er,
                                         const connection_context*)
  {
    // Stores before the stop flag is set.
    return stub(er, "stop_wallet", {guard::wallet, guard::restricted});
  }

  bool wallet_rpc_server::on_query_key(const wallet_rpc::COMMAND_RPC_QUERY_KEY::request& req,
                                       wallet_rpc::COMMAND_RPC_QUERY_KEY::response&, quex::json_rpc::error& er,
                                       const connection_context*)
  {
    if (refused(er, "query_key", {guard::wallet, guard::restricted}))
      return false;
    if (req.key_type == "mnemonic")
    {
      const std::optional<wallet_rpc_engine_state> state = engine_state(er, "query_key");
      if (!state)
        return false;
      if (state->multisig)
      {
        if (!state->multisig_ready)
          return fail(er, -31, "This wallet is multisig, but not yet finalized");
        return not_available(er, "query_key");
      }
      if (state->watch_only)
        return fail(er, -29, "The wallet is watch-only. Cannot retrieve seed.");
      return stub(er, "query_key", {guard::background});
    }
    if (req.key_type == "view_key")
      return not_available(er, "query_key");
    if (req.key_type == "spend_key")
    {
      const std::optional<wallet_rpc_engine_state> state = engine_state(er, "query_key");
      if (!state)
        return false;
      if (state->watch_only)
        return fail(er, -29, "The wallet is watch-only. Cannot retrieve spend key.");
      return stub(er, "query_key", {guard::background});
    }
    er.message = "key_type " + req.key_type + " not found";
    return false;
  }

  bool wallet_rpc_server::on_change_wallet_password(
    const wallet_rpc::COMMAND_RPC_CHANGE_WALLET_PASSWORD::request&,
    wallet_rpc::COMMAND_RPC_CHANGE_WALLET_PASSWORD::response&, quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "change_wallet_password", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_close_wallet(const wallet_rpc::COMMAND_RPC_CLOSE_WALLET::request& req,
                                          wallet_rpc::COMMAND_RPC_CLOSE_WALLET::response&, quex::json_rpc::error& er,
                                          const connection_context*)
  {
    if (refused(er, "close_wallet", {guard::wallet, guard::restricted}))
      return false;
    // Storing first is not offered yet; closing without it is.
    if (req.autosave_current)
      return not_available(er, "close_wallet");
    m_wallet.reset();
    return true;
  }

  bool wallet_rpc_server::on_create_wallet(const wallet_rpc::COMMAND_RPC_CREATE_WALLET::request& req,
                                           wallet_rpc::COMMAND_RPC_CREATE_WALLET::response&,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "create_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    if (!wallet_path(req.filename, true))
      return fail(er, -1, "Invalid filename");
    if (!crypto::ElectrumWords::is_valid_language(req.language))
      return fail(er, -1, "Unknown language: " + req.language);
    return not_available(er, "create_wallet");
  }

  bool wallet_rpc_server::on_open_wallet(const wallet_rpc::COMMAND_RPC_OPEN_WALLET::request& req,
                                         wallet_rpc::COMMAND_RPC_OPEN_WALLET::response&, quex::json_rpc::error& er,
                                         const connection_context*)
  {
    if (refused(er, "open_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    if (!wallet_path(req.filename, false))
      return fail(er, -1, "Invalid filename");
    return not_available(er, "open_wallet");
  }

  bool wallet_rpc_server::on_generate_from_keys(const wallet_rpc::COMMAND_RPC_GENERATE_FROM_KEYS::request& req,
                                                wallet_rpc::COMMAND_RPC_GENERATE_FROM_KEYS::response&,
                                                quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "generate_from_keys", {guard::restricted, guard::wallet_directory}))
      return false;
    if (req.viewkey.empty())
      return fail(er, -1, "field 'viewkey' is mandatory. Please provide a view key you want to restore from.");
    if (req.address.empty())
      return fail(er, -1, "field 'address' is mandatory. Please provide a public address.");
    const std::optional<std::string> path = wallet_path(req.filename, true);
    if (!path)
      return fail(er, -1, "Invalid filename");
    if (wallet_exists(*path))
      return fail(er, -1, "Wallet already exists.");

    quillstone::network_type nettype = quillstone::MAINNET;
    if (wallet2::has_testnet_option(*m_options))
      nettype = quillstone::TESTNET;
    else if (wallet2::has_stagenet_option(*m_options))
      nettype = quillstone::STAGENET;
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, nettype, req.address))
      return fail(er, -1, "Failed to parse public address");

    crypto::secret_key view_key;
    if (!parse_secret_key(req.viewkey, view_key))
      return fail(er, -1, "Failed to parse view key secret key");
    crypto::secret_key spend_key;
    if (!req.spendkey.empty() && !parse_secret_key(req.spendkey, spend_key))
      return fail(er, -1, "Failed to parse spend key secret key");
    if (!req.language.empty() && !crypto::ElectrumWords::is_valid_language(req.language))
      return fail(er, -1, "The specified seed language is invalid.");
    // Keys of another address would make a wallet that never sees its funds.
    if (!key_matches(view_key, info.address.m_view_public_key))
      return fail(er, -1, "The view key does not match the address.");
    if (!req.spendkey.empty() && !key_matches(spend_key, info.address.m_spend_public_key))
      return fail(er, -1, "The spend key does not match the address.");
    return not_available(er, "generate_from_keys");
  }

  bool wallet_rpc_server::on_restore_deterministic_wallet(
    const wallet_rpc::COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::request& req,
    wallet_rpc::COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::response&, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "restore_deterministic_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    if (req.seed.empty())
      return fail(er, -1, "field 'seed' is mandatory. Please provide a seed you want to restore from.");
    const std::optional<std::string> path = wallet_path(req.filename, true);
    if (!path)
      return fail(er, -1, "Invalid filename");
    if (wallet_exists(*path))
      return fail(er, -1, "Wallet already exists.");

    std::string seed_language;
    if (req.enable_multisig_experimental)
    {
      if (!req.seed_offset.empty())
        return fail(er, -1, "Multisig seeds are not compatible with seed offsets");
      if (req.seed.size() % 2 != 0 ||
          req.seed.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail(er, -1, "Multisig seed not represented as hexadecimal string");
    }
    else
    {
      crypto::secret_key recovery_key;
      if (!crypto::ElectrumWords::words_to_bytes(quex::wipeable_string(req.seed), recovery_key, seed_language))
        return fail(er, -1, "Electrum-style word list failed verification");
      if (seed_language == old_english)
      {
        if (req.language.empty())
          return fail(er, -1, "Wallet was using the old seed language. You need to specify a new seed language.");
        if (!crypto::ElectrumWords::is_valid_language(req.language))
          return fail(er, -1,
                      "Wallet was using the old seed language, and the specified new seed language is invalid.");
      }
    }
    return not_available(er, "restore_deterministic_wallet");
  }
}
