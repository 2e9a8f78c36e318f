#include "wallet/ringdb/ring_record.h"

#include <cstring>
#include <iterator>

#include "crypto/hash.h"
#include "crypto/varint.h"
#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.ringdb"

namespace tools
{
namespace ring_record
{
  namespace
  {
    constexpr std::size_t iv_input_size = 32 + CHACHA_KEY_SIZE + sizeof(RINGDB_IV_SALT) + 1;
    static_assert(iv_input_size == 73, "key image, ring key, salt and field byte");

    // Bytes read (1 to 10), or -1 for a value past 64 bits, -2 for a zero
    // byte after the first. Stops at the end of the input with what it has.
    int read_ring_varint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value)
    {
      value = 0;
      int read = 0;
      for (unsigned shift = 0; p != end; shift += 7)
      {
        const std::uint8_t byte = *p++;
        if (shift == 63 && byte > 1)
          return -1;
        if (byte == 0 && shift != 0)
          return -2;
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        ++read;
        if (!(byte & 0x80))
          break;
      }
      return read;
    }

    std::uint32_t le32(const std::uint8_t* p)
    {
      return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
  }

  crypto::chacha_iv derive_iv(const crypto::key_image& key_image, const crypto::chacha_key& ring_key,
                              std::uint8_t field)
  {
    // Holds the ring key: wiped before it goes, as is the digest it gives.
    std::uint8_t buf[iv_input_size];
    std::memcpy(buf, &key_image, 32);
    std::memcpy(buf + 32, ring_key.data, CHACHA_KEY_SIZE);
    std::memcpy(buf + 64, RINGDB_IV_SALT, sizeof(RINGDB_IV_SALT));
    buf[72] = field;
    crypto::hash h;
    crypto::qs_fast_hash(buf, field ? iv_input_size : iv_input_size - 1, h);
    crypto::chacha_iv iv;
    std::memcpy(iv.data, h.data, sizeof(iv.data));
    memwipe(buf, sizeof(buf));
    memwipe(&h, sizeof(h));
    return iv;
  }

  std::string encrypt(const std::string& plaintext, const crypto::key_image& key_image,
                      const crypto::chacha_key& ring_key, std::uint8_t field)
  {
    const crypto::chacha_iv iv = derive_iv(key_image, ring_key, field);
    std::string ciphertext(sizeof(iv.data) + plaintext.size(), '\0');
    std::memcpy(&ciphertext[0], iv.data, sizeof(iv.data));
    crypto::chacha20(plaintext.data(), plaintext.size(), ring_key, iv, &ciphertext[sizeof(iv.data)]);
    return ciphertext;
  }

  std::string decrypt(const std::string& ciphertext, const crypto::key_image& key_image,
                      const crypto::chacha_key& ring_key, std::uint8_t field)
  {
    crypto::chacha_iv iv;
    RAISE_WALLET_ERROR_IF(ciphertext.size() < sizeof(iv), tools::error::wallet_internal_error, "Bad ciphertext text");
    iv = derive_iv(key_image, ring_key, field);
    std::string plaintext(ciphertext.size() - sizeof(iv), '\0');
    crypto::chacha20(ciphertext.data() + sizeof(iv), plaintext.size(), ring_key, iv, &plaintext[0]);
    return plaintext;
  }

  std::string record_key(const crypto::key_image& key_image, const crypto::chacha_key& ring_key)
  {
    return encrypt(std::string(reinterpret_cast<const char*>(&key_image), sizeof(key_image)), key_image, ring_key,
                   key_field);
  }

  std::string compress_ring(const std::vector<std::uint64_t>& relative_ring)
  {
    std::string s;
    s.reserve(max_varint_size * (relative_ring.size() + 1));
    tools::write_varint(std::back_inserter(s), RING_FORMAT_TAG);
    for (const std::uint64_t offset : relative_ring)
      tools::write_varint(std::back_inserter(s), offset);
    return s;
  }

  std::vector<std::uint64_t> decompress_ring(const std::string& encoded, std::uint64_t tag)
  {
    std::vector<std::uint64_t> ring;
    const auto* p = reinterpret_cast<const std::uint8_t*>(encoded.data());
    const auto* end = p + encoded.size();
    while (p != end)
    {
      std::uint64_t value;
      const int read = read_ring_varint(p, end, value);
      RAISE_WALLET_ERROR_IF(read <= 0 || read > 256, tools::error::wallet_internal_error,
                            "Internal error decompressing ring");
      if (tag)
      {
        if (value != tag)
          return {};
        tag = 0;
      }
      else
        ring.push_back(value);
      p += read;
    }
    return ring;
  }

  std::vector<std::uint64_t> decode_ring_value(const std::string& value, const crypto::key_image& key_image,
                                               const crypto::chacha_key& ring_key)
  {
    std::vector<std::uint64_t> ring;
    try
    {
      ring = decompress_ring(decrypt(value, key_image, ring_key, value_field), RING_FORMAT_TAG);
    }
    catch (const tools::error::wallet_internal_error&)
    {
      // Logged where it was thrown; the older form may still read.
      ring.clear();
    }
    if (ring.empty())
      ring = decompress_ring(decrypt(value, key_image, ring_key, legacy_value_field), 0);
    return ring;
  }

  int compare_ring_keys(const void* a, std::size_t a_size, const void* b, std::size_t b_size)
  {
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    if (a_size >= 32 && b_size >= 32)
    {
      for (int word = 7; word >= 0; --word)
      {
        const std::uint32_t wa = le32(pa + 4 * word), wb = le32(pb + 4 * word);
        if (wa != wb)
          return wa < wb ? -1 : 1;
      }
      return 0;
    }
    if ((a_size >= 32) != (b_size >= 32))
      return a_size < b_size ? -1 : 1;
    const std::size_t common = a_size < b_size ? a_size : b_size;
    const int c = common ? std::memcmp(pa, pb, common) : 0;
    if (c)
      return c < 0 ? -1 : 1;
    return a_size == b_size ? 0 : (a_size < b_size ? -1 : 1);
  }

  int compare_output_indices(std::uint64_t a, std::uint64_t b)
  {
    return a < b ? -1 : (a > b ? 1 : 0);
  }
}
}
