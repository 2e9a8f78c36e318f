// The byte layouts of the keys file ("<wallet>.keys"): the envelope, the
// account key record carried in the keys-file JSON under "key_data", and the
// public-key vector blobs under "multisig_signers" and
// "multisig_derivations".
//
// Envelope keys_file_data (binary archive; no magic, no version): the 8-byte
// IV, then the ciphertext of the JSON as a string (varint length, bytes).
//
// Account key record: a key-value document in its binary form,
//   m_keys (section)
//     m_account_address (section): m_spend_public_key, m_view_public_key
//       (32-byte strings)
//     m_spend_secret_key, m_view_secret_key (32-byte strings)
//     m_multisig_keys (the keys back to back; left out when there are none)
//     m_encryption_iv (8-byte string: the IV of the in-memory encryption)
//   m_creation_timestamp (uint64)
// The secret keys are recorded as they stand (plain or encrypted in memory,
// as the keys-file JSON says); the key device is not recorded. The record
// holds secrets: the keys file enciphers it, and every copy made here is
// wiped.
//
// Key vector blob: varint count, then 32 bytes a key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "quillstone_account/account.h"
#include "span.h"
#include "storages/portable_storage_fwd.h"

namespace tools
{
  namespace wallet2_records
  {
    struct keys_file_data
    {
      crypto::chacha_iv iv{};
      std::string account_data;  // the enciphered JSON
    };

    bool dump_keys_file_data_to_str(const keys_file_data& data, std::string& bytes);
    // Refuses fewer than 8 bytes; accepts only the whole envelope with
    // nothing after it.
    bool parse_keys_file_data(quex::span<const std::uint8_t> bytes, keys_file_data& data);

    // The account as its record carries it; the wallet moves it into its
    // account object.
    struct account_key_record
    {
      quillstone::account_keys m_keys;
      std::uint64_t m_creation_timestamp = 0;

      bool store(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent = nullptr) const;
      // Lenient: a missing or malformed entry leaves its field as it was
      // (a missing IV becomes zero) and only a conversion the document
      // refuses fails, after an error record.
      bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent = nullptr);
    };

    bool store_account_record(const account_key_record& record, std::string& blob);
    bool store_account_record(const quillstone::account_base& account, std::string& blob);
    // False when the blob is not a key-value document or loading threw;
    // `record` should start fresh (what is absent keeps its value).
    bool load_account_record(quex::span<const std::uint8_t> blob, account_key_record& record);

    bool dump_key_vector_to_str(const std::vector<crypto::public_key>& keys, std::string& blob);
    // The whole blob, nothing after it.
    bool parse_key_vector(quex::span<const std::uint8_t> blob, std::vector<crypto::public_key>& keys);
  }
}
