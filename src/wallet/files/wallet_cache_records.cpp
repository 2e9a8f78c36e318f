/*
 * Writes the wallet cache's records to a binary archive and reads them back, through writer and
 * reader pairs that list the same fields in the same order. Each step returns a bool and the steps
 * are chained with &&, so the first failure ends the record and the false return travels up
 * through the enclosing records. Larger records are built from smaller ones: a list of owned
 * outputs calls the output record, which calls the multisig record, and the background data calls
 * the synced transaction. Reading a list of outputs also carries state from record to record, so
 * that the outputs of one transaction share one prefix.
 */
#include "wallet/files/wallet_cache_records.h"

#include <cstring>

#include "memwipe.h"

#include "quillstone_basic/quillstone_serialization.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_entry_serialization.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_fields.h"
#include "serialization/bool_field.h"
#include "serialization/container_fields.h"
#include "wallet/files/wallet_cache_codec.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace wallet2_records
  {
    using namespace serialization;
    using namespace codec;

    namespace
    {
      // The writers stamp these numbers, and only the two outgoing transfer readers branch on what
      // they read, telling 0 from everything else. A change of layout therefore needs a new number
      // here and a matching branch in the reader, or older files are read with their fields
      // shifted.
      constexpr std::uint32_t hashchain_version = 0;
      constexpr std::uint32_t payment_details_version = 0;
      constexpr std::uint32_t pool_payment_details_version = 0;
      constexpr std::uint32_t unconfirmed_transfer_details_version = 1;
      constexpr std::uint32_t confirmed_transfer_details_version = 1;
      constexpr std::uint32_t address_book_row_version = 0;
      constexpr std::uint32_t background_sync_data_version = 0;
      constexpr std::uint32_t background_synced_tx_version = 0;

      // Both halves are fixed width, so an index takes 8 bytes whatever its values. The minimum
      // record sizes count on those 8 bytes.
      bool subaddr_index(binary_archive<true>& ar, const quillstone::subaddress_index& i)
      {
        return ar.fixed(i.major) && ar.fixed(i.minor);
      }
      bool subaddr_index(binary_archive<false>& ar, quillstone::subaddress_index& i)
      {
        return ar.fixed(i.major) && ar.fixed(i.minor);
      }

      // (height, txid): varint 2, varint height, 32 bytes.
      bool use_entry(binary_archive<true>& ar, const std::pair<std::uint64_t, crypto::hash>& u)
      {
        return write_pair_marker(ar) && ar.varint(u.first) && ar.blob(u.second);
      }
      // The archive's direction picks the overload, and the reader takes its target by non-const
      // reference. The smallest entry is 34 bytes: marker 1, height 1, txid 32.
      bool use_entry(binary_archive<false>& ar, std::pair<std::uint64_t, crypto::hash>& u)
      {
        return read_pair_marker(ar) && ar.varint(u.first) && ar.blob(u.second);
      }

      // (key image, offsets): varint 2, 32 bytes, count and varints.
      bool ring_entry(binary_archive<true>& ar, const ring_record& r)
      {
        return write_pair_marker(ar) && ar.blob(r.first) && write_varint_vector(ar, r.second);
      }
      bool ring_entry(binary_archive<false>& ar, ring_record& r)
      {
        return read_pair_marker(ar) && ar.blob(r.first) && read_varint_vector(ar, r.second);
      }

      bool rings(binary_archive<true>& ar, const std::vector<ring_record>& v)
      {
        return vector_field(ar, v, [](binary_archive<true>& a, const ring_record& r) { return ring_entry(a, r); });
      }
      bool rings(binary_archive<false>& ar, std::vector<ring_record>& v)
      {
        // The last argument is the smallest entry: marker 1, key image 32, count of an empty
        // offset list 1. With 340 bytes left, a count above 10 is refused before room is made. It
        // must not exceed the true minimum, or valid short lists would be turned away.
        return read_vector(
          ar, v, [](binary_archive<false>& a, ring_record& r) { return ring_entry(a, r); }, 1 + 32 + 1);
      }

      // Accepts whatever number it reads; what the version means is left to the caller. Callers
      // leave their variable uninitialised and look at it only after this has returned true.
      bool version_field(binary_archive<false>& ar, std::uint32_t& version) { return ar.varint(version); }
    }

    // ------------------------------------------------------------ hashchain

    bool serialize_hashchain(binary_archive<true>& ar, const hashchain& chain)
    {
      return ar.varint(hashchain_version) && ar.varint(chain.m_offset) && ar.blob(chain.m_genesis) &&
             vector_field(ar, chain.m_hashes, [](binary_archive<true>& a, const crypto::hash& h) { return a.blob(h); });
    }

    // Reads its hashes in a loop of its own instead of through read_vector. The offset and genesis
    // are already overwritten when a later step fails, so a chain is usable only after a true
    // return.
    bool parse_hashchain(binary_archive<false>& ar, hashchain& chain)
    {
      std::uint32_t version;
      if (!(version_field(ar, version) && ar.varint(chain.m_offset) && ar.blob(chain.m_genesis)))
        return false;
      std::uint64_t count;
      if (!ar.varint(count))
        return false;
      // Cleared before the count is checked, so a refused count leaves no hashes from earlier
      // contents beside the new offset and genesis.
      chain.m_hashes.clear();
      // A count of 3 needs 96 bytes still unread. The check comes before the loop, so an absurd
      // count fails at once instead of after many appended hashes.
      if (!ar.can_hold(count, sizeof(crypto::hash)))
        return false;
      for (std::uint64_t i = 0; i < count; ++i)
      {
        crypto::hash h;
        if (!ar.blob(h))
          return false;
        chain.m_hashes.push_back(h);
      }
      return ar.good();
    }

    // ------------------------------------------------------------ multisig info

    bool serialize_multisig_info(binary_archive<true>& ar, const multisig_info& info)
    {
      // There is no version in front, so this layout cannot be told from a changed one by its
      // bytes. An L and R pair is written as 64 bytes with no pair marker, unlike the ring and use
      // entries.
      return ar.blob(info.m_signer) &&
             vector_field(ar, info.m_LR,
                          [](binary_archive<true>& a, const multisig_info::LR& lr) {
                            return a.blob(lr.m_L) && a.blob(lr.m_R);
                          }) &&
             write_plain_vector(ar, info.m_partial_key_images);
    }

    bool parse_multisig_info(binary_archive<false>& ar, multisig_info& info)
    {
      // The 64 is one L and R pair, two keys of 32 bytes. With both lists empty the record is 34
      // bytes, the signer and two counts, which is what multisig_info_min_size says.
      return ar.blob(info.m_signer) &&
             read_vector(
               ar, info.m_LR,
               [](binary_archive<false>& a, multisig_info::LR& lr) { return a.blob(lr.m_L) && a.blob(lr.m_R); }, 64) &&
             read_plain_vector(ar, info.m_partial_key_images);
    }

    bool serialize_multisig_info_vector(binary_archive<true>& ar, const std::vector<multisig_info>& v)
    {
      return vector_field(ar, v, [](binary_archive<true>& a, const multisig_info& i) { return serialize_multisig_info(a, i); });
    }

    bool parse_multisig_info_vector(binary_archive<false>& ar, std::vector<multisig_info>& v)
    {
      return read_vector(
        ar, v, [](binary_archive<false>& a, multisig_info& i) { return parse_multisig_info(a, i); },
        multisig_info_min_size);
    }

    // ------------------------------------------------------------ transfer details

    namespace
    {
      // A prefix held as its bytes is written as they stand: they are what
      // writing its parsed form gives (a reader takes no other encoding).
      bool write_prefix_field(binary_archive<true>& ar, const shared_tx_prefix& prefix)
      {
        // A null first member means that no bytes are held, and the prefix is then written field
        // by field.
        const auto held = prefix.bytes();
        if (held.first)
          return ar.raw(held.first, held.second);
        return write_transaction_prefix(ar, prefix);
      }
    }

    bool serialize_transfer_details(binary_archive<true>& ar, const transfer_details& td)
    {
      // The order is that of the file, not of the struct, where the flags stand together at the
      // end of the plain members. No version precedes the record: moving a field or changing its
      // width here breaks existing files, and has to be matched in read_transfer_fields and
      // transfer_details_min_size.
      return ar.fixed(td.m_block_height) && write_prefix_field(ar, td.m_tx) && ar.blob(td.m_txid) &&
             ar.fixed(td.m_internal_output_index) && ar.fixed(td.m_global_output_index) && write_bool(ar, td.m_spent) &&
             write_bool(ar, td.m_frozen) && ar.fixed(td.m_spent_height) && ar.blob(td.m_key_image) &&
             ar.blob(td.m_mask) && ar.fixed(td.m_amount) && write_bool(ar, td.m_rct) &&
             write_bool(ar, td.m_key_image_known) && write_bool(ar, td.m_key_image_request) &&
             ar.fixed(td.m_tx_pub_key_index) && subaddr_index(ar, td.m_subaddr_index) &&
             write_bool(ar, td.m_key_image_partial) && write_plain_vector(ar, td.m_multisig_k) &&
             serialize_multisig_info_vector(ar, td.m_multisig_info) &&
             vector_field(ar, td.m_uses, [](binary_archive<true>& a, const std::pair<std::uint64_t, crypto::hash>& u) {
               return use_entry(a, u);
             });
    }

    namespace
    {
      // The records of one transaction follow each other and carry the same
      // prefix bytes. A record whose prefix bytes repeat those of the record
      // before takes that record's prefix instead of reading its own: equal
      // bytes read as an equal prefix. A prefix is kept as the bytes it was
      // read from, once they have read: parsed into one scratch prefix
      // whose arrays keep their room from record to record.
      struct previous_prefix
      {
        // Points into the archive's input and owns nothing, so it holds only while that input
        // stays in place.
        const std::uint8_t* bytes = nullptr;
        // Zero until a first prefix has been read, which keeps the comparison away from the null
        // pointer above.
        std::size_t size = 0;
        shared_tx_prefix prefix;
        quillstone::transaction_prefix scratch;
      };

      // Takes three records of one transaction with a 200-byte prefix as follows: the first is
      // parsed and remembered, the second and third compare 200 bytes, share the first one's
      // prefix and step over their own. With a null previous, nothing is remembered and the prefix
      // is always parsed.
      bool prefix_field(binary_archive<false>& ar, shared_tx_prefix& out, previous_prefix* previous)
      {
        // The order matters: has() makes sure that enough input is left before memcmp looks at it.
        // Matching the whole length is enough, because a prefix ends where its own counts say, so
        // equal bytes cannot be just the start of a longer prefix.
        if (previous && previous->size != 0 && ar.has(previous->size) &&
            std::memcmp(ar.data(), previous->bytes, previous->size) == 0)
        {
          out = previous->prefix;
          // The repeated bytes must still be consumed, or the txid would be read from the start of
          // the prefix.
          return ar.skip(previous->size);
        }
        // Taken before the read, which moves data() forward; the difference between the two
        // positions is the prefix's length.
        const std::uint8_t* start = ar.data();
        quillstone::transaction_prefix own;
        quillstone::transaction_prefix& prefix = previous ? previous->scratch : own;
        if (!read_transaction_prefix(ar, prefix))
          return false;
        const std::size_t size = static_cast<std::size_t>(ar.data() - start);
        // Built from the raw bytes and the unlock time, not from the parsed prefix, since the next
        // record to be parsed overwrites the scratch.
        out = shared_tx_prefix::from_bytes(start, size, prefix.unlock_time);
        if (previous)
        {
          // Reached only after a successful read, so a prefix that failed to parse is never
          // offered to a later record. The three members describe the same prefix and must change
          // together.
          previous->bytes = start;
          previous->size = size;
          previous->prefix = out;
        }
        return true;
      }

      // Mirrors serialize_transfer_details field by field. The smallest use entry is 34 bytes:
      // marker 1, height 1, txid 32.
      bool read_transfer_fields(binary_archive<false>& ar, transfer_details& td, previous_prefix* previous)
      {
        return ar.fixed(td.m_block_height) && prefix_field(ar, td.m_tx, previous) && ar.blob(td.m_txid) &&
             ar.fixed(td.m_internal_output_index) && ar.fixed(td.m_global_output_index) && read_bool(ar, td.m_spent) &&
             read_bool(ar, td.m_frozen) && ar.fixed(td.m_spent_height) && ar.blob(td.m_key_image) &&
             ar.blob(td.m_mask) && ar.fixed(td.m_amount) && read_bool(ar, td.m_rct) &&
             read_bool(ar, td.m_key_image_known) && read_bool(ar, td.m_key_image_request) &&
             ar.fixed(td.m_tx_pub_key_index) && subaddr_index(ar, td.m_subaddr_index) &&
             read_bool(ar, td.m_key_image_partial) && read_plain_vector(ar, td.m_multisig_k) &&
             parse_multisig_info_vector(ar, td.m_multisig_info) &&
             read_vector(
               ar, td.m_uses,
               [](binary_archive<false>& a, std::pair<std::uint64_t, crypto::hash>& u) { return use_entry(a, u); },
               1 + 1 + 32);
      }

      // The chain of reads can stop at any field, so the wipe sits in this one place around it.
      // The list reader and the single record reader both come through here.
      bool parse_transfer_details_after(binary_archive<false>& ar, transfer_details& td, previous_prefix* previous)
      {
        if (read_transfer_fields(ar, td, previous))
          return true;
        // The caller drops a record that did not read whole: what it read
        // of its mask and nonces goes first.
        wipe_transfer_secrets(td);
        return false;
      }
    }

    void wipe_transfer_secrets(transfer_details& td) noexcept
    {
      // A plain memset on memory about to be released may be dropped by the optimiser, hence
      // memwipe. The mask is cleared in place, while the nonces lie in the vector's own storage
      // and need wipe_contents.
      memwipe(&td.m_mask, sizeof(td.m_mask));
      wipe_contents(td.m_multisig_k);
    }

    bool parse_transfer_details(binary_archive<false>& ar, transfer_details& td)
    {
      // A lone record has no neighbour to share a prefix with.
      return parse_transfer_details_after(ar, td, nullptr);
    }

    // Writes the count and then the records, the same form vector_field gives, with its own loop
    // for the sake of the prefetching and reporting.
    bool serialize_transfer_details_vector(binary_archive<true>& ar, const std::vector<transfer_details>& v)
    {
      if (!ar.varint(static_cast<std::uint64_t>(v.size())))
        return false;
      // Each record's prefix lies apart from the record, its bytes apart
      // from it: fetched in stages some records ahead, they are at hand
      // when written.
      const std::size_t n = v.size();
      for (std::size_t i = 0; i < n; ++i)
      {
        // Two stages, because the address of the bytes is known only once the prefix object is at
        // hand. Record 12 has its prefix fetched at turn 0 and its bytes at turn 6. The test is
        // written as i + 12 < n because n - 12 would wrap round for a list shorter than 12.
        if (i + 12 < n)
          v[i + 12].m_tx.prefetch();
        if (i + 6 < n)
          v[i + 6].m_tx.prefetch_bytes();
        if (!serialize_transfer_details(ar, v[i]))
          return false;
        // Tens of megabytes in a large wallet: a watcher of the archive
        // hears of them as they are written.
        if (i % 1024 == 1023)
          ar.report();
      }
      return ar.good();
    }

    bool parse_transfer_details_vector(binary_archive<false>& ar, std::vector<transfer_details>& v)
    {
      // What the list held goes wiped before the reader empties it and its
      // room is given back for the one the count asks for.
      clear_wiped(v);
      // Lives for this one call, so prefixes are never matched against those of another archive.
      // The reading function below holds it by reference, which is what carries it from record to
      // record.
      previous_prefix previous;
      // The minimum is 166 bytes a record, so with 1000 bytes left a count of 10 is refused, as it
      // would need 1660.
      return read_vector(
        ar, v,
        [&previous](binary_archive<false>& a, transfer_details& td) {
          return parse_transfer_details_after(a, td, &previous);
        },
        transfer_details_min_size);
    }

    crypto::public_key transfer_details::get_public_key() const
    {
      crypto::public_key output_public_key;
      // The index counts from 0: with two outputs, index 2 is already out of range. This must stay
      // ahead of the next check, which indexes vout without a test of its own.
      RAISE_WALLET_ERROR_IF(m_tx->vout.size() <= m_internal_output_index, error::wallet_internal_error,
                            "Too few outputs, outputs may be corrupted");
      RAISE_WALLET_ERROR_IF(!quillstone::get_output_public_key(m_tx->vout[m_internal_output_index], output_public_key),
                            error::wallet_internal_error, "Unable to get output public key from output");
      return output_public_key;
    }

    // ------------------------------------------------------------ payments

    bool serialize_payment_details(binary_archive<true>& ar, const payment_details& pd)
    {
      // Amounts and heights are varints here, where transfer_details uses fixed eight bytes; the
      // two forms are not interchangeable. Only the subaddress index is fixed width.
      return ar.varint(payment_details_version) && ar.blob(pd.m_tx_hash) && ar.varint(pd.m_amount) &&
             write_varint_vector(ar, pd.m_amounts) && ar.varint(pd.m_fee) && ar.varint(pd.m_block_height) &&
             ar.varint(pd.m_unlock_time) && ar.varint(pd.m_timestamp) && write_bool(ar, pd.m_coinbase) &&
             subaddr_index(ar, pd.m_subaddr_index);
    }

    bool parse_payment_details(binary_archive<false>& ar, payment_details& pd)
    {
      // The version is read to move past it; a single layout is known here.
      std::uint32_t version;
      return version_field(ar, version) && ar.blob(pd.m_tx_hash) && ar.varint(pd.m_amount) &&
             read_varint_vector(ar, pd.m_amounts) && ar.varint(pd.m_fee) && ar.varint(pd.m_block_height) &&
             ar.varint(pd.m_unlock_time) && ar.varint(pd.m_timestamp) && read_bool(ar, pd.m_coinbase) &&
             subaddr_index(ar, pd.m_subaddr_index);
    }

    bool serialize_pool_payment_details(binary_archive<true>& ar, const pool_payment_details& pd)
    {
      // Two versions stand in a row, this record's own and then that of the payment inside it, so
      // each can change without the other.
      return ar.varint(pool_payment_details_version) && serialize_payment_details(ar, pd.m_pd) &&
             write_bool(ar, pd.m_double_spend_seen);
    }

    bool parse_pool_payment_details(binary_archive<false>& ar, pool_payment_details& pd)
    {
      std::uint32_t version;
      return version_field(ar, version) && parse_payment_details(ar, pd.m_pd) && read_bool(ar, pd.m_double_spend_seen);
    }

    // ------------------------------------------------------------ outgoing transfers

    bool serialize_unconfirmed_transfer_details(binary_archive<true>& ar, const unconfirmed_transfer_details& utd)
    {
      // The state goes out as a 32-bit number in a varint, and is the one field that version 0
      // lacks.
      return ar.varint(unconfirmed_transfer_details_version) && write_transaction_prefix(ar, utd.m_tx) &&
             ar.varint(utd.m_amount_in) && ar.varint(utd.m_amount_out) && ar.varint(utd.m_change) &&
             ar.varint(utd.m_sent_time) && write_tx_destination_entry_vector(ar, utd.m_dests) &&
             ar.blob(utd.m_payment_id) && ar.varint(static_cast<std::uint32_t>(utd.m_state)) &&
             ar.varint(utd.m_timestamp) && ar.varint(utd.m_subaddr_account) &&
             write_uint32_set(ar, utd.m_subaddr_indices) && rings(ar, utd.m_rings);
    }

    bool parse_unconfirmed_transfer_details(binary_archive<false>& ar, unconfirmed_transfer_details& utd)
    {
      std::uint32_t version;
      if (!(version_field(ar, version) && read_transaction_prefix(ar, utd.m_tx) && ar.varint(utd.m_amount_in) &&
            ar.varint(utd.m_amount_out) && ar.varint(utd.m_change) && ar.varint(utd.m_sent_time) &&
            read_tx_destination_entry_vector(ar, utd.m_dests) && ar.blob(utd.m_payment_id)))
        return false;
      // A version 0 record goes straight from the payment id to the timestamp. Its state stays as
      // the caller's record had it, which is pending for a fresh one.
      if (version != 0)
      {
        std::uint32_t state;
        if (!ar.varint(state))
          return false;
        // The enum has a fixed 32-bit underlying type, so a number that matches no enumerator is
        // still a valid value and is kept as read.
        utd.m_state = static_cast<unconfirmed_transfer_details::state_t>(state);
      }
      return ar.varint(utd.m_timestamp) && ar.varint(utd.m_subaddr_account) &&
             read_uint32_set(ar, utd.m_subaddr_indices) && rings(ar, utd.m_rings);
    }

    bool serialize_confirmed_transfer_details(binary_archive<true>& ar, const confirmed_transfer_details& ctd)
    {
      // Close to the unconfirmed form but not the same: the block height stands where the sent
      // time was, there is no state, and an unlock time follows the timestamp.
      return ar.varint(confirmed_transfer_details_version) && write_transaction_prefix(ar, ctd.m_tx) &&
             ar.varint(ctd.m_amount_in) && ar.varint(ctd.m_amount_out) && ar.varint(ctd.m_change) &&
             ar.varint(ctd.m_block_height) && write_tx_destination_entry_vector(ar, ctd.m_dests) &&
             ar.blob(ctd.m_payment_id) && ar.varint(ctd.m_timestamp) && ar.varint(ctd.m_unlock_time) &&
             ar.varint(ctd.m_subaddr_account) && write_uint32_set(ar, ctd.m_subaddr_indices) && rings(ar, ctd.m_rings);
    }

    bool parse_confirmed_transfer_details(binary_archive<false>& ar, confirmed_transfer_details& ctd)
    {
      std::uint32_t version;
      if (!version_field(ar, version))
        return false;
      // In version 0 the amounts follow the version directly. m_tx is then left untouched, so a
      // fresh record ends up with an empty prefix.
      if (version != 0 && !read_transaction_prefix(ar, ctd.m_tx))
        return false;
      return ar.varint(ctd.m_amount_in) && ar.varint(ctd.m_amount_out) && ar.varint(ctd.m_change) &&
             ar.varint(ctd.m_block_height) && read_tx_destination_entry_vector(ar, ctd.m_dests) &&
             ar.blob(ctd.m_payment_id) && ar.varint(ctd.m_timestamp) && ar.varint(ctd.m_unlock_time) &&
             ar.varint(ctd.m_subaddr_account) && read_uint32_set(ar, ctd.m_subaddr_indices) && rings(ar, ctd.m_rings);
    }

    // ------------------------------------------------------------ address book

    bool serialize_address_book_row(binary_archive<true>& ar, const address_book_row& row)
    {
      // The payment id's 8 bytes are written whether or not the row has one; the flag at the end
      // tells a reader if they count. The smallest row, with an empty description, is 76 bytes.
      return ar.varint(address_book_row_version) && ar.blob(row.m_address.m_spend_public_key) &&
             ar.blob(row.m_address.m_view_public_key) && ar.blob(row.m_payment_id) &&
             write_string(ar, row.m_description) && write_bool(ar, row.m_is_subaddress) &&
             write_bool(ar, row.m_has_payment_id);
    }

    bool parse_address_book_row(binary_archive<false>& ar, address_book_row& row)
    {
      std::uint32_t version;
      return version_field(ar, version) && ar.blob(row.m_address.m_spend_public_key) &&
             ar.blob(row.m_address.m_view_public_key) && ar.blob(row.m_payment_id) &&
             read_string(ar, row.m_description) && read_bool(ar, row.m_is_subaddress) &&
             read_bool(ar, row.m_has_payment_id);
    }

    // ------------------------------------------------------------ background sync

    bool serialize_background_synced_tx(binary_archive<true>& ar, const background_synced_tx_t& btx)
    {
      if (!(ar.varint(background_synced_tx_version) && ar.varint(btx.index_in_background_sync_data) &&
            write_transaction_prefix(ar, btx.tx)))
        return false;
      // The RingCT base is written without a marker of its own, so its presence has to follow from
      // the prefix alone. The input and output counts are passed in for the same reason.
      if (btx.tx.version != 1 && !btx.tx.vin.empty() &&
          !write_rctSigBase(btx.tx.rct_signatures, ar, btx.tx.vin.size(), btx.tx.vout.size()))
        return false;
      return write_varint_vector(ar, btx.output_indices) && ar.varint(btx.height) && ar.varint(btx.block_timestamp) &&
             write_bool(ar, btx.double_spend_seen);
    }

    bool parse_background_synced_tx(binary_archive<false>& ar, background_synced_tx_t& btx)
    {
      std::uint32_t version;
      if (!(version_field(ar, version) && ar.varint(btx.index_in_background_sync_data) &&
            read_transaction_prefix(ar, btx.tx)))
        return false;
      // Must be the same condition as in the writer, or all that follows is read out of place. It
      // relies on the prefix read just before: a version 2 transaction with 2 inputs and 3 outputs
      // reads its base with the counts 2 and 3.
      if (btx.tx.version != 1 && !btx.tx.vin.empty() &&
          !read_rctSigBase(btx.tx.rct_signatures, ar, btx.tx.vin.size(), btx.tx.vout.size()))
        return false;
      // The prunable part was never stored: nothing may go looking for it.
      btx.tx.pruned = true;
      // The transaction's fields were filled in directly, so hashes it may have cached for earlier
      // contents must not outlive them.
      btx.tx.invalidate_hashes();
      return read_varint_vector(ar, btx.output_indices) && ar.varint(btx.height) && ar.varint(btx.block_timestamp) &&
             read_bool(ar, btx.double_spend_seen);
    }

    bool serialize_background_sync_data(binary_archive<true>& ar, const background_sync_data_t& data)
    {
      // The two heights are fixed width, while the lookaheads and the refresh type are varints;
      // the reader has to keep the same mix.
      return ar.varint(background_sync_data_version) && write_bool(ar, data.first_refresh_done) &&
             ar.fixed(data.start_height) &&
             write_map(ar, data.txs, write_blob_field<crypto::hash>,
                       [](binary_archive<true>& a, const background_synced_tx_t& t) {
                         return serialize_background_synced_tx(a, t);
                       }) &&
             ar.fixed(data.wallet_refresh_from_block_height) && ar.varint(data.subaddress_lookahead_major) &&
             ar.varint(data.subaddress_lookahead_minor) && ar.varint(data.wallet_refresh_type);
    }

    bool parse_background_sync_data(binary_archive<false>& ar, background_sync_data_t& data)
    {
      std::uint32_t version;
      // The smallest map entry is 44 bytes: marker 1, txid 32, version 1, index 1, prefix 5, then
      // one byte each for the output count, height, timestamp and flag. No RingCT base is counted,
      // since a version 1 transaction has none. With 440 bytes left, at most 10 entries are
      // accepted.
      return version_field(ar, version) && read_bool(ar, data.first_refresh_done) && ar.fixed(data.start_height) &&
             read_map(
               ar, data.txs, read_blob_field<crypto::hash>,
               [](binary_archive<false>& a, background_synced_tx_t& t) { return parse_background_synced_tx(a, t); },
               1 + 32 + 1 + 1 + tx_prefix_min_size + 1 + 1 + 1 + 1) &&
             ar.fixed(data.wallet_refresh_from_block_height) && ar.varint(data.subaddress_lookahead_major) &&
             ar.varint(data.subaddress_lookahead_minor) && ar.varint(data.wallet_refresh_type);
    }
  }
}
