// The wallet JSON-RPC server: one object that serves "/json_rpc" over the
// HTTP server it derives from, owns the open wallet engine (at most one),
// keeps the parsed options, the restricted-mode flag and the wallet
// directory, writes the generated login file, and runs two periodic
// callbacks on the server loop (the automatic refresh and the stop check).
//
// Every JSON-RPC method ends in one handler `on_<name>` (the method table of
// wallet_rpc_commands.h names them). A handler applies its guards in a fixed
// order, then its own checks, then calls the engine; it answers true with a
// filled response or false with a code and message in the error record.
//
// Threads: the server's I/O threads accept connections, check logins, read
// requests and answer at once what needs no wallet (get_version, the
// dispatcher's errors, 404s, a few settings). Every call that needs the
// wallet, and the automatic refresh, runs on the server's workers and goes
// through the wallet gate (wallet_rpc_gate.h): calls that only read the
// wallet side by side, the others alone, none waiting for it past a bound
// (then it answers "wallet busy", -53). The members a handler reads besides
// the wallet are set by init and not changed while serving.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional/optional.hpp>

#include "common/descriptor_reserve.h"
#include "common/password.h"
#include "crypto/hash.h"
#include "net/http_server_impl_base.h"
#include "net/jsonrpc_structs.h"
#include "net/ssl_options.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_records.h"
#include "wallet/files/wallet_tx_records.h"
#include "wallet/rpc_records/wallet_rpc_commands.h"
#include "wallet/rpc_records/wallet_rpc_error_codes.h"
#include "wallet/rpc_server/wallet_rpc_gate.h"
#include "wallet/rpc_server/wallet_rpc_login_file.h"
#include "wallet/rpc_server/wallet_rpc_workers.h"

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
  class wallet2;

  // The wallet state the guards and a few answers read, taken from the
  // open engine at once.
  struct wallet_rpc_engine_state
  {
    quillstone::network_type nettype = quillstone::MAINNET;
    bool watch_only = false;
    bool hardware_device = false;  // keys on a device other than the software one
    bool multisig = false;
    bool multisig_ready = false;   // key exchange finished
    std::uint32_t multisig_threshold = 0;
    std::uint32_t multisig_total = 0;
    bool multisig_enabled = false; // the "enable_multisig" setting
    bool background_wallet = false;
    bool background_syncing = false;
    std::uint64_t chain_height = 0;
  };
  wallet_rpc_engine_state engine_state_of(const wallet2& wallet);

  // What the server reaches outside itself, handed in at construction so
  // that tests can put fakes in place. A default-constructed record holds
  // the monotonic clock and the process random generator.
  struct wallet_rpc_server_services
  {
    std::function<std::chrono::steady_clock::time_point()> clock;
    quex::net_utils::http::random_source random;  // the generated login and HTTP nonces
    // One bounded refresh step: adds the blocks fetched to `fetched`, sets
    // `received` when money came in; throws the engine's errors. The
    // engine's refresh by default; empty, the automatic refresh does
    // nothing.
    std::function<void(wallet2&, std::uint64_t max_blocks, std::uint64_t& fetched, bool& received)> refresh;
    // Brings the wallet's view of the daemon's pool up to date before the
    // pool is listed; empty, the pool records already held are listed.
    std::function<void(wallet2&)> pool_update;
    // The daemon calls of an automatic refresh step give up after this
    // long; such a step asks for at most 256 blocks, which a daemon serves
    // well within it.
    std::chrono::milliseconds auto_refresh_daemon_timeout{10000};

    wallet_rpc_server_services();
  };

  // The processed RPC binding options the server is initialised with: bind
  // addresses, IPv6 switches, login, CORS origins and TLS.
  struct wallet_rpc_binding
  {
    std::string bind_ip = "127.0.0.1";
    std::string bind_ipv6_address = "::1";
    bool use_ipv6 = false;
    bool ipv4_required = true;
    std::vector<std::string> access_control_origins;
    boost::optional<tools::login> login;
    quex::net_utils::ssl_options_t ssl_options;
  };

  // True for an IPv4 address of 127.0.0.0/8 or the IPv6 ::1 (brackets
  // allowed); names, "localhost" too, are no literals.
  bool is_loopback_literal(const std::string& address);

  // The seed language a client names: the name itself when it is one of
  // `languages` (each language's English and native name), else the one
  // name that equals it but for the case of ASCII letters; empty when
  // there is none, or when names of two languages would match.
  std::string seed_language_named(const std::string& given,
                                  const std::vector<std::pair<std::string, std::string>>& languages);

  // The payment id of a history entry as text: the 16 digits of an 8-byte
  // id (the last 24 bytes zero), else all 64.
  std::string payment_id_text(const crypto::hash& payment_id);

  // A history entry's "confirmations" (0 while unmined) and its suggested
  // confirmation count: the blocks that mine as much as its amount, at least
  // the blocks until its unlock height or, for a time lock, the 120-second
  // blocks until then (`now` in Unix seconds).
  void set_confirmations(wallet_rpc::transfer_entry& entry, std::uint64_t blockchain_height,
                         std::uint64_t block_reward, std::uint64_t unlock_time, std::uint64_t now);

  // What a history entry takes from the open wallet besides its record.
  struct transfer_entry_context
  {
    quillstone::network_type nettype = quillstone::MAINNET;
    std::uint64_t blockchain_height = 0;
    std::uint64_t block_reward = 0;  // of the last block processed; 0 before any
    std::uint64_t now = 0;           // Unix seconds
    std::function<std::string(const crypto::hash& txid)> note;
    std::function<bool(std::uint64_t unlock_time, std::uint64_t block_height)> unlocked;
    std::function<std::string(const quillstone::subaddress_index&)> address;
  };

  // The address text of a destination: as the user gave it, else the
  // integrated address with the first 8 bytes of the payment id, else the
  // standard or subaddress text.
  std::string destination_address_text(const quillstone::tx_destination_entry& destination,
                                        quillstone::network_type nettype, const crypto::hash& payment_id);

  // History entries of the four kinds of record: "in" or "block", "out",
  // "pending" or "failed", "pool".
  void fill_transfer_entry(wallet_rpc::transfer_entry& entry, const crypto::hash& payment_id,
                           const wallet2_records::payment_details& pd, const transfer_entry_context& context);
  void fill_transfer_entry_out(wallet_rpc::transfer_entry& entry, const crypto::hash& txid,
                               const wallet2_records::confirmed_transfer_details& pd,
                               const transfer_entry_context& context);
  void fill_transfer_entry_pending(wallet_rpc::transfer_entry& entry, const crypto::hash& txid,
                                   const wallet2_records::unconfirmed_transfer_details& pd,
                                   const transfer_entry_context& context);
  void fill_transfer_entry_pool(wallet_rpc::transfer_entry& entry, const crypto::hash& payment_id,
                                const wallet2_records::pool_payment_details& ppd,
                                const transfer_entry_context& context);

  // The "tx_metadata" text a transfer answer carries and "relay_tx" takes
  // back: the hex of a pending transaction in the binary archive, or, from
  // older releases, in the portable archive. The record holds the
  // transaction's secret keys: the text is made only when a client asks for
  // it and never logged.
  //
  // A pending record holds its transaction (under 150 kB by the fork rules)
  // and the rings of its inputs; no record a wallet makes comes near this
  // bound, which is checked before a digit is decoded.
  constexpr std::size_t max_relay_metadata_bytes = std::size_t(4) << 20;
  // A record is taken only when the current form writes it: the older form
  // reads records none could write (a transaction of version 0, say),
  // which could be neither committed nor handed back.
  enum class relay_metadata_read
  {
    ok,
    bad_hex,     // odd length or a non-digit
    bad_record,  // too long, or no pending transaction in either form
    unwritable,  // read in the older form only, and the current form cannot carry it
  };
  relay_metadata_read read_relay_metadata(const std::string& hex, bool legacy_allowed,
                                          wallet2_records::pending_tx& ptx);
  // Empty when the record cannot be written. No copy of the record's bytes
  // is given back unwiped.
  std::string pending_tx_to_hex(const wallet2_records::pending_tx& ptx);
  // The transaction key then each additional key, in hex: the key text of
  // the transfer and signing answers, made without a copy given back.
  std::string tx_keys_hex(const wallet2_records::pending_tx& ptx);

  // What a transfer answer holds besides hashes and amounts, as the client
  // asked.
  struct transfer_answer_flags
  {
    bool get_tx_key = false;
    bool do_not_relay = false;
    bool get_tx_hex = false;
    bool get_tx_metadata = false;
  };

  class wallet_rpc_server : public quex::http_server_impl_base<wallet_rpc_server>
  {
  public:
    typedef quex::net_utils::connection_context_base connection_context;

    // Threads that accept and read connections, and that do the wallet's
    // work: enough of the latter for reads side by side beside one long
    // call or a refresh step.
    static constexpr std::size_t io_threads = 2;
    static constexpr std::size_t wallet_workers = 4;
    // Automatic refresh every 200 ms at most 256 blocks a step; the stop
    // check every 500 ms.
    static constexpr std::uint64_t auto_refresh_check_ms = 200;
    static constexpr std::uint64_t stop_check_ms = 500;
    // Once the stop is seen, the answers owed (the one of the call that
    // asked for it first) are written out for at most this long.
    static constexpr std::uint64_t stop_answers_ms = 5000;
    // A send whose request has left when the stop comes waits this much
    // longer for the daemon's verdict, so that its answer is the real one
    // and still goes out within the bound above.
    static constexpr std::uint64_t stop_send_answer_ms = stop_answers_ms - 1000;
    static constexpr std::uint64_t auto_refresh_max_blocks = 256;
    // After a full step the next one follows this soon.
    static constexpr std::uint64_t catch_up_pause_ms = 300;
    // Entries of a list answer (transfers, payments, outputs, key images):
    // each costs a few kilobytes of answer and more while it is made, and
    // the answer is made on the only worker. A wallet's whole history is
    // paged through its filters well within this.
    static constexpr std::uint64_t default_max_answer_entries = 20000;
    // Answers of this many bytes leave enough of the heap free to give
    // back.
    static constexpr std::size_t trim_after_answer_bytes = std::size_t(1) << 20;
    // Descriptors kept back for a store when clients hold every other one:
    // what one store has open at once (the cache's temporary file, a side
    // file's, the folder it syncs), with one to spare.
    static constexpr std::size_t store_reserve_descriptors = 4;
    // Answered by "get_version": major 1 in the upper 16 bits, minor 29.
    static constexpr std::uint32_t rpc_version = (1u << 16) | 29u;

    explicit wallet_rpc_server(wallet_rpc_server_services services = wallet_rpc_server_services());
    // Destroys the open wallet without storing it, removes the login file,
    // then stops the HTTP server.
    ~wallet_rpc_server() override;
    wallet_rpc_server(const wallet_rpc_server&) = delete;
    wallet_rpc_server& operator=(const wallet_rpc_server&) = delete;

    // The server owns the wallet from then on.
    void attach_wallet(std::unique_ptr<wallet2> wallet);
    // The first automatic refresh step, right after the server starts to
    // listen, runs to the daemon's height rather than 256 blocks; it goes
    // through the gate as every step does.
    void sync_on_start() { m_sync_on_start = true; }
    // The option map must outlive the server. False (logged) when an option
    // is refused, the login file cannot be written or binding fails.
    bool init(const boost::program_options::variables_map* vm, const wallet_rpc_binding& binding);
    // Serves on one worker thread with the two callbacks until stopped;
    // then the port and every connection are closed, so that the wallet's
    // last store finds the descriptors they held.
    bool run();
    // Stores, deinitialises and destroys the open wallet; throws the
    // engine's error when storing fails, the wallet still open. A
    // restricted server does not store: it writes no wallet file.
    void release_wallet();
    // A flag that stops the server like a stop request does, checked by the
    // stop check; set by the program's signal handlers, which may do no more
    // than set a flag. It must outlive the server's run.
    void stop_on_flag(const std::atomic<bool>* flag) { m_stop_flag = flag; }

    // A decimal port from 1 to 65535 (leading zeros allowed).
    static bool valid_bind_port(const std::string& port);

    static void init_options(boost::program_options::options_description& desc);

    // The HTTP entry: "/json_rpc" only, everything else is 404. Calls are
    // answered on the calling thread, through the wallet gate.
    bool handle_http_request(const quex::net_utils::http::http_request_info& query_info,
                             quex::net_utils::http::http_response_info& response_info,
                             connection_context& context) override;
    // The entry the connections use: the same, but a call that needs the
    // wallet is handed to the workers and answered from there.
    bool handle_http_request(const quex::net_utils::http::http_request_info& query_info,
                             quex::net_utils::http::http_response_info& response_info, connection_context& context,
                             const quex::net_utils::http::answer_deferral& defer) override;
    // False when the URI is not "/json_rpc" (nothing touched). With `defer`,
    // a call that needs the wallet may be taken over.
    bool handle_http_request_map(const quex::net_utils::http::http_request_info& query_info,
                                 quex::net_utils::http::http_response_info& response_info,
                                 connection_context& context,
                                 const quex::net_utils::http::answer_deferral* defer = nullptr);

    // One member per command.
#define KAVREL_WALLET_RPC_DECLARE_HANDLER(name, command, handler)                                        \
  bool handler(const wallet_rpc::command::request& req, wallet_rpc::command::response& res,            \
               quex::json_rpc::error& er, const connection_context* ctx = nullptr);
    KAVREL_WALLET_RPC_COMMANDS(KAVREL_WALLET_RPC_DECLARE_HANDLER)
#undef KAVREL_WALLET_RPC_DECLARE_HANDLER

    // Sets the code and message for an exception by the wallet's error
    // classes; others take `default_code` with their text.
    static void handle_rpc_exception(const std::exception_ptr& e, quex::json_rpc::error& er, int default_code);
    // The text of a failure as an answer gives it: what() of most, and for
    // a transaction the daemon refused, the daemon's reason after it.
    static std::string failure_text(const std::exception& e);
    // A send road's answer after `er` was set for the commit that failed
    // with `e` (the `road`'s own code and words for a failure to send): a
    // transaction whose outcome is unknown is answered in its own code and
    // words instead, and the transactions relayed before it (`relayed`,
    // their hashes) are named after them, since the daemon holds them too.
    static void commit_failed(const std::exception_ptr& e, const std::vector<std::string>& relayed,
                              std::size_t total, const char* road, quex::json_rpc::error& er);

  private:
    // The answer of the transfer and sweep handlers for the transactions
    // they built (in build order): per transaction its keys, amounts, fee,
    // weight and spent key images; then, unless the client asked otherwise,
    // the transactions are relayed in turn; then their hashes, blobs and
    // metadata. A relay that fails after others succeeded keeps its error
    // code and names the relayed ones in the message (", already relayed:
    // <hash>, ..."), so that a client does not pay twice by retrying. The
    // single form takes one transaction (with several it keeps the last
    // one's values). The engine's exceptions leave it.
    bool fill_response(std::vector<wallet2_records::pending_tx>& ptx_vector, const transfer_answer_flags& flags,
                       wallet_rpc::single_transfer_response& res, quex::json_rpc::error& er);
    bool fill_response(std::vector<wallet2_records::pending_tx>& ptx_vector, const transfer_answer_flags& flags,
                       wallet_rpc::split_transfer_response& res, quex::json_rpc::error& er);
    template <class t_response>
    bool fill_transfer_answer(std::vector<wallet2_records::pending_tx>& ptx_vector, const transfer_answer_flags& flags,
                              t_response& res, quex::json_rpc::error& er);
    // freeze and thaw: the key image's hex read, then `change` applied; false
    // with the error set ("Must specify key image to <verb>", -10, or the
    // engine's refusal mapped).
    static bool change_frozen(quex::json_rpc::error& er, const std::string& key_image_hex, const char* verb,
                              const std::function<void(const crypto::key_image&)>& change);
    // The destination entries and transaction extra of a request's payees,
    // with the background guard first; false with the error set.
    bool validate_transfer(const std::vector<wallet_rpc::transfer_destination>& destinations,
                           const std::string& payment_id, std::vector<quillstone::tx_destination_entry>& dsts,
                           std::vector<std::uint8_t>& extra, bool at_least_one_destination,
                           quex::json_rpc::error& er);
    // The decoy count and fee priority of a request's ring size and
    // priority, moved into what the forks allow.
    std::pair<std::size_t, std::uint32_t> ring_and_priority(std::uint64_t ring_size, std::uint32_t priority);
    // transfer and transfer_split: the guards and checks of the request,
    // then its transactions (at least one); false with the error set.
    template <class Request>
    bool create_transfer(const char* method, const Request& req,
                         const std::set<std::uint32_t>& subtract_fee_from_outputs,
                         std::vector<wallet2_records::pending_tx>& ptx_vector, quex::json_rpc::error& er);
    // sign_transfer and describe_transfer: an unsigned set from its hex;
    // false with the error set (-26 bad hex, -39 a set that does not load).
    bool read_unsigned_txset(const std::string& hex, wallet2_records::unsigned_tx_set& txs,
                             quex::json_rpc::error& er);

    // The guards, in the names the handlers list them by.
    enum class guard
    {
      wallet,            // -13 no wallet open
      restricted,        // -7 restricted mode
      hardware,          // -1 keys on a hardware device
      hardware_capital,  // the same with the background-sync handlers' text
      watch_only,        // -29
      multisig_enabled,  // -48 multisig wallet with multisig switched off
      multisig,          // -31 not multisig
      multisig_ready,    // -31 multisig key exchange unfinished
      background,        // -51 background wallet, then -52 background syncing
      trusted_daemon,    // -1
      wallet_directory,  // -23 no wallet directory
    };
    // True when a guard of the chain refused (the error record is then set).
    bool refused(quex::json_rpc::error& er, const char* method, std::initializer_list<guard> chain);
    // The refusals of the two methods that start a key exchange after their
    // first guards: already multisig (-28), watch-only (-29), background.
    bool refused_multisig_making(quex::json_rpc::error& er, const char* method);
    // The guards of the three background-sync methods, then their own
    // refusals of multisig and view-only wallets.
    bool refused_background_sync(quex::json_rpc::error& er, const char* method);
    // Sets the refusal; always false.
    static bool fail(quex::json_rpc::error& er, std::int64_t code, std::string message);
    // True (with -32602 naming the parameter `name` set) when `text`, which
    // the wallet keeps and answers with later, is not UTF-8.
    static bool not_utf8(quex::json_rpc::error& er, const char* name, const std::string& text);
    // True (with the refusal set, naming the limit) when a seed text is
    // longer than any seed phrase can be.
    static bool seed_too_long(quex::json_rpc::error& er, const std::string& seed);
    // True (with the refusal set, naming the bound and `narrower`, what the
    // client may ask for instead) when an answer of `entries` list entries
    // is past --rpc-max-answer-entries.
    bool answer_too_large(quex::json_rpc::error& er, std::uint64_t entries, const char* narrower) const;
    static bool not_open(quex::json_rpc::error& er);
    // The open engine's state, or nothing with the no-wallet answer set.
    std::optional<wallet_rpc_engine_state> engine_state(quex::json_rpc::error& er, const char* method);

    // What history entries take from the open wallet.
    transfer_entry_context entry_context();
    void update_pool();

    // What a method needs of the wallet, and so where and how it runs.
    enum class wallet_use
    {
      none,   // runs on the I/O thread that read it
      read,   // beside other reads
      write,  // alone
    };
    wallet_use wallet_use_of(const std::string& method) const;
    // A short read is answered on the connection's thread when the wallet
    // is free at that moment; its handler, seeing answering_at_once(),
    // throws call_handed_over before it would wait (for its daemon, a
    // device or a walk of the history), and the call goes to the workers
    // as any other.
    struct call_handed_over
    {
    };
    static bool answering_at_once();
    // The subaddresses a balance answered at once may name.
    static constexpr std::size_t at_once_subaddresses = 8;
    // Installs on the open wallet, for as long as it lives, what lets its
    // refresh and its sends share the wallet through `pass` (reads go on
    // while they wait for the daemon) and end when the server stops; a
    // daemon that gets no answer in time is not asked again meanwhile.
    // `automatic`: the automatic refresh's step, which also ends when
    // someone waits to change the wallet (`paused` is then set), and whose
    // daemon calls give up sooner.
    class refresh_sharing_scope
    {
    public:
      refresh_sharing_scope(wallet_rpc_server& server, wallet_gate::pass& pass, bool automatic,
                            bool* paused = nullptr);
      ~refresh_sharing_scope();
      refresh_sharing_scope(const refresh_sharing_scope&) = delete;
      refresh_sharing_scope& operator=(const refresh_sharing_scope&) = delete;

    private:
      wallet_rpc_server& m_server;
      wallet2* const m_wallet;
      const bool m_automatic;
    };

    // The server stops: ends at once the daemon call that the wallet's
    // holder waits for (see refresh_sharing_scope), and every later one;
    // a send whose request has left gets its verdict's time
    // (stop_send_answer_ms) instead.
    void interrupt_daemon_calls();
    // Puts `wallet` (or none) in the open wallet's place and destroys the
    // old one, which then no longer counts as the wallet a stop interrupts.
    void replace_wallet(std::unique_ptr<wallet2> wallet);

    // Gives the free heap back to the system after a large answer, at the
    // first stop check that follows one with none since (0.5 to 1 s after
    // the last).
    void give_memory_back();
    // Once, at init: offers or starts background mining on a trusted
    // daemon as the wallet's setting says. Logs what it meets and never
    // fails; it may wait for the daemon up to 15 s per call.
    void check_background_mining();
    // The two periodic callbacks; each answers whether it wants to run again.
    // The first only hands auto_refresh_step to the workers.
    bool queue_auto_refresh();
    bool stop_check_step();
    // One automatic refresh step when one is due and the wallet is free
    // (else it waits for the next round); never throws.
    bool auto_refresh_step();
    // A wallet path in the wallet directory for a client's file name, or
    // nothing when the name is not one plain file name there. An empty name
    // gives the empty path when `empty_allowed`.
    std::optional<std::string> wallet_path(const std::string& filename, bool empty_allowed) const;
    // Whether the wallet file or keys file at `path` is a link that leads
    // out of the wallet directory (never, without one).
    bool leaves_wallet_directory(const std::string& path) const;
    // Stores the open wallet unless a link would take the write out of the
    // wallet directory; throws what the store throws, or std::runtime_error.
    // A store that found no descriptor left is tried once more with the
    // descriptors of the reserve.
    void store_wallet();
    // `text` with the wallet directory's path taken out of the file names
    // it holds: a client names files relative to it.
    std::string relative_to_wallet_directory(std::string text) const;

    wallet_rpc_server_services m_services;
    // Declared before the wallet: the workers end, and leave the gate,
    // before the wallet goes.
    wallet_gate m_gate;
    std::unique_ptr<wallet2> m_wallet;
    wallet_rpc_workers m_workers;
    std::atomic<bool> m_refresh_queued{false};
    // Set when the server stops: a refresh in progress ends at its next
    // batch.
    std::atomic<bool> m_stopping{false};
    // The wallet whose holder (a call that changes it, or a refresh step)
    // may wait for its daemon: the one a stop interrupts.
    std::mutex m_interrupt_lock;
    wallet2* m_waiting_wallet = nullptr;
    // Read and cleared by the workers' automatic refresh only.
    bool m_sync_on_start = false;
    std::string m_wallet_directory;
    // The generated login's file, removed once the server no longer serves.
    wallet_rpc_login_file m_login_file;
    // Taken before the port is bound, before any client can take them.
    descriptor_reserve m_store_reserve;
    std::atomic<bool> m_stop_requested{false};
    const std::atomic<bool>* m_stop_flag = nullptr;
    bool m_restricted_mode = false;
    // Without a login: what the browser guard checks requests against.
    bool m_browser_guard = false;
    std::vector<std::string> m_bound_addresses;
    std::vector<std::string> m_allowed_origins;
    const boost::program_options::variables_map* m_options = nullptr;
    std::atomic<std::uint32_t> m_refresh_period_seconds{0};
    std::uint64_t m_max_answer_entries = default_max_answer_entries;
    // Set by an answer large enough that the heap it leaves free is worth
    // giving back to the system; that happens once the large answers stop,
    // so that the next one of a series finds its memory already mapped
    // rather than faulting in every page again.
    std::atomic<bool> m_large_answer{false};
    std::atomic<bool> m_trim_due{false};
    // Calls answered on the connection's thread.
    std::atomic<std::uint64_t> m_answered_at_once{0};
    std::chrono::steady_clock::time_point m_last_refresh_time{};

    friend struct wallet_rpc_dispatch;
    friend struct wallet_rpc_server_test_access;
  };
}
