/*
 * Computes the keyed digest of a file's text, with the digest's own digits read as zeros, in three
 * ways that give the same result: in one call, ahead of a reader beside it, or piece by piece for
 * a writer. All of them start in digest_start() and end in digest_end_into(), which wipes the hash
 * state it is given. The two checks return false for a digits' place that does not fit the text,
 * while file_digest() leaves that to its caller.
 */
#include "wallet/files/file_digest.h"

#include <algorithm>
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

      // Two hex digits stand for one byte: 64 digits, 32 bytes.
      constexpr std::size_t digest_bytes = file_digest_digits / 2;

      void digest_start(crypto_generichash_state& state, const crypto::chacha_key& digest_key)
      {
        static_assert(sizeof(digest_key.data) >= crypto_generichash_KEYBYTES_MIN &&
                        sizeof(digest_key.data) <= crypto_generichash_KEYBYTES_MAX,
                      "a digest key is a generic-hash key");
        // The output length is mixed in here already, so it must equal the length
        // digest_end_into() asks for.
        crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(digest_key.data),
                                sizeof(digest_key.data), digest_bytes);
      }

      // The digest the state has taken into `digits` (64 hex digits); the
      // state is wiped.
      void digest_end_into(crypto_generichash_state& state, char* digits)
      {
        std::uint8_t digest[digest_bytes];
        crypto_generichash_final(&state, digest, sizeof(digest));
        sodium_memzero(&state, sizeof(state));
        static const char hex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < sizeof(digest); ++i)
        {
          // High half first: the byte 0xa7 becomes "a7".
          digits[2 * i] = hex[digest[i] >> 4];
          digits[2 * i + 1] = hex[digest[i] & 0x0f];
        }
      }

      // Ends the digest of `text` from a state that has taken its first
      // `from` bytes (`from` at most `digits_at`) into `digits` (64 hex
      // digits), and wipes the state.
      void digest_finish_into(crypto_generichash_state& state, quex::span<const std::uint8_t> text, std::size_t from,
                              std::size_t digits_at, char* digits)
      {
        // Three pieces in the text's order: what is left before the digits, zeros in place of the
        // digits, then what follows them. The real digits are never hashed, so the result is the
        // same before and after they are filled in.
        crypto_generichash_update(&state, text.data() + from, digits_at - from);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(zero_digits), file_digest_digits);
        crypto_generichash_update(&state, text.data() + digits_at + file_digest_digits,
                                  text.size() - digits_at - file_digest_digits);
        digest_end_into(state, digits);
      }

      std::string digest_finish(crypto_generichash_state& state, quex::span<const std::uint8_t> text, std::size_t from,
                                std::size_t digits_at)
      {
        std::string digits(file_digest_digits, '0');
        digest_finish_into(state, text, from, digits_at, &digits[0]);
        return digits;
      }

      // The first test keeps the subtraction from wrapping. Adding 64 to `digits_at` instead could
      // overflow for a huge place.
      bool digest_digits_fit(quex::span<const std::uint8_t> text, std::size_t digits_at)
      {
        return digits_at <= text.size() && text.size() - digits_at >= file_digest_digits;
      }
    }

    std::string file_digest(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                            std::size_t digits_at)
    {
      // The state holds key material and the text as it passes (secret
      // keys among it): digest_digest_finish() wipes it.
      crypto_generichash_state state;
      digest_start(state, digest_key);
      return digest_finish(state, text, 0, digits_at);
    }

    bool file_digest_holds(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                           std::size_t digits_at)
    {
      if (!digest_digits_fit(text, digits_at))
        return false;
      const std::string expected = file_digest(digest_key, text, digits_at);
      return sodium_memcmp(expected.data(), text.data() + digits_at, file_digest_digits) == 0;
    }

    file_digest_ahead::file_digest_ahead(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                                         const serialization::byte_arrival* arrival)
      : m_text(text), m_arrival(arrival)
    {
      // One state for the start and one for each full step: a text of 2.5 MiB gets room for 3.
      // Without reallocation no old copy of a state is left behind in freed memory.
      m_states.reserve(text.size() / step + 1);
      m_states.emplace_back();
      digest_start(m_states.back(), digest_key);
    }

    file_digest_ahead::~file_digest_ahead()
    {
      if (!m_states.empty())
        sodium_memzero(m_states.data(), m_states.size() * sizeof(m_states[0]));
    }

    void file_digest_ahead::run() noexcept
    {
      // The room was reserved up front: nothing here allocates.
      for (std::size_t at = 0; at + step <= m_text.size(); at += step)
      {
        // Hash only bytes that have arrived; a smaller count than asked for means that the text
        // stopped short.
        if (m_arrival && m_arrival->wait_for(at + step) < at + step)
        {
          m_whole = false;
          return;
        }
        // Copy the last state, then advance the copy, so that entry k covers exactly the first k *
        // step bytes.
        m_states.push_back(m_states.back());
        crypto_generichash_update(&m_states.back(), m_text.data() + at, step);
      }
    }

    bool file_digest_ahead::holds(std::size_t digits_at) const
    {
      if (!m_whole || (m_arrival && m_arrival->wait_for(m_text.size()) < m_text.size()) ||
          !digest_digits_fit(m_text, digits_at))
        return false;
      // With digits at byte 2500000, state 2 is taken and hashing resumes at byte 2097152. The
      // minimum keeps the index among the states really held.
      const std::size_t kept = std::min(digits_at / step, m_states.size() - 1);
      // A copy, because digest_finish() wipes the state it ends; the kept ones stay usable for
      // another call.
      crypto_generichash_state state = m_states[kept];
      const std::string expected = digest_finish(state, m_text, kept * step, digits_at);
      return sodium_memcmp(expected.data(), m_text.data() + digits_at, file_digest_digits) == 0;
    }
  
    file_digest_stream::file_digest_stream(const crypto::chacha_key& digest_key) { digest_start(m_state, digest_key); }

    file_digest_stream::~file_digest_stream() { sodium_memzero(&m_state, sizeof(m_state)); }

    void file_digest_stream::take(const std::uint8_t* bytes, std::size_t size)
    {
      crypto_generichash_update(&m_state, bytes, size);
    }

    void file_digest_stream::take_digits()
    {
      // The same zeros as digest_finish_into() feeds, so a streamed digest equals file_digest() of
      // the finished text.
      crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(zero_digits), file_digest_digits);
    }

    void file_digest_stream::end(char* digits)
    {
      // This wipes the state, so it cannot take more bytes or be ended twice.
      digest_end_into(m_state, digits);
    }
  }
}
