/*
 * Converts bytes to base58 text block by block and back, and wraps a tag and data with a checksum
 * for addresses. Encoding treats each block as a big-endian number; decoding looks up block widths
 * and character values in tables built at compile time and refuses text that no bytes would encode
 * to. The address functions add the varint tag and checksum on top of encode and decode. Both
 * decoders work in local buffers and assign their outputs only once every check has passed.
 */
#include "common/base58.h"

#include <array>

#include "common/varint_text.h"
#include "crypto/hash.h"

namespace tools
{
  namespace base58
  {
    namespace
    {
      constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
      constexpr std::size_t alphabet_size = sizeof(alphabet) - 1;
      constexpr std::size_t full_block_size = 8;
      constexpr std::size_t full_encoded_block_size = 11;
      constexpr std::size_t checksum_size = 4;

      // Characters for a final block of k bytes: the smallest n with
      // 58^n >= 2^(8k).
      constexpr std::array<std::size_t, full_block_size + 1> encoded_block_sizes = {0, 2, 3, 5, 6, 7, 9, 10, 11};

      // The character table covers "1" (0x31) to "z" (0x7a).
      constexpr unsigned char first_char = '1';
      constexpr std::size_t char_table_size = 'z' - '1' + 1;

      // Reverse look-ups for decoding, with -1 for no match: a character count gives the byte
      // count, and a character's offset from "1" gives its digit. Characters inside the range but
      // outside the alphabet, such as "I", "O" and "l", keep -1.
      struct tables
      {
        std::array<int, full_encoded_block_size + 1> decoded_block_sizes{};
        std::array<signed char, char_table_size> char_values{};
      };

      // Built once by the compiler, so they are in place before any other
      // module's static initialiser might decode text.
      constexpr tables make_tables()
      {
        tables t;
        for (auto& s : t.decoded_block_sizes)
          s = -1;
        // Starting at k = 0 maps zero characters to zero bytes, so decode accepts text whose
        // length is a multiple of 11.
        for (std::size_t k = 0; k <= full_block_size; ++k)
          t.decoded_block_sizes[encoded_block_sizes[k]] = static_cast<int>(k);
        for (auto& v : t.char_values)
          v = -1;
        for (std::size_t i = 0; i < alphabet_size; ++i)
          t.char_values[static_cast<unsigned char>(alphabet[i]) - first_char] = static_cast<signed char>(i);
        return t;
      }
      constexpr tables g_tables = make_tables();

      static_assert(alphabet_size == 58, "base58 needs 58 characters");
      static_assert(g_tables.decoded_block_sizes[1] == -1 && g_tables.decoded_block_sizes[4] == -1 &&
                      g_tables.decoded_block_sizes[8] == -1 && g_tables.decoded_block_sizes[11] == 8,
                    "block sizes 1, 4 and 8 never occur");

      // The full 128-bit product of a and b.
      void mul128(std::uint64_t a, std::uint64_t b, std::uint64_t& lo, std::uint64_t& hi)
      {
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        lo = static_cast<std::uint64_t>(p);
        hi = static_cast<std::uint64_t>(p >> 64);
#else
        const std::uint64_t a_lo = a & 0xffffffff, a_hi = a >> 32;
        const std::uint64_t b_lo = b & 0xffffffff, b_hi = b >> 32;
        const std::uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
        // Three terms below 2^32 each, so the sum cannot overflow; its upper half is the carry
        // into hi.
        const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffff) + (hl & 0xffffffff);
        lo = (ll & 0xffffffff) | (mid << 32);
        hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
#endif
      }

      // The caller must have filled out with "1", since only the digits of a nonzero value are
      // written. The single byte 0xff is 255 = 4 * 58 + 23 and becomes "5Q"; a zero byte leaves
      // "11".
      void encode_block(const unsigned char* block, std::size_t size, char* out)
      {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i)
          v = (v << 8) | block[i];
        // Digits from the last position backwards; the rest keep "1".
        std::size_t pos = encoded_block_sizes[size];
        while (v > 0)
        {
          out[--pos] = alphabet[v % alphabet_size];
          v /= alphabet_size;
        }
      }

      // Reads digits from the last character, with weight rising by powers of 58. The size must
      // have an entry other than -1 in decoded_block_sizes, which decode checks beforehand.
      bool decode_block(const char* block, std::size_t size, unsigned char* out)
      {
        const int decoded_size = g_tables.decoded_block_sizes[size];
        std::uint64_t value = 0;
        std::uint64_t weight = 1;
        for (std::size_t i = size; i-- > 0;)
        {
          // A character below "1" wraps to a huge unsigned index, so the one comparison below
          // catches both ends of the range.
          const std::size_t index = static_cast<unsigned char>(block[i]) - static_cast<std::size_t>(first_char);
          if (index >= char_table_size)
            return false;
          const int digit = g_tables.char_values[index];
          if (digit < 0)
            return false;
          std::uint64_t lo, hi;
          mul128(weight, static_cast<std::uint64_t>(digit), lo, hi);
          // Only the first character of a full block can trigger this: 58^10 times a digit of 43
          // or more no longer fits in 64 bits.
          if (hi != 0)
            return false;
          const std::uint64_t sum = value + lo;
          // An unsigned sum smaller than one of its terms has wrapped, so the block stands for
          // more than 2^64 - 1.
          if (sum < value)
            return false;
          value = sum;
          if (i > 0)
            weight *= alphabet_size;  // 58^10 < 2^64: no overflow within a block
        }
        // A short block must fit its byte count: "5R" is 256 and is refused for one byte. Full
        // blocks skip the test because a shift by 64 is undefined and the overflow checks above
        // already cover them.
        if (decoded_size < static_cast<int>(full_block_size) && (value >> (8 * decoded_size)) != 0)
          return false;
        for (int i = decoded_size; i-- > 0;)
        {
          out[i] = static_cast<unsigned char>(value);
          value >>= 8;
        }
        return true;
      }

      std::string checksum_of(const std::string& payload)
      {
        const crypto::hash h = crypto::qs_fast_hash(payload.data(), payload.size());
        return std::string(h.data, checksum_size);
      }
    }

    std::string encode(const std::string& data)
    {
      if (data.empty())
        return std::string();
      const std::size_t full_blocks = data.size() / full_block_size;
      const std::size_t last_size = data.size() % full_block_size;
      // Prefilled with the zero digit, as encode_block requires. For 69 bytes there are 8 full
      // blocks and 5 bytes over, giving 8 * 11 + 7 = 95 characters.
      std::string text(full_blocks * full_encoded_block_size + encoded_block_sizes[last_size], alphabet[0]);
      const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
      for (std::size_t i = 0; i < full_blocks; ++i)
        encode_block(bytes + i * full_block_size, full_block_size, &text[i * full_encoded_block_size]);
      if (last_size > 0)
        encode_block(bytes + full_blocks * full_block_size, last_size,
                     &text[full_blocks * full_encoded_block_size]);
      return text;
    }

    bool decode(const std::string& text, std::string& data)
    {
      if (text.empty())
      {
        data.clear();
        return true;
      }
      const std::size_t full_blocks = text.size() / full_encoded_block_size;
      const std::size_t last_size = text.size() % full_encoded_block_size;
      // Widths that no byte count produces are refused here. For 95 characters the remainder is 7,
      // which stands for 5 bytes, so 69 bytes come out.
      const int last_decoded_size = g_tables.decoded_block_sizes[last_size];
      if (last_decoded_size < 0)
        return false;

      std::string out(full_blocks * full_block_size + static_cast<std::size_t>(last_decoded_size), '\0');
      auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
      for (std::size_t i = 0; i < full_blocks; ++i)
      {
        if (!decode_block(text.data() + i * full_encoded_block_size, full_encoded_block_size,
                          bytes + i * full_block_size))
          return false;
      }
      if (last_size > 0 &&
          !decode_block(text.data() + full_blocks * full_encoded_block_size, last_size,
                        bytes + full_blocks * full_block_size))
        return false;
      data.swap(out);
      return true;
    }

    std::string encode_addr(std::uint64_t tag, const std::string& data)
    {
      std::string buf = varint_to_string(tag);
      buf += data;
      // The checksum covers the tag as well as the data, so a changed tag is detected too.
      buf += checksum_of(buf);
      return encode(buf);
    }

    bool decode_addr(const std::string& text, std::uint64_t& tag, std::string& data)
    {
      std::string raw;
      if (!decode(text, raw))
        return false;
      // The smallest accepted form is one tag byte and the checksum; this also keeps the
      // subtraction below from wrapping.
      if (raw.size() < checksum_size + 1)
        return false;
      const std::string payload = raw.substr(0, raw.size() - checksum_size);
      if (checksum_of(payload) != raw.substr(raw.size() - checksum_size))
        return false;

      // The tag varint: a zero byte after the first (a padded encoding) and
      // a tenth byte above 1 (more than 64 bits) are refused. A payload that
      // ends inside the varint leaves empty data.
      std::uint64_t value = 0;
      std::size_t read = 0;
      while (read < payload.size())
      {
        const auto b = static_cast<unsigned char>(payload[read]);
        if (read > 0 && b == 0)
          return false;
        if (read == 9 && b > 1)
          return false;
        // Seven bits per byte, lowest group first: 0xac 0x02 gives 44 + 2 * 128 = 300. The tenth
        // byte is shifted by 63, so only its lowest bit fits, and the limit above also rules out
        // an eleventh byte.
        value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * read);
        ++read;
        if (!(b & 0x80))
          break;
      }

      tag = value;
      data = payload.substr(read);
      return true;
    }
  }
}
