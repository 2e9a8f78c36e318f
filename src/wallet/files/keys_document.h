// The keys file's document: the JSON object that the keys file enciphers,
// holding the account key record ("key_data") and every wallet setting that
// must outlive the cache. This module maps a plain settings record to the
// JSON text and back; enciphering, the account record and the file itself
// are the wallet engine's.
//
// Text form: one object, compact, members in the fixed order of the list
// that the writer and the reader both walk (keys_document_members.h).
// Strings are byte strings (quote, backslash and control bytes escaped, all
// other bytes copied as they are), so "key_data" may hold any byte, NUL
// included. Integers are decimal; "auto_mine_for_rpc_payment" is the only
// real number and always carries a fraction or an exponent.
//
// Reading: the text is parsed iteratively and refused unparsed when its
// brackets nest deeper than max_keys_document_nesting. Members are found by
// name, order does not matter, unknown ones are ignored. A missing member
// takes its default (some keep the value the record already holds: the
// caller fills the record from the wallet first);
// a member of the wrong JSON form fails the read with an Error record
// ("Field <key> found in JSON, but not <Int|Uint|Uint64|Double|String>") and
// a false result. A document of another network throws
// error::wallet_internal_error. The record is only worth committing when the
// read returned true.
//
// The text holds the enciphered account record and, for a wallet with a
// custom background password, a raw key: the writer and reader wipe every
// buffer they fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"

namespace tools
{
  namespace wallet2_records
  {
    // One field per document member. Widths are those of the wallet's
    // members; the document itself stores some narrower (see the writer).
    struct keys_settings
    {
      std::string key_data;  // the account key record (secret keys enciphered)
      std::string seed_language;
      std::int32_t key_on_device = 0;
      bool watch_only = false;
      bool multisig = false;
      std::uint32_t multisig_threshold = 0;
      std::vector<crypto::public_key> multisig_signers;
      std::vector<crypto::public_key> multisig_derivations;
      std::uint32_t multisig_rounds_passed = 0;
      bool always_confirm_transfers = true;
      bool print_ring_members = true;
      bool store_tx_info = true;
      std::uint32_t default_mixin = 0;
      std::uint32_t default_priority = 0;
      bool auto_refresh = true;
      std::int32_t refresh_type = 1;
      std::uint64_t refresh_height = 0;
      std::uint64_t skip_to_height = 0;
      bool confirm_non_default_ring_size = true;
      std::int32_t ask_password = 2;
      std::uint64_t max_reorg_depth = 100;
      std::uint32_t min_output_count = 0;
      std::uint64_t min_output_value = 0;
      std::int32_t default_decimal_point = 12;
      bool merge_destinations = false;
      bool confirm_backlog = true;
      std::uint32_t confirm_backlog_threshold = 0;
      bool confirm_export_overwrite = true;
      bool auto_low_priority = true;
      std::uint32_t nettype = 0;  // only the low 8 bits name the network
      bool segregate_pre_fork_outputs = true;
      bool key_reuse_mitigation2 = true;
      std::uint64_t segregation_height = 0;
      bool ignore_fractional_outputs = true;
      std::uint64_t ignore_outputs_above = UINT64_MAX;
      std::uint64_t ignore_outputs_below = 0;
      bool track_uses = false;
      std::int32_t background_sync_type = 0;
      bool show_wallet_name_when_locked = false;
      std::uint32_t inactivity_lock_timeout = 90;
      std::int32_t setup_background_mining = 0;
      std::uint64_t subaddress_lookahead_major = 50;
      std::uint64_t subaddress_lookahead_minor = 200;
      bool original_keys_available = false;
      std::int32_t export_format = 0;
      bool load_deprecated_formats = false;
      bool encrypted_secret_keys = true;  // the record's secret keys are enciphered
      std::string device_name;
      std::string device_derivation_path;
      quillstone::account_public_address original_address{};
      crypto::secret_key original_view_secret_key{};
      bool persistent_rpc_client_id = false;
      float auto_mine_for_rpc_payment = 3.40282347e+38f;  // the largest float
      std::uint64_t credits_target = 0;
      bool enable_multisig = false;
      // Written only when present; the caller decides (custom background
      // password mode, and never in a background-sync keys file).
      std::optional<crypto::chacha_key> custom_background_key;
      // Written only when present ("previous_cache_key", the 32 raw bytes):
      // the cache key of the password before a password change, kept until
      // a cache under the new key is stored, so that a change interrupted
      // between the keys file and the cache still opens. Taken when it is
      // there, whatever else the document says.
      std::optional<crypto::chacha_key> previous_cache_key;

      keys_settings() = default;
      keys_settings(const keys_settings&) = default;
      keys_settings& operator=(const keys_settings&) = default;
      ~keys_settings();
    };

    // The settings a keys file of the oldest form stands for: it had no
    // document, only the account record. Seed language, network and device
    // settings other than those listed keep the values of `current`.
    keys_settings oldest_form_settings(const keys_settings& current);

    // The compact JSON text, members in order. False (after an Error record)
    // when a multisig key list cannot be written; `json` is then empty.
    bool write_keys_document(const keys_settings& settings, quillstone::network_type nettype, std::string& json);

    // Reads the document into `settings`, which holds the wallet's values
    // for the members that keep them when absent ("seed_language",
    // "key_on_device", "multisig_derivations", and "device_name", which is
    // only taken when the held one is empty). `background_wallet`: the
    // document is a background-sync keys file, which must not carry a custom
    // background key. False on the first member that fails; throws
    // error::wallet_internal_error when "nettype" names another network
    // than `nettype`.
    bool read_keys_document(const std::string& json, quillstone::network_type nettype, bool background_wallet,
                            keys_settings& settings);

    // Only what checking a password needs: "key_data" (empty when absent or
    // not a string) and whether its secret keys are enciphered (false when
    // absent). False when the text is no JSON object, or when
    // "encrypted_secret_keys" is not an unsigned integer.
    bool read_key_data(const std::string& json, std::string& key_data, bool& encrypted_secret_keys);

    // The document a keys file carries is sealed with its keyed digest
    // (file_digest.h), which its last two members hold:
    //   ...,"document_digest_version":1,"document_digest":"<64 digits>"}
    // Either member marks the document as sealed, so that damage to the
    // name of one still leaves the other; a document from before digests
    // has neither and reads as it is. Readers that know neither member skip
    // both.
    // False when the text is not an object with members.
    bool seal_keys_document(std::string& json, const crypto::chacha_key& digest_key);
    enum class document_seal
    {
      absent,   // a document from before digests
      sound,    // sealed, and the digest holds
      damaged,  // sealed, but the text is not whole (or not even JSON)
    };
    document_seal check_keys_document_seal(const std::string& text, const crypto::chacha_key& digest_key);
    // Whether the text ends as a sealed document does, give or take a few
    // damaged bytes: a sealed document deciphered with its own key, however
    // damaged elsewhere. Noise from a wrong key never does.
    bool ends_as_sealed_document(const std::string& text);

    // A document is one object of plain members: a text whose brackets nest
    // deeper than this is refused without being parsed.
    constexpr std::size_t max_keys_document_nesting = 32;

    // What the text, up to its first NUL byte, is: a JSON object, another
    // JSON value, a text nesting deeper than any document (not parsed), or
    // no JSON at all.
    enum class json_text
    {
      object,
      other_value,
      too_deep,
      not_json
    };
    json_text classify_json(const std::string& text);
    // Whether the text, up to its first NUL byte, parses as a JSON object:
    // how the wallet tells a decrypted document from noise.
    bool is_json_object(const std::string& text);
    // Whether it parses as JSON at all (an object or any other value).
    bool is_json(const std::string& text);
  }
}
