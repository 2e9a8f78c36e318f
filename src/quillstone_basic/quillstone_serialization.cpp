#include "quillstone_basic/quillstone_serialization.h"

#include <sstream>

#include "ringct/rct_serialization.h"
#include "serialization/binary_fields.h"

using namespace quillstone;

namespace serialization
{
  namespace
  {
    constexpr std::uint64_t signature_size = sizeof(crypto::signature);

    template <class Ar, class T>
    bool script_fields(Ar& ar, T& out)
    {
      return field(ar, out.keys) && field(ar, out.script);
    }

    template <class Ar, class T>
    bool to_script_fields(Ar& ar, T& in)
    {
      return ar.blob(in.prev) && ar.varint(in.prevout) && field(ar, in.sigset);
    }

    template <class Ar, class T>
    bool to_scripthash_fields(Ar& ar, T& in)
    {
      return ar.blob(in.prev) && ar.varint(in.prevout) && script_fields(ar, in.script) && field(ar, in.sigset);
    }

    template <class Ar, class T>
    bool to_key_fields(Ar& ar, T& in)
    {
      return ar.varint(in.amount) && field(ar, in.key_offsets) && ar.blob(in.k_image);
    }

    bool read_or_write_txin(binary_archive<true>& ar, const txin_v& in) { return write_txin(ar, in); }
    bool read_or_write_txin(binary_archive<false>& ar, txin_v& in) { return read_txin(ar, in); }
    bool read_or_write_tx_out(binary_archive<true>& ar, const tx_out& out) { return write_tx_out(ar, out); }
    bool read_or_write_tx_out(binary_archive<false>& ar, tx_out& out) { return read_tx_out(ar, out); }

    template <class Ar, class P>
    bool prefix_fields(Ar& ar, P& prefix)
    {
      if (!ar.varint(prefix.version))
        return false;
      if (prefix.version != 1 && prefix.version != 2)
        return false;
      if (!ar.varint(prefix.unlock_time))
        return false;
      return vector_field(ar, prefix.vin, [](auto& a, auto& in) { return read_or_write_txin(a, in); },
                          min_txin_size) &&
             vector_field(ar, prefix.vout, [](auto& a, auto& out) { return read_or_write_tx_out(a, out); },
                          min_tx_out_size) &&
             field(ar, prefix.extra);
    }

    std::uint64_t ring_members(const txin_v& in)
    {
      const auto* to_key = std::get_if<txin_to_key>(&in);
      return to_key ? to_key->key_offsets.size() : 0;
    }

    template <class Ar, class H>
    bool header_fields(Ar& ar, H& header)
    {
      return ar.varint(header.major_version) && ar.varint(header.minor_version) && ar.varint(header.timestamp) &&
             ar.blob(header.prev_id) && ar.fixed(header.nonce);
    }

    bool fail(binary_archive<true>& ar)
    {
      ar.set_fail();
      return false;
    }

    bool fail(binary_archive<false>& ar)
    {
      ar.set_fail();
      return false;
    }
  }

  std::uint64_t rct_mixin(const transaction_prefix& prefix)
  {
    if (prefix.vin.empty())
      return 0;
    const auto* to_key = std::get_if<txin_to_key>(&prefix.vin[0]);
    return to_key ? static_cast<std::uint64_t>(to_key->key_offsets.size()) - 1 : 0;
  }

  bool write_txout_to_script(binary_archive<true>& ar, const txout_to_script& out) { return script_fields(ar, out); }
  bool read_txout_to_script(binary_archive<false>& ar, txout_to_script& out) { return script_fields(ar, out); }

  bool write_txin(binary_archive<true>& ar, const txin_v& in)
  {
    switch (in.index())
    {
    case 0:
      return ar.tag(txin_gen_tag) && ar.varint(std::get<txin_gen>(in).height);
    case 1:
      return ar.tag(txin_to_script_tag) && to_script_fields(ar, std::get<txin_to_script>(in));
    case 2:
      return ar.tag(txin_to_scripthash_tag) && to_scripthash_fields(ar, std::get<txin_to_scripthash>(in));
    case 3:
      return ar.tag(txin_to_key_tag) && to_key_fields(ar, std::get<txin_to_key>(in));
    default:
      return fail(ar);  // valueless after a throwing assignment
    }
  }

  bool read_txin(binary_archive<false>& ar, txin_v& in)
  {
    std::uint8_t tag;
    if (!ar.tag(tag))
      return false;
    switch (tag)
    {
    case txin_gen_tag:
      return ar.varint(in.emplace<txin_gen>().height);
    case txin_to_script_tag:
      return to_script_fields(ar, in.emplace<txin_to_script>());
    case txin_to_scripthash_tag:
      return to_scripthash_fields(ar, in.emplace<txin_to_scripthash>());
    case txin_to_key_tag:
      return to_key_fields(ar, in.emplace<txin_to_key>());
    default:
      return fail(ar);
    }
  }

  bool write_txin_vector(binary_archive<true>& ar, const std::vector<txin_v>& vin)
  {
    return vector_field(ar, vin, [](auto& a, auto& in) { return write_txin(a, in); });
  }

  bool read_txin_vector(binary_archive<false>& ar, std::vector<txin_v>& vin)
  {
    return vector_field(ar, vin, [](auto& a, auto& in) { return read_txin(a, in); }, min_txin_size);
  }

  bool write_tx_out(binary_archive<true>& ar, const tx_out& out)
  {
    if (!ar.varint(out.amount))
      return false;
    switch (out.target.index())
    {
    case 0:
      return ar.tag(txout_to_script_tag) && script_fields(ar, std::get<txout_to_script>(out.target));
    case 1:
      return ar.tag(txout_to_scripthash_tag) && ar.blob(std::get<txout_to_scripthash>(out.target).hash);
    case 2:
      return ar.tag(txout_to_key_tag) && ar.blob(std::get<txout_to_key>(out.target).key);
    case 3:
    {
      const auto& t = std::get<txout_to_tagged_key>(out.target);
      return ar.tag(txout_to_tagged_key_tag) && ar.blob(t.key) && ar.blob(t.view_tag);
    }
    default:
      return fail(ar);
    }
  }

  bool read_tx_out(binary_archive<false>& ar, tx_out& out)
  {
    std::uint8_t tag;
    if (!ar.varint(out.amount) || !ar.tag(tag))
      return false;
    switch (tag)
    {
    case txout_to_script_tag:
      return script_fields(ar, out.target.emplace<txout_to_script>());
    case txout_to_scripthash_tag:
      return ar.blob(out.target.emplace<txout_to_scripthash>().hash);
    case txout_to_key_tag:
      return ar.blob(out.target.emplace<txout_to_key>().key);
    case txout_to_tagged_key_tag:
    {
      auto& t = out.target.emplace<txout_to_tagged_key>();
      return ar.blob(t.key) && ar.blob(t.view_tag);
    }
    default:
      return fail(ar);
    }
  }

  bool write_tx_out_vector(binary_archive<true>& ar, const std::vector<tx_out>& vout)
  {
    return vector_field(ar, vout, [](auto& a, auto& out) { return write_tx_out(a, out); });
  }

  bool read_tx_out_vector(binary_archive<false>& ar, std::vector<tx_out>& vout)
  {
    return vector_field(ar, vout, [](auto& a, auto& out) { return read_tx_out(a, out); }, min_tx_out_size);
  }

  bool write_signature_vector(binary_archive<true>& ar, const std::vector<crypto::signature>& sigs,
                              std::uint64_t count)
  {
    if (sigs.size() != count)
      return false;
    return sigs.empty() || ar.raw(sigs.data(), sigs.size() * signature_size);
  }

  bool read_signature_vector(binary_archive<false>& ar, std::vector<crypto::signature>& sigs, std::uint64_t count)
  {
    if (!ar.can_hold(count, signature_size))
      return false;
    sigs.resize(static_cast<std::size_t>(count));
    return sigs.empty() || ar.raw(sigs.data(), sigs.size() * signature_size);
  }

  bool write_transaction_prefix(binary_archive<true>& ar, const transaction_prefix& prefix)
  {
    return prefix_fields(ar, prefix);
  }

  bool read_transaction_prefix(binary_archive<false>& ar, transaction_prefix& prefix)
  {
    return prefix_fields(ar, prefix);
  }

  bool write_transaction(binary_archive<true>& ar, const transaction& tx)
  {
    const std::int64_t start = ar.position();
    if (!write_transaction_prefix(ar, tx) || !ar.good())
      return false;
    tx.prefix_size = static_cast<std::uint32_t>(ar.position() - start);

    if (tx.version == 1)
    {
      tx.unprunable_size = tx.prefix_size.load();
      if (!tx.signatures.empty() && tx.signatures.size() != tx.vin.size())
        return false;
      if (!tx.pruned)
      {
        for (std::size_t i = 0; i < tx.vin.size(); ++i)
        {
          const std::uint64_t members = ring_members(tx.vin[i]);
          if (tx.signatures.empty())
          {
            if (members != 0)
              return false;
            continue;
          }
          if (!write_signature_vector(ar, tx.signatures[i], members))
            return false;
        }
      }
    }
    else if (tx.vin.empty())
    {
      // Nothing follows the prefix. Such a transaction has no id; a zero
      // size makes every attempt fail instead of reusing an earlier value.
      tx.unprunable_size = 0;
    }
    else
    {
      const auto& rct = tx.rct_signatures;
      if (!write_rctSigBase(rct, ar, tx.vin.size(), tx.vout.size()) || !ar.good())
        return false;
      tx.unprunable_size = static_cast<std::uint32_t>(ar.position() - start);
      if (!tx.pruned && rct.type != rct::rct_type_null)
      {
        if (!write_rctSigPrunable(rct.p, ar, rct.type, tx.vin.size(), tx.vout.size(), rct_mixin(tx)) || !ar.good())
          return false;
      }
    }
    return ar.good();
  }

  bool read_transaction(binary_archive<false>& ar, transaction& tx)
  {
    tx.invalidate_hashes();
    const std::int64_t start = ar.position();
    if (!read_transaction_prefix(ar, tx))
      return false;
    tx.prefix_size = static_cast<std::uint32_t>(ar.position() - start);

    if (tx.version == 1)
    {
      tx.unprunable_size = tx.prefix_size.load();
      tx.signatures.resize(tx.vin.size());
      if (!tx.pruned)
      {
        for (std::size_t i = 0; i < tx.vin.size(); ++i)
          if (!read_signature_vector(ar, tx.signatures[i], ring_members(tx.vin[i])))
            return false;
      }
    }
    else if (tx.vin.empty())
    {
      // No RingCT data on the wire: nothing of an earlier content of the
      // object may leak into this transaction. It has no id (see the writer).
      tx.unprunable_size = 0;
      tx.rct_signatures.type = rct::rct_type_null;
    }
    else
    {
      auto& rct = tx.rct_signatures;
      if (!read_rctSigBase(rct, ar, tx.vin.size(), tx.vout.size()))
        return false;
      tx.unprunable_size = static_cast<std::uint32_t>(ar.position() - start);
      if (!tx.pruned && rct.type != rct::rct_type_null)
      {
        if (!read_rctSigPrunable(rct.p, ar, rct.type, tx.vin.size(), tx.vout.size(), rct_mixin(tx)))
          return false;
      }
    }
    if (!ar.good())
      return false;
    tx.pruned = false;
    return true;
  }

  bool write_block_header(binary_archive<true>& ar, const block_header& header) { return header_fields(ar, header); }
  bool read_block_header(binary_archive<false>& ar, block_header& header) { return header_fields(ar, header); }

  bool write_block(binary_archive<true>& ar, const block& b)
  {
    if (!write_block_header(ar, b) || !write_transaction(ar, b.miner_tx))
      return false;
    if (b.tx_hashes.size() > max_block_tx_hashes)
      return false;
    return write_hash_vector(ar, b.tx_hashes);
  }

  bool read_block(binary_archive<false>& ar, block& b)
  {
    if (!read_block_header(ar, b) || !read_transaction(ar, b.miner_tx))
      return false;
    std::uint64_t count;
    if (!ar.varint(count))
      return false;
    if (count > max_block_tx_hashes)
      return false;
    if (!ar.can_hold(count, sizeof(crypto::hash)))
      return false;
    b.tx_hashes.resize(static_cast<std::size_t>(count));
    return b.tx_hashes.empty() || ar.raw(b.tx_hashes.data(), b.tx_hashes.size() * sizeof(crypto::hash));
  }

  bool write_tx_extra_field(binary_archive<true>& ar, const tx_extra_field& entry)
  {
    switch (entry.index())
    {
    case 0:
    {
      const auto size = std::get<tx_extra_padding>(entry).size;
      if (!ar.tag(tx_extra_tag_padding))
        return false;
      if (size > tx_extra_padding_max_count)
        return fail(ar);
      static const char zeros[tx_extra_padding_max_count] = {};
      return size <= 1 || ar.raw(zeros, static_cast<std::size_t>(size - 1));
    }
    case 1:
      return ar.tag(tx_extra_tag_pubkey) && ar.blob(std::get<tx_extra_pub_key>(entry).pub_key);
    case 2:
    {
      const auto& nonce = std::get<tx_extra_nonce>(entry).nonce;
      if (!ar.tag(tx_extra_tag_nonce))
        return false;
      if (nonce.size() > tx_extra_nonce_max_count)
        return fail(ar);
      return write_string(ar, nonce);
    }
    case 3:
    {
      const auto& mm = std::get<tx_extra_merge_mining_tag>(entry);
      if (!ar.tag(tx_extra_tag_merge_mining))
        return false;
      std::ostringstream inner_stream;
      binary_archive<true> inner(inner_stream);
      if (!inner.varint(mm.depth) || !inner.blob(mm.merkle_root))
        return fail(ar);
      return write_string(ar, inner_stream.str()) || fail(ar);
    }
    case 4:
      return (ar.tag(tx_extra_tag_additional_pubkeys) &&
              write_public_key_vector(ar, std::get<tx_extra_additional_pub_keys>(entry).keys)) ||
             fail(ar);
    case 5:
      return ar.tag(tx_extra_tag_mysterious_minergate) &&
             write_string(ar, std::get<tx_extra_mysterious_minergate>(entry).data);
    default:
      return fail(ar);
    }
  }

  bool read_tx_extra_field(binary_archive<false>& ar, tx_extra_field& entry)
  {
    std::uint8_t tag;
    if (!ar.tag(tag))
      return false;
    switch (tag)
    {
    case tx_extra_tag_padding:
    {
      // Zero bytes to the end of the extra.
      std::uint64_t size = 1;
      while (ar.remaining() > 0)
      {
        std::uint8_t byte;
        if (!ar.tag(byte))
          return false;
        if (byte != 0)
          return fail(ar);
        if (++size > tx_extra_padding_max_count)
          return fail(ar);
      }
      entry = tx_extra_padding{size};
      return ar.good();
    }
    case tx_extra_tag_pubkey:
    {
      tx_extra_pub_key pk;
      if (!ar.blob(pk.pub_key))
        return false;
      entry = pk;
      return true;
    }
    case tx_extra_tag_nonce:
    {
      tx_extra_nonce nonce;
      if (!read_string(ar, nonce.nonce))
        return false;
      if (nonce.nonce.size() > tx_extra_nonce_max_count)
        return fail(ar);
      entry = std::move(nonce);
      return true;
    }
    case tx_extra_tag_merge_mining:
    {
      std::string inner_bytes;
      if (!read_string(ar, inner_bytes))
        return false;
      // The inner block holds the depth and the root and nothing else.
      binary_archive<false> inner(inner_bytes.data(), inner_bytes.size());
      tx_extra_merge_mining_tag mm;
      if (!inner.varint(mm.depth) || inner.remaining() != sizeof(mm.merkle_root) || !inner.blob(mm.merkle_root))
        return fail(ar);
      entry = mm;
      return true;
    }
    case tx_extra_tag_additional_pubkeys:
    {
      tx_extra_additional_pub_keys keys;
      if (!read_public_key_vector(ar, keys.keys))
        return false;
      entry = std::move(keys);
      return true;
    }
    case tx_extra_tag_mysterious_minergate:
    {
      tx_extra_mysterious_minergate mg;
      if (!read_string(ar, mg.data))
        return false;
      entry = std::move(mg);
      return true;
    }
    default:
      return fail(ar);
    }
  }
}
