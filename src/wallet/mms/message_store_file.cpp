// The state file: byte layouts of the store's records in the binary archive,
// the envelope, the key, and writing and reading the file.
//
// Encodings: varint for every integer and enumeration (the network type
// too: 255 is FF 01), one byte 0/1 for a bool (any non-zero byte reads as
// true), varint length and bytes for a string, 32 raw bytes for a key or
// hash, varint count and elements for a vector. Each record but the
// envelope starts with a record version (varint, written 0, read and
// ignored). Envelope: string "MMS", uint32 version (little-endian), 8-byte
// IV, string ciphertext; nothing may follow it.
#include "wallet/mms/message_store.h"

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <string>
#include <utility>

#include "crypto/random.h"
#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "serialization/binary_archive.h"
#include "serialization/binary_fields.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    using serialization::binary_archive;

    // The largest state file read; a larger one is refused unread.
    constexpr std::size_t max_state_file_size = 1000000000;

    // The fewest bytes a signer and a message take (every varint, bool and
    // string one byte, keys and hashes 32): a count that the bytes left
    // could not hold is refused before anything is sized.
    constexpr std::uint64_t least_signer_size = 9 + 4 * 32;
    constexpr std::uint64_t least_message_size = 14 + 32;

    bool record_version(binary_archive<true>& ar) { return ar.varint(std::uint32_t(0)); }
    bool record_version(binary_archive<false>& ar)
    {
      std::uint64_t ignored;
      return ar.varint(ignored);
    }

    bool flag(binary_archive<true>& ar, bool v) { return ar.tag(v ? 1 : 0); }
    bool flag(binary_archive<false>& ar, bool& v)
    {
      std::uint8_t b = 0;
      if (!ar.tag(b))
        return false;
      v = b != 0;
      return true;
    }

    template <class E>
    bool enumeration(binary_archive<true>& ar, E v)
    {
      return ar.varint(static_cast<std::uint32_t>(v));
    }
    template <class E>
    bool enumeration(binary_archive<false>& ar, E& v)
    {
      std::uint32_t x = 0;
      if (!ar.varint(x))
        return false;
      v = static_cast<E>(x);  // no range check: unknown values show as such
      return true;
    }

    // Keys and hashes as their 32 raw bytes (the secret key type is not
    // trivially copyable, so its bytes are named).
    template <class Key>
    bool key32(binary_archive<true>& ar, const Key& k)
    {
      static_assert(sizeof(k.data) == 32, "32-byte values");
      return ar.raw(k.data, 32);
    }
    template <class Key>
    bool key32(binary_archive<false>& ar, Key& k)
    {
      static_assert(sizeof(k.data) == 32, "32-byte values");
      return ar.raw(k.data, 32);
    }

    template <class A, class Address>
    bool address(A& ar, Address& a)
    {
      return key32(ar, a.m_spend_public_key) && key32(ar, a.m_view_public_key);
    }

    template <class A, class Signer>
    bool signer_fields(A& ar, Signer& s)
    {
      return record_version(ar) && serialization::field(ar, s.label) && serialization::field(ar, s.transport_address) &&
             flag(ar, s.kavrel_address_known) && address(ar, s.kavrel_address) && flag(ar, s.is_me) &&
             ar.varint(s.index) && serialization::field(ar, s.auto_config_token) &&
             key32(ar, s.auto_config_public_key) && key32(ar, s.auto_config_secret_key) &&
             serialization::field(ar, s.auto_config_transport_address) && flag(ar, s.auto_config_running);
    }

    template <class A, class Message>
    bool message_fields(A& ar, Message& m)
    {
      return record_version(ar) && ar.varint(m.id) && enumeration(ar, m.type) && enumeration(ar, m.direction) &&
             serialization::field(ar, m.content) && ar.varint(m.created_time) && ar.varint(m.modified_time) &&
             ar.varint(m.sent_time) && ar.varint(m.signer_index) && key32(ar, m.hash) && enumeration(ar, m.state) &&
             ar.varint(m.transfer_count) && ar.varint(m.round) && ar.varint(m.signature_count) &&
             serialization::field(ar, m.transport_id);
    }

    template <class A, class Signers>
    bool signer_vector(A& ar, Signers& v)
    {
      return serialization::vector_field(
        ar, v, [](auto& a, auto& s) { return signer_fields(a, s); }, least_signer_size);
    }

    template <class A, class Record>
    bool store_fields(A& ar, Record& r)
    {
      return record_version(ar) && flag(ar, r.m_active) && ar.varint(r.m_num_authorized_signers) &&
             ar.varint(r.m_nettype) && ar.varint(r.m_num_required_signers) && signer_vector(ar, r.m_signers) &&
             serialization::vector_field(
               ar, r.m_messages, [](auto& a, auto& m) { return message_fields(a, m); }, least_message_size) &&
             ar.varint(r.m_next_message_id) && flag(ar, r.m_persisted_flag);
    }

    template <class A, class Data>
    bool auto_config_fields(A& ar, Data& d)
    {
      return record_version(ar) && serialization::field(ar, d.label) && serialization::field(ar, d.transport_address) &&
             address(ar, d.kavrel_address);
    }

    template <class A, class Data>
    bool envelope_fields(A& ar, Data& d)
    {
      return serialization::field(ar, d.magic_string) && ar.fixed(d.file_version) &&
             ar.raw(d.iv.data, sizeof(d.iv.data)) && serialization::field(ar, d.encrypted_data);
    }

    // A parse takes the input whole; an exception (an allocation that
    // failed) is a failed parse.
    template <class Read>
    bool parse_whole(const std::string& bytes, Read&& read) noexcept
    {
      try
      {
        return serialization::read_whole_blob(
          quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), read);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    // Written into a buffer sized once: a growing buffer would leave
    // unwiped copies of the body (secret keys included) on the heap.
    template <class Write>
    bool write_bytes(std::string& bytes, Write&& write) noexcept
    {
      try
      {
        return serialization::write_to_sized_blob(bytes, write);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }

    // ChaCha20 of `in` under the state file's key.
    std::string apply_cipher(const crypto::secret_key& view_secret_key, const crypto::chacha_iv& iv,
                             const std::string& in)
    {
      crypto::chacha_key key;
      derive_file_key(view_secret_key, key);
      std::string out(in.size(), '\0');
      if (!in.empty())
        crypto::chacha20(in.data(), in.size(), key, iv, &out[0]);
      return out;
    }
  }

  bool store_record_to_bytes(const message_store_record& record, std::string& bytes)
  {
    return write_bytes(bytes, [&](binary_archive<true>& ar) { return store_fields(ar, record); });
  }

  bool parse_store_record(const std::string& bytes, message_store_record& record)
  {
    return parse_whole(bytes, [&](binary_archive<false>& ar) { return store_fields(ar, record); });
  }

  bool signers_to_bytes(const std::vector<authorized_signer>& signers, std::string& bytes)
  {
    return write_bytes(bytes, [&](binary_archive<true>& ar) { return signer_vector(ar, signers); });
  }

  bool parse_signers(const std::string& bytes, std::vector<authorized_signer>& signers)
  {
    return parse_whole(bytes, [&](binary_archive<false>& ar) { return signer_vector(ar, signers); });
  }

  bool auto_config_data_to_bytes(const auto_config_data& data, std::string& bytes)
  {
    return write_bytes(bytes, [&](binary_archive<true>& ar) { return auto_config_fields(ar, data); });
  }

  bool parse_auto_config_data(const std::string& bytes, auto_config_data& data)
  {
    return parse_whole(bytes, [&](binary_archive<false>& ar) { return auto_config_fields(ar, data); });
  }

  bool file_data_to_bytes(const file_data& data, std::string& bytes)
  {
    return write_bytes(bytes, [&](binary_archive<true>& ar) { return envelope_fields(ar, data); });
  }

  bool parse_file_data(const std::string& bytes, file_data& data)
  {
    return parse_whole(bytes, [&](binary_archive<false>& ar) { return envelope_fields(ar, data); });
  }

  void derive_file_key(const crypto::secret_key& view_secret_key, crypto::chacha_key& key)
  {
    // One slow hash, no salt: the same view key always gives the same key.
    crypto::generate_chacha_key(view_secret_key.data, sizeof(view_secret_key.data), key, 1);
  }

  void message_store::write_to_file(const multisig_wallet_state& state, const std::string& filename)
  {
    // The body holds the auto-configuration secret keys in the clear.
    std::string body;
    tools::wipe_contents_on_exit<std::string> wipe_body(body);
    const bool serialized = store_record_to_bytes(record(), body);
    RAISE_WALLET_ERROR_IF(!serialized, tools::error::wallet_internal_error, "Failed to serialize MMS state");

    // The envelope's fields up to the ciphertext's length, then the
    // ciphertext enciphered straight into its place in the file's bytes.
    file_data envelope;
    envelope.magic_string = "MMS";
    envelope.file_version = 0;
    crypto::generate_random_bytes_thread_safe(sizeof(envelope.iv.data), envelope.iv.data);
    std::string bytes;
    const bool enveloped = write_bytes(bytes, [&](binary_archive<true>& ar) {
      return serialization::field(ar, envelope.magic_string) && ar.fixed(envelope.file_version) &&
             ar.raw(envelope.iv.data, sizeof(envelope.iv.data)) && ar.varint(static_cast<std::uint64_t>(body.size()));
    });
    RAISE_WALLET_ERROR_IF(!enveloped, tools::error::wallet_internal_error, "Failed to serialize MMS state");
    if (!body.empty())
    {
      const std::size_t header_size = bytes.size();
      bytes.resize(header_size + body.size());
      crypto::chacha_key key;
      derive_file_key(state.view_secret_key, key);
      crypto::chacha20(body.data(), body.size(), key, envelope.iv, &bytes[header_size]);
    }

    // A synced temporary file renamed over the old one: a crash or a full
    // disk leaves the old state or the new one, never a cut file.
    const bool success = quex::file_io_utils::save_string_to_file(filename, bytes);
    RAISE_WALLET_ERROR_IF(!success, tools::error::file_save_error, filename);
  }

  void message_store::read_from_file(const multisig_wallet_state& state, const std::string& filename,
                                     bool load_deprecated_formats)
  {
    boost::system::error_code ec;
    const bool exists = boost::filesystem::exists(filename, ec);
    if (ec || !exists)
    {
      MINFO("No message store file found: " << filename);
      return;
    }

    // Whatever fails from here on, the store must not go on as if it held
    // this file: an active store would be written over it.
    m_active = false;
    m_filename.clear();

    std::string bytes;
    const bool success = quex::file_io_utils::load_file_to_string(filename, bytes, max_state_file_size);
    RAISE_WALLET_ERROR_IF(!success, tools::error::file_read_error, filename);

    file_data envelope;
    if (!parse_file_data(bytes, envelope))
    {
      if (!load_deprecated_formats)
      {
        MERROR("MMS file " << filename << " has bad structure <iv,encrypted_data>");
        RAISE_WALLET_ERROR_IF(true, tools::error::file_read_error, filename);
      }
      try
      {
        envelope = file_data{};
        load_legacy_file_data(bytes, envelope);
      }
      catch (const std::exception& e)
      {
        MERROR("MMS file " << filename << " has bad structure <iv,encrypted_data>: " << e.what());
        RAISE_WALLET_ERROR_IF(true, tools::error::file_read_error, filename);
      }
    }

    std::string body = apply_cipher(state.view_secret_key, envelope.iv, envelope.encrypted_data);
    tools::wipe_contents_on_exit<std::string> wipe_body(body);
    message_store_record loaded;
    if (!parse_store_record(body, loaded))
    {
      if (!load_deprecated_formats)
      {
        MERROR("MMS file " << filename << " has bad structure");
        RAISE_WALLET_ERROR_IF(true, tools::error::file_read_error, filename);
      }
      try
      {
        loaded = message_store_record{};
        load_legacy_store_record(body, loaded);
      }
      catch (const std::exception& e)
      {
        MERROR("MMS file " << filename << " has bad structure: " << e.what());
        RAISE_WALLET_ERROR_IF(true, tools::error::file_read_error, filename);
      }
    }

    static_cast<message_store_record&>(*this) = std::move(loaded);
    m_filename = filename;
  }
}
