/*
 * Writes and reads the bodies of exchanged wallet data: exported outputs, unsigned and signed
 * transaction sets, and reserve proofs. Each record type has a field-by-field writer and reader in
 * the same order, and the containers are built from these through shared vector and map helpers.
 * Writers emit one current form, while readers also take older ones, chosen by a version number in
 * the unsigned set and by trying one form after another for an output export. Calls are chained
 * with &&, so the first field that fails ends the read or write and false travels up to the
 * caller.
 */
#include "wallet/files/tx_set_format.h"

#include <exception>
#include <limits>

#include "log.h"
#include "serialization/binary_fields.h"
#include "serialization/container_fields.h"
#include "wallet/files/legacy_loaders.h"
#include "wallet/files/wallet_cache_codec.h"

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
      // The versions written. The readers are looser: an unsigned set branches on 0, 1 and
      // anything later, an exported output refuses 0, and the signed set and reserve proof entry
      // read their version without comparing it.
      constexpr std::uint32_t unsigned_tx_set_version = 2;
      constexpr std::uint32_t signed_tx_set_version = 0;
      constexpr std::uint32_t exported_transfer_details_version = 1;
      constexpr std::uint32_t reserve_proof_entry_version = 0;

      // The fewest bytes a record can take, term by term in the order its write() emits the
      // fields: a varint, the flags and an empty vector's count take at least one byte each, keys
      // 32 and signatures 64. That makes 72 bytes for an exported output and 226 for a reserve
      // proof entry. A field added to or taken from a record changes its sum as well, since a
      // minimum set too high would misstate short but valid records.
      constexpr std::uint64_t exported_transfer_details_min_size = 1 + 32 + 1 + 1 + 32 + 1 + 1 + 1 + 1 + 1;
      constexpr std::uint64_t reserve_proof_entry_min_size = 1 + 32 + 1 + 32 + 32 + 64 + 64;

      // (offset, offset plus the record count, records) from a pair of an
      // offset and the records.
      template <class Records, class ReadRecords>
      bool read_offset_pair(binary_archive<false>& ar, std::tuple<std::uint64_t, std::uint64_t, Records>& out,
                            ReadRecords&& read_records)
      {
        std::uint64_t offset;
        Records records;
        // Full output records carry masks and nonces, kept on no way out.
        const wiped_on_exit<Records> wipe_records(records);
        // Declared after `records`, so it is destroyed first and still finds them alive, on the
        // failing returns as well as the last one.
        if (!(read_pair_marker(ar) && ar.varint(offset) && read_records(ar, records)))
          return false;
        // A forged offset must not wrap the total round to below itself.
        if (records.size() > std::numeric_limits<std::uint64_t>::max() - offset)
          return false;
        // What `out` held before is wiped first, as the assignment alone would just release it.
        wipe_held(std::get<2>(out));
        out = std::make_tuple(offset, offset + records.size(), std::move(records));
        return true;
      }

      // Varint 3, offset, total, records.
      template <class Records, class ReadRecords>
      bool read_tuple(binary_archive<false>& ar, std::tuple<std::uint64_t, std::uint64_t, Records>& out,
                      ReadRecords&& read_records)
      {
        return read_marker(ar, tuple3_marker) && ar.varint(std::get<0>(out)) && ar.varint(std::get<1>(out)) &&
               read_records(ar, std::get<2>(out));
      }
    }

    // ------------------------------------------------------------ exported outputs

    bool exported_transfer_details::write(binary_archive<true>& ar) const
    {
      // The order of the fields is the format: read() takes them in this very order, and nothing
      // in the bytes names a field.
      return ar.varint(exported_transfer_details_version) && ar.blob(m_pubkey) && ar.varint(m_internal_output_index) &&
             ar.varint(m_global_output_index) && ar.blob(m_tx_pubkey) && ar.tag(m_flags) && ar.varint(m_amount) &&
             write_public_key_vector(ar, m_additional_tx_keys) && ar.varint(m_subaddr_index_major) &&
             ar.varint(m_subaddr_index_minor);
    }

    bool exported_transfer_details::read(binary_archive<false>& ar)
    {
      std::uint32_t version;
      // Version 0 is refused, and every later number is read with the one layout below. `version`
      // is looked at only after its read succeeded, as it has no value before that.
      if (!ar.varint(version) || version == 0)
        return false;
      return ar.blob(m_pubkey) && ar.varint(m_internal_output_index) && ar.varint(m_global_output_index) &&
             ar.blob(m_tx_pubkey) && ar.tag(m_flags) && ar.varint(m_amount) &&
             read_public_key_vector(ar, m_additional_tx_keys) && ar.varint(m_subaddr_index_major) &&
             ar.varint(m_subaddr_index_minor);
    }

    bool serialize_exported_transfer_details_vector(binary_archive<true>& ar,
                                                    const std::vector<exported_transfer_details>& v)
    {
      return vector_field(ar, v, [](binary_archive<true>& a, const exported_transfer_details& e) { return e.write(a); });
    }

    bool parse_exported_transfer_details_vector(binary_archive<false>& ar, std::vector<exported_transfer_details>& v)
    {
      return read_vector(
        ar, v, [](binary_archive<false>& a, exported_transfer_details& e) { return e.read(a); },
        exported_transfer_details_min_size);
    }

    bool serialize_exported_outputs(binary_archive<true>& ar, const exported_outputs& outs)
    {
      return ar.varint(tuple3_marker) && ar.varint(std::get<0>(outs)) && ar.varint(std::get<1>(outs)) &&
             serialize_exported_transfer_details_vector(ar, std::get<2>(outs));
    }

    bool parse_exported_outputs(binary_archive<false>& ar, exported_outputs& outs)
    {
      return read_tuple(ar, outs, parse_exported_transfer_details_vector);
    }

    bool parse_legacy_exported_outputs(binary_archive<false>& ar, legacy_exported_outputs& outs)
    {
      // The outer shape is the same as in the current form; what differs is the records, which
      // here are full transfer_details.
      return read_tuple(ar, outs, parse_transfer_details_vector);
    }

    // Tries the forms from newest to oldest, each from the start of `body`, and names the first
    // that reads. Only the output that belongs to the returned form is changed: `outs` for
    // current, `legacy_outs` for the two legacy forms, neither for none. The last form is tried
    // only when the caller allows deprecated formats.
    output_export_form parse_output_export_body(quex::span<const std::uint8_t> body, bool load_deprecated_formats,
                                                exported_outputs& outs, legacy_exported_outputs& legacy_outs)
    {
      {
        // A local takes the attempt, so that a body which fails halfway leaves nothing behind in
        // `outs`.
        exported_outputs current;
        if (read_whole_blob(body, [&](binary_archive<false>& ar) { return parse_exported_outputs(ar, current); }))
        {
          outs = std::move(current);
          return output_export_form::current;
        }
      }
      // The older forms' full records carry masks and nonces: what a form
      // read before it failed goes wiped, and so does what it replaces.
      {
        legacy_exported_outputs legacy;
        // Guards the vector inside the tuple, and must be declared after it to run while it still
        // exists. It covers a failed attempt, whose records so far are still in `legacy`, and also
        // runs after the move below.
        const wiped_on_exit<std::vector<transfer_details>> wipe_legacy(std::get<2>(legacy));
        if (read_whole_blob(body, [&](binary_archive<false>& ar) { return parse_legacy_exported_outputs(ar, legacy); }))
        {
          clear_wiped(std::get<2>(legacy_outs));
          legacy_outs = std::move(legacy);
          return output_export_form::legacy_binary;
        }
      }
      if (load_deprecated_formats)
      {
        // This loader's failures arrive as exceptions. They only mean that the body is not in this
        // form either, so they are logged and end in `none` rather than reaching the caller.
        try
        {
          legacy_exported_outputs legacy;
          const wiped_on_exit<std::vector<transfer_details>> wipe_legacy(std::get<2>(legacy));
          load_legacy_exported_outputs(body, legacy);
          clear_wiped(std::get<2>(legacy_outs));
          legacy_outs = std::move(legacy);
          return output_export_form::legacy_portable;
        }
        catch (const std::exception& e)
        {
          MDEBUG("Output export body is in no known form: " << e.what());
        }
      }
      return output_export_form::none;
    }

    // ------------------------------------------------------------ unsigned set

    bool serialize_tx_construction_data_vector(binary_archive<true>& ar, const std::vector<tx_construction_data>& v)
    {
      return vector_field(ar, v, [](binary_archive<true>& a, const tx_construction_data& d) {
        return write_tx_construction_data(a, d);
      });
    }

    // The set's transactions are read with a limit on top of the smallest record size,
    // max_set_transactions, as the pending ones of a signed set are; the output lists in this
    // format are given no such limit.
    bool parse_tx_construction_data_vector(binary_archive<false>& ar, std::vector<tx_construction_data>& v)
    {
      return read_vector(
        ar, v, [](binary_archive<false>& a, tx_construction_data& d) { return read_tx_construction_data(a, d); },
        tx_construction_data_min_size, max_set_transactions);
    }

    // Version 0 carries full output records and version 1 the shorter exported ones; both put them
    // in the pair form, without a stored total.
    bool parse_unsigned_tx_set_v0_transfers(binary_archive<false>& ar, legacy_exported_outputs& transfers)
    {
      return read_offset_pair(ar, transfers, parse_transfer_details_vector);
    }

    bool parse_unsigned_tx_set_v1_transfers(binary_archive<false>& ar, exported_outputs& transfers)
    {
      return read_offset_pair(ar, transfers, parse_exported_transfer_details_vector);
    }

    // Writes the outputs from `new_transfers` alone. `set.transfers`, which a version 0 set is
    // read into, is not written, so its outputs would be missing from a set written back
    // unchanged.
    bool serialize_unsigned_tx_set(binary_archive<true>& ar, const unsigned_tx_set& set)
    {
      return ar.varint(unsigned_tx_set_version) && serialize_tx_construction_data_vector(ar, set.txes) &&
             serialize_exported_outputs(ar, set.new_transfers);
    }

    // The transactions come first in every version, so they are read before the branch; the
    // version decides only the form of the outputs. Version 0 fills `transfers`, the others
    // `new_transfers`, and the member not chosen keeps what the caller passed in, so a fresh `set`
    // is the one to pass.
    bool parse_unsigned_tx_set(binary_archive<false>& ar, unsigned_tx_set& set)
    {
      std::uint32_t version;
      if (!(ar.varint(version) && parse_tx_construction_data_vector(ar, set.txes)))
        return false;
      if (version == 0)
        return parse_unsigned_tx_set_v0_transfers(ar, set.transfers);
      if (version == 1)
        return parse_unsigned_tx_set_v1_transfers(ar, set.new_transfers);
      return parse_exported_outputs(ar, set.new_transfers);
    }

    // ------------------------------------------------------------ signed and multisig sets

    bool serialize_pending_tx_vector(binary_archive<true>& ar, const std::vector<pending_tx>& v)
    {
      return vector_field(ar, v, [](binary_archive<true>& a, const pending_tx& p) { return write_pending_tx(a, p); });
    }

    bool parse_pending_tx_vector(binary_archive<false>& ar, std::vector<pending_tx>& v)
    {
      return read_vector(
        ar, v, [](binary_archive<false>& a, pending_tx& p) { return read_pending_tx(a, p); }, pending_tx_min_size,
        max_set_transactions);
    }

    bool serialize_signed_tx_set(binary_archive<true>& ar, const signed_tx_set& set)
    {
      // The order is version, pending transactions, key images, then the map from public key to
      // key image; parse_signed_tx_set relies on it.
      return ar.varint(signed_tx_set_version) && serialize_pending_tx_vector(ar, set.ptx) &&
             write_plain_vector(ar, set.key_images) &&
             write_map(ar, set.tx_key_images, write_blob_field<crypto::public_key>, write_blob_field<crypto::key_image>);
    }

    bool parse_signed_tx_set(binary_archive<false>& ar, signed_tx_set& set)
    {
      std::uint32_t version;
      // The last argument of read_map is the smallest size of one entry: a leading byte, a 32-byte
      // public key and a 32-byte key image, 65 bytes in all.
      return ar.varint(version) && parse_pending_tx_vector(ar, set.ptx) && read_plain_vector(ar, set.key_images) &&
             read_map(ar, set.tx_key_images, read_blob_field<crypto::public_key>, read_blob_field<crypto::key_image>,
                      1 + 32 + 32);
    }

    // ------------------------------------------------------------ reserve proofs

    bool reserve_proof_entry::write(binary_archive<true>& ar) const
    {
      return ar.varint(reserve_proof_entry_version) && ar.blob(txid) && ar.varint(index_in_tx) &&
             ar.blob(shared_secret) && ar.blob(key_image) && ar.blob(shared_secret_sig) && ar.blob(key_image_sig);
    }

    bool reserve_proof_entry::read(binary_archive<false>& ar)
    {
      std::uint32_t version;
      // Any version is read with this one layout. Version 0 cannot be refused here as it is for an
      // exported output, because 0 is the version write() emits.
      return ar.varint(version) && ar.blob(txid) && ar.varint(index_in_tx) && ar.blob(shared_secret) &&
             ar.blob(key_image) && ar.blob(shared_secret_sig) && ar.blob(key_image_sig);
    }

    bool serialize_reserve_proof_entries(binary_archive<true>& ar, const std::vector<reserve_proof_entry>& entries)
    {
      return vector_field(ar, entries, [](binary_archive<true>& a, const reserve_proof_entry& e) { return e.write(a); });
    }

    bool parse_reserve_proof_entries(binary_archive<false>& ar, std::vector<reserve_proof_entry>& entries)
    {
      return read_vector(
        ar, entries, [](binary_archive<false>& a, reserve_proof_entry& e) { return e.read(a); },
        reserve_proof_entry_min_size);
    }

    bool serialize_reserve_proof_signatures(binary_archive<true>& ar, const reserve_proof_signatures& sigs)
    {
      return write_map(ar, sigs, write_blob_field<crypto::public_key>, write_blob_field<crypto::signature>);
    }

    bool parse_reserve_proof_signatures(binary_archive<false>& ar, reserve_proof_signatures& sigs)
    {
      // An entry takes 97 bytes: a leading byte, the 32-byte public key and its 64-byte signature.
      // The map has no version of its own, so a change to its layout could not be told from the
      // bytes here.
      return read_map(ar, sigs, read_blob_field<crypto::public_key>, read_blob_field<crypto::signature>, 1 + 32 + 64);
    }
  }
}
