// The engine's records, opened for its tests: they prepare state the
// operations under test start from (an account, a callback) and read what
// the operations left behind.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/program_options.hpp>

#include "wallet/engine/wallet2.h"

namespace tools
{
  // A bundle of static functions, never instantiated by the tests. Most forwarders return
  // decltype(auto), which keeps the engine's exact return type: a method that returns a reference
  // yields the engine's own object here, where plain auto would copy it. Default arguments written
  // in this struct are passed on explicitly, so they apply whatever default the engine's method
  // has; a change to the engine's default has to be repeated here to reach the tests.
  struct wallet2_test_access
  {
    // Types the engine keeps to itself.
    using is_out_data = wallet2::is_out_data;
    using tx_cache_data = wallet2::tx_cache_data;
    using output_tracker_cache_t = wallet2::output_tracker_cache_t;
    using subaddress_amounts = wallet2::subaddress_amounts;
    using fee_level = wallet2::fee_level;
    using backlog_wait = wallet2::backlog_wait;
    using RefreshType = wallet2::RefreshType;
    using AskPasswordType = wallet2::AskPasswordType;
    using ExportFormat = wallet2::ExportFormat;

    // The record accessors return auto&, so the caller gets the wallet's own record and can write
    // to it, and the record's type need not be named here. Bind the result with auto&: plain auto
    // would copy the record and later writes would miss the wallet. The reference dies with the
    // wallet.
    static auto& identity(wallet2& w) { return w.m_identity; }
    static auto& daemon(wallet2& w) { return w.m_daemon; }
    // Holds m_transfers, the output list the balance book is built from. After changing outputs
    // here by hand, call rebuild_balances before asking for balances.
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& sync(wallet2& w) { return w.m_sync; }
    static auto& settings(wallet2& w) { return w.m_settings; }
    static auto& device(wallet2& w) { return w.m_device; }
    // After construction the m_ringdb inside this record is null.
    static auto& ring_db(wallet2& w) { return w.m_ring_db; }
    static auto& light(wallet2& w) { return w.m_light; }
    static auto& background(wallet2& w) { return w.m_background; }
    static auto& tx_notify(wallet2& w) { return w.m_tx_notify; }
    static auto& services(wallet2& w) { return w.m_services; }
    // Returns the pointer itself, not the text, so a test has to dereference it to compare the
    // string.
    static const std::string* description_attribute(const wallet2& w) { return w.m_description_attribute; }
    // The pointer is stored as given and ownership stays with the test, so the callback object has
    // to outlive any engine step that may call it. A second call replaces the first callback.
    static void set_callback(wallet2& w, i_wallet2_callback* callback) { w.m_callback = callback; }
    // The fetch stage of decoy selection, alone.
    static auto fetch_decoy_outputs(wallet2& w, const std::vector<quillstone::get_outputs_out>& request)
    {
      // The enclosing function returns plain auto, so the caller receives its own value even if
      // the engine's method hands back a reference.
      return w.fetch_decoy_outputs(request);
    }
    // The multisig info exchange without its seal.
    static std::string multisig_export_plaintext(wallet2& w) { return w.make_multisig_export_plaintext(); }
    // Takes strings as multisig_export_plaintext makes them, without opening a seal first. The
    // rescan height comes back through the caller's optional, apart from the returned count.
    static std::size_t accept_multisig_infos(wallet2& w, const std::vector<std::string>& plaintexts,
                                             std::optional<std::uint64_t>& rescan_height)
    {
      return w.accept_multisig_infos(plaintexts, rescan_height);
    }
    // A step of its own, so a test can look at the wallet between accepting the infos and applying
    // them.
    static void apply_multisig_rescan_info(wallet2& w, std::size_t count) { w.apply_multisig_rescan_info(count); }
    static auto multisig_ignore_sets(wallet2& w) { return w.multisig_ignore_sets(); }
    // The balance book made again from the records a test set by hand.
    static void rebuild_balances(wallet2& w) { w.rebuild_balances(); }
    // Const, so asking changes nothing. balances_against_recount makes the same check first; call
    // this one when the fit alone is of interest.
    static bool balance_book_fits(const wallet2& w) { return w.balance_book_fits(); }
    // What the balance book answers differs from a count of every output:
    // each account's balances, strict and not, unlocked balances with
    // their waits, and unspent counts. Empty when they agree (and the book
    // fits the list).
    static std::string balances_against_recount(wallet2& w)
    {
      // Checked before anything else: figures from a book that belongs to another list would give
      // a run of mismatches that hide the real cause.
      if (!w.balance_book_fits())
        return "the balance book does not fit the output list";
      // Mismatches are collected instead of stopping at the first, so one failing test shows which
      // accounts and which kinds of figure disagree.
      std::string differences;
      // At least 1, so the loop below visits accounts 0 and 1 even in a wallet that has no
      // accounts yet.
      const std::uint32_t accounts = static_cast<std::uint32_t>(std::max<std::size_t>(w.get_num_subaddress_accounts(), 1));
      // The bound is inclusive on purpose: with 3 accounts the loop runs over 0, 1, 2 and 3.
      // Number 3 does not exist, and the book and the recount have to agree on that as well.
      for (std::uint32_t major = 0; major <= accounts; ++major)
        for (const bool strict : {false, true})
        {
          // Completes each message: for account 2 in the strict pass, a balance mismatch reads
          // "balances of account 2 (strict); ".
          const std::string where = " of account " + std::to_string(major) + (strict ? " (strict)" : "");
          // Compares whole per-subaddress results, so a subaddress present on one side and absent
          // on the other counts as a difference even when the totals match.
          if (w.balance_per_subaddress(major, strict) != w.recount_balance_per_subaddress(major, strict))
            differences += "balances" + where + "; ";
          if (w.unlocked_balance_per_subaddress(major, strict) != w.recount_unlocked_balance_per_subaddress(major, strict))
            differences += "unlocked balances" + where + "; ";
          // Counted straight from the output list, without the book. A subaddress with no unspent
          // output gets no entry, so the book has to leave it out too; an entry of zero would
          // count as a difference.
          std::map<std::uint32_t, std::uint64_t> counts;
          // Only m_spent and the account decide here. Outputs that are still locked are counted
          // like the others.
          for (const auto& td : w.m_cache.m_transfers)
            if (!td.m_spent && td.m_subaddr_index.major == major)
              ++counts[td.m_subaddr_index.minor];
          // Unspent counts have no strict form, so they are compared in the non-strict pass alone;
          // otherwise one error would be reported twice.
          if (!strict && w.unspent_outputs_per_subaddress(major) != counts)
            differences += "unspent counts" + where + "; ";
        }
      // Each mismatch ends in "; ", so the text is empty exactly when nothing was added.
      return differences;
    }
    // The address is a static of the engine, shared by the wallets of the process. What one test
    // sets stays in force for later tests in the same run until it is set again.
    static void set_default_daemon_address(const std::string& address)
    {
      // The engine's own mutex, held across the assignment, so a thread that reads the address
      // under the same lock cannot see a half-written string.
      std::lock_guard<std::mutex> lock(wallet2::default_daemon_address_lock);
      wallet2::default_daemon_address = address;
    }

    // The engine's own steps, which only the engine calls, for the tests
    // that drive one alone: each takes the wallet first.
    // lifecycle
    static decltype(auto) get_default_daemon_address() { return wallet2::get_default_daemon_address(); }
    // setup: options
    static decltype(auto) device_name_option(const boost::program_options::variables_map& vm)
    {
      // The map should come from a parse that knows the wallet's options, as wallet_options at the
      // end of this header makes it.
      return wallet2::device_name_option(vm);
    }
    // Static like device_name_option: the answer depends on the parsed options and not on a
    // wallet, so options can be tested without building one.
    static decltype(auto) device_derivation_path_option(const boost::program_options::variables_map& vm)
    {
      return wallet2::device_derivation_path_option(vm);
    }
    // Makes a wallet from options instead of acting on one. Without the last argument a fresh
    // default services bundle is built for the call; pass one to replace the random source or the
    // HTTP client factory, as the construction tests do.
    static decltype(auto) make_dummy(const boost::program_options::variables_map& vm, bool unattended,
                                     const wallet2::password_prompter& password_prompter,
                                     const wallet2_services& services = wallet2_services())
    {
      return wallet2::make_dummy(vm, unattended, password_prompter, services);
    }
    // setup: daemon
    static decltype(auto) init(wallet2& w, std::string daemon_address, boost::optional<login> daemon_login,
                               const std::string& proxy, std::uint64_t upper_transaction_weight_limit,
                               bool trusted_daemon, quex::net_utils::ssl_options_t ssl_options)
    {
      // The address, login and SSL options were taken by value and are not used again here, so
      // they are moved on instead of copied a second time. The login is a boost::optional, so an
      // absent one is boost::none, not std::nullopt.
      return w.init(std::move(daemon_address), std::move(daemon_login), proxy, upper_transaction_weight_limit,
                    trusted_daemon, std::move(ssl_options));
    }
    static decltype(auto) get_daemon_address(const wallet2& w) { return w.get_daemon_address(); }
    // A call that names just the wallet passes true. To come back from offline, false has to be
    // written out.
    static decltype(auto) set_offline(wallet2& w, bool offline = true) { return w.set_offline(offline); }
    // The four pointers are places for answers and are null unless the test supplies them. The
    // arguments are positional: to reach wallet_is_outdated a test also has to write out version,
    // ssl and the timeout that stands between them.
    static decltype(auto) check_connection(wallet2& w, std::uint32_t* version = nullptr, bool* ssl = nullptr,
                                           std::uint32_t timeout = 200000, bool* wallet_is_outdated = nullptr,
                                           bool* daemon_is_outdated = nullptr)
    {
      return w.check_connection(version, ssl, timeout, wallet_is_outdated, daemon_is_outdated);
    }
    // True is passed unless the test asks for the wider list by giving false.
    static decltype(auto) get_public_nodes(wallet2& w, bool white_only = true)
    {
      return w.get_public_nodes(white_only);
    }
    // This and the received counter take a const wallet, so a test can read them before and after
    // a step and compare the difference without disturbing the wallet.
    static decltype(auto) get_bytes_sent(const wallet2& w) { return w.get_bytes_sent(); }
    static decltype(auto) get_bytes_received(const wallet2& w) { return w.get_bytes_received(); }
    // setup: device
    static decltype(auto) find_device(wallet2& w, const std::string& device_name) { return w.find_device(device_name); }
    // Returns exactly what the engine returns; if that is a pointer or reference into the wallet,
    // it must not be used after the wallet is gone.
    static decltype(auto) get_device_callback(wallet2& w) { return w.get_device_callback(); }
    static decltype(auto) reconnect_device(wallet2& w) { return w.reconnect_device(); }
    // file: passwords and keys
    static decltype(auto) verify_password_with_cached_key(const wallet2& w, const crypto::chacha_key& password_key)
    {
      return w.verify_password_with_cached_key(password_key);
    }
    // The argument's type picks the overload. This one starts from the password text and the one
    // above from a key that is already made, so a test can check the two stages apart.
    static decltype(auto) verify_password_with_cached_key(const wallet2& w, const quex::wipeable_string& password)
    {
      return w.verify_password_with_cached_key(password);
    }
    // Takes a mutable wallet, unlike the two verify forwarders above: this step may change what
    // the wallet holds, and they may not.
    static decltype(auto) setup_keys(wallet2& w, const quex::wipeable_string& password)
    {
      return w.setup_keys(password);
    }
    // Secret material: a test that copies the result keeps a key of its own, which wiping the
    // wallet does not reach.
    static decltype(auto) get_cache_key(const wallet2& w) { return w.get_cache_key(); }
    // file: locks
    static decltype(auto) lock_keys_file(wallet2& w) { return w.lock_keys_file(); }
    // Together with lock_keys_file and is_keys_file_locked this lets a test walk through the lock
    // states in order and check each one.
    static decltype(auto) unlock_keys_file(wallet2& w) { return w.unlock_keys_file(); }
    // Not to be confused with keys_file_locked further down, which forwards to a different engine
    // method.
    static decltype(auto) is_keys_file_locked(const wallet2& w) { return w.is_keys_file_locked(); }
    // The file is named by the caller here, while the matching unlock takes no name, so the two
    // belong together on the same wallet.
    static decltype(auto) lock_background_keys_file(wallet2& w, const std::string& background_keys_file)
    {
      return w.lock_background_keys_file(background_keys_file);
    }
    static decltype(auto) unlock_background_keys_file(wallet2& w) { return w.unlock_background_keys_file(); }
    // file: keys file
    static decltype(auto) save_to_file(const wallet2& w, const std::string& path_to_file, const std::string& binary,
                                       bool is_printable = false)
    {
      // A const method of a wallet, whereas load_from_file below is static; a file written through
      // one wallet can be read back without any.
      return w.save_to_file(path_to_file, binary, is_printable);
    }
    // The contents arrive in target_str and the return value speaks for the call itself, so a test
    // should check both. A test of the size limit has to pass a small max_size, since the default
    // is 1000000000.
    static decltype(auto) load_from_file(const std::string& path_to_file, std::string& target_str,
                                         std::size_t max_size = 1000000000)
    {
      return wallet2::load_from_file(path_to_file, target_str, max_size);
    }
    // file: opening
    static decltype(auto) prepare_file_names(wallet2& w, const std::string& file_path)
    {
      // Changes the wallet's own file names, which get_keys_file can then be used to read.
      return w.prepare_file_names(file_path);
    }
    // The two buffers default to temporaries bound to const references. They live until the end of
    // the caller's full expression, so they are still valid throughout the load.
    static decltype(auto) load(wallet2& w, const std::string& wallet, const quex::wipeable_string& password,
                               const std::string& keys_buf = "", const std::string& cache_buf = "")
    {
      return w.load(wallet, password, keys_buf, cache_buf);
    }
    // False is passed unless the test asks for the key images to be kept.
    static decltype(auto) clear_soft(wallet2& w, bool keep_key_images = false) { return w.clear_soft(keep_key_images); }
    static decltype(auto) get_keys_file(const wallet2& w) { return w.get_keys_file(); }
    // file: cache
    static decltype(auto) check_genesis(const wallet2& w, const crypto::hash& genesis_hash)
    {
      // Takes the hash to compare with as an argument, so a test can offer a matching and a
      // foreign genesis to the same unchanged wallet.
      return w.check_genesis(genesis_hash);
    }
    static decltype(auto) trim_hashchain(wallet2& w) { return w.trim_hashchain(); }
    // The tuple is read by position: a number, a single hash, then a list of hashes. The three
    // types differ, so a wrong order does not compile.
    static decltype(auto)
    import_hashchain(wallet2& w, const std::tuple<std::uint64_t, crypto::hash, std::vector<crypto::hash>>& snapshot)
    {
      return w.import_hashchain(snapshot);
    }
    // Takes a mutable wallet although it reads like a query, so it cannot be called on a const
    // one.
    static decltype(auto) get_cache_file_data(wallet2& w) { return w.get_cache_file_data(); }
    // file: storing
    static decltype(auto) store_to(wallet2& w, const std::string& path, const quex::wipeable_string& password,
                                   bool force_rewrite_keys = false)
    {
      // As forwarded by default, force_rewrite_keys is false; a test that needs the keys file
      // written anew has to pass true.
      return w.store_to(path, password, force_rewrite_keys);
    }
    // The name of the new file comes back through the last parameter, so a test need not build it
    // from wallet_name.
    static decltype(auto) write_watch_only_wallet(wallet2& w, const std::string& wallet_name,
                                                  const quex::wipeable_string& password, std::string& new_keys_filename)
    {
      return w.write_watch_only_wallet(wallet_name, password, new_keys_filename);
    }
    // Static, so the name follows from the wallet file's name and not from any wallet's state.
    static decltype(auto) make_background_keys_file_name(const std::string& wallet_file)
    {
      return wallet2::make_background_keys_file_name(wallet_file);
    }
    // Both answers come back through references of the same type, the keys file first and the
    // wallet file second. Swapping them compiles without a warning, so check the order at each
    // call.
    static decltype(auto) wallet_exists(const std::string& file_path, bool& keys_file_exists, bool& wallet_file_exists)
    {
      return wallet2::wallet_exists(file_path, keys_file_exists, wallet_file_exists);
    }
    // background
    static decltype(auto) get_background_sync_type(const wallet2& w) { return w.get_background_sync_type(); }
    // The wallet is const and the data is not: this call resets the record the test passes in and
    // leaves the wallet's members alone.
    static decltype(auto) reset_background_sync_data(const wallet2& w,
                                                     wallet2::background_sync_data_t& background_sync_data)
    {
      return w.reset_background_sync_data(background_sync_data);
    }
    // The other way round from the reset above: the data and the chain are inputs that stay as
    // they are, and the wallet takes in the result.
    static decltype(auto) process_background_cache(wallet2& w,
                                                   const wallet2::background_sync_data_t& background_sync_data,
                                                   const hashchain& background_synced_chain,
                                                   std::uint64_t last_block_reward)
    {
      return w.process_background_cache(background_sync_data, background_synced_chain, last_block_reward);
    }
    // account: subaddresses
    static decltype(auto) get_seed_language(const wallet2& w) { return w.get_seed_language(); }
    // The index carries an account in major and an address within it in minor;
    // balances_against_recount groups outputs by the same two numbers.
    static decltype(auto) get_subaddress(const wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.get_subaddress(index);
    }
    static decltype(auto) get_subaddress_spend_public_key(const wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.get_subaddress_spend_public_key(index);
    }
    // Changes the wallet's table of subaddresses, which is empty after construction, whereas the
    // two getters above take a const wallet and add nothing.
    static decltype(auto) expand_subaddresses(wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.expand_subaddresses(index);
    }
    // Measured against the lookahead settings, which start at 50 accounts and 200 addresses. A
    // test can make them smaller through settings() to reach the edge with small indices.
    static decltype(auto) within_subaddress_lookahead(const wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.within_subaddress_lookahead(index);
    }
    // Adds for a single index, so a test can fill the table one entry at a time instead of by a
    // whole expansion.
    static decltype(auto) add_subaddress_key(wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.add_subaddress_key(index);
    }
    // account: payment URIs
    static decltype(auto) parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id)
    {
      // The parsed id arrives in the reference and the outcome in the return value. After a
      // refusal the test should not rely on what the reference holds.
      return wallet2::parse_payment_id(payment_id_str, payment_id);
    }
    // account: unlock rules
    static decltype(auto) get_daemon_adjusted_time(wallet2& w) { return w.get_daemon_adjusted_time(); }
    // account: seeds and multisig status
    static decltype(auto) num_priv_multisig_keys_post_setup(std::uint64_t threshold, std::uint64_t total)
    {
      // Threshold first, then total: 2 of 3 is (2, 3). Both have the same type, so the compiler
      // does not notice a swap.
      return wallet2::num_priv_multisig_keys_post_setup(threshold, total);
    }
    // account: creating and restoring
    static decltype(auto) restore(wallet2& w, const std::string& wallet, const quex::wipeable_string& password,
                                  const std::string& device_name, bool create_address_file = false)
    {
      // Forwards false for create_address_file unless told otherwise; a test that looks for the
      // address file has to pass true.
      return w.restore(wallet, password, device_name, create_address_file);
    }
    static decltype(auto) setup_new_blockchain(wallet2& w) { return w.setup_new_blockchain(); }
    // Read-only. The underlying setting is 0 in a new wallet, so a test can tell a height set by a
    // restore from the default.
    static decltype(auto) get_refresh_from_block_height(const wallet2& w) { return w.get_refresh_from_block_height(); }
    // Static and answered from the keys file, with the device type coming back through the first
    // parameter. The round count goes into the key made from the password, so a file written by a
    // wallet with 3 rounds needs 3 here, not the default 1.
    static decltype(auto) query_device(hw::device::device_type& device_type, const std::string& keys_file_name,
                                       const quex::wipeable_string& password, std::uint64_t kdf_rounds = 1)
    {
      return wallet2::query_device(device_type, keys_file_name, password, kdf_rounds);
    }
    // account: balances and history
    static decltype(auto) get_transfers(const wallet2& w,
                                        wallet2_records::wiped_copy<wallet2::transfer_details>& incoming_transfers)
    {
      // Fills the caller's container instead of returning one, and takes a const wallet. The
      // element type is the engine's full output record.
      return w.get_transfers(incoming_transfers);
    }
    // account: address book, notes, attributes and account tags
    static decltype(auto) set_description(wallet2& w, const std::string& description)
    {
      // Goes through the engine's own setter. description_attribute gives the attribute name,
      // "wallet2.description", for a test that wants to look at the stored entry itself.
      return w.set_description(description);
    }
    static decltype(auto) get_description(const wallet2& w) { return w.get_description(); }
    // Looks up by transaction id on a const wallet, so a test can ask for an unknown id without
    // adding an entry.
    static decltype(auto) get_tx_device_data(const wallet2& w, const crypto::hash& txid)
    {
      return w.get_tx_device_data(txid);
    }
    // A separate engine method from is_keys_file_locked above. The names differ by a prefix, so
    // check which one a test means to drive.
    static decltype(auto) keys_file_locked(const wallet2& w) { return w.keys_file_locked(); }
    static decltype(auto) uses_old_file_format(const wallet2& w) { return w.uses_old_file_format(); }
    // scan: transfer state
    static decltype(auto) set_spent(wallet2& w, std::size_t idx, std::uint64_t height)
    {
      // The index is a position in m_transfers. Writing m_spent by hand skips whatever else the
      // engine does in this step; after such a write the balances need rebuild_balances.
      return w.set_spent(idx, height);
    }
    // The reverse of set_spent and takes no height. Running balances_against_recount after each of
    // the two shows whether the book followed both changes.
    static decltype(auto) set_unspent(wallet2& w, std::size_t idx) { return w.set_unspent(idx); }
    // Takes the record itself, while the overload below takes its position in the output list.
    // Both pass strict as true by default, so a test of the looser answer has to say false.
    static decltype(auto) is_spent(const wallet2& w, const wallet2::transfer_details& td, bool strict = true)
    {
      return w.is_spent(td, strict);
    }
    static decltype(auto) is_spent(const wallet2& w, std::size_t idx, bool strict = true)
    {
      return w.is_spent(idx, strict);
    }
    // scan: own outgoing transactions
    static decltype(auto) process_unconfirmed(wallet2& w, const crypto::hash& txid, const quillstone::transaction& tx,
                                              std::uint64_t height)
    {
      // Handles a transaction now seen at a height, so a test normally records it first with
      // add_unconfirmed_tx.
      return w.process_unconfirmed(txid, tx, height);
    }
    // Height, timestamp, spent and received stand next to each other with the same 64-bit type. A
    // mixed-up order compiles and is noticed in the figures at best.
    static decltype(auto) process_outgoing(wallet2& w, const crypto::hash& txid, const quillstone::transaction& tx,
                                           std::uint64_t height, std::uint64_t ts, std::uint64_t spent,
                                           std::uint64_t received, std::uint32_t subaddr_account,
                                           const std::set<std::uint32_t>& subaddr_indices)
    {
      return w.process_outgoing(txid, tx, height, ts, spent, received, subaddr_account, subaddr_indices);
    }
    // send: ring database
    static decltype(auto) add_rings(wallet2& w, const quillstone::transaction_prefix& tx) { return w.add_rings(tx); }
    // With a key given, a test can write rings under a key of its own choice; the shorter form
    // above leaves the key to the wallet.
    static decltype(auto) add_rings(wallet2& w, const crypto::chacha_key& key, const quillstone::transaction_prefix& tx)
    {
      return w.add_rings(key, tx);
    }
    // scan: own outgoing transactions
    static decltype(auto) add_unconfirmed_tx(wallet2& w, const crypto::hash& txid, const quillstone::transaction& tx,
                                             std::uint64_t amount_in,
                                             const std::vector<quillstone::tx_destination_entry>& dests,
                                             const crypto::hash& payment_id, std::uint64_t change_amount,
                                             std::uint32_t subaddr_account,
                                             const std::set<std::uint32_t>& subaddr_indices)
    {
      // amount_in and change_amount share a type but have the destinations and the payment id
      // between them, so they are not easily swapped. The set of subaddress indices belongs to the
      // one account given before it.
      return w.add_unconfirmed_tx(txid, tx, amount_in, dests, payment_id, change_amount, subaddr_account,
                                  subaddr_indices);
    }
    // scan: outputs
    static decltype(auto) check_acc_out_precomp(const wallet2& w, const quillstone::tx_out& o,
                                                const crypto::key_derivation& derivation,
                                                const std::vector<crypto::key_derivation>& additional_derivations,
                                                std::size_t i, wallet2::tx_scan_info_t& tx_scan_info)
    {
      // The wallet is const, so what is learned about the output goes into the caller's
      // tx_scan_info. A fresh one for each output keeps one result from showing through in the
      // next.
      return w.check_acc_out_precomp(o, derivation, additional_derivations, i, tx_scan_info);
    }
    // Adds a pointer to results computed beforehand, placed between the output index and the scan
    // info. It is not owned, so what it points at has to live through the call.
    static decltype(auto) check_acc_out_precomp(const wallet2& w, const quillstone::tx_out& o,
                                                const crypto::key_derivation& derivation,
                                                const std::vector<crypto::key_derivation>& additional_derivations,
                                                std::size_t i, const wallet2::is_out_data* is_out_data,
                                                wallet2::tx_scan_info_t& tx_scan_info)
    {
      return w.check_acc_out_precomp(o, derivation, additional_derivations, i, is_out_data, tx_scan_info);
    }
    // Differs from the overloads above by reporting a repeat in already_seen. That flag and
    // tx_scan_info both belong to the caller, so a test should read the flag before it relies on
    // the scan info.
    static decltype(auto) check_acc_out_precomp_if_unseen(
      const wallet2& w, const quillstone::tx_out& o, const crypto::key_derivation& derivation,
      const std::vector<crypto::key_derivation>& additional_derivations, std::size_t i,
      const wallet2::is_out_data* is_out_data, wallet2::tx_scan_info_t& tx_scan_info, bool& already_seen)
    {
      return w.check_acc_out_precomp_if_unseen(o, derivation, additional_derivations, i, is_out_data, tx_scan_info,
                                               already_seen);
    }
    // Fills the caller's tx_cache_data from a const wallet. process_new_transaction takes that
    // record as const input, so a test that drives it by hand fills one here first, with the same
    // transaction and id.
    static decltype(auto) cache_tx_data(const wallet2& w, const quillstone::transaction& tx, const crypto::hash& txid,
                                        wallet2::tx_cache_data& tx_cache_data)
    {
      return w.cache_tx_data(tx, txid, tx_cache_data);
    }
    // The count, the amounts and the list of output positions are passed by reference, so one set
    // of variables can be carried over successive values of i. Give num_vouts_received a value
    // before the first call, since a plain int has none of its own.
    static decltype(auto) scan_output(wallet2& w, const quillstone::transaction& tx, bool miner_tx,
                                      const crypto::public_key& tx_pub_key, std::size_t i,
                                      wallet2::tx_scan_info_t& tx_scan_info, int& num_vouts_received,
                                      wallet2::subaddress_amounts& tx_money_got_in_outs, std::vector<std::size_t>& outs,
                                      bool pool)
    {
      return w.scan_output(tx, miner_tx, tx_pub_key, i, tx_scan_info, num_vouts_received, tx_money_got_in_outs, outs,
                           pool);
    }
    // scan: transactions
    static decltype(auto) process_new_transaction(
      wallet2& w, const crypto::hash& txid, const quillstone::transaction& tx,
      const std::vector<std::uint64_t>& o_indices, std::uint64_t height, std::uint8_t block_version, std::uint64_t ts,
      bool miner_tx, bool pool, bool double_spend_seen, const wallet2::tx_cache_data& tx_cache_data,
      wallet2::output_tracker_cache_t* output_tracker_cache = nullptr, bool ignore_callbacks = false)
    {
      // Three flags follow each other, miner_tx, pool and double_spend_seen, and any order
      // compiles. Callbacks stay on by default, so a callback set through set_callback can be
      // reached from here.
      return w.process_new_transaction(txid, tx, o_indices, height, block_version, ts, miner_tx, pool,
                                       double_spend_seen, tx_cache_data, output_tracker_cache, ignore_callbacks);
    }
    // scan: detach
    static decltype(auto) detach_blockchain(wallet2& w, std::uint64_t height,
                                            wallet2::output_tracker_cache_t* output_tracker_cache = nullptr)
    {
      // Undoes scanning from a height. The tracker cache has the same type as in
      // process_new_transaction; if a test gave one there, pass the same one here so that the two
      // steps work on one record.
      return w.detach_blockchain(height, output_tracker_cache);
    }
    // refresh
    static decltype(auto) get_blockchain_height_by_date(wallet2& w, std::uint16_t year, std::uint8_t month,
                                                        std::uint8_t day)
    {
      // Month and day are 8-bit, so a larger value is cut down before the engine sees it: a day of
      // 300 arrives as 300 - 256 = 44. A test of bad dates has to choose values below 256 that are
      // still out of range.
      return w.get_blockchain_height_by_date(year, month, day);
    }
    static decltype(auto) is_caught_up(wallet2& w) { return w.is_caught_up(); }
    // refresh: the loop
    static decltype(auto) stop(wallet2& w) { return w.stop(); }
    // The flag about the first refresh, not about the loop running; that one is m_run in the sync
    // record, true after construction.
    static decltype(auto) is_initial_refresh_done(const wallet2& w) { return w.is_initial_refresh_done(); }
    // refresh: the pool
    static decltype(auto) update_pool_state(wallet2& w, std::vector<wallet2::pool_entry>& process_txs,
                                            bool refreshed, bool try_incremental)
    {
      // First half of the pool work: the entries to be scanned come back in process_txs, and the
      // wallet may change as well. Hand the same vector to process_pool_state for the second half.
      return w.update_pool_state(process_txs, refreshed, try_incremental);
    }
    // Takes the entries as const input, so a test can also build the list by hand and skip the
    // fetch.
    static decltype(auto) process_pool_state(wallet2& w, const std::vector<wallet2::pool_entry>& txs)
    {
      return w.process_pool_state(txs);
    }
    // refresh: chain and blocks
    static decltype(auto) get_short_chain_history(const wallet2& w, std::list<crypto::hash>& ids,
                                                  std::uint64_t granularity = 1)
    {
      // Writes into the caller's list and leaves the wallet as it was. Start from an empty list,
      // so that ids of an earlier call are not mixed in.
      return w.get_short_chain_history(ids, granularity);
    }
    // Both the start height and the history are references that the call may change. The history
    // has the type get_short_chain_history fills, so a test can make it there, and should make it
    // again before a second run.
    static decltype(auto) fast_refresh(wallet2& w, std::uint64_t stop_height, std::uint64_t& blocks_start_height,
                                       std::list<crypto::hash>& short_chain_history, bool force = false)
    {
      return w.fast_refresh(stop_height, blocks_start_height, short_chain_history, force);
    }
    // Const and free of fetching by its signature: the block and its height are supplied, so the
    // rule can be tried on made-up blocks.
    static decltype(auto) is_block_skipped(const wallet2& w, const quillstone::block& b, std::uint64_t height)
    {
      return w.is_block_skipped(b, height);
    }
    // rescan
    static decltype(auto) hash_m_transfers(const wallet2& w, boost::optional<std::uint64_t> transfer_height,
                                           crypto::hash& hash)
    {
      // The hash comes back by reference. The height is a boost::optional, so a test that sets no
      // bound passes boost::none; std::nullopt does not fit.
      return w.hash_m_transfers(transfer_height, hash);
    }
    // send: fees and forks
    static decltype(auto) use_fork_rules(wallet2& w, std::uint8_t version, std::int64_t early_blocks = 0)
    {
      // early_blocks is signed, so a test can shift the moment of the switch in either direction.
      return w.use_fork_rules(version, early_blocks);
    }
    static decltype(auto) fee_algorithm_for_fork(wallet2& w) { return w.fee_algorithm_for_fork(); }
    // Without an algorithm the engine is given -1. To tie a multiplier to one algorithm, pass its
    // number, so that the result does not depend on the fork the daemon reports.
    static decltype(auto) get_fee_multiplier(wallet2& w, std::uint32_t priority, int fee_algorithm = -1)
    {
      return w.get_fee_multiplier(priority, fee_algorithm);
    }
    // Takes no priority, unlike get_base_fee below, so comparing the two shows what the priority
    // adds.
    static decltype(auto) get_unscaled_base_fee(wallet2& w) { return w.get_unscaled_base_fee(); }
    static decltype(auto) get_base_fee(wallet2& w, std::uint32_t priority) { return w.get_base_fee(priority); }
    static decltype(auto) current_fee_quantization_mask(wallet2& w) { return w.current_fee_quantization_mask(); }
    // Together with the maximum below it gives both ends of the ring size range for the same fork.
    // A test should read the two from one unchanged wallet before comparing them.
    static decltype(auto) min_ring_size_for_fork(wallet2& w) { return w.min_ring_size_for_fork(); }
    static decltype(auto) max_ring_size_for_fork(wallet2& w) { return w.max_ring_size_for_fork(); }
    static decltype(auto) get_current_hard_fork(wallet2& w) { return w.get_current_hard_fork(); }
    // send: fee priority
    static decltype(auto) estimate_backlog(wallet2& w, const std::vector<wallet2::fee_level>& fee_levels)
    {
      // Works on fee levels that are already made. The overload below starts from a weight range
      // and plain fees instead.
      return w.estimate_backlog(fee_levels);
    }
    // The smaller weight comes first. Both bounds have one type, so a swapped range compiles.
    static decltype(auto) estimate_backlog(wallet2& w, std::uint64_t min_tx_weight, std::uint64_t max_tx_weight,
                                           const std::vector<std::uint64_t>& fees)
    {
      return w.estimate_backlog(min_tx_weight, max_tx_weight, fees);
    }
    // send: output distribution
    static decltype(auto) get_rct_distribution(wallet2& w, std::uint64_t& start_height,
                                               std::vector<std::uint64_t>& distribution)
    {
      // Both results come back by reference: the start height tells which block the first entry of
      // the distribution belongs to, so neither is of use without the other.
      return w.get_rct_distribution(start_height, distribution);
    }
    static decltype(auto) get_segregation_fork_height(const wallet2& w) { return w.get_segregation_fork_height(); }
    // Takes a mutable wallet, unlike get_segregation_fork_height above, which promises to leave it
    // unchanged.
    static decltype(auto) get_num_rct_outputs(wallet2& w) { return w.get_num_rct_outputs(); }
    // send: inputs
    static decltype(auto) pick_preferred_rct_inputs(wallet2& w, std::uint64_t needed_money,
                                                    std::uint32_t subaddr_account,
                                                    const std::set<std::uint32_t>& subaddr_indices)
    {
      // The candidates are limited to one account and the given subaddresses in it, so a test has
      // to put its outputs under those indices.
      return w.pick_preferred_rct_inputs(needed_money, subaddr_account, subaddr_indices);
    }
    // strict has no default here, unlike in is_spent, so each test has to choose.
    static decltype(auto) get_unspent_amounts_vector(const wallet2& w, bool strict)
    {
      return w.get_unspent_amounts_vector(strict);
    }
    // This and the mixable form below split the same stock of outputs, so a test can set the two
    // results against each other.
    static decltype(auto) select_available_unmixable_outputs(wallet2& w)
    {
      return w.select_available_unmixable_outputs();
    }
    static decltype(auto) select_available_mixable_outputs(wallet2& w) { return w.select_available_mixable_outputs(); }
    // Takes no list: the engine picks the outputs itself. Call select_available_unmixable_outputs
    // before it to know which ones are meant.
    static decltype(auto) discard_unmixable_outputs(wallet2& w) { return w.discard_unmixable_outputs(); }
    // send: decoys
    static decltype(auto) get_outs(wallet2& w, std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                   const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                                   bool rct, std::unordered_set<crypto::public_key>& valid_public_keys_cache)
    {
      // Writes one list of entries for each selected output into outs. The key cache is a
      // reference, so keys found valid in one call are still there for the next if the test passes
      // the same set.
      return w.get_outs(outs, selected_transfers, fake_outputs_count, rct, valid_public_keys_cache);
    }
    // Told apart from the overload above by the argument after the count: a vector of offsets
    // instead of a flag. The vector is a mutable reference, so a test can look at it afterwards or
    // keep it for a second call.
    static decltype(auto) get_outs(wallet2& w, std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                   const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                                   std::vector<std::uint64_t>& rct_offsets,
                                   std::unordered_set<crypto::public_key>& valid_public_keys_cache)
    {
      return w.get_outs(outs, selected_transfers, fake_outputs_count, rct_offsets, valid_public_keys_cache);
    }
    // Offers one decoy candidate to outs; the wallet itself is const. global_index names the
    // candidate and real_index the true output. Both are plain 64-bit numbers, so take care with
    // their places.
    static decltype(auto) tx_add_fake_output(const wallet2& w, std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                             std::uint64_t global_index, const crypto::public_key& output_public_key,
                                             const rct::key& mask, std::uint64_t real_index, bool unlocked,
                                             std::unordered_set<crypto::public_key>& valid_public_keys_cache)
    {
      return w.tx_add_fake_output(outs, global_index, output_public_key, mask, real_index, unlocked,
                                  valid_public_keys_cache);
    }
    // send: ring database
    static decltype(auto) set_ring_database(wallet2& w, const std::string& filename)
    {
      // A new wallet has no ring database object, so a test of stored rings names a file here
      // first, best one of its own so that tests do not share rings.
      return w.set_ring_database(filename);
    }
    static decltype(auto) get_ring_database(const wallet2& w) { return w.get_ring_database(); }
    static decltype(auto) get_ringdb_key(wallet2& w) { return w.get_ringdb_key(); }
    static decltype(auto) remove_rings(wallet2& w, const quillstone::transaction_prefix& tx)
    {
      return w.remove_rings(tx);
    }
    // The explicit key has to be the one the ring was stored under, or the lookup cannot match.
    // The overload below leaves the key to the wallet.
    static decltype(auto) get_ring(wallet2& w, const crypto::chacha_key& key, const crypto::key_image& key_image,
                                   std::vector<std::uint64_t>& outs)
    {
      return w.get_ring(key, key_image, outs);
    }
    static decltype(auto) get_ring(wallet2& w, const crypto::key_image& key_image, std::vector<std::uint64_t>& outs)
    {
      return w.get_ring(key_image, outs);
    }
    // Asks for several key images in one call under an explicit key. The results are bare rings,
    // so the caller has to keep its own list of key images to tell which is which.
    static decltype(auto) get_rings(wallet2& w, const crypto::chacha_key& key,
                                    const std::vector<crypto::key_image>& key_images,
                                    std::vector<std::vector<std::uint64_t>>& outs)
    {
      return w.get_rings(key, key_images, outs);
    }
    // Starts from a transaction id. The caller does not know the key images in advance here, so
    // each ring comes back paired with its own.
    static decltype(auto) get_rings(wallet2& w, const crypto::hash& txid,
                                    std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& outs)
    {
      return w.get_rings(txid, outs);
    }
    // relative says how outs is written. The members 10, 15 and 40 are 10, 15, 40 in absolute form
    // and 10, 5, 25 in relative form, where each number after the first is the distance from the
    // one before. The wrong flag stores a different ring.
    static decltype(auto) set_ring(wallet2& w, const crypto::key_image& key_image,
                                   const std::vector<std::uint64_t>& outs, bool relative)
    {
      return w.set_ring(key_image, outs, relative);
    }
    // One flag covers the whole batch, so absolute and relative rings cannot be mixed in a call.
    static decltype(auto) set_rings(wallet2& w,
                                    const std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& rings,
                                    bool relative)
    {
      return w.set_rings(rings, relative);
    }
    // Removes by key image; the overload below starts from a transaction id instead. Neither takes
    // a key, so both work under the wallet's own.
    static decltype(auto) unset_ring(wallet2& w, const std::vector<crypto::key_image>& key_images)
    {
      return w.unset_ring(key_images);
    }
    static decltype(auto) unset_ring(wallet2& w, const crypto::hash& txid) { return w.unset_ring(txid); }
    // True is passed by default, so a plain call forces the search. m_ring_history_saved starts as
    // true in a new wallet, and a test of the unforced path has to pass false and set that flag
    // first.
    static decltype(auto) find_and_save_rings(wallet2& w, bool force = true) { return w.find_and_save_rings(force); }
    // The two halves of the pair have the same type, so a swapped pair compiles and marks another
    // output. Use the same pair for is_output_blackballed and unblackball_output.
    static decltype(auto) blackball_output(wallet2& w, const std::pair<std::uint64_t, std::uint64_t>& output)
    {
      return w.blackball_output(output);
    }
    // Handles a list where the neighbours handle a single output. add is sent as false unless the
    // test gives it, so a test about earlier marks should state the flag openly.
    static decltype(auto) set_blackballed_outputs(wallet2& w,
                                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs,
                                                  bool add = false)
    {
      return w.set_blackballed_outputs(outputs, add);
    }
    static decltype(auto) unblackball_output(wallet2& w, const std::pair<std::uint64_t, std::uint64_t>& output)
    {
      return w.unblackball_output(output);
    }
    // A const lookup, so a test can check the marks between changes without affecting them.
    static decltype(auto) is_output_blackballed(const wallet2& w, const std::pair<std::uint64_t, std::uint64_t>& output)
    {
      return w.is_output_blackballed(output);
    }
    // send: picking inputs
    static decltype(auto) output_relatedness(const wallet2::transfer_details& td0, const wallet2::transfer_details& td1)
    {
      // Static and fed with two records alone, so a test can build the pair by hand without a
      // wallet.
      return wallet2::output_relatedness(td0, td1);
    }
    // Takes the output list as an argument, so the choice can be tested on made-up records; the
    // overload below works on the wallet's own list. The numbers in candidates and selected are
    // positions in that list, and the one returned leaves candidates.
    static decltype(auto) pop_least_related_input(const wallet2& w, const wallet2::transfer_container& transfers,
                                                  std::vector<std::size_t>& candidates,
                                                  const std::vector<std::size_t>& selected, bool smallest)
    {
      return w.pop_least_related_input(transfers, candidates, selected, smallest);
    }
    static decltype(auto) pop_least_related_input(const wallet2& w, std::vector<std::size_t>& candidates,
                                                  const std::vector<std::size_t>& selected, bool smallest)
    {
      return w.pop_least_related_input(candidates, selected, smallest);
    }
    // candidates is taken by value: the search may use up its copy while the test's list stays
    // whole. selected is a reference and carries the picks back.
    static decltype(auto) pick_least_related_inputs(const wallet2& w, std::uint64_t needed,
                                                    std::vector<std::size_t> candidates,
                                                    std::vector<std::size_t>& selected)
    {
      return w.pick_least_related_inputs(needed, candidates, selected);
    }
    // send: one RingCT transaction
    static decltype(auto) get_upper_transaction_weight_limit(wallet2& w)
    {
      // init also takes a limit of this kind, so a test that set one there should expect it to
      // have a say here.
      return w.get_upper_transaction_weight_limit();
    }
    // dsts is a copy, so changes the engine makes to the destinations do not reach the test. outs
    // has the shape get_outs produces and has to belong to the same selected_transfers, in the
    // same order. The transaction and the pending record are both results.
    static decltype(auto) transfer_selected_rct(wallet2& w, std::vector<quillstone::tx_destination_entry> dsts,
                                                const std::vector<std::size_t>& selected_transfers,
                                                std::size_t fake_outputs_count,
                                                std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                                std::unordered_set<crypto::public_key>& valid_public_keys_cache,
                                                std::uint64_t fee, const std::vector<std::uint8_t>& extra,
                                                quillstone::transaction& tx, wallet2::pending_tx& ptx,
                                                const rct::RCTConfig& rct_config, bool use_view_tags)
    {
      return w.transfer_selected_rct(dsts, selected_transfers, fake_outputs_count, outs, valid_public_keys_cache, fee,
                                     extra, tx, ptx, rct_config, use_view_tags);
    }
    // Reads from the pending record the test passes in; the wallet is const.
    static decltype(auto) get_payment_id(const wallet2& w, const wallet2::pending_tx& ptx)
    {
      return w.get_payment_id(ptx);
    }
    // Checks pending transactions against the destinations that were asked for. The indices in
    // subtract_fee_from_outputs refer to positions in dsts, so reordering dsts changes their
    // meaning.
    static decltype(auto) sanity_check(const wallet2& w, const std::vector<wallet2::pending_tx>& ptx_vector,
                                       const std::vector<quillstone::tx_destination_entry>& dsts,
                                       const wallet2::unique_index_container& subtract_fee_from_outputs)
    {
      return w.sanity_check(ptx_vector, dsts, subtract_fee_from_outputs);
    }
    // offline
    static decltype(auto) encrypt(const wallet2& w, const char* plaintext, std::size_t len,
                                  const crypto::secret_key& skey, bool authenticated = true)
    {
      // The length is given apart from the pointer, so a plaintext with zero bytes inside is
      // sealed in full and needs no terminator.
      return w.encrypt(plaintext, len, skey, authenticated);
    }
    // For text held in a string that wipes itself. Whatever value authenticated has here has to be
    // given to decrypt as well, or the ciphertext is read in the wrong layout.
    static decltype(auto) encrypt(const wallet2& w, const quex::wipeable_string& plaintext,
                                  const crypto::secret_key& skey, bool authenticated = true)
    {
      return w.encrypt(plaintext, skey, authenticated);
    }
    // The counterpart of seal_with_view_key below. Both default to authenticated, and a test that
    // turns it off has to do so on both sides.
    static decltype(auto) unseal_with_view_key(const wallet2& w, const std::string& ciphertext,
                                               bool authenticated = true)
    {
      return w.unseal_with_view_key(ciphertext, authenticated);
    }
    // offline: output export
    static decltype(auto) export_outputs(const wallet2& w, bool all = false, std::uint32_t start = 0,
                                         std::uint32_t count = 0xffffffff)
    {
      // The count defaults to 0xffffffff, the largest 32-bit value 4294967295, so that in practice
      // the number of outputs and not the count sets the end.
      return w.export_outputs(all, start, count);
    }
    // The element type of the vector picks the overload: this one takes the exported form and the
    // next the full record. A test with no outputs still has to name the tuple's type, since bare
    // braces would fit both.
    static decltype(auto) import_outputs(
      wallet2& w,
      const std::tuple<std::uint64_t, std::uint64_t, std::vector<wallet2::exported_transfer_details>>& outputs)
    {
      return w.import_outputs(outputs);
    }
    static decltype(auto)
    import_outputs(wallet2& w,
                   const std::tuple<std::uint64_t, std::uint64_t, std::vector<wallet2::transfer_details>>& outputs)
    {
      return w.import_outputs(outputs);
    }
    // offline: transaction sets
    static decltype(auto) save_tx(const wallet2& w, const std::vector<wallet2::pending_tx>& ptx_vector,
                                  const std::string& filename)
    {
      return w.save_tx(ptx_vector, filename);
    }
    // Only reads: the set from the file lands in exported_txs and the wallet is const. Pass that
    // set to a sign_tx overload to go on.
    static decltype(auto) load_unsigned_tx(const wallet2& w, const std::string& unsigned_filename,
                                           wallet2::unsigned_tx_set& exported_txs)
    {
      return w.load_unsigned_tx(unsigned_filename, exported_txs);
    }
    // From file to file. accept_func sees the unsigned set before signing goes ahead; the nullptr
    // default makes an empty std::function. The pending transactions come back in ptx.
    static decltype(auto) sign_tx(wallet2& w, const std::string& unsigned_filename, const std::string& signed_filename,
                                  std::vector<wallet2::pending_tx>& ptx,
                                  std::function<bool(const wallet2::unsigned_tx_set&)> accept_func = nullptr,
                                  bool export_raw = false)
    {
      return w.sign_tx(unsigned_filename, signed_filename, ptx, accept_func, export_raw);
    }
    // Starts from a set already in memory and so has no accept function: the caller has seen the
    // set. It is passed as a mutable reference, so use a copy if the original is needed later.
    static decltype(auto) sign_tx(wallet2& w, wallet2::unsigned_tx_set& exported_txs,
                                  const std::string& signed_filename, std::vector<wallet2::pending_tx>& ptx,
                                  bool export_raw = false)
    {
      return w.sign_tx(exported_txs, signed_filename, ptx, export_raw);
    }
    // Touches no file names at all; the signed set comes back in signed_txes, which lets a test
    // look into it directly.
    static decltype(auto) sign_tx(wallet2& w, wallet2::unsigned_tx_set& exported_txs,
                                  std::vector<wallet2::pending_tx>& ptx, wallet2::signed_tx_set& signed_txes)
    {
      return w.sign_tx(exported_txs, ptx, signed_txes);
    }
    // The accept function receives the signed set here, not the unsigned one as in sign_tx, so the
    // same callable fits both only if it is generic.
    static decltype(auto) load_tx(wallet2& w, const std::string& signed_filename, std::vector<wallet2::pending_tx>& ptx,
                                  std::function<bool(const wallet2::signed_tx_set&)> accept_func = nullptr)
    {
      return w.load_tx(signed_filename, ptx, accept_func);
    }
    static decltype(auto) seal_with_view_key(const wallet2& w, const std::string& text, bool authenticated = true)
    {
      return w.seal_with_view_key(text, authenticated);
    }
    // offline: cold-signing device
    static decltype(auto) cold_sign_tx(wallet2& w, const std::vector<wallet2::pending_tx>& ptx_vector,
                                       wallet2::signed_tx_set& exported_txs,
                                       std::vector<quillstone::address_parse_info>& dsts_info,
                                       std::vector<std::string>& tx_device_aux)
    {
      // Three results come back by reference. tx_device_aux is the one to keep: cold_tx_aux_import
      // takes it again together with the pending transactions.
      return w.cold_sign_tx(ptx_vector, exported_txs, dsts_info, tx_device_aux);
    }
    // Both lists are const input and belong together by position, so they should come from the
    // same signing.
    static decltype(auto) cold_tx_aux_import(wallet2& w, const std::vector<wallet2::pending_tx>& ptx,
                                             const std::vector<std::string>& tx_device_aux)
    {
      return w.cold_tx_aux_import(ptx, tx_device_aux);
    }
    static decltype(auto) set_cold_tx_aux_data(wallet2& w, const crypto::hash& txid, const std::string& aux)
    {
      return w.set_cold_tx_aux_data(txid, aux);
    }
    // Spent comes first and unspent second, in two references of one type; a swap shows in the
    // totals and not at compile time.
    static decltype(auto) cold_key_image_sync(wallet2& w, std::uint64_t& spent, std::uint64_t& unspent)
    {
      return w.cold_key_image_sync(spent, unspent);
    }
    // multisig: state and signer keys
    static decltype(auto) update_multisig_rescan_info(wallet2& w, const std::vector<std::vector<rct::key>>& multisig_k,
                                                      const std::vector<std::vector<wallet2::multisig_info>>& info,
                                                      std::size_t n)
    {
      // Takes a mutable wallet and const inputs, so a test can repeat the call with the same
      // nonces and infos and see whether the wallet stays the same.
      return w.update_multisig_rescan_info(multisig_k, info, n);
    }
    static decltype(auto) get_multisig_signer_public_key(const wallet2& w)
    {
      return w.get_multisig_signer_public_key();
    }
    // Works from a secret key in hand; the overload below takes an index instead and leaves it to
    // the wallet to find the key.
    static decltype(auto) get_multisig_signing_public_key(const wallet2& w, const crypto::secret_key& msk)
    {
      return w.get_multisig_signing_public_key(msk);
    }
    static decltype(auto) get_multisig_signing_public_key(const wallet2& w, std::size_t idx)
    {
      return w.get_multisig_signing_public_key(idx);
    }
    static decltype(auto) get_message_store(wallet2& w) { return w.get_message_store(); }
    // A second overload for const wallets. Each one returns what the engine's matching overload
    // returns, so a test with a const wallet is not given more access than the engine allows.
    static decltype(auto) get_message_store(const wallet2& w) { return w.get_message_store(); }
    static decltype(auto) any_key_image_unknown(const wallet2& w) { return w.any_key_image_unknown(); }
    // multisig: nonces and key images
    static decltype(auto) get_multisig_kLRki(const wallet2& w, std::size_t n, const rct::key& k)
    {
      return w.get_multisig_kLRki(n, k);
    }
    // used_L is what is taken already and new_used_L what this call adds. Both are mutable
    // references of the same type. They use the standard hash for rct::key, so a set made for
    // get_multisig_k, which names another hash, does not fit here.
    static decltype(auto) get_multisig_composite_kLRki(const wallet2& w, std::size_t n,
                                                       const std::unordered_set<crypto::public_key>& ignore_set,
                                                       std::unordered_set<rct::key>& used_L,
                                                       std::unordered_set<rct::key>& new_used_L)
    {
      return w.get_multisig_composite_kLRki(n, ignore_set, used_L, new_used_L);
    }
    static decltype(auto) get_multisig_composite_key_image(const wallet2& w, std::size_t n)
    {
      return w.get_multisig_composite_key_image(n);
    }
    // multisig: transactions
    static decltype(auto)
    load_multisig_tx_from_file(wallet2& w, const std::string& filename, wallet2::multisig_tx_set& exported_txs,
                               const wallet2::multisig_accept_func& accept_func = wallet2::multisig_accept_func())
    {
      // Without an accept function an empty one is built for the call. The loaded set comes back
      // in exported_txs.
      return w.load_multisig_tx_from_file(filename, exported_txs, accept_func);
    }
    static decltype(auto)
    sign_multisig_tx_from_file(wallet2& w, const std::string& filename, std::vector<crypto::hash>& txids,
                               const wallet2::multisig_accept_func& accept_func = wallet2::multisig_accept_func())
    {
      // The ids come back in txids. The transactions stay in the file, so a test that wants to see
      // them loads it with load_multisig_tx_from_file.
      return w.sign_multisig_tx_from_file(filename, txids, accept_func);
    }
    // The nonce is the result, returned by reference and secret. used_L is const: this call does
    // not record the nonce there, so a caller that asks twice has to update the set itself.
    static decltype(auto) get_multisig_k(wallet2& w, std::size_t idx,
                                         const std::unordered_set<rct::key, wallet2_records::rct_key_hash>& used_L,
                                         rct::key& nonce)
    {
      return w.get_multisig_k(idx, used_L, nonce);
    }
    // proof: transaction keys
    static decltype(auto) lookup_stored_tx_keys(const wallet2& w, const crypto::hash& txid, crypto::secret_key& tx_key,
                                                std::vector<crypto::secret_key>& additional_tx_keys)
    {
      // The main key and the additional keys come back separately. Look at the return value first,
      // since the references alone do not say that anything was found.
      return w.lookup_stored_tx_keys(txid, tx_key, additional_tx_keys);
    }
    // Stores in the wallet, so a lookup_stored_tx_keys afterwards can confirm the result. The
    // optional destination is a std::optional here, with std::nullopt for none.
    static decltype(auto)
    set_tx_key(wallet2& w, const crypto::hash& txid, const crypto::secret_key& tx_key,
               const std::vector<crypto::secret_key>& additional_tx_keys,
               const std::optional<quillstone::account_public_address>& single_destination = std::nullopt)
    {
      return w.set_tx_key(txid, tx_key, additional_tx_keys, single_destination);
    }
    static decltype(auto) get_tx_pub_key_from_received_outs(const wallet2& w, const wallet2::transfer_details& td)
    {
      return w.get_tx_pub_key_from_received_outs(td);
    }
    // proof: what a transaction paid
    static decltype(auto) check_tx_key_helper(wallet2& w, const crypto::hash& txid,
                                              const crypto::key_derivation& derivation,
                                              const std::vector<crypto::key_derivation>& additional_derivations,
                                              const quillstone::account_public_address& address,
                                              std::uint64_t& received, bool& in_pool, std::uint64_t& confirmations)
    {
      // Starts from an id, so the transaction has to be fetched; that is why it can also report
      // whether it is in the pool and how deep it lies.
      return w.check_tx_key_helper(txid, derivation, additional_derivations, address, received, in_pool, confirmations);
    }
    // For a transaction already in hand. It works on a const wallet and reports the received
    // amount alone, because the transaction itself says nothing of pool or depth.
    static decltype(auto) check_tx_key_helper(const wallet2& w, const quillstone::transaction& tx,
                                              const crypto::key_derivation& derivation,
                                              const std::vector<crypto::key_derivation>& additional_derivations,
                                              const quillstone::account_public_address& address,
                                              std::uint64_t& received)
    {
      return w.check_tx_key_helper(tx, derivation, additional_derivations, address, received);
    }
    // proof: message signatures
    static decltype(auto) sign_multisig_participant(const wallet2& w, const std::string& data)
    {
      // Const: signing leaves the wallet as it was, so several wallets of a group can sign the
      // same data in any order.
      return w.sign_multisig_participant(data);
    }
    // light wallet
    static decltype(auto) light_wallet_login(wallet2& w, bool& new_address)
    {
      return w.light_wallet_login(new_address);
    }
    // The whole answer is handed back, so a test can check single fields of the response as well
    // as the returned value.
    static decltype(auto) light_wallet_import_wallet_request(wallet2& w,
                                                             COMMAND_RPC_IMPORT_WALLET_REQUEST::response& response)
    {
      return w.light_wallet_import_wallet_request(response);
    }
    static decltype(auto) light_wallet_get_address_info(wallet2& w, COMMAND_RPC_GET_ADDRESS_INFO::response& response)
    {
      return w.light_wallet_get_address_info(response);
    }
    // Takes no response parameter, unlike the two requests above; its effect has to be read from
    // the wallet's records.
    static decltype(auto) light_wallet_get_address_txs(wallet2& w) { return w.light_wallet_get_address_txs(); }
    // Fills the caller's block from a const wallet. The hash of that block is a natural input for
    // check_genesis.
    static decltype(auto) make_genesis_block(const wallet2& w, quillstone::block& b) { return w.make_genesis_block(b); }
    static decltype(auto) light_wallet_get_unspent_outs(wallet2& w) { return w.light_wallet_get_unspent_outs(); }
    // decrypt has no default, so each test states whether the mask in the string is sealed. The
    // mask and the commitment come back by reference.
    static decltype(auto) light_wallet_parse_rct_str(const wallet2& w, const std::string& rct_string,
                                                     const crypto::public_key& tx_pub_key,
                                                     std::uint64_t internal_output_index, rct::key& decrypted_mask,
                                                     rct::key& rct_commit, bool decrypt)
    {
      return w.light_wallet_parse_rct_str(rct_string, tx_pub_key, internal_output_index, decrypted_mask, rct_commit,
                                          decrypt);
    }
    // Fills the same shape as get_outs but takes neither a flag for RingCT nor a cache of valid
    // keys.
    static decltype(auto) light_wallet_get_outs(wallet2& w, std::vector<std::vector<wallet2::get_outs_entry>>& outs,
                                                const std::vector<std::size_t>& selected_transfers,
                                                std::size_t fake_outputs_count)
    {
      return w.light_wallet_get_outs(outs, selected_transfers, fake_outputs_count);
    }
    // offline: sealing
    template <typename T = std::string>
    static T decrypt(const wallet2& w, const std::string& ciphertext, const crypto::secret_key& skey,
                     bool authenticated = true)
    {
      // T appears in no argument, so it cannot be deduced: a plain call yields std::string and
      // another type has to be written out, as in decrypt<quex::wipeable_string>. The return type
      // is T, a value, so nothing points into the wallet.
      return w.decrypt<T>(ciphertext, skey, authenticated);
    }
  };
}

namespace kavrel_test
{
  // The wallet's options as the program would parse `args`.
  inline boost::program_options::variables_map wallet_options(const std::vector<std::string>& args)
  {
    boost::program_options::options_description desc;
    // The engine registers its own options, so the tests parse with the same names and defaults as
    // a program that calls init_options.
    tools::wallet2::init_options(desc);
    // The parser skips the first entry as the program's name. With one argument in args, argv has
    // two entries and the second is parsed; without this placeholder the first real argument would
    // be lost.
    std::vector<const char*> argv{"kavrel-wallet-rpc"};
    // Iterating by reference matters: argv keeps pointers into the strings of args, and a copy
    // made in the loop would leave them dangling. args outlives the parse.
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    boost::program_options::variables_map vm;
    // An unknown option or a malformed value throws here, so a typing error in a test ends it
    // instead of being ignored. The map keeps its own values and does not point back into argv.
    boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    // Has to follow store: it checks required options and runs the notifiers on the values stored
    // by then.
    boost::program_options::notify(vm);
    return vm;
  }
}
