#include "wallet/files/file_digest.h"

#include <cstdint>

#include <sodium/crypto_generichash.h>
#include <sodium/utils.h>

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      const char zero_digits[file_digest_digits + 1] =
        "0000000000000000000000000000000000000000000000000000000000000000";
    }

    std::string file_digest(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                            std::size_t digits_at)
    {
      static_assert(sizeof(digest_key.data) >= crypto_generichash_KEYBYTES_MIN &&
                      sizeof(digest_key.data) <= crypto_generichash_KEYBYTES_MAX,
                    "a digest key is a generic-hash key");
      // The state holds key material and the text as it passes (secret
      // keys among it): wiped at the end.
      crypto_generichash_state state;
      std::uint8_t digest[file_digest_digits / 2];
      crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(digest_key.data),
                              sizeof(digest_key.data), sizeof(digest));
      crypto_generichash_update(&state, text.data(), digits_at);
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(zero_digits), file_digest_digits);
      crypto_generichash_update(&state, text.data() + digits_at + file_digest_digits,
                                text.size() - digits_at - file_digest_digits);
      crypto_generichash_final(&state, digest, sizeof(digest));
      sodium_memzero(&state, sizeof(state));
      static const char hex[] = "0123456789abcdef";
      std::string digits(file_digest_digits, '0');
      for (std::size_t i = 0; i < sizeof(digest); ++i)
      {
        digits[2 * i] = hex[digest[i] >> 4];
        digits[2 * i + 1] = hex[digest[i] & 0x0f];
      }
      return digits;
    }

    bool file_digest_holds(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                           std::size_t digits_at)
    {
      if (digits_at > text.size() || text.size() - digits_at < file_digest_digits)
        return false;
      const std::string expected = file_digest(digest_key, text, digits_at);
      return sodium_memcmp(expected.data(), text.data() + digits_at, file_digest_digits) == 0;
    }
  }
}
