/*
 * Converts between the wallet's keys in memory and three byte layouts: the envelope, the account
 * key record and a blob of public keys. The envelope and the blob go through the binary archive,
 * where a writer and its reader must take the same fields in the same order. The account record is
 * first built as a tree of named entries in a portable_storage and then turned into bytes; loading
 * runs the other way. That tree holds its own copies of the secret keys, so its strings are wiped
 * once the conversion is done.
 */
#include "wallet/files/keys_file_format.h"

#include <cstring>
#include <exception>
#include <string>

#include "byte_stream.h"
#include "log.h"
#include "memwipe.h"
#include "serialization/binary_archive.h"
#include "serialization/binary_fields.h"
#include "serialization/keyvalue_serialization_overloads.h"
#include "storages/portable_storage.h"

#include <boost/variant/get.hpp>

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace tools
{
  namespace wallet2_records
  {
    namespace kv = quex::serialization;
    using serialization::binary_archive;

    namespace
    {
      constexpr std::size_t key_size = sizeof(crypto::secret_key);

      // The document copies every value it is given or reads; the copies
      // of key bytes are wiped before the document frees them.
      void wipe_strings(kv::section& s)
      {
        // Walks the tree depth first: a string is overwritten in place, a section is descended
        // into, an entry of another kind is passed over. The pointer form of boost::get gives null
        // on another kind instead of throwing.
        for (auto& entry : s.m_entries)
        {
          if (std::string* text = boost::get<std::string>(&entry.second))
          {
            if (!text->empty())
              memwipe(&(*text)[0], text->size());
          }
          else if (kv::section* child = boost::get<kv::section>(&entry.second))
            wipe_strings(*child);
        }
      }

      void store_secret(const crypto::secret_key& key, kv::portable_storage& stg, kv::hsection parent, const char* name)
      {
        // The wiper is tied to the string while that is still empty, and is declared after it so
        // that it is destroyed first: the key bytes are cleared while the buffer still exists,
        // also when kv_set throws.
        std::string blob;
        tools::wipe_contents_on_exit<std::string> wipe_blob(blob);
        blob.assign(key.data, sizeof(key.data));
        kv::detail::kv_set(stg, parent, name, blob);
      }

      // As the blob reader of the document, for a key that lives in locked
      // memory: a missing entry or one of the wrong size leaves it as it is.
      bool load_secret(crypto::secret_key& key, kv::portable_storage& stg, kv::hsection parent, const char* name)
      {
        std::string blob;
        tools::wipe_contents_on_exit<std::string> wipe_blob(blob);
        if (!kv::detail::kv_get(stg, parent, name, blob))
          return false;
        // Checked before the copy, which takes exactly key_size bytes: with a 31-byte entry memcpy
        // would read past the end of the blob.
        if (blob.size() != key_size)
        {
          kv::detail::log_blob_size_mismatch("crypto::secret_key", key_size, blob.size(), name);
          return false;
        }
        std::memcpy(key.data, blob.data(), key_size);
        return true;
      }

      bool load_secret_vector(std::vector<crypto::secret_key>& keys, kv::portable_storage& stg, kv::hsection parent,
                              const char* name)
      {
        // Emptied before the lookup, unlike a single key: store leaves the entry out when there
        // are no multisig keys, so a missing entry has to read as an empty list.
        keys.clear();
        std::string blob;
        tools::wipe_contents_on_exit<std::string> wipe_blob(blob);
        if (!kv::detail::kv_get(stg, parent, name, blob))
          return false;
        // Only whole keys are taken: at 32 bytes a key, 96 bytes give three keys, while 100 leave
        // a remainder of 4 and are refused. An empty blob passes and gives none.
        if (blob.size() % key_size != 0)
        {
          kv::detail::log_blob_modulo_mismatch(blob.size(), key_size, "std::vector<crypto::secret_key>");
          return false;
        }
        const std::size_t count = blob.size() / key_size;
        keys.resize(count);
        for (std::size_t i = 0; i < count; ++i)
          std::memcpy(keys[i].data, blob.data() + i * key_size, key_size);
        return true;
      }

      bool load_address(quillstone::account_public_address& address, kv::portable_storage& stg, kv::hsection parent)
      {
        kv::hsection section = kv::detail::kv_open_section(stg, parent, "m_account_address", false);
        if (!section)
          return false;
        kv::unserialize_t_val_as_blob(address.m_spend_public_key, stg, section, "m_spend_public_key");
        kv::unserialize_t_val_as_blob(address.m_view_public_key, stg, section, "m_view_public_key");
        return true;
      }

      // False means only that the section is missing. A key or address that fails to load does not
      // change the result, and the entries after it are still read.
      bool load_keys(quillstone::account_keys& keys, kv::portable_storage& stg, kv::hsection parent)
      {
        kv::hsection section = kv::detail::kv_open_section(stg, parent, "m_keys", false);
        if (!section)
          return false;
        load_address(keys.m_account_address, stg, section);
        load_secret(keys.m_spend_secret_key, stg, section, "m_spend_secret_key");
        load_secret(keys.m_view_secret_key, stg, section, "m_view_secret_key");
        load_secret_vector(keys.m_multisig_keys, stg, section, "m_multisig_keys");
        if (!kv::unserialize_t_val_as_blob(keys.m_encryption_iv, stg, section, "m_encryption_iv"))
          keys.m_encryption_iv = crypto::chacha_iv{};
        return true;
      }
    }

    bool dump_keys_file_data_to_str(const keys_file_data& data, std::string& bytes)
    {
      return serialization::write_to_blob(bytes, [&](binary_archive<true>& ar) {
        // The IV is written raw, without a length, and must come first: the parser below reads the
        // two in this order.
        return ar.blob(data.iv) && serialization::write_string(ar, data.account_data);
      });
    }

    bool parse_keys_file_data(quex::span<const std::uint8_t> bytes, keys_file_data& data)
    {
      if (bytes.size() < sizeof(data.iv))
        return false;
      return serialization::read_whole_blob(bytes, [&](binary_archive<false>& ar) {
        return ar.blob(data.iv) && serialization::read_string(ar, data.account_data);
      });
    }

    bool account_key_record::store(kv::portable_storage& stg, kv::hsection hparent) const
    {
      kv::hsection keys = kv::detail::kv_open_section(stg, hparent, "m_keys", true);
      if (!keys)
      {
        kv::detail::log_open_section_failure("m_keys");
        return false;
      }
      kv::hsection address = kv::detail::kv_open_section(stg, keys, "m_account_address", true);
      if (address)
      {
        kv::serialize_t_val_as_blob(m_keys.m_account_address.m_spend_public_key, stg, address, "m_spend_public_key");
        kv::serialize_t_val_as_blob(m_keys.m_account_address.m_view_public_key, stg, address, "m_view_public_key");
      }
      else
        kv::detail::log_open_section_failure("m_account_address");
      store_secret(m_keys.m_spend_secret_key, stg, keys, "m_spend_secret_key");
      store_secret(m_keys.m_view_secret_key, stg, keys, "m_view_secret_key");
      if (!m_keys.m_multisig_keys.empty())
      {
        std::string blob;
        tools::wipe_contents_on_exit<std::string> wipe_blob(blob);
        // Room for all the keys at once, 96 bytes for three: a string that grew while appending
        // would free buffers with keys still in them, and the wiper reaches only the last one.
        blob.reserve(m_keys.m_multisig_keys.size() * key_size);
        for (const crypto::secret_key& k : m_keys.m_multisig_keys)
          blob.append(k.data, key_size);
        kv::detail::kv_set(stg, keys, "m_multisig_keys", blob);
      }
      kv::serialize_t_val_as_blob(m_keys.m_encryption_iv, stg, keys, "m_encryption_iv");
      kv::serialize_t_val(m_creation_timestamp, stg, hparent, "m_creation_timestamp");
      return true;
    }

    bool account_key_record::load(kv::portable_storage& stg, kv::hsection hparent)
    {
      try
      {
        // The result is not used: a record without m_keys still loads, with the keys it held
        // before.
        load_keys(m_keys, stg, hparent);
        kv::unserialize_t_val(m_creation_timestamp, stg, hparent, "m_creation_timestamp");
        return true;
      }
      catch (const std::exception& e)
      {
        MERROR("Exception on unserializing: " << e.what());
        return false;
      }
    }

    bool store_account_record(const account_key_record& record, std::string& blob)
    {
      kv::portable_storage stg;
      record.store(stg, stg.root_section());
      // Room for the whole record up front: a growing buffer would leave
      // copies of the keys behind. Every entry but the multisig keys has a
      // fixed size, a few hundred bytes in all.
      constexpr std::size_t fixed_entries_room = 4096;
      quex::byte_stream out;
      out.reserve(fixed_entries_room + record.m_keys.m_multisig_keys.size() * key_size);
      const bool ok = stg.store_to_binary(out);
      // The caller's blob is the copy that lives on, so wiping it is the caller's job. It is
      // filled before the buffer is wiped, and also when store_to_binary failed, so it counts only
      // with a true result.
      blob.assign(reinterpret_cast<const char*>(out.data()), out.size());
      memwipe(const_cast<std::uint8_t*>(out.data()), out.size());
      wipe_strings(*stg.root_section());
      return ok;
    }

    bool store_account_record(const quillstone::account_base& account, std::string& blob)
    {
      account_key_record record;
      record.m_keys = account.get_keys();
      record.m_creation_timestamp = account.get_createtime();
      return store_account_record(record, blob);
    }

    bool load_account_record(quex::span<const std::uint8_t> blob, account_key_record& record)
    {
      kv::portable_storage stg;
      if (!stg.load_from_binary(blob))
      {
        // A document refused midway may already have put key strings into the tree, so this path
        // wipes as well.
        wipe_strings(*stg.root_section());
        return false;
      }
      const bool ok = record.load(stg, stg.root_section());
      // Reached after a failed load too, because load turns a std::exception into false instead of
      // letting it pass.
      wipe_strings(*stg.root_section());
      return ok;
    }

    bool dump_key_vector_to_str(const std::vector<crypto::public_key>& keys, std::string& blob)
    {
      // Public keys are no secret, so nothing is wiped here.
      return serialization::write_to_blob(blob, [&](binary_archive<true>& ar) {
        return serialization::write_public_key_vector(ar, keys);
      });
    }

    bool parse_key_vector(quex::span<const std::uint8_t> blob, std::vector<crypto::public_key>& keys)
    {
      return serialization::read_whole_blob(blob, [&](binary_archive<false>& ar) {
        return serialization::read_public_key_vector(ar, keys);
      });
    }
  }
}
