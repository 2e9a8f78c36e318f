#include "wallet/files/wallet_cache_format.h"

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>

#include "log.h"
#include "memwipe.h"

#include "serialization/binary_fields.h"
#include "serialization/bool_field.h"
#include "serialization/container_fields.h"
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
      // Lower bounds of one map entry (marker, key, smallest value), so that
      // a forged count cannot size a map beyond what the bytes could fill.
      constexpr std::uint64_t entry_32_varint = 1 + 32 + 1;
      constexpr std::uint64_t entry_32_32 = 1 + 32 + 32;
      constexpr std::uint64_t entry_32_string = 1 + 32 + 1;
      constexpr std::uint64_t entry_32_record = 1 + 32 + 1;
      constexpr std::uint64_t entry_string_string = 1 + 1 + 1;

      // Passed to the map helpers, so one name per direction.
      bool write_index(binary_archive<true>& ar, const std::uint64_t& v) { return ar.varint(v); }
      bool read_index(binary_archive<false>& ar, std::uint64_t& v) { return ar.varint(v); }
      bool write_str(binary_archive<true>& ar, const std::string& s) { return write_string(ar, s); }
      bool read_str(binary_archive<false>& ar, std::string& s) { return read_string(ar, s); }

      bool string_vector(binary_archive<true>& ar, const std::vector<std::string>& v)
      {
        return vector_field(ar, v, [](binary_archive<true>& a, const std::string& s) { return write_string(a, s); });
      }
      bool string_vector(binary_archive<false>& ar, std::vector<std::string>& v)
      {
        return read_vector(ar, v, [](binary_archive<false>& a, std::string& s) { return read_string(a, s); });
      }

      bool write_subaddr(binary_archive<true>& ar, const quillstone::subaddress_index& i)
      {
        return ar.fixed(i.major) && ar.fixed(i.minor);
      }
      bool read_subaddr(binary_archive<false>& ar, quillstone::subaddress_index& i)
      {
        return ar.fixed(i.major) && ar.fixed(i.minor);
      }

      bool account_tags(binary_archive<true>& ar, const wallet_cache_state& s)
      {
        return write_pair_marker(ar) &&
               write_map(ar, s.m_account_tags.first, write_str, write_str) &&
               string_vector(ar, s.m_account_tags.second);
      }
      bool account_tags(binary_archive<false>& ar, wallet_cache_state& s)
      {
        return read_pair_marker(ar) &&
               read_map(ar, s.m_account_tags.first, read_str, read_str, entry_string_string) &&
               string_vector(ar, s.m_account_tags.second);
      }

      // Members 1 to 25: present in every version.
      bool common_members(binary_archive<true>& ar, const wallet_cache_state& s)
      {
        return serialize_hashchain(ar, s.m_blockchain) && serialize_transfer_details_vector(ar, s.m_transfers) &&
               ar.blob(s.m_account_public_address.m_spend_public_key) &&
               ar.blob(s.m_account_public_address.m_view_public_key) &&
               write_map(ar, s.m_key_images, write_blob_field<crypto::key_image>, write_index) &&
               write_map(ar, s.m_unconfirmed_txs, write_blob_field<crypto::hash>, serialize_unconfirmed_transfer_details) &&
               write_map(ar, s.m_payments, write_blob_field<crypto::hash>, serialize_payment_details) &&
               write_map(ar, s.m_tx_keys, write_blob_field<crypto::hash>, write_secret) &&
               write_map(ar, s.m_confirmed_txs, write_blob_field<crypto::hash>, serialize_confirmed_transfer_details) &&
               write_map(ar, s.m_tx_notes, write_blob_field<crypto::hash>, write_str) &&
               write_map(ar, s.m_unconfirmed_payments, write_blob_field<crypto::hash>, serialize_pool_payment_details) &&
               write_map(ar, s.m_pub_keys, write_blob_field<crypto::public_key>, write_index) &&
               vector_field(ar, s.m_address_book,
                            [](binary_archive<true>& a, const address_book_row& r) {
                              return serialize_address_book_row(a, r);
                            }) &&
               write_plain_set(ar, s.m_scanned_pool_txs[0]) && write_plain_set(ar, s.m_scanned_pool_txs[1]) &&
               write_map(ar, s.m_subaddresses, write_blob_field<crypto::public_key>, write_subaddr) &&
               vector_field(ar, s.m_subaddress_labels,
                            [](binary_archive<true>& a, const std::vector<std::string>& v) { return string_vector(a, v); }) &&
               write_map(ar, s.m_additional_tx_keys, write_blob_field<crypto::hash>, write_secret_key_vector) &&
               write_map(ar, s.m_attributes, write_str, write_str) && account_tags(ar, s) &&
               write_bool(ar, s.m_ring_history_saved) && ar.fixed(s.m_last_block_reward) &&
               write_map(ar, s.m_tx_device, write_blob_field<crypto::hash>, write_str) &&
               ar.fixed(s.m_device_last_key_image_sync) &&
               write_map(ar, s.m_cold_key_images, write_blob_field<crypto::public_key>,
                         write_blob_field<crypto::key_image>) &&
               write_secret(ar, s.m_rpc_client_secret_key);
      }

      bool common_members(binary_archive<false>& ar, wallet_cache_state& s)
      {
        return parse_hashchain(ar, s.m_blockchain) && parse_transfer_details_vector(ar, s.m_transfers) &&
               ar.blob(s.m_account_public_address.m_spend_public_key) &&
               ar.blob(s.m_account_public_address.m_view_public_key) &&
               read_map(ar, s.m_key_images, read_blob_field<crypto::key_image>, read_index, entry_32_varint) &&
               read_map(ar, s.m_unconfirmed_txs, read_blob_field<crypto::hash>, parse_unconfirmed_transfer_details,
                        entry_32_record) &&
               read_map(ar, s.m_payments, read_blob_field<crypto::hash>, parse_payment_details,
                        1 + 32 + payment_details_min_size) &&
               read_map(ar, s.m_tx_keys, read_blob_field<crypto::hash>, read_secret, entry_32_32) &&
               read_map(ar, s.m_confirmed_txs, read_blob_field<crypto::hash>, parse_confirmed_transfer_details,
                        entry_32_record) &&
               read_map(ar, s.m_tx_notes, read_blob_field<crypto::hash>, read_str, entry_32_string) &&
               read_map(ar, s.m_unconfirmed_payments, read_blob_field<crypto::hash>, parse_pool_payment_details,
                        1 + 32 + 1 + payment_details_min_size + 1) &&
               read_map(ar, s.m_pub_keys, read_blob_field<crypto::public_key>, read_index, entry_32_varint) &&
               read_vector(
                 ar, s.m_address_book,
                 [](binary_archive<false>& a, address_book_row& r) { return parse_address_book_row(a, r); },
                 address_book_row_min_size) &&
               read_plain_set(ar, s.m_scanned_pool_txs[0]) && read_plain_set(ar, s.m_scanned_pool_txs[1]) &&
               read_map(ar, s.m_subaddresses, read_blob_field<crypto::public_key>, read_subaddr, 1 + 32 + 8) &&
               read_vector(ar, s.m_subaddress_labels,
                            [](binary_archive<false>& a, std::vector<std::string>& v) { return string_vector(a, v); }) &&
               read_map(ar, s.m_additional_tx_keys, read_blob_field<crypto::hash>, read_secret_key_vector,
                        entry_32_varint) &&
               read_map(ar, s.m_attributes, read_str, read_str, entry_string_string) && account_tags(ar, s) &&
               read_bool(ar, s.m_ring_history_saved) && ar.fixed(s.m_last_block_reward) &&
               read_map(ar, s.m_tx_device, read_blob_field<crypto::hash>, read_str, entry_32_string) &&
               ar.fixed(s.m_device_last_key_image_sync) &&
               read_map(ar, s.m_cold_key_images, read_blob_field<crypto::public_key>, read_blob_field<crypto::key_image>,
                        entry_32_32) &&
               read_secret(ar, s.m_rpc_client_secret_key);
      }
    }

    bool serialize_cache(binary_archive<true>& ar, const wallet_cache_state& state)
    {
      return ar.raw(cache_magic, cache_magic_size) && ar.varint(cache_format_version) && common_members(ar, state) &&
             write_bool(ar, state.m_has_ever_refreshed_from_node) &&
             serialize_background_sync_data(ar, state.m_background_sync_data) && ar.good();
    }

    bool parse_cache(binary_archive<false>& ar, wallet_cache_state& state)
    {
      char magic[cache_magic_size];
      if (!ar.raw(magic, sizeof(magic)) || std::memcmp(magic, cache_magic, sizeof(magic)) != 0)
        return false;
      std::uint32_t version;
      if (!ar.varint(version))
        return false;
      if (!common_members(ar, state))
        return false;
      if (version == 0)
      {
        state.m_has_ever_refreshed_from_node = false;
        return true;
      }
      if (!read_bool(ar, state.m_has_ever_refreshed_from_node))
        return false;
      if (version == 1)
      {
        state.m_background_sync_data = background_sync_data_t{};
        return true;
      }
      // Newer versions read as 2; what they appended stays unread.
      return parse_background_sync_data(ar, state.m_background_sync_data) && ar.good();
    }

    namespace
    {
      // An output buffer that wipes every buffer it lets go of: the body
      // carries transaction secret keys and the RPC client key in the
      // clear, and a growing string stream would leave copies behind.
      class wiping_buffer : public std::streambuf
      {
      public:
        ~wiping_buffer() override { release(); }

        const char* data() const { return m_data.get(); }
        std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }

      protected:
        int_type overflow(int_type ch) override
        {
          if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
          const std::size_t used = size();
          const std::size_t capacity = m_capacity ? 2 * m_capacity : 4096;
          std::unique_ptr<char[]> grown(new char[capacity]);
          if (used)
            std::memcpy(grown.get(), m_data.get(), used);
          release();
          m_data = std::move(grown);
          m_capacity = capacity;
          setp(m_data.get(), m_data.get() + m_capacity);
          for (std::size_t left = used; left != 0;)
          {
            const int step = left > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
            pbump(step);
            left -= static_cast<std::size_t>(step);
          }
          *pptr() = traits_type::to_char_type(ch);
          pbump(1);
          return ch;
        }

        // Only where the writing stands (what tellp asks).
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
        {
          if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
            return pos_type(static_cast<off_type>(size()));
          return pos_type(off_type(-1));
        }

      private:
        void release()
        {
          if (m_data)
            memwipe(m_data.get(), m_capacity);
          m_data.reset();
        }

        std::unique_ptr<char[]> m_data;
        std::size_t m_capacity = 0;
      };
    }

    bool dump_cache_to_str(const wallet_cache_state& state, std::string& body)
    {
      wiping_buffer buffer;
      std::ostream stream(&buffer);
      binary_archive<true> ar(stream);
      const bool ok = serialize_cache(ar, state) && ar.good();
      body.assign(buffer.data() ? buffer.data() : "", buffer.size());
      return ok;
    }

    bool load_cache_from_str(quex::span<const std::uint8_t> body, wallet_cache_state& state)
    {
      return read_whole_blob(body, [&](binary_archive<false>& ar) { return parse_cache(ar, state); }) &&
             transfer_indices_hold(state);
    }

    bool transfer_indices_hold(const wallet_cache_state& state)
    {
      const std::uint64_t transfers = state.m_transfers.size();
      for (const auto& entry : state.m_key_images)
        if (entry.second >= transfers)
        {
          MERROR("Wallet cache refused: a key image names output " << entry.second << " of " << transfers);
          return false;
        }
      for (const auto& entry : state.m_pub_keys)
        if (entry.second >= transfers)
        {
          MERROR("Wallet cache refused: an output key names output " << entry.second << " of " << transfers);
          return false;
        }
      return true;
    }

    bool dump_cache_file_data_to_str(const cache_file_data& data, std::string& bytes)
    {
      return write_to_blob(bytes, [&](binary_archive<true>& ar) {
        return ar.blob(data.iv) && write_string(ar, data.cache_data);
      });
    }

    bool parse_cache_file_data(quex::span<const std::uint8_t> bytes, cache_file_data& data)
    {
      return read_whole_blob(bytes, [&](binary_archive<false>& ar) {
        return ar.blob(data.iv) && read_string(ar, data.cache_data);
      });
    }
  }
}
