#include "wallet/files/wallet_tx_records.h"

#include "memwipe.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "ringct/rct_serialization.h"
#include "serialization/binary_fields.h"
#include "serialization/bool_field.h"
#include "serialization/container_fields.h"

namespace serialization
{
  namespace
  {
    using tools::wallet2_records::multisig_sig;
    using tools::wallet2_records::pending_tx;
    using tools::wallet2_records::tx_construction_data;

    constexpr std::uint32_t multisig_sig_version = 1;
    constexpr std::uint32_t pending_tx_version = 1;

    // Bits of the construction flags byte.
    constexpr std::uint8_t flag_use_rct = 0x01;
    constexpr std::uint8_t flag_use_view_tags = 0x02;

    bool secret(binary_archive<true>& ar, const crypto::secret_key& k) { return ar.raw(k.data, sizeof(k.data)); }
    bool secret(binary_archive<false>& ar, crypto::secret_key& k) { return ar.raw(k.data, sizeof(k.data)); }

    bool multisig_sig_body(binary_archive<true>& ar, const multisig_sig& sig)
    {
      return write_rctSig_record(ar, sig.sigs) && write_public_key_unordered_set(ar, sig.ignore) &&
             write_plain_set(ar, sig.used_L) && write_public_key_unordered_set(ar, sig.signing_keys) &&
             write_multisig_out(ar, sig.msout) && write_keyM(ar, sig.total_alpha_G) &&
             write_keyM(ar, sig.total_alpha_H) && write_keyV(ar, sig.c_0) && write_keyV(ar, sig.s);
    }

    bool multisig_sig_body(binary_archive<false>& ar, multisig_sig& sig)
    {
      return read_rctSig_record(ar, sig.sigs) && read_public_key_unordered_set(ar, sig.ignore) &&
             read_plain_set(ar, sig.used_L) && read_public_key_unordered_set(ar, sig.signing_keys) &&
             read_multisig_out(ar, sig.msout) && read_keyM(ar, sig.total_alpha_G) &&
             read_keyM(ar, sig.total_alpha_H) && read_keyV(ar, sig.c_0) && read_keyV(ar, sig.s);
    }
  }

  bool write_multisig_sig(binary_archive<true>& ar, const multisig_sig& sig)
  {
    return ar.varint(multisig_sig_version) && multisig_sig_body(ar, sig);
  }

  bool read_multisig_sig(binary_archive<false>& ar, multisig_sig& sig)
  {
    std::uint32_t version;
    if (!ar.varint(version) || version == 0)
      return false;
    return multisig_sig_body(ar, sig);
  }

  bool write_multisig_sig(binary_archive<true>& ar, const std::vector<multisig_sig>& v)
  {
    return vector_field(ar, v, [](binary_archive<true>& a, const multisig_sig& sig) {
      return write_multisig_sig(a, sig);
    });
  }

  bool read_multisig_sig(binary_archive<false>& ar, std::vector<multisig_sig>& v)
  {
    return vector_field(
      ar, v, [](binary_archive<false>& a, multisig_sig& sig) { return read_multisig_sig(a, sig); },
      multisig_sig_min_size);
  }

  bool write_tx_construction_data(binary_archive<true>& ar, const tx_construction_data& d)
  {
    const std::uint8_t flags = (d.use_rct ? flag_use_rct : 0) | (d.use_view_tags ? flag_use_view_tags : 0);
    return write_tx_source_entry(ar, d.sources) && write_tx_destination_entry(ar, d.change_dts) &&
           write_tx_destination_entry_vector(ar, d.splitted_dsts) && write_varint_vector(ar, d.selected_transfers) &&
           write_byte_vector(ar, d.extra) && ar.fixed(d.unlock_time) && ar.tag(flags) &&
           write_rct_config(ar, d.rct_config) && write_tx_destination_entry_vector(ar, d.dests) &&
           ar.fixed(d.subaddr_account) && write_uint32_set(ar, d.subaddr_indices);
  }

  bool read_tx_construction_data(binary_archive<false>& ar, tx_construction_data& d)
  {
    if (!(read_tx_source_entry(ar, d.sources) && read_tx_destination_entry(ar, d.change_dts) &&
          read_tx_destination_entry_vector(ar, d.splitted_dsts) && read_varint_vector(ar, d.selected_transfers) &&
          read_byte_vector(ar, d.extra) && ar.fixed(d.unlock_time) && ar.tag(d.construction_flags)))
      return false;
    // Bits other than the two known ones stay in construction_flags only.
    d.use_rct = (d.construction_flags & flag_use_rct) != 0;
    d.use_view_tags = (d.construction_flags & flag_use_view_tags) != 0;
    return read_rct_config(ar, d.rct_config) && read_tx_destination_entry_vector(ar, d.dests) &&
           ar.fixed(d.subaddr_account) && read_uint32_set(ar, d.subaddr_indices);
  }

  bool write_pending_tx(binary_archive<true>& ar, const pending_tx& ptx)
  {
    return ar.varint(pending_tx_version) && write_transaction(ar, ptx.tx) && ar.fixed(ptx.dust) &&
           ar.fixed(ptx.fee) && write_bool(ar, ptx.dust_added_to_fee) && write_tx_destination_entry(ar, ptx.change_dts) &&
           write_varint_vector(ar, ptx.selected_transfers) && write_string(ar, ptx.key_images) &&
           secret(ar, ptx.tx_key) && write_secret_key_vector(ar, ptx.additional_tx_keys) &&
           write_tx_destination_entry_vector(ar, ptx.dests) && write_tx_construction_data(ar, ptx.construction_data) &&
           write_multisig_sig(ar, ptx.multisig_sigs) && secret(ar, ptx.multisig_tx_key_entropy);
  }

  bool read_pending_tx(binary_archive<false>& ar, pending_tx& ptx)
  {
    std::uint32_t version;
    const bool ok = ar.varint(version) && read_transaction(ar, ptx.tx) && ar.fixed(ptx.dust) && ar.fixed(ptx.fee) &&
                    read_bool(ar, ptx.dust_added_to_fee) && read_tx_destination_entry(ar, ptx.change_dts) &&
                    read_varint_vector(ar, ptx.selected_transfers) && read_string(ar, ptx.key_images) &&
                    secret(ar, ptx.tx_key) && read_secret_key_vector(ar, ptx.additional_tx_keys) &&
                    read_tx_destination_entry_vector(ar, ptx.dests) &&
                    read_tx_construction_data(ar, ptx.construction_data) && read_multisig_sig(ar, ptx.multisig_sigs);
    if (!ok)
      return false;
    // Records written before the entropy existed stop here.
    if (version == 0)
    {
      memwipe(ptx.multisig_tx_key_entropy.data, sizeof(ptx.multisig_tx_key_entropy.data));
      return true;
    }
    return secret(ar, ptx.multisig_tx_key_entropy);
  }
}
