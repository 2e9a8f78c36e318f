// The bodies the wallet hands to other wallets and takes back: unsigned and
// signed transaction sets, the multisig transaction set, output exports and
// the two halves of a reserve proof, in the binary archive. The envelopes
// around them (magic, version byte, encryption, base58) belong to their
// callers.
//
// unsigned_tx_set, as written: varint 2; txes (count, construction data);
//   new_transfers as a tuple: varint 3, varint offset, varint total, count,
//   exported output records. Read by record version: 0 carries a pair
//   (varint 2, varint offset, full output records) that becomes
//   `transfers`; 1 a pair of offset and exported records; 2 and above the
//   tuple. For pairs the second number is the offset plus the record count.
// exported_transfer_details: varint version (1; 0 is refused), m_pubkey 32,
//   m_internal_output_index and m_global_output_index varints, m_tx_pubkey
//   32, m_flags 1 byte, m_amount varint, m_additional_tx_keys (count, 32
//   each), m_subaddr_index_major and _minor (32-bit varints).
// signed_tx_set: varint version (0; any value read), ptx (count, pending
//   transactions), key_images (count, 32 each), tx_key_images (map output
//   key -> key image).
// multisig_tx_set: m_ptx as in the signed set, then m_signers (count, 32
//   each); no version.
// output export: the tuple of offset, total and exported records; the older
//   form has full output records in its place.
// reserve proof: entries (count; each varint version 0 read and dropped,
//   txid 32, index_in_tx varint, shared_secret 32, key_image 32, two
//   64-byte signatures), then the signatures (map subaddress spend key ->
//   64-byte signature).
//
// A body is accepted only when its reader succeeded, the archive is good
// and no byte is left over (serialization::read_whole_blob). Readers bound
// every count by the bytes left before reserving anything; a repeated map
// key keeps its first value.
#pragma once

#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "wallet/files/wallet_cache_records.h"
#include "wallet/files/wallet_tx_records.h"
#include "wallet/files/wiped_room.h"

namespace tools
{
  namespace wallet2_records
  {
    struct exported_transfer_details
    {
      // Bits of m_flags, copies of the output's transfer record flags.
      enum flag : std::uint8_t
      {
        flag_spent = 1 << 0,
        flag_frozen = 1 << 1,
        flag_rct = 1 << 2,
        flag_key_image_known = 1 << 3,
        flag_key_image_requested = 1 << 4,
        flag_key_image_partial = 1 << 5,
      };

      crypto::public_key m_pubkey{};
      std::uint64_t m_internal_output_index = 0;
      std::uint64_t m_global_output_index = 0;
      crypto::public_key m_tx_pubkey{};
      std::uint8_t m_flags = 0;
      std::uint64_t m_amount = 0;
      std::vector<crypto::public_key> m_additional_tx_keys;
      std::uint32_t m_subaddr_index_major = 0;
      std::uint32_t m_subaddr_index_minor = 0;

      bool write(serialization::binary_archive<true>& ar) const;
      bool read(serialization::binary_archive<false>& ar);
    };

    // (index of the first output carried, outputs the sender had, records)
    using exported_outputs = std::tuple<std::uint64_t, std::uint64_t, std::vector<exported_transfer_details>>;
    // (offset, offset plus the record count, full records) of older bodies
    using legacy_exported_outputs = std::tuple<std::uint64_t, std::uint64_t, std::vector<transfer_details>>;

    // The transactions one set may hold, checked when their count is read,
    // before any is unpacked: a payment or sweep makes a few dozen at most,
    // and each record costs several times its bytes once unpacked.
    constexpr std::uint64_t max_set_transactions = 1000;

    struct unsigned_tx_set
    {
      std::vector<tx_construction_data> txes;
      legacy_exported_outputs transfers;  // only from record version 0
      exported_outputs new_transfers;

      // The full records of `transfers` carry the outputs' masks and nonces:
      // wiped when the set goes or is assigned over.
      unsigned_tx_set() = default;
      unsigned_tx_set(const unsigned_tx_set&) = default;
      unsigned_tx_set(unsigned_tx_set&&) = default;
      unsigned_tx_set& operator=(const unsigned_tx_set& other)
      {
        if (this != &other)
          *this = unsigned_tx_set(other);
        return *this;
      }
      unsigned_tx_set& operator=(unsigned_tx_set&& other) noexcept
      {
        clear_wiped(std::get<2>(transfers));
        txes = std::move(other.txes);
        transfers = std::move(other.transfers);
        new_transfers = std::move(other.new_transfers);
        return *this;
      }
      ~unsigned_tx_set() { clear_wiped(std::get<2>(transfers)); }
    };

    struct signed_tx_set
    {
      std::vector<pending_tx> ptx;
      std::vector<crypto::key_image> key_images;  // by output index, for the sender to import
      std::unordered_map<crypto::public_key, crypto::key_image> tx_key_images;
    };

    struct multisig_tx_set
    {
      std::vector<pending_tx> m_ptx;
      std::unordered_set<crypto::public_key> m_signers;  // who has signed so far
    };

    struct reserve_proof_entry
    {
      crypto::hash txid{};
      std::uint64_t index_in_tx = 0;
      crypto::public_key shared_secret{};
      crypto::key_image key_image{};
      crypto::signature shared_secret_sig{};
      crypto::signature key_image_sig{};

      bool write(serialization::binary_archive<true>& ar) const;
      bool read(serialization::binary_archive<false>& ar);
    };

    using reserve_proof_signatures = std::unordered_map<crypto::public_key, crypto::signature>;

    bool serialize_unsigned_tx_set(serialization::binary_archive<true>& ar, const unsigned_tx_set& set);
    bool parse_unsigned_tx_set(serialization::binary_archive<false>& ar, unsigned_tx_set& set);
    bool serialize_tx_construction_data_vector(serialization::binary_archive<true>& ar,
                                               const std::vector<tx_construction_data>& v);
    bool parse_tx_construction_data_vector(serialization::binary_archive<false>& ar, std::vector<tx_construction_data>& v);
    // The `transfers` of record version 0 and the `new_transfers` of version
    // 1, each a pair of offset and records.
    bool parse_unsigned_tx_set_v0_transfers(serialization::binary_archive<false>& ar, legacy_exported_outputs& transfers);
    bool parse_unsigned_tx_set_v1_transfers(serialization::binary_archive<false>& ar, exported_outputs& transfers);

    bool serialize_signed_tx_set(serialization::binary_archive<true>& ar, const signed_tx_set& set);
    bool parse_signed_tx_set(serialization::binary_archive<false>& ar, signed_tx_set& set);

    // The multisig set is m_ptx with these, then m_signers with the public
    // key set codec.
    bool serialize_pending_tx_vector(serialization::binary_archive<true>& ar, const std::vector<pending_tx>& v);
    bool parse_pending_tx_vector(serialization::binary_archive<false>& ar, std::vector<pending_tx>& v);

    bool serialize_exported_transfer_details_vector(serialization::binary_archive<true>& ar,
                                                    const std::vector<exported_transfer_details>& v);
    bool parse_exported_transfer_details_vector(serialization::binary_archive<false>& ar,
                                                std::vector<exported_transfer_details>& v);
    bool serialize_exported_outputs(serialization::binary_archive<true>& ar, const exported_outputs& outs);
    bool parse_exported_outputs(serialization::binary_archive<false>& ar, exported_outputs& outs);
    bool parse_legacy_exported_outputs(serialization::binary_archive<false>& ar, legacy_exported_outputs& outs);

    // An output export body (the bytes after the two account keys), tried
    // as the current tuple, then as the older full-record tuple and, only
    // when deprecated formats may be loaded, through the older portable
    // archive. Each attempt starts from the first byte and must take the
    // whole body.
    enum class output_export_form
    {
      none,
      current,
      legacy_binary,
      legacy_portable
    };
    output_export_form parse_output_export_body(quex::span<const std::uint8_t> body, bool load_deprecated_formats,
                                                exported_outputs& outs, legacy_exported_outputs& legacy_outs);

    bool serialize_reserve_proof_entries(serialization::binary_archive<true>& ar,
                                         const std::vector<reserve_proof_entry>& entries);
    bool parse_reserve_proof_entries(serialization::binary_archive<false>& ar, std::vector<reserve_proof_entry>& entries);
    bool serialize_reserve_proof_signatures(serialization::binary_archive<true>& ar, const reserve_proof_signatures& sigs);
    bool parse_reserve_proof_signatures(serialization::binary_archive<false>& ar, reserve_proof_signatures& sigs);
  }
}
