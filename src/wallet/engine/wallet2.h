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
//   file              wallet2_file_*.cpp     keys file, cache file, locks,
//                                            background sync
//   account           wallet2_account_*.cpp  seeds, accounts, subaddresses,
//                                            labels, address book, notes,
//                                            payment URIs, balances, history
//   scan              wallet2_scan_*.cpp     finding owned outputs and spends
//   refresh           wallet2_refresh_*.cpp  following the daemon's chain
//   send              wallet2_send_*.cpp     fees, inputs, decoys, ring
//                                            database, building, relaying
//   offline           wallet2_offline_*.cpp  transaction sets, output and
//                                            key-image exports, cold signing
//   multisig          wallet2_multisig_*.cpp key exchange, partial signing
//   proof             wallet2_proof_*.cpp    proofs, message signatures,
//                                            light-wallet mode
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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/optional/optional.hpp>

#include "checkpoints/checkpoints.h"
#include "common/files.h"
#include "common/password.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "device/device.h"
#include "net/abstract_http_client.h"
#include "net/ssl_options.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "ringct/rct_types.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_payment_costs.h"
#include "rpc/wallet_light_address_rpc.h"
#include "rpc/wallet_light_rpc.h"
#include "wallet/engine/wallet2_callbacks.h"
#include "wallet/engine/wallet2_services.h"
#include "wallet/files/hashchain.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet/files/wallet_cache_records.h"
#include "wallet/node_proxy/node_rpc_proxy.h"
#include "wallet/rules/decoy_plan.h"
#include "wallet/rules/fee_rules.h"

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

  // The default of "shared-ringdb-dir": ".shared-ringdb" beside the default
  // data directory (in the home directory).
  std::string get_default_ringdb_path();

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
    using background_synced_tx_t = wallet2_records::background_synced_tx_t;
    using background_sync_data_t = wallet2_records::background_sync_data_t;
    using cache_file_data = wallet2_records::cache_file_data;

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

    enum BackgroundMiningSetupType : std::int32_t
    {
      BackgroundMiningMaybe = 0,
      BackgroundMiningYes = 1,
      BackgroundMiningNo = 2,
    };

    enum ExportFormat : std::int32_t
    {
      Binary = 0,
      Ascii = 1,  // any value but 0 writes the ASCII armour
    };

    enum BackgroundSyncType : std::int32_t
    {
      BackgroundSyncOff = 0,
      BackgroundSyncReusePassword = 1,
      BackgroundSyncCustomPassword = 2,
    };

    // One transaction of a light-wallet server's history: the fields of a
    // payment, and whether it is in the pool and incoming.
    struct light_wallet_address_tx : payment_details
    {
      bool m_mempool = false;
      bool m_incoming = false;
    };

    // Asked for a password with a prompt text; `verify` when a new password
    // must be typed twice. Nothing when the user gives none.
    using password_prompter = std::function<boost::optional<password_container>(const char* prompt, bool verify)>;

    // ============================================================= lifecycle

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

    // Once initialised: releases the file locks and wipes the account keys.
    // Always true.
    bool deinit();

    // The daemon address last set successfully by any wallet of the process.
    static std::string get_default_daemon_address();

    // ================================================= setup: options

    static void init_options(boost::program_options::options_description& desc_params);
    static bool has_testnet_option(const boost::program_options::variables_map& vm);
    static bool has_stagenet_option(const boost::program_options::variables_map& vm);
    static std::string device_name_option(const boost::program_options::variables_map& vm);
    static std::string device_derivation_path_option(const boost::program_options::variables_map& vm);
    bool has_proxy_option() const;

    // A wallet for new keys, and its password (asked with verification). An
    // empty pointer and password when no password was given; an empty
    // pointer when the daemon login's password was not given.
    static std::pair<std::unique_ptr<wallet2>, password_container>
    make_new(const boost::program_options::variables_map& vm, bool unattended,
             const password_prompter& password_prompter, const wallet2_services& services = wallet2_services());
    // A wallet built from the options alone; no password is asked.
    static std::unique_ptr<wallet2> make_dummy(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services = wallet2_services());

    // ================================================== setup: daemon

    // First configuration of a wallet built from options; marks it
    // initialised even when configuring the daemon fails.
    bool init(std::string daemon_address, boost::optional<login> daemon_login, const std::string& proxy,
              std::uint64_t upper_transaction_weight_limit, bool trusted_daemon,
              quex::net_utils::ssl_options_t ssl_options);
    // Nothing changes (the connection included) unless the new address can
    // be used: the address, login and trust are taken together.
    bool set_daemon(std::string daemon_address, boost::optional<login> daemon_login, bool trusted_daemon,
                    quex::net_utils::ssl_options_t ssl_options, const std::string& proxy = "");
    bool set_proxy(const std::string& address);
    std::string get_daemon_address() const;
    bool is_trusted_daemon() const { return m_daemon.m_trusted_daemon; }
    void set_offline(bool offline = true);

    // Whether the daemon is usable: reachable and with a compatible fork
    // list. Throws error::wallet_not_initialized before init.
    bool check_connection(std::uint32_t* version = nullptr, bool* ssl = nullptr, std::uint32_t timeout = 200000,
                          bool* wallet_is_outdated = nullptr, bool* daemon_is_outdated = nullptr);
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
    // A daemon status as the wallet may repeat it: an untrusted daemon's
    // texts other than "OK", "BUSY" and "PAYMENT REQUIRED" become "<error>",
    // so that nothing it makes up reaches a client.
    std::string get_rpc_status(const std::string& status) const;
    std::vector<quillstone::public_node> get_public_nodes(bool white_only = true);
    std::uint64_t get_bytes_sent() const;
    std::uint64_t get_bytes_received() const;

    // ================================================== setup: device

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

    // ================================================================== file

    // ========================================= account: subaddresses

    std::size_t get_num_subaddress_accounts() const { return m_cache.m_subaddress_labels.size(); }
    std::size_t get_num_subaddresses(std::uint32_t index_major) const
    {
      return index_major < m_cache.m_subaddress_labels.size() ? m_cache.m_subaddress_labels[index_major].size() : 0;
    }
    void set_seed_language(const std::string& language) { m_identity.m_seed_language = language; }
    const std::string& get_seed_language() const { return m_identity.m_seed_language; }

    quillstone::account_public_address get_subaddress(const quillstone::subaddress_index& index) const;
    crypto::public_key get_subaddress_spend_public_key(const quillstone::subaddress_index& index) const;
    std::optional<quillstone::subaddress_index> get_subaddress_index(const crypto::public_key& spend_key) const;
    std::string get_subaddress_as_str(const quillstone::subaddress_index& index) const;
    // Always on the primary address.
    std::string get_integrated_address_as_str(const crypto::hash8& payment_id) const;

    void add_subaddress_account(const std::string& label);
    void add_subaddress(std::uint32_t index_major, const std::string& label);
    // Grows the label table to hold the index, then derives every key of
    // the lookahead window that the table lacks.
    void expand_subaddresses(const quillstone::subaddress_index& index);
    // Whether scanning may expand the table for an output at this index.
    bool within_subaddress_lookahead(const quillstone::subaddress_index& index) const;
    void add_subaddress_key(const quillstone::subaddress_index& index);
    std::string get_subaddress_label(const quillstone::subaddress_index& index) const;
    void set_subaddress_label(const quillstone::subaddress_index& index, const std::string& label);
    void set_subaddress_lookahead(std::uint64_t major, std::uint64_t minor);
    // Normalised against the number of accounts first.
    const std::pair<std::map<std::string, std::string>, std::vector<std::string>>& get_account_tags();

    // ========================================= account: payment URIs

    std::string make_uri(const std::string& address, const std::string& payment_id, std::uint64_t amount,
                         const std::string& tx_description, const std::string& recipient_name,
                         std::string& error) const;
    bool parse_uri(const std::string& uri, std::string& address, std::string& payment_id, std::uint64_t& amount,
                   std::string& tx_description, std::string& recipient_name,
                   std::vector<std::string>& unknown_parameters, std::string& error);
    static bool parse_long_payment_id(const std::string& payment_id_str, crypto::hash& payment_id);
    static bool parse_short_payment_id(const std::string& payment_id_str, crypto::hash8& payment_id);
    static bool parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id);

    // ============================================ account: unlock rules

    // Whether an output of this unlock time and block height may be spent:
    // its unlock time has passed and it is 10 blocks deep in the wallet's
    // chain (the light-wallet server's height in light-wallet mode).
    bool is_transfer_unlocked(const transfer_details& td);
    bool is_transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height);
    // An unlock time below 500000000 is a height, else a UNIX time compared
    // with the daemon's adjusted time (the local clock when the daemon cannot
    // tell) plus a minute or two of leeway.
    bool is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height);
    // Throws error::wallet_internal_error when the daemon cannot tell.
    std::uint64_t get_daemon_adjusted_time();

    // ================================================================== scan

    // =============================================================== refresh

    // ================================================================== send

    // One ring member: global output index, output key, commitment.
    using get_outs_entry = std::tuple<std::uint64_t, crypto::public_key, rct::key>;
    using fee_level = std::pair<double, double>;
    using backlog_wait = std::pair<std::uint64_t, std::uint64_t>;

    // ------------------------------------------------ send: fees and forks
    // Every answer follows the daemon's chain through the node proxy, which
    // caches it; in light-wallet mode every fork is in force.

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
    // The mixin (ring size - 1) moved inside the fork's bounds.
    std::uint64_t adjust_mixin(std::uint64_t mixin);
    // 0 when offline; throws the daemon errors.
    std::uint8_t get_current_hard_fork();
    // (size, weight) from counts alone, under the current forks. Ring size 0
    // takes the fork's minimum. Throws error::wallet_internal_error for
    // counts below range, and above what any transaction can hold.
    std::pair<std::size_t, std::uint64_t> estimate_tx_size_and_weight(bool use_rct, int n_inputs, int ring_size,
                                                                      int n_outputs, std::size_t extra_size);

    // ---------------------------------------------- send: fee priority
    // A priority of 0 becomes 1 when the pool has no backlog at the lowest
    // fee and the last ten blocks are not nearly full, else 2; it stays 0
    // when a default priority is set, the automatic choice is off, or the
    // daemon cannot tell. Other priorities come back unchanged. Never throws
    // a standard exception.
    std::uint32_t adjust_priority(std::uint32_t priority);
    // Per fee level (low, high per byte), the blocks a transaction paying
    // high and paying low waits behind the daemon's pool.
    std::vector<backlog_wait> estimate_backlog(const std::vector<fee_level>& fee_levels);
    std::vector<backlog_wait> estimate_backlog(std::uint64_t min_tx_weight, std::uint64_t max_tx_weight,
                                               const std::vector<std::uint64_t>& fees);

    // ---------------------------------------- send: output distribution
    // The daemon's RingCT outputs per block, made cumulative. False (the
    // arguments untouched) for any failure.
    bool get_rct_distribution(std::uint64_t& start_height, std::vector<std::uint64_t>& distribution);
    // Below this height outputs are kept apart from later ones as decoys.
    std::uint64_t get_segregation_fork_height() const;
    std::uint64_t get_num_rct_outputs();

    // ------------------------------------------------- send: inputs
    // Indices into the transfer list.

    // One RingCT output of the account's given subaddresses that covers the
    // need alone, else the least related pair of one subaddress, else none.
    std::vector<std::size_t> pick_preferred_rct_inputs(std::uint64_t needed_money, std::uint32_t subaddr_account,
                                                       const std::set<std::uint32_t>& subaddr_indices);
    float get_output_relatedness(const transfer_details& td0, const transfer_details& td1) const;
    bool should_pick_a_second_output(bool use_rct, std::size_t n_transfers,
                                     const std::vector<std::size_t>& unused_transfers_indices,
                                     const std::vector<std::size_t>& unused_dust_indices) const;
    // Spendable outputs (not spent, not frozen, no partial key image,
    // unlocked) that the filter accepts.
    std::vector<std::size_t> select_available_outputs(const std::function<bool(const transfer_details&)>& f);
    // Spendable outputs whose amount the daemon has at least `count` outputs
    // of (`atleast`), or fewer (not `atleast`).
    std::vector<std::size_t> select_available_outputs_from_histogram(std::uint64_t count, bool atleast,
                                                                     bool unlocked, bool allow_rct);
    // Distinct amounts of the unspent, unfrozen outputs (0 for RingCT).
    std::vector<std::uint64_t> get_unspent_amounts_vector(bool strict) const;
    std::vector<std::size_t> select_available_unmixable_outputs();
    std::vector<std::size_t> select_available_mixable_outputs();
    // Freezes the outputs that cannot be put in a ring.
    void discard_unmixable_outputs();
    void device_show_address(std::uint32_t account_index, std::uint32_t address_index,
                             const std::optional<crypto::hash8>& payment_id);

    // ------------------------------------------------- send: decoys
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
    // output, already there, or has a key or commitment outside the main
    // subgroup.
    bool tx_add_fake_output(std::vector<std::vector<get_outs_entry>>& outs, std::uint64_t global_index,
                            const crypto::public_key& output_public_key, const rct::key& mask,
                            std::uint64_t real_index, bool unlocked,
                            std::unordered_set<crypto::public_key>& valid_public_keys_cache) const;

    // ------------------------------------------ send: ring database
    // Rings live in a store shared by the wallets of a directory, each
    // wallet's under its own ring key; blackballed outputs are shared by
    // all. Without a store, or when the store fails, the calls answer false.

    // Opens the store in this directory (empty: none). False, with no
    // store, when it cannot be opened.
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

    // =============================================================== offline

    // ============================================================== multisig

    // ================================================================= proof
    // Texts carry keys and signatures as base58 without separators (a
    // 32-byte value is 44 characters, a 64-byte signature 88), so they are
    // cut by fixed lengths after a fixed header. A well-formed proof that
    // does not verify answers false; malformed input throws.

    // ------------------------------------------ proof: message signatures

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
    // "SigMultisigPkV1" and the signer key's signature over the data's
    // hash. Throws std::runtime_error unless the wallet is multisig.
    std::string sign_multisig_participant(const std::string& data) const;
    bool verify_with_public_key(const std::string& data, const crypto::public_key& public_key,
                                const std::string& signature) const;

    // -------------------------------------------------- proof: spend proofs
    // "SpendProofV1" and, per key input and ring member, a ring signature by
    // the wallet's real output over the id and the message.

    // Throws for a watch-only wallet, a transaction the wallet did not make
    // and every daemon failure.
    std::string get_spend_proof(const crypto::hash& txid, const std::string& message);
    // False for a wrong length or a signature that fails; throws for a bad
    // header or encoding and daemon failures.
    bool check_spend_proof(const crypto::hash& txid, const std::string& message, const std::string& sig_str);

    // ------------------------------------------------ proof: reserve proofs

    using reserve_proof_entry = wallet2_records::reserve_proof_entry;

    // "ReserveProofV2" and base58 of the entries and the spend-key
    // signatures. Without `account_minreserve`, every unspent, unfrozen
    // output; with it, the fewest of that account that cover the amount.
    std::string get_reserve_proof(const boost::optional<std::pair<std::uint32_t, std::uint64_t>>& account_minreserve,
                                  const std::string& message);
    // `total` and `spent` are written once both daemon answers are in.
    bool check_reserve_proof(const quillstone::account_public_address& address, const std::string& message,
                             const std::string& sig_str, std::uint64_t& total, std::uint64_t& spent);

    // ------------------------------------------------ proof: light wallet
    // A light-wallet server scans for the wallet; every request carrying
    // the view key goes only to a loopback address or over verified TLS.

    bool light_wallet_login(bool& new_address);
    bool light_wallet_import_wallet_request(COMMAND_RPC_IMPORT_WALLET_REQUEST::response& response);
    bool light_wallet_get_address_info(COMMAND_RPC_GET_ADDRESS_INFO::response& response);
    // The server's history into payments, outgoing records and balances.
    void light_wallet_get_address_txs();
    // Replaces the transfers with the server's unspent outputs, each checked
    // against the wallet's keys (one not the wallet's is dropped).
    void light_wallet_get_unspent_outs();
    bool light_wallet_key_image_is_ours(const crypto::key_image& key_image, const crypto::public_key& tx_public_key,
                                        std::uint64_t out_index);
    // False (outputs untouched) for an empty string.
    bool light_wallet_parse_rct_str(const std::string& rct_string, const crypto::public_key& tx_pub_key,
                                    std::uint64_t internal_output_index, rct::key& decrypted_mask,
                                    rct::key& rct_commit, bool decrypt) const;
    // One ring per selected transfer from the server's random outputs,
    // sorted by global index.
    void light_wallet_get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                               const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count);

  private:
    // ==================================================== private operations

    wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended, wallet2_services services,
            quex::net_utils::http::http_client_factory& http_client_factory);

    // setup: options
    static boost::optional<password_container> get_password(const boost::program_options::variables_map& vm,
                                                            const password_prompter& password_prompter, bool verify);
    static std::unique_ptr<wallet2> make_basic(const boost::program_options::variables_map& vm, bool unattended,
                                               const password_prompter& password_prompter,
                                               const wallet2_services& services);

    // setup: device
    void chacha_key_from_secret_keys(crypto::chacha_key& key) const;

    // lifecycle: a uniformly random non-zero scalar from the random source
    crypto::secret_key random_scalar() const;

    // setup: daemon, what one direct daemon call borrows of the engine
    daemon_link make_daemon_link();

    // send: the fork question as the rules take it
    rules::fork_rules_fn fork_question();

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

    // proof: what the spend proofs fetch from the daemon. The transaction
    // must be the one asked for; `parse_error` names a failed rebuild.
    quillstone::transaction fetch_proof_transaction(const crypto::hash& txid, const char* parse_error);
    // The output keys of a ring, in ring order.
    std::vector<crypto::public_key> fetch_ring_keys(std::uint64_t amount, const std::vector<std::uint64_t>& absolute);
    // proof: the strict balance a reserve proof may cover (the light-wallet
    // server's figure in light-wallet mode); every account when none given.
    std::uint64_t reserve_balance(boost::optional<std::uint32_t> account) const;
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
      bool m_unattended = false;  // not stored: nobody is there to answer a prompt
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
      std::unique_ptr<quex::net_utils::http::abstract_http_client> m_http_client;  // never replaced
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
      quillstone::checkpoints m_checkpoints;
      std::uint64_t m_upper_tx_weight_limit = 0;
      bool m_is_initialized = false;  // set by init, cleared by deinit
    };

    // Chain and scan state that the cache does not keep.
    struct sync_state
    {
      std::vector<std::vector<multisig_info>> m_multisig_rescan_info;
      std::vector<std::vector<rct::key>> m_multisig_rescan_k;
      // Carry a pool query between its two halves.
      std::uint64_t m_pool_query_time = 0;
      std::vector<std::tuple<quillstone::transaction, crypto::hash, bool>> m_pending_pool_txs;
      bool m_first_refresh_done = false;
      std::atomic<bool> m_run{true};  // cleared to stop a running refresh
      // Keeps the secret keys decrypted while a refresh needs them.
      std::shared_ptr<wallet_keys_unlocker> m_refresh_keys_unlocker;
    };

    // The user's settings, all in the keys file except
    // m_explicit_refresh_from_block_height.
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
    // The message store talks to its transport through this client (the
    // second one the factory makes).
    std::unique_ptr<quex::net_utils::http::abstract_http_client> m_message_store_client;
    std::shared_ptr<Notify> m_tx_notify;  // run for each new incoming transaction
    i_wallet2_callback* m_callback = nullptr;  // nothing in this program installs one
    // The attribute under which the wallet's description is kept.
    const std::string* m_description_attribute;

    static std::string default_daemon_address;
    static std::mutex default_daemon_address_lock;

    // Tests read and prepare the records directly.
    friend struct wallet2_test_access;
  };
}
