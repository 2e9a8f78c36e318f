/*
 * Reads and edits a transaction's extra bytes, a run of tagged entries. parse_tx_extra decodes
 * them into variants, which the key getters search, while the add functions append an entry
 * without looking at what is already there. remove_field_from_tx_extra and sort_tx_extra decode
 * entries and encode them again into a separate buffer, replacing the result only once that has
 * succeeded. The payment id setters build nonce contents that add_extra_nonce_to_tx_extra can wrap
 * into an entry, and the matching getters take such contents apart.
 */
#include "quillstone_basic/tx_extra_utils.h"

#include <cstring>
#include <list>
#include <sstream>

#include "crypto/varint.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    serialization::binary_archive<false> reader_of(const std::vector<std::uint8_t>& bytes)
    {
      return serialization::binary_archive<false>(bytes.data(), bytes.size());
    }

    void append(std::vector<std::uint8_t>& to, const std::string& bytes)
    {
      to.insert(to.end(), bytes.begin(), bytes.end());
    }

    // Canonical order of the entry kinds, as variant indices.
    constexpr std::size_t sort_order[] = {1, 4, 2, 3, 5, 0};

    // Visiting gives the type of the alternative held, such as tx_extra_nonce; typeid of the field
    // itself would name the variant for every entry.
    const std::type_info& type_of(const tx_extra_field& field)
    {
      return std::visit([](const auto& f) -> const std::type_info& { return typeid(f); }, field);
    }
  }

  bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<tx_extra_field>& tx_extra_fields)
  {
    // Results of an earlier parse must not mix with these, and an empty extra has to give an empty
    // list.
    tx_extra_fields.clear();
    if (tx_extra.empty())
      return true;
    auto ar = reader_of(tx_extra);
    while (ar.remaining() > 0)
    {
      tx_extra_field field;
      // Entries decoded before the bad one stay in tx_extra_fields although the result is false.
      // The key getters depend on this.
      if (!serialization::read_tx_extra_field(ar, field))
      {
        MINFO("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
        return false;
      }
      tx_extra_fields.push_back(std::move(field));
    }
    if (!ar.good())
    {
      MINFO("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
      return false;
    }
    return true;
  }

  crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index)
  {
    std::vector<tx_extra_field> fields;
    // The result is ignored, so a key that stands ahead of a malformed entry is still found.
    parse_tx_extra(tx_extra, fields);
    tx_extra_pub_key pub_key;
    if (find_tx_extra_field_by_type(fields, pub_key, pk_index))
      return pub_key.pub_key;
    // The null key is the only sign that no key was found, so callers have to compare against it.
    return crypto::null_pkey;
  }

  crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index)
  {
    return get_tx_pub_key_from_extra(tx.extra, pk_index);
  }

  std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra)
  {
    std::vector<tx_extra_field> fields;
    parse_tx_extra(tx_extra, fields);
    tx_extra_additional_pub_keys keys;
    if (find_tx_extra_field_by_type(fields, keys))
      return keys.keys;
    // A missing entry and an entry without keys look the same to the caller.
    return {};
  }

  std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx)
  {
    return get_additional_tx_pub_keys_from_extra(tx.extra);
  }

  void set_payment_id_to_tx_extra_nonce(blobdata& extra_nonce, const crypto::hash& payment_id)
  {
    extra_nonce.clear();
    extra_nonce.push_back(static_cast<char>(tx_extra_nonce_payment_id));
    // The length is passed explicitly because an id may contain zero bytes, at which a C string
    // append would stop. With the marker the nonce is 33 bytes long.
    extra_nonce.append(payment_id.data, sizeof(payment_id.data));
  }

  void set_encrypted_payment_id_to_tx_extra_nonce(blobdata& extra_nonce, const crypto::hash8& payment_id)
  {
    extra_nonce.clear();
    extra_nonce.push_back(static_cast<char>(tx_extra_nonce_encrypted_payment_id));
    extra_nonce.append(payment_id.data, sizeof(payment_id.data));
  }

  bool get_payment_id_from_tx_extra_nonce(const blobdata& extra_nonce, crypto::hash& payment_id)
  {
    // The size is tested first, so an empty nonce is rejected before its first byte is read. The
    // length must match exactly: 33 bytes pass, 32 or 34 do not. payment_id is written only on
    // success.
    if (extra_nonce.size() != sizeof(crypto::hash) + 1 ||
        static_cast<std::uint8_t>(extra_nonce[0]) != tx_extra_nonce_payment_id)
      return false;
    std::memcpy(payment_id.data, extra_nonce.data() + 1, sizeof(payment_id.data));
    return true;
  }

  bool get_encrypted_payment_id_from_tx_extra_nonce(const blobdata& extra_nonce, crypto::hash8& payment_id)
  {
    // Length and marker both differ from the unencrypted form, so one nonce cannot satisfy both
    // getters.
    if (extra_nonce.size() != sizeof(crypto::hash8) + 1 ||
        static_cast<std::uint8_t>(extra_nonce[0]) != tx_extra_nonce_encrypted_payment_id)
      return false;
    std::memcpy(payment_id.data, extra_nonce.data() + 1, sizeof(payment_id.data));
    return true;
  }

  // An existing key is not replaced: a second call adds a second entry behind the first. Padding
  // runs to the end of the extra, so an entry appended after padding would land inside that run
  // and spoil the parse; the same holds for the other add functions.
  bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key)
  {
    tx_extra.push_back(tx_extra_tag_pubkey);
    const auto* key = reinterpret_cast<const std::uint8_t*>(tx_pub_key.data);
    tx_extra.insert(tx_extra.end(), key, key + sizeof(tx_pub_key.data));
    return true;
  }

  bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key)
  {
    return add_tx_pub_key_to_extra(tx.extra, tx_pub_key);
  }

  bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key)
  {
    return add_tx_pub_key_to_extra(tx.extra, tx_pub_key);
  }

  bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                           const std::vector<crypto::public_key>& additional_pub_keys)
  {
    std::ostringstream ss;
    serialization::binary_archive<true> ar(ss);
    const tx_extra_field field = tx_extra_additional_pub_keys{additional_pub_keys};
    if (!serialization::write_tx_extra_field(ar, field))
    {
      MINFO("failed to serialize tx extra additional tx pub keys");
      return false;
    }
    // Bytes are appended only after the whole entry was encoded, so a failure leaves tx_extra as
    // it was.
    append(tx_extra, ss.str());
    return true;
  }

  bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const blobdata& extra_nonce)
  {
    // Checked before the tag is pushed, so a refused nonce leaves no half-written entry behind.
    CHECK_AND_ASSERT_MES(extra_nonce.size() <= tx_extra_nonce_max_count, false, "extra nonce could be 255 bytes max");
    tx_extra.push_back(tx_extra_tag_nonce);
    std::uint8_t length[tools::max_varint_size];
    // The length cannot be pushed as a plain byte, since a varint holds seven bits per byte: 33
    // takes one byte, but 200 takes two, 0xC8 0x01.
    const auto end = tools::write_varint(length, extra_nonce.size());
    tx_extra.insert(tx_extra.end(), length, end);
    tx_extra.insert(tx_extra.end(), extra_nonce.begin(), extra_nonce.end());
    return true;
  }

  bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                      std::uint64_t mm_merkle_tree_depth)
  {
    // The limit also keeps the depth below 128, where a varint is a single byte equal to its
    // value, which the direct push_back below relies on.
    CHECK_AND_ASSERT_MES(mm_merkle_tree_depth < 32, false, "merge mining merkle tree depth should be less than 32");
    // Inner block: the one-byte depth varint and the root.
    tx_extra.push_back(tx_extra_tag_merge_mining);
    // 1 + 32 = 33, again small enough to be its own varint. It must count the depth byte as well
    // as the root.
    tx_extra.push_back(1 + sizeof(mm_merkle_root.data));
    tx_extra.push_back(static_cast<std::uint8_t>(mm_merkle_tree_depth));
    const auto* root = reinterpret_cast<const std::uint8_t*>(mm_merkle_root.data);
    tx_extra.insert(tx_extra.end(), root, root + sizeof(mm_merkle_root.data));
    return true;
  }

  // The type is meant to be the typeid of one of the variant's alternatives; with any other type
  // no entry matches and all are kept.
  bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type)
  {
    if (tx_extra.empty())
      return true;
    auto ar = reader_of(tx_extra);
    std::ostringstream ss;
    serialization::binary_archive<true> out(ss);
    while (ar.remaining() > 0)
    {
      tx_extra_field field;
      if (!serialization::read_tx_extra_field(ar, field))
      {
        MINFO("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
        return false;
      }
      // Every entry of the given type is dropped, not just the first. The others are encoded again
      // in their old order.
      if (type_of(field) != type && !serialization::write_tx_extra_field(out, field))
      {
        MINFO("failed to serialize tx extra field");
        return false;
      }
    }
    if (!ar.good())
    {
      MINFO("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
      return false;
    }
    const std::string bytes = ss.str();
    // The input is replaced only now, so the error returns above leave tx_extra unchanged.
    tx_extra.assign(bytes.begin(), bytes.end());
    return true;
  }

  bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted_tx_extra,
                     bool keep_unparsed)
  {
    if (tx_extra.empty())
    {
      sorted_tx_extra.clear();
      return true;
    }

    // A list lets the sorting loop below erase entries from the middle while its other iterators
    // stay valid.
    std::list<tx_extra_field> fields;
    std::size_t processed = 0;
    auto ar = reader_of(tx_extra);
    while (ar.remaining() > 0)
    {
      tx_extra_field field;
      if (!serialization::read_tx_extra_field(ar, field))
      {
        MWARNING("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
        if (!keep_unparsed)
          return false;
        // The entries read so far are still sorted, and the rest is carried over as raw bytes.
        break;
      }
      fields.push_back(std::move(field));
      // Moves on only after a complete entry, because a failed read may already have consumed some
      // bytes. If a 33-byte key entry is followed by a broken one, processed stays at 33 and the
      // unparsed tail starts at the broken entry's tag.
      processed = static_cast<std::size_t>(ar.position());
    }
    if (!ar.good() || ar.remaining() != 0)
    {
      MWARNING("failed to deserialize extra field. extra = " << quex::to_hex::string(quex::to_span(tx_extra)));
      if (!keep_unparsed)
        return false;
    }
    MTRACE("Sorted " << processed << "/" << tx_extra.size());

    std::ostringstream ss;
    serialization::binary_archive<true> out(ss);
    // One pass per kind, in list order, so entries of the same kind keep their relative order:
    // nonce, key A, key B becomes key A, key B, nonce. Padding, index 0, has to come last because
    // it extends to the end of the extra.
    for (const std::size_t kind : sort_order)
    {
      for (auto it = fields.begin(); it != fields.end();)
      {
        if (it->index() != kind)
        {
          ++it;
          continue;
        }
        if (!serialization::write_tx_extra_field(out, *it) || !out.good())
        {
          MINFO("failed to serialize tx extra field");
          return false;
        }
        // erase returns the next element, so the iterator must not be advanced here as well.
        it = fields.erase(it);
      }
    }
    // Entries remain only if their variant index is absent from sort_order, so a new alternative
    // in tx_extra_field needs its index added there.
    CHECK_AND_ASSERT_MES(fields.empty(), false,
                         "tx_extra_fields not empty after sorting, someone forgot to add a case above");

    std::string bytes = ss.str();
    // The tail goes behind the sorted entries byte for byte: with 33 of 50 bytes processed, the
    // last 17 are copied.
    if (keep_unparsed && processed < tx_extra.size())
    {
      MDEBUG("Appending unparsed data");
      bytes.append(reinterpret_cast<const char*>(tx_extra.data()) + processed, tx_extra.size() - processed);
    }
    // The tail has been copied into bytes by now, so both parameters may name the same vector.
    // After a failure sorted_tx_extra keeps its old contents.
    sorted_tx_extra.assign(bytes.begin(), bytes.end());
    return true;
  }
}
