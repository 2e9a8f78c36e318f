/*
 * Writes and reads destination and source records through one field list per record. Each list is
 * a template used for both archive directions, and the overloads of flag and member supply the
 * matching half, so the written and the read order cannot drift apart. The functions outside the
 * unnamed namespace are thin wrappers that fix the direction or apply the list to a vector.
 */
#include "quillstone_basic/tx_entry_serialization.h"

#include "serialization/binary_fields.h"
#include "serialization/bool_field.h"

namespace serialization
{
  namespace
  {
    using output_entry = quillstone::tx_source_entry::output_entry;

    // A ring member is written as a pair: its member count, then the members.
    constexpr std::uint64_t pair_size = 2;
    // One byte for the pair size, at least one for the index varint and 64 for the ctkey: 66
    // bytes.
    constexpr std::uint64_t min_output_entry_size = 1 + 1 + sizeof(rct::ctkey);

    bool flag(binary_archive<true>& ar, bool b) { return write_bool(ar, b); }
    bool flag(binary_archive<false>& ar, bool& b) { return read_bool(ar, b); }

    bool member(binary_archive<true>& ar, const output_entry& e)
    {
      return ar.varint(pair_size) && ar.varint(e.first) && ar.blob(e.second);
    }

    bool member(binary_archive<false>& ar, output_entry& e)
    {
      std::uint64_t size;
      // A size other than 2 is refused before e is touched.
      if (!ar.varint(size) || size != pair_size)
        return false;
      return ar.varint(e.first) && ar.blob(e.second);
    }

    // The order of this chain is the wire format, so moving a field breaks records already stored.
    // It stops at the first failure, and a failed read can leave earlier fields of d overwritten.
    template <class Ar, class D>
    bool destination_fields(Ar& ar, D& d)
    {
      return field(ar, d.original) && ar.varint(d.amount) && ar.blob(d.addr.m_spend_public_key) &&
             ar.blob(d.addr.m_view_public_key) && flag(ar, d.is_subaddress) && flag(ar, d.is_integrated);
    }

    template <class Ar, class K>
    bool nonce_fields(Ar& ar, K& k)
    {
      return ar.blob(k.k) && ar.blob(k.L) && ar.blob(k.R) && ar.blob(k.ki);
    }

    template <class Ar, class S>
    bool source_fields(Ar& ar, S& s)
    {
      const bool ok =
        vector_field(
          ar, s.outputs, [](Ar& a, auto& e) { return member(a, e); }, min_output_entry_size) &&
        ar.fixed(s.real_output) && ar.blob(s.real_out_tx_key) && field(ar, s.real_out_additional_tx_keys) &&
        ar.fixed(s.real_output_in_tx_index) && ar.fixed(s.amount) && flag(ar, s.rct) && ar.blob(s.mask) &&
        nonce_fields(ar, s.multisig_kLRki);
      // A ring of 16 accepts indices 0 to 15, and an empty ring fails because no index is below 0.
      // When writing, the record's bytes have already gone to the archive by now, so a false
      // result means the output has to be discarded.
      return ok && s.real_output < s.outputs.size();
    }
  }

  bool write_tx_destination_entry(binary_archive<true>& ar, const quillstone::tx_destination_entry& d)
  {
    return destination_fields(ar, d);
  }

  bool read_tx_destination_entry(binary_archive<false>& ar, quillstone::tx_destination_entry& d)
  {
    return destination_fields(ar, d);
  }

  bool write_tx_destination_entry_vector(binary_archive<true>& ar,
                                         const std::vector<quillstone::tx_destination_entry>& v)
  {
    return vector_field(ar, v, write_tx_destination_entry);
  }

  bool read_tx_destination_entry_vector(binary_archive<false>& ar, std::vector<quillstone::tx_destination_entry>& v)
  {
    // The minimum is 68 bytes a record.
    return vector_field(ar, v, read_tx_destination_entry, tx_destination_entry_min_size);
  }

  bool write_tx_source_entry(binary_archive<true>& ar, const quillstone::tx_source_entry& s)
  {
    return source_fields(ar, s);
  }

  bool read_tx_source_entry(binary_archive<false>& ar, quillstone::tx_source_entry& s)
  {
    return source_fields(ar, s);
  }

  bool write_tx_source_entry(binary_archive<true>& ar, const std::vector<quillstone::tx_source_entry>& v)
  {
    // The lambda picks the single-record overload; the bare name also covers the vector form and
    // could not be deduced as a template argument.
    return vector_field(ar, v, [](binary_archive<true>& a, const quillstone::tx_source_entry& s) {
      return write_tx_source_entry(a, s);
    });
  }

  bool read_tx_source_entry(binary_archive<false>& ar, std::vector<quillstone::tx_source_entry>& v)
  {
    return vector_field(
      ar, v, [](binary_archive<false>& a, quillstone::tx_source_entry& s) { return read_tx_source_entry(a, s); },
      tx_source_entry_min_size);
  }
}
