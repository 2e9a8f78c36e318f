// The keyed digest a wallet file carries of itself, so that a reader tells
// a damaged file from a sound one: keyed BLAKE2b with a 32-byte output
// (libsodium's generic hash) under the 32-byte digest key, over the file's
// text in which the digest's own 64 hexadecimal digits read as "0" digits.
// The key is derived from the key that enciphers the file, so only a holder
// of that key can make a digest the reader accepts. The digest is written
// as 64 lower-case hex digits.
#pragma once

#include <sodium/crypto_generichash.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "serialization/binary_archive.h"
#include "span.h"

namespace tools
{
  namespace wallet2_records
  {
    constexpr std::size_t file_digest_digits = 64;

    // The digest of `text` whose digits stand at `digits_at`, as 64 hex
    // digits. `digits_at` + 64 must lie within the text.
    std::string file_digest(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                            std::size_t digits_at);

    // Whether the 64 digits at `digits_at` are the text's digest, compared
    // in constant time.
    bool file_digest_holds(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                           std::size_t digits_at);

    // The digest of a text whose digits' place a reader learns only near
    // its end, worked out beside that reader: run() (on a thread of its
    // own) hashes the whole text from the start, keeping the hash's state
    // every `step` bytes; holds() then ends the digest for the digits at
    // `digits_at` from the last state kept before them, at the cost of at
    // most `step` bytes and what follows the digits. The text must stay as
    // it is until holds() has answered; only reads are made of it. A text
    // still arriving (`arrival`, when given) is followed as it arrives; one
    // that stops short is digested no further (and never holds).
    class file_digest_ahead
    {
    public:
      static constexpr std::size_t step = 1 << 20;

      file_digest_ahead(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                        const serialization::byte_arrival* arrival = nullptr);
      ~file_digest_ahead();
      file_digest_ahead(const file_digest_ahead&) = delete;
      file_digest_ahead& operator=(const file_digest_ahead&) = delete;

      void run() noexcept;
      // As file_digest_holds; only once run() has returned.
      bool holds(std::size_t digits_at) const;

    private:
      quex::span<const std::uint8_t> m_text;
      const serialization::byte_arrival* m_arrival;
      bool m_whole = true;  // run()'s: the text arrived whole
      // The states after 0, step, 2 * step, ... bytes (they hold key
      // material: wiped with the object).
      std::vector<crypto_generichash_state> m_states;
    };

    // The digest taken in pieces, in the text's order, by a writer that
    // learns the digits' place as it goes: take() the bytes before the
    // digits, take_digits() in their place (they are read as "0" digits),
    // take() the bytes after them, then end(). The state holds key
    // material and the text as it passed: wiped when ended or destroyed.
    class file_digest_stream
    {
    public:
      explicit file_digest_stream(const crypto::chacha_key& digest_key);
      ~file_digest_stream();
      file_digest_stream(const file_digest_stream&) = delete;
      file_digest_stream& operator=(const file_digest_stream&) = delete;

      void take(const std::uint8_t* bytes, std::size_t size);
      void take_digits();
      // The 64 digits into `digits`; nothing may be taken after.
      void end(char* digits);

    private:
      crypto_generichash_state m_state;
    };
  }
}
