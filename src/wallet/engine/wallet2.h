// The wallet engine: one object per open wallet. It holds the account keys,
// the state learned from the chain, the user's settings and the connection
// to a daemon, and every wallet operation is one of its members.
//
// The class is large, so it is laid out by concern. Operations are declared
// in sections, each implemented in the source files whose names start with
// the same concern, in this order:
//   lifecycle         wallet2.cpp
//   setup             wallet2_setup_*.cpp    options, building from options,
//                                            daemon connection, key device
//   file              wallet2_file_*.cpp     keys file, cache file, locks
//   background        wallet2_background_*.cpp  background sync: setup,
//                                            start and stop, merging
//   account           wallet2_account_*.cpp  seeds, accounts, subaddresses,
//                                            labels, address book, notes,
//                                            payment URIs, balances, history
//   scan              wallet2_scan_*.cpp     finding owned outputs and spends
//   refresh           wallet2_refresh_*.cpp  following the daemon's chain
//   rescan            wallet2_rescan_*.cpp   spent flags, the chain, or
//                                            transactions by id, again
//   send              wallet2_send_*.cpp     fees, inputs, decoys, ring
//                                            database, building, relaying
//   offline           wallet2_offline_*.cpp  transaction sets, output and
//                                            key-image exports, cold signing
//   multisig          wallet2_multisig_*.cpp key exchange, partial signing
//   proof             wallet2_proof_*.cpp    proofs, message signatures
//   light             wallet2_light_*.cpp    light-wallet mode: a server
//                                            scans with the view key
// Each public section says who calls it; the steps only the engine takes
// are private (its tests reach them through wallet2_test_access).
// The data is a few records (end of the class), each named after what it
// holds; every member keeps the name it has throughout the wallet's code
// (m_identity.m_account, m_cache.m_transfers, m_settings.m_default_mixin).
//
// What the engine reaches outside (clock, random source, HTTP clients, DNS,
// key devices) comes in through wallet2_services at construction.
//
// Failures are thrown as the tools::error family, each raise logged in
// "wallet.wallet2" first. The object has no lock of its own: it is used from
// one thread at a time, except that m_daemon.m_daemon_rpc_mutex serialises
// the daemon connection and m_sync.m_run may be cleared from another thread
// to stop a refresh. Secrets live in scrubbed, page-locked or wipeable types.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/optional/optional.hpp>

#include "common/files.h"
#include "common/password.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "device/device.h"
#include "net/abstract_http_client.h"
#include "net/ssl_options.h"
#include "quillstone_account/account.h"
#include "quillstone_account/keypair.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_extra.h"
#include "ringct/rct_types.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_costs.h"
#include "rpc/wallet_light_address_rpc.h"
#include "rpc/wallet_light_rpc.h"
#include "wallet/engine/wallet2_callbacks.h"
#include "wallet/engine/wallet2_services.h"
#include "wallet/files/hashchain.h"
#include "wallet/files/keys_file_format.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet/files/wallet_cache_records.h"
#include "wallet/files/wallet_tx_records.h"
#include "wallet/mms/message_store.h"
#include "wallet/node_proxy/daemon_client.h"
#include "wallet/node_proxy/node_rpc_proxy.h"
#include "wallet/rules/balance_book.h"
#include "wallet/rules/decoy_plan.h"
#include "wallet/rules/fee_rules.h"
#include "wallet/rules/scan_order.h"
#include "wallet/rules/transfer_plan_loop.h"
#include "wallet/rules/tx_planning.h"

namespace hw
{
  struct cold_wallet_link;
}

namespace quillstone
{
  class checkpoints;
}

namespace multisig
{
  namespace signing
  {
    class tx_builder_ringct_t;
  }
}

namespace boost
{
  namespace program_options
  {
    class options_description;
    class variables_map;
  }
}

namespace tools
{
  class Notify;
  class ringdb;
  struct daemon_link;
  class wallet_keys_unlocker;

  namespace wallet2_records
  {
    struct keys_settings;
  }

  // The default of "shared-ringdb-dir": ".shared-ringdb" beside the default
  // data directory (in the home directory).
  std::string get_default_ringdb_path();

  // Keys derived from a 32-byte key for one purpose each: the fast hash of
  // the key followed by the purpose's byte. The bytes are part of the file
  // formats (files written earlier must open again), so they never change.
  constexpr std::uint8_t cache_key_domain = 0x61;
  constexpr std::uint8_t background_cache_key_domain = 0x62;
  constexpr std::uint8_t background_keys_file_key_domain = 0x63;
  // The keys of the digests the files carry of themselves: from the cache
  // key (or the background cache key) for the cache, from the key of the
  // keys file's document for that document.
  constexpr std::uint8_t cache_digest_key_domain = 0x64;
  constexpr std::uint8_t keys_document_digest_key_domain = 0x65;
  void derive_domain_key(const crypto::chacha_key& key, std::uint8_t domain, crypto::chacha_key& derived);
  // The key of a background-sync keys file: the password key of the
  // background password, derived for that purpose.
  void derive_background_keys_file_key(const quex::wipeable_string& password, crypto::chacha_key& key,
                                       std::uint64_t kdf_rounds);
  // The hash a "SigV2" message signature signs: Keccak-256 of the domain
  // text with its zero byte, the address's two public keys, the mode byte
  // (0 spend, 1 view), the data's length as a varint and the data.
  crypto::hash get_message_hash(const std::string& data, const crypto::public_key& spend_key,
                                const crypto::public_key& view_key, std::uint8_t mode);

  class wallet2
  {
  public:
    // ================================================================ records

    using transfer_details = wallet2_records::transfer_details;
    using transfer_container = std::vector<transfer_details>;
    using payment_details = wallet2_records::payment_details;
    using pool_payment_details = wallet2_records::pool_payment_details;
    using unconfirmed_transfer_details = wallet2_records::unconfirmed_transfer_details;
    using confirmed_transfer_details = wallet2_records::confirmed_transfer_details;
    using address_book_row = wallet2_records::address_book_row;
    using multisig_info = wallet2_records::multisig_info;
    using multisig_tx_set = wallet2_records::multisig_tx_set;
    using pending_tx = wallet2_records::pending_tx;
    using tx_construction_data = wallet2_records::tx_construction_data;
    // Positions in a destination list (the destinations that pay the fee).
    using unique_index_container = rules::unique_index_container;

    // Stored as a signed 32-bit value and taken from a keys file without a
    // range check, as the settings below are.
    enum BackgroundSyncType : std::int32_t
    {
      BackgroundSyncOff = 0,
      BackgroundSyncReusePassword = 1,
      BackgroundSyncCustomPassword = 2,
    };

    // The "setup-background-mining" setting, stored and taken as the
    // background-sync type is: a value outside the three below is possible.
    enum BackgroundMiningSetupType : std::int32_t
    {
      BackgroundMiningMaybe = 0,  // not chosen yet
      BackgroundMiningYes = 1,
      BackgroundMiningNo = 2,
    };

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    using background_synced_tx_t = wallet2_records::background_synced_tx_t;
    using background_sync_data_t = wallet2_records::background_sync_data_t;
    using cache_file_data = wallet2_records::cache_file_data;
    using keys_file_data = wallet2_records::keys_file_data;
    using multisig_sig = wallet2_records::multisig_sig;

    // The settings below are stored as signed 32-bit values and taken from a
    // keys file without a range check, so each enumeration is that wide.
    enum RefreshType : std::int32_t
    {
      RefreshFull = 0,              // scan every output
      RefreshOptimizeCoinbase = 1,  // test the first output of a version-1 coinbase first
      RefreshNoCoinbase = 2,        // never scan coinbase outputs
      RefreshDefault = RefreshOptimizeCoinbase,
    };

    enum AskPasswordType : std::int32_t
    {
      AskPasswordNever = 0,
      AskPasswordOnAction = 1,
      AskPasswordToDecrypt = 2,  // also keeps the secret keys encrypted in memory
    };

    enum ExportFormat : std::int32_t
    {
      Binary = 0,
      Ascii = 1,  // any value but 0 writes the ASCII armour
    };

    // One transaction of a light-wallet server's history: the fields of a
    // payment, and whether it is in the pool and incoming.
    struct light_wallet_address_tx : payment_details
    {
      bool m_mempool = false;
      bool m_incoming = false;
    };

  public:
    // Asked for a password with a prompt text; `verify` when a new password
    // must be typed twice. Nothing when the user gives none.
    using password_prompter = std::function<boost::optional<password_container>(const char* prompt, bool verify)>;

    // ============================================================= lifecycle
    // Called by: the RPC handlers and the program.

    // Builds the object with every member at its default and a fresh RPC
    // client key; the factory makes the daemon client and the message
    // store's client and is released when construction ends.
    wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended,
            std::unique_ptr<quex::net_utils::http::http_client_factory> http_client_factory);
    explicit wallet2(quillstone::network_type nettype = quillstone::MAINNET, std::uint64_t kdf_rounds = 1,
                     bool unattended = false, wallet2_services services = wallet2_services());
    ~wallet2();
    wallet2(const wallet2&) = delete;
    wallet2& operator=(const wallet2&) = delete;

    // Wipes the secrets of the state (outputs' masks and nonces, the
    // device's data per transaction); once initialised, also releases the
    // file locks and wipes the account keys. Always true.
    bool deinit();

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The daemon address last set successfully by any wallet of the process.
    static std::string get_default_daemon_address();

  public:
    // ================================================= setup: options
    // Called by: the RPC handlers and the program.

    static void init_options(boost::program_options::options_description& desc_params);
    static bool has_testnet_option(const boost::program_options::variables_map& vm);
    static bool has_stagenet_option(const boost::program_options::variables_map& vm);
    bool has_proxy_option() const;

    // A wallet for new keys, and its password (asked with verification). An
    // empty pointer and password when no password was given; an empty
    // pointer when the daemon login's password was not given.
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_new(const boost::program_options::variables_map& vm, bool unattended,
             const password_prompter& password_prompter, const wallet2_services& services = wallet2_services());
    // The wallet of a file, loaded with the password the options give (not
    // verified twice); an empty pointer and password when none was given.
    // A failed load throws (a wrong password as error::invalid_password).
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_from_file(const boost::program_options::variables_map& vm, bool unattended, const std::string& wallet_file,
                   const password_prompter& password_prompter, const wallet2_services& services = wallet2_services());
    // The same for a wallet whose files are only read (a restricted
    // server's): its load writes nothing (an older keys form stays as it
    // is, what an interrupted store left stays beside the files) and every
    // store after it is refused, its files left as found.
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_from_file_read_only(const boost::program_options::variables_map& vm, bool unattended,
                             const std::string& wallet_file, const password_prompter& password_prompter,
                             const wallet2_services& services = wallet2_services());
    // A wallet generated from the description in a JSON file (see
    // wallet2_setup_json.h), with the description's password; both empty
    // when the description is refused or the daemon login's password was
    // not given. Never prompts for the wallet's password.
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_from_json(const boost::program_options::variables_map& vm, bool unattended, const std::string& json_file,
                   const password_prompter& password_prompter, const wallet2_services& services = wallet2_services());

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    static std::string device_name_option(const boost::program_options::variables_map& vm);
    static std::string device_derivation_path_option(const boost::program_options::variables_map& vm);
    // A wallet built from the options alone; no password is asked.
    static std::unique_ptr<wallet2> make_dummy(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services = wallet2_services());

  public:
    // ================================================== setup: daemon
    // Called by: the RPC handlers and the program.

    // Nothing changes (the connection included) unless the new address can
    // be used: the address, login and trust are taken together.
    bool set_daemon(std::string daemon_address, boost::optional<login> daemon_login, bool trusted_daemon,
                    quex::net_utils::ssl_options_t ssl_options, const std::string& proxy = "");
    bool is_trusted_daemon() const { return m_daemon.m_trusted_daemon; }
    // The daemon's mining: each call waits 15 s at most, under the daemon
    // RPC mutex, and an offline wallet sends nothing.
    // The "/mining_status" answer, whatever its status; nothing when the
    // wallet is offline or no answer came.
    std::optional<quillstone::COMMAND_RPC_MINING_STATUS::response_t> mining_status();
    // Mining to the wallet's primary address, started or stopped. False when
    // the call fails, the wallet is offline or the daemon's status is not
    // "OK"; `status`, when given, gets the daemon's status (nothing when no
    // answer came).
    bool start_mining(std::uint64_t threads_count, bool do_background_mining, bool ignore_battery,
                      std::optional<std::string>* status = nullptr);
    bool stop_mining();
    BackgroundMiningSetupType setup_background_mining() const { return m_settings.m_setup_background_mining; }

    // The key that signs paid daemon requests (kept in the cache file),
    // given to the node proxy as well.
    void set_rpc_client_secret_key(const crypto::secret_key& key);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // First configuration of a wallet built from options; marks it
    // initialised even when configuring the daemon fails.
    bool init(std::string daemon_address, boost::optional<login> daemon_login, const std::string& proxy,
              std::uint64_t upper_transaction_weight_limit, bool trusted_daemon,
              quex::net_utils::ssl_options_t ssl_options);
    bool set_proxy(const std::string& address);
    std::string get_daemon_address() const;
    void set_offline(bool offline = true);
    // Whether the daemon is usable: reachable and with a compatible fork
    // list. Throws error::wallet_not_initialized before init.
    bool check_connection(std::uint32_t* version = nullptr, bool* ssl = nullptr, std::uint32_t timeout = 200000,
                          bool* wallet_is_outdated = nullptr, bool* daemon_is_outdated = nullptr);
    // A daemon status as the wallet may repeat it: an untrusted daemon's
    // texts other than "OK", "BUSY" and "PAYMENT REQUIRED" become "<error>",
    // so that nothing it makes up reaches a client.
    std::vector<quillstone::public_node> get_public_nodes(bool white_only = true);
    std::uint64_t get_bytes_sent() const;
    std::uint64_t get_bytes_received() const;

    // ================================================== setup: device
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    hw::device& find_device(const std::string& device_name);
    wallet_device_callback* get_device_callback();
    // Binds the account to the named device, configured afresh; false (the
    // account keeping its device) when the device does not start.
    bool reconnect_device();
    void on_device_button_request(std::uint64_t code);
    void on_device_button_pressed();
    std::optional<quex::wipeable_string> on_device_pin_request();
    std::optional<quex::wipeable_string> on_device_passphrase_request(bool& on_device);
    void on_device_progress(const hw::device_progress& event);

  public:
    // ================================================================== file

    // ----------------------------------------- file: passwords and keys
    // Called by: the RPC handlers.
    // The wallet keeps no password: the password key (the slow-hash key of
    // the password) enciphers the keys file and the secret keys in memory;
    // the cache key, derived from it, enciphers the cache file and is the
    // reference every later password is checked against.

    // Whether the keys file on disk opens with the password and its keys
    // match. The wallet's lock on the file stays held throughout.
    bool verify_password(const quex::wipeable_string& password);
    // The same, handing out the file's spend secret key (the null key for a
    // wallet without one, or on a false result).
    bool verify_password(const quex::wipeable_string& password, crypto::secret_key& spend_key);
    // Any keys file. `no_spend_key`: check the view key pair only.
    static bool verify_password(const std::string& keys_file_name, const quex::wipeable_string& password,
                                bool no_spend_key, hw::device& hwdev, std::uint64_t kdf_rounds,
                                crypto::secret_key& spend_key);
    // Memory takes the new password; with a file name the keys file and the
    // cache are rewritten under it. The keys file goes first and keeps the
    // old cache key until the cache has followed, so that a change cut
    // short between the two files opens with the new password. A change
    // that throws leaves memory and files under the original password (a
    // keys file already rewritten gets its old bytes back); only when that
    // put-back fails too do both stay under the new one, which then opens
    // the wallet.
    void change_password(const std::string& filename, const quex::wipeable_string& original_password,
                         const quex::wipeable_string& new_password);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Throws error::invalid_password unless the key is the password key of
    // the password the cache key came from.
    void verify_password_with_cached_key(const crypto::chacha_key& password_key) const;
    void verify_password_with_cached_key(const quex::wipeable_string& password) const;
    // For a wallet that just got its keys or a new password: the cache key,
    // the ring-database key, and the secret keys enciphered in memory when
    // the wallet keeps them so.
    void setup_keys(const quex::wipeable_string& password);
    // The key of the cache file (the custom background key's cache key while
    // a custom-password background sync runs).
    crypto::chacha_key get_cache_key() const;
    // Deciphers / enciphers the secret keys in memory; the view key always
    // stays readable. The key is checked against the cache key first.
    void decrypt_keys(const crypto::chacha_key& password_key);
    void decrypt_keys(const quex::wipeable_string& password);
    void encrypt_keys(const crypto::chacha_key& password_key);
    void encrypt_keys(const quex::wipeable_string& password);

    // ---------------------------------------------------- file: locks
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // While a wallet with files is open its keys file (and its background
    // keys file, when it has one) is held under an exclusive lock, so that
    // no second program opens it. Rewriting the file hands the lock over to
    // the new file before it takes the name: the name is never unlocked.

    // False when a lock object exists already (wallets without files: true,
    // and nothing is locked). Whether the lock was obtained is
    // is_keys_file_locked().
    bool lock_keys_file();
    bool unlock_keys_file();
    bool is_keys_file_locked() const;
    // True when the file is locked by this wallet now, or does not exist.
    bool lock_background_keys_file(const std::string& background_keys_file);
    bool unlock_background_keys_file();

    // ----------------------------------------------- file: keys file
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Every file the wallet writes whole replaces the old one in one step:
    // the bytes go to a temporary file in the same directory, which is
    // synced and renamed over the name. With the export format set to ASCII
    // the bytes are armoured as one PEM block "KavrelAsciiDataV1".

    // `is_printable`: the bytes are text and never armoured.
    bool save_to_file(const std::string& path_to_file, const std::string& binary, bool is_printable = false) const;
    // Binary or armoured alike; an empty file reads as empty. Bytes that
    // `binary_as_read` accepts as they were read are taken as binary
    // without a search of the whole file for the armour's label.
    static bool load_from_file(const std::string& path_to_file, std::string& target_str,
                               std::size_t max_size = 1000000000,
                               const std::function<bool(const std::string&)>& binary_as_read = nullptr);
    // Throws error::file_read_error when the file cannot be read. A file
    // whose secret keys were stored plain is rewritten with them enciphered.
    bool load_keys(const std::string& keys_file_name, const quex::wipeable_string& password);

  public:
    // ------------------------------------------------ file: opening
    // Called by: the RPC handlers.
    const std::string& get_wallet_file() const { return m_identity.m_wallet_file; }

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // path w or w.keys: keys file w.keys, cache w, message store <path>.mms.
    void prepare_file_names(const std::string& file_path);
    // From the files of `wallet` (empty buffers), or from the buffers when
    // `wallet` is empty. Every failure throws; a file whose digest does not
    // hold is refused with error::file_damaged naming it. Opening removes
    // what interrupted stores of the wallet's files left beside them. After
    // a failed load the object stores nothing over the wallet's files.
    void load(const std::string& wallet, const quex::wipeable_string& password, const std::string& keys_buf = "",
              const std::string& cache_buf = "");
    // Empties the state learned from the chain and the user's records;
    // keys, settings and file names stay. Always true.
    bool clear();
    // Empties the chain-derived state and starts again from the genesis
    // block.
    void clear_soft(bool keep_key_images = false);
    const std::string& get_keys_file() const { return m_identity.m_keys_file; }

    // -------------------------------------------------- file: cache
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The cache file, or `cache_buf` when not `use_fs`; in its current form
    // (sealed with its digest, or from before digests) or any older one,
    // under the cache key or, after an interrupted password change, the
    // previous one. A missing cache only records the keys' address.
    void load_wallet_cache(bool use_fs, const std::string& cache_buf = "");
    void check_genesis(const crypto::hash& genesis_hash) const;
    // Drops the block ids below the lowest height that still matters (the
    // last checkpoint, or an owned output below it), and asks the daemon for
    // the last id of a chain that lost all of them.
    void trim_hashchain();
    // (count n, id at height n - 1, ids from height n on)
    void import_hashchain(const std::tuple<std::uint64_t, crypto::hash, std::vector<crypto::hash>>& snapshot);
    boost::optional<cache_file_data> get_cache_file_data();
    // The phases of load_wallet_cache, over the one load they share. The
    // encrypted forms: the current body (under the cache key, then the
    // previous password's), then the older archives; the unencrypted forms;
    // each archive read whole into a copy of the state before it is taken.
    struct cache_load;
    wallet2_records::cache_body_read read_encrypted_cache(cache_load& load);
    wallet2_records::cache_body_read read_current_cache_body(cache_load& load);
    wallet2_records::cache_body_read read_cache_body_under(cache_load& load, const crypto::chacha_key& key);
    void read_older_cache_forms(cache_load& load);
    void read_unencrypted_cache(cache_load& load);
    void read_portable_cache(cache_load& load, std::string_view archive);
    void read_unportable_cache(cache_load& load, std::string_view archive);
    void adopt_cache_state(wallet2_records::wallet_cache_state&& state);
    // Throws error::wallet_files_doesnt_correspond unless the cache is of
    // the keys' address.
    void check_cache_owner() const;

  public:
    // ------------------------------------------------ file: storing
    // Called by: the RPC handlers and the program.
    // To the wallet's files; nothing for a wallet without files.
    void store();
    // The keys file under `wallet_name`, with `password`; the names change
    // only when it was written.
    void rewrite(const std::string& wallet_name, const quex::wipeable_string& password);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // An empty path (or another spelling of the wallet file) stores in
    // place, the keys file only with `force_rewrite_keys`; any other path
    // moves the whole wallet there. Each file is sealed with its digest.
    // Refused after a failed load.
    void store_to(const std::string& path, const quex::wipeable_string& password, bool force_rewrite_keys = false);
    // store_to with the keys file, when it is written, written by
    // `write_keys` under the name it is given (true when written).
    void store_files(const std::string& path, bool force_rewrite_keys,
                     const std::function<bool(const std::string& keys_file)>& write_keys);
    void write_watch_only_wallet(const std::string& wallet_name, const quex::wipeable_string& password,
                                 std::string& new_keys_filename);
    static std::string make_background_keys_file_name(const std::string& wallet_file);
    static void wallet_exists(const std::string& file_path, bool& keys_file_exists, bool& wallet_file_exists);

  public:
    // ============================================================ background
    // Called by: the RPC handlers.
    // Background synchronisation (wallet2_background_*.cpp): the wallet
    // keeps scanning with its spend key out of memory, recording every
    // transaction that pays it or may spend from it; when it stops (or the
    // wallet is next opened) the records are merged with the full keys. In
    // the custom-password mode a second wallet beside it, W + ".background"
    // with its keys file W + ".background.keys", holds the scan under keys
    // of the background password, without the spend key or the user's notes.

    // "off", "reuse-wallet-password", "custom-background-password", exactly;
    // anything else throws std::logic_error.
    static BackgroundSyncType background_sync_type_from_str(const std::string& background_sync_type_str);
    // Checks the wallet password first; the custom mode writes the
    // background wallet's files, the others the keys file with the mode.
    void setup_background_sync(BackgroundSyncType background_sync_type, const quex::wipeable_string& wallet_password,
                               const boost::optional<quex::wipeable_string>& background_cache_password);
    // The spend key leaves memory (in the custom mode the wallet is stored
    // first, then its user data and cache key go too).
    void start_background_sync();
    // The wallet password (and the null key, or the spend key itself) bring
    // the spend key back; what the background scan found is merged.
    void stop_background_sync(const quex::wipeable_string& wallet_password,
                              const crypto::secret_key& spend_secret_key = crypto::null_skey);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    BackgroundSyncType get_background_sync_type() const { return m_background.m_background_sync_type; }
    // Starts a record over from this wallet's height and scan settings.
    void reset_background_sync_data(background_sync_data_t& background_sync_data) const;
    // Rolls the wallet back to the record's start height, processes the
    // recorded transactions again in the order found and takes over the
    // scan's chain. The arguments must not be this wallet's own members.
    // Checked and prepared before the wallet changes; a failure afterwards
    // puts the wallet back as it was.
    void process_background_cache(const background_sync_data_t& background_sync_data,
                                  const hashchain& background_synced_chain, std::uint64_t last_block_reward);

  public:
    // ========================================= account: subaddresses
    // Called by: the RPC handlers.

    std::size_t get_num_subaddress_accounts() const { return m_cache.m_subaddress_labels.size(); }
    std::size_t get_num_subaddresses(std::uint32_t index_major) const
    {
      return index_major < m_cache.m_subaddress_labels.size() ? m_cache.m_subaddress_labels[index_major].size() : 0;
    }
    void set_seed_language(const std::string& language) { m_identity.m_seed_language = language; }

    std::optional<quillstone::subaddress_index> get_subaddress_index(const crypto::public_key& spend_key) const;
    // Whether `address` is one of this wallet's subaddresses (the main
    // address included) whose keys the table holds.
    bool is_own_address(const quillstone::account_public_address& address) const;
    std::string get_subaddress_as_str(const quillstone::subaddress_index& index) const;
    // Always on the primary address.
    std::string get_integrated_address_as_str(const crypto::hash8& payment_id) const;

    void add_subaddress_account(const std::string& label);
    void add_subaddress(std::uint32_t index_major, const std::string& label);
    std::string get_subaddress_label(const quillstone::subaddress_index& index) const;
    void set_subaddress_label(const quillstone::subaddress_index& index, const std::string& label);
    void set_subaddress_lookahead(std::uint64_t major, std::uint64_t minor);
    // Normalised against the number of accounts first.
    const std::pair<std::map<std::string, std::string>, std::vector<std::string>>& get_account_tags();

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    const std::string& get_seed_language() const { return m_identity.m_seed_language; }
    quillstone::account_public_address get_subaddress(const quillstone::subaddress_index& index) const;
    crypto::public_key get_subaddress_spend_public_key(const quillstone::subaddress_index& index) const;
    // Grows the label table to hold the index, then derives every key of
    // the lookahead window that the table lacks.
    void expand_subaddresses(const quillstone::subaddress_index& index);
    // Whether scanning may expand the table for an output at this index.
    bool within_subaddress_lookahead(const quillstone::subaddress_index& index) const;
    void add_subaddress_key(const quillstone::subaddress_index& index);

  public:
    // ========================================= account: payment URIs
    // Called by: the RPC handlers.

    std::string make_uri(const std::string& address, const std::string& payment_id, std::uint64_t amount,
                         const std::string& tx_description, const std::string& recipient_name,
                         std::string& error) const;
    bool parse_uri(const std::string& uri, std::string& address, std::string& payment_id, std::uint64_t& amount,
                   std::string& tx_description, std::string& recipient_name,
                   std::vector<std::string>& unknown_parameters, std::string& error);
    static bool parse_short_payment_id(const std::string& payment_id_str, crypto::hash8& payment_id);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    static bool parse_long_payment_id(const std::string& payment_id_str, crypto::hash& payment_id);
    static bool parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id);

  public:
    // ============================================ account: unlock rules
    // Called by: the RPC handlers.

    // Whether an output of this unlock time and block height may be spent:
    // its unlock time has passed and it is 10 blocks deep in the wallet's
    // chain (the light-wallet server's height in light-wallet mode).
    bool is_transfer_unlocked(const transfer_details& td);
    bool is_transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Throws error::wallet_internal_error when the daemon cannot tell.
    std::uint64_t get_daemon_adjusted_time();

  public:
    // =============================== account: seeds and multisig status
    // Called by: the RPC handlers.

    // Whether the view secret key is the one the spend secret key gives
    // (Keccak-256, reduced): only such a wallet has a mnemonic seed.
    bool is_deterministic() const;
    // The spend secret key as words of the seed language, offset by the
    // passphrase when one is given. False, with a line on the standard
    // output, for a wallet without a seed or without a language.
    bool get_seed(quex::wipeable_string& electrum_words,
                  const quex::wipeable_string& passphrase = quex::wipeable_string()) const;
    // Everything a signer of a finished multisig wallet needs to make it
    // again, as lower-case hex of: threshold and signer count (4 bytes each,
    // little-endian), the spend secret and public keys, the view secret and
    // public keys, the private multisig keys, the signers' public keys. With
    // a passphrase the bytes are sealed (encrypt, authenticated) under the
    // passphrase's slow hash. `seed` is written only on success; false, with
    // a line on the standard output, for a wallet that is not a finished
    // multisig wallet.
    bool get_multisig_seed(quex::wipeable_string& seed,
                           const quex::wipeable_string& passphrase = quex::wipeable_string()) const;
    // False, writing nothing, unless the wallet is multisig. `ready`: its key
    // exchange is over. Never throws.
    bool multisig(bool* ready = nullptr, std::uint32_t* threshold = nullptr, std::uint32_t* total = nullptr) const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The private multisig keys a signer of a finished group holds:
    // binomial(total - 1, threshold - 1); UINT64_MAX when that passes 64
    // bits, which no real count can reach. Throws error::wallet_internal_error
    // unless 1 <= threshold <= 16 and threshold <= total.
    static std::uint64_t num_priv_multisig_keys_post_setup(std::uint64_t threshold, std::uint64_t total);

  public:
    // ==================================== account: what kind of wallet
    // Called by: the RPC handlers.
    quillstone::network_type nettype() const { return m_identity.m_nettype; }
    bool watch_only() const { return m_identity.m_watch_only; }
    hw::device::device_type get_device_type() const { return m_device.m_key_device_type; }
    // The "enable-multisig-experimental" setting; changed here, it is
    // written with the keys file the next time that file is stored.
    bool is_multisig_enabled() const { return m_settings.m_enable_multisig; }
    void enable_multisig(bool enable) { m_settings.m_enable_multisig = enable; }
    bool is_background_wallet() const { return m_background.m_is_background_wallet; }
    bool is_background_syncing() const { return m_background.m_background_syncing; }
    // The height the wallet has followed the chain to: the light-wallet
    // server's figure once it reported one, else the blocks of the hash
    // chain.
    std::uint64_t get_blockchain_current_height() const
    {
      return m_light.m_light_wallet_blockchain_height ? m_light.m_light_wallet_blockchain_height
                                                      : m_cache.m_blockchain.size();
    }
    // The reward of the last block processed; 0 before any.
    std::uint64_t get_last_block_reward() const { return m_cache.m_last_block_reward; }

    // ===================================== account: creating and restoring
    // Called by: the RPC handlers.
    // Every form clears the wallet (keeping a refresh height set before),
    // names its files after `wallet` (an empty name: a wallet in memory,
    // which writes no file), refuses an existing wallet or keys file
    // (error::file_exists) before it makes a key, makes the account, writes
    // the keys file (and the address file "<wallet>.address.txt" when asked,
    // or on the test networks), starts the chain at the genesis block with
    // the primary account, and stores the cache. Keys that are no keys and a
    // seed language the words cannot be written in are refused before
    // anything is written, and a form that fails after it began writing
    // removes what it wrote: a wallet is created whole or not at all. The
    // keys file takes only a free name: of two creators of one name, the
    // later fails with error::file_exists and removes nothing of the other's.
    // None checks that given keys belong to the given address.

    // A new wallet (random spend key, or `recovery_param` reduced when
    // `recover`); its view key is derived from the spend key unless
    // `two_random`. A new wallet without a refresh height gets
    // estimate_blockchain_height(). Returns the key the spend key came from.
    crypto::secret_key generate(const std::string& wallet, const quex::wipeable_string& password,
                                const crypto::secret_key& recovery_param = crypto::secret_key(), bool recover = false,
                                bool two_random = false, bool create_address_file = false);
    // View-only.
    void generate(const std::string& wallet, const quex::wipeable_string& password,
                  const quillstone::account_public_address& account_public_address,
                  const crypto::secret_key& viewkey, bool create_address_file = false);
    // Both keys. The address file only when asked, on every network.
    void generate(const std::string& wallet, const quex::wipeable_string& password,
                  const quillstone::account_public_address& account_public_address,
                  const crypto::secret_key& spendkey, const crypto::secret_key& viewkey,
                  bool create_address_file = false);
    // From the bytes of a multisig seed (not sealed); error::invalid_multisig_seed
    // for bytes that are not one.
    void generate(const std::string& wallet, const quex::wipeable_string& password,
                  const quex::wipeable_string& multisig_data, bool create_address_file = false);
    // Where scanning starts: a restore height set before a creating form is
    // kept by it.
    void set_refresh_from_block_height(std::uint64_t height) { m_settings.m_refresh_from_block_height = height; }
    // The keys (view only, multisig or on a device as the wallet is).
    const quillstone::account_base& get_account() const { return m_identity.m_account; }

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The keys of a key device; the keys file records the device. The
    // software device "default" gives no keys, so it fails cleanly.
    void restore(const std::string& wallet, const quex::wipeable_string& password, const std::string& device_name,
                 bool create_address_file = false);
    // The chain at the genesis block of the network, and a new account
    // labelled "Primary account".
    void setup_new_blockchain();
    // Where scanning starts.
    std::uint64_t get_refresh_from_block_height() const { return m_settings.m_refresh_from_block_height; }
    // Which kind of key device a keys file was made with. False for a wrong
    // password or a damaged body; throws for an unreadable file or a
    // malformed envelope.
    static bool query_device(hw::device::device_type& device_type, const std::string& keys_file_name,
                             const quex::wipeable_string& password, std::uint64_t kdf_rounds = 1);

  public:
    // ==================================== account: balances and history
    // Called by: the RPC handlers.
    // The chain height H of the unlock rules is the light-wallet server's
    // when it gave one, else the size of the wallet's chain. Strict balances
    // count an output spent only once the spend is mined; the others count
    // it spent as soon as it is marked, and add what pending transactions
    // and the pool bring the account. Frozen outputs count in none.

    std::map<std::uint32_t, std::uint64_t> balance_per_subaddress(std::uint32_t index_major, bool strict) const;
    // minor -> (unlocked amount, (blocks to unlock, seconds to unlock))
    std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>
    unlocked_balance_per_subaddress(std::uint32_t index_major, bool strict);
    std::uint64_t balance(std::uint32_t index_major, bool strict) const;
    // Whether the account's balances come at once from the totals the
    // wallet keeps: no daemon or light-wallet server asked (no output is
    // locked by a time), no walk of the history and few locked outputs to
    // check, no key device but the software one, and at most
    // `most_subaddresses` subaddresses to answer for, pending transactions
    // and pool payments counted among them.
    bool balance_answers_at_once(std::uint32_t index_major, std::size_t most_subaddresses) const;
    std::uint64_t unlocked_balance(std::uint32_t index_major, bool strict, std::uint64_t* blocks_to_unlock = nullptr,
                                   std::uint64_t* time_to_unlock = nullptr);
    // In light-wallet mode the server's balance, whatever the accounts.
    std::uint64_t balance_all(bool strict) const;
    bool light_wallet() const { return m_light.m_light_wallet; }
    std::uint64_t unlocked_balance_all(bool strict, std::uint64_t* blocks_to_unlock = nullptr,
                                       std::uint64_t* time_to_unlock = nullptr);
    // Unspent outputs (frozen ones too) of each subaddress of the account
    // that has any.
    std::map<std::uint32_t, std::uint64_t> unspent_outputs_per_subaddress(std::uint32_t index_major) const;

    // The received outputs read in place, for callers that only count or
    // list them: a copy would carry every output's whole transaction.
    std::size_t get_num_transfer_details() const { return m_cache.m_transfers.size(); }
    const transfer_details& get_transfer_details(std::size_t idx) const { return m_cache.m_transfers.at(idx); }
    void get_payments(const crypto::hash& payment_id, std::list<payment_details>& payments,
                      std::uint64_t min_height = 0,
                      const boost::optional<std::uint32_t>& subaddr_account = boost::none,
                      const std::set<std::uint32_t>& subaddr_indices = {}) const;
    void get_payments(std::list<std::pair<crypto::hash, payment_details>>& payments, std::uint64_t min_height,
                      std::uint64_t max_height = UINT64_MAX,
                      const boost::optional<std::uint32_t>& subaddr_account = boost::none,
                      const std::set<std::uint32_t>& subaddr_indices = {}) const;
    void get_payments_out(std::list<std::pair<crypto::hash, confirmed_transfer_details>>& confirmed_payments,
                          std::uint64_t min_height, std::uint64_t max_height = UINT64_MAX,
                          const boost::optional<std::uint32_t>& subaddr_account = boost::none,
                          const std::set<std::uint32_t>& subaddr_indices = {}) const;
    // Every state, failed ones included.
    void get_unconfirmed_payments_out(
      std::list<std::pair<crypto::hash, unconfirmed_transfer_details>>& unconfirmed_payments,
      const boost::optional<std::uint32_t>& subaddr_account = boost::none,
      const std::set<std::uint32_t>& subaddr_indices = {}) const;
    // Double-spent ones included.
    void get_unconfirmed_payments(std::list<std::pair<crypto::hash, pool_payment_details>>& unconfirmed_payments,
                                  const boost::optional<std::uint32_t>& subaddr_account = boost::none,
                                  const std::set<std::uint32_t>& subaddr_indices = {}) const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Each query appends what passes its filters: an account (when given),
    // subaddress minors (when the set is not empty; an outgoing transfer
    // passes with any of the minors it spent from), and heights, the
    // minimum exclusive and the maximum inclusive.
    // A copy of every owned output in the list's order, in place of what
    // `incoming_transfers` held; the copy wipes the outputs' masks and nonces
    // when it goes.
    void get_transfers(wallet2_records::wiped_copy<transfer_details>& incoming_transfers) const;

  public:
    // ============ account: address book, notes, attributes and account tags
    // Called by: the RPC handlers.
    // Rows are addressed by position: deleting one renumbers those after
    // it. A bad position is answered false. Nothing checks the addresses.

    // Without a payment id the row holds eight zero bytes and says it has
    // none. True when the book grew by one row.
    bool add_address_book_row(const quillstone::account_public_address& address, const crypto::hash8* payment_id,
                              const std::string& description, bool is_subaddress);
    bool set_address_book_row(std::size_t row_id, const quillstone::account_public_address& address,
                              const crypto::hash8* payment_id, const std::string& description, bool is_subaddress);
    bool delete_address_book_row(std::size_t row_id);
    std::vector<address_book_row> get_address_book() const { return m_cache.m_address_book; }
    void set_tx_note(const crypto::hash& txid, const std::string& note);
    // Empty when there is none.
    std::string get_tx_note(const crypto::hash& txid) const;
    void set_attribute(const std::string& key, const std::string& value);
    // False, `value` untouched, when there is none.
    bool get_attribute(const std::string& key, std::string& value) const;
    // Tags the accounts in increasing order: an index beyond the accounts
    // throws error::wallet_internal_error after the earlier ones were
    // tagged. An empty tag removes the account's tag.
    void set_account_tag(const std::set<std::uint32_t>& account_indices, const std::string& tag);
    // Only a tag some account carries has a description.
    void set_account_tag_description(const std::string& tag, const std::string& description);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The attribute "wallet2.description".
    void set_description(const std::string& description);
    std::string get_description() const;
    std::string get_tx_device_data(const crypto::hash& txid) const;
    bool keys_file_locked() const;
    bool uses_old_file_format() const { return m_identity.m_is_old_file_format; }

  public:
    // ================================================================== scan
    // What a transaction means for the wallet: the outputs it pays to the
    // wallet's addresses (found through view tags and the key derivation of
    // each transaction key with the view secret key), the wallet's outputs it
    // spends (found by key image), the outgoing record of the wallet's own
    // transactions and the incoming payments. Also the spent and frozen
    // state of owned outputs, rolling the scanned state back to a height and
    // rescanning transactions given by id.
    //
    // The refresh loop hands process_new_transaction one transaction at a
    // time in chain order, on one thread; cache_tx_data, and the derivations
    // and ownership results that fill its record, may be computed ahead on
    // other threads.

    // What scanning learnt of one output.
    struct tx_scan_info_t
    {
      quillstone::keypair in_ephemeral;  // its one-time keys (secret: page-locked)
      crypto::key_image ki{};
      rct::key mask{};
      std::uint64_t amount = 0;            // credited
      std::uint64_t money_transfered = 0;  // found: the clear or decoded amount
      bool error = false;
      std::optional<quillstone::subaddress_receive_info> received;  // the address it pays
    };

    // What detach_blockchain removed: the block ids from the height up, the
    // chain's size before, the transactions whose records went, and the
    // destinations of the outgoing ones (which only the sender knew), with
    // the rest of those records.
    struct detached_blockchain_data
    {
      hashchain detached_chain;
      std::uint64_t original_chain_size = 0;
      std::unordered_set<crypto::hash> detached_txids;
      std::unordered_map<crypto::hash, std::vector<quillstone::tx_destination_entry>> detached_dests;
      std::unordered_map<crypto::hash, confirmed_transfer_details> detached_confirmed_txs;  // without m_dests
    };

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Prepared for one transaction public key: the key, its derivation, and
    // per output the address it pays when that was tested ahead (no slot:
    // not tested).
    struct is_out_data
    {
      crypto::public_key pkey{};
      crypto::key_derivation derivation{};
      std::vector<std::optional<quillstone::subaddress_receive_info>> received;
    };

    // Prepared for one transaction: its extra fields, one record per
    // transaction public key field and one per additional key. An empty part
    // is computed by process_new_transaction itself.
    struct tx_cache_data
    {
      std::vector<quillstone::tx_extra_field> tx_extra_fields;
      std::vector<is_out_data> primary;
      std::vector<is_out_data> additional;

      bool empty() const { return tx_extra_fields.empty() && primary.empty() && additional.empty(); }
    };

    using process_tx_entry_t = rules::scan_tx_entry;

    // Transactions fetched by id, in the daemon's order, with the lowest and
    // highest block height among the mined ones (none: all bits set and 0).
    struct tx_entry_data
    {
      std::vector<process_tx_entry_t> entries;
      std::uint64_t lowest_height = UINT64_MAX;
      std::uint64_t highest_height = 0;
    };

    // (amount the daemon numbers the output under, global index) -> transfer
    // index: what a ring names an output by. The amount is 0 for RingCT and
    // version-2 coinbase outputs, else the one written.
    using output_tracker_cache_t = std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t>;

    struct subaddress_index_less
    {
      bool operator()(const quillstone::subaddress_index& a, const quillstone::subaddress_index& b) const
      {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
      }
    };
    // Per receiving address of one transaction: the total, the outputs.
    using subaddress_amounts = std::map<quillstone::subaddress_index, std::uint64_t, subaddress_index_less>;
    using subaddress_output_amounts =
      std::map<quillstone::subaddress_index, std::vector<std::uint64_t>, subaddress_index_less>;

  public:
    // ----------------------------------------- scan: transfer state
    // Called by: the RPC handlers.
    // Transfers are named by their index in the transfer list. A bad index
    // or an unknown key image throws std::runtime_error; nothing changes.

    // A frozen output is never chosen as an input.
    void freeze(std::size_t idx);
    void thaw(std::size_t idx);
    bool frozen(std::size_t idx) const;
    bool frozen(const transfer_details& td) const;
    void freeze(const crypto::key_image& ki);
    void thaw(const crypto::key_image& ki);
    bool frozen(const crypto::key_image& ki) const;
    // Whether some input of the set's transactions (its key image, or the
    // multisig key image of its source) spends a frozen output. A malformed
    // set throws before any transfer is looked at.
    bool frozen(const multisig_tx_set& txs) const;
    // The first transfer holding the key image as a known key image.
    std::size_t get_transfer_details(const crypto::key_image& ki) const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    void set_spent(std::size_t idx, std::uint64_t height);
    void set_unspent(std::size_t idx);
    // `strict`: only a spend tied to a block (a spend seen in the pool has
    // height 0) counts.
    bool is_spent(const transfer_details& td, bool strict = true) const;
    bool is_spent(std::size_t idx, bool strict = true) const;

    // ---------------------------------- scan: own outgoing transactions
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // A sent transaction seen in a block: its unconfirmed record becomes a
    // confirmed one at the height (when transaction records are kept) and
    // leaves the unconfirmed ones.
    void process_unconfirmed(const crypto::hash& txid, const quillstone::transaction& tx, std::uint64_t height);
    // A mined transaction spending the wallet's outputs, recorded (once; a
    // later call refreshes its rings, height, time and unlock time only).
    void process_outgoing(const crypto::hash& txid, const quillstone::transaction& tx, std::uint64_t height,
                          std::uint64_t ts, std::uint64_t spent, std::uint64_t received, std::uint32_t subaddr_account,
                          const std::set<std::uint32_t>& subaddr_indices);
    // The transaction's rings into the ring database under the wallet's
    // ring key; false without a database or when it fails.
    bool add_rings(const quillstone::transaction_prefix& tx);
    // A transaction sent, or seen in the pool spending the wallet's outputs.
    void add_unconfirmed_tx(const crypto::hash& txid, const quillstone::transaction& tx, std::uint64_t amount_in,
                            const std::vector<quillstone::tx_destination_entry>& dests,
                            const crypto::hash& payment_id, std::uint64_t change_amount,
                            std::uint32_t subaddr_account, const std::set<std::uint32_t>& subaddr_indices);

    // ------------------------------------------------- scan: outputs
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // Whether output i pays one of the wallet's addresses, through the main
    // derivation or additional derivation i: fills `received` and, on a
    // match, `money_transfered` with the clear amount (0 when hidden).
    // An output without a one-time key sets `error`.
    void check_acc_out_precomp(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                               const std::vector<crypto::key_derivation>& additional_derivations, std::size_t i,
                               tx_scan_info_t& tx_scan_info) const;
    // The same, taking the result tested ahead when `is_out_data` has a slot
    // for the output.
    void check_acc_out_precomp(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                               const std::vector<crypto::key_derivation>& additional_derivations, std::size_t i,
                               const is_out_data* is_out_data, tx_scan_info_t& tx_scan_info) const;
    // Once per output across the transaction's keys: a found output is not
    // tested again.
    void check_acc_out_precomp_if_unseen(const quillstone::tx_out& o, const crypto::key_derivation& derivation,
                                         const std::vector<crypto::key_derivation>& additional_derivations,
                                         std::size_t i, const is_out_data* is_out_data, tx_scan_info_t& tx_scan_info,
                                         bool& already_seen) const;
    // The parsed extra and an empty record per transaction key, for the
    // caller to fill ahead. Reads nothing of the wallet but the refresh type:
    // safe on any thread.
    void cache_tx_data(const quillstone::transaction& tx, const crypto::hash& txid,
                       tx_cache_data& tx_cache_data) const;
    // Completes an owned output: its one-time keys and key image, its amount
    // (decoded when hidden), credited once to its address's total.
    void scan_output(const quillstone::transaction& tx, bool miner_tx, const crypto::public_key& tx_pub_key,
                     std::size_t i, tx_scan_info_t& tx_scan_info, int& num_vouts_received,
                     subaddress_amounts& tx_money_got_in_outs,
                     std::vector<std::size_t>& outs, bool pool);

    // -------------------------------------------- scan: transactions
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // Everything a transaction does to the wallet. `o_indices`: the global
    // index of each output (empty from the pool); `block_version` 0 and
    // `height` 0 from the pool; `tx_cache_data` may be empty. A failure
    // throws before any of the transaction is recorded (subaddresses it
    // showed may have been added to the watched window).
    void process_new_transaction(const crypto::hash& txid, const quillstone::transaction& tx,
                                 const std::vector<std::uint64_t>& o_indices, std::uint64_t height,
                                 std::uint8_t block_version, std::uint64_t ts, bool miner_tx, bool pool,
                                 bool double_spend_seen, const tx_cache_data& tx_cache_data,
                                 output_tracker_cache_t* output_tracker_cache = nullptr,
                                 bool ignore_callbacks = false);

    // -------------------------------------------------- scan: detach
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // Rolls the scanned state back to `height`: transfers, payments and
    // confirmed records of blocks at or above it go, spends at or above it
    // are undone, block ids at or above it are cut. A height above the
    // chain's size cuts nothing.
    detached_blockchain_data detach_blockchain(std::uint64_t height,
                                               output_tracker_cache_t* output_tracker_cache = nullptr);

  public:
    // ------------------------------------ rescan: transactions by id
    // Called by: the RPC handlers.

    // Scans the given transactions again, with every later transaction the
    // wallet had recorded, in chain order. Everything is fetched and ordered
    // before the wallet changes; a failure afterwards puts the wallet back
    // as it was. A daemon that answers other transactions than asked for is
    // refused ("Failed to get transaction from daemon"), as is an untrusted
    // one when the wallet holds later transactions it was not asked about,
    // and one placing a transaction above its own top block. Transactions
    // above the wallet's chain move the refresh's start past them only when
    // the daemon is trusted; otherwise the refresh scans them in their
    // blocks.
    void scan_tx(const std::unordered_set<crypto::hash>& txids);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Chain order, with the blocks of shared heights fetched from the daemon.
    void sort_scan_tx_entries(std::vector<process_tx_entry_t>& entries);

  public:
    // =============================================================== refresh
    // Called by: the RPC handlers.

    // The daemon's height and target height through the node proxy; 0 and
    // an error text (the daemon's own only when it is trusted, else "daemon
    // error") when it gives none.
    std::uint64_t get_daemon_blockchain_height(std::string& err);
    // The chain height by the clock, from the second fork of the network:
    // where a new wallet starts when its daemon gives no height.
    std::uint64_t get_approximate_blockchain_height() const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The height of a block at most two days (1440 blocks) before local
    // midnight of the date, found by bisecting the daemon's block times.
    // Throws std::runtime_error; the wallet does not change.
    std::uint64_t get_blockchain_height_by_date(std::uint16_t year, std::uint8_t month, std::uint8_t day);
    // Whether the wallet has followed the chain up to the daemon's height;
    // false when the daemon gives none.
    bool is_caught_up();

  public:
    // ------------------------------------------------ refresh: the loop
    // Called by: the RPC handlers.
    // Pulls blocks from the daemon in batches (the next batch is fetched and
    // parsed on the compute pool while the current one is scanned), follows
    // reorganisations and scans the pool. Answers that failed are asked for
    // again three times per call; a daemon that gave no answer within its
    // time-out is not (error::daemon_timeout). A stop request (stop()) ends
    // the call at the next batch.

    // A pool transaction: (transaction, id, double spend seen).
    using pool_entry = std::tuple<quillstone::transaction, crypto::hash, bool>;

    // `start_height` above the wallet's chain: the heights below it are
    // taken as block ids only. `block_limit`: no new batch once that many
    // blocks were added. `received_money`: the last owned output changed.
    void refresh(bool trusted_daemon, std::uint64_t start_height, std::uint64_t& blocks_fetched,
                 bool& received_money, bool check_pool = true, bool try_incremental = true,
                 std::uint64_t block_limit = UINT64_MAX);
    void refresh(bool trusted_daemon, std::uint64_t start_height, std::uint64_t& blocks_fetched);
    void refresh(bool trusted_daemon);
    // Never throws: `ok` false (and the result) when the refresh failed.
    bool refresh(bool trusted_daemon, std::uint64_t& blocks_fetched, bool& received_money, bool& ok);
    // What the owner of a wallet that other threads read too lets a refresh
    // (and a send) do; nothing by default. `pause` is asked before each
    // batch and before a retry: true ends the refresh there, as a stop
    // does. `reads(true)` comes before each wait of the refresh for its
    // daemon, during which it changes nothing of the wallet, and
    // `reads(false)` after it, before anything is changed again. Both are
    // called on the refresh's thread. A send (create_transactions_* and
    // commit_tx) lends reads the same way while it waits for its daemon, on
    // its own thread, as long as it has changed nothing since the sharing
    // was set: readers see the wallet as it was before the send. A reader
    // let in then never waits for the daemon itself (a balance takes the
    // local clock for an output locked by a time).
    struct refresh_sharing
    {
      std::function<bool()> pause;
      std::function<void(bool)> reads;
    };
    void set_refresh_sharing(refresh_sharing sharing)
    {
      m_sync.m_sharing = std::move(sharing);
      m_sync.m_changed_while_shared = false;
    }
    // From now on (true) a daemon call that got no answer within its
    // time-out makes every later daemon call fail at once with the same
    // error::daemon_timeout, so that a caller's work waits for a quiet
    // daemon once; false ends that. Both forget the silence kept so far, so
    // a hold starts with a call to the daemon. Off by default.
    void hold_daemon_silence(bool held) { m_daemon.m_http_client->hold_silence(held); }
    // The last daemon call's silence: which daemon, and the time-out it
    // was given.
    std::optional<daemon_client::silence> daemon_silence() const { return m_daemon.m_http_client->last_silence(); }
    // Bounds the time-out of every daemon call from now on (none: each
    // call's own). Not while another thread calls the daemon.
    void set_daemon_timeout_cap(std::optional<std::chrono::milliseconds> cap);
    // Ends a daemon call under way at once, and fails later ones, until
    // called with false; safe from any thread. A send whose request has
    // left waits for its verdict `send_answer_grace` more (commit_tx).
    void interrupt_daemon_calls(bool interrupted,
                                std::chrono::milliseconds send_answer_grace = std::chrono::milliseconds(0))
    {
      m_daemon.m_http_client->interrupt_calls(interrupted, send_answer_grace);
    }

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // One pulled block, parsed. `txes`: the block's transactions other than
    // the coinbase, pruned, in the block's order.
    struct parsed_block
    {
      crypto::hash hash{};
      quillstone::block block;
      std::vector<quillstone::transaction> txes;
      quillstone::COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices o_indices;
      bool error = false;
    };

    // Asks a running refresh, and a running message check of the message
    // store, to end at its next step; safe from any thread.
    void stop()
    {
      m_sync.m_run.store(false, std::memory_order_relaxed);
      m_message_store.stop();
    }
    bool is_initial_refresh_done() const { return m_sync.m_first_refresh_done; }

    // ----------------------------------------- refresh: chain and blocks
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The sparse list of known block ids sent with every pull, newest first:
    // the 11 newest below the top (the top rounded down to `granularity`),
    // then at doubling distances, the first held id and the genesis id.
    void get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t granularity = 1) const;
    // Catches the chain of block ids up to `stop_height` with ids only.
    void fast_refresh(std::uint64_t stop_height, std::uint64_t& blocks_start_height,
                      std::list<crypto::hash>& short_chain_history, bool force = false);
    // A batch that does not start inside the wallet's chain of ids. One that
    // starts at or above its top is a wrong answer. One that starts below
    // the first id held (a chain begun at a checkpoint) makes the wallet
    // fetch the ids below it again, into a chain of its own that takes the
    // place of the wallet's only once it reaches the first id held. Always
    // throws: the refresh pulls again (a retry), or gives up with a clear
    // error; the wallet's chain is never left shorter.
    [[noreturn]] void refetch_ids_below_offset(std::uint64_t blocks_start_height,
                                               std::list<crypto::hash>& short_chain_history);
    // One batch: pulled, parsed on the compute pool, fork versions checked.
    // Never throws: a failure sets `error` and, when it was an exception,
    // `exception`.
    void pull_and_parse_next_blocks(bool first, bool try_incremental, std::uint64_t start_height,
                                    std::uint64_t& blocks_start_height, std::list<crypto::hash>& short_chain_history,
                                    const std::vector<quillstone::block_complete_entry>& prev_blocks,
                                    const std::vector<parsed_block>& prev_parsed_blocks,
                                    std::vector<quillstone::block_complete_entry>& blocks,
                                    std::vector<parsed_block>& parsed_blocks, bool& last, bool& error,
                                    std::exception_ptr& exception);
    // Whether block processing passes over the block's transactions (its id
    // is still taken): a block a day older than the account, or below the
    // refresh or skip-to height.
    bool is_block_skipped(const quillstone::block& b, std::uint64_t height) const;

    // ------------------------------------------------- refresh: the pool
    // Others may read the wallet while it lives (refresh_sharing).
    class shared_reads
    {
    public:
      explicit shared_reads(wallet2& wallet);
      ~shared_reads();
      shared_reads(const shared_reads&) = delete;
      shared_reads& operator=(const shared_reads&) = delete;

    private:
      wallet2& m_wallet;
    };
    // Lends reads (refresh_sharing::reads) and marks them lent by this
    // thread, or ends that; in pairs, on one thread.
    void lend_reads(bool lent);
    // While it lives (the outermost on a thread counts), the daemon waits
    // of this thread lend reads, each one alone, unless the wallet changed
    // since the sharing was set or it is a light wallet (whose sends fetch
    // its outputs first). For the send path, which changes nothing of the
    // wallet until it commits.
    class lent_daemon_waits
    {
    public:
      explicit lent_daemon_waits(wallet2& wallet);
      ~lent_daemon_waits();
      lent_daemon_waits(const lent_daemon_waits&) = delete;
      lent_daemon_waits& operator=(const lent_daemon_waits&) = delete;

    private:
      wallet2& m_wallet;
      bool m_outermost = false;
    };
    // What the daemon connection tells of each call's wait (daemon_client).
    void daemon_wait(bool waiting) noexcept;
  public:
    // ================================================================ rescan
    // Called by: the RPC handlers.
    // Repairs of the synchronised state (wallet2_rescan_*.cpp): spent flags
    // asked of the daemon again, and the whole chain scanned again.

    // Asks the daemon, 1000 key images a request, which owned outputs are
    // spent, and corrects the flags of the outputs whose key image is known
    // (and not a multisig partial one). No flag changes unless every request
    // was answered.
    void rescan_spent();
    // The state learnt from the chain goes (owned outputs, payments,
    // outgoing records, key images, block ids) and the chain is scanned
    // again from the genesis block. Either way what the chain cannot give
    // back stays: transaction secret keys, the address book, subaddresses
    // and their labels, notes and attributes. Soft: with `keep_key_images`
    // the known key images are put back afterwards, provided the refresh
    // rebuilt the same owned outputs (same digest). Hard also forgets when
    // key images were last taken from the key device; hard with
    // `keep_key_images` throws before anything changes.
    void rescan_blockchain(bool hard = true, bool refresh = true, bool keep_key_images = false);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The digest of the first `transfer_height` owned outputs (all when
    // none): Keccak-256 over each one's block height (8 bytes LE) and its
    // record digest. Returns how many were hashed.
    std::uint64_t hash_m_transfers(boost::optional<std::uint64_t> transfer_height, crypto::hash& hash) const;

  public:
    // ================================================================== send

    // One ring member: global output index, output key, commitment.
    using get_outs_entry = std::tuple<std::uint64_t, crypto::public_key, rct::key>;

    // ------------------------------------------------ send: fees and forks
    // Called by: the RPC handlers.
    // Every answer follows the daemon's chain through the node proxy, which
    // caches it; in light-wallet mode every fork is in force.

    // The mixin (ring size - 1) moved inside the fork's bounds. Others may
    // read the wallet while the daemon is asked, as for a transfer.
    std::uint64_t adjust_mixin(std::uint64_t mixin);
    // (size, weight) from counts alone, under the current forks. Ring size 0
    // takes the fork's minimum. Throws error::wallet_internal_error for
    // counts below range, and above what any transaction can hold.
    std::pair<std::size_t, std::uint64_t> estimate_tx_size_and_weight(bool use_rct, int n_inputs, int ring_size,
                                                                      int n_outputs, std::size_t extra_size);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // A fee level: (low, high) per byte. A wait behind the pool, in blocks:
    // (paying high, paying low).
    using fee_level = std::pair<double, double>;
    using backlog_wait = std::pair<std::uint64_t, std::uint64_t>;

    // Whether the rules of fork `version` are in force, starting
    // `early_blocks` before its height (after it when negative).
    bool use_fork_rules(std::uint8_t version, std::int64_t early_blocks = 0);
    // 0 to 3.
    int fee_algorithm_for_fork();
    // `fee_algorithm` -1: the current one. Throws error::invalid_priority for
    // an algorithm outside 0 to 3.
    std::uint64_t get_fee_multiplier(std::uint32_t priority, int fee_algorithm = -1);
    std::uint64_t get_dynamic_base_fee_estimate();
    std::uint64_t get_unscaled_base_fee();
    // Per kilobyte before fork 8, per byte of weight from it.
    std::uint64_t get_base_fee(std::uint32_t priority);
    std::uint64_t current_fee_quantization_mask();
    // 0: no bound.
    std::uint64_t min_ring_size_for_fork();
    std::uint64_t max_ring_size_for_fork();
    // 0 when offline; throws the daemon errors.
    std::uint8_t get_current_hard_fork();

  public:
    // ---------------------------------------------- send: fee priority
    // Called by: the RPC handlers.
    // A priority of 0 becomes 1 when the pool has no backlog at the lowest
    // fee and the last ten blocks are not nearly full, else 2; it stays 0
    // when a default priority is set, the automatic choice is off, or the
    // daemon cannot tell. Other priorities come back unchanged. Never throws
    // a standard exception.
    std::uint32_t adjust_priority(std::uint32_t priority);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Per fee level (low, high per byte), the blocks a transaction paying
    // high and paying low waits behind the daemon's pool.
    std::vector<backlog_wait> estimate_backlog(const std::vector<fee_level>& fee_levels);
    std::vector<backlog_wait> estimate_backlog(std::uint64_t min_tx_weight, std::uint64_t max_tx_weight,
                                               const std::vector<std::uint64_t>& fees);

    // ---------------------------------------- send: output distribution
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The daemon's RingCT outputs per block, made cumulative. False (the
    // arguments untouched) for any failure.
    bool get_rct_distribution(std::uint64_t& start_height, std::vector<std::uint64_t>& distribution);
    // Below this height outputs are kept apart from later ones as decoys.
    std::uint64_t get_segregation_fork_height() const;
    std::uint64_t get_num_rct_outputs();

    // ------------------------------------------------- send: inputs
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Indices into the transfer list.

    // One RingCT output of the account's given subaddresses that covers the
    // need alone, else the least related pair of one subaddress, else none.
    std::vector<std::size_t> pick_preferred_rct_inputs(std::uint64_t needed_money, std::uint32_t subaddr_account,
                                                       const std::set<std::uint32_t>& subaddr_indices);
    float get_output_relatedness(const transfer_details& td0, const transfer_details& td1) const;
    bool should_pick_a_second_output(bool use_rct, std::size_t n_transfers,
                                     const std::vector<std::size_t>& unused_transfers_indices,
                                     const std::vector<std::size_t>& unused_dust_indices) const;
    // Distinct amounts of the unspent, unfrozen outputs (0 for RingCT).
    std::vector<std::uint64_t> get_unspent_amounts_vector(bool strict) const;
    std::vector<std::size_t> select_available_unmixable_outputs();
    std::vector<std::size_t> select_available_mixable_outputs();
    // Freezes the outputs that cannot be put in a ring.
    void discard_unmixable_outputs();

    // ------------------------------------------------- send: decoys
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The rings of the outputs `selected_transfers` names, one per output in
    // that order, each of fake_outputs_count + 1 members sorted by global
    // index with the real output among them. Rings already stored for an
    // output are used again; the rings chosen are stored. The cache holds
    // keys and commitments found in the main subgroup, across calls.

    // With `rct`, the rings must pass the transaction sanity check; the
    // selection is tried up to three times.
    void get_outs(std::vector<std::vector<get_outs_entry>>& outs, const std::vector<std::size_t>& selected_transfers,
                  std::size_t fake_outputs_count, bool rct,
                  std::unordered_set<crypto::public_key>& valid_public_keys_cache);
    // One selection. `rct_offsets` is the cumulative RingCT distribution,
    // fetched here when empty and needed.
    void get_outs(std::vector<std::vector<get_outs_entry>>& outs, const std::vector<std::size_t>& selected_transfers,
                  std::size_t fake_outputs_count, std::vector<std::uint64_t>& rct_offsets,
                  std::unordered_set<crypto::public_key>& valid_public_keys_cache);
    // Appends a candidate to the last ring unless it is locked, the real
    // output, already there (by index or by key), or has a key or
    // commitment outside the main subgroup.
    bool tx_add_fake_output(std::vector<std::vector<get_outs_entry>>& outs, std::uint64_t global_index,
                            const crypto::public_key& output_public_key, const rct::key& mask,
                            std::uint64_t real_index, bool unlocked,
                            std::unordered_set<crypto::public_key>& valid_public_keys_cache) const;

    // ------------------------------------------ send: ring database
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Rings live in a store shared by the wallets of a directory, each
    // wallet's under its own ring key; blackballed outputs are shared by
    // all. Without a store, or when the store fails, the calls answer false.

    // Opens the store in this directory (empty: none). False, with no
    // store, when it cannot be opened. A wallet whose files are only read
    // takes none: it sends nothing, so it has no ring to keep or read, and
    // it changes nothing that other wallets share.
    bool set_ring_database(const std::string& filename);
    const std::string& get_ring_database() const { return m_ring_db.m_ring_database; }
    // Derived from the secret keys once, then kept for the object's life.
    crypto::chacha_key get_ringdb_key();
    bool add_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx);
    bool remove_rings(const quillstone::transaction_prefix& tx);
    bool get_ring(const crypto::chacha_key& key, const crypto::key_image& key_image, std::vector<std::uint64_t>& outs);
    bool get_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images,
                   std::vector<std::vector<std::uint64_t>>& outs);
    bool get_ring(const crypto::key_image& key_image, std::vector<std::uint64_t>& outs);
    // Rings are absolute global indices unless `relative`.
    bool set_ring(const crypto::key_image& key_image, const std::vector<std::uint64_t>& outs, bool relative);
    bool set_rings(const std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& rings, bool relative);
    bool unset_ring(const std::vector<crypto::key_image>& key_images);
    // The rings of a transaction the daemon gives; throws
    // error::wallet_internal_error when it cannot.
    bool unset_ring(const crypto::hash& txid);
    // The rings one of the wallet's own outgoing transactions used, from its
    // records, appended to `outs`.
    bool get_rings(const crypto::hash& txid, std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& outs);
    // Rings are stored as they are used; kept for older callers.
    bool find_and_save_rings(bool force = true);
    // Outputs as (amount, global index), amount 0 for RingCT.
    bool blackball_output(const std::pair<std::uint64_t, std::uint64_t>& output);
    // Without `add`, the set is emptied first.
    bool set_blackballed_outputs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs,
                                 bool add = false);
    bool unblackball_output(const std::pair<std::uint64_t, std::uint64_t>& output);
    bool is_output_blackballed(const std::pair<std::uint64_t, std::uint64_t>& output) const;

    // ------------------------------------------ send: picking inputs
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Candidate lists are unordered lists of transfer indices: a pick
    // moves the last candidate into the gap.

    // 1 for outputs of one transaction, else by the distance of their
    // blocks: 0.9 in one block, 0.8 one apart, 0.2 up to 9 apart, 0 beyond.
    static float output_relatedness(const transfer_details& td0, const transfer_details& td1);
    // Removes and returns the candidate least related to the selected
    // inputs, ties going to the smallest amount or to a uniform draw from
    // the engine's random source. The candidate list must not be empty.
    std::size_t pop_least_related_input(const transfer_container& transfers, std::vector<std::size_t>& candidates,
                                        const std::vector<std::size_t>& selected, bool smallest) const;
    std::size_t pop_least_related_input(std::vector<std::size_t>& candidates, const std::vector<std::size_t>& selected,
                                        bool smallest) const;
    // Picks from a copy of the candidates into `selected` until the amounts
    // reach `needed`; returns the amount picked (short when they ran out).
    std::uint64_t pick_least_related_inputs(std::uint64_t needed, std::vector<std::size_t> candidates,
                                            std::vector<std::size_t>& selected) const;

    // --------------------------------- send: one RingCT transaction
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // A built transaction must weigh less than this.
    std::uint64_t get_upper_transaction_weight_limit();
    // The key images a built transaction spends, as the pending record keeps
    // them (hex, each followed by a space); throws unexpected_txin_type for
    // an input that spends no key.
    static std::string key_images_text(const quillstone::transaction& tx);
    // Builds and signs one RingCT transaction spending `selected_transfers`
    // (transfer indices, all of one account) in rings of
    // fake_outputs_count + 1 members, paying `dsts` and `fee`; the change
    // goes to the account's first address, and a transaction of one
    // destination and no change gets a second output of 0 to a throw-away
    // address. `outs` holds one ring candidate list per selected transfer,
    // or is empty and filled from the daemon (and left filled). `tx` and
    // `ptx` are filled on success; entry n of ptx.selected_transfers is the
    // transfer input n spends. The construction data records the proof
    // configuration and view-tag choice the build used. Throws the transfer
    // errors; changes no wallet record.
    void transfer_selected_rct(std::vector<quillstone::tx_destination_entry> dsts,
                               const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                               std::vector<std::vector<get_outs_entry>>& outs,
                               std::unordered_set<crypto::public_key>& valid_public_keys_cache, std::uint64_t fee,
                               const std::vector<std::uint8_t>& extra, quillstone::transaction& tx, pending_tx& ptx,
                               const rct::RCTConfig& rct_config, bool use_view_tags);
    // The payment id the transaction carries (a short one decrypted with
    // its key for the first destination); zero when there is none or it
    // cannot be read. Never throws.
    crypto::hash get_payment_id(const pending_tx& ptx) const;
    // Proves to itself, with transaction proofs, that every destination
    // (less its share of the fee when it pays one) and every change output
    // reaches its address. True, or throws error::wallet_internal_error.
    bool sanity_check(const std::vector<pending_tx>& ptx_vector,
                      const std::vector<quillstone::tx_destination_entry>& dsts,
                      const unique_index_container& subtract_fee_from_outputs) const;

    // --------------------------------- send: one pre-RingCT transaction
    // How a pre-RingCT build cuts its destinations and change into outputs
    // (and dust), as tools::detail::digit_split_strategy does.
    using split_strategy = void (*)(const std::vector<quillstone::tx_destination_entry>& dsts,
                                    const quillstone::tx_destination_entry& change_dst, std::uint64_t dust_threshold,
                                    std::vector<quillstone::tx_destination_entry>& splitted_dsts,
                                    std::vector<quillstone::tx_destination_entry>& dust_dsts);

  public:
    // ------------------------------------------------- send: transfers
    // Called by: the RPC handlers.
    // Pays `dsts` (in that order of request positions) from the account
    // `subaddr_account`, spending outputs of `subaddr_indices` (empty: every
    // subaddress of the account with a balance), in as many RingCT
    // transactions as the destinations need, each paying the fee its own
    // weight asks at `priority`; the destinations at
    // `subtract_fee_from_outputs` pay the fee out of their amounts. The
    // transactions are checked against the request (sanity_check) and
    // returned unsent; nothing of the wallet changes, and others may read
    // it while the daemon is asked (refresh_sharing). An empty list when no
    // output may be spent. Throws the transfer errors, and
    // error::daemon_timeout for any other failure that follows a daemon
    // call that got no answer in time; so do the sweeps.
    std::vector<pending_tx> create_transactions_2(std::vector<quillstone::tx_destination_entry> dsts,
                                                  std::size_t fake_outputs_count, std::uint32_t priority,
                                                  const std::vector<std::uint8_t>& extra,
                                                  std::uint32_t subaddr_account,
                                                  std::set<std::uint32_t> subaddr_indices,
                                                  const unique_index_container& subtract_fee_from_outputs = {});

    // ------------------------------------------------- send: sweeps
    // Called by: the RPC handlers.
    // The spendable outputs of the account below `below` (0: all): of
    // `subaddr_indices`, or when empty of one subaddress drawn at random
    // (the main address only when it alone has outputs).
    std::vector<pending_tx> create_transactions_all(std::uint64_t below,
                                                    const quillstone::account_public_address& address,
                                                    bool is_subaddress, std::size_t outputs,
                                                    std::size_t fake_outs_count, std::uint32_t priority,
                                                    const std::vector<std::uint8_t>& extra,
                                                    std::uint32_t subaddr_account,
                                                    std::set<std::uint32_t> subaddr_indices);
    // The one spendable output of the key image, of any account; an empty
    // list when there is none.
    std::vector<pending_tx> create_transactions_single(const crypto::key_image& ki,
                                                       const quillstone::account_public_address& address,
                                                       bool is_subaddress, std::size_t outputs,
                                                       std::size_t fake_outs_count, std::uint32_t priority,
                                                       const std::vector<std::uint8_t>& extra);
    // The outputs too few others share an amount with to make rings, to
    // the wallet's own main address, without decoys.
    std::vector<pending_tx> create_unmixable_sweep_transactions();

    // ------------------------------------------------- send: committing
    // Called by: the RPC handlers.
    // Sends the transaction to the daemon ("/sendrawtransaction") or the
    // light-wallet server, and once it is accepted records it: an
    // unconfirmed outgoing transaction, its inputs spent at height 0, its
    // keys kept (with "store_tx_info"), the inputs' multisig nonces wiped.
    // Before sending, the inputs must name distinct transfers of the wallet,
    // one per input, whose known key images the transaction spends and
    // whose amounts have a sum (error::wallet_internal_error otherwise,
    // nothing sent). A refusal
    // throws error::tx_rejected with the daemon's reasons, and changes
    // nothing; so does a failure before the whole request left (no
    // connection, an interruption first). A request that left whole and
    // got no verdict (no answer in time, a cut connection, an interruption
    // past the bound it leaves an owed answer, an answer that does not
    // read) may be the daemon's: the transaction is recorded as if
    // accepted and error::tx_outcome_unknown names it. A transaction the
    // wallet holds already is the same transaction, whichever road brings
    // it again: one it has seen mined is committed without a call and
    // changes nothing; one it holds unmined is sent, and the daemon's
    // verdict acts on the one record there is (record_sent_again), never
    // on a second. While the daemon is asked, others may read the wallet
    // (refresh_sharing), unless a commit since the sharing was set has
    // changed it.
    void commit_tx(pending_tx& ptx);
    // In order; the first failure stops the list, those before it stay
    // committed.
    void commit_tx(std::vector<pending_tx>& ptx_vector);

  private:
    // =============================================================== offline
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // A sealed blob: a random 8-byte IV, the plaintext under ChaCha20 with
    // the key generate_chacha_key derives from the secret key's bytes (the
    // wallet's KDF rounds), then, when authenticated, a signature by the
    // secret key over the fast hash of IV and ciphertext.
    std::string encrypt(const char* plaintext, std::size_t len, const crypto::secret_key& skey,
                        bool authenticated = true) const;
    std::string encrypt(const quex::wipeable_string& plaintext, const crypto::secret_key& skey,
                        bool authenticated = true) const;
    // Opens a sealed blob: error::wallet_internal_error "Unexpected
    // ciphertext size" when it is shorter than the IV (and signature), and,
    // when authenticated, "Failed to authenticate ciphertext" before anything
    // is deciphered. T is std::string or quex::wipeable_string.
    template <typename T = std::string>
    T decrypt(const std::string& ciphertext, const crypto::secret_key& skey, bool authenticated = true) const;
    std::string unseal_with_view_key(const std::string& ciphertext, bool authenticated = true) const;
    using exported_transfer_details = wallet2_records::exported_transfer_details;

  public:
    // ------------------------------------- offline: output export
    // Called by: the RPC handlers.
    // "Kavrel output export", version 4, then the sealed account keys and
    // records.
    std::string export_outputs_to_str(bool all = false, std::uint32_t start = 0,
                                      std::uint32_t count = 0xffffffff) const;
    // 0 when the body holds no records or none this wallet can read.
    std::size_t import_outputs_from_str(const std::string& outputs_st);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // (index of the first record, transfers this wallet holds, records).
    // `all`: from `start` on; otherwise from the first transfer whose key
    // image is unknown or still requested (then `start` must be 0).
    std::tuple<std::uint64_t, std::uint64_t, std::vector<exported_transfer_details>> export_outputs(
        bool all = false, std::uint32_t start = 0, std::uint32_t count = 0xffffffff) const;
    // Rebuilds transfers offset, offset + 1, ... from the records and
    // derives their key images; the list takes the sender's length. Only a
    // wallet that never refreshed from a daemon may import. All or nothing:
    // a failing record changes nothing. Returns the number of transfers.
    std::size_t import_outputs(
        const std::tuple<std::uint64_t, std::uint64_t, std::vector<exported_transfer_details>>& outputs);
    // The same from full transfer records, as older exports carry them.
    std::size_t import_outputs(const std::tuple<std::uint64_t, std::uint64_t, std::vector<transfer_details>>& outputs);

  public:
    // ------------------------------------- offline: key images
    // Called by: the RPC handlers.
    using signed_tx_set = wallet2_records::signed_tx_set;
    // (index of the first transfer, its key image and a ring signature of
    // one by the output's one-time key over the image). `all`: every
    // transfer; otherwise from the first whose key image was requested.
    std::pair<std::uint64_t, std::vector<std::pair<crypto::key_image, crypto::signature>>> export_key_images(
        bool all = false) const;
    // "Kavrel key image export", version 3, then the sealed offset, account
    // keys and 96-byte records; armoured by the export format. False when
    // the file could not be written.
    bool export_key_images(const std::string& filename, bool all = false) const;
    // The file of the export above, for this account, into the import of
    // signed key images (spent status asked).
    std::uint64_t import_key_images(const std::string& filename, std::uint64_t& spent, std::uint64_t& unspent);
    // Checks every pair (image in the prime-order subgroup, signature by
    // the transfer's output key) before any change, records them, and with
    // `check_spent` takes the spent flags from the daemon and rebuilds the
    // transactions that spent them. `spent`/`unspent`: the amounts of the
    // unfrozen transfers up to the last one imported. Returns that
    // transfer's block height (0 for nothing at offset 0).
    std::uint64_t import_key_images(
        const std::vector<std::pair<crypto::key_image, crypto::signature>>& signed_key_images, std::size_t offset,
        std::uint64_t& spent, std::uint64_t& unspent, bool check_spent = true);
    // Trusted key images for transfers offset, offset + 1, ... (only those
    // in `selected_transfers` when given); false, changing nothing, when
    // they reach past the transfer list.
    bool import_key_images(std::vector<crypto::key_image> key_images, std::size_t offset = 0,
                           boost::optional<std::unordered_set<std::size_t>> selected_transfers = boost::none);
    // The key images a signed set carries; `only_selected`: just for the
    // transfers its transactions spend.
    bool import_key_images(signed_tx_set& signed_tx, std::size_t offset = 0, bool only_selected = false);

    // ------------------------------------- offline: transaction sets
    // Called by: the RPC handlers.
    // A view-only wallet hands its built transactions out as an unsigned
    // set ("Kavrel unsigned tx set", version 5, sealed under the view key):
    // the construction data (short payment ids decrypted) and the outputs
    // the signer may not know. The wallet holding the spend key rebuilds
    // and signs each one into a signed set ("Kavrel signed tx set", version
    // 5), which carries the key images of every transfer of the signer and
    // of the outputs coming back, but never a transaction secret key.
    // Readers answer bad input with false and one log line; versions 4 and
    // 3 are read only with "load_deprecated_formats".
    using unsigned_tx_set = wallet2_records::unsigned_tx_set;
    // Empty when the set cannot be serialised.
    std::string dump_tx_to_str(const std::vector<pending_tx>& ptx_vector) const;
    bool parse_unsigned_tx_from_str(const std::string& unsigned_tx_st, unsigned_tx_set& exported_txs) const;
    // sign_tx, then the sealed signed set; empty when it cannot be serialised.
    std::string sign_tx_dump_to_str(unsigned_tx_set& exported_txs, std::vector<pending_tx>& ptx,
                                    signed_tx_set& signed_txes);
    // Reads a signed set: after `accept_func` (if any) agrees, the signer's
    // key images go into the transfers and those of returning outputs are
    // kept for the scanner; `ptx` then holds the transactions to commit.
    // On false `ptx` and the wallet are as before.
    bool parse_tx_from_str(const std::string& signed_tx_st, std::vector<pending_tx>& ptx,
                           std::function<bool(const signed_tx_set&)> accept_func);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    bool save_tx(const std::vector<pending_tx>& ptx_vector, const std::string& filename) const;
    bool load_unsigned_tx(const std::string& unsigned_filename, unsigned_tx_set& exported_txs) const;
    // Signs the set in `unsigned_filename` into `signed_filename`; an
    // `accept_func` that answers false stops before anything is signed.
    // `export_raw`: each signed transaction also as hex in
    // "<signed_filename>_raw" (one) or "_raw_0", "_raw_1", ... (several).
    bool sign_tx(const std::string& unsigned_filename, const std::string& signed_filename,
                 std::vector<pending_tx>& ptx, std::function<bool(const unsigned_tx_set&)> accept_func = nullptr,
                 bool export_raw = false);
    bool sign_tx(unsigned_tx_set& exported_txs, const std::string& signed_filename, std::vector<pending_tx>& ptx,
                 bool export_raw = false);
    // Imports the set's outputs, then rebuilds each transaction with a
    // fresh transaction key. `ptx` receives the transactions with their
    // real keys; `signed_txes` the same with the placeholder key (scalar 1)
    // and no additional keys. True or throws; a set with change to an
    // address that is not this wallet's (is_own_address) throws
    // error::wallet_internal_error before anything is built.
    bool sign_tx(unsigned_tx_set& exported_txs, std::vector<pending_tx>& ptx, signed_tx_set& signed_txes);
    bool load_tx(const std::string& signed_filename, std::vector<pending_tx>& ptx,
                 std::function<bool(const signed_tx_set&)> accept_func = nullptr);
    std::string seal_with_view_key(const std::string& text, bool authenticated = true) const;

    // ------------------------------------- offline: cold-signing device
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The device signs the transactions (their construction data, short
    // payment ids decrypted) with every transfer for context; its aux data
    // per transaction comes back in `tx_device_aux`. Changes no member.
    // std::invalid_argument when the device cannot sign offline.
    void cold_sign_tx(const std::vector<pending_tx>& ptx_vector, signed_tx_set& exported_txs,
                      std::vector<quillstone::address_parse_info>& dsts_info, std::vector<std::string>& tx_device_aux);
    // Keeps each transaction's aux data under its id, for the device to
    // rebuild the transaction keys from.
    void cold_tx_aux_import(const std::vector<pending_tx>& ptx, const std::vector<std::string>& tx_device_aux);
    const std::string& set_cold_tx_aux_data(const crypto::hash& txid, const std::string& aux);
    // The device's signed key images of every transfer, imported (spent
    // status asked only of a trusted daemon); the sync time is set after
    // a complete import.
    std::uint64_t cold_key_image_sync(std::uint64_t& spent, std::uint64_t& unspent);

  public:
    // ============================================================== multisig

    // --------------------------------------- multisig: key exchange
    // Called by: the RPC handlers.
    // A wallet becomes one signer of an M-of-N wallet through N + 1 - M main
    // rounds and one verification round: make_multisig takes the others'
    // round-1 messages, exchange_multisig_keys each later round. A call
    // changes the wallet wholly or not at all: the password is checked
    // before any work, the new keys and state are made on copies, and a
    // failure while storing puts everything back as it was.

    // The round-1 message of the wallet's current keys; nothing changes.
    std::string get_multisig_first_kex_msg() const;
    std::string make_multisig(const quex::wipeable_string& password, const std::vector<std::string>& initial_kex_msgs,
                              std::uint32_t threshold);
    // With no messages once the main rounds are done: the verification
    // message again, nothing changed.
    std::string exchange_multisig_keys(const quex::wipeable_string& password,
                                       const std::vector<std::string>& kex_messages,
                                       bool force_update_use_with_caution = false);

    // ------------------------------------------- multisig: info exchange
    // Called by: the RPC handlers.
    // Each signer tells the others, for every owned output, its partial key
    // images and fresh nonce commitments, in a blob only wallets holding the
    // group's view key open: "Kavrel multisig export" and the byte 1, then
    // the sealed body.

    // Draws new nonces for every owned output (those of the previous export
    // are given up) and stores the wallet before the blob is returned, so
    // that the nonces behind the commitments others hold are on disk.
    std::string export_multisig();
    // The other signers' exports: every blob is checked before any is kept,
    // then every owned output the blobs all cover gets the co-signers'
    // entries and its full key image. Returns how many outputs that is (0:
    // nothing to update). Blobs of this signer and repeats are skipped.
    std::size_t import_multisig(std::vector<std::string> blobs);

    // ------------------------------- multisig: state and signer keys
    // Called by: the RPC handlers.

    bool has_multisig_partial_key_images() const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // Installs, for transfer `n`, the co-signers' entries (`info` is indexed
    // by co-signer, then transfer) and this signer's nonces (`multisig_k`,
    // by transfer), and makes its key image the full one.
    void update_multisig_rescan_info(const std::vector<std::vector<rct::key>>& multisig_k,
                                     const std::vector<std::vector<multisig_info>>& info, std::size_t n);
    // The key the other signers list this one under.
    crypto::public_key get_multisig_signer_public_key() const;
    crypto::public_key get_multisig_signing_public_key(const crypto::secret_key& msk) const;
    crypto::public_key get_multisig_signing_public_key(std::size_t idx) const;
    // What the message store is told of this wallet.
    mms::message_store& get_message_store() { return m_message_store; }
    const mms::message_store& get_message_store() const { return m_message_store; }
    bool any_key_image_unknown() const;

    // ------------------------------ multisig: nonces and key images
    // Called by: the engine alone; its tests reach these through wallet2_test_access.

    // The nonce record of transfer `n` for nonce `k`: L = k G, R = k Hp(P),
    // and the stored key image (partial or full).
    rct::multisig_kLRki get_multisig_kLRki(std::size_t n, const rct::key& k) const;
    // A fresh nonce record of transfer `n` with the first L/R pair not yet
    // in `used_L` of every co-signer not in `ignore_set` added in; each L
    // taken goes into `used_L` and `new_used_L`.
    rct::multisig_kLRki get_multisig_composite_kLRki(std::size_t n,
                                                     const std::unordered_set<crypto::public_key>& ignore_set,
                                                     std::unordered_set<rct::key>& used_L,
                                                     std::unordered_set<rct::key>& new_used_L) const;
    crypto::key_image get_multisig_composite_key_image(std::size_t n) const;

  public:
    // ------------------------------------------- multisig: transactions
    // Called by: the RPC handlers.
    // A transfer of a multisig wallet comes out of the builders unsigned,
    // with the creating signer's partial signatures: one attempt per set of
    // co-signers that could complete it. The set travels between signers as
    // "Kavrel multisig unsigned tx set" and the byte 1, then the body sealed
    // under the group's view key; each signer adds its share, and the one
    // that reaches the threshold completes the transactions. Every secret
    // nonce signs once: it is wiped when taken, and the nonces of outputs a
    // set spends are dropped when the set is saved or signed.
    using multisig_accept_func = std::function<bool(const multisig_tx_set&)>;

    // The blob of the set (empty when it cannot be written). Drops the
    // wallet's nonces of every output the set spends; the blob carries no
    // secret nonce.
    std::string save_multisig_tx(multisig_tx_set txs);
    bool save_multisig_tx(const multisig_tx_set& txs, const std::string& filename);
    // A new set of these transactions (build_multisig_tx_set). One larger
    // than m_max_multisig_set_size throws error::wallet_internal_error,
    // naming the group's size, and leaves the nonces in place.
    std::string save_multisig_tx(const std::vector<pending_tx>& ptx_vector);
    bool save_multisig_tx(const std::vector<pending_tx>& ptx_vector, const std::string& filename);
    // False, after one log line, for a blob that is not a set of this group,
    // names a signer outside the group or transfers this wallet does not
    // hold.
    bool parse_multisig_tx_from_str(std::string multisig_tx_st, multisig_tx_set& exported_txs) const;
    // As parse_multisig_tx_from_str, then the callback's say; a fully signed
    // set's transaction keys are kept (with "store_tx_info").
    bool load_multisig_tx(quillstone::blobdata blob, multisig_tx_set& exported_txs,
                          const multisig_accept_func& accept_func = multisig_accept_func());
    // Adds this signer's share to every attempt it takes part in; the
    // signer that reaches the threshold completes each transaction and gets
    // their ids. The wallet is stored, its used nonces gone, before the set
    // changes. True, or throws (error::multisig_export_needed when a nonce
    // the set needs is used or unknown; a store failure leaves the set as
    // it was).
    bool sign_multisig_tx(multisig_tx_set& exported_txs, std::vector<crypto::hash>& txids);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    bool load_multisig_tx_from_file(const std::string& filename, multisig_tx_set& exported_txs,
                                    const multisig_accept_func& accept_func = multisig_accept_func());
    bool sign_multisig_tx_from_file(const std::string& filename, std::vector<crypto::hash>& txids,
                                    const multisig_accept_func& accept_func = multisig_accept_func());
    // The stored nonce of transfer `idx` whose L = kG is in `used_L`, wiped
    // in place as it is taken.
    void get_multisig_k(std::size_t idx,
                        const std::unordered_set<rct::key, wallet2_records::rct_key_hash>& used_L,
                        rct::key& nonce);

  public:
    // ================================================================= proof
    // Transactions are fetched from the daemon's "/gettransactions" under
    // the daemon RPC mutex; an answer must carry exactly one transaction in
    // the list it is read from ("txs", else "txs_as_hex").

    // ------------------------------------- proof: transaction keys
    // Called by: the RPC handlers.
    // The stored keys, else those a cold-signing device rebuilds from its
    // aux data (not stored). Throws on daemon and device failures.
    bool get_tx_key(const crypto::hash& txid, crypto::secret_key& tx_key,
                    std::vector<crypto::secret_key>& additional_tx_keys);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // The keys the wallet keeps for a transaction; false for none or a zero
    // key. `additional_tx_keys` is cleared first.
    bool lookup_stored_tx_keys(const crypto::hash& txid, crypto::secret_key& tx_key,
                               std::vector<crypto::secret_key>& additional_tx_keys) const;
    // Stores the keys after checking them against the transaction the
    // daemon gives: the key must give one of its transaction public keys
    // (or, for a single destination, key times that address's spend key),
    // and the additional keys must be as many as its additional public
    // keys. Replaces earlier keys; writes no file.
    void set_tx_key(const crypto::hash& txid, const crypto::secret_key& tx_key,
                    const std::vector<crypto::secret_key>& additional_tx_keys,
                    const std::optional<quillstone::account_public_address>& single_destination = std::nullopt);
    // The transaction public key that derives the output: the first of the
    // extra, or with several the first that derives one of the wallet's
    // outputs of the transaction.
    crypto::public_key get_tx_pub_key_from_received_outs(const transfer_details& td) const;

  public:
    // ------------------------------------- proof: what a transaction paid
    // Called by: the RPC handlers.
    // The sum of the outputs paid to `address` that open their commitments,
    // found through the derivations of the secret keys; with the pool state
    // and confirmations (0 in the pool or when the daemon cannot tell).
    void check_tx_key(const crypto::hash& txid, const crypto::secret_key& tx_key,
                      const std::vector<crypto::secret_key>& additional_tx_keys,
                      const quillstone::account_public_address& address, std::uint64_t& received, bool& in_pool,
                      std::uint64_t& confirmations);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    void check_tx_key_helper(const crypto::hash& txid, const crypto::key_derivation& derivation,
                             const std::vector<crypto::key_derivation>& additional_derivations,
                             const quillstone::account_public_address& address, std::uint64_t& received,
                             bool& in_pool, std::uint64_t& confirmations);
    // No daemon call. `received` is set to 0 first.
    void check_tx_key_helper(const quillstone::transaction& tx, const crypto::key_derivation& derivation,
                             const std::vector<crypto::key_derivation>& additional_derivations,
                             const quillstone::account_public_address& address, std::uint64_t& received) const;
    // Whether the output pays `address` through the main derivation or the
    // additional one of its index; `derivation` gets the one that matched.
    bool is_out_to_acc(const quillstone::account_public_address& address, const crypto::public_key& out_key,
                       const crypto::key_derivation& derivation,
                       const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index,
                       const std::optional<crypto::view_tag>& view_tag_opt,
                       crypto::key_derivation& matched_derivation) const;

  public:
    // ------------------------------------- proof: transaction proofs
    // Called by: the RPC handlers.
    // "OutProofV2" (from the transaction keys, for another's address) or
    // "InProofV2" (from the view key, for one of the wallet's addresses),
    // then per transaction public key the base58 shared secret and
    // signature, bound to the transaction id and `message`. Throws
    // error::wallet_internal_error when the address receives nothing.
    std::string get_tx_proof(const quillstone::transaction& tx, const crypto::secret_key& tx_key,
                             const std::vector<crypto::secret_key>& additional_tx_keys,
                             const quillstone::account_public_address& address, bool is_subaddress,
                             const std::string& message) const;
    std::string get_tx_proof(const crypto::hash& txid, const quillstone::account_public_address& address,
                             bool is_subaddress, const std::string& message);
    // False when no signature holds; otherwise true with what the address
    // received through the entries that hold. Throws
    // error::wallet_internal_error for a malformed proof.
    bool check_tx_proof(const quillstone::transaction& tx, const quillstone::account_public_address& address,
                        bool is_subaddress, const std::string& message, const std::string& sig_str,
                        std::uint64_t& received) const;
    bool check_tx_proof(const crypto::hash& txid, const quillstone::account_public_address& address,
                        bool is_subaddress, const std::string& message, const std::string& sig_str,
                        std::uint64_t& received, bool& in_pool, std::uint64_t& confirmations);
    // Texts carry keys and signatures as base58 without separators (a
    // 32-byte value is 44 characters, a 64-byte signature 88), so they are
    // cut by fixed lengths after a fixed header. A well-formed proof that
    // does not verify answers false; malformed input throws.

    // ------------------------------------------ proof: message signatures
    // Called by: the RPC handlers.

    // Which key signs; also the mode byte of the message hash.
    enum message_signature_type_t : std::uint8_t
    {
      spend = 0,
      view = 1,
    };
    // All fields zero (false, 0, false, spend) for a signature that fails.
    struct message_signature_result_t
    {
      bool good = false;
      std::uint32_t version = 0;  // 1 for "SigV1", 2 for "SigV2"
      bool old = false;           // version 1
      message_signature_type_t signature_type = spend;
    };

    // "SigV2" and the signature, by the chosen key of the address at
    // `index`. Throws std::runtime_error for a type other than spend/view.
    std::string sign(const std::string& data, message_signature_type_t signature_type,
                     quillstone::subaddress_index index = {0, 0}) const;
    // Reads "SigV2" and "SigV1"; never throws for a bad signature.
    message_signature_result_t verify(const std::string& data, const quillstone::account_public_address& address,
                                      const std::string& signature) const;
    // Also called by the message-signature fuzz target.
    bool verify_with_public_key(const std::string& data, const crypto::public_key& public_key,
                                const std::string& signature) const;

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // "SigMultisigPkV1" and the signer key's signature over the data's
    // hash. Throws std::runtime_error unless the wallet is multisig.
    std::string sign_multisig_participant(const std::string& data) const;

  public:
    // -------------------------------------------------- proof: spend proofs
    // Called by: the RPC handlers.
    // "SpendProofV1" and, per key input and ring member, a ring signature by
    // the wallet's real output over the id and the message.

    // Throws for a watch-only wallet, a transaction the wallet did not make
    // and every daemon failure.
    std::string get_spend_proof(const crypto::hash& txid, const std::string& message);
    // False for a wrong length or a signature that fails; throws for a bad
    // header or encoding and daemon failures.
    bool check_spend_proof(const crypto::hash& txid, const std::string& message, const std::string& sig_str);

  private:
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    using reserve_proof_entry = wallet2_records::reserve_proof_entry;

  public:
    // ------------------------------------------------ proof: reserve proofs
    // Called by: the RPC handlers.

    // "ReserveProofV2" and base58 of the entries and the spend-key
    // signatures. Without `account_minreserve`, every unspent, unfrozen
    // output; with it, the fewest of that account that cover the amount.
    std::string get_reserve_proof(const boost::optional<std::pair<std::uint32_t, std::uint64_t>>& account_minreserve,
                                  const std::string& message);
    // `total` and `spent` are written once both daemon answers are in.
    bool check_reserve_proof(const quillstone::account_public_address& address, const std::string& message,
                             const std::string& sig_str, std::uint64_t& total, std::uint64_t& spent);

  private:
    // ------------------------------------------------ light wallet
    // Called by: the engine alone; its tests reach these through wallet2_test_access.
    // A light-wallet server scans for the wallet; every request carrying
    // the view key goes only to a loopback address or over verified TLS.

    bool light_wallet_login(bool& new_address);
    bool light_wallet_import_wallet_request(COMMAND_RPC_IMPORT_WALLET_REQUEST::response& response);
    bool light_wallet_get_address_info(COMMAND_RPC_GET_ADDRESS_INFO::response& response);
    // The server's history into payments, outgoing records and balances.
    void light_wallet_get_address_txs();
    // The genesis block of the wallet's network; false when it cannot be
    // built from the network's settings.
    bool make_genesis_block(quillstone::block& b) const;
    // Replaces the transfers with the server's unspent outputs, each checked
    // against the wallet's keys (one not the wallet's is dropped).
    void light_wallet_get_unspent_outs();
    // False (outputs untouched) for an empty string.
    bool light_wallet_parse_rct_str(const std::string& rct_string, const crypto::public_key& tx_pub_key,
                                    std::uint64_t internal_output_index, rct::key& decrypted_mask,
                                    rct::key& rct_commit, bool decrypt) const;
    // One ring per selected transfer from the server's random outputs,
    // sorted by global index.
    void light_wallet_get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                               const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count);

    // ==================================================== private operations

    wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended, wallet2_services services,
            quex::net_utils::http::http_client_factory& http_client_factory);

    // ------------------------- the engine's own steps of the public sections

    // setup: daemon
    bool check_version(std::uint32_t* version, bool* wallet_is_outdated, bool* daemon_is_outdated);
    // A daemon whose fork list differs from the wallet's table is accepted
    // only while the first fork one side lacks is still ahead of the
    // daemon's height and target height.
    bool check_hard_fork_version(quillstone::network_type nettype,
                                 const std::vector<std::pair<std::uint8_t, std::uint64_t>>& daemon_hard_forks,
                                 std::uint64_t height, std::uint64_t target_height, bool* wallet_is_outdated,
                                 bool* daemon_is_outdated);
    // `earliest_height` is written only when the daemon answered.
    void get_fork_earliest_height(std::uint8_t version, std::uint64_t& earliest_height);
    // The text every paid daemon request carries in its "client" field: the
    // RPC-payment signature of the wallet's client key, fresh for each call.
    std::string get_client_signature() const;
    std::string get_rpc_status(const std::string& status) const;

    // file: passwords and keys
    void derive_password_key(const quex::wipeable_string& password, crypto::chacha_key& key) const;

    // file: locks
    bool is_background_keys_file_locked() const;

    // file: keys file
    // The password is checked against the cache key (error::invalid_password)
    // before anything is written. True when the file was replaced.
    bool store_keys(const std::string& keys_file_name, const quex::wipeable_string& password,
                    bool watch_only = false);
    // Under the given key, unchecked (the background-sync keys file).
    bool store_keys(const std::string& keys_file_name, const crypto::chacha_key& key, bool watch_only,
                    bool background_keys_file);
    boost::optional<keys_file_data> get_keys_file_data(const quex::wipeable_string& password, bool watch_only);
    // The enciphered document; nothing when a part could not be written.
    boost::optional<keys_file_data> get_keys_file_data(const crypto::chacha_key& key, bool watch_only,
                                                       bool background_keys_file) const;
    // A file named as the wallet's own keys file (or, with the flag, its
    // background keys file) takes the wallet's lock with it.
    bool store_keys_file_data(const std::string& keys_file_name, const keys_file_data& keys_file_data,
                              bool background_keys_file = false);
    bool load_keys_buf(const std::string& keys_buf, const quex::wipeable_string& password);
    // The wallet changes only when the keys load and check: false for a
    // malformed document, error::invalid_password for a wrong password, and
    // the object (with the process's decimal point) as it was. `key_out`
    // gets the file's key when its secret keys were stored plain.
    bool load_keys_buf(const std::string& keys_buf, const quex::wipeable_string& password,
                       boost::optional<crypto::chacha_key>& key_out);

    // background
    void write_background_sync_wallet(const quex::wipeable_string& wallet_password,
                                      const quex::wipeable_string& background_cache_password);
    // The background keys file under the custom background key; it keeps
    // the wallet's lock. Off mainnet the address file too, when missing.
    void store_background_keys(const crypto::chacha_key& custom_background_key);
    // The wallet's cache without its user data, as the background wallet's
    // cache, with a fresh record or (false) this wallet's.
    void store_background_cache(const crypto::chacha_key& custom_background_key, bool do_reset_background_sync_data);
    // Destinations, frozen flags, transaction keys, notes, address book,
    // labels, attributes and tags.
    void wipe_user_data();
    // The last step of opening: a newer background scan is merged.
    void process_background_cache_on_open();
    // Keeps the first of two equal ids.
    void replace_confirmed_txs(const std::list<std::pair<crypto::hash, confirmed_transfer_details>>& confirmed_txs);
    // (offset, genesis id, ids held from the offset on)
    std::tuple<std::uint64_t, crypto::hash, std::vector<crypto::hash>> export_hashchain() const;

    // account: unlock rules
    // An unlock time below 500000000 is a height, else a UNIX time compared
    // with the daemon's adjusted time (the local clock when the daemon cannot
    // tell) plus a minute or two of leeway.
    bool is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height);

    // account: creating and restoring
    // The keys file (error::file_save_error when it cannot be written) and,
    // when asked, the address file (only logged when it cannot).
    void create_keys_file(const std::string& wallet, bool watch_only, const quex::wipeable_string& password,
                          bool create_address_file);
    // A plain single-signer wallet on that kind of device.
    void init_type(hw::device::device_type device_type);
    // Where a new wallet starts scanning: the clock estimate, bounded by
    // the daemon's target height, raised to its height.
    std::uint64_t estimate_blockchain_height();

    // scan: outputs
    // Whether some key input spends one of the wallet's known key images.
    bool tx_spends_owned_output(const quillstone::transaction& tx) const;

    // scan: detach
    // After a detach that no re-processing follows at once (a branch
    // switch, a block whose scan failed): each outgoing record detached goes
    // back among the unconfirmed ones, pending as if just sent (pending in
    // the pool when the update's pool answer lists it), with its
    // destinations, payment id and amounts, and its inputs are spent again
    // (in the pool). When the transaction is mined again the record is
    // confirmed as it was; when it is not, it fails as any sent transfer
    // that leaves the pool.
    void return_detached_to_pending(detached_blockchain_data& dbd);

    // rescan: transactions by id
    // Fetched 100 ids a request, pruned; the answers must be exactly the ids
    // asked for, each once.
    tx_entry_data get_tx_entries(const std::unordered_set<crypto::hash>& txids);
    // Refuses mined transactions the daemon places at or above its own top
    // block, with the height it reports now.
    void check_tx_heights(const tx_entry_data& txs);
    // Processes entries already in chain order; those in `reprocess_txids`
    // raise no events. Outgoing records get back the destinations `dbd` kept.
    void process_scan_txs(const std::vector<process_tx_entry_t>& entries, std::size_t requested,
                          const std::unordered_set<crypto::hash>& reprocess_txids, detached_blockchain_data& dbd);

    // refresh
    std::uint64_t get_daemon_blockchain_target_height(std::string& err);

    // refresh: chain and blocks
    std::shared_ptr<output_tracker_cache_t> create_output_tracker_cache() const;
    // The catch-up of fast_refresh on any chain: appends the daemon's ids
    // until `chain` reaches `stop_height`, the daemon has fewer than four
    // more, its ids part from the chain's, or a stop is asked for.
    void append_block_ids(hashchain& chain, std::uint64_t stop_height, std::uint64_t& blocks_start_height,
                          std::list<crypto::hash>& short_chain_history);
    void pull_blocks(bool first, bool try_incremental, std::uint64_t start_height, std::uint64_t& blocks_start_height,
                     const std::list<crypto::hash>& short_chain_history,
                     std::vector<quillstone::block_complete_entry>& blocks,
                     std::vector<quillstone::COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices>& o_indices,
                     std::uint64_t& current_height);
    void pull_hashes(std::uint64_t start_height, std::uint64_t& blocks_start_height,
                     const std::list<crypto::hash>& short_chain_history, std::vector<crypto::hash>& hashes);
    void parse_block_round(const quillstone::blobdata& blob, quillstone::block& bl, crypto::hash& bl_id,
                           bool& error) const;
    // What a pulled block proves by itself, refused as a wrong daemon
    // response (error::wallet_internal_error) otherwise: its coinbase names
    // `height`, it follows `previous` (the block before it in the batch, if
    // any), and it carries as many transactions and output index lists as it
    // lists. Its transactions are checked against the block's ids as they
    // are parsed.
    void check_pulled_block(std::uint64_t height, const quillstone::block_complete_entry& entry,
                            const parsed_block& pb, const parsed_block* previous) const;
    // Folds a batch into the wallet: the scan data of every transaction is
    // prepared on the compute pool, then each block is scanned in order. A
    // block the wallet holds under another id starts a reorganisation (at
    // most m_max_reorg_depth blocks deep).
    void process_parsed_blocks(std::uint64_t start_height, const std::vector<quillstone::block_complete_entry>& blocks,
                               const std::vector<parsed_block>& parsed_blocks, std::uint64_t& blocks_added,
                               output_tracker_cache_t* output_tracker_cache = nullptr);
    // The block just above the wallet's chain: its transactions scanned (but
    // for a block the refresh heights skip), then its id appended. A block
    // whose scan fails is not appended.
    void process_new_blockchain_entry(const quillstone::block& b, const quillstone::block_complete_entry& bche,
                                      const parsed_block& parsed_block, const crypto::hash& bl_id,
                                      std::uint64_t height, const std::vector<tx_cache_data>& tx_cache_data,
                                      std::size_t tx_cache_data_offset,
                                      output_tracker_cache_t* output_tracker_cache = nullptr);
    void handle_reorg(std::uint64_t height, output_tracker_cache_t* output_tracker_cache = nullptr);

    // refresh: the pool
    // What the daemon's pool holds: the state of the wallet's own unmined
    // transfers, the incoming payments that left it, and the new pool
    // transactions (into `process_txs`, for process_pool_state).
    void update_pool_state(std::vector<pool_entry>& process_txs, bool refreshed = false,
                           bool try_incremental = false);
    void update_pool_state_by_pool_query(std::vector<pool_entry>& process_txs, bool refreshed = false);
    // The pool part of the first pull of a refresh, when there is one.
    void take_pulled_pool();
    // refresh: the phases of one call. A light wallet asks its server; a
    // full one first catches its block ids up to the start height, then
    // scans one batch while the next is pulled until the top is reached,
    // pulls again from its own history after a failure (three times), and
    // at the end scans the pool and forgets the multisig rescan data.
    struct refresh_batches;
    void refresh_light_wallet();
    void catch_up_block_ids(bool trusted_daemon, std::uint64_t start_height, refresh_batches& batches);
    // False when the loop ends: no blocks, or the pull reached the top.
    bool refresh_next_batch(refresh_batches& batches, bool try_incremental, std::uint64_t& blocks_fetched);
    // Only from a handler: rethrows the failure being handled once the
    // retries are spent or the refresh is asked to pause.
    void retry_refresh_pull(refresh_batches& batches);
    void finish_refresh(bool check_pool, std::uint64_t blocks_fetched);
    bool refresh_paused() const;
    void process_pool_info_extent(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response& res,
                                  std::vector<pool_entry>& process_txs, bool refreshed);
    // An answer of the pool's changes since the mark `since` whose time is
    // below it: the daemon's clock went back, and what entered its pool
    // while the clock read below the mark is not among the changes. The
    // whole pool is then asked for.
    static bool pool_changes_behind_mark(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response& res,
                                         std::uint64_t since);
    void update_pool_state_from_pool_data(bool incremental, const std::vector<crypto::hash>& removed_pool_txids,
                                          const std::vector<pool_entry>& added_pool_txs,
                                          std::vector<pool_entry>& process_txs, bool refreshed);
    // Scans the pool transactions, remembering their ids (two generations of
    // at most 5000 ids).
    void process_pool_state(const std::vector<pool_entry>& txs);
    // The key images an outgoing record's transfer spends: its
    // transaction's key inputs, or, when the prefix holds none (a record a
    // block scan made of a transfer another copy of the wallet sent), its
    // rings' key images.
    static std::vector<crypto::key_image> record_key_images(const quillstone::transaction_prefix& tx,
                                                            const std::vector<wallet2_records::ring_record>& rings);
    // Marks spent in the pool (height 0) the owned outputs an outgoing
    // record's transfer spends (record_key_images), but for those marked
    // spent already, whose mark and height stay.
    void spend_record_inputs_in_pool(const quillstone::transaction_prefix& tx,
                                     const std::vector<wallet2_records::ring_record>& rings);
    // Whether the current update's pool answer lists the transaction
    // (m_sync.m_pool_listed).
    bool listed_in_pool(const crypto::hash& txid) const;
    // The daemon's pool holds the transfer's transaction: pending in the
    // pool. A failed one's inputs are spent again, but for those marked
    // spent since by something else, whose mark (and height) stays.
    void mark_in_pool(const crypto::hash& txid, unconfirmed_transfer_details& utd);
    // The wallet's unmined transfers against what the daemon's pool holds
    // (the update's listing, and with the pool's changes since the mark,
    // those that left it): each one's state, then the failing of those
    // overdue.
    void settle_unconfirmed_transfers(bool incremental, const std::vector<crypto::hash>& removed_pool_txids,
                                      bool refreshed);
    // An unmined transfer: seen in the pool, or out of it (`left_pool`: the
    // daemon's answer shows it is not there now), a transfer seen there
    // then pending again. True when it is pending, not seen in the pool and
    // sent more than 500 s ago (with `refreshed`): due to be asked about.
    bool process_unconfirmed_transfer(const crypto::hash& txid, unconfirmed_transfer_details& tx_details,
                                      bool seen_in_pool, bool left_pool, std::time_t now, bool refreshed);
    // The overdue transfers against what the daemon says of their inputs'
    // key images. One stays pending, to be asked again at the next update,
    // while an input is spent in the daemon's pool (or has a status the
    // wallet cannot read), or is an owned output spent in the daemon's
    // chain that the wallet has not seen spent in a block. Otherwise it
    // fails, freeing the owned inputs the daemon says are unspent and the
    // wallet did not see spent in a block (its own mark's height, or a
    // mined record of its own spending the key image). When the daemon
    // cannot say, the transfers stay as they are.
    void fail_overdue_transfers(const std::vector<crypto::hash>& overdue);
    void remove_obsolete_pool_txs(const std::vector<crypto::hash>& txids, bool remove_if_found);
    bool accept_pool_tx_for_processing(const crypto::hash& txid);

    // rescan
    // The daemon's "/is_key_image_spent" status of each key image, in order
    // (0 unspent, 1 spent in the chain, 2 spent in the pool), 1000 a
    // request; throws as any paid daemon call does, and when an answer does
    // not hold one status per key image.
    std::vector<std::uint64_t> key_images_spent_status(const std::vector<crypto::key_image>& key_images);
    // Keccak-256 of txid, output index in the transaction, global output
    // index and amount (integers 8 bytes LE).
    void hash_transfer_details(const transfer_details& td, crypto::hash& hash) const;
    // After a soft rescan that kept the key image map: the first
    // `transfer_height` outputs must hash to `hash`, else the wallet is
    // cleared (key images too) and error::wallet_internal_error thrown.
    void finish_rescan_bc_keep_key_images(std::uint64_t transfer_height, const crypto::hash& hash);

    // send: inputs
    // Spendable outputs (not spent, not frozen, no partial key image,
    // unlocked) that the filter accepts.
    std::vector<std::size_t> select_available_outputs(const std::function<bool(const transfer_details&)>& f);
    // Spendable outputs whose amount the daemon has at least `count` outputs
    // of (`atleast`), or fewer (not `atleast`).
    std::vector<std::size_t> select_available_outputs_from_histogram(std::uint64_t count, bool atleast,
                                                                     bool unlocked, bool allow_rct);
    void device_show_address(std::uint32_t account_index, std::uint32_t address_index,
                             const std::optional<crypto::hash8>& payment_id);

    // send: one pre-RingCT transaction
    // As transfer_selected_rct, for a transaction without RingCT: amounts
    // in the clear, outputs cut by `destination_split_strategy`, dust
    // handled by `dust_policy` (into the fee, or paid to its address), no
    // change output when there is no change, and inputs kept in the order
    // of `selected_transfers`. Refused for a multisig wallet.
    void transfer_selected(const std::vector<quillstone::tx_destination_entry>& dsts,
                           const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                           std::vector<std::vector<get_outs_entry>>& outs,
                           std::unordered_set<crypto::public_key>& valid_public_keys_cache, std::uint64_t fee,
                           const std::vector<std::uint8_t>& extra, split_strategy destination_split_strategy,
                           const tx_dust_policy& dust_policy, quillstone::transaction& tx, pending_tx& ptx,
                           bool use_view_tags);

    // send: sweeps
    // Spends every output of the two lists (transfer indices, non-dust and
    // dust) to `address`, in transactions of at most two thirds of the
    // weight limit, each paying all its inputs hold less its fee over
    // `outputs` equal outputs. Checked against the total swept and returned
    // unsent; an empty list for two empty lists. A transaction that cannot
    // pay its own fee fails the whole call (error::wallet_internal_error).
    std::vector<pending_tx> create_transactions_from(const quillstone::account_public_address& address,
                                                     bool is_subaddress, std::size_t outputs,
                                                     std::vector<std::size_t> unused_transfers_indices,
                                                     std::vector<std::size_t> unused_dust_indices,
                                                     std::size_t fake_outs_count, std::uint32_t priority,
                                                     const std::vector<std::uint8_t>& extra);

    // multisig: state and signer keys
    mms::multisig_wallet_state get_multisig_wallet_state() const;

    // multisig: transactions
    // The transactions, with this signer's keys recorded in every attempt
    // and this signer in m_signers.
    multisig_tx_set build_multisig_tx_set(const std::vector<pending_tx>& ptx_vector) const;
    bool sign_multisig_tx_and_save(multisig_tx_set& exported_txs, const std::string& filename,
                                   std::vector<crypto::hash>& txids);

    // light wallet
    bool light_wallet_key_image_is_ours(const crypto::key_image& key_image, const crypto::public_key& tx_public_key,
                                        std::uint64_t out_index);

    // setup: options
    static boost::optional<password_container> get_password(const boost::program_options::variables_map& vm,
                                                            const password_prompter& password_prompter, bool verify);
    static std::unique_ptr<wallet2> make_basic(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services, bool files_read_only = false);
    // make_from_file's two forms.
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_loaded(const boost::program_options::variables_map& vm, bool unattended, const std::string& wallet_file,
                const password_prompter& password_prompter, const wallet2_services& services, bool files_read_only);

    // setup: device
    void chacha_key_from_secret_keys(crypto::chacha_key& key) const;

    // account: the first steps of every creating form (clear, file names,
    // no wallet or keys file there yet)
    void prepare_new_wallet(const std::string& wallet);
    // account: runs the steps that write the new wallet's files; when one
    // throws, the files it wrote are removed, so that a wallet is created
    // whole or not at all
    void write_new_wallet(const std::string& wallet, const std::function<void()>& steps);
    // account: the record of how far each account's subaddress keys run,
    // made from the table when it is missing or no longer fits it; and its
    // drop, for whoever replaces or clears the table.
    struct subaddress_fill_state;
    subaddress_fill_state& subaddress_fill();
    bool subaddress_fill_fits();
    void drop_subaddress_fill();
    // account: the chain height of the unlock rules, and the daemon's
    // adjusted time or, when it gives none, the local clock
    std::uint64_t unlock_chain_height() const;
    std::uint64_t adjusted_time_or_local_clock();
    // account: the balance book (m_sync.m_balances) follows the output list:
    // an output's state after it changed (its index may be the list's new
    // last), the whole list after outputs went, moved or came in bulk, and
    // the locked entries the chain passed. A book that does not cover the
    // list (a size that differs, a chain height below what it was built
    // at) is not read: the balances are then counted output by output, as
    // the recount does.
    void balance_changed(std::size_t idx);
    void rebuild_balances();
    void prune_balances();
    bool balance_book_fits() const;
    std::map<std::uint32_t, std::uint64_t> recount_balance_per_subaddress(std::uint32_t index_major,
                                                                          bool strict) const;
    std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>
    recount_unlocked_balance_per_subaddress(std::uint32_t index_major, bool strict);
    // What pending transfers and pool payments add to the account's
    // balances that are not strict.
    void add_unconfirmed_balances(std::uint32_t index_major, std::map<std::uint32_t, std::uint64_t>& amounts) const;

    // lifecycle: a uniformly random non-zero scalar from the random source
    crypto::secret_key random_scalar() const;

    // setup: daemon, what one direct daemon call borrows of the engine
    daemon_link make_daemon_link();

    // scan: the phases of process_new_transaction over its working state
    // (wallet2_scan_state.h). What the outputs found under one transaction
    // key will do is decided first; it is recorded, with the spends, only
    // once every check of the transaction has passed.
    struct new_tx_scan;
    void plan_received_outputs(new_tx_scan& scan, std::size_t pk_index, const std::vector<std::size_t>& outs);
    void check_received_amounts(new_tx_scan& scan) const;
    // The fee, and the sums of the amounts the transaction spends of the
    // wallet's outputs: refused (error::wallet_internal_error) when a sum
    // would wrap.
    void check_tx_amounts(new_tx_scan& scan) const;
    void record_received_outputs(new_tx_scan& scan);
    // Spends of owned outputs, rings naming them, the outgoing record, the
    // change taken out of what counts as received, the payments, and the
    // notification command.
    void process_spends_and_payments(new_tx_scan& scan);
    // The owned output an input of transaction `txid` spends, if any: never
    // one that same transaction made, which it cannot spend (an untrusted
    // daemon's transaction naming its own output's key image).
    std::optional<std::size_t> owned_output_spent(const crypto::key_image& key_image, const crypto::hash& txid) const;
    void record_spend(new_tx_scan& scan, const quillstone::txin_to_key& in, std::size_t transfer);
    void record_ring_uses(const new_tx_scan& scan, const quillstone::txin_to_key& in, bool own_key_image);
    void record_outgoing_tx(new_tx_scan& scan);
    void drop_change_from_received(new_tx_scan& scan);
    crypto::hash received_payment_id(const new_tx_scan& scan);
    void record_payments(new_tx_scan& scan, const crypto::hash& payment_id);
    // Remembers the transaction for the next full scan of a background
    // wallet, once; `what` names why in the records.
    void add_background_synced_tx(const new_tx_scan& scan, const char* what);
    // scan: the ids of the transactions whose transfers, payments or
    // confirmed records a detach at `height` removes.
    std::unordered_set<crypto::hash> txids_at_or_above(std::uint64_t height) const;
    // scan: a wallet whose spend key is enciphered in memory asks the event
    // callback for its password (`pool`: the output is in the pool) before
    // its first key image of a refresh, and keeps the keys deciphered in
    // m_sync.m_refresh_keys_unlocker until the refresh ends. No answer or a
    // wrong one throws error::password_needed.
    void unlock_keys_for_key_images(bool pool);

    // send: what one build made, as both builders hand it to
    // make_pending_tx.
    struct built_tx
    {
      const quillstone::transaction& tx;
      std::uint64_t fee = 0;
      std::uint64_t dust = 0;
      bool dust_added_to_fee = false;
      const quillstone::tx_destination_entry& change_dts;
      std::vector<std::uint64_t> spent;  // transfer indices in input order
      const crypto::secret_key& tx_key;
      const std::vector<crypto::secret_key>& additional_tx_keys;
      const std::vector<quillstone::tx_destination_entry>& dsts;
      const std::vector<quillstone::tx_source_entry>& sources;
      const std::vector<quillstone::tx_destination_entry>& splitted_dsts;
      bool use_rct = true;
      bool use_view_tags = false;
      rct::RCTConfig rct_config{};
      std::uint32_t subaddr_account = 0;
      const std::vector<std::size_t>& selected_transfers;
    };
    // send: fills the pending record and its construction data from a build
    // (the multisig members are the RingCT builder's own).
    void make_pending_tx(const built_tx& built, pending_tx& ptx) const;
    // send: the forks and fees in force for one transfer or sweep, asked
    // of the daemon once when it starts, and what they make of a
    // transaction's weight and fee.
    struct send_context
    {
      std::uint64_t upper_transaction_weight_limit = 0;
      bool fee_per_weight = false;
      bool use_rct = false;
      bool bulletproof = false;
      bool bulletproof_plus = false;
      bool clsag = false;
      bool use_view_tags = false;
      rct::RCTConfig rct_config{};
      std::uint64_t base_fee = 0;
      std::uint64_t fee_quantization_mask = 1;

      std::uint64_t weight_estimate(std::size_t n_inputs, std::size_t n_outputs, std::size_t fake_outputs_count,
                                    std::size_t extra_size) const;
      // By weight from the forks that charge so, else by size.
      std::uint64_t fee_of_built(const quillstone::transaction& tx, std::size_t blob_size) const;
    };
    // `rct_allowed` false keeps the build off RingCT whatever the forks
    // (a sweep without decoys).
    send_context make_send_context(std::uint32_t priority, bool rct_allowed);
    // send: rethrows the failure being handled, or error::daemon_timeout
    // naming `request` when the last daemon call got no answer in time and
    // the failure is not one of the transfer's own (a transfer_error says
    // what is wrong with the request or the transaction).
    [[noreturn]] void rethrow_send_failure(const char* request) const;
    // send: holds the key device for one transfer or sweep and puts it back
    // to its idle mode when the call leaves, however it leaves.
    class send_device_session
    {
    public:
      explicit send_device_session(hw::device& device) : m_device(device), m_lock(device) {}
      ~send_device_session() { m_device.set_mode(hw::device::none); }
      send_device_session(const send_device_session&) = delete;
      send_device_session& operator=(const send_device_session&) = delete;

    private:
      hw::device& m_device;
      std::lock_guard<hw::device> m_lock;
    };
    // send: one build of `selected` paying `dsts` with `fee`, RingCT or not
    // as `ctx` says, into fresh `tx` and `ptx`; returns the blob size.
    std::size_t build_planned_tx(const send_context& ctx, const std::vector<quillstone::tx_destination_entry>& dsts,
                                 const std::vector<std::size_t>& selected, std::size_t fake_outputs_count,
                                 std::uint64_t fee, const std::vector<std::uint8_t>& extra,
                                 std::vector<std::vector<get_outs_entry>>& rings,
                                 std::unordered_set<crypto::public_key>& valid_public_keys_cache,
                                 quillstone::transaction& tx, pending_tx& ptx);
    // send: the outputs a transfer or sweep may spend, by subaddress: each
    // list holds (minor index, transfer indices in list order), its groups
    // in the order their first output is met.
    using subaddress_outputs = rules::subaddress_outputs;
    using spendable_groups = rules::spend_groups;
    // Unspent, unfrozen, whole-key-image, unlocked outputs of the account's
    // subaddresses `minors` (empty: every one), RingCT ones only with
    // `use_rct`, none below `fractional_threshold` when the wallet ignores
    // fractional outputs, and only those `wanted` accepts.
    spendable_groups spendable_outputs(std::uint32_t subaddr_account, const std::set<std::uint32_t>& minors,
                                       std::uint64_t fractional_threshold, bool use_rct,
                                       const std::function<bool(std::size_t, const transfer_details&)>& wanted);
    // send: what the planning rules read of each owned output, in list order.
    std::vector<rules::plan_input> plan_inputs() const;
    // send: the subaddresses a transfer spends from (every one of the
    // account with a balance when none are given) and their unlocked
    // balances. Throws not_enough_money, then not_enough_unlocked_money,
    // unless their balances cover `needed_money` and `min_fee` as
    // rules::check_balance_covers says.
    struct transfer_sources
    {
      std::set<std::uint32_t> subaddr_indices;
      std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> unlocked;
    };
    transfer_sources check_transfer_sources(std::uint32_t subaddr_account, std::set<std::uint32_t> subaddr_indices,
                                            std::uint64_t needed_money, std::uint64_t min_fee,
                                            bool fee_from_destinations);
    // send: the outputs a transfer may spend, richest subaddress first.
    spendable_groups transfer_spend_groups(std::uint32_t subaddr_account, const transfer_sources& sources,
                                           std::uint64_t fractional_threshold, bool use_rct);
    // send: the fixed terms of a transfer's plan, from the forks and the
    // wallet's settings.
    rules::transfer_plan_terms transfer_terms(const send_context& ctx, std::uint64_t needed_money,
                                              const unique_index_container& subtract_fee_from_outputs) const;
    // send: RingCT inputs that pay `wanted` alone or as a pair (none when
    // there are no such), their subaddress brought to the front of `groups`.
    std::vector<std::size_t> preferred_transfer_inputs(std::uint64_t wanted, std::uint32_t subaddr_account,
                                                       const std::set<std::uint32_t>& subaddr_indices,
                                                       spendable_groups& groups);
    // send: the builds of one plan: the rings of the inputs being tried
    // (fetched again once an input is added), the rings of each accepted
    // trial, which its final build reuses, and the output keys already
    // checked, shared by every build of the call.
    struct plan_builds
    {
      std::vector<std::vector<get_outs_entry>> outs;
      std::vector<std::vector<std::vector<get_outs_entry>>> accepted_outs;
      std::unordered_set<crypto::public_key> valid_public_keys_cache;

      // The rings of the last trial become those of planned transaction
      // `tx_number`.
      void accept(std::size_t tx_number);
    };
    // send: the build callback of the planning rules: a trial build on the
    // rings of `builds` (fetched again when the inputs are new), and what it
    // says of its fee, change, dust and weight. Holds references to its
    // arguments.
    rules::trial_build_fn trial_builder(const send_context& ctx, plan_builds& builds, std::size_t fake_outputs_count,
                                        const std::vector<std::uint8_t>& extra);
    // send: the engine's random source as the rules keep it: a copy of the
    // source would fork its state.
    rules::random_bytes_fn shared_random_bytes();
    // send: a planned transaction as its final build takes it: its inputs,
    // its destinations with the fee taken out and the fee of its accepted
    // trial.
    struct final_plan
    {
      const std::vector<std::size_t>& selected_transfers;
      std::vector<quillstone::tx_destination_entry> dsts;
      std::uint64_t fee = 0;
    };
    // send: logs the plan's totals, puts the device in its final mode and
    // builds each plan once more with its own fee and the rings of its
    // accepted trial (the fee is not computed again); logs each transaction
    // and returns them in order.
    std::vector<pending_tx> build_final_txes(const send_context& ctx, const std::vector<final_plan>& plans,
                                             plan_builds& builds, std::uint64_t accumulated_fee,
                                             std::uint64_t accumulated_change, std::size_t fake_outputs_count,
                                             const std::vector<std::uint8_t>& extra);
    // send: the fork question as the rules take it
    rules::fork_rules_fn fork_question();
    // send: throws unless the pending transaction's inputs name distinct
    // transfers of this wallet, one per input, each spent by it.
    void check_commit_inputs(const pending_tx& ptx) const;
    // send: a transaction the daemon accepted, or may hold, as the wallet
    // keeps it: unconfirmed and outgoing, its keys and destinations (with
    // "store_tx_info"), its inputs spent, their multisig nonces wiped.
    void record_sent_tx(const pending_tx& ptx, const crypto::hash& txid, std::uint64_t inputs_total);
    // send: the same, for a transaction the wallet holds unmined already
    // (`utd`): the daemon took it again, or may have, so its 500 s count
    // from now, its record and rings staying the first send's; a failed one
    // is pending again, its inputs spent but for those already marked. The
    // multisig nonces are wiped either way.
    void record_sent_again(const pending_tx& ptx, const crypto::hash& txid, unconfirmed_transfer_details& utd);

    // send: decoys, the stages of one selection. Rings already stored, by
    // key image, as absolute indices.
    using known_rings_map = std::unordered_map<crypto::key_image, std::vector<std::uint64_t>>;
    using fetched_outputs = std::vector<quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::outs_entry>;
    // Appends the output's section of the request (sorted) and the same
    // entries in the order chosen. A known ring that lacks the real output
    // is dropped from `known_rings`: a new ring is planned to replace it.
    void pick_decoy_indices(const rules::decoy_plan_context& ctx, const transfer_details& td,
                            known_rings_map& known_rings, std::vector<quillstone::get_outputs_out>& request,
                            std::vector<quillstone::get_outputs_out>& secret_picking_order) const;
    // The daemon's outputs for every entry of the request, in order.
    fetched_outputs fetch_decoy_outputs(const std::vector<quillstone::get_outputs_out>& request);
    void complete_rings(std::vector<std::vector<get_outs_entry>>& outs,
                        const std::vector<std::size_t>& selected_transfers, const rules::decoy_plan_context& ctx,
                        const known_rings_map& known_rings, const std::vector<quillstone::get_outputs_out>& request,
                        const std::vector<quillstone::get_outputs_out>& secret_picking_order,
                        const fetched_outputs& fetched,
                        std::unordered_set<crypto::public_key>& valid_public_keys_cache) const;
    // The spent output as decoy planning reads it.
    rules::decoy_spent_output decoy_output_of(const transfer_details& td) const;
    // What every ring of one selection is planned from: the settings, the
    // random source and where the daemon's top stands against the
    // segregation fork. Then what it reads of the daemon and the ring
    // database, each asked once per selection: the RingCT distribution
    // (false when no selected output is RingCT), the histogram of the
    // older amounts, the outputs before the fork, and the rings already used.
    rules::decoy_plan_context decoy_plan_for(std::size_t fake_outputs_count);
    bool load_rct_distribution(const std::vector<std::size_t>& selected_transfers,
                               std::vector<std::uint64_t>& rct_offsets);
    void load_output_histogram(const std::vector<std::size_t>& selected_transfers, rules::decoy_plan_context& ctx);
    void load_segregation_counts(const std::vector<std::size_t>& selected_transfers, rules::decoy_plan_context& ctx);
    known_rings_map load_known_rings(const std::vector<std::size_t>& selected_transfers);
    // The rings of the selection go to the ring database as they were built.
    void store_rings_of(const std::vector<std::vector<get_outs_entry>>& outs,
                        const std::vector<std::size_t>& selected_transfers);

    // background: the temporary wallet object that reads or writes the
    // background cache (W + ".background"), without the spend key
    std::unique_ptr<wallet2> make_background_wallet() const;

    // file: opening, once load has marked the object as not yet opened
    void load_files(const std::string& wallet, const quex::wipeable_string& password, const std::string& keys_buf,
                    const std::string& cache_buf);
    // file: the names of the cache's user text made UTF-8 in memory, once
    // it is read
    void mend_stored_names();
    // file: the keys document from and to the members
    wallet2_records::keys_settings current_keys_settings() const;
    void apply_keys_settings(const wallet2_records::keys_settings& settings);
    // file: the keys, wallet and message-store file names of a path
    static void file_names_of(const std::string& file_path, std::string& keys_file, std::string& wallet_file,
                              std::string& mms_file);
    // file: the plaintext cache sealed under a key derived from the cache
    // key, and the whole cache file (the record of get_cache_file_data laid
    // out as stored, most of a large one handed to `put` as it is made)
    bool serialize_cache_body(std::string& body, const crypto::chacha_key& cache_key) const;
    bool cache_file_bytes(std::string& bytes, const wallet2_records::cache_file_put& put = nullptr,
                          wallet2_records::cache_file_range* put_range = nullptr);
    // file: the keys file replaced by `bytes` (armoured unless `as_stored`:
    // bytes read back from the file as they were), the wallet's lock handed
    // over to the new file when it is the wallet's own
    bool replace_keys_file(const std::string& keys_file_name, const std::string& bytes, bool as_stored,
                           bool background_keys_file);
    // file: the temporaries an interrupted store of this wallet's files
    // left (their writer gone), removed while the wallet holds its lock
    void remove_stale_temporaries() const;
    // file: every whole-file write: armour, temporary file, sync, rename
    // `new_file`: only under a name not taken yet (false, errno EEXIST,
    // when it is)
    bool write_file(const std::string& path, const std::string& binary, bool is_printable,
                    const std::function<bool(const std::string& temp_path)>& before_rename,
                    bool new_file = false) const;
    // file: the secret keys are kept enciphered in memory between uses
    bool keys_encrypted_in_memory() const;
    void setup_keys_from_password_key(const crypto::chacha_key& password_key);
    // file: the genesis block id of the network, with its coinbase total
    crypto::hash genesis_hash(std::uint64_t* reward = nullptr) const;
    // file: the device of a keys file bound to the account being loaded
    void bind_keys_device(quillstone::account_base& account, std::int32_t device_type,
                          const std::string& device_name, const std::string& derivation_path);
    // proof: one transaction from the daemon, with its entry of the answer
    // when the answer had one (none when it came as hex text alone)
    struct fetched_tx
    {
      quillstone::transaction tx;
      crypto::hash tx_hash{};
      std::optional<quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry> entry;
    };
    fetched_tx fetch_tx_from_daemon(const crypto::hash& txid);
    // Confirmations of a mined entry by the node proxy's height; 0 when the
    // height is unknown or not above the entry's block.
    std::uint64_t confirmations_of(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry& entry);
    // multisig: key exchange. A copy of the account with its secret keys readable, and the key that
    // deciphered them (none when they are kept readable). Throws
    // error::invalid_password when the password is not the wallet's.
    quillstone::account_base readable_multisig_account(const quex::wipeable_string& password,
                                                       std::optional<crypto::chacha_key>& key) const;
    void encipher_multisig_account(quillstone::account_base& account,
                                   const std::optional<crypto::chacha_key>& key) const;
    void set_primary_multisig_subaddress();
    // Writes the keys file (and the cache when `with_cache`) of a wallet
    // with files; nothing for a wallet without.
    void store_multisig_files(const quex::wipeable_string& password, bool with_cache);

    // multisig: info. The plaintext of this signer's export, every
    // transfer's nonces drawn afresh.
    std::string make_multisig_export_plaintext();
    // The entries of a co-signer's opened export and the signer its header
    // names, checked against this wallet's address and the subgroup.
    std::vector<multisig_info> read_multisig_export_plaintext(const std::string& plaintext,
                                                              crypto::public_key& signer) const;
    // Checks the co-signers' opened exports and, when all pass, makes them
    // the pending rescan data with a copy of every transfer's nonces.
    // Returns how many transfers every list covers, and the height from
    // which the chain must be scanned again (the first of them with a
    // partial key image), if any.
    std::size_t accept_multisig_infos(const std::vector<std::string>& plaintexts,
                                      std::optional<std::uint64_t>& rescan_height);
    // The pending data installed on the first `count` transfers.
    void apply_multisig_rescan_info(std::size_t count);
    // The plaintext of a co-signer's export blob: magic checked, seal
    // opened and authenticated under the view key.
    std::string open_multisig_export(const std::string& blob) const;
    // After an import accepted data for `count` outputs: the wallet rolled
    // back to the rollback height (when an output's key image was still
    // partial), the pending data installed on the outputs it holds, and a
    // refresh, which scans the chain again and clears the pending data. An
    // offline wallet only installs the data, which waits for a refresh.
    void rescan_for_multisig_import(const std::optional<std::uint64_t>& rollback_height, std::size_t count);
    // multisig: transactions. The opened body of a set (the deprecated
    // form too, when allowed), with the checks every set passes before it
    // is used.
    bool read_multisig_tx_body(quex::span<const std::uint8_t> bytes, multisig_tx_set& exported_txs) const;
    // The signer sets each attempt of a new
    // transaction leaves out (none: one attempt with every available
    // signer); error::multisig_import_needed when too few signers told
    // their nonces.
    std::vector<std::unordered_set<crypto::public_key>> multisig_ignore_sets() const;
    // The creating signer's attempts for `tx`, whose input j spends
    // transfer `spent[j]`; with a threshold of 1 the transaction is
    // completed.
    std::vector<multisig_sig> make_first_multisig_signatures(
        multisig::signing::tx_builder_ringct_t& builder,
        const std::vector<std::unordered_set<crypto::public_key>>& ignore_sets, const std::vector<std::uint64_t>& spent,
        const std::vector<quillstone::tx_source_entry>& sources, quillstone::transaction& tx) const;
    // Wipes and empties the nonces of transfer `idx`, and the copy an import
    // keeps for the rescan, so that no later scan brings one back.
    void drop_multisig_nonces(std::size_t idx);
    // save_multisig_tx; a new set (`new_set`) is held to the size limit.
    std::string write_multisig_tx_set(multisig_tx_set txs, bool new_set);
    // sign_multisig_tx without the store: this signer's share added to
    // `exported_txs` in place, its nonces wiped in memory.
    void add_multisig_signatures(multisig_tx_set& exported_txs, std::vector<crypto::hash>& txids);
    // offline: output import. The length the transfer list takes, after
    // the checks every import makes first.
    std::size_t check_output_import_range(std::uint64_t offset, std::uint64_t num_outputs, std::size_t records,
                                          const char* omit_message) const;
    // The key image of a rebuilt transfer `t`, its output checked to be ours.
    void derive_imported_output(transfer_details& td, const crypto::public_key& out_key,
                                const crypto::public_key& tx_pub_key,
                                const std::vector<crypto::public_key>& additional_tx_pub_keys, std::size_t t);
    struct output_import_plan;
    std::size_t apply_output_import(output_import_plan& plan);
    // Puts the subaddress tables back as they were unless kept: an import
    // that fails registers no subaddress.
    class subaddress_tables_guard
    {
    public:
      explicit subaddress_tables_guard(wallet2& w);
      ~subaddress_tables_guard();
      subaddress_tables_guard(const subaddress_tables_guard&) = delete;
      subaddress_tables_guard& operator=(const subaddress_tables_guard&) = delete;
      void keep() { m_keep = true; }

    private:
      wallet2& m_wallet;
      std::unordered_map<crypto::public_key, quillstone::subaddress_index> m_subaddresses;
      std::vector<std::vector<std::string>> m_labels;
      std::pair<std::map<std::string, std::string>, std::vector<std::string>> m_account_tags;
      bool m_keep = false;
    };
    // offline: cold signing. The range-proof version by fork (4, 3, 2, 1),
    // and what the device may ask of the wallet.
    int cold_signing_proof_version();
    hw::cold_wallet_link cold_link() const;
    // offline: transaction sets. What a signed set carries in place of each
    // transaction secret key: the scalar 1.
    static crypto::secret_key signed_tx_key_placeholder();
    // The opened body of a set in the binary form, read whole: the part of
    // reading a set that comes after its seal.
    bool read_unsigned_tx_body(const std::string& plain, unsigned_tx_set& exported_txs) const;
    bool read_signed_tx_body(const std::string& plain, signed_tx_set& signed_txs) const;
    // A signed set read from its body: offered to `accept_func`, then its
    // key images taken, and its transactions handed out in `ptx`.
    bool accept_signed_tx_set(signed_tx_set& signed_txs, std::vector<pending_tx>& ptx,
                              const std::function<bool(const signed_tx_set&)>& accept_func);
    // The key images of the outputs of a signed transaction that come back
    // to this wallet, under their output keys.
    void collect_returning_key_images(const pending_tx& ptx,
                                      std::unordered_map<crypto::public_key, crypto::key_image>& out);
    // What a key-image import learnt of spends: which transactions, among
    // those that paid the wallet, spend which key images; the ids to fetch
    // (in request order), and the transfers spent by transactions never
    // seen.
    struct spent_reconstruction
    {
      std::unordered_map<crypto::key_image, crypto::hash> spenders;
      std::vector<crypto::hash> spending_ids;
      std::unordered_set<crypto::hash> spending_ids_seen;
      std::vector<std::size_t> swept;

      void map_spenders(const transfer_container& transfers);
      // For a transfer whose key image the daemon says is spent in a block.
      void classify(const crypto::key_image& key_image, std::size_t transfer_index);
    };
    // Fetches the spending transactions and records them as outgoing.
    void rebuild_spending_transactions(const spent_reconstruction& rebuild);
    // The output keys of a ring, in ring order.
    std::vector<crypto::public_key> fetch_ring_keys(std::uint64_t amount, const std::vector<std::uint64_t>& absolute);
    // proof: the address text and view key every light-wallet request
    // carries.
    template <class t_request>
    void fill_light_wallet_account(t_request& req) const;

    // ========================================================== data records

    // Account keys, files and identity (keys file unless marked).
    struct identity_state
    {
      quillstone::account_base m_account;  // keys on the default software device until bound to another
      std::string m_wallet_file;           // not stored
      std::string m_keys_file;             // not stored
      std::string m_mms_file;              // not stored
      quillstone::network_type m_nettype = quillstone::MAINNET;
      std::uint64_t m_kdf_rounds = 1;      // not stored
      std::string m_seed_language;
      bool m_is_old_file_format = false;   // not stored: the keys file was found in the old, non-JSON form
      bool m_watch_only = false;
      bool m_multisig = false;
      std::uint32_t m_multisig_threshold = 0;
      std::vector<crypto::public_key> m_multisig_signers;
      std::uint32_t m_multisig_rounds_passed = 0;
      std::vector<crypto::public_key> m_multisig_derivations;  // kept between key-exchange rounds
      // The address and view key before the multisig conversion.
      bool m_original_keys_available = false;
      quillstone::account_public_address m_original_address{};
      crypto::secret_key m_original_view_secret_key{};
      crypto::chacha_key m_cache_key{};                       // not stored: key of the cache file
      std::optional<crypto::chacha_key> m_custom_background_key;  // of a custom background-sync password
      // The cache key of the password before a change, until a cache under
      // the new key is stored: the cache may still be under it.
      std::optional<crypto::chacha_key> m_previous_cache_key;
      bool m_open_failed = false;  // not stored: the last load failed part-way; nothing is stored over its files
      bool m_files_read_only = false;  // not stored: a reader's wallet; nothing is ever written to its files
      bool m_unattended = false;  // not stored: nobody is there to answer a prompt
      std::uint32_t m_keys_unlockers = 0;  // not stored: live wallet_keys_unlocker objects
      // not stored: while a creating form writes a new wallet, its keys file
      // takes only a free name (two creators of one name race), and whether
      // it took it decides what a failure removes
      bool m_creating_files = false;
      bool m_created_keys_file = false;
    };

    // The key device the account is bound to (keys file unless marked).
    struct device_state
    {
      hw::device::device_type m_key_device_type = hw::device::software;
      std::string m_device_name;
      std::string m_device_derivation_path;
      bool m_devices_registered = false;                         // not stored
      std::unique_ptr<wallet_device_callback> m_device_callback;  // not stored; made on first use
    };

    // The daemon connection. Nothing here is stored but the three payment
    // settings. The node proxy refers to the client, the payment state and
    // the mutex, which are therefore declared before it.
    struct daemon_state
    {
      daemon_state(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client,
                   NodeRPCProxy::clock_fn clock);

      boost::optional<login> m_daemon_login;
      std::string m_daemon_address;
      std::string m_proxy;  // the global proxy (option "proxy"); wins over a daemon-specific one
      std::unique_ptr<daemon_client> m_http_client;  // never replaced
      std::recursive_mutex m_daemon_rpc_mutex;  // every daemon and light-wallet call
      rpc_payment_state_t m_rpc_payment_state;
      NodeRPCProxy m_node_rpc_proxy;
      bool m_trusted_daemon = false;
      std::uint32_t m_rpc_version = 0;  // accepted by the last version check; 0: none yet
      std::uint64_t m_credits_target = 0;                      // keys file
      bool m_persistent_rpc_client_id = false;                 // keys file: keep the client key across daemons
      float m_auto_mine_for_rpc_payment_threshold = -1.0f;     // keys file; negative is off
      bool m_allow_mismatched_daemon_version = false;
      bool m_use_dns = true;
      bool m_offline = false;
      // Behind a pointer: its header brings the 128-bit difficulty type, one
      // of the costliest to compile, into every user of the engine.
      std::unique_ptr<quillstone::checkpoints> m_checkpoints;
      std::uint64_t m_upper_tx_weight_limit = 0;
      bool m_is_initialized = false;  // set by init, cleared by deinit
    };

    // How far each account's keys run in m_cache.m_subaddresses: the first
    // minor without a key, and the minors at or past it that have one (keys
    // entered out of order). Derived from the table and never stored, it
    // spares each expansion (scanning makes two per owned output) a pass
    // over the whole table. Whoever replaces or clears the table drops it;
    // it is also made again when the table's size or the account's address
    // is not what it was made for.
    struct subaddress_fill_state
    {
      struct account_fill
      {
        std::uint32_t first_free = 0;
        std::set<std::uint32_t> beyond;
        // The keys of minors first_free up to `end` (exclusive) went in.
        void fill_to(std::uint32_t end);
        // The key of one minor went in.
        void note(std::uint32_t minor);
      };
      bool m_built = false;
      std::unordered_map<std::uint32_t, account_fill> m_accounts;  // by major; absent: no key yet
      std::size_t m_table_size = 0;
      quillstone::account_public_address m_address{};
    };

    // Chain and scan state that the cache does not keep.
    struct sync_state
    {
      subaddress_fill_state m_subaddress_fill;
      std::vector<std::vector<multisig_info>> m_multisig_rescan_info;
      std::vector<std::vector<rct::key>> m_multisig_rescan_k;
      // Carry a pool query between its two halves.
      std::uint64_t m_pool_query_time = 0;
      // The transactions the current update's pool answer lists (the whole
      // pool, or what entered it since the mark): a record made or reset
      // later in the same update (a branch switch returning a mined
      // transfer, a spend the pool scan records) whose transaction is among
      // them is in the pool too. Cleared when a refresh begins.
      std::unordered_set<crypto::hash> m_pool_listed;
      // The pool part of a refresh's first pull: taken in on the refresh's
      // thread once the pull is done, not on the thread that pulled it, so
      // that the wallet is not changed while the refresh waits.
      std::optional<quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response> m_pulled_pool;
      // The mark that pull sent ("pool_info_since").
      std::uint64_t m_pulled_pool_since = 0;
      refresh_sharing m_sharing;
      // Reads lent (lend_reads) and by which thread: a reader on another
      // thread then never queues behind the lender's daemon call, which the
      // lender's end of the lending would wait on.
      std::atomic<bool> m_reads_lent{false};
      std::atomic<std::thread::id> m_reads_lender{};
      // The thread whose daemon waits lend reads (lent_daemon_waits); none:
      // no daemon wait lends. m_daemon_wait_lent is that thread's own.
      std::atomic<std::thread::id> m_daemon_waits_lender{};
      bool m_daemon_wait_lent = false;
      // A commit changed the wallet since the sharing was set.
      bool m_changed_while_shared = false;
      // Derived from m_cache.m_transfers, never stored.
      rules::balance_book m_balances;
      // The most blocks one pull asks for: a refresh limited to fewer
      // blocks than a daemon's batch asks for no more. 0: the daemon's own.
      std::uint64_t m_pull_limit = 0;
      std::vector<std::tuple<quillstone::transaction, crypto::hash, bool>> m_pending_pool_txs;
      bool m_first_refresh_done = false;
      std::atomic<bool> m_run{true};  // cleared to stop a running refresh
      // Keeps the secret keys decrypted while a refresh needs them.
      std::shared_ptr<wallet_keys_unlocker> m_refresh_keys_unlocker;
      // The per-output scan records of process_new_transaction, kept from
      // one transaction to the next: their secret keys sit in locked pages,
      // and locking fresh pages for every transaction would cost more than
      // scanning it. The secrets are wiped when each transaction is done.
      std::vector<tx_scan_info_t> m_scan_records;
      // Tests only: sees, and may alter, the received total of each
      // transaction before it is checked against the outputs found, so that
      // a test can show what a disagreement does.
      std::function<void(std::uint64_t& received_total)> m_received_total_probe;
    };

    // The user's settings, all in the keys file except
    // m_explicit_refresh_from_block_height and m_max_multisig_set_size.
    struct settings_state
    {
      bool m_always_confirm_transfers = true;
      bool m_print_ring_members = false;
      bool m_store_tx_info = true;
      std::uint32_t m_default_mixin = 0;
      std::uint32_t m_default_priority = 0;
      RefreshType m_refresh_type = RefreshDefault;
      bool m_auto_refresh = true;
      std::uint64_t m_refresh_from_block_height = 0;
      bool m_explicit_refresh_from_block_height = true;
      std::uint64_t m_skip_to_height = 0;
      bool m_confirm_non_default_ring_size = true;
      AskPasswordType m_ask_password = AskPasswordToDecrypt;
      std::uint64_t m_max_reorg_depth = 100;
      std::uint32_t m_min_output_count = 0;
      std::uint64_t m_min_output_value = 0;
      bool m_merge_destinations = false;
      bool m_confirm_backlog = true;
      std::uint32_t m_confirm_backlog_threshold = 0;
      bool m_confirm_export_overwrite = true;
      bool m_auto_low_priority = true;
      bool m_segregate_pre_fork_outputs = true;
      bool m_key_reuse_mitigation2 = true;
      std::uint64_t m_segregation_height = 0;
      bool m_ignore_fractional_outputs = true;
      std::uint64_t m_ignore_outputs_above = UINT64_MAX;
      std::uint64_t m_ignore_outputs_below = 0;
      bool m_track_uses = false;
      bool m_show_wallet_name_when_locked = false;
      std::int32_t m_inactivity_lock_timeout = 90;
      BackgroundMiningSetupType m_setup_background_mining = BackgroundMiningMaybe;
      std::uint64_t m_subaddress_lookahead_major = 50;
      std::uint64_t m_subaddress_lookahead_minor = 200;
      ExportFormat m_export_format = Binary;
      bool m_load_deprecated_formats = false;
      bool m_enable_multisig = false;
      // The largest new multisig set written: the RPC server's default
      // limit of the bytes one answer queues.
      std::size_t m_max_multisig_set_size = 26214400;
    };

    // The shared ring database (m_ring_history_saved is in the cache).
    struct ring_database_state
    {
      std::string m_ring_database;  // its directory; empty without a store
      std::unique_ptr<ringdb> m_ringdb;
      std::optional<crypto::chacha_key> m_ringdb_key;  // derived on first use
    };

    // Light-wallet mode; nothing is stored.
    struct light_wallet_state
    {
      bool m_light_wallet = false;
      std::uint64_t m_light_wallet_scanned_block_height = 0;
      std::uint64_t m_light_wallet_blockchain_height = 0;
      std::uint64_t m_light_wallet_per_kb_fee = 2000000000;  // until the server reports one
      bool m_light_wallet_connected = false;
      std::uint64_t m_light_wallet_balance = 0;
      std::uint64_t m_light_wallet_unlocked_balance = 0;
      std::unordered_map<crypto::hash, light_wallet_address_tx> m_light_wallet_address_txs;
      // Key images already computed for the server's outputs: transaction
      // public key -> output index -> key image.
      std::unordered_map<crypto::public_key, std::map<std::uint64_t, crypto::key_image>> m_light_wallet_key_images;
    };

    // Background synchronisation and file locks (m_background_sync_data is
    // in the cache).
    struct background_state
    {
      BackgroundSyncType m_background_sync_type = BackgroundSyncOff;  // keys file
      bool m_is_background_wallet = false;
      bool m_background_syncing = false;
      bool m_processing_background_cache = false;
      std::unique_ptr<file_locker> m_keys_file_locker;
      std::unique_ptr<file_locker> m_background_keys_file_locker;
    };

    // Declared in the order in which they are built; destruction runs the
    // other way, the account (its keys wiped) last.
    wallet2_services m_services;
    identity_state m_identity;
    daemon_state m_daemon;
    wallet2_records::wallet_cache_state m_cache;  // what the cache file holds
    sync_state m_sync;
    settings_state m_settings;
    device_state m_device;
    ring_database_state m_ring_db;
    light_wallet_state m_light;
    background_state m_background;
    // The cache file as the last store wrote it (enciphered): its capacity
    // is kept so that a store writes into pages it already has.
    std::string m_cache_file_buffer;
    // The size of the cache file the wallet was read from, until a store
    // has one of its own: what the first store sizes its buffer by.
    std::size_t m_cache_file_size_read = 0;
    // The multisig message store; it talks to its transport through the
    // second client the factory makes. Its state file is read with the
    // wallet and written with it while the store is active.
    mms::message_store m_message_store;
    std::shared_ptr<Notify> m_tx_notify;  // run for each new incoming transaction
    i_wallet2_callback* m_callback = nullptr;  // nothing in this program installs one
    // The attribute under which the wallet's description is kept.
    const std::string* m_description_attribute;

    static std::string default_daemon_address;
    static std::mutex default_daemon_address_lock;

    // Tests read and prepare the records directly.
    friend struct wallet2_test_access;
    friend class wallet_keys_unlocker;
    // The key device's requests reach the wallet through it.
    friend class wallet_device_callback;
  };

  // Keeps the secret keys of a wallet that enciphers them in memory readable
  // while it lives. The first unlocker alive on a wallet deciphers them, and
  // enciphers them again when it ends; unlockers made meanwhile only count.
  // Each wallet counts its own: one wallet's unlocker never stands in for
  // another's.
  class wallet_keys_unlocker
  {
  public:
    // `decrypt`: the wallet keeps its keys enciphered. A wrong password
    // throws error::invalid_password, and the count is as before.
    wallet_keys_unlocker(wallet2& w, bool decrypt, const quex::wipeable_string& password);
    // Deciphers when a password is given and the wallet keeps its keys
    // enciphered (ask-password mode 2, not unattended, not watch-only, not
    // background syncing).
    wallet_keys_unlocker(wallet2& w, const boost::optional<password_container>& password);
    ~wallet_keys_unlocker();
    wallet_keys_unlocker(const wallet_keys_unlocker&) = delete;
    wallet_keys_unlocker& operator=(const wallet_keys_unlocker&) = delete;

  private:
    void start(bool decrypt, const quex::wipeable_string* password);

    wallet2& m_wallet;
    bool m_reencrypt;
    crypto::chacha_key m_key;
    // Guards every wallet's count and the deciphering and enciphering done
    // by unlockers.
    static std::mutex lockers_lock;
  };

  // The hidden amount of output i of a RingCT transaction, with its mask,
  // opened through the key device with the output's derivation; 0 when it
  // does not open to the output's commitment (never an exception for that).
  std::uint64_t decodeRct(const rct::rctSig& rv, const crypto::key_derivation& derivation, unsigned int i,
                          rct::key& mask, hw::device& hwdev);

  // A pending transaction's construction data with its short payment id
  // decrypted (through the key device), as a signer must see it.
  wallet2::tx_construction_data get_construction_data_with_decrypted_short_payment_id(const wallet2::pending_tx& ptx,
                                                                                      hw::device& hwdev);

  // Puts back the block ids a detach removed; throws error::wallet_internal_error
  // unless the chain then has its size from before the detach.
  void reattach_blockchain(hashchain& blockchain, const wallet2::detached_blockchain_data& dbd);

  // A pool payment under its payment id: the entry of the same transaction
  // and address is overwritten (false), or the payment added (true).
  bool insert_or_update_payment(std::unordered_multimap<crypto::hash, wallet2::pool_payment_details>& payments,
                                const crypto::hash& payment_id, const wallet2::pool_payment_details& pd);
}
