#include "wallet/files/wallet_cache_format.h"

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include "log.h"
#include "memwipe.h"

#include "serialization/binary_fields.h"
#include "wallet/files/wallet_cache_members.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace wallet2_records
  {
    using namespace serialization;

    bool serialize_cache(binary_archive<true>& ar, const wallet_cache_state& state)
    {
      return ar.raw(cache_magic, cache_magic_size) && ar.varint(cache_format_version) &&
             cache_members::for_each_member(
               state, [&](const auto& member, auto encoding, std::uint32_t) { return encoding.write(ar, member); }) &&
             ar.good();
    }

    bool parse_cache(binary_archive<false>& ar, wallet_cache_state& state)
    {
      char magic[cache_magic_size];
      if (!ar.raw(magic, sizeof(magic)) || std::memcmp(magic, cache_magic, sizeof(magic)) != 0)
        return false;
      std::uint32_t version;
      if (!ar.varint(version))
        return false;
      // An older body ends before the first member its version lacks: that
      // member reads as new and those after it keep their values. Newer
      // versions read as the current one; what they appended stays unread.
      bool ended = false;
      return cache_members::for_each_member(state,
                                            [&](auto& member, auto encoding, std::uint32_t since) {
                                              if (since <= version)
                                                return encoding.read(ar, member);
                                              if (!ended)
                                                member = std::decay_t<decltype(member)>{};
                                              ended = true;
                                              return true;
                                            }) &&
             ar.good();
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
      // The layout written straight into a string of its final size: the
      // body is the whole wallet, tens of megabytes for a large one, and a
      // growing stream would copy it several times over.
      char length[10];
      std::size_t length_size = 0;
      for (std::uint64_t n = data.cache_data.size();; n >>= 7)
      {
        length[length_size++] = static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80)
          break;
      }
      bytes.clear();
      bytes.reserve(sizeof(data.iv.data) + length_size + data.cache_data.size());
      bytes.append(reinterpret_cast<const char*>(data.iv.data), sizeof(data.iv.data));
      bytes.append(length, length_size);
      bytes.append(data.cache_data);
      return true;
    }

    bool parse_cache_file_data(quex::span<const std::uint8_t> bytes, cache_file_data& data)
    {
      return read_whole_blob(bytes, [&](binary_archive<false>& ar) {
        return ar.blob(data.iv) && read_string(ar, data.cache_data);
      });
    }
  }
}
