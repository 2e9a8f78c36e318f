// The multisig message store: the signers of an M-of-N multisig wallet, the
// messages they exchange, and the encrypted state file beside the wallet
// ("<wallet path>.mms") that keeps both.
//
// State file: magic "MMS", version 0, an 8-byte IV and the ChaCha20
// ciphertext of the store record in the binary archive (layouts in
// message_store_file.cpp). The key is one slow hash (variant 0) of the
// wallet's view secret key; nothing authenticates the ciphertext. Every
// write replaces the whole file atomically (synced temporary file, rename):
// a crash or a full disk leaves the old file or the new one. A read parses
// into a fresh record and takes it only whole; a file that cannot be read
// leaves the store inactive and without a file name, so that nothing is
// written over it.
//
// Failures: the file operations and `configure` throw the tools::error
// family; sanitize_text throws std::runtime_error. One caller thread uses a
// store; only stop() may come from another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "wallet/mms/message_transporter.h"

namespace mms
{
  enum class message_type : std::uint32_t
  {
    key_set = 0,
    additional_key_set = 1,
    multisig_sync_data = 2,
    partially_signed_tx = 3,
    fully_signed_tx = 4,
    note = 5,
    signer_config = 6,
    auto_config_data = 7
  };

  enum class message_direction : std::uint32_t
  {
    in = 0,
    out = 1
  };

  enum class message_state : std::uint32_t
  {
    ready_to_send = 0,
    sent = 1,
    waiting = 2,
    processed = 3,
    cancelled = 4
  };

  enum class message_processing : std::uint32_t
  {
    prepare_multisig = 0,
    make_multisig = 1,
    exchange_multisig_keys = 2,
    export_sync_data = 3,
    import_sync_data = 4,
    sign_tx = 5,
    send_tx = 6,
    submit_tx = 7,
    process_signer_config = 8,
    process_auto_config_data = 9
  };

  // Byte limits of texts that come from outside (see sanitize_text).
  constexpr std::uint64_t max_label_size = 50;
  constexpr std::uint64_t max_transport_address_size = 200;
  constexpr std::uint64_t max_auto_config_token_size = 20;

  // The network type of a store not yet set up.
  constexpr std::uint8_t undefined_nettype = 255;

  struct authorized_signer
  {
    std::string label;
    std::string transport_address;
    bool kavrel_address_known = false;
    quillstone::account_public_address kavrel_address{};
    bool is_me = false;
    std::uint32_t index = 0;
    std::string auto_config_token;
    crypto::public_key auto_config_public_key{};
    crypto::secret_key auto_config_secret_key{};  // page-locked, wiped when destroyed
    std::string auto_config_transport_address;
    bool auto_config_running = false;
  };

  struct message
  {
    std::uint32_t id = 0;
    message_type type = message_type::key_set;
    message_direction direction = message_direction::in;
    std::string content;
    std::uint64_t created_time = 0;
    std::uint64_t modified_time = 0;
    std::uint64_t sent_time = 0;
    std::uint32_t signer_index = 0;
    crypto::hash hash{};
    message_state state = message_state::ready_to_send;
    std::uint32_t transfer_count = 0;
    std::uint32_t round = 0;
    std::uint32_t signature_count = 0;
    std::string transport_id;
  };

  struct auto_config_data
  {
    std::string label;
    std::string transport_address;
    quillstone::account_public_address kavrel_address{};
  };

  struct processing_data
  {
    message_processing processing = message_processing::prepare_multisig;
    std::vector<std::uint32_t> message_ids;
    std::uint32_t receiving_signer_index = 0;
  };

  // What the engine tells the store about its wallet. Of it the state file
  // uses only the view secret key.
  struct multisig_wallet_state
  {
    quillstone::account_public_address address{};
    quillstone::network_type nettype = quillstone::MAINNET;
    crypto::secret_key view_secret_key{};
    bool is_multisig = false;
    bool multisig_ready = false;
    bool has_partial_key_images = false;
    std::uint32_t kex_rounds_passed = 0;
    std::uint64_t transfer_count = 0;
    std::string state_file;
  };

  // Envelope of the state file.
  struct file_data
  {
    std::string magic_string;
    std::uint32_t file_version = 0;
    crypto::chacha_iv iv{};
    std::string encrypted_data;
  };

  // The part of the store the state file keeps, in file order where it
  // matters (the layout lists the order itself).
  struct message_store_record
  {
    bool m_active = false;
    std::uint32_t m_num_authorized_signers = 0;
    std::uint32_t m_num_required_signers = 0;
    bool m_persisted_flag = false;
    std::uint8_t m_nettype = undefined_nettype;
    std::vector<authorized_signer> m_signers;
    std::vector<message> m_messages;
    std::uint32_t m_next_message_id = 1;
  };

  // Binary-archive bytes of the records (the state file's body, a signer
  // configuration, an auto-config message). The parsers take input only
  // whole: false when the bytes do not parse or bytes are left over, the
  // target then holding what was read so far.
  bool store_record_to_bytes(const message_store_record& record, std::string& bytes);
  bool parse_store_record(const std::string& bytes, message_store_record& record);
  bool signers_to_bytes(const std::vector<authorized_signer>& signers, std::string& bytes);
  bool parse_signers(const std::string& bytes, std::vector<authorized_signer>& signers);
  bool auto_config_data_to_bytes(const auto_config_data& data, std::string& bytes);
  bool parse_auto_config_data(const std::string& bytes, auto_config_data& data);
  bool file_data_to_bytes(const file_data& data, std::string& bytes);
  bool parse_file_data(const std::string& bytes, file_data& data);

  // The older state-file forms (Boost portable binary archive), read only.
  // Throw std::exception-derived errors on malformed input.
  void load_legacy_file_data(const std::string& bytes, file_data& data);
  void load_legacy_store_record(const std::string& bytes, message_store_record& record);

  // The state file's key: one slow hash of the view secret key.
  void derive_file_key(const crypto::secret_key& view_secret_key, crypto::chacha_key& key);

  class message_store : private message_store_record
  {
  public:
    explicit message_store(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client);

    static void init_options(boost::program_options::options_description& desc_params);
    // Throws tools::error::mms_error for the built-in login toward a host
    // that is not a loopback address.
    void set_options(const boost::program_options::variables_map& vm);
    void set_transport_options(const std::string& url, const quex::wipeable_string& login);

    // Writes the state file when the store has a file name.
    void save_state(const multisig_wallet_state& state);
    // The store is not changed. Throws wallet_internal_error or
    // file_save_error; the file is then as it was.
    void write_to_file(const multisig_wallet_state& state, const std::string& filename);
    // A missing file changes nothing. Otherwise the store takes the file's
    // state and name, or throws file_read_error and is left inactive with
    // no file name (its other fields as they were).
    void read_from_file(const multisig_wallet_state& state, const std::string& filename,
                        bool load_deprecated_formats);

    static const char* message_type_text(message_type type);
    static const char* message_direction_text(message_direction direction);
    static const char* message_state_text(message_state state);
    // Cuts `text` to `limit` bytes, then re-encodes it as UTF-8 with '<',
    // '>' and control characters replaced by '?'. Throws std::runtime_error
    // on malformed UTF-8.
    static std::string sanitize_text(const std::string& text, std::uint64_t limit);
    // The label and transport address in at most `width` bytes.
    static std::string signer_text(const authorized_signer& signer, std::uint32_t width);
    std::string kavrel_address_text(const quillstone::account_public_address& address) const;

    // Stops a running message check (any thread).
    void stop();
    bool running() const { return m_run.load(std::memory_order_relaxed); }

    const message_store_record& record() const { return *this; }
    bool get_active() const { return m_active; }
    const std::string& get_filename() const { return m_filename; }
    const message_transporter& transporter() const { return m_transporter; }

  private:
    std::string m_filename;
    message_transporter m_transporter;
    std::atomic<bool> m_run;
  };
}
