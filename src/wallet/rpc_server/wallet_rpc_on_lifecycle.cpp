// Giving the server its wallet and taking it away: create, open, restore
// from keys or seed, close, store, stop, change the password, and hand out
// the seed or a secret key. The wallet-making methods work only inside the
// wallet directory and on one plain file name there, and check every input
// before a file is written.
#include <chrono>
#include <optional>

#include <boost/filesystem.hpp>
#include <boost/program_options/variables_map.hpp>

#include "crypto/crypto.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "mnemonics/electrum-words.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet/rules/unlock_rules.h"
#include "wipeable_string.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Defined after the includes because a header among them may bring its own default; the #undef
// drops that one, so the log macros used below write under this category.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    // A wallet file or its keys file already there (a failed query counts
    // as absent).
    bool wallet_exists(const std::string& path)
    {
      // An empty path names no wallet. Without this exit the second query below would look for a
      // file called just ".keys".
      if (path.empty())
        return false;
      // The error_code overload of exists reports a failed query through this variable instead of
      // throwing, which is why the methods that call this need no catch around it.
      boost::system::error_code ignored;
      if (!boost::filesystem::exists(path, ignored) && !boost::filesystem::exists(path + ".keys", ignored))
        return false;
      // Nothing is thrown here: the text only goes to the log, and the callers turn the true
      // result into their own error reply.
      MERROR("boost::filesystem::exists(wallet_file, ignored_ec). THROW EXCEPTION: error::file_exists");
      return true;
    }

    // The length is tested first, so a short or overlong text is turned down before any decoding.
    // With a 32-byte key only a text of exactly 64 hex digits passes. Success says the text was
    // well formed, not that the key belongs to an address; key_matches checks that.
    bool parse_secret_key(const std::string& hex, crypto::secret_key& key)
    {
      // The hex is decoded from a wipeable copy, so the temporary made for the call is erased when
      // it goes.
      return hex.size() == 2 * sizeof(key) && quex::hex_to_pod(quex::wipeable_string(hex), key);
    }

    // The key's public half is the given one.
    bool key_matches(const crypto::secret_key& secret, const crypto::public_key& expected)
    {
      // Deriving can fail as well, since not every 32-byte value is a valid secret scalar. Such a
      // value counts as a mismatch, so callers need only one reply for both cases.
      crypto::public_key derived;
      return crypto::secret_key_to_public_key(secret, derived) && derived == expected;
    }

    // The language name that on_restore_deterministic_wallet compares with the one words_to_bytes
    // reports. It has to agree letter for letter with the word list's own name, or an old seed
    // would pass without a replacement language being asked for.
    const char* const old_english = "EnglishOld";

    // Compares byte by byte and folds only A to Z, independent of the locale. Bytes of non-ASCII
    // letters in native names must match exactly.
    bool equal_but_for_ascii_case(const std::string& a, const std::string& b)
    {
      // Folding never changes the length, so differing sizes settle it, and the loop can index
      // both strings with one counter.
      if (a.size() != b.size())
        return false;
      // For example 'Q' is 81, and 81 - 65 + 97 gives 113, which is 'q'; a digit or a byte outside
      // A to Z comes back unchanged.
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
          return false;
      return true;
    }

    // The offered seed languages, English name and native name.
    const std::vector<std::pair<std::string, std::string>>& offered_languages()
    {
      // Built on the first call and kept for the life of the process. Initialising a
      // function-local static is thread-safe, and the returned reference stays valid.
      static const std::vector<std::pair<std::string, std::string>> languages = [] {
        std::vector<std::string> english, native;
        crypto::ElectrumWords::get_language_list(english, true);
        crypto::ElectrumWords::get_language_list(native, false);
        std::vector<std::pair<std::string, std::string>> both;
        // The names are paired by position, which relies on both calls listing the languages in
        // the same order. If one list were shorter, the surplus names of the other would be left
        // out.
        for (std::size_t i = 0; i < english.size() && i < native.size(); ++i)
          both.emplace_back(english[i], native[i]);
        return both;
      }();
      return languages;
    }

    // A language a client named, as the word lists name it; empty for none.
    std::string named_language(const std::string& given)
    {
      // An empty result means both "not recognised" and "nothing given". A caller for which the
      // language is optional must therefore look at the request's own field as well, as
      // on_generate_from_keys does.
      return seed_language_named(given, offered_languages());
    }

    // The options a wallet of one call is made from: the server's, with the
    // client's password as the only password source. The value is put in
    // place, never parsed as command-line text, so no password can read as
    // another option; it is wiped when the set goes.
    struct call_options
    {
      // A copy of the server's options, so removing and adding entries here leaves the set shared
      // by later calls as it was.
      boost::program_options::variables_map vm;

      call_options(const boost::program_options::variables_map& server_options, const std::string& password)
        : vm(server_options)
      {
        // Both password sources must go. An insert does not overwrite an existing key, so a
        // leftover "password" would keep the server's value, and a leftover "password-file" would
        // be a second source beside the client's.
        vm.erase("password");
        vm.erase("password-file");
        // Copied once, into its place: a temporary copy would be freed
        // unwiped.
        const auto slot =
          vm.insert({"password", boost::program_options::variable_value(boost::any(std::string()), false)}).first;
        // The slot already holds an empty string, marked as given rather than defaulted by the
        // false above; as returns a reference to it, so the password is written straight into the
        // map.
        slot->second.as<std::string>().assign(password);
      }
      // Runs on every way out of a handler, early returns and exceptions included. The object must
      // outlive the make_new or make_from_file call that reads vm.
      ~call_options()
      {
        const auto found = vm.find("password");
        if (found == vm.end())
          return;
        std::string& text = found->second.as<std::string>();
        // The size test above matters because an empty string has no bytes to wipe.
        if (!text.empty())
          memwipe(&text[0], text.size());
      }
      // Copying is barred, so one object stands for one call's password and its wipe.
      call_options(const call_options&) = delete;
      call_options& operator=(const call_options&) = delete;
    };

    // The engine counts an empty option as no password at all; an empty
    // password is a client's choice, so it is handed over when asked.
    boost::optional<password_container> empty_password(const char*, bool)
    {
      return password_container(std::string());
    }

    // Reads the key's raw bytes in place and writes the hex directly into a wipeable string, with
    // no plain std::string in between. A 32-byte key gives 64 characters.
    quex::wipeable_string secret_key_hex(const crypto::secret_key& key)
    {
      return quex::to_hex::wipeable_string({reinterpret_cast<const std::uint8_t*>(&key), sizeof(key)});
    }

    // A new wallet starts scanning at the daemon's height; without an
    // answer, a month before the height the clock gives, as the engine's
    // estimate does without a daemon (which is not asked twice).
    void start_at_daemon_height(wallet2& wallet)
    {
      // Call this while a bounded_daemon_calls object for the same wallet is alive, as
      // on_create_wallet does; otherwise a silent daemon could hold the request for the full
      // timeout.
      std::string error;
      const std::uint64_t height = wallet.get_daemon_blockchain_height(error);
      // Height 0 counts as no answer even when no error text came with it. Taking it literally
      // would make a brand-new wallet scan the whole chain.
      if (error.empty() && height != 0)
        wallet.set_refresh_from_block_height(height);
      else
        wallet.set_refresh_from_block_height(
          rules::new_wallet_refresh_height(wallet.get_approximate_blockchain_height(), std::nullopt, std::nullopt));
    }

    // A wallet being made asks its daemon under the automatic refresh's
    // bound, so that a daemon that never answers holds the wallet for
    // seconds, not minutes.
    class bounded_daemon_calls
    {
    public:
      // Keeps only a reference, so the wallet must outlive this object. The handlers declare it
      // inside their try block, which ends before the wallet is moved into the server.
      bounded_daemon_calls(wallet2& wallet, std::chrono::milliseconds bound) : m_wallet(wallet)
      {
        m_wallet.set_daemon_timeout_cap(bound);
      }
      // Takes the bound off after an exception too. It clears the cap instead of bringing back an
      // earlier one, so two of these should not be nested on one wallet.
      ~bounded_daemon_calls() { m_wallet.set_daemon_timeout_cap(std::nullopt); }
      bounded_daemon_calls(const bounded_daemon_calls&) = delete;
      bounded_daemon_calls& operator=(const bounded_daemon_calls&) = delete;

    private:
      wallet2& m_wallet;
    };
  }

  // Resolves in two passes: an exact match on either name wins at once, and only then is ASCII
  // case ignored. Given "english" and the pair ("English", "English"), the first pass finds
  // nothing and the second returns "English". The result is always spelled as the list spells it,
  // or empty.
  std::string seed_language_named(const std::string& given,
                                  const std::vector<std::pair<std::string, std::string>>& languages)
  {
    for (const auto& language : languages)
      if (given == language.first || given == language.second)
        return given;
    std::string found;
    // Remembers which entry matched, not just the name, so that two hits within one entry can be
    // told from hits in two different languages.
    const std::pair<std::string, std::string>* match = nullptr;
    for (const auto& language : languages)
    {
      for (const std::string* name : {&language.first, &language.second})
      {
        if (!equal_but_for_ascii_case(*name, given))
          continue;
        // Two languages whose names differ only in case make the request ambiguous, and it is
        // answered as unknown rather than by list order. A language whose English and native names
        // both match is no conflict; the native name, looked at last, is the one returned.
        if (match && match != &language)
          return {};
        match = &language;
        found = *name;
      }
    }
    return found;
  }

  bool wallet_rpc_server::on_store(const wallet_rpc::COMMAND_RPC_STORE::request&,
                                   wallet_rpc::COMMAND_RPC_STORE::response&, quex::json_rpc::error& er,
                                   const connection_context*)
  {
    // When refused returns true the handler ends at once with false. The guards named here are
    // what allows the code after them to rely on an open wallet.
    if (refused(er, "store", {guard::wallet, guard::restricted}))
      return false;
    try
    {
      store_wallet();
      return true;
    }
    catch (const std::exception&)
    {
      // Called inside the catch block, where current_exception still refers to the failure. The
      // last argument is the error code handed along with it.
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_stop_wallet(const wallet_rpc::COMMAND_RPC_STOP_WALLET::request&,
                                         wallet_rpc::COMMAND_RPC_STOP_WALLET::response&, quex::json_rpc::error& er,
                                         const connection_context*)
  {
    if (refused(er, "stop_wallet", {guard::wallet, guard::restricted}))
      return false;
    try
    {
      // Stored before the stop: a failure keeps the server running.
      store_wallet();
      // Only raises a flag; the wallet is neither closed nor replaced here, and this handler still
      // returns normally with its reply.
      m_stop_requested = true;
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_query_key(const wallet_rpc::COMMAND_RPC_QUERY_KEY::request& req,
                                       wallet_rpc::COMMAND_RPC_QUERY_KEY::response& res, quex::json_rpc::error& er,
                                       const connection_context*)
  {
    if (refused(er, "query_key", {guard::wallet, guard::restricted}))
      return false;
    // Dereferenced without a null test, which is sound only because guard::wallet was passed
    // above.
    wallet2& w = *m_wallet;
    quex::wipeable_string key;
    if (req.key_type == "mnemonic")
    {
      // Set by multisig() through the pointer. A multisig wallet whose setup is not finished has
      // no seed to give yet, so it is turned away before get_multisig_seed is tried.
      bool ready = false;
      if (w.multisig(&ready))
      {
        if (!ready)
          return fail(er, WALLET_RPC_ERROR_CODE_NOT_MULTISIG, "This wallet is multisig, but not yet finalized");
        if (!w.get_multisig_seed(key))
          return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to get multisig seed.");
      }
      else
      {
        if (w.watch_only())
          return fail(er, WALLET_RPC_ERROR_CODE_WATCH_ONLY, "The wallet is watch-only. Cannot retrieve seed.");
        // The background guard is asked per key type instead of at the top, since the view key is
        // given out without it. Coming after the watch-only test, it leaves a watch-only wallet
        // its more specific error.
        if (refused(er, "query_key", {guard::background}))
          return false;
        if (!w.is_deterministic())
          return fail(er, WALLET_RPC_ERROR_CODE_NON_DETERMINISTIC,
                      "The wallet is non-deterministic. Cannot display seed.");
        if (!w.get_seed(key))
          return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to get seed.");
      }
    }
    else if (req.key_type == "view_key")
    {
      // No watch-only test here: a watch-only wallet is built from its view key, so it has one to
      // return.
      const crypto::secret_key& view = w.get_account().get_keys().m_view_secret_key;
      key = secret_key_hex(view);
    }
    else if (req.key_type == "spend_key")
    {
      if (w.watch_only())
        return fail(er, WALLET_RPC_ERROR_CODE_WATCH_ONLY, "The wallet is watch-only. Cannot retrieve spend key.");
      if (refused(er, "query_key", {guard::background}))
        return false;
      const crypto::secret_key& spend = w.get_account().get_keys().m_spend_secret_key;
      key = secret_key_hex(spend);
    }
    else
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "key_type " + req.key_type + " not found");
    }
    // Copied by pointer and length because the reply field is a different string type from the
    // wipeable one.
    res.key.assign(key.data(), key.size());
    return true;
  }

  bool wallet_rpc_server::on_change_wallet_password(
    const wallet_rpc::COMMAND_RPC_CHANGE_WALLET_PASSWORD::request& req,
    wallet_rpc::COMMAND_RPC_CHANGE_WALLET_PASSWORD::response&, quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "change_wallet_password", {guard::wallet, guard::restricted, guard::background}))
      return false;
    // Wipeable copies, so the text passed to the two wallet calls is erased when the handler ends.
    const quex::wipeable_string old_password(req.old_password);
    const quex::wipeable_string new_password(req.new_password);
    try
    {
      // Reading the keys file can fail as well as the password: the check
      // is under the same catch, so a client learns which.
      if (!m_wallet->verify_password(old_password))
        return fail(er, WALLET_RPC_ERROR_CODE_INVALID_PASSWORD, "Invalid original password.");
      // The file name is the wallet's present one: the password changes and the wallet stays where
      // it is.
      m_wallet->change_password(m_wallet->get_wallet_file(), old_password, new_password);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      // The prefix is put on after handle_rpc_exception has filled in the message; the other way
      // round it would be overwritten. A wrong old password never reaches this point and keeps its
      // own code and text.
      er.message = "Failed to change the wallet password: " + er.message;
      return false;
    }
    MWARNING("Wallet password changed.");
    return true;
  }

  bool wallet_rpc_server::on_close_wallet(const wallet_rpc::COMMAND_RPC_CLOSE_WALLET::request& req,
                                          wallet_rpc::COMMAND_RPC_CLOSE_WALLET::response&, quex::json_rpc::error& er,
                                          const connection_context*)
  {
    if (refused(er, "close_wallet", {guard::wallet, guard::restricted}))
      return false;
    // Without this flag the handler closes the wallet with no store of its own.
    if (req.autosave_current)
    {
      try
      {
        store_wallet();
      }
      catch (const std::exception&)
      {
        handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
        // A failed store ends the call before replace_wallet, so the wallet stays open and the
        // client can try again or close it without autosave.
        return false;
      }
    }
    // A null wallet leaves the server with none open; methods behind guard::wallet then refuse
    // until another is created, opened or restored.
    replace_wallet(nullptr);
    return true;
  }

  bool wallet_rpc_server::on_create_wallet(const wallet_rpc::COMMAND_RPC_CREATE_WALLET::request& req,
                                           wallet_rpc::COMMAND_RPC_CREATE_WALLET::response&,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "create_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    // The second argument is true in the methods that make a new wallet and false in
    // on_open_wallet, which needs an existing one.
    const std::optional<std::string> path = wallet_path(req.filename, true);
    if (!path)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Invalid filename");
    const std::string language = named_language(req.language);
    // A language is required here, unlike in on_generate_from_keys, because the new wallet gets a
    // seed that will be shown in it.
    if (language.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Unknown language: " + req.language);

    const call_options options(*m_options, req.password);
    // make_new returns a pair, of which only the wallet is kept. The new wallet stays local until
    // the end, so until then every failure leaves the server with the wallet it had.
    std::unique_ptr<wallet2> wallet = wallet2::make_new(options.vm, true, empty_password).first;
    if (!wallet)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to create wallet");
    wallet->set_seed_language(language);
    try
    {
      const bounded_daemon_calls bounded(*wallet, m_services.auto_refresh_daemon_timeout);
      // Set before generate, so that the start height is already in place when the wallet is
      // written.
      start_at_daemon_height(*wallet);
      // The secret key is a placeholder and the flag after it is false, asking for a fresh key;
      // on_restore_deterministic_wallet passes the seed's key and true in the same places.
      wallet->generate(*path, quex::wipeable_string(req.password), crypto::secret_key(), false, false, false);
      // There is no autosave choice in this call: a wallet already open is stored before it is
      // replaced, and if that throws it stays the server's wallet.
      if (m_wallet)
        store_wallet();
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    replace_wallet(std::move(wallet));
    return true;
  }

  bool wallet_rpc_server::on_open_wallet(const wallet_rpc::COMMAND_RPC_OPEN_WALLET::request& req,
                                         wallet_rpc::COMMAND_RPC_OPEN_WALLET::response&, quex::json_rpc::error& er,
                                         const connection_context*)
  {
    if (refused(er, "open_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    const std::optional<std::string> path = wallet_path(req.filename, false);
    if (!path)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Invalid filename");
    // Opening it again would fail on its own lock, which reads as if another
    // program held it.
    boost::system::error_code ec;
    // equivalent asks whether both paths lead to the same file, so a link or another spelling of
    // the path is caught too. The keys files are compared, for example a.keys with a.keys. A
    // failed query sets ec and yields false, and the open then goes ahead and reports its own
    // error.
    if (m_wallet && !m_wallet->get_wallet_file().empty() &&
        boost::filesystem::equivalent(*path + ".keys", m_wallet->get_wallet_file() + ".keys", ec))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  "Failed to open wallet : " + req.filename + " is the wallet already open");
    // Stored before the other wallet is read, so a failed store stops the switch. If the open
    // fails afterwards, the current wallet stays in use, already saved.
    if (m_wallet && req.autosave_current)
    {
      try
      {
        store_wallet();
      }
      catch (const std::exception&)
      {
        handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
        return false;
      }
    }

    // Declared outside the try so that it outlives the block. An exception leaves it null, which
    // brings both kinds of failure to the one test below.
    std::unique_ptr<wallet2> wallet;
    try
    {
      // Lives only inside the try block, so the password in the options is wiped as soon as the
      // open has finished or failed.
      const call_options options(*m_options, req.password);
      wallet = wallet2::make_from_file(options.vm, true, *path, empty_password).first;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
    }
    if (!wallet)
    {
      // The message is copied before fail is given er to fill. It is empty when make_from_file
      // returned null without throwing, and the reply then ends in "Unknown."
      const std::string reason = er.message.empty() ? std::string("Unknown.") : er.message;
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to open wallet : " + reason);
    }
    replace_wallet(std::move(wallet));
    return true;
  }

  bool wallet_rpc_server::on_generate_from_keys(const wallet_rpc::COMMAND_RPC_GENERATE_FROM_KEYS::request& req,
                                                wallet_rpc::COMMAND_RPC_GENERATE_FROM_KEYS::response& res,
                                                quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "generate_from_keys", {guard::restricted, guard::wallet_directory}))
      return false;
    if (req.viewkey.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  "field 'viewkey' is mandatory. Please provide a view key you want to restore from.");
    if (req.address.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  "field 'address' is mandatory. Please provide a public address.");
    const std::optional<std::string> path = wallet_path(req.filename, true);
    if (!path)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Invalid filename");
    if (wallet_exists(*path))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Wallet already exists.");

    // Every input is checked before anything is made or written, so a
    // refused call leaves no file behind and can be retried as it was.
    quillstone::network_type nettype = quillstone::MAINNET;
    // The network comes from the server's options, not from the request. Testnet is looked at
    // first, and mainnet remains when neither option is set.
    if (wallet2::has_testnet_option(*m_options))
      nettype = quillstone::TESTNET;
    else if (wallet2::has_stagenet_option(*m_options))
      nettype = quillstone::STAGENET;
    quillstone::address_parse_info info;
    // Parsed for the server's own network, so an address of another network is refused here
    // instead of giving a wallet on the wrong chain.
    if (!quillstone::get_account_address_from_str(info, nettype, req.address))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to parse public address");

    crypto::secret_key view_key;
    if (!parse_secret_key(req.viewkey, view_key))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to parse view key secret key");
    crypto::secret_key spend_key;
    // The spend key is optional: left empty it is skipped here and in the match below, and a
    // watch-only wallet is made. A key that is given but malformed is an error, never a silent
    // fall back to watch-only.
    if (!req.spendkey.empty() && !parse_secret_key(req.spendkey, spend_key))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to parse spend key secret key");
    const std::string language = named_language(req.language);
    // Tells the two empty results apart: no language asked for is accepted and none is set later,
    // while an unrecognised name is refused.
    if (!req.language.empty() && language.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "The specified seed language is invalid.");
    // Keys of another address would make a wallet that never sees its funds.
    if (!key_matches(view_key, info.address.m_view_public_key))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "The view key does not match the address.");
    if (!req.spendkey.empty() && !key_matches(spend_key, info.address.m_spend_public_key))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "The spend key does not match the address.");

    const call_options options(*m_options, req.password);
    std::unique_ptr<wallet2> wallet = wallet2::make_new(options.vm, true, empty_password).first;
    if (!wallet)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to create wallet");
    const quex::wipeable_string password(req.password);
    try
    {
      // The open wallet is stored inside the try and ahead of generate, so a failed store ends the
      // call before any new file is written.
      if (m_wallet && req.autosave_current && !path->empty())
        store_wallet();
      const bounded_daemon_calls bounded(*wallet, m_services.auto_refresh_daemon_timeout);
      if (!req.spendkey.empty())
      {
        wallet->generate(*path, password, info.address, spend_key, view_key, false);
        res.info = "Wallet has been generated successfully.";
      }
      else
      {
        // This overload gets no spend key, only the address and the view key, which is what makes
        // the wallet watch-only.
        wallet->generate(*path, password, info.address, view_key, false);
        res.info = "Watch-only wallet has been generated successfully.";
      }
      MINFO("Wallet has been generated.\n");
      if (!language.empty())
        wallet->set_seed_language(language);
      wallet->set_refresh_from_block_height(req.restore_height);
      // generate has already written the wallet, so the language and the restore height set after
      // it are kept only through this second write. Anything further that must be saved belongs
      // above this line.
      wallet->rewrite(*path, password);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    replace_wallet(std::move(wallet));
    // Read through m_wallet because the local pointer is null after the move.
    res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    return true;
  }

  bool wallet_rpc_server::on_restore_deterministic_wallet(
    const wallet_rpc::COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::request& req,
    wallet_rpc::COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET::response& res, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "restore_deterministic_wallet", {guard::restricted, guard::wallet_directory}))
      return false;
    if (req.seed.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  "field 'seed' is mandatory. Please provide a seed you want to restore from.");
    // The length check is meant for word seeds; a multisig seed is hexadecimal text and skips it.
    if (!req.enable_multisig_experimental && seed_too_long(er, req.seed))
      return false;
    const std::optional<std::string> path = wallet_path(req.filename, true);
    if (!path)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Invalid filename");
    if (wallet_exists(*path))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Wallet already exists.");

    const quex::wipeable_string seed(req.seed);
    crypto::secret_key recovery_key;
    std::string seed_language;
    std::string multisig_keys;
    // The multisig seed's bytes are wiped on every path.
    struct wipe_on_exit
    {
      std::string& text;
      ~wipe_on_exit()
      {
        if (!text.empty())
          memwipe(&text[0], text.size());
      }
    } wipe_multisig_keys{multisig_keys};
    if (req.enable_multisig_experimental)
    {
      // An offset is refused instead of ignored; otherwise the client would get a wallet other
      // than the one asked for, without being told.
      if (!req.seed_offset.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Multisig seeds are not compatible with seed offsets");
      if (!quex::from_hex::to_string(multisig_keys, quex::span<const char>(req.seed.data(), req.seed.size())))
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Multisig seed not represented as hexadecimal string");
    }
    else
    {
      // Fills in both the key and the language the words were recognised in; that language is used
      // for the new wallet unless it is the old English one.
      if (!crypto::ElectrumWords::words_to_bytes(seed, recovery_key, seed_language))
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Electrum-style word list failed verification");
      if (seed_language == old_english)
      {
        if (req.language.empty())
          return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                      "Wallet was using the old seed language. You need to specify a new seed language.");
        // Replaces the language for everything that follows, so the wallet's setting and the seed
        // in the reply both use the new one.
        seed_language = named_language(req.language);
        if (seed_language.empty())
          return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                      "Wallet was using the old seed language, and the specified new seed language is invalid.");
        res.was_deprecated = true;
      }
      if (!req.seed_offset.empty())
        recovery_key = quillstone::decrypt_key(recovery_key, quex::wipeable_string(req.seed_offset));
    }
    // A second, separate reason for the deprecated mark: the form of the seed itself, whatever its
    // language. Either reason is enough to set it.
    if (crypto::ElectrumWords::get_is_old_style_seed(seed))
      res.was_deprecated = true;

    // Placed after the seed and offset are dealt with and before the new wallet exists, so a bad
    // seed costs no store and a failed store leaves no new files.
    if (m_wallet && req.autosave_current)
    {
      try
      {
        store_wallet();
      }
      catch (const std::exception&)
      {
        handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
        return false;
      }
    }

    const call_options options(*m_options, req.password);
    std::unique_ptr<wallet2> wallet = wallet2::make_new(options.vm, true, empty_password).first;
    if (!wallet)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to create wallet");
    const quex::wipeable_string password(req.password);
    wallet->set_seed_language(seed_language);
    // Declared outside the try because the words in the reply are made from it later. The multisig
    // branch never sets it, and never reads it.
    crypto::secret_key spend_key;
    try
    {
      const bounded_daemon_calls bounded(*wallet, m_services.auto_refresh_daemon_timeout);
      if (req.enable_multisig_experimental)
      {
        wallet->generate(*path, password, quex::wipeable_string(multisig_keys), false);
        // Set on the wallet after generate, so it is the rewrite further down that saves it.
        wallet->enable_multisig(true);
      }
      else
      {
        spend_key = wallet->generate(*path, password, recovery_key, true, false, false);
      }
      MINFO("Wallet has been restored.\n");
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    // A multisig wallet gets no words in the reply. For the others they are encoded from the key
    // generate returned, with any offset already applied, so they can differ from the words sent
    // and need no offset for a later restore.
    if (!req.enable_multisig_experimental)
    {
      quex::wipeable_string words;
      if (!crypto::ElectrumWords::bytes_to_words(spend_key, words, seed_language))
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to encode seed");
      res.seed.assign(words.data(), words.size());
    }
    try
    {
      wallet->set_refresh_from_block_height(req.restore_height);
      // Saves the restore height, as generate wrote the files before it was set. The server takes
      // the wallet over only after this has succeeded.
      wallet->rewrite(*path, password);
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
    replace_wallet(std::move(wallet));
    res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    res.info = "Wallet has been restored successfully.";
    return true;
  }
}
