// The wallet's bookkeeping records as the cache keeps them: owned outputs,
// incoming payments (mined or in the pool), outgoing transfers (mined or
// not), address book rows, other signers' multisig data for an output, and
// what background synchronisation found. The engine names them
// tools::wallet2::transfer_details and so on.
//
// Binary forms (binary archive; "raw" is fixed-width little-endian, a
// versioned record starts with a 32-bit varint version):
//
// hashchain, version 0: m_offset varint, m_genesis 32, m_hashes (count, 32
//   each).
// transfer_details, no version: m_block_height raw u64, m_tx (prefix),
//   m_txid 32, m_internal_output_index raw u64, m_global_output_index raw
//   u64, m_spent, m_frozen (1 byte each), m_spent_height raw u64,
//   m_key_image 32, m_mask 32, m_amount raw u64, m_rct, m_key_image_known,
//   m_key_image_request (1 byte each), m_tx_pub_key_index raw u64,
//   m_subaddr_index (raw u32 major, raw u32 minor), m_key_image_partial (1),
//   m_multisig_k (count, 32 each), m_multisig_info (count, records), m_uses
//   (count; each varint 2, varint height, 32-byte txid).
// multisig_info, no version: m_signer 32, m_LR (count, 64 each),
//   m_partial_key_images (count, 32 each).
// payment_details, version 0: m_tx_hash 32, m_amount varint, m_amounts
//   (count, varints), m_fee, m_block_height, m_unlock_time, m_timestamp
//   (varints), m_coinbase (1), m_subaddr_index (raw u32, raw u32).
// pool_payment_details, version 0: m_pd, m_double_spend_seen (1).
// unconfirmed_transfer_details, version 1: m_tx (prefix), m_amount_in,
//   m_amount_out, m_change, m_sent_time (varints), m_dests, m_payment_id 32,
//   m_state (varint; absent in version 0), m_timestamp varint,
//   m_subaddr_account varint, m_subaddr_indices (index set), m_rings (count;
//   each varint 2, key image 32, offsets as count and varints).
// confirmed_transfer_details, version 1: m_tx (prefix; absent in version
//   0), m_amount_in, m_amount_out, m_change, m_block_height (varints),
//   m_dests, m_payment_id 32, m_timestamp, m_unlock_time (varints),
//   m_subaddr_account varint, m_subaddr_indices, m_rings.
// address_book_row, version 0: m_address (spend then view key, 32 each),
//   m_payment_id 8, m_description (string), m_is_subaddress,
//   m_has_payment_id (1 each).
// background_sync_data_t, version 0: first_refresh_done (1), start_height
//   raw u64, txs (hash map txid -> record), wallet_refresh_from_block_height
//   raw u64, subaddress_lookahead_major, subaddress_lookahead_minor,
//   wallet_refresh_type (varints).
// background_synced_tx_t, version 0: index_in_background_sync_data varint,
//   tx (prefix, then the RingCT base when the version is not 1 and there
//   are inputs; never the prunable part), output_indices (count, varints),
//   height, block_timestamp (varints), double_spend_seen (1).
//
// Hash maps are a count and entries, each a pair (varint 2, key, value);
// readers keep the first entry of a repeated key. Every reader bounds a
// count by the bytes left before it reserves anything, reads each element
// into a fresh record, and leaves what it read before a failure in place.
// A flag byte other than 0 reads as true.
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"
#include "wallet/files/hashchain.h"
#include "wallet/files/shared_tx_prefix.h"
#include "wallet/files/wiped_room.h"

namespace tools
{
  namespace wallet2_records
  {
    using serialization::binary_archive;

    struct multisig_info
    {
      struct LR
      {
        rct::key m_L{};
        rct::key m_R{};
      };

      crypto::public_key m_signer{};
      std::vector<LR> m_LR;
      std::vector<crypto::key_image> m_partial_key_images;  // one per output key
    };

    struct transfer_details
    {
      std::uint64_t m_block_height = 0;
      shared_tx_prefix m_tx;  // the same one for every record of m_txid
      crypto::hash m_txid{};
      std::uint64_t m_internal_output_index = 0;
      std::uint64_t m_global_output_index = 0;
      std::uint64_t m_spent_height = 0;
      crypto::key_image m_key_image{};  // or this signer's partial key image
      rct::key m_mask{};
      std::uint64_t m_amount = 0;
      std::uint64_t m_tx_pub_key_index = 0;
      quillstone::subaddress_index m_subaddr_index{};
      // The flags side by side (not in file order): a record is one of very
      // many, and each flag on its own would take eight bytes.
      bool m_spent = false;
      bool m_frozen = false;
      bool m_rct = false;
      bool m_key_image_known = false;
      bool m_key_image_request = false;  // awaited from the wallet with the spend key
      bool m_key_image_partial = false;
      std::vector<rct::key> m_multisig_k;
      std::vector<multisig_info> m_multisig_info;
      std::vector<std::pair<std::uint64_t, crypto::hash>> m_uses;  // (height, txid) rings it appeared in

      bool is_rct() const { return m_rct; }
      std::uint64_t amount() const { return m_amount; }
      // The output's one-time key. Throws error::wallet_internal_error when
      // the prefix has no such output or the output carries no key.
      crypto::public_key get_public_key() const;
    };

    // Wipes what the record holds of secrets in types that do not wipe
    // themselves (its mask, and its multisig nonces, which it empties): for a
    // record about to be dropped.
    void wipe_transfer_secrets(transfer_details& td) noexcept;

    // Their secrets, for the room changes of wiped_room.h.
    template <>
    struct holds_plain_secrets<transfer_details> : std::true_type
    {
      static void wipe(transfer_details& td) noexcept { wipe_transfer_secrets(td); }
    };

    struct payment_details
    {
      crypto::hash m_tx_hash{};
      std::uint64_t m_amount = 0;
      std::vector<std::uint64_t> m_amounts;  // per received output
      std::uint64_t m_fee = 0;
      std::uint64_t m_block_height = 0;
      std::uint64_t m_unlock_time = 0;
      std::uint64_t m_timestamp = 0;
      bool m_coinbase = false;
      quillstone::subaddress_index m_subaddr_index{};
    };

    struct pool_payment_details
    {
      payment_details m_pd;
      bool m_double_spend_seen = false;
    };

    // (key image, ring member offsets as they stand in the input)
    using ring_record = std::pair<crypto::key_image, std::vector<std::uint64_t>>;

    struct unconfirmed_transfer_details
    {
      // Any value may come from a file; only failed is acted on.
      enum state_t : std::uint32_t
      {
        pending = 0,
        pending_in_pool = 1,
        failed = 2
      };

      quillstone::transaction_prefix m_tx;
      std::uint64_t m_amount_in = 0;
      std::uint64_t m_amount_out = 0;  // destinations plus change
      std::uint64_t m_change = 0;
      std::uint64_t m_sent_time = 0;
      std::vector<quillstone::tx_destination_entry> m_dests;
      crypto::hash m_payment_id{};
      state_t m_state = pending;
      std::uint64_t m_timestamp = 0;
      std::uint32_t m_subaddr_account = 0;
      std::set<std::uint32_t> m_subaddr_indices;
      std::vector<ring_record> m_rings;
    };

    struct confirmed_transfer_details
    {
      quillstone::transaction_prefix m_tx;
      std::uint64_t m_amount_in = 0;
      std::uint64_t m_amount_out = 0;
      // All bits set: not known (a record made from what others reported).
      std::uint64_t m_change = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t m_block_height = 0;
      std::vector<quillstone::tx_destination_entry> m_dests;
      crypto::hash m_payment_id{};
      std::uint64_t m_timestamp = 0;
      std::uint64_t m_unlock_time = 0;
      std::uint32_t m_subaddr_account = std::numeric_limits<std::uint32_t>::max();  // all bits set: none
      std::set<std::uint32_t> m_subaddr_indices;
      std::vector<ring_record> m_rings;
    };

    struct address_book_row
    {
      quillstone::account_public_address m_address{};
      crypto::hash8 m_payment_id{};  // meaningful when m_has_payment_id
      std::string m_description;
      bool m_is_subaddress = false;
      bool m_has_payment_id = false;
    };

    struct background_synced_tx_t
    {
      std::uint64_t index_in_background_sync_data = 0;  // processing order
      quillstone::transaction tx;                       // pruned
      std::vector<std::uint64_t> output_indices;
      std::uint64_t height = 0;
      std::uint64_t block_timestamp = 0;
      bool double_spend_seen = false;
    };

    // The main wallet's scan settings at the start are kept so that data
    // found under other settings is not merged.
    struct background_sync_data_t
    {
      bool first_refresh_done = false;
      std::uint64_t start_height = 0;
      std::unordered_map<crypto::hash, background_synced_tx_t> txs;
      std::uint64_t wallet_refresh_from_block_height = 0;
      std::uint64_t subaddress_lookahead_major = 0;
      std::uint64_t subaddress_lookahead_minor = 0;
      std::uint32_t wallet_refresh_type = 0;
    };

    bool serialize_hashchain(binary_archive<true>& ar, const hashchain& chain);
    bool parse_hashchain(binary_archive<false>& ar, hashchain& chain);

    bool serialize_multisig_info(binary_archive<true>& ar, const multisig_info& info);
    bool parse_multisig_info(binary_archive<false>& ar, multisig_info& info);
    // The body of a multisig info export.
    bool serialize_multisig_info_vector(binary_archive<true>& ar, const std::vector<multisig_info>& v);
    bool parse_multisig_info_vector(binary_archive<false>& ar, std::vector<multisig_info>& v);

    bool serialize_transfer_details(binary_archive<true>& ar, const transfer_details& td);
    bool parse_transfer_details(binary_archive<false>& ar, transfer_details& td);
    // Also the full-record form of older unsigned sets and output exports.
    bool serialize_transfer_details_vector(binary_archive<true>& ar, const std::vector<transfer_details>& v);
    bool parse_transfer_details_vector(binary_archive<false>& ar, std::vector<transfer_details>& v);

    bool serialize_payment_details(binary_archive<true>& ar, const payment_details& pd);
    bool parse_payment_details(binary_archive<false>& ar, payment_details& pd);
    bool serialize_pool_payment_details(binary_archive<true>& ar, const pool_payment_details& pd);
    bool parse_pool_payment_details(binary_archive<false>& ar, pool_payment_details& pd);

    bool serialize_unconfirmed_transfer_details(binary_archive<true>& ar, const unconfirmed_transfer_details& utd);
    bool parse_unconfirmed_transfer_details(binary_archive<false>& ar, unconfirmed_transfer_details& utd);
    bool serialize_confirmed_transfer_details(binary_archive<true>& ar, const confirmed_transfer_details& ctd);
    bool parse_confirmed_transfer_details(binary_archive<false>& ar, confirmed_transfer_details& ctd);

    bool serialize_address_book_row(binary_archive<true>& ar, const address_book_row& row);
    bool parse_address_book_row(binary_archive<false>& ar, address_book_row& row);

    bool serialize_background_synced_tx(binary_archive<true>& ar, const background_synced_tx_t& btx);
    bool parse_background_synced_tx(binary_archive<false>& ar, background_synced_tx_t& btx);
    bool serialize_background_sync_data(binary_archive<true>& ar, const background_sync_data_t& data);
    bool parse_background_sync_data(binary_archive<false>& ar, background_sync_data_t& data);

    // Fewest bytes each record takes, for bounding the counts of the
    // containers that hold them (every container empty, a version-1 prefix
    // without inputs or outputs: 5 bytes).
    constexpr std::uint64_t tx_prefix_min_size = 5;
    constexpr std::uint64_t multisig_info_min_size = 32 + 1 + 1;
    constexpr std::uint64_t transfer_details_min_size =
      8 + tx_prefix_min_size + 32 + 8 + 8 + 1 + 1 + 8 + 32 + 32 + 8 + 1 + 1 + 1 + 8 + 8 + 1 + 1 + 1 + 1;
    constexpr std::uint64_t payment_details_min_size = 1 + 32 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 8;
    constexpr std::uint64_t address_book_row_min_size = 1 + 64 + 8 + 1 + 1 + 1;
  }
}
