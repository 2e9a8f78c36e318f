// The wallet cache: the state the wallet learned from the chain and from its
// user, kept in the file that carries the wallet's own name.
//
// Body (binary archive): the 19 bytes "kavrel wallet cache", a varint format
// version (2, or 130 for a body sealed with its digest, below), then the
// members of wallet_cache_state in declaration order
// (m_scanned_pool_txs as its two sets), each in the encoding that
// wallet_cache_members.h gives it; m_has_ever_refreshed_from_node is there
// from version 1 on and m_background_sync_data from version 2 on.
// The record layouts are in wallet_cache_records.h. The body holds secret
// keys in the clear: it is only ever stored enciphered, inside
// cache_file_data (8-byte IV, varint length, ciphertext).
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/subaddress_index.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "wallet/files/hashchain.h"
#include "wallet/files/transfer_store.h"
#include "wallet/files/wallet_cache_records.h"

namespace tools
{
  namespace wallet2_records
  {
    // The members of the wallet engine that its cache carries; the engine
    // holds them as its own.
    struct wallet_cache_state
    {
      hashchain m_blockchain;
      std::vector<transfer_details> m_transfers;  // changed through owned_outputs()
      quillstone::account_public_address m_account_public_address{};
      key_image_index m_key_images;  // -> index into m_transfers
      std::unordered_map<crypto::hash, unconfirmed_transfer_details> m_unconfirmed_txs;
      std::unordered_multimap<crypto::hash, payment_details> m_payments;  // by payment id
      std::unordered_map<crypto::hash, crypto::secret_key> m_tx_keys;
      std::unordered_map<crypto::hash, confirmed_transfer_details> m_confirmed_txs;
      std::unordered_map<crypto::hash, std::string> m_tx_notes;
      std::unordered_multimap<crypto::hash, pool_payment_details> m_unconfirmed_payments;
      output_key_index m_pub_keys;  // output key -> index into m_transfers
      std::vector<address_book_row> m_address_book;
      std::array<std::unordered_set<crypto::hash>, 2> m_scanned_pool_txs;
      std::unordered_map<crypto::public_key, quillstone::subaddress_index> m_subaddresses;
      std::vector<std::vector<std::string>> m_subaddress_labels;  // [account][address]
      std::unordered_map<crypto::hash, std::vector<crypto::secret_key>> m_additional_tx_keys;
      std::unordered_map<std::string, std::string> m_attributes;
      // (tag -> description, one tag per account)
      std::pair<std::map<std::string, std::string>, std::vector<std::string>> m_account_tags;
      bool m_ring_history_saved = false;
      std::uint64_t m_last_block_reward = 0;
      std::unordered_map<crypto::hash, std::string> m_tx_device;  // a signing device's data per transaction
      std::uint64_t m_device_last_key_image_sync = 0;
      std::unordered_map<crypto::public_key, crypto::key_image> m_cold_key_images;
      crypto::secret_key m_rpc_client_secret_key;
      bool m_has_ever_refreshed_from_node = false;
      background_sync_data_t m_background_sync_data;

      // The transfer list with its two look-ups, kept in step.
      transfer_store owned_outputs() { return {m_transfers, m_key_images, m_pub_keys}; }
    };

    constexpr char cache_magic[] = "kavrel wallet cache";
    constexpr std::size_t cache_magic_size = sizeof(cache_magic) - 1;
    constexpr std::uint32_t cache_format_version = 2;

    // A body written for a file is sealed with its keyed digest
    // (file_digest.h) and says so by its version, which carries the seal
    // flag: the first entry of its attributes is cache_digest_attribute,
    // whose value is the 64 digits. The flag adds no member, so a reader of
    // version 2 takes the body as it is (the digest becoming one of its
    // attributes, which it may write back in a version-2 body: such an
    // entry is dropped unread). Readers here never hand the entry on, and
    // writers never write one from the state. The sealed version is a
    // two-byte varint (0x82 0x01): no single changed byte makes it an
    // unsealed version under which the body still reads.
    constexpr std::uint32_t sealed_cache_flag = 0x80;
    constexpr std::uint32_t sealed_cache_format_version = cache_format_version | sealed_cache_flag;
    constexpr char cache_digest_attribute[] = "wallet2.cache_digest";

    // True when every member was written and the stream is still good.
    bool serialize_cache(serialization::binary_archive<true>& ar, const wallet_cache_state& state);

    // Where a reader found the parts a seal check needs: the version read
    // (when it was), and the archive position at which the attributes begin.
    struct cache_layout
    {
      bool version_read = false;
      std::uint32_t version = 0;
      std::int64_t attributes_at = -1;
    };

    // Fills the members in place and in order: a failure leaves those before
    // the failing one read and those after it untouched; a wrong magic or
    // version changes nothing. Bytes after the body are left unread (a newer
    // writer's additions): the caller must check that none remain.
    bool parse_cache(serialization::binary_archive<false>& ar, wallet_cache_state& state,
                     cache_layout* layout = nullptr);

    // The body without a seal: the in-memory copy between wallet objects.
    bool dump_cache_to_str(const wallet_cache_state& state, std::string& body);
    // The caller's acceptance rule: the reader succeeded, the archive is
    // good and no byte is left over; and the index maps hold (below). A
    // sealed body reads too, unchecked.
    bool load_cache_from_str(quex::span<const std::uint8_t> body, wallet_cache_state& state);

    // The body for a file, sealed under `digest_key`: written into a
    // buffer of its final size (the body holds secret keys; the caller
    // wipes it).
    bool dump_cache_file_body(const wallet_cache_state& state, const crypto::chacha_key& digest_key,
                              std::string& body);
    // The whole cache file as it is stored: the envelope (`iv`, the body's
    // length) and the body sealed under `digest_key`, enciphered under
    // `cipher_key`. The body is written once through a raw cursor where it
    // goes and enciphered in place (from digest_on_a_second_thread_from
    // bytes on, while it is written: one more thread digests it and a third
    // enciphers what is digested); it is counted first, and
    // written a second time, only when neither the size `out` holds nor
    // `size_hint` (the size of the file read, say) gives room for it.
    // `out` is reused as it stands: it keeps its capacity and its size from
    // an earlier use, so a file of about the same size costs neither
    // zeroing nor fresh pages; its size becomes the file's (what it held is
    // wiped when it must grow). False when the body could not be written;
    // `out` is then wiped and empty: it never holds the plaintext after
    // this returns.
    //
    // `put`, when given, receives most of a large file while it is made, so
    // that its owner can write it out beside the rest of the work:
    // put(at, bytes, size) for the bytes of the file at offset `at`, once
    // they are enciphered and final, called from the enciphering thread one
    // call at a time and never after this returns. `put_range` gets back the
    // part of the file those calls gave as it now stands, [from, to) (empty
    // when there is none, the layout having moved under what was put
    // included): the caller writes the rest of `out` itself. Puts made
    // before the layout moved, past what the range holds, may have gone
    // past `out`'s size (to be cut off). A put that fails is not followed by
    // another, and the range is then empty. It must not throw.
    using cache_file_put = std::function<bool(std::uint64_t at, const char* bytes, std::size_t size)>;
    struct cache_file_range
    {
      std::size_t from = 0;
      std::size_t to = 0;
    };
    bool write_cache_file(const wallet_cache_state& state, const crypto::chacha_key& cipher_key,
                          const crypto::chacha_key& digest_key, const crypto::chacha_iv& iv, std::string& out,
                          std::size_t size_hint = 0, const cache_file_put& put = nullptr,
                          cache_file_range* put_range = nullptr);

    // From this size on a sealed body's digest is worked out on a second
    // thread: beside the parse when it is read, ahead of the enciphering
    // when it is written.
    constexpr std::size_t digest_on_a_second_thread_from = 4 << 20;

    enum class cache_body_read
    {
      other_form,  // not this format's body: an older form, or another key
      read,        // `state` holds the body
      damaged,     // this format's body, but not whole: refused
    };
    // A deciphered cache file. A body of the sealed version is read only
    // when it reads whole and its digest holds (from
    // digest_on_a_second_thread_from bytes on, checked on a thread of its own
    // while the body is parsed); a body whose magic is
    // damaged in a byte or two is damaged, not of another form. An earlier
    // version reads by the acceptance rule above, and is of another form
    // when it does not. `state` holds what was read only on `read`.
    // A body still arriving (`arrival`, counted from body.data()) is parsed
    // and digested as it arrives; one that stops arriving short is damaged
    // (the caller knows why, and says so).
    cache_body_read load_cache_file_body(quex::span<const std::uint8_t> body, const crypto::chacha_key& digest_key,
                                         wallet_cache_state& state,
                                         const serialization::byte_arrival* arrival = nullptr);

    // Whether every index of m_key_images and m_pub_keys names an entry of
    // m_transfers (transfer_store.h); checked on every cache read.
    bool transfer_indices_hold(const wallet_cache_state& state);

    // Wipes what the state holds of secrets and key material in types that
    // do not wipe themselves (the outputs' masks and multisig nonces, the
    // signing device's data per transaction), and empties the maps of
    // secret keys (each key wipes itself as it goes): for a state about to
    // be dropped, such as a copy a reader filled before it failed.
    void wipe_cache_secrets(wallet_cache_state& state) noexcept;

    struct cache_file_data
    {
      crypto::chacha_iv iv{};
      std::string cache_data;  // the enciphered body
    };

    bool dump_cache_file_data_to_str(const cache_file_data& data, std::string& bytes);
    // Only the whole file: the IV, the string, and nothing after it.
    bool parse_cache_file_data(quex::span<const std::uint8_t> bytes, cache_file_data& data);
  }
}
